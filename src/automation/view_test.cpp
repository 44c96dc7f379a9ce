#include "automation/view.h"

#include <gtest/gtest.h>

namespace dovel_automation::dispatch {
namespace {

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
    EXPECT_EQ(rounded_rect(upright), nlohmann::json::array({72.0, 80.0, 200.0, 92.0}));
    // Rotated by 90: x from the view width times (1 - v), y from the view height times u.
    const auto turned = user_rect_to_view(page(612, 792, 90), {72, 700, 200, 712});
    EXPECT_NEAR(turned[0], 792 * (1 - 92.0 / 792), 0.01);
    EXPECT_NEAR(turned[1], 612 * (72.0 / 612), 0.01);
    EXPECT_TRUE(round2(std::nan("")).is_null());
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
    EXPECT_NEAR((*turned)[4], 0, 1e-3);
    EXPECT_NEAR((*turned)[5], 10, 1e-3);
    EXPECT_EQ(view_transform_to_user(page(612, 792, 0), {0, 0, 0, 0, 0, 0}).error().message(),
              "transform needs a finite matrix that keeps an area (a·d − b·c must not be 0)");
    EXPECT_EQ(view_transform_to_user(page(0.0005f, 792, 0), {1, 0, 0, 1, 0, 0}).error().message(),
              "the page has no area to transform in");
    EXPECT_EQ(view_transform_to_user(page(612, 792, 0), {1e36, 0, 0, 1e36, 0, 0}).error().message(),
              "the transform moves the image too far");
}

}  // namespace
}  // namespace dovel_automation::dispatch
