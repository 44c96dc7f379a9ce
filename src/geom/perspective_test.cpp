/*
 * Checks corner ordering and the four-point transform against shapes whose result is known. kUnit
 * is already in the order that order_quad returns, so it serves both as input and as expected
 * result. Ordering is compared exactly, since the input points come back unchanged, while solved
 * transforms are compared within a tolerance.
 */
#include "geom/perspective.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dovel_geom::perspective {
namespace {

const Quad kUnit{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};

TEST(OrderQuad, UnitSquareInAnyOrderComesBackTopLeftFirst) {
    Quad q = kUnit;
    // next_permutation visits all 24 orders only when it starts from the sorted one and uses the
    // same comparison. Points have no ordering of their own, hence x first, then y.
    std::sort(q.begin(), q.end(), [](Point a, Point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    do {
        auto r = order_quad(q);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, kUnit);
    } while (std::next_permutation(q.begin(), q.end(), [](Point a, Point b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    }));
}

TEST(OrderQuad, RefusesUnusableSets) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Quad cases[] = {
        {{{0, 0}, {4, 0}, {0, 4}, {1, 1}}},    // one point inside the others' triangle
        {{{1, 1}, {0, 0}, {4, 0}, {0, 4}}},    // the same, other order
        {{{0, 0}, {1, 0}, {2, 0}, {1, 3}}},    // three collinear corners
        {{{0, 0}, {1, 0}, {2, 0}, {3, 0}}},    // no height
        {{{0, 0}, {1, 0}, {1, nan}, {0, 1}}},  // NaN
        {{{0, 0}, {inf, 0}, {1, 1}, {0, 1}}},  // infinity
    };
    for (const auto& q : cases) EXPECT_FALSE(order_quad(q));
}

// The input order draws a bow tie, but only the positions count, not the order given.
TEST(OrderQuad, SelfCrossingOrderIsSortedAroundTheCentre) {
    auto r = order_quad({{{0, 0}, {1, 1}, {1, 0}, {0, 1}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, kUnit);
    // A skewed photograph's corners, in image coordinates.
    auto s = order_quad({{{310, 420}, {12, 15}, {300, 30}, {20, 400}}});
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)[0], (Point{12, 15}));
    EXPECT_EQ((*s)[1], (Point{300, 30}));
    EXPECT_EQ((*s)[2], (Point{310, 420}));
    EXPECT_EQ((*s)[3], (Point{20, 400}));
}

// Uses the same relative tolerance as from_points, so a transform accepted there passes here as
// well.
void expect_maps(const Homography& h, const Quad& from, const Quad& to) {
    for (int k = 0; k < 4; ++k) {
        Point p = h.map(from[k]);
        double tol = 1e-6 * (1 + std::max(std::fabs(to[k].x), std::fabs(to[k].y)));
        EXPECT_NEAR(p.x, to[k].x, tol);
        EXPECT_NEAR(p.y, to[k].y, tol);
    }
}

TEST(Homography, QuadOntoItselfIsTheIdentity) {
    Quad q{{{3, 4}, {50, 7}, {45, 60}, {1, 55}}};
    auto h = Homography::from_points(q, q);
    ASSERT_TRUE(h);
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(h->h[k], id[k], 1e-6);
}

// The solution can be worked out by hand: w = y + 1, x' = (4x + 2y) / w and y' = 4y / w. The
// corner (1, 1) gives 6 / 2 = 3 and 4 / 2 = 2.
TEST(Homography, UnitSquareOntoTrapezium) {
    Quad trapezium{{{0, 0}, {4, 0}, {3, 2}, {1, 2}}};
    auto h = Homography::from_points(kUnit, trapezium);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->h[8], 1);
    expect_maps(*h, kUnit, trapezium);
}

// At 1e9 the tolerance is about 1000; a fixed 1e-6 would be finer than the rounding of the
// solution allows.
TEST(Homography, LargeTargetsUseARelativeTolerance) {
    Quad big{{{1e9, 1e9}, {2e9, 1e9}, {2e9, 2e9}, {1e9, 2e9}}};
    auto h = Homography::from_points(kUnit, big);
    ASSERT_TRUE(h);
    expect_maps(*h, kUnit, big);
}

TEST(Homography, RefusesDegenerateOrNonFiniteInput) {
    // Three source points lie on the line y = x, and no invertible transform can spread them onto
    // three corners of a square.
    Quad collinear{{{0, 0}, {1, 1}, {2, 2}, {0, 1}}};
    EXPECT_FALSE(Homography::from_points(collinear, kUnit));
    Quad bad = kUnit;
    bad[2].y = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(Homography::from_points(kUnit, bad));
    EXPECT_FALSE(Homography::from_points(bad, kUnit));
}

}  // namespace
}  // namespace dovel_geom::perspective
