// The JBIG2Decode step: the page's work budget and the limit note, the
// globals of the parameters, and the samples it hands on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lurra/jbig2/mq_encoder_test_util.h"
#include "lurra/syntax/filter/jbig2.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_syntax::filter::jbig2 {
namespace {

using Data = std::vector<std::uint8_t>;
using lurra_jbig2::DecodeError;
using lurra_jbig2::testing::put32;
using object::Dict;

Data seg(std::uint32_t number, std::uint8_t type, const Data& data) {
    return lurra_jbig2::testing::segment(number, type, {}, data);
}

// The data is 4 * 4 + 3 = 19 bytes, which with the 11-byte segment header makes the 30 bytes that
// PageWorkBudget subtracts.
Data page_info(std::uint32_t w, std::uint32_t h) {
    Data v;
    put32(v, w);
    put32(v, h);
    put32(v, 0);
    put32(v, 0);
    v.insert(v.end(), {0, 0, 0});
    return seg(0, 48, v);
}

// A whole-page generic region (template 0) of `b`, or of a size of its own
// with no data.
const std::vector<lurra_jbig2::testing::AdaptivePixel> kAt = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
Data generic(std::uint32_t number, const lurra_jbig2::Bitmap& b, std::uint32_t w = 0,
             std::uint32_t h = 0) {
    Data v;
    put32(v, w ? w : b.width());
    put32(v, h ? h : b.height());
    put32(v, 0);
    put32(v, 0);
    v.insert(v.end(), {0, 0});
    // The offsets go in as signed bytes, -1 as 0xFF, and must be the ones encode_generic gets
    // below, or the decoder would build other contexts than the data was coded with.
    for (const auto& p : kAt) v.insert(v.end(), {std::uint8_t(p.x), std::uint8_t(p.y)});
    if (!w) {
        const Data coded = lurra_jbig2::testing::encode_generic(b, 0, false, kAt);
        v.insert(v.end(), coded.begin(), coded.end());
    }
    return seg(number, 38, v);
}

Data join(Data a, const Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const lurra_jbig2::Bitmap kPicture = lurra_jbig2::testing::sample_bitmap(12, 5, 4);
// Built at start-up from kPicture and, through generic, kAt, so it must be defined after both.
const Data kImage = join(page_info(12, 5), generic(1, kPicture));

Dict no_params() {
    byte_reader::Reader r(testing::bytes_of("<< >>"));
    return *Dict::read(r, {});
}

ImageHints packed() {
    ImageHints h;
    h.palette_indices = true;
    return h;
}

// Sets the page's work budget for one scope. The budget is shared state, so the destructor puts it
// back to unlimited even when an ASSERT leaves the test early, and later tests do not run on a
// remainder.
struct PageBudget {
    explicit PageBudget(std::uint64_t units) { set_page_jbig2_work(units); }
    ~PageBudget() { set_page_jbig2_work(UNLIMITED_WORK); }
};

TEST(Jbig2Step, SamplesPackedOrOneBytePerPixel) {
    const PageBudget page(UNLIMITED_WORK);
    auto p = decode(kImage, no_params(), packed());
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->image);
    EXPECT_EQ(p->image->width, 12u);
    EXPECT_EQ(p->image->height, 5u);
    EXPECT_EQ(p->image->bits_per_component, 1);
    auto b = decode(kImage, no_params(), ImageHints{});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->image->bits_per_component, 8);
    const auto pb = p->data.bytes(), bb = b->data.bytes();
    ASSERT_EQ(pb.size(), 2u * 5);
    ASSERT_EQ(bb.size(), 12u * 5);
    for (std::uint32_t y = 0; y < 5; ++y) {
        // Pixels 8 to 11 take the high half of the second byte; the low half is padding and must
        // be zero.
        EXPECT_EQ(pb[y * 2 + 1] & 0x0F, 0) << "padding bits of row " << y;
        for (std::uint32_t x = 0; x < 12; ++x) {
            const bool black = kPicture.get(x, y);
            // The highest bit is the leftmost pixel: pixel 9 is in byte 1, shifted down by 6. A
            // black pixel, set in the bitmap, comes out as sample 0.
            EXPECT_EQ(bool((pb[y * 2 + x / 8] >> (7 - x % 8)) & 1), !black) << x << "," << y;
            EXPECT_EQ(bb[y * 12 + x], black ? 0 : 255) << x << "," << y;
        }
    }
    EXPECT_EQ(LIMITED, 0);
}

TEST(Jbig2Step, PageWorkBudget) {
    // A 100 x 100 page held in 1,000 bytes (an extension segment pads it).
    Data padded = join(page_info(100, 100), seg(1, 62, Data(1'000 - 30 - 11 - 11, 0)));
    // The closing segment is a bare 11-byte header, giving 30 + (11 + 948) + 11 = 1,000 bytes.
    padded = join(padded, seg(2, 49, {}));
    ASSERT_EQ(padded.size(), 1'000u);
    // A region whose charge no single decode can pay.
    const Data huge = join(page_info(12, 5), generic(1, kPicture, 0xFFFF'FFFFu, 0xFFFF'FFFFu));
    // One decode under a budget of units. data is a reference, so the buffers above must outlive
    // the table; limited_before is the note standing before the decode, and left is what remains
    // of the page's budget after it.
    struct Case {
        std::string name;
        const Data& data;
        std::uint64_t units;
        std::uint8_t limited_before;
        bool ok;
        std::uint8_t limited;
        std::uint64_t left;
    };
    // Four units per byte for reading, then two charges for decoding. The huge case pays the
    // reading and the first of the two, and is refused the second.
    const std::uint64_t image_cost = 4 * kImage.size() + 16 * 5 + 2 + 16 * 5;
    // A charge the page cannot pay uses up the rest of its budget, so left is 0; a refusal by the
    // limit on one decode leaves the budget standing, as the last row shows. The successful decode
    // clears the earlier note.
    const std::vector<Case> cases = {
        {"no work left fails at once", kImage, 0, 1, false, 1, 0},
        {"the reading charge fails", padded, 100, 1, false, 1, 0},
        {"the decoding charge fails", padded, 10'000, 0, false, 2, 0},
        {"a decode after a refused one", kImage, 1'000'000, 2, true, 0, 1'000'000 - image_cost},
        {"more than one decode may do, budget unlimited", huge, UNLIMITED_WORK, 0, false, 2,
         UNLIMITED_WORK - 4 * huge.size() - (16 * 5 + 2)},
    };
    for (const Case& c : cases) {
        const PageBudget page(c.units);
        LIMITED = c.limited_before;
        const auto r = decode(c.data, no_params(), packed());
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        EXPECT_EQ(LIMITED, c.limited) << c.name;
        EXPECT_EQ(PAGE_WORK_LEFT, c.left) << c.name;
        EXPECT_EQ(page_jbig2_work_spent(), c.left == 0) << c.name;
    }
}

TEST(Jbig2Step, LimitNotes) {
    using lurra_jbig2::error::Overflow;
    using lurra_jbig2::error::Symbol;
    struct Case {
        std::optional<DecodeError> error;
        std::uint8_t limited;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 0},
        {DecodeError::symbol(Symbol::TooManyInstances), 1},
        {DecodeError::symbol(Symbol::IdRange), 0},
        {DecodeError::overflow(Overflow::BitmapDimension), 0},
        {DecodeError::overflow(Overflow::GridDimension), 1},
        {DecodeError::overflow(Overflow::Placement), 0},
        {DecodeError::overflow(Overflow::ReferenceOffset), 0},
        {DecodeError::overflow(Overflow::Index), 0},
        {DecodeError::overflow(Overflow::TooManySymbols), 1},
        {DecodeError::overflow(Overflow::Retained), 1},
        {DecodeError::overflow(Overflow::TooManySegments), 1},
        {DecodeError::overflow(Overflow::Work), 2},
        {DecodeError::overflow(Overflow::BitmapSize), 1},
        {DecodeError::parse(), 0},
    };
    for (const Case& c : cases) {
        // Starting from 2 makes the rows that expect 0 or 1 prove that note_limited overwrites an
        // older note.
        LIMITED = 2;
        note_limited(c.error);
        EXPECT_EQ(LIMITED, c.limited) << (c.error ? std::string(c.error->message()) : "none");
        EXPECT_EQ(jbig2_limited(), c.limited != 0);
        // Note 1 blames the stream; note 2, for work, counts as limited but not by the stream.
        EXPECT_EQ(jbig2_limited_by_stream(), c.limited == 1);
    }
    clear_jbig2_limited();
}

// The page information sits in the globals; a globals stream that names
// JBIG2Decode itself is ignored, and the page is then missing.
TEST(Jbig2Step, Globals) {
    const Data info = page_info(12, 5);
    const Data region = generic(1, kPicture);
    struct Case {
        std::string filter;
        bool ok;
    };
    const std::vector<Case> cases = {{"", true}, {"/Filter /JBIG2Decode", false}};
    for (const Case& c : cases) {
        testing::TestDoc doc;
        // The iterators carry the segment's zero bytes into the string, where a C string would
        // stop at the first.
        doc.obj(5, "<< /Length " + std::to_string(info.size()) + " " + c.filter + " >>\nstream\n" +
                       std::string(info.begin(), info.end()) + "\nendstream");
        const auto store = doc.store();
        const auto context = testing::context_of(store);
        // params reads lazily from these bytes, so text has to live until decode has run.
        const std::string text = "<< /JBIG2Globals 5 0 R >>";
        byte_reader::Reader r(testing::bytes_of(text));
        const Dict params = *Dict::read(r, context);
        // With unlimited work, the expected failure comes from the missing page and not from the
        // budget.
        const PageBudget page(UNLIMITED_WORK);
        const auto out = decode(region, params, packed());
        EXPECT_EQ(out.has_value(), c.ok) << c.filter;
    }
}

}  // namespace
}  // namespace lurra_syntax::filter::jbig2
