#include "sprent/cpu/fine/common/rounded_blurred_rect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sprent_cpu::fine::common::rounded_blurred_rect {
namespace {

TEST(Erf7, ZeroOddAndSaturating) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto e = compute_erf7({0.0f, 0.5f, -0.5f, 10.0f, 1e6f, -1e6f, nan, 2.0f});
    EXPECT_EQ(e[0], 0.0f);
    EXPECT_EQ(e[1], -e[2]);                    // odd
    EXPECT_EQ(e[3], e[4]);                     // clamped at 10
    EXPECT_EQ(e[5], -e[4]);
    EXPECT_EQ(e[6], e[5]);                     // NaN taken as −10
    EXPECT_NEAR(e[3], 1.0f, 1e-6f);
    // Within a few thousandths of the error function.
    for (float x : {0.1f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f}) {
        const auto v = compute_erf7({x, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_NEAR(v[0], std::erf(x), 5e-3f) << x;
    }
    EXPECT_NEAR(e[7], std::erf(2.0f), 5e-3f);
}

BlurredRoundedRect big_rect() {
    BlurredRoundedRect r;
    r.width = r.height = 1000;
    // The edges lie at ±inner / 2 from the centre; the radius rounds the
    // corners within them.
    r.inner_width = r.inner_height = 1000;
    r.radius = 20;
    r.min_edge = 1000;
    r.std_dev_inv = 0.5f;
    r.scale = 0.5f;
    r.color = {1, 0.5f, 0.25f, 1};
    return r;
}

TEST(BlurredRoundedRect, InsideOutsideAndLanes) {
    // Far inside: coverage tends to 2 × scale = 1; far outside: 0.
    BlurredRoundedRectFiller inside(big_rect(), 500, 500);
    const auto in = inside.next();
    for (std::size_t lane = 0; lane < 8; ++lane) {
        EXPECT_NEAR(in[3][lane], 1.0f, 1e-5f) << lane;
        EXPECT_NEAR(in[1][lane], 0.5f, 1e-5f) << lane;
    }
    BlurredRoundedRectFiller outside(big_rect(), 1100, -100);
    const auto out = outside.next();
    for (float v : out[3]) EXPECT_NEAR(v, 0.0f, 1e-5f);
    // Across the left edge (x = 0) the coverage rises with x, half at the
    // edge; lanes are column 0 rows 0–3 then column 1, and each step moves
    // two columns right.
    BlurredRoundedRectFiller edge(big_rect(), -2, 500);
    const auto a = edge.next();  // columns −2, −1
    const auto b = edge.next();  // columns 0, 1
    EXPECT_EQ(a[3][0], a[3][3]);  // rows share a column's value away from corners
    EXPECT_LT(a[3][0], a[3][4]);
    EXPECT_LT(a[3][4], b[3][0]);
    EXPECT_LT(b[3][0], b[3][4]);
    BlurredRoundedRectFiller at_edge(big_rect(), -0.5, 500);
    EXPECT_NEAR(at_edge.next()[3][0], 0.5f, 1e-3f);
    // A corner is rounder than the edges: at the corner's diagonal the
    // coverage is below the edge's at the same inset.
    BlurredRoundedRectFiller corner(big_rect(), 2, 2), side(big_rect(), 2, 500);
    EXPECT_LT(corner.next()[3][0], side.next()[3][0]);
}

}  // namespace
}  // namespace sprent_cpu::fine::common::rounded_blurred_rect
