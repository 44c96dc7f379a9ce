/*
 * Builds small JBIG2 streams in memory, segment by segment, and checks the decoded page, the error
 * message and the budget left over. The builders nest: a region header is joined with coded data,
 * seg wraps the two, and join strings the segments into a stream, which decode then opens and runs
 * in one call. Table-driven cases cover opening, dispatch and limits on declared sizes. Separate
 * tests cover the work budget, the order of globals and the delivery of rows to a sink.
 */
#include "lurra/jbig2/image.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "filters/ccitt.h"
#include "lurra/jbig2/budget.h"
#include "lurra/jbig2/mq_encoder_test_util.h"

namespace lurra_jbig2::image_test {
namespace {

using Data = std::vector<std::uint8_t>;
using testing::put32;
using testing::sample_bitmap;

// These positions go into the region header and into the encoder alike; if the two differed, the
// decoder would use other contexts than the encoder and the bitmaps would not match.
const std::vector<testing::AdaptivePixel> kAt = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};

Data join(std::initializer_list<Data> parts) {
    Data v;
    for (const Data& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// One embedded segment: number, type, referred-to segments, page 1.
Data seg(std::uint32_t number, std::uint8_t type, const Data& data,
         std::vector<std::uint8_t> referred = {}) {
    return testing::segment(number, type, {referred.begin(), referred.end()}, data);
}

// Number 0 puts this segment at the front after sorting. A height of 0xFFFFFFFF stands for unknown
// and leaves the height to the stripes.
Data page_info(std::uint32_t w, std::uint32_t h, bool default1 = false) {
    Data v;
    put32(v, w);
    put32(v, h);
    put32(v, 0);
    put32(v, 0);
    // Bit 2 of the flags is the page's default pixel, so 0x04 makes an untouched page black.
    v.push_back(default1 ? 0x04 : 0x00);
    v.push_back(0);
    v.push_back(0);
    return seg(0, 48, v);
}

// The operator byte is the external combination operator: the tests use 0 for OR and 4 for
// REPLACE.
Data region_info(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y,
                 std::uint8_t op) {
    Data v;
    put32(v, w);
    put32(v, h);
    put32(v, x);
    put32(v, y);
    v.push_back(op);
    return v;
}

// A generic region coding `b` with template 0 at (x, y).
Data generic(std::uint32_t number, std::uint8_t type, const Bitmap& b, std::uint32_t x = 0,
             std::uint32_t y = 0, std::uint8_t op = 0) {
    // The size comes from the bitmap itself, so a bitmap as large as the page, placed at the
    // origin, makes a whole-page region.
    Data v = region_info(b.width(), b.height(), x, y, op);
    v.push_back(0);
    for (const auto& p : kAt) {
        v.push_back(std::uint8_t(p.x));
        v.push_back(std::uint8_t(p.y));
    }
    return seg(number, type, join({v, testing::encode_generic(b, 0, false, kAt)}));
}

// A refinement region of `b` against `reference`, template 1, at (x, y).
Data refinement(std::uint32_t number, const Bitmap& b, const Bitmap& reference,
                std::vector<std::uint8_t> referred, std::uint32_t x = 0, std::uint32_t y = 0) {
    // REPLACE makes the region's pixels stand as decoded; OR would leave black pixels of the page
    // below showing through.
    Data v = region_info(b.width(), b.height(), x, y, 4);
    // Template 1 has no adaptive pixels, so the coded data follows the flags directly.
    v.push_back(0x01);
    const Data coded = testing::encode_refinement(b, reference, true, 0, 0, {}, false);
    return seg(number, 42, join({v, coded}), std::move(referred));
}

// Takes raw bytes, not a row number, so that a test can give a stripe segment of the wrong length.
Data end_of_stripe(std::uint32_t number, Data data) { return seg(number, 50, data); }
Data end_of_page(std::uint32_t number) { return seg(number, 49, {}); }

Data be32(std::uint32_t v) {
    Data d;
    put32(d, v);
    return d;
}

struct Decoded {
    std::string error;
    Bitmap page;
    std::uint64_t budget = 0;
};

// Runs opening and decoding as one step, so the error may come from either. The page is set only
// on success, and the budget is what remains afterwards; when opening fails it is unchanged. The
// image refers to the bytes of data and globals, both of which live until this function returns.
Decoded decode(const Data& data, std::optional<Data> globals = std::nullopt,
               std::uint64_t budget = kMaxDecodeWork) {
    auto image = Image::new_embedded(data, globals ? std::optional<Bytes>(*globals) : std::nullopt);
    if (!image) return {std::string(image.error().message()), {}, budget};
    DecoderContext context;
    auto st = image->decode_page_within(context, budget);
    if (!st) return {std::string(st.error().message()), {}, budget};
    return {"", std::move(context.page), budget};
}

Bitmap ored(const Bitmap& a, const Bitmap& b) {
    Bitmap out = a;
    Bitmap::combine(out, b, 0, 0, CombinationOperator::Or);
    return out;
}

// A table segment of two one-bit codes: 0 to 1, and 2 upwards.
const Data kTable = {0x00, 0, 0, 0, 0, 0, 0, 0, 2, 0xD0};

// Both bitmaps are as large as the 32 x 16 pages used below, so either of them can take the direct
// path onto a fresh page.
const Bitmap P = sample_bitmap(32, 16, 1), Q = sample_bitmap(32, 16, 2);
const Bitmap kSmall = sample_bitmap(8, 4, 3);

// Each case builds its stream and its expected page through functions, called only when the case
// runs. Cases that expect an error leave the page function empty.
TEST(Jbig2Image, OpeningAndDispatch) {
    struct Case {
        std::string name;
        std::function<Data()> data;
        std::string error;
        std::function<Bitmap()> page = {};
    };
    Bitmap white = *Bitmap::make(32, 16);
    auto at = [](const Bitmap& page, const Bitmap& b, std::int32_t x, std::int32_t y) {
        Bitmap out = page;
        Bitmap::combine(out, b, x, y, CombinationOperator::Or);
        return out;
    };
    Bitmap refined_p = sample_bitmap(32, 16, 5);
    const std::vector<Case> cases = {
        {"striped page of unknown height",
         [] {
             // The ends 99 and 199 give 200 rows. The value 0xFFFFFFFF is passed over, and so is
             // the five-byte segment, whose first four bytes would otherwise give 256 + 1 = 257
             // rows.
             return join({page_info(8, 0xFFFF'FFFFu), end_of_stripe(1, be32(99)),
                          end_of_stripe(2, be32(199)), end_of_stripe(3, be32(0xFFFF'FFFFu)),
                          end_of_stripe(4, Data{0, 0, 1, 0, 0}), end_of_page(5)});
         },
         "",
         [] { return *Bitmap::make(8, 200); }},
        {"unknown height without stripes",
         [] { return join({page_info(8, 0xFFFF'FFFFu), end_of_stripe(1, be32(0xFFFF'FFFFu))}); },
         "page height unknown with no stripe segments"},
        {"no page information", [] { return generic(1, 38, P); }, "missing page information segment"},
        {"zero width", [] { return page_info(0, 5); }, "page has zero width or height"},
        {"page too wide", [] { return page_info(65'536, 1); },
         "a bitmap is larger than the decoder holds"},
        {"black default of width 33",
         [] { return page_info(33, 2, true); },
         "",
         [] { return *Bitmap::make_with(33, 2, 0, 0, true); }},
        {"two whole-page regions: the fast path, then a combine",
         [] { return join({page_info(32, 16), generic(1, 38, P), generic(2, 38, Q)}); },
         "",
         [] { return ored(P, Q); }},
        {"a region placed at x 2^32 - 1 draws nothing",
         [] { return join({page_info(32, 16), generic(1, 38, kSmall, 0xFFFF'FFFFu, 0)}); },
         "",
         [&] { return white; }},
        {"a region placed inside the page",
         [] { return join({page_info(32, 16), generic(1, 38, kSmall, 5, 3)}); },
         "",
         [&] { return at(white, kSmall, 5, 3); }},
        {"segments after the end of the page are not decoded",
         [] { return join({page_info(32, 16), generic(1, 38, P), end_of_page(2), seg(3, 38, {1})}); },
         "",
         [] { return P; }},
        {"refining the page under the region",
         [&] {
             // Region 2 refers to no segment, so its reference is the page area where P was just
             // drawn.
             return join({page_info(32, 16), generic(1, 38, P), refinement(2, refined_p, P, {})});
         },
         "",
         [&] { return refined_p; }},
        {"refining a stored region twice",
         [&] {
             // Type 36 stores P without touching the page. The first refinement therefore decodes
             // straight into the fresh page, while the second finds it used and is combined, so
             // both paths must give the same picture.
             return join({page_info(32, 16), generic(1, 36, P), refinement(2, refined_p, P, {1}),
                          refinement(3, refined_p, P, {1})});
         },
         "",
         [&] { return refined_p; }},
        {"a halftone region whose first reference is a table",
         [] {
             // The table has to be the first reference: the region looks only there for its
             // pattern dictionary.
             const Data table = seg(1, 53, kTable);
             // This dictionary must decode without error, or its own message would replace the
             // expected one.
             const Data patterns = seg(2, 16, {0x00, 4, 4, 0, 0, 0, 3, 0x33, 0x44, 0xFF, 0xAC});
             // The region fails on its references before these bytes are parsed.
             Data grid = join({region_info(32, 16, 0, 0, 0),
                               {0x08, 0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x00,
                                0, 0, 0x77, 0x88, 0xFF, 0xAC}});
             return join({page_info(32, 16), table, patterns, seg(3, 22, grid, {1, 2})});
         },
         "missing required pattern dictionary"},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.data());
        // The assertion ends the test at the first wrong message, since comparing pages makes no
        // sense after it.
        ASSERT_EQ(d.error, c.error) << c.name;
        if (c.page) {
            EXPECT_EQ(d.page, c.page()) << c.name;
        }
    }
}

// A text region of default pixel 1 on a white page is combined, not drawn
// into the page: every pixel it covers ends black under OR.
TEST(Jbig2Image, TextRegionOfOtherDefaultPixelIsCombined) {
    // The last argument selects OR. With the region's default pixel 1 on a page of 0 the defaults
    // differ, so keeps_page refuses the direct path.
    Data text = region_info(32, 16, 0, 0, 0);
    const std::uint16_t flags = 0x0210;  // TOPLEFT, SBDEFPIXEL 1
    text.push_back(std::uint8_t(flags >> 8));
    text.push_back(std::uint8_t(flags));
    // No symbol instances, so the region consists of its default pixel alone.
    put32(text, 0);
    testing::MqEncoder e;
    std::vector<std::uint8_t> iadt;
    // Even without instances the coded data holds one integer, the starting strip position.
    testing::encode_integer(e, iadt, 0);
    const Data coded = e.finish();
    const Decoded d = decode(join({page_info(32, 16), seg(1, 6, join({text, coded}))}));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.page, *Bitmap::make_with(32, 16, 0, 0, true));
}

TEST(Jbig2Image, WorkBudget) {
    const Data small = generic(1, 38, kSmall);
    // The width and height multiply past 64 bits, so the charge saturates and no budget can pay
    // it. Nothing but the header is needed, because the charge comes before decoding.
    Data huge = region_info(0xFFFF'FFFFu, 0xFFFF'FFFFu, 0, 0, 0);
    huge.push_back(0);
    for (const auto& p : kAt) {
        huge.push_back(std::uint8_t(p.x));
        huge.push_back(std::uint8_t(p.y));
    }
    const Data data = join({page_info(32, 16), small, seg(2, 38, huge)});
    // (32 + 4) * 16 for the page plus one for each of the three segments, 579 in all.
    const std::uint64_t up_front = 36 * 16 + 3;
    // The 8 x 4 region costs (8 + 4) * 4 = 48 units and is paid before the huge one fails.
    const std::uint64_t region = 12 * 4;
    struct Case {
        std::string name;
        std::uint64_t budget;
        std::uint64_t left;
    };
    // With 1,000 units beyond the up-front charge the budget is the tighter limit and ends at 0.
    // With kMaxDecodeWork + 10 beyond it the allowance is tighter, so only the 48 units of the
    // small region are taken.
    const std::vector<Case> cases = {
        {"exactly the up-front charge", up_front, 0},
        {"short of the up-front charge", up_front - 1, 0},
        {"the page budget runs out", up_front + 1'000, 0},
        {"the decode's own allowance runs out", up_front + kMaxDecodeWork + 10,
         kMaxDecodeWork + 10 - region},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(data, std::nullopt, c.budget);
        EXPECT_EQ(d.error, "a stream asks for too much decoding work") << c.name;
        EXPECT_EQ(d.budget, c.left) << c.name;
    }
    // What a successful decode does not use is given back.
    const Decoded ok = decode(join({page_info(32, 16), small}), std::nullopt, 1'000'000);
    ASSERT_EQ(ok.error, "");
    // Only two segments here, so the up-front charge is 578 and 1,000,000 - 578 - 48 = 999,374
    // units remain.
    EXPECT_EQ(ok.budget, 1'000'000 - (36 * 16 + 2) - region);
}

// The table and the generic region both have number 1, so only a stable sort with the globals read
// first gives this order.
TEST(Jbig2Image, GlobalsComeFirstAmongEqualNumbers) {
    const Data globals = seg(1, 53, kTable);
    const Data data = join({page_info(32, 16), generic(1, 38, P)});
    auto image = Image::new_embedded(data, Bytes(globals));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->segments().size(), 3u);
    EXPECT_EQ(image->segments()[1].header.type, SegmentType::Tables);
    EXPECT_EQ(image->segments()[2].header.type, SegmentType::ImmediateGenericRegion);
}

TEST(Jbig2Image, RowsReachTheSink) {
    // 12 pixels: 2 bytes a row, the last 4 bits 0; white is 1 in the rows.
    Bitmap b = *Bitmap::make(12, 2);
    // One black pixel at each end of the rows: the first row becomes 0111 1111 1111 0000, or 7F
    // F0, and the second 1111 1111 1110 0000, or FF E0.
    b.set(0, 0);
    b.set(11, 1);
    const Data data = join({page_info(12, 2), generic(1, 38, b)});
    auto image = Image::new_embedded(data, std::nullopt);
    ASSERT_TRUE(image);
    // The second pass shows that decoding leaves the image unchanged and can be repeated with a
    // new context.
    for (int pass = 0; pass < 2; ++pass) {
        dovel_filters::ccitt::Rows rows(12, 2);
        std::uint64_t budget = kMaxDecodeWork;
        ASSERT_TRUE(image->decode_within(rows, budget));
        EXPECT_EQ(rows.take(), (Data{0x7F, 0xF0, 0xFF, 0xE0})) << "decode " << pass;
    }
    // A failed decode writes nothing.
    dovel_filters::ccitt::Rows rows(12, 2);
    // The up-front charge is (12 + 4) * 2 + 2 = 34, so 10 units fail before any segment is
    // decoded.
    std::uint64_t budget = 10;
    EXPECT_FALSE(image->decode_within(rows, budget));
    EXPECT_EQ(rows.rows_written(), 0u);

    // Rows of many uniform words arrive as runs: one call per colour change.
    struct Counter final : PixelSink {
        void run(bool, std::uint32_t) override { ++runs; }
        void row_end() override { ++rows; }
        int runs = 0, rows = 0;
    } counter;
    Bitmap wide = *Bitmap::make(200, 1);
    // Black from 64 to 129 starts on a word boundary and ends two pixels into word 4. The runs are
    // 64 white, 66 black and 70 white, so runs must be carried across words.
    for (std::uint32_t x = 64; x < 130; ++x) wide.set(x, 0);
    deliver_rows(wide, counter);
    EXPECT_EQ(counter.runs, 3);
    EXPECT_EQ(counter.rows, 1);
}

}  // namespace
}  // namespace lurra_jbig2::image_test

namespace lurra_jbig2::image_test {
namespace {

// Hostile headers end with the decoder's limits, inside the budget.
TEST(Jbig2Image, HostileInputs) {
    // Holds only the header, with no coded symbols after it, so the case depends on the declared
    // counts and references.
    auto dictionary = [](std::uint32_t number, std::uint32_t exported, std::uint32_t fresh,
                         std::vector<std::uint8_t> referred) {
        Data v = {0x00, 0x00};
        for (const auto& p : kAt) v.insert(v.end(), {std::uint8_t(p.x), std::uint8_t(p.y)});
        put32(v, exported);
        put32(v, fresh);
        return seg(number, 0, v, std::move(referred));
    };
    // Declares its instances without any coded data; a count of 10^7 has to be refused from the
    // header.
    auto text = [](std::uint32_t number, std::uint32_t instances) {
        Data v = region_info(32, 16, 0, 0, 0);
        v.insert(v.end(), {0x00, 0x10});
        put32(v, instances);
        return seg(number, 6, v);
    };
    // Refinements each refining the region before them.
    Data chain = join({page_info(32, 16), generic(1, 36, P)});
    // Builds segments 2 to 59, each an intermediate refinement of the one before, so all of them
    // are stored and none is drawn. The numbers stay within the single byte that seg takes for a
    // reference.
    for (std::uint8_t n = 2; n < 60; ++n) {
        Data r = region_info(32, 16, 0, 0, 4);
        r.push_back(0x01);
        r.insert(r.end(), {0x12, 0x34, 0xFF, 0xAC});
        chain = join({chain, seg(n, 40, r, {std::uint8_t(n - 1)})});
    }
    struct Case {
        std::string name;
        Data data;
        std::optional<Data> globals;
        std::string error;
    };
    // The self-reference shows that an equal number is refused like a larger one. The last case
    // has a stripe ending at row 65,534, which gives a height of 65,535, and it fails at opening,
    // before a page is made.
    const std::vector<Case> cases = {
        {"a dictionary of 10^6 symbols",
         join({page_info(32, 16), dictionary(1, 1'000'000, 1'000'000, {})}),
         std::nullopt,
         "too many symbols in a dictionary or referred to"},
        {"a text region of 10^7 instances", join({page_info(32, 16), text(1, 10'000'000)}),
         std::nullopt, "too many symbol instances"},
        {"a dictionary referring to itself",
         join({page_info(32, 16), dictionary(1, 0, 0, {1})}),
         std::nullopt,
         "segment refers to larger segment number"},
        {"a refinement chain", chain, std::nullopt, ""},
        {"globals holding the whole page", {}, join({page_info(32, 16), generic(1, 38, P)}), ""},
        {"a page of 65,535 x 65,535 in one stripe",
         join({page_info(65'535, 0xFFFF'FFFFu), end_of_stripe(1, be32(65'534))}),
         std::nullopt,
         "a bitmap is larger than the decoder holds"},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.data, c.globals);
        // A mismatch here does not stop the loop, so the remaining cases still run.
        EXPECT_EQ(d.error, c.error) << c.name;
    }
}

}  // namespace
}  // namespace lurra_jbig2::image_test
