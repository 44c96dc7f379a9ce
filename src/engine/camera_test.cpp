// Straightening a sheet: the refusals and their messages, the output size,
// the identity, shuffled corners, transparent input and far corners.
#include "engine/camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/camera_fixtures.h"

namespace dovel_engine::camera {
namespace {

namespace fx = camera_fixtures;

// Builds a w by h RGBA test image with premultiplied alpha. Alpha runs from 128 to 255 and each
// colour is clamped to it, so colour + 255 - alpha can't pass 255. At x = 36, y = 0 alpha is 128 +
// 108 = 236, and red drops from 252 to 236.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = out.data() + (std::size_t{y} * w + x) * 4;
            p[3] = static_cast<std::uint8_t>(128 + (x * 3 + y) % 128);
            p[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(x * 7 % 256, p[3]));
            p[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(y * 5 % 256, p[3]));
            p[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>((x + y) % 256, p[3]));
        }
    return out;
}

TEST(CameraWarp, RefusesWithItsMessages) {
    const auto px = gradient(20, 10);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // len is kept apart from w and h so that a row can claim a size its buffer doesn't have.
    // "short" passes 799 of the 800 bytes. "no width" passes 0 bytes, which does match 0 x 10, so
    // the width itself must cause the refusal.
    struct Case {
        const char* what;
        std::uint32_t w, h;
        std::size_t len;
        Corners corners;
        const char* message;
    } cases[] = {
        {"no width", 0, 10, 0, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, kUnreadable},
        {"short", 20, 10, px.size() - 1, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, kUnreadable},
        {"NaN", 20, 10, px.size(), {{{nan, 0}, {1, 0}, {1, 1}, {0, 1}}}, kNotConvex},
        {"infinite", 20, 10, px.size(), {{{-inf, 0}, {1, 0}, {1, 1}, {0, 1}}}, kNotConvex},
        {"repeated", 20, 10, px.size(), {{{0, 0}, {0, 0}, {5, 5}, {0, 5}}}, kNotConvex},
        {"three in a line", 20, 10, px.size(), {{{0, 0}, {5, 0}, {10, 0}, {5, 5}}}, kNotConvex},
        {"all in a line", 20, 10, px.size(), {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}}, kNotConvex},
        {"1e308", 20, 10, px.size(), {{{-1e308, -1e308}, {1e308, -1e308}, {1e308, 1e308}, {-1e308, 1e308}}},
         kNotConvex},
    };
    for (const auto& c : cases) {
        // The "1e308" corners are finite, but a side of 2e308 is beyond the largest double, about
        // 1.8e308, so checking the inputs for infinity alone would let them through.
        const auto r = warp(std::span(px.data(), c.len), c.w, c.h, c.corners);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.message) << c.what;
    }
}

TEST(CameraWarp, HugeCornersStayBounded) {
    // Sides whose length overflows: the output is one pixel, never a huge
    // buffer, or a refusal.
    const auto px = gradient(20, 10);
    // A thin parallelogram: its long sides measure about 1.84e308, which overflows, while the
    // short ones stay at 0.2e308.
    const Corners huge{{{0, 0}, {1.3e308, 1.3e308}, {1.3e308, 1.5e308}, {0, 0.2e308}}};
    const auto r = warp(px, 20, 10, huge);
    if (r) {
        EXPECT_EQ(r->width, 1u);
        EXPECT_EQ(r->height, 1u);
    } else {
        EXPECT_TRUE(r.error() == kInLine || r.error() == kNotConvex || r.error() == kOutOfRange) << r.error();
    }
}

// Slanted sides count by their length: the first sheet's are sqrt(100² + 600²) = 608.3, giving
// 608. The square would need 81 million pixels, so both sides shrink to 6324, just under the root
// of 40 million. The flat sheet keeps a height of 1 and has its width cut instead.
TEST(CameraWarp, SizesTheOutputByTheLongerSidesWithinItsPixelCount) {
    struct Case {
        const char* what;
        Corners corners;
        std::uint32_t w, h;
    } cases[] = {
        {"top 1000, bottom 800", {{{0, 0}, {1000, 0}, {900, 600}, {100, 600}}}, 1000, 608},
        {"9000 square", {{{0, 0}, {9000, 0}, {9000, 9000}, {0, 9000}}}, 6324, 6324},
        {"flatter than a pixel", {{{0, 0}, {4e8, 0}, {4e8, 0.5}, {0, 0.5}}}, 40'000'000, 1},
    };
    for (const auto& c : cases) {
        const auto size = output_size(c.corners);
        ASSERT_TRUE(size) << c.what;
        EXPECT_EQ((*size)[0], c.w) << c.what;
        EXPECT_EQ((*size)[1], c.h) << c.what;
        // Widened to 64 bits first, since a 32-bit product could wrap round and pass the check.
        EXPECT_LE(std::uint64_t{(*size)[0]} * (*size)[1], 40'000'000u) << c.what;
    }
}

TEST(CameraWarp, TheImageCornersReproduceThePixelsOnWhiteInAnyOrder) {
    const std::uint32_t w = 37, h = 23;
    const auto px = gradient(w, h);
    // Clockwise from the top left, then anticlockwise, then an order whose outline crosses itself.
    // Each must give the same upright picture. Corners lie on pixel edges, so the far one is (37,
    // 23) and not (36, 22).
    const Corners orders[] = {
        {{{0, 0}, {37, 0}, {37, 23}, {0, 23}}},
        {{{0, 0}, {0, 23}, {37, 23}, {37, 0}}},
        {{{37, 23}, {0, 0}, {0, 23}, {37, 0}}},
    };
    for (const auto& corners : orders) {
        const auto r = warp(px, w, h, corners);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->width, w);
        ASSERT_EQ(r->height, h);
        // Output has three samples a pixel against four in the input. Pixel 0 has red 0 and alpha
        // 128, so over white it becomes 0 + 255 - 128 = 127.
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(r->samples[i * 3 + c], px[i * 4 + c] + 255 - px[i * 4 + 3]) << i;
    }
}

TEST(CameraWarp, TransparentInputAndFarCornersGiveWhite) {
    const std::vector<std::uint8_t> clear(16 * 16 * 4, 0);
    const auto r = warp(clear, 16, 16, {{{0, 0}, {16, 0}, {16, 16}, {0, 16}}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::all_of(r->samples.begin(), r->samples.end(), [](std::uint8_t v) { return v == 255; }));
    std::vector<std::uint8_t> black(16 * 16 * 4, 0);
    // Setting each fourth byte makes the black opaque, so white in the result can only come from
    // outside the input.
    for (std::size_t i = 3; i < black.size(); i += 4) black[i] = 255;
    const auto far = warp(black, 16, 16, {{{0, 0}, {64, 0}, {64, 16}, {0, 16}}});
    ASSERT_TRUE(far);
    ASSERT_EQ(far->width, 64u);
    EXPECT_EQ(far->samples[0], 0);                       // inside the input
    EXPECT_EQ(far->samples[(64 * 8 + 60) * 3], 255);     // beyond it
}

}  // namespace
}  // namespace dovel_engine::camera
