/*
 * Builds pattern dictionary and halftone region segments byte by byte, decodes them, and compares
 * the resulting bitmaps, error messages, work budgets and retained word counts with values worked
 * out in the tests. A dictionary segment goes through pattern::decode into a DecoderContext, and
 * the halftone tests then pass that dictionary to halftone::decode with a parsed header. Many
 * inputs stop right after the header: the arithmetic decoder goes on yielding decisions past the
 * end of its data, so such segments still decode. The last test works one layer below, on the bit
 * planes from which the gray values are made.
 */
#include "lurra/jbig2/decode/halftone.h"

#include <gtest/gtest.h>

#include <vector>

#include "filters/ccitt.h"
#include "lurra/jbig2/context.h"
#include "lurra/jbig2/decode/pattern.h"
#include "lurra/jbig2/gray_scale.h"
#include "lurra/jbig2/mq_encoder_test_util.h"

namespace lurra_jbig2 {
namespace {

using testing::put32;
using testing::white_is_one;

namespace halftone = decode::halftone;
namespace pattern = decode::pattern;
using V = std::vector<std::uint8_t>;

// A pattern dictionary segment: the collective bitmap of `count` patterns,
// arithmetic-coded with template 0, or MMR-coded.
V dictionary_segment(std::uint8_t w, std::uint8_t h, std::uint32_t count, const Bitmap& collective,
                     bool mmr = false) {
    // The last header field is the highest pattern index, not the number of patterns, so `count`
    // must be at least 1; 0 would wrap to 2^32 - 1.
    V v = {std::uint8_t(mmr ? 0x01 : 0x00), w, h};
    put32(v, count - 1);
    if (mmr) {
        auto g4 = dovel_filters::ccitt::encode_g4(white_is_one(collective), collective.width(),
                                                  collective.height());
        EXPECT_TRUE(g4);
        if (g4) v.insert(v.end(), g4->begin(), g4->end());
        return v;
    }
    // The first adaptive pixel lies one pattern width to the left, at the same spot of the
    // previous pattern. The decoder derives these four positions from the pattern width itself,
    // since the segment doesn't carry them, so the encoder has to use exactly the same ones.
    const decode::generic::AdaptivePixel at[4] = {
        {std::int16_t(-w), 0}, {-3, -1}, {2, -2}, {-2, -2}};
    const auto coded = testing::encode_generic(collective, 0, false, at);
    v.insert(v.end(), coded.begin(), coded.end());
    return v;
}

V halftone_header(std::uint32_t w, std::uint32_t h, std::uint8_t flags, std::uint8_t hflags,
                  std::uint32_t gw, std::uint32_t gh, std::int32_t gx, std::int32_t gy,
                  std::uint16_t rx, std::uint16_t ry) {
    // The layout is 16 bytes of region width, height, x and y, then two flag bytes, 16 bytes of
    // grid size and offset, and 4 bytes of grid vector: 38 bytes in all. The region is placed at
    // (0, 0), and negative offsets are stored as their two's complement bits.
    V v;
    for (std::uint32_t n : {w, h, 0u, 0u}) put32(v, n);
    v.push_back(flags);
    v.push_back(hflags);
    put32(v, gw);
    put32(v, gh);
    put32(v, std::uint32_t(gx));
    put32(v, std::uint32_t(gy));
    v.push_back(std::uint8_t(rx >> 8));
    v.push_back(std::uint8_t(rx));
    v.push_back(std::uint8_t(ry >> 8));
    v.push_back(std::uint8_t(ry));
    return v;
}

// The limits are tested from both sides: 65,535 columns pass and 65,536 fail, and a budget of
// 68,340 passes where 68,339 fails. A refused charge must leave the budget as it was, and a failed
// decode must add no dictionary to the context.
TEST(Jbig2Pattern, HeaderChargesAndLimits) {
    struct Case {
        const char* name;
        V data;
        std::uint64_t budget;
        const char* error;
        std::uint64_t left = 0;
    };
    // Seven bytes are a full header, here with a highest index of 0 and thus one pattern; no coded
    // data follows.
    V one255 = {0x00, 255, 255, 0, 0, 0, 0};
    V all = {0x00, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF};
    V wide = {0x00, 1, 1, 0, 1, 0, 0};          // 65,537 patterns of width 1
    V widest = {0x00, 1, 1, 0, 0, 0xFF, 0xFE};  // 65,535 patterns of width 1
    V too_wide = {0x00, 1, 1, 0, 0, 0xFF, 0xFF};
    // The highest index 0x80000000 means 2^31 + 1 patterns, and at width 2 the collective bitmap
    // would be 2^32 + 2 columns wide, which no longer fits 32 bits.
    V overflow = {0x00, 2, 1, 0x80, 0, 0, 0};
    const std::vector<Case> cases = {
        {"two bytes", {0, 1}, 1'000'000, "unexpected end of input"},
        {"zero width", {0, 0, 1, 0, 0, 0, 0}, 1'000'000, "unexpected end of input"},
        {"zero height", {0, 1, 0, 0, 0, 0, 0}, 1'000'000, "unexpected end of input"},
        {"six bytes", {0, 1, 1, 0, 0, 0}, 1'000'000, "unexpected end of input"},
        {"one pattern of 255 x 255 charges 68,340", one255, 68'339,
         "a stream asks for too much decoding work", 68'339},
        {"and passes with that budget", one255, 68'340, nullptr, 0},
        {"GRAYMAX of 2^32 - 1", all, UINT64_MAX, "overflow in bitmap dimension computation"},
        {"collective width beyond 32 bits", overflow, UINT64_MAX,
         "overflow in bitmap dimension computation"},
        {"65,537 patterns of width 1", wide, UINT64_MAX,
         "a bitmap is larger than the decoder holds"},
        {"65,536 patterns of width 1", too_wide, UINT64_MAX,
         "a bitmap is larger than the decoder holds"},
        {"65,535 patterns of width 1", widest, UINT64_MAX, nullptr},
    };
    for (const Case& c : cases) {
        DecoderContext ctx;
        std::uint64_t budget = c.budget;
        auto s = pattern::decode(c.data, 3, budget, ctx);
        if (c.error) {
            ASSERT_FALSE(s) << c.name;
            EXPECT_EQ(s.error().message(), c.error) << c.name;
            EXPECT_TRUE(ctx.state.pattern_dictionaries.empty()) << c.name;
        } else {
            ASSERT_TRUE(s) << c.name << ": " << s.error().message();
            ASSERT_EQ(ctx.state.pattern_dictionaries.size(), 1u) << c.name;
        }
        // The remaining budget is compared only where the case fixes it: on success with a finite
        // budget, or on failure with a non-zero `left`. Failing cases that leave `left` at 0 are
        // not compared.
        if ((c.left || !c.error) && c.budget != UINT64_MAX) {
            EXPECT_EQ(budget, c.left) << c.name;
        }
    }
}

// The table takes 64 words per pattern row, so 2,047 patterns of 32 rows need 2,047 x 32 x 64 =
// 4,192,256 words, and 10 patterns of 3 rows need 1,920. One side of 33 is enough to leave the
// table out. The 2,047 patterns make a collective bitmap 65,504 columns wide, while one more would
// reach 65,536 and be refused.
TEST(Jbig2Pattern, PreShiftedRowsOnlyForSmallPatterns) {
    struct Case {
        std::uint8_t w, h;
        std::uint32_t count;
        std::uint64_t table_words;
    };
    for (const Case& c : std::vector<Case>{{32, 32, 2'047, 4'192'256},
                                           {33, 4, 8, 0},
                                           {4, 33, 8, 0},
                                           {5, 3, 10, 1'920},
                                           {200, 2, 3, 0}}) {
        const Bitmap collective = testing::sample_bitmap(c.w * c.count, c.h, c.w + c.count);
        // Only the 5 x 3 case is MMR-coded, so the slicing check below covers both codings.
        const V seg = dictionary_segment(c.w, c.h, c.count, collective, c.w == 5);
        DecoderContext ctx;
        std::uint64_t budget = UINT64_MAX;
        ASSERT_TRUE(pattern::decode(seg, 1, budget, ctx));
        const PatternDictionary& d = ctx.state.pattern_dictionaries[0].second;
        EXPECT_EQ(d.shifted_rows.size(), c.table_words) << int(c.w) << "x" << int(c.h);
        ASSERT_EQ(d.patterns.size(), c.count);
        // Each pattern is its slice of the collective bitmap.
        for (std::uint32_t i = 0; i < c.count; i += 97)
            for (std::uint32_t y = 0; y < c.h; ++y)
                for (std::uint32_t x = 0; x < c.w; ++x)
                    ASSERT_EQ(d.patterns[i].get(x, y), collective.get(i * c.w + x, y)) << i;
        // The retained size counts 32 words for the dictionary, its table, and for each pattern
        // its own words plus 12. A change to what a dictionary keeps has to change this sum too.
        std::uint64_t words = 32 + d.shifted_rows.size();
        for (const Bitmap& p : d.patterns) words += p.words().size() + 12;
        EXPECT_EQ(ctx.retained, words);
    }
}

// Parsing needs the header alone. The grid may hold 8,192 x 4,096 = 2^25 cells, but a side of
// 65,536 is refused even when the grid has a single row. The 65,536 x 65,536 grid has a product
// that would wrap to 0 in 32 bits and so look small. HCOMBOP sits in bits 4 to 6, which makes 0x50
// the value 5, and 37 bytes are one short of the header.
TEST(Jbig2Halftone, HeaderParsing) {
    struct Case {
        const char* name;
        V data;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"8,192 x 4,096 cells", halftone_header(8, 8, 0, 0, 8'192, 4'096, 0, 0, 0, 0), nullptr},
        {"8,193 x 4,096 cells", halftone_header(8, 8, 0, 0, 8'193, 4'096, 0, 0, 0, 0),
         "overflow in grid dimension computation"},
        {"65,536 cells wide", halftone_header(8, 8, 0, 0, 65'536, 1, 0, 0, 0, 0),
         "overflow in grid dimension computation"},
        {"2^32 cells", halftone_header(8, 8, 0, 0, 65'536, 65'536, 0, 0, 0, 0),
         "overflow in grid dimension computation"},
        {"region flags 0x10", halftone_header(8, 8, 0x10, 0, 1, 1, 0, 0, 0, 0),
         "invalid combination operator"},
        {"HCOMBOP 5", halftone_header(8, 8, 0, 0x50, 1, 1, 0, 0, 0, 0),
         "invalid combination operator"},
        {"cut in HRY", V(37, 0), "unexpected end of input"},
    };
    for (const Case& c : cases) {
        auto h = halftone::parse(c.data);
        if (c.error) {
            ASSERT_FALSE(h) << c.name;
            EXPECT_EQ(h.error().message(), c.error) << c.name;
        } else {
            EXPECT_TRUE(h) << c.name;
        }
    }
    // The result is the number of bits that the highest pattern index needs, but at least 1: 1,024
    // patterns end at index 1,023 and take 10 bits, 1,025 patterns take 11.
    struct Bpp {
        std::size_t patterns;
        std::uint32_t bits;
    };
    for (const Bpp& b :
         std::vector<Bpp>{{1, 1}, {2, 1}, {3, 2}, {1'024, 10}, {1'025, 11}, {65'535, 16}})
        EXPECT_EQ(halftone::bits_per_pixel(b.patterns), b.bits) << b.patterns;
}

// A dictionary of 16 patterns of w x h, decoded from MMR data.
PatternDictionary sixteen(std::uint8_t w, std::uint8_t h) {
    // With 16 patterns a gray value has 4 bits, so each value from 0 to 15 names a pattern and
    // arbitrary plane data can't fail the pattern count check. `mmr` keeps its default of false
    // below, so the collective bitmap is coded arithmetically.
    const Bitmap collective = testing::sample_bitmap(w * 16u, h, w * 3u + h);
    DecoderContext ctx;
    std::uint64_t budget = UINT64_MAX;
    EXPECT_TRUE(pattern::decode(dictionary_segment(w, h, 16, collective), 1, budget, ctx));
    return std::move(ctx.state.pattern_dictionaries[0].second);
}

// Both ways of drawing must give the same pixels. The cases go through HCOMBOP 0 to 4, set the
// skip bit (0x08) in two of them, use template 1 in the last (0x0A), and place cells at negative
// offsets. Grid offsets and vectors count 1/256 pixel, so 1024 is a step of 4 pixels.
TEST(Jbig2Halftone, PreShiftedDrawingEqualsCombining) {
    struct Case {
        std::uint8_t w, h;
        std::uint8_t hflags;  // HCOMBOP, skip, template
        std::int32_t gx, gy;
        std::uint16_t rx, ry;
    };
    const std::vector<Case> cases = {
        {4, 4, 0x00, 0, 0, 1024, 0},
        {5, 3, 0x10, 256, 512, 1300, 200},
        {32, 32, 0x20, -2000, -100, 7000, 900},
        {7, 9, 0x38, 10, 10, 1500, 0},
        {3, 3, 0x40, 0, 0, 700, 300},
        {8, 8, 0x0A, -64, 0, 2048, 0},
    };
    for (const Case& c : cases) {
        const PatternDictionary fast = sixteen(c.w, c.h);
        // Without this check a dictionary lacking the table would make the test compare one
        // drawing path with itself.
        ASSERT_FALSE(fast.shifted_rows.empty());
        PatternDictionary plain = fast;
        plain.shifted_rows.clear();
        // No plane data follows the header. Both decodes take the same decisions from the
        // exhausted arithmetic decoder and so get equal gray values, whatever those are.
        const V coded = halftone_header(97, 61, 0, c.hflags, 20, 12, c.gx, c.gy, c.rx, c.ry);
        auto h = halftone::parse(coded);
        ASSERT_TRUE(h);
        // Both decodes use this one store, so contexts carried over from the first into the second
        // would show up as a difference.
        std::vector<std::uint8_t> store;
        auto a = halftone::decode(*h, fast, store);
        auto b = halftone::decode(*h, plain, store);
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
        EXPECT_EQ(a->bitmap, b->bitmap)
            << int(c.w) << "x" << int(c.h) << " flags " << int(c.hflags);
    }
}

TEST(Jbig2Halftone, GrayValuesBeyondThePatternsFail) {
    // One pattern (HBPP 1) and an MMR plane that is all black: value 1.
    const Bitmap collective = *Bitmap::make(2, 2);
    DecoderContext ctx;
    std::uint64_t budget = UINT64_MAX;
    ASSERT_TRUE(pattern::decode(dictionary_segment(2, 2, 1, collective, true), 1, budget, ctx));
    const PatternDictionary& d = ctx.state.pattern_dictionaries[0].second;
    const Bitmap plane = *Bitmap::make_with(3, 2, 0, 0, true);
    // Flag 0x01 selects MMR for the planes. A vector of 512 is a step of two pixels, so 3 x 2
    // cells of 2 x 2 pixels cover the 6 x 4 region exactly.
    V seg = halftone_header(6, 4, 0, 0x01, 3, 2, 0, 0, 512, 0);
    auto g4 = dovel_filters::ccitt::encode_g4(white_is_one(plane), 3, 2);
    seg.insert(seg.end(), g4->begin(), g4->end());
    auto h = halftone::parse(seg);
    ASSERT_TRUE(h);
    // The charge follows from the header and the dictionary before anything is decoded: 14 + 24 +
    // 8 = 46.
    EXPECT_EQ(halftone::work_charge(*h, d), 1u * 2 * (3 + 4) + 3u * 2 * 2 * 2 + 4u * 2);
    auto r = halftone::decode(*h, d, ctx.context_store);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "gray-scale value exceeds pattern count");
}

// The offset is rounded down, so -1/256 of a pixel becomes column -1; rounding toward zero would
// give column 0 and paint black pixels there. All patterns are black, so one misplaced cell would
// break the comparison with the blank region.
TEST(Jbig2Halftone, CellsLeftOfTheRegionAreSkippedAndClipped) {
    // HGX = -1 with a zero grid vector puts every cell at x = -1.
    const Bitmap collective = *Bitmap::make_with(16, 1, 0, 0, true);
    DecoderContext ctx;
    std::uint64_t budget = UINT64_MAX;
    ASSERT_TRUE(pattern::decode(dictionary_segment(1, 1, 16, collective), 1, budget, ctx));
    const PatternDictionary& d = ctx.state.pattern_dictionaries[0].second;
    // With 0x00 the cells are decoded and drawn outside the region; with 0x08 they are marked in
    // the skip bitmap instead.
    for (std::uint8_t hflags : {0x00, 0x08}) {
        auto h = halftone::parse(halftone_header(4, 4, 0, hflags, 5, 5, -1, 0, 0, 0));
        ASSERT_TRUE(h);
        auto r = halftone::decode(*h, d, ctx.context_store);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->bitmap, *Bitmap::make(4, 4)) << int(hflags);
    }
}

}  // namespace
}  // namespace lurra_jbig2

namespace lurra_jbig2 {
namespace {

// Levels above the processor's own may not be requested, so the list ends at the detected one. The
// sizes include single cells, rows just under and at 8 cells, and 67 cells, which pass the end of
// a 64-bit word.
TEST(Jbig2GrayScale, EveryInstructionSetLevelGivesTheSameValues) {
    using gray_scale::Level;
    const Level best = gray_scale::detect_level();
    std::vector<Level> levels = {Level::Plain};
    if (best != Level::Plain) levels.push_back(Level::Sse42);
    if (best == Level::Avx2) levels.push_back(Level::Avx2);
    struct Case {
        std::uint32_t bpp, width, height;
    };
    for (const Case& c : std::vector<Case>{
             {1, 1, 1}, {3, 7, 5}, {4, 8, 3}, {10, 67, 9}, {16, 300, 4}, {2, 256, 2}}) {
        std::vector<std::vector<std::uint32_t>> results;
        for (Level level : levels) {
            // The seed starts anew for each level, so every level is fed the same planes in the
            // same order.
            std::uint32_t seed = c.width;
            auto planes = [&](Bitmap& plane) -> Status {
                plane = testing::sample_bitmap(plane.width(), plane.height(), seed++);
                return {};
            };
            auto values = gray_scale::decode_bitplanes(c.bpp, c.width, c.height, planes, level);
            ASSERT_TRUE(values);
            results.push_back(*values);
        }
        for (std::size_t i = 1; i < results.size(); ++i)
            EXPECT_EQ(results[i], results[0])
                << "level " << i << " for " << c.bpp << " planes of " << c.width << "x" << c.height;
        // Gray coding: value bits are the running XOR of the planes, most significant first.
        std::uint32_t seed = c.width;
        // These are the same bitmaps as the callback supplied, made again from the same first
        // seed. They check the plain level too, which matters where it is the only one available.
        std::vector<Bitmap> planes;
        for (std::uint32_t j = 0; j < c.bpp; ++j)
            planes.push_back(testing::sample_bitmap(c.width, c.height, seed++));
        for (std::uint32_t y = 0; y < c.height; ++y)
            for (std::uint32_t x = 0; x < c.width; ++x) {
                // With three planes holding 1, 1, 0 at a cell, the running XOR gives 1, 0, 0, and
                // the value is 4.
                std::uint32_t v = 0, bit = 0;
                for (std::uint32_t p = 0; p < c.bpp; ++p) {
                    bit ^= std::uint32_t(planes[p].get(x, y));
                    v |= bit << (c.bpp - 1 - p);
                }
                ASSERT_EQ(results[0][y * c.width + x], v) << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace lurra_jbig2
