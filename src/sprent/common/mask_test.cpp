/*
 * Checks mask bytes against luminances worked out from the weights, the handling of empty pixmaps,
 * and the length checks of both masks and pixmaps. The last test covers how a pixmap's size,
 * pixels and opacity flag change on resizing. Tests share no state, and those with a case table
 * print the case name on failure.
 */
#include "sprent/common/mask.h"

#include <gtest/gtest.h>

#include "sprent/common/fault.h"

namespace sprent_common::mask {
namespace {

using pixmap::Pixmap;

TEST(Mask, LuminanceOfPremultipliedPixels) {
    struct Case {
        const char* name;
        pixmap::Rgba8 px;
        std::uint8_t lum;
    };
    // Expected values are the weighted sums rounded to nearest: red 0.2126 · 255 = 54.2 gives 54,
    // blue 0.0722 · 255 = 18.4 gives 18. Dividing the half-transparent white by its alpha would
    // give 255 instead of 128.
    const Case cases[] = {
        {"opaque black", {0, 0, 0, 255}, 0},
        {"opaque white", {255, 255, 255, 255}, 255},
        {"opaque green", {0, 255, 0, 255}, 182},
        {"half-transparent white is not divided by alpha", {128, 128, 128, 128}, 128},
        {"opaque red", {255, 0, 0, 255}, 54},
        {"opaque blue", {0, 0, 255, 255}, 18},
    };
    for (const auto& c : cases) {
        // Two equal pixels in a 2 × 1 pixmap show that the loop goes past the first one, and the
        // unequal sides would expose a swapped width and height.
        auto p = Pixmap::from_parts_with_opacity({c.px, c.px}, 2, 1, true);
        const auto lum = Mask::new_luminance(p);
        EXPECT_EQ(lum->data, (std::vector<std::uint8_t>{c.lum, c.lum})) << c.name;
        EXPECT_EQ(Mask::new_alpha(p)->data, (std::vector<std::uint8_t>{c.px[3], c.px[3]})) << c.name;
        EXPECT_EQ(lum->width, 2);
        EXPECT_EQ(lum->height, 1);
    }
}

TEST(Mask, EmptyPixmapGivesEmptyMasks) {
    Pixmap p(0, 0);
    EXPECT_TRUE(p.data.empty());
    EXPECT_TRUE(Mask::new_alpha(p)->data.empty());
    EXPECT_TRUE(Mask::new_luminance(p)->data.empty());
}

TEST(Mask, LengthChecksAreInternalFaults) {
    struct Case {
        const char* name;
        std::size_t n;
        std::uint16_t w, h;
        bool fault;
    };
    // The lengths lie one either side of 3 × 2 = 6; for 0 × 5 the product is 0, so an empty vector
    // is accepted.
    const Case cases[] = {{"exact", 6, 3, 2, false}, {"short", 5, 3, 2, true}, {"long", 7, 3, 2, true},
                          {"empty for 0 × 5", 0, 0, 5, false}};
    for (const auto& c : cases) {
        try {
            Mask::from_parts(std::vector<std::uint8_t>(c.n), c.w, c.h);
            // Reached only when nothing was thrown, so a missing fault fails here and an
            // unexpected one fails in the handler.
            EXPECT_FALSE(c.fault) << c.name;
        } catch (const InternalFault& f) {
            EXPECT_TRUE(c.fault) << c.name;
            EXPECT_STREQ(f.what(), "`data` should have `width * height` length");
        }
        // The pixmap factory takes the same lengths but reports its own message, hence a separate
        // block.
        try {
            Pixmap::from_parts_with_opacity(std::vector<pixmap::Rgba8>(c.n), c.w, c.h, false);
            EXPECT_FALSE(c.fault) << c.name;
        } catch (const InternalFault& f) {
            EXPECT_TRUE(c.fault) << c.name;
            EXPECT_STREQ(f.what(), "Expected `data` to have length of exactly `width * height`");
        }
    }
}

TEST(Pixmap, NewAndResize) {
    Pixmap p(3, 2);
    EXPECT_EQ(p.data.size(), 6u);
    EXPECT_TRUE(p.may_have_opacities);
    // Six pixels of four bytes each.
    EXPECT_EQ(p.data_as_u8_slice_mut().size(), 24u);
    auto q = Pixmap::from_parts_with_opacity(std::vector<pixmap::Rgba8>(6, {1, 2, 3, 255}), 3, 2, false);
    q.resize(2, 2);  // smaller: the flag stays
    EXPECT_FALSE(q.may_have_opacities);
    EXPECT_EQ(q.data.size(), 4u);
    EXPECT_EQ(q.width, 2);
    q.resize(3, 3);  // larger: transparent pixels appended, the flag set
    EXPECT_TRUE(q.may_have_opacities);
    EXPECT_EQ(q.data.size(), 9u);
    // Four pixels survived the shrink to 2 × 2, so index 3 is the last old one and index 8 the
    // last of the five added.
    EXPECT_EQ(q.data[3], (pixmap::Rgba8{1, 2, 3, 255}));
    EXPECT_EQ(q.data[8], (pixmap::Rgba8{0, 0, 0, 0}));
}

}  // namespace
}  // namespace sprent_common::mask
