/*
 * Builds a tiny JBIG2 page of 12 × 5 pixels from a page information segment and one generic
 * region, then runs the decoder over a table of inputs, limits and budgets. Each case is meant to
 * stop at one particular check, identified by its error text, and the successful ones are compared
 * with the source bitmap pixel by pixel.
 */
#include "filters/jbig2/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lurra/jbig2/mq_encoder_test_util.h"

namespace dovel_filters::jbig2::decode {
namespace {

using lurra_jbig2::testing::put32;
using lurra_jbig2::testing::segment;

// Both the region's header bytes and the encoder take these offsets; the two must agree or the
// decoder would form other contexts than the encoder did. Negative offsets are written as two's
// complement bytes, so -1 becomes 0xFF.
const std::vector<lurra_jbig2::testing::AdaptivePixel> kAt = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};

ByteVec page_info(std::uint32_t w, std::uint32_t h) {
    ByteVec v;
    for (std::uint32_t n : {w, h, 0u, 0u}) put32(v, n);
    v.insert(v.end(), {0, 0, 0});
    return segment(0, 48, {}, v);
}

// A whole-page generic region of `b` (template 0).
ByteVec region(std::uint32_t number, const lurra_jbig2::Bitmap& b) {
    ByteVec v;
    for (std::uint32_t n : {b.width(), b.height(), 0u, 0u}) put32(v, n);
    // The first zero ends the region information; the second is the generic region's flags,
    // selecting template 0 without typical prediction, to match the encode_generic call below.
    v.insert(v.end(), {0, 0});
    for (const auto& p : kAt) v.insert(v.end(), {std::uint8_t(p.x), std::uint8_t(p.y)});
    const ByteVec coded = lurra_jbig2::testing::encode_generic(b, 0, false, kAt);
    v.insert(v.end(), coded.begin(), coded.end());
    return segment(number, 38, {}, v);
}

// These globals depend on their order: kRegion is built from kPicture and kAt, which must already
// be initialized.
const lurra_jbig2::Bitmap kPicture = lurra_jbig2::testing::sample_bitmap(12, 5, 6);
const ByteVec kInfo = page_info(12, 5);
const ByteVec kRegion = region(1, kPicture);

ByteVec joined(ByteVec a, const ByteVec& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Jbig2Decoding, ChecksInOrder) {
    const ByteVec image = joined(kInfo, kRegion);
    // Reading is charged at four units per input byte. One unit less fails at that charge, while
    // 50 more gets past it and runs out during decoding.
    const std::uint64_t reading = 4 * image.size();
    struct Case {
        std::string name;
        ByteVec data;
        std::optional<ByteVec> globals;
        std::uint32_t width, height;
        std::uint64_t limit, budget;
        std::string error;  // empty: decoded
        // Budget expected afterwards; when unset, the remainder is not checked.
        std::optional<std::uint64_t> left = std::nullopt;
    };
    // The failing region holds just the 17 bytes of region information, all 0xFF, so its last byte
    // carries the invalid combination operator.
    const std::vector<Case> cases = {
        {"height 0 charges nothing", {}, std::nullopt, 12, 0, 0, 0, "", 0},
        {"a spent allowance", image, std::nullopt, 12, 5, 100, 0,
         "more image decoding than one operation may do", 0},
        {"reading not covered", image, std::nullopt, 12, 5, 100, reading - 1,
         "more image decoding than one operation may do", 0},
        {"data that do not open", {1, 2, 3}, std::nullopt, 12, 5, 100, 1'000'000,
         "JBIG2Decode: corrupt data: unexpected end of input"},
        {"a page of another size", image, std::nullopt, 10, 5, 100, 1'000'000,
         "JBIG2Decode: corrupt data: a page of 12 × 5 pixels for an image of 10 × 5"},
        {"output over the limit", image, std::nullopt, 12, 5, 9, 1'000'000,
         "decoded output exceeds the limit of 9 bytes"},
        {"decoding work not covered", image, std::nullopt, 12, 5, 100, reading + 50,
         "more image decoding than one operation may do", 0},
        {"a region that fails",
         joined(kInfo, segment(1, 38, {}, ByteVec(17, 0xFF))), std::nullopt, 12, 5, 100,
         1'000'000, "JBIG2Decode: corrupt data: invalid combination operator"},
        {"decoded", image, std::nullopt, 12, 5, 10, 1'000'000, ""},
        {"page information in the globals", kRegion, kInfo, 12, 5, 10, 1'000'000, ""},
    };
    for (const Case& c : cases) {
        std::uint64_t budget = c.budget;
        auto r = decode_jbig2_within(c.data, c.globals ? std::optional<ByteView>(*c.globals) : std::nullopt,
                                     c.width, c.height, c.limit, budget);
        EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.name;
        if (c.left) {
            EXPECT_EQ(budget, *c.left) << c.name;
        }
        // The case of height 0 succeeds with no bytes, so it has no pixels to compare.
        if (r && c.height) {
            ASSERT_EQ(r->size(), 10u) << c.name;
            // Each row takes 2 bytes, leftmost pixel in the high bit: x = 9 is bit 6 of the second
            // byte. The expected value is negated because the output sets a bit for white.
            for (std::uint32_t y = 0; y < 5; ++y)
                for (std::uint32_t x = 0; x < 12; ++x)
                    EXPECT_EQ(bool(((*r)[y * 2 + x / 8] >> (7 - x % 8)) & 1), !kPicture.get(x, y))
                        << c.name << " " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace dovel_filters::jbig2::decode
