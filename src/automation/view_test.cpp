/*
 * Checks the view geometry with hand-computed positions on pages of 612 x 792 points, in the four
 * right-angle rotations and one unsupported angle. The page helper builds the inspection entry
 * that the conversions read, so no PDF is opened. Points are also sent back to user space, and
 * matrices are judged by the user-space entries they produce or by the exact refusal text.
 */
#include "automation/view.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace dovel_automation::dispatch {
namespace {

// w and h are the unrotated box; the view size swaps them when the rotation is not a multiple of
// 180, as a displayed page does.
PageInfo page(float w, float h, std::uint16_t rotation) {
    PageInfo p;
    p.box = {0, 0, w, h};
    p.rotation = rotation;
    p.width = rotation % 180 == 0 ? w : h;
    p.height = rotation % 180 == 0 ? h : w;
    return p;
}

TEST(PageView, RectanglesInTheView) {
    const auto upright = user_rect_to_view(page(612, 792, 0), {72, 700, 200, 712});
    // The top edge is 792 - 712 = 80 and the bottom edge 792 - 700 = 92, since view y runs
    // downwards from the top of the box.
    EXPECT_EQ(rounded_rect(upright), nlohmann::json::array({72.0, 80.0, 200.0, 92.0}));
    // Rotated by 90: x from the view width times (1 - v), y from the view height times u.
    const auto turned = user_rect_to_view(page(612, 792, 90), {72, 700, 200, 712});
    // The left edge comes from the lower user edge, y = 700: v = 92 / 792, so x = 792 - 92 = 700.
    EXPECT_NEAR(turned[0], 792 * (1 - 92.0 / 792), 0.01);
    EXPECT_NEAR(turned[1], 612 * (72.0 / 612), 0.01);
    EXPECT_TRUE(round2(std::nan("")).is_null());
    // The float nearest 1.005 lies slightly below it, so it rounds down to 1.0 and not up to 1.01.
    EXPECT_EQ(round2(1.005f), 1.0);
    EXPECT_EQ(round2(-2.345), -2.35);
}

TEST(PageView, TransformsToUserSpace) {
    for (std::uint16_t rotation : {0, 90, 180, 270}) {
        const auto id = view_transform_to_user(page(612, 792, rotation), {1, 0, 0, 1, 0, 0});
        ASSERT_TRUE(id);
        const std::array<double, 6> expected = {1, 0, 0, 1, 0, 0};
        for (int i = 0; i < 6; ++i) EXPECT_NEAR((*id)[i], expected[i], 1e-3) << rotation;
    }
    const auto right = view_transform_to_user(page(612, 792, 0), {1, 0, 0, 1, 10, 0});
    EXPECT_NEAR((*right)[4], 10, 1e-3);
    const auto turned = view_transform_to_user(page(612, 792, 90), {1, 0, 0, 1, 10, 0});
    // On a page turned by 90 the view x equals the user y, so moving right by 10 in the view moves
    // the content up by 10 in user space.
    EXPECT_NEAR((*turned)[4], 0, 1e-3);
    EXPECT_NEAR((*turned)[5], 10, 1e-3);
    EXPECT_EQ(view_transform_to_user(page(612, 792, 0), {0, 0, 0, 0, 0, 0}).error().message(),
              "transform needs a finite matrix that keeps an area (a·d − b·c must not be 0)");
    EXPECT_EQ(view_transform_to_user(page(0.0005f, 792, 0), {1, 0, 0, 1, 0, 0}).error().message(),
              "the page has no area to transform in");
    EXPECT_EQ(view_transform_to_user(page(612, 792, 0), {1e36, 0, 0, 1e36, 0, 0}).error().message(),
              "the transform moves the image too far");
}

TEST(PageViewRounding, HalvesAwayFromZeroAndNonFiniteAsNull) {
    struct Case {
        double in;
        double out;
    };
    // The negative rows tell rounding away from zero from rounding upwards, which would turn
    // -0.125 into -0.12.
    for (const Case& c : std::vector<Case>{
             {0.125, 0.13}, {-0.125, -0.13}, {2.5, 2.5}, {0.005, 0.01}, {-0.005, -0.01}, {1.234, 1.23},
             {-1.236, -1.24}, {0, 0}, {1e15, 1e15}}) {
        EXPECT_EQ(round2(c.in), c.out) << c.in;
    }
    // Computed in double precision from the single-precision value.
    EXPECT_EQ(round2(12.345f), std::round(static_cast<double>(12.345f) * 100) / 100);
    for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(round2(v).is_null());
    // A value that is not a number becomes null in its own slot and leaves the other three in
    // place.
    EXPECT_EQ(rounded_rect({1.004f, std::nanf(""), 3, 4}), nlohmann::json::parse("[1.0,null,3.0,4.0]"));
}

TEST(PageViewGeometry, FourRotationsBothWays) {
    // A point near the top-left corner of the unrotated page (612 x 792).
    struct Case {
        std::uint16_t rotation;
        std::array<float, 2> view;
    };
    const float x = 61.2f, y = 712.8f;  // u = 0.1, v = 0.1
    // With u = v = 0.1, a turn of 180 gives 0.9 of both sides, (550.8, 712.8), and a turn of 270
    // gives (0.1 x 792, 0.9 x 612) = (79.2, 550.8).
    for (const Case& c : std::vector<Case>{{0, {61.2f, 79.2f}},
                                           {90, {712.8f, 61.2f}},
                                           {180, {550.8f, 712.8f}},
                                           {270, {79.2f, 550.8f}},
                                           {45, {61.2f, 79.2f}}}) {
        PageInfo view = page(612, 792, c.rotation);
        // The helper swaps the sides for 45 because it is no multiple of 180, so the upright size
        // is put back.
        if (c.rotation == 45) view.width = 612, view.height = 792;  // any other value: as unrotated
        const auto v = user_to_view(view, x, y);
        EXPECT_NEAR(v[0], c.view[0], 0.01) << c.rotation;
        EXPECT_NEAR(v[1], c.view[1], 0.01) << c.rotation;
        const auto back = view_to_user(view, v[0], v[1]);
        EXPECT_NEAR(back[0], x, 0.01) << c.rotation;
        EXPECT_NEAR(back[1], y, 0.01) << c.rotation;
    }
    // A box on an offset page box keeps its corners ordered.
    PageInfo offset = page(612, 792, 270);
    offset.box = {100, 200, 712, 992};
    // The lower left corner maps to (792, 612) and the upper right one to (0, 0), so the result is
    // right only if the edges are sorted. The fractions are exactly 0 and 1, which permits an
    // exact comparison.
    const auto r = user_rect_to_view(offset, {100, 200, 712, 992});
    EXPECT_EQ(r, (Rect4{0, 0, 792, 612}));
}

TEST(PageViewGeometry, TransformFailures) {
    const std::string finite = "transform needs a finite matrix that keeps an area (a·d − b·c must not be 0)";
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::array<double, 6> m;
        PageInfo page;
        std::string message;
    };
    PageInfo flat = page(612, 0.0005f, 0);
    // Each matrix row reaches the refusal differently: {1, 2, 2, 4} has determinant 4 - 4 = 0,
    // 1e-5 squared is 1e-10 and below the limit of 1e-9, the infinite offset leaves the
    // determinant at 1, and 1e200 squared overflows.
    for (const Case& c : std::vector<Case>{
             {{0, 0, 0, 0, 0, 0}, page(612, 792, 0), finite},
             {{1, 2, 2, 4, 0, 0}, page(612, 792, 0), finite},
             {{1e-5, 0, 0, 1e-5, 0, 0}, page(612, 792, 0), finite},
             {{nan, 0, 0, 1, 0, 0}, page(612, 792, 0), finite},
             {{1, 0, 0, 1, inf, 0}, page(612, 792, 0), finite},
             {{1e200, 0, 0, 1e200, 0, 0}, page(612, 792, 0), finite},
             {{1, 0, 0, 1, 0, 0}, flat, "the page has no area to transform in"},
             {{1, 0, 0, 1, 0, 0}, page(0.0001f, 792, 90), "the page has no area to transform in"},
             {{1e36, 0, 0, 1e36, 0, 0}, page(612, 792, 0), "the transform moves the image too far"},
         }) {
        const auto r = view_transform_to_user(c.page, c.m);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().kind(), error::ToolError::Kind::Argument);
        EXPECT_EQ(r.error().message(), c.message);
    }
    // A view translation by (10, 0) on a page turned by 180 moves the content left.
    const auto turned = view_transform_to_user(page(612, 792, 180), {1, 0, 0, 1, 10, 0});
    ASSERT_TRUE(turned);
    EXPECT_NEAR((*turned)[4], -10, 1e-3);
    EXPECT_NEAR((*turned)[5], 0, 1e-3);
}

}  // namespace
}  // namespace dovel_automation::dispatch
