/*
 * Checks text boxes against fixed numbers, and typed signatures mostly by comparing results with
 * each other or with the raw script outline, so few expectations depend on exact glyph shapes. The
 * box test needs no font; the signature tests skip their glyph-dependent part when the script face
 * is empty.
 */
#include "engine/fill_sign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "fonts/script.h"

namespace dovel_engine::fill_sign {
namespace {

namespace T = dovel_annot::types;

// Asked before any expectation that needs real glyphs, so a machine without the font skips those
// instead of failing.
bool have_script() { return !dovel_fonts::script::SCRIPT_FACE.program()->empty(); }

// Orders the two stored corners as least x, least y, greatest x, greatest y. The shape must hold a
// TypedSignature, since the result of `get` is dereferenced unchecked.
std::array<double, 4> rect_of(const T::Shape& s) {
    const auto& t = *s.get<T::Shape::TypedSignature>();
    return {std::min(t.corners[0][0], t.corners[1][0]), std::min(t.corners[0][1], t.corners[1][1]),
            std::max(t.corners[0][0], t.corners[1][0]), std::max(t.corners[0][1], t.corners[1][1])};
}

TEST(FillSignBox, TextBoxesByRotation) {
    EXPECT_EQ(text_box_at(0, {100, 700}, 50, 12), (std::array<double, 4>{100, 688, 150, 700}));
    EXPECT_EQ(text_box_at(90, {100, 700}, 50, 12), (std::array<double, 4>{100, 700, 112, 750}));
    EXPECT_EQ(text_box_at(180, {100, 700}, 50, 12), (std::array<double, 4>{50, 700, 100, 712}));
    EXPECT_EQ(text_box_at(270, {100, 700}, 50, 12), (std::array<double, 4>{88, 650, 100, 700}));
    // 33 is no quarter turn, so it takes the default branch and must equal rotation 0.
    EXPECT_EQ(text_box_at(33, {100, 700}, 50, 12), text_box_at(0, {100, 700}, 50, 12));
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(text_box_at(0, {inf, 700}, 50, 12));
    EXPECT_FALSE(text_box_at(0, {100, 700}, std::nan(""), 12));
}

TEST(TypedSignature, NothingToDraw) {
    const double inf = std::numeric_limits<double>::infinity();
    // These run before the skip because they expect no shape with or without the font. The
    // 257-letter text pairs with the 256-letter one below, which must still draw: the length limit
    // lies between them.
    for (const std::string& text : {std::string(), std::string(257, 'a'), std::string("    "), std::string("\n\t")})
        EXPECT_FALSE(typed_signature_shape({10, 10}, text, 32, 0)) << text.size();
    EXPECT_FALSE(typed_signature_graphic(""));
    if (!have_script()) GTEST_SKIP() << "fonts-dancingscript is not installed";
    // Each call spoils one argument of an otherwise drawable signature, so a failure points to the
    // check on that argument.
    EXPECT_FALSE(typed_signature_shape({inf, 10}, "Ann", 32, 0));
    EXPECT_FALSE(typed_signature_shape({10, 10}, "Ann", 0, 0));
    EXPECT_FALSE(typed_signature_shape({10, 10}, "Ann", inf, 0));
    EXPECT_TRUE(typed_signature_shape({10, 10}, std::string(256, 'a'), 32, 0));
}

TEST(TypedSignature, BoxesAndOutlinesFollowThePage) {
    if (!have_script()) GTEST_SKIP() << "fonts-dancingscript is not installed";
    const double x = 200, y = 400;
    auto flat = typed_signature_shape({x, y}, "Jane Doe", 32, 0);
    ASSERT_TRUE(flat);
    const auto r0 = rect_of(*flat);
    const double w = r0[2] - r0[0];
    EXPECT_DOUBLE_EQ(r0[0], x);
    // The box is centred on y, so a height of 32 puts 16 points on either side.
    EXPECT_DOUBLE_EQ(r0[1], y - 16);
    EXPECT_DOUBLE_EQ(r0[3], y + 16);
    EXPECT_GT(w, 60);
    // Expected boxes for 90, 180 and 270 in that order, matching 90 * (k + 1) in the loop. Width
    // and height trade axes at 90 and 270, and the text always runs away from (x, y).
    const std::array<std::array<double, 4>, 3> turned = {
        std::array<double, 4>{x - 16, y, x + 16, y + w}, {x - w, y - 16, x, y + 16}, {x - 16, y - w, x + 16, y}};
    for (int k = 0; k < 3; ++k) {
        auto s = typed_signature_shape({x, y}, "Jane Doe", 32, 90 * (k + 1));
        ASSERT_TRUE(s);
        const auto r = rect_of(*s);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(r[i], turned[k][i], 1e-9) << 90 * (k + 1);
    }
    // Points lie in the unit square; at 90 degrees (u, v) becomes (1 - v, u).
    const auto& o0 = flat->get<T::Shape::TypedSignature>()->outlines;
    auto at90 = typed_signature_shape({x, y}, "Jane Doe", 32, 90);
    const auto& o90 = at90->get<T::Shape::TypedSignature>()->outlines;
    // Equal sizes are asserted first because the loops index both outlines with the same i and j.
    ASSERT_EQ(o0.size(), o90.size());
    for (std::size_t i = 0; i < o0.size(); ++i) {
        ASSERT_EQ(o0[i].size(), o90[i].size());
        for (std::size_t j = 0; j < o0[i].size(); ++j) {
            // The small margins allow for rounding when points are divided by the box size.
            EXPECT_GE(o0[i][j][0], -1e-9);
            EXPECT_LE(o0[i][j][0], 1 + 1e-9);
            EXPECT_GE(o0[i][j][1], -1e-9);
            EXPECT_LE(o0[i][j][1], 1 + 1e-9);
            EXPECT_NEAR(o90[i][j][0], 1 - o0[i][j][1], 1e-12);
            EXPECT_NEAR(o90[i][j][1], o0[i][j][0], 1e-12);
        }
    }
    // Initials are 24 points tall and narrower in proportion.
    auto initials = typed_signature_shape({x, y}, "Jane Doe", 24, 0);
    const auto ri = rect_of(*initials);
    // Width follows height at a fixed proportion: a width of 80 at 32 points would become 60 at
    // 24.
    EXPECT_NEAR(ri[2] - ri[0], w * 24 / 32, 1e-9);
    EXPECT_DOUBLE_EQ(ri[3] - ri[1], 24);
}

TEST(TypedSignature, AShortStrokeKeepsTheFullHeightBox) {
    if (!have_script()) GTEST_SKIP() << "fonts-dancingscript is not installed";
    auto dot = typed_signature_shape({0, 0}, ".", 32, 0);
    ASSERT_TRUE(dot);
    const auto& outlines = dot->get<T::Shape::TypedSignature>()->outlines;
    // Each starts at the opposite end of the unit range, so points inside it pull top up and
    // bottom down to the mark's real extent.
    double top = 0, bottom = 1;
    for (const auto& p : outlines)
        for (const auto& q : p) {
            top = std::max(top, q[1]);
            bottom = std::min(bottom, q[1]);
        }
    // The period stays a small mark near the baseline of a 32-point box.
    EXPECT_LT(top - bottom, 0.3);
    const auto outline = dovel_fonts::script::script_outline(".");
    const auto r = rect_of(*dot);
    // The expected width is the advance scaled by 32 over the ascent-to-descent height; the
    // one-point tolerance leaves room for ink that reaches past the advance.
    EXPECT_NEAR(r[2] - r[0], 32 / (outline.ascent - outline.descent) * outline.advance, 1.0);
}

TEST(TypedSignature, GraphicKeepsTheEmOutlines) {
    if (!have_script()) GTEST_SKIP() << "fonts-dancingscript is not installed";
    auto g = typed_signature_graphic("Jo");
    ASSERT_TRUE(g);
    // `std::get` throws if the graphic holds another alternative, which also fails the test.
    const auto& contours = std::get<dovel_sign::graphic::Outlines>(*g).contours;
    const auto outline = dovel_fonts::script::script_outline("Jo");
    ASSERT_EQ(contours.size(), outline.polygons.size());
    // Exact equality is meant: the coordinates are copied, not scaled, unlike those of the page
    // shape.
    EXPECT_EQ(contours[0][0][0], outline.polygons[0][0].x);
    EXPECT_FALSE(typed_signature_graphic("   "));
}

}  // namespace
}  // namespace dovel_engine::fill_sign
