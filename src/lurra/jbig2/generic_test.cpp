/*
 * Checks generic and refinement region decoding, mostly by round trip: a sample bitmap is coded by
 * the test encoders, decoded into a blank bitmap and compared whole. Coder and decoder must be
 * given the same template, adaptive pixels and prediction flag, and each decode starts from zeroed
 * contexts. Other tests count window loads against a bound, compare decoder state after regions
 * without pixels, or feed hand-built segment headers to the parsers and match the exact error
 * text. The MMR tests use the CCITT Group 4 encoder as their source and also check how many bytes
 * were consumed.
 */
#include "lurra/jbig2/decode/generic.h"

#include <gtest/gtest.h>

#include <vector>

#include "filters/ccitt.h"
#include "lurra/jbig2/decode/generic_refinement.h"
#include "lurra/jbig2/mq_encoder_test_util.h"

namespace lurra_jbig2 {
namespace {

using testing::put32;
using testing::white_is_one;

using decode::generic::AdaptivePixel;
using testing::encode_generic;
using testing::sample_bitmap;
namespace generic = decode::generic;
namespace refinement = decode::generic_refinement;

// Indexed by template. Only template 0 has four adaptive pixels; for the others the first entry
// counts and the {0, 0} entries are filler.
const std::vector<AdaptivePixel> kNominal[4] = {{{3, -1}, {-3, -1}, {2, -2}, {-2, -2}},
                                                {{3, -1}, {0, 0}, {0, 0}, {0, 0}},
                                                {{2, -1}, {0, 0}, {0, 0}, {0, 0}},
                                                {{2, -1}, {0, 0}, {0, 0}, {0, 0}}};

// One round trip: how the bitmap is coded and how large it is.
struct GenericCase {
    int gb_template;
    std::vector<AdaptivePixel> at;  // empty: nominal
    bool tpgdon;
    std::uint32_t width, height;
};

TEST(GenericRegion, ArithmeticDecodingReproducesWhatWasCoded) {
    // Offsets at the ends of the signed byte range, so that for much of the bitmap the adaptive
    // pixels fall outside it.
    const std::vector<AdaptivePixel> far = {{-128, -128}, {127, -1}, {-40, 0}, {-1, -2}};
    // Each template runs with and without typical prediction, mostly at widths that are no
    // multiple of 32. The last case reaches 255 columns left in a row of 600, so the pixel lies
    // outside the row at first and inside it later.
    const std::vector<GenericCase> cases = {
        {0, {}, false, 100, 40},       {0, {}, true, 100, 40},
        {1, {}, false, 70, 33},        {1, {}, true, 70, 33},
        {2, {}, false, 33, 50},        {2, {}, true, 33, 50},
        {3, {}, false, 65, 20},        {3, {}, true, 65, 20},
        {0, far, false, 90, 30},       {0, far, true, 90, 30},
        {1, {{-5, 0}}, true, 64, 16},  {2, {{-2, -1}}, false, 31, 9},
        {3, {{1, -3}}, false, 200, 5}, {0, {}, false, 1, 1},
        {3, {}, true, 1, 40},          {0, {{-255, 0}, {-3, -1}, {2, -2}, {-2, -2}}, false, 600, 6},
    };
    for (const GenericCase& c : cases) {
        const auto& at = c.at.empty() ? kNominal[c.gb_template] : c.at;
        // The third argument changes with size and template, but not with prediction: the first
        // two cases both pass 100 * 7 + 40 + 0 = 740.
        const Bitmap original =
            sample_bitmap(c.width, c.height, c.width * 7 + c.height + c.gb_template);
        const auto coded = encode_generic(original, c.gb_template, c.tpgdon, at);
        Bitmap out = *Bitmap::make(c.width, c.height);
        ArithmeticDecoder d(coded);
        // A new store for each case, since decoding adapts the contexts and leftovers from one
        // case would lead the next astray.
        std::vector<std::uint8_t> store(generic::context_count(std::uint8_t(c.gb_template)), 0);
        generic::decode_bitmap_arithmetic_coding(out, d, store, std::uint8_t(c.gb_template),
                                                 c.tpgdon, at);
        EXPECT_EQ(out, original) << "template " << c.gb_template << " at " << at[0].x << ","
                                 << at[0].y << " tpgdon " << c.tpgdon << " " << c.width << "x"
                                 << c.height;
    }
}

// Rows wider than a window: each window of the three rows a context draws on
// serves at least 56 columns before the next is loaded, and the pixels come
// back whole across the window edges.
TEST(GenericRegion, WideRowsLoadAWindowPerFiftySixColumns) {
    // Widths around the 56-column step: 56 fits one window exactly, 1 barely uses one, and 399
    // needs eight. The case with an adaptive pixel at -128 reaches more than a whole window back.
    const std::vector<GenericCase> cases = {
        {0, {}, false, 399, 12}, {1, {}, false, 250, 9}, {2, {}, true, 128, 10},
        {3, {}, false, 1000, 4}, {0, {{-128, -1}, {-3, -1}, {2, -2}, {-2, -2}}, false, 300, 6},
        {0, {}, false, 56, 5},   {3, {}, false, 1, 7},
    };
    for (const GenericCase& c : cases) {
        const auto& at = c.at.empty() ? kNominal[c.gb_template] : c.at;
        const Bitmap original = sample_bitmap(c.width, c.height, c.width + c.gb_template);
        const auto coded = encode_generic(original, c.gb_template, c.tpgdon, at);
        Bitmap out = *Bitmap::make(c.width, c.height);
        ArithmeticDecoder d(coded);
        std::vector<std::uint8_t> store(generic::context_count(std::uint8_t(c.gb_template)), 0);
        // The load counter keeps running across calls, so only the difference belongs to this
        // decode.
        const std::uint64_t before = generic::row_window_loads();
        generic::decode_bitmap_arithmetic_coding(out, d, store, std::uint8_t(c.gb_template),
                                                 c.tpgdon, at);
        const std::uint64_t loads = generic::row_window_loads() - before;
        EXPECT_EQ(out, original) << "template " << c.gb_template << " " << c.width << "x" << c.height;
        // Three rows for each row decoded, times the width divided by 56 and rounded up. For 399 x
        // 12 that is 3 * 12 * 8 = 288 loads at most.
        EXPECT_LE(loads, 3ull * c.height * ((c.width + 55) / 56))
            << "template " << c.gb_template << " " << c.width << "x" << c.height;
    }
}

// Builds its coded data pixel by pixel with the encoder, leaving out the skipped ones. If the
// decoder took a decision for a skipped pixel, all later decisions would be out of step and the
// bitmaps would differ.
TEST(GenericRegion, SkippedPixelsStayWhiteAndTakeNoDecision) {
    const Bitmap original = sample_bitmap(40, 12, 3);
    Bitmap skip = *Bitmap::make(40, 12);
    // The original with its skipped pixels made white. Of the 480 pixels every third one along a
    // row is skipped, 160 in all, which leaves 320 decisions to code.
    Bitmap expected = original;
    for (std::uint32_t y = 0; y < 12; ++y)
        for (std::uint32_t x = 0; x < 40; ++x)
            if ((x + y) % 3 == 0) {
                skip.set(x, y);
                expected.put(x, y, false);
            }
    // Code the expected bitmap, leaving out the skipped pixels.
    testing::MqEncoder e;
    // Template 0 builds 16-bit contexts, hence 65,536 entries, all starting at zero on both sides.
    std::vector<std::uint8_t> store(1u << 16, 0);
    for (std::uint32_t y = 0; y < 12; ++y)
        for (std::uint32_t x = 0; x < 40; ++x)
            if (!skip.get(x, y))
                e.encode(store, testing::generic_context(expected, 0, x, y, kNominal[0]),
                         expected.get(x, y));
    const auto coded = e.finish();
    Bitmap out = *Bitmap::make(40, 12);
    ArithmeticDecoder d(coded);
    std::vector<std::uint8_t> dstore(1u << 16, 0);
    // Contexts on the coding side were taken from the expected bitmap, so the decoder must also
    // see skipped pixels as white when they are neighbours of later ones.
    generic::decode_bitmap_arithmetic_coding(out, d, dstore, 0, false, kNominal[0], &skip);
    EXPECT_EQ(out, expected);
}

// With no bytes at all the decoder still has to fill the region. No particular pixels are
// demanded, only that two separate runs agree in their pixels and in the contexts they leave
// behind.
TEST(GenericRegion, EmptyCodedDataDecodesAlikeEveryTime) {
    for (int t = 0; t < 4; ++t) {
        Bitmap a = *Bitmap::make(50, 20), b = *Bitmap::make(50, 20);
        // The second store is a copy of the first, taken while both are still all zero.
        std::vector<std::uint8_t> s1(generic::context_count(std::uint8_t(t)), 0), s2 = s1;
        ArithmeticDecoder d1{Bytes{}}, d2{Bytes{}};
        generic::decode_bitmap_arithmetic_coding(a, d1, s1, std::uint8_t(t), true, kNominal[t]);
        generic::decode_bitmap_arithmetic_coding(b, d2, s2, std::uint8_t(t), true, kNominal[t]);
        EXPECT_EQ(a, b);
        EXPECT_EQ(s1, s2);
    }
}

// A region of width 0 takes only the typical-prediction decision of each row.
TEST(GenericRegion, ZeroWidthRegionsTakeOnlyTheirRowDecisions) {
    // The values themselves don't matter. Both decoders read the same bytes, and only their states
    // are compared.
    const std::vector<std::uint8_t> data = {0x4D, 0x21, 0x9C, 0x03, 0x77, 0xE8, 0x10, 0xFF, 0xAC};
    for (int t = 0; t < 4; ++t) {
        // The fixed context of the typical-prediction decision for each template. It lies in the
        // same store as the pixel contexts.
        static constexpr std::uint32_t kTypical[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
        Bitmap empty = *Bitmap::make(0, 6);
        ArithmeticDecoder a(data), b(data);
        std::vector<std::uint8_t> sa(generic::context_count(std::uint8_t(t)), 0), sb = sa;
        generic::decode_bitmap_arithmetic_coding(empty, a, sa, std::uint8_t(t), true, kNominal[t]);
        // The second decoder takes six bare decisions, one for each of the six rows, as the model
        // of what the region decode should have done.
        for (int row = 0; row < 6; ++row) b.decode_bit(sb, kTypical[t]);
        // Equal contexts, registers and read position together show that the region took neither
        // more nor fewer decisions than the six.
        EXPECT_EQ(sa, sb) << t;
        EXPECT_EQ(a.c(), b.c()) << t;
        EXPECT_EQ(a.a(), b.a()) << t;
        EXPECT_EQ(a.bp(), b.bp()) << t;
    }
    // The same check for refinement regions, whose prediction context is 0x0008 in template 1 and
    // 0x0010 in template 0. The reference is 3 wide although the region has no columns.
    for (bool t1 : {false, true}) {
        Bitmap empty = *Bitmap::make(0, 4);
        const Bitmap ref = *Bitmap::make(3, 4);
        ArithmeticDecoder a(data), b(data);
        std::vector<std::uint8_t> sa(refinement::context_count(t1), 0), sb = sa;
        const std::vector<AdaptivePixel> at = {{-1, -1}, {-1, -1}};
        refinement::decode_bitmap(a, sa, empty, ref, 0, 0, t1, at, true);
        for (int row = 0; row < 4; ++row) b.decode_bit(sb, t1 ? 0x0008 : 0x0010);
        EXPECT_EQ(sa, sb) << t1;
        EXPECT_EQ(a.c(), b.c()) << t1;
    }
}

// Builds the start of a region segment: width, height and a zero x and y as big-endian 32-bit
// numbers, then the region flags and the coding flags, 18 bytes in all before the tail. A width of
// 8 becomes 0, 0, 0, 8. Generic and refinement tests share it because both kinds begin this way.
std::vector<std::uint8_t> region_bytes(std::uint32_t w, std::uint32_t h, std::uint8_t flags,
                                       std::uint8_t gflags, std::vector<std::uint8_t> tail) {
    std::vector<std::uint8_t> v;
    for (std::uint32_t n : {w, h, 0u, 0u})
        for (int i = 3; i >= 0; --i) v.push_back(std::uint8_t(n >> (8 * i)));
    v.push_back(flags);
    v.push_back(gflags);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

// The parser must report the right error for each malformed header, and for good ones the height
// that is really coded.
TEST(GenericRegion, SegmentParsing) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        // When true, the segment ends in a four-byte row count that replaces the height.
        bool unknown_length;
        const char* error;  // null: parses
        // Compared only for cases that parse, so the error cases leave it at 0.
        std::uint32_t height = 0;
    };
    // Flags 0x02 select template 1, whose single adaptive pixel takes two signed bytes: {0x03,
    // 0xFF} is (3, -1). A pixel must come before the current one in reading order, so (0, 0), (1,
    // 0) and (-1, 1) fail while (-128, -128) passes. Seventeen zero bytes hold the region fields
    // but no coding flags. In the row count cases the last four of the six tail bytes are the
    // count: 5 lowers the height from 8 to 5, and 9 is more than 8 and fails.
    const std::vector<Case> cases = {
        {"cut in the width", {0, 0, 1}, false, "unexpected end of input"},
        {"no generic flags", std::vector<std::uint8_t>(17, 0), false, "unexpected end of input"},
        {"operator 5", region_bytes(8, 8, 5, 0x02, {0x03, 0xFF}), false,
         "invalid combination operator"},
        {"reserved region bit", region_bytes(8, 8, 0x10, 0x02, {0x03, 0xFF}), false,
         "invalid combination operator"},
        {"adaptive pixel at the pixel", region_bytes(8, 8, 0, 0x02, {0, 0}), false,
         "invalid adaptive template pixel location"},
        {"adaptive pixel right on its row", region_bytes(8, 8, 0, 0x02, {1, 0}), false,
         "invalid adaptive template pixel location"},
        {"adaptive pixel below", region_bytes(8, 8, 0, 0x02, {0xFF, 1}), false,
         "invalid adaptive template pixel location"},
        {"template 0 cut in its third pixel", region_bytes(8, 8, 0, 0x00, {3, 0xFF, 0xFD, 0xFF, 2}),
         false, "unexpected end of input"},
        {"far adaptive pixels pass", region_bytes(8, 8, 4, 0x02, {0x80, 0x80}), false, nullptr, 8},
        {"EXTTEMPLATE reads four pixels",
         region_bytes(8, 8, 0, 0x10, {3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE}), false, nullptr,
         8},
        {"MMR reads no pixels", region_bytes(8, 8, 0, 0x01, {}), false, nullptr, 8},
        {"row count below the height", region_bytes(8, 8, 0, 0x01, {0, 0, 0, 0, 0, 5}), true,
         nullptr, 5},
        {"row count above the height", region_bytes(8, 8, 0, 0x01, {0, 0, 0, 0, 0, 9}), true,
         "invalid dimension value"},
        {"no room for the row count", region_bytes(8, 8, 0, 0x01, {0, 0, 0}), true,
         "a generic region is cut short"},
    };
    for (const Case& c : cases) {
        Reader r(c.data);
        auto h = generic::parse(r, c.unknown_length);
        if (c.error) {
            // An assertion rather than an expectation, because the next line reads the error,
            // which exists only when parsing failed.
            ASSERT_FALSE(h) << c.name;
            EXPECT_EQ(h.error().message(), c.error) << c.name;
        } else {
            // The message is evaluated only when the assertion fails, so the error isn't touched
            // on a header that parsed.
            ASSERT_TRUE(h) << c.name << ": " << h.error().message();
            EXPECT_EQ(h->height, c.height) << c.name;
        }
    }
}

// A side and an area are limited separately. 65,536 x 1 is tiny but too wide. 16,385 x 16,385 has
// short sides but 268,468,225 pixels, just over the 268,431,360 of the first case, which still
// fits. Regions with a zero side are allowed.
TEST(GenericRegion, RegionSizeLimits) {
    struct Case {
        std::uint32_t w, h;
        bool fits;
    };
    for (const Case& c : std::vector<Case>{{65'535, 4'096, true},
                                           {65'536, 1, false},
                                           {16'385, 16'385, false},
                                           {0, 10, true},
                                           {10, 0, true}}) {
        generic::GenericRegionHeader h;
        h.width = c.w;
        h.height = c.h;
        // MMR coding needs no contexts, so the empty store will do, and the cases that fit must
        // succeed though the test sets no coded data.
        h.mmr = true;
        std::vector<std::uint8_t> store;
        auto d = generic::decode(h, store);
        EXPECT_EQ(bool(d), c.fits) << c.w << "x" << c.h;
        if (!c.fits) {
            EXPECT_EQ(d.error().message(), "a bitmap is larger than the decoder holds");
        }
    }
}

// Covers the ways MMR data can end: after the last row, at the end of an earlier row, with an
// early end-of-block code, at an invalid code and in the middle of a row. Only the last two are
// errors.
TEST(GenericRegion, MmrDecodingAndItsEnd) {
    const Bitmap original = sample_bitmap(77, 10, 5);
    auto g4 = dovel_filters::ccitt::encode_g4(white_is_one(original), 77, 10);
    ASSERT_TRUE(g4);
    {
        Bitmap out = *Bitmap::make(77, 10);
        // The result is the number of bytes consumed, with a partly used byte counted whole. The
        // encoder's end-of-block code is 24 bits, so stopping before it leaves exactly three
        // bytes, whatever bit the last row ends on.
        auto used = generic::decode_bitmap_mmr(out, *g4);
        ASSERT_TRUE(used);
        EXPECT_EQ(out, original);
        // Decoding stops after the last row: the end-of-block code after it is not read.
        EXPECT_EQ(*used, g4->size() - 3);
    }
    // Data ending where the first row ends: one row, nine white rows, no error.
    auto one_row = dovel_filters::ccitt::encode_g4(white_is_one(original), 77, 1);
    ASSERT_TRUE(one_row);
    // Removing 24 bits as three whole bytes leaves the row's own bits and their padding intact.
    one_row->resize(one_row->size() - 3);  // without the end-of-block code
    {
        Bitmap out = *Bitmap::make(77, 10);
        ASSERT_TRUE(generic::decode_bitmap_mmr(out, *one_row));
        // Starts white, and only row 0 is copied from the original, so the nine missing rows must
        // stay white.
        Bitmap expected = *Bitmap::make(77, 10);
        for (std::uint32_t x = 0; x < 77; ++x) expected.put(x, 0, original.get(x, 0));
        EXPECT_EQ(out, expected);
    }
    // An end-of-block code before the last row: its 24 bits are consumed.
    {
        // Two rows coded for a bitmap of ten: the decoder meets the end-of-block code where row 2
        // would start and, unlike in the full decode above, has to read it. The count then equals
        // the whole size.
        auto two = dovel_filters::ccitt::encode_g4(white_is_one(original), 77, 2);
        ASSERT_TRUE(two);
        Bitmap out = *Bitmap::make(77, 10);
        auto used = generic::decode_bitmap_mmr(out, *two);
        ASSERT_TRUE(used);
        EXPECT_EQ(*used, two->size());
    }
    // A stray code, and data cut inside a row.
    const std::vector<std::uint8_t> stray = {0x02, 0xFF, 0xFF};  // 0000001: an extension code
    Bitmap out = *Bitmap::make(77, 10);
    auto bad = generic::decode_bitmap_mmr(out, stray);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid MMR-encoded data");
    // The first four bytes stop partway through a row. That is an error, whereas data stopping at
    // a row's end are accepted.
    std::vector<std::uint8_t> cut(g4->begin(), g4->begin() + 4);
    // The failed decode before may have left pixels behind, and the bitmap is used again.
    out.clear();
    auto short_data = generic::decode_bitmap_mmr(out, cut);
    ASSERT_FALSE(short_data);
    EXPECT_EQ(short_data.error().message(), "invalid MMR-encoded data");
}

TEST(GenericRegion, RunsEndingOnWordBoundariesFillTheirLastWord) {
    // Black runs ending exactly at pixels 32, 64 and the width.
    Bitmap original = *Bitmap::make(96, 3);
    // The run covers pixels 20 to 31 and its end position is 32, whose offset within a 32-bit word
    // is 0. A fill that masks its last word by that offset must still set the whole tail of word
    // 0.
    for (std::uint32_t x = 20; x < 32; ++x) original.set(x, 0);
    // Starts one pixel after a word boundary and runs up to the next, so it stays inside word 1.
    for (std::uint32_t x = 33; x < 64; ++x) original.set(x, 1);
    // Crosses from word 1 into word 2 and fills that to the width, so the end position lies past
    // the row's last word.
    for (std::uint32_t x = 40; x < 96; ++x) original.set(x, 2);
    auto g4 = dovel_filters::ccitt::encode_g4(white_is_one(original), 96, 3);
    ASSERT_TRUE(g4);
    Bitmap out = *Bitmap::make(96, 3);
    ASSERT_TRUE(generic::decode_bitmap_mmr(out, *g4));
    EXPECT_EQ(out, original);
}

// One refinement round trip. Template 1 has no adaptive pixels, so its cases leave the list empty.
struct RefineCase {
    bool template1;
    std::vector<AdaptivePixel> at;
    bool tpgron;
    // Offset of the reference against the region; negative values and offsets that push part of
    // the reference outside are allowed.
    std::int32_t dx, dy;
    std::uint32_t ref_extra;  // the reference is this much wider and higher
};

// The round trip for refinement, where each context draws on the pixels decoded so far and on a
// reference bitmap. Coder and decoder must get the same reference and offset as well as the same
// template settings.
TEST(RefinementRegion, DecodingReproducesWhatWasCoded) {
    const std::vector<AdaptivePixel> nominal = {{-1, -1}, {-1, -1}};
    // The first pixel is taken from the region being decoded and must lie behind the current one.
    // The second is taken from the reference, which is complete, so it may lie below, as (2, 3)
    // does.
    const std::vector<AdaptivePixel> custom = {{-3, -2}, {2, 3}};
    const std::vector<RefineCase> cases = {
        {false, nominal, false, 0, 0, 0}, {false, nominal, true, 0, 0, 0},
        {false, custom, false, 0, 0, 0},  {false, custom, true, 0, 0, 5},
        {true, {}, false, 0, 0, 0},       {true, {}, true, 0, 0, 3},
        {false, nominal, false, 5, 0, 0}, {false, nominal, true, -40, 0, 50},
        {true, {}, false, 2, -3, 0},      {false, custom, true, -1, 2, 2},
    };
    for (const RefineCase& c : cases) {
        const Bitmap target = sample_bitmap(70, 30, 11);
        // With no extra size the arguments equal the target's, so the two differ only in the
        // pixels changed below. An extra of 50 gives a reference of 120 x 80 for a region of 70 x
        // 30.
        Bitmap ref = sample_bitmap(70 + c.ref_extra, 30 + c.ref_extra, 11);
        // A reference close to the target, with some pixels changed.
        for (std::uint32_t i = 0; i < 60; ++i)
            ref.put((i * 37) % ref.width(), (i * 11) % ref.height(), i % 2);
        const auto coded =
            testing::encode_refinement(target, ref, c.template1, c.dx, c.dy, c.at, c.tpgron);
        Bitmap out = *Bitmap::make(70, 30);
        ArithmeticDecoder d(coded);
        std::vector<std::uint8_t> store(refinement::context_count(c.template1), 0);
        refinement::decode_bitmap(d, store, out, ref, c.dx, c.dy, c.template1, c.at, c.tpgron);
        EXPECT_EQ(out, target) << "template " << c.template1 << " tpgron " << c.tpgron << " offset "
                               << c.dx << "," << c.dy << " extra " << c.ref_extra;
    }
}

// Regions wider than a window, the reference at offsets across and beyond
// its edges: the four rows a context draws on are read through windows that
// each serve at least 60 columns, and the pixels come back whole.
TEST(RefinementRegion, WideRowsLoadAWindowPerSixtyColumns) {
    const std::vector<AdaptivePixel> nominal = {{-1, -1}, {-1, -1}};
    const std::vector<AdaptivePixel> custom = {{-3, -2}, {2, 3}};
    struct Wide {
        bool template1;
        std::vector<AdaptivePixel> at;
        bool tpgron;
        std::int32_t dx, dy;
        std::uint32_t width;
    };
    // At offset -300 the 136 columns of the reference miss the 128-column region altogether, so
    // every reference pixel is read from outside. Width 62 is just past one 60-column window, and
    // width 1 is the smallest row.
    const std::vector<Wide> cases = {
        {false, nominal, false, 0, 0, 399},  {false, nominal, true, 0, 0, 399},
        {true, {}, false, -70, 1, 250},      {true, {}, true, 33, -2, 130},
        {false, custom, true, 61, 0, 200},   {false, nominal, false, -300, 0, 128},
        {false, nominal, false, 1, 0, 62},   {true, {}, false, 0, 0, 1},
    };
    for (const Wide& c : cases) {
        const std::uint32_t height = 9;
        const Bitmap target = sample_bitmap(c.width, height, c.width);
        // Eight columns wider and four rows higher than the region, so reference and region rows
        // end at different places.
        Bitmap ref = sample_bitmap(c.width + 8, height + 4, c.width);
        for (std::uint32_t i = 0; i < 3 * c.width; ++i)
            ref.put((i * 37) % ref.width(), (i * 11) % ref.height(), i % 2);
        const auto coded =
            testing::encode_refinement(target, ref, c.template1, c.dx, c.dy, c.at, c.tpgron);
        Bitmap out = *Bitmap::make(c.width, height);
        ArithmeticDecoder d(coded);
        std::vector<std::uint8_t> store(refinement::context_count(c.template1), 0);
        const std::uint64_t before = refinement::row_window_loads();
        refinement::decode_bitmap(d, store, out, ref, c.dx, c.dy, c.template1, c.at, c.tpgron);
        const std::uint64_t loads = refinement::row_window_loads() - before;
        EXPECT_EQ(out, target) << "template " << c.template1 << " tpgron " << c.tpgron
                               << " offset " << c.dx << "," << c.dy << " width " << c.width;
        // Four rows for each row decoded, times the width divided by 60 and rounded up: 4 * 9 * 7
        // = 252 loads at most for width 399, and 4 * 9 * 2 = 72 for width 62.
        EXPECT_LE(loads, 4ull * height * ((c.width + 59) / 60)) << "width " << c.width;
    }
}

// One column or one row too few is enough to be refused, each tried alone. A reference wider than
// the region is accepted, as the last line shows.
TEST(RefinementRegion, ReferenceSmallerThanTheRegionIsRefused) {
    refinement::RefinementRegionHeader h;
    h.width = 10;
    h.height = 10;
    // Template 1 takes no adaptive pixels, so the header needs none.
    h.template1 = true;
    std::vector<std::uint8_t> store;
    for (auto [w, hh] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{9, 10}, {10, 9}}) {
        auto r = refinement::decode(h, *Bitmap::make(w, hh), store);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "invalid dimension value");
    }
    EXPECT_TRUE(refinement::decode(h, *Bitmap::make(12, 10), store));
}

TEST(RefinementRegion, SegmentParsing) {
    struct Case {
        std::vector<std::uint8_t> data;
        const char* error;
        std::size_t pixels;
    };
    // Flags 0x00 mean template 0, which reads two adaptive pixels from four bytes, so three bytes
    // are too few. Flags 0x01 mean template 1, which reads none and parses with an empty tail.
    // Operator 6 and the reserved bit 0x80 give the same error.
    const std::vector<Case> cases = {
        {region_bytes(4, 4, 0, 0x00, {0xFF, 0xFF, 0xFF}), "unexpected end of input", 0},
        {region_bytes(4, 4, 0, 0x00, {0xFF, 0xFF, 0xFF, 0xFF}), nullptr, 2},
        {region_bytes(4, 4, 0, 0x01, {}), nullptr, 0},
        {region_bytes(4, 4, 6, 0x01, {}), "invalid combination operator", 0},
        {region_bytes(4, 4, 0x80, 0x01, {}), "invalid combination operator", 0},
        {std::vector<std::uint8_t>(17, 0), "unexpected end of input", 0},
    };
    for (const Case& c : cases) {
        Reader r(c.data);
        auto h = refinement::parse(r);
        if (c.error) {
            ASSERT_FALSE(h);
            EXPECT_EQ(h.error().message(), c.error);
        } else {
            ASSERT_TRUE(h);
            EXPECT_EQ(h->at.size(), c.pixels);
        }
    }
}

}  // namespace
}  // namespace lurra_jbig2
