/*
 * Checks the page geometry and the destination operands against values worked out by hand on a 612
 * by 792 page. portrait supplies that page at a given rotation, and the tests send points,
 * rectangles and optional coordinates through it. The edge cases are a zero or NaN width, swapped
 * corners, absent numbers and values outside the box.
 */
#include "render/inspect/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace dovel_render::inspect::model;

// The sizes are compared first because the loop indexes both. A failed ASSERT returns from this
// helper only, and the calling test goes on.
template <typename A, typename B>
void expect_near_all(const A& got, const B& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << i;
}

// width and height describe the page as shown, so they swap on a quarter turn while box stays the
// same.
PageInfo portrait(std::uint16_t rotation) {
    PageInfo p;
    p.box = {0, 0, 612, 792};
    bool quarter = rotation % 180 != 0;
    p.width = quarter ? 792 : 612;
    p.height = quarter ? 612 : 792;
    p.rotation = rotation;
    return p;
}

TEST(PageInfoView, RotatedQuarterTurnMapsCorners) {
    auto p = portrait(90);
    EXPECT_EQ(p.view_to_user(0, 0), (std::array<float, 2>{0, 0}));
    EXPECT_EQ(p.view_to_user(792, 612), (std::array<float, 2>{612, 792}));
}

TEST(PageInfoView, HalfTurnTopLeftIsBoxRightBottom) {
    auto p = portrait(180);
    // Fractions {0, 0} become {1, 1}: x = 612 and y = 792 - 792 = 0.
    EXPECT_EQ(p.view_to_user(0, 0), (std::array<float, 2>{612, 0}));
}

TEST(PageInfoView, UprightTopLeftIsBoxLeftTop) {
    auto p = portrait(0);
    EXPECT_EQ(p.view_to_user(0, 0), (std::array<float, 2>{0, 792}));
    EXPECT_EQ(p.view_to_user(612, 792), (std::array<float, 2>{612, 0}));
}

TEST(PageInfoView, DegenerateWidthUsesTheFloor) {
    auto p = portrait(0);
    p.width = 0;
    // The width is raised to 0.001, so 0.001 / 0.001 = 1 reaches the right edge. NaN takes the
    // same floor.
    EXPECT_FLOAT_EQ(p.view_to_user(0.001f, 0)[0], 612);
    p.width = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FLOAT_EQ(p.view_to_user(0.001f, 0)[0], 612);
}

TEST(PageInfoView, RectangleCornersInAnyOrder) {
    auto p = portrait(0);
    EXPECT_EQ(p.view_rect_to_user({10, 20, 30, 40}), p.view_rect_to_user({30, 40, 10, 20}));
    // View y 20 and 40 become 772 and 752, so the lower edge in user space comes from the larger
    // view y.
    expect_near_all(p.view_rect_to_user({10, 20, 30, 40}), Rect4{10, 752, 30, 772});
}

TEST(PageInfoView, QuadCornerOrderOnTurnedPage) {
    auto q = portrait(90).view_rect_to_quad({0, 0, 10, 20});
    // The second corner, view (10, 0), lands on user (0, 10): moving right in the view moves up in
    // user space.
    expect_near_all(q, std::array<double, 8>{0, 0, 0, 10, 20, 0, 20, 10});
}

TEST(PageInfoView, XyzOnTurnedPageSwapsWhichCoordinateIsPresent) {
    auto p = portrait(90);
    auto [left, top] = p.xyz_for_view(std::nullopt, 5.0f);
    EXPECT_TRUE(left.has_value());
    EXPECT_FALSE(top.has_value());
    auto [l2, t2] = p.xyz_for_view(std::nullopt, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(l2.has_value());
    EXPECT_FALSE(t2.has_value());
    auto [l3, t3] = portrait(0).xyz_for_view(10.0f, 20.0f);
    EXPECT_NEAR(*l3, 10.0f, 1e-3);
    EXPECT_NEAR(*t3, 772.0f, 1e-3);
}

TEST(PageInfoView, DestFractionClampsAndInvertsViewToUser) {
    auto p = portrait(0);
    // Both points lie outside the box, to the left and above, so both fractions clamp to 0.
    auto [h, v] = p.dest_fraction(-50.0f, 1000.0f, 0);
    EXPECT_EQ(h, 0.0f);
    EXPECT_EQ(v, 0.0f);
    auto [h2, v2] = p.dest_fraction(306.0f, 396.0f, 0);
    // 306 / 612 and 396 / 792 are both 0.5, and scaling by the page size leads back to the start.
    auto back = p.view_to_user(*h2 * p.width, *v2 * p.height);
    EXPECT_FLOAT_EQ(back[0], 306);
    EXPECT_FLOAT_EQ(back[1], 396);
    // 270 extra on a half-turned page is a quarter turn: horizontal = 1 - b.
    auto q = portrait(180);
    // 270 + 180 = 450, which is 90. With a = 0 and b = 0 the result is {1 - 0, 0}.
    auto [h3, v3] = q.dest_fraction(0.0f, 792.0f, 270);
    EXPECT_EQ(h3, 1.0f);
    EXPECT_EQ(v3, 0.0f);
}

TEST(DestViewOperands, KindsAndUsableNumbers) {
    using V = std::vector<std::optional<float>>;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(DestView::from_operands(std::nullopt, {}, 0), DestView{DestView::Top{}});
    // The NaN and the zero zoom both come out absent, while the usable 1 is kept.
    EXPECT_EQ(DestView::from_operands("XYZ", V{1, nan, 0}, 3),
              (DestView{DestView::Xyz{1.0f, std::nullopt, std::nullopt}}));
    // A count of 2 hides the third number although it is in the vector.
    EXPECT_EQ(DestView::from_operands("XYZ", V{1, 2, 3}, 2),
              (DestView{DestView::Xyz{1.0f, 2.0f, std::nullopt}}));
    EXPECT_EQ(DestView::from_operands("FitB", V{}, 0), DestView{DestView::Fit{}});
    EXPECT_EQ(DestView::from_operands("FitBH", V{7}, 1), (DestView{DestView::FitH{7.0f}}));
    EXPECT_EQ(DestView::from_operands("FitV", V{}, 0), (DestView{DestView::FitV{}}));
    EXPECT_EQ(DestView::from_operands("FitR", V{10, 20, 0, 5}, 4),
              (DestView{DestView::FitR{{0, 5, 10, 20}}}));
    EXPECT_EQ(DestView::from_operands("FitR", V{10, 20, 0}, 3), DestView{DestView::Top{}});
    EXPECT_EQ(DestView::from_operands("fit", V{}, 0), DestView{DestView::Top{}});
}

}  // namespace
