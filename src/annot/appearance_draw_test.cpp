// The drawing routines: lines and endings, shapes and clouds, ink, markup,
// carets, redaction outlines, icons, the dispatch and the drawn extent.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "annot/appearance.h"
#include "annot/draw_fixture.h"

namespace {

using namespace dovel_annot::appearance;
using dovel_annot::test_util::drawn;
using dovel_annot::test_util::parse_dict;
using dovel_cos::object::Dict;

// Matches may overlap, as each search resumes one character after the last hit. The operator
// strings counted below, such as " c\n", cannot overlap themselves, so the count equals the number
// of operators written.
std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The ending sits at the first point, and the second gives only the direction. The square's side
// is 6 + 3 * width: 9 for width 1, 12 for width 2, 6 for width 0, and a negative width counts as
// 0. The other endings of width 1 come from the same 9 or its half: the arrow arms are 9 long at
// 30 degrees (7.794, 4.5), and the slash reaches 4.5 at 45 degrees (3.182).
TEST(LineEnd, EveryEndingAtTheStartOfAHorizontalLine) {
    const struct {
        const char* name;
        double width;
        const char* text;
    } cases[] = {
        {"None", 1, ""},
        {"Square", 1, "-4.5 -4.5 9 9 re h B\n"},
        {"Square", 0, "-3 -3 6 6 re h B\n"},
        {"Square", 2, "-6 -6 12 12 re h B\n"},
        {"Square", -3, "-3 -3 6 6 re h B\n"},
        {"Circle", 1,
         "4.5 0 m\n4.5 2.485 2.485 4.5 0 4.5 c\n-2.485 4.5 -4.5 2.485 -4.5 0 c\n"
         "-4.5 -2.485 -2.485 -4.5 0 -4.5 c\n2.485 -4.5 4.5 -2.485 4.5 0 c\nh\nB\n"},
        {"Diamond", 1, "4.5 0 m 0 4.5 l -4.5 0 l 0 -4.5 l h B\n"},
        {"OpenArrow", 1, "7.794 4.5 m 0 0 l 7.794 -4.5 l S\n"},
        {"ClosedArrow", 1, "7.794 4.5 m 0 0 l 7.794 -4.5 l h B\n"},
        {"ROpenArrow", 1, "-7.794 -4.5 m 0 0 l -7.794 4.5 l S\n"},
        {"RClosedArrow", 1, "-7.794 -4.5 m 0 0 l -7.794 4.5 l h B\n"},
        {"Butt", 1, "0 -4.5 m 0 4.5 l S\n"},
        {"Slash", 1, "3.182 -3.182 m -3.182 3.182 l S\n"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(line_end(out, c.name, 0, 0, 10, 0, c.width)) << c.name;
        EXPECT_EQ(out, c.text) << c.name << " " << c.width;
    }
}

// Names are case-sensitive, so "square" is refused. The last case has finite ends, but their
// distance of 3.4e308 is past the largest double, so checking the inputs alone would not catch it.
TEST(LineEnd, RefusesUnknownNamesAndNonFiniteGeometry) {
    const struct {
        const char* name;
        double x, other_x, width;
        bool ok;
    } cases[] = {
        {"Arrow", 0, 10, 1, false},
        {"square", 0, 10, 1, false},
        {"Square", 0, INFINITY, 1, false},
        {"Square", NAN, 10, 1, false},
        {"Square", 0, 10, INFINITY, false},
        {"Square", 0, 0, 1, true},  // zero length: nothing drawn
        {"Square", -1.7e308, 1.7e308, 1, false},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(line_end(out, c.name, c.x, 0, c.other_x, 0, c.width), c.ok) << c.name;
        // True with empty output means there is nothing to draw, while false means refused. After
        // a refusal the contents of the string are left unchecked, so callers should not count on
        // them.
        if (c.ok) {
            EXPECT_EQ(out, "");
        }
    }
}

TEST(LineLayout, LeadersCaptionsAndFallbacks) {
    using dovel_annot::appearance::symbols::line_layout;
    {
        // With LL 0 there are no leader lines, so LLO and LLE have no effect and the line keeps
        // its own end points.
        const auto l = line_layout(parse_dict("<< /LL 0 /LLO 5 /LLE 5 >>"), 0, 0, 100, 0, 1);
        EXPECT_TRUE(l.leaders.empty());
        ASSERT_EQ(l.segments.size(), 1u);
        EXPECT_EQ(l.segments[0], (std::array<double, 4>{0, 0, 100, 0}));
    }
    {  // negative LL: right of the direction; LLO -5 counts as 0
        const auto l = line_layout(parse_dict("<< /LL -20 /LLO -5 /LLE 3 >>"), 0, 0, 100, 0, 1);
        ASSERT_EQ(l.leaders.size(), 2u);
        // The leader starts at the end point because the offset is 0, and it runs past the shifted
        // line by LLE: 20 + 3 = 23, on the side given by the sign of LL.
        EXPECT_EQ(l.leaders[0], (std::array<double, 4>{0, 0, 0, -23}));
        EXPECT_EQ(l.start, (std::array<double, 2>{0, -20}));
        EXPECT_EQ(l.end, (std::array<double, 2>{100, -20}));
    }
    {
        // The leader length is capped at 14400, so a huge LL cannot push the line arbitrarily far
        // away.
        const auto l = line_layout(parse_dict("<< /LL 99999 >>"), 0, 0, 100, 0, 1);
        EXPECT_EQ(l.start, (std::array<double, 2>{0, 14400}));
    }
    {  // inline caption splits the line around its middle
        const auto d = parse_dict("<< /Cap true /Contents (Caption) >>");
        const double R = text_width("Caption", 10);
        // Half the gap in the line: half the caption's width plus 2 units of air on either side.
        // The first segment therefore ends at 50 - g and the second starts at 50 + g.
        const double g = 0.5 * R + 2;
        const auto l = line_layout(d, 0, 0, 100, 0, 1);
        ASSERT_TRUE(l.caption);
        ASSERT_EQ(l.segments.size(), 2u);
        EXPECT_DOUBLE_EQ(l.segments[0][2], 50 - g);
        EXPECT_DOUBLE_EQ(l.segments[1][0], 50 + g);
        // Entries 4 and 5 of the matrix are the text origin. The text starts half its width left
        // of the middle, and its baseline lies 3.5 below the line, so the 10 point text sits
        // across the line instead of on it.
        EXPECT_DOUBLE_EQ(l.caption_matrix[4], 50 - 0.5 * R);
        EXPECT_DOUBLE_EQ(l.caption_matrix[5], -3.5);
    }
    {  // a caption wider than the line removes it
        const auto d = parse_dict(
            "<< /Cap true /Contents (A caption much wider than the line itself) >>");
        // Only the segments vanish, since the gap would swallow both halves. This case does not
        // check the caption itself.
        EXPECT_TRUE(line_layout(d, 0, 0, 100, 0, 1).segments.empty());
    }
    {  // CO [0 10]: whole line and a caption leader of 6 on the left
        const auto d = parse_dict("<< /Cap true /Contents (C) /CO [0 10] >>");
        // The caption has moved clear of the line, so no gap is cut. Its leader starts at the
        // middle of the line and ends at 6, which is 4 short of the offset of 10.
        const auto l = line_layout(d, 0, 0, 100, 0, 1);
        EXPECT_EQ(l.segments.size(), 1u);
        ASSERT_TRUE(l.caption_leader);
        EXPECT_EQ(*l.caption_leader, (std::array<double, 4>{50, 0, 50, 6}));
    }
    {  // CO [0 4] still splits
        const auto d = parse_dict("<< /Cap true /Contents (C) /CO [0 4] >>");
        // An offset of 4 leaves the caption too close to the line to clear it, so the gap stays.
        // Together with the case above this fixes the choice on both sides of the threshold.
        EXPECT_EQ(line_layout(d, 0, 0, 100, 0, 1).segments.size(), 2u);
    }
    {  // right to left: the caption reads left to right
        const auto d = parse_dict("<< /Cap true /Contents (C) /CP /Top >>");
        const auto l = line_layout(d, 100, 0, 0, 0, 2);
        // Following the line's direction would turn the text upside down, with -1 in both places.
        // The two entries of 1 show that it stays upright.
        EXPECT_EQ(l.caption_matrix[0], 1);
        EXPECT_EQ(l.caption_matrix[3], 1);
        // Here the width is 2, so the baseline is 0.5 * 2 + 2 = 3 above. A caption on top cuts no
        // gap, hence the single segment.
        EXPECT_DOUBLE_EQ(l.caption_matrix[5], 3);  // 0.5 w + 2 above
        EXPECT_EQ(l.segments.size(), 1u);
    }
    {  // a line too long to measure falls back to the bare line
        const auto d = parse_dict("<< /Cap true /Contents (C) /LL 10 >>");
        // The ends are finite but their distance overflows to infinity. No direction or middle can
        // be worked out from that, so both the caption and the leaders asked for by LL are
        // dropped.
        const auto l = line_layout(d, -1.7e308, 0, 1.7e308, 0, 1);
        EXPECT_FALSE(l.caption);
        EXPECT_TRUE(l.leaders.empty());
        ASSERT_EQ(l.segments.size(), 1u);
    }
    {  // coinciding points: one segment, no caption
        const auto d = parse_dict("<< /Cap true /Contents (C) >>");
        // A line of zero length has no direction to set a caption along.
        const auto l = line_layout(d, 5, 5, 5, 5, 1);
        EXPECT_FALSE(l.caption);
        EXPECT_EQ(l.segments.size(), 1u);
    }
}

// C gives the stroke colour, and IC the fill of the endings, with C standing in when IC is
// missing. LE must hold exactly two known names, and a missing C refuses the whole line. The dash
// is reset with "[] 0 d" before the endings, so they come out solid even on a dashed line. The
// closed arrow at x = 100 has its base at 100 - 7.794 = 92.206.
TEST(DrawLine, EndingsColoursAndRefusals) {
    const struct {
        const char* annot;
        bool drawn;
        const char* contains;
    } cases[] = {
        {"/L [0 0 100 0] /C [1 0 0]", true, "1 0 0 RG\n1 0 0 rg\n1 w 1 J 1 j\n0 0 m 100 0 l S\n[] 0 d\n"},
        {"/L [0 0 100 0] /C [1 0 0] /IC [0 0 1] /LE [/None /ClosedArrow]", true,
         "0 0 1 rg\n1 w 1 J 1 j\n0 0 m 100 0 l S\n[] 0 d\n92.206 -4.5 m 100 0 l 92.206 4.5 l h B\n"},
        {"/L [0 0 100 0] /C [1 0 0] /LE [/Circle]", false, ""},
        {"/L [0 0 100 0] /C [1 0 0] /LE [/Arrow /None]", false, ""},
        {"/L [0 0 100 0] /C [1 0 0] /LE [/None /None /None]", false, ""},
        {"/L [0 0 100 0] /C [1 0 0] /LE []", false, ""},
        {"/L [0 0 100 0]", false, ""},
        {"/L [0 0 100]", false, ""},
        {"/L [0 0 100 0] /C [1 0 0] /Cap true /Contents (Hi)", true, "q 0 g BT /Helv 10 Tf 1 0 0 1 "},
        {"/L [0 0 100 0] /C [1 0 0] /BS << /S /D >>", true, "1 w 1 J 1 j\n[3] 0 d\n"},
    };
    for (const auto& c : cases) {
        auto content =
            drawn(fmt::format("<< /Type /Annot /Subtype /Line /Rect [0 0 100 10] {} >>", c.annot));
        // The expected text is checked only when content came back. The refused cases carry an
        // empty string there, which would match anything.
        EXPECT_EQ(content.has_value(), c.drawn) << c.annot;
        if (content) {
            EXPECT_NE(content->find(c.contains), std::string::npos) << c.annot << "\n" << *content;
        }
    }
}

// A line drawn on a page (its extent worked out first, the rectangle grown
// to it) is the same content as drawn without the page: leaders, captions
// inline, on top and with a leader of their own, endings, a wide border.
TEST(DrawLine, SameContentWithTheDrawnExtentWorkedOutFirst) {
    const char* const lines[] = {
        "/L [10 10 90 10] /C [1 0 0]",
        "/L [10 10 90 30] /C [1 0 0] /BS << /W 3 >> /LE [/OpenArrow /ClosedArrow] /IC [0 0 1]",
        "/L [10 10 90 10] /C [0 0 1] /LL 8 /LLE 3 /LLO 2 /Cap true /Contents (12.5 cm)",
        "/L [90 10 10 40] /C [0 0 1] /LL -6 /Cap true /CP /Top /Contents (top) /BS << /W 4 >>",
        "/L [10 10 90 10] /C [0 0 1] /Cap true /CO [5 9] /Contents (moved)",
        "/L [10 10 90 10] /C [0 0 1] /Cap true /CO [0 -8] /Contents (below) /LE [/Square /Diamond]",
    };
    const std::array<double, 4> crop{0, 0, 612, 792};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // The first rectangle holds the end points of each line above. The second is smaller than
        // the lines, so on a page it has to grow, and the content must not change with it.
        for (const char* rect : {"[0 0 100 50]", "[40 5 60 12]"}) {
            const auto doc = dovel_annot::test_util::open_built(dovel_annot::test_util::one_annot(
                fmt::format("<< /Type /Annot /Subtype /Line /Rect {} {} >>", rect, line)));
            // The built file holds its annotation as object 5 0.
            auto o = doc.resolve(dovel_cos::object::Object(dovel_cos::object::ObjRef{5, 0}));
            ASSERT_TRUE(o && o->as_dict());
            // Passing no crop box skips the growing of the rectangle. The two results are compared
            // by their decoded content only, because the rectangles may rightly differ.
            auto alone = build_on_page(doc, *o->as_dict(), std::nullopt);
            auto on_page = build_on_page(doc, *o->as_dict(), crop);
            ASSERT_TRUE(alone && on_page);
            EXPECT_EQ(dovel_annot::test_util::decoded_text(*on_page),
                      dovel_annot::test_util::decoded_text(*alone));
        }
    }
}

// The path is inset by half the border width so that the stroke stays inside Rect: width 1 turns
// 100 by 50 into 99 by 49 at 0.5 0.5. RD is left, top, right, bottom, so [1 2 3 4] gives x 1, y 4,
// width 96 and height 44. An RD with a negative entry, or one that leaves no width, is ignored as
// a whole. Width 0 ends in n or f, never in a stroke, since PDF draws a zero width as the thinnest
// line the device can show.
TEST(DrawBox, RectanglesOvalsAndFills) {
    const struct {
        const char* annot;
        const char* text;
    } cases[] = {
        {"/Subtype /Square /Rect [0 0 100 50] /C [1 0 0] /IC [0 1 0]",
         "0 1 0 rg\n1 0 0 RG\n1 w\n0.5 0.5 99 49 re\nB\n"},
        {"/Subtype /Square /Rect [0 0 100 50] /IC [0 1 0]", "0 1 0 rg\n0.5 0.5 99 49 re\nf\n"},
        {"/Subtype /Square /Rect [0 0 100 50]", ""},
        {"/Subtype /Square /Rect [0 0 100 50] /C [0 0 0] /BS << /W 0 >>",
         "0 0 0 RG\n0 w\n0 0 100 50 re\nn\n"},
        {"/Subtype /Square /Rect [0 0 100 50] /C [0 0 0] /IC [1 1 1] /BS << /W 0 >>",
         "1 1 1 rg\n0 0 0 RG\n0 w\n0 0 100 50 re\nf\n"},
        {"/Subtype /Square /Rect [0 0 100 50] /C [0 0 0] /BS << /W 0 >> /RD [5 5 5 5]",
         "0 0 0 RG\n0 w\n5 5 90 40 re\nn\n"},
        {"/Subtype /Square /Rect [0 0 100 50] /C [0 0 0] /BS << /W 0 >> /RD [5 -1 5 5]",
         "0 0 0 RG\n0 w\n0 0 100 50 re\nn\n"},
        {"/Subtype /Square /Rect [0 0 100 50] /C [0 0 0] /BS << /W 0 >> /RD [50 0 50 0]",
         "0 0 0 RG\n0 w\n0 0 100 50 re\nn\n"},
        {"/Subtype /Square /Rect [0 0 100 50] /C [0 0 0] /BS << /W 0 >> /RD [1 2 3 4]",
         "0 0 0 RG\n0 w\n1 4 96 44 re\nn\n"},
        {"/Subtype /Square /Rect [0 0 100 50] /C [0 0 0] /BS << /W 2 /S /B >>",
         "0 0 0 RG\n2 w\n1 1 98 48 re\nS\n"},
        {"/Subtype /Circle /Rect [0 0 20 20] /C [0 0 0] /BS << /W 0 >>",
         "0 0 0 RG\n0 w\n20 10 m\n20 15.523 15.523 20 10 20 c\n4.477 20 0 15.523 0 10 c\n"
         "0 4.477 4.477 0 10 0 c\n15.523 0 20 4.477 20 10 c\nh\nn\n"},
    };
    for (const auto& c : cases) {
        auto content = drawn(fmt::format("<< /Type /Annot {} >>", c.annot));
        // Empty content is still an appearance: a square with neither C nor IC yields "" and is
        // not a refusal.
        ASSERT_TRUE(content) << c.annot;
        EXPECT_EQ(*content, c.text) << c.annot;
    }
}

TEST(Clouds, IntensitySizeRoomAndPath) {
    const struct {
        const char* be;
        std::optional<double> intensity;
    } cases[] = {
        {"<< /S /C /I 1 >>", 1}, {"<< /S /C >>", std::nullopt}, {"<< /S /C /I 0 >>", std::nullopt},
        {"<< /S /C /I -1 >>", std::nullopt}, {"<< /S /C /I 5 >>", 2}, {"<< /S /S /I 1 >>", std::nullopt},
        {"<< /S /C /I 1000000000 >>", 2}, {"<< /S /C /I (1) >>", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cloud_intensity(parse_dict(fmt::format("<< /BE {} >>", c.be))), c.intensity)
            << c.be;
    // The sizes fit intensity * (6 + 1.5 * width), with intensities below 0.5 raised to 0.5: 1 *
    // 7.5, then 0.5 * 7.5 = 3.75, then 2 * 12 = 24.
    EXPECT_EQ(cloud_size(1, 1), 7.5);
    EXPECT_EQ(cloud_size(0.2, 1), 3.75);
    EXPECT_EQ(cloud_size(2, 4), 24);
    const Dict none;
    // The path moves in by 1.5 times the cloud size plus half the border, 11.25 + 0.5 = 11.75,
    // which leaves room for the bulges inside the box.
    auto room = cloud_inner(none, {0, 0, 100, 100}, 7.5, 1);
    ASSERT_TRUE(room);
    EXPECT_EQ(*room, (Box{11.75, 11.75, 88.25, 88.25}));
    // Size 24 and width 4 need 36 + 2 = 38 on each side, far more than a box of 20 has, so there
    // is no inner box at all.
    EXPECT_FALSE(cloud_inner(none, {0, 0, 20, 20}, 24, 4));
    // RD narrows the room (left, top, right, bottom)
    room = cloud_inner(parse_dict("<< /RD [20 0 0 30] >>"), {0, 0, 100, 100}, 7.5, 1);
    ASSERT_TRUE(room);
    // Each side takes the larger of its RD entry and the 11.75 the cloud needs. Left 20 and bottom
    // 30 win, while top and right, being 0, stay at 88.25.
    EXPECT_EQ(*room, (Box{20, 30, 88.25, 88.25}));

    // An edge of 1000 with h = 15 gets 67 arcs; a tiny edge none.
    const std::vector<Point> line{{0, 0}, {1000, 0}, {1000, 0.0000001}};
    const auto path = cloud_path(line, 7.5);
    // An arc spans twice the size, here 15, and 1000 / 15 = 66.7 makes 67. The path is closed, so
    // the edge from the last point back to the first adds another 67.
    EXPECT_EQ(count_of(path, " c\n"), 67u + 67u);  // out and back
    // No points and a single point both give a harmless closed path without arcs, so no edge of
    // zero length is ever divided up.
    EXPECT_EQ(cloud_path({}, 7.5), "h\n");
    const std::vector<Point> one{{3, 4}};
    EXPECT_EQ(cloud_path(one, 7.5), "3 4 m\nh\n");
    // Clockwise and counter-clockwise polygons bulge outwards alike.
    const std::vector<Point> ccw{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    // The same square walked the other way. Its bottom edge is now the closing one and runs from
    // 100 to 0, which is why the arc expected of it starts at x = 100.
    const std::vector<Point> cw{{0, 0}, {0, 100}, {100, 100}, {100, 0}};
    const auto a = cloud_path(ccw, 10);
    const auto b = cloud_path(cw, 10);
    // The first arc of the bottom edge bulges below it in both.
    EXPECT_NE(a.find("0 0 m\n0 -13.333 20 -13.333 20 0 c\n"), std::string::npos) << a;
    // With size 10 an arc spans 20, and its control points lie 4/3 * 10 = 13.333 out from the
    // edge. The minus sign puts them below the bottom edge, outside the square.
    EXPECT_NE(b.find("100 -13.333 80 -13.333 80 0 c\n"), std::string::npos) << b;
    // An edge never gets more than the arc limit.
    const std::vector<Point> huge{{0, 0}, {1e9, 0}};
    // Arcs of span 1 along 1e9 would need a thousand million curves. The limit is 10,000 for each
    // edge, and the two-point path has two edges: out and back.
    EXPECT_EQ(count_of(cloud_path(huge, 0.5), " c\n"), 2 * 10'000u);
}

TEST(Clouds, DrawnShapes) {
    auto square = drawn("<< /Subtype /Square /Rect [0 0 100 100] /C [0 0 0] /BE << /S /C /I 1 >> >>");
    ASSERT_TRUE(square);
    // Starts at the inset of 11.75 worked out for size 7.5 and width 1. The joins are round, as
    // neighbouring arcs meet in sharp corners.
    EXPECT_EQ(square->rfind("0 0 0 RG\n1 w\n1 j\n11.75 11.75 m\n", 0), 0u) << *square;
    // When the cloud does not fit, the annotation is refused; it does not fall back to a plain
    // square.
    EXPECT_FALSE(drawn("<< /Subtype /Square /Rect [0 0 20 20] /C [0 0 0] /BS << /W 4 >> "
                       "/BE << /S /C /I 2 >> >>"));
    auto oval = drawn("<< /Subtype /Circle /Rect [0 0 100000 100000] /C [0 0 0] /BE << /S /C /I 0.5 >> >>");
    ASSERT_TRUE(oval);
    // An upper bound only: the number of arcs around a huge oval must stay limited, whatever the
    // exact count is.
    EXPECT_LE(count_of(*oval, " c\n"), 20'000u * 2);
    auto polygon = drawn("<< /Subtype /Polygon /Rect [0 0 100 100] /C [0 0 0] /BE << /S /C /I 1 >> "
                         "/Vertices [10 10 90 10 50 90] >>");
    ASSERT_TRUE(polygon);
    // A polygon's cloud runs along the vertices themselves with no inset, unlike the square's. The
    // room for the bulges has to come from the extent margin instead.
    EXPECT_NE(polygon->find("10 10 m\n"), std::string::npos);
    // Ink and polylines are not closed outlines, so a cloudy border on them refuses the drawing
    // instead of being ignored.
    EXPECT_FALSE(drawn("<< /Subtype /Ink /Rect [0 0 100 100] /C [0 0 0] /BE << /S /C /I 1 >> "
                       "/InkList [[0 0 10 10]] >>"));
    EXPECT_FALSE(drawn("<< /Subtype /PolyLine /Rect [0 0 100 100] /C [0 0 0] "
                       "/BE << /S /C /I 1 >> /Vertices [0 0 10 10] >>"));
}

// IC fills a polygon but not the path of a polyline. Without C a polyline is still built, ending
// in n, yet asking for an ending then refuses it because there is no colour to draw it with. An
// odd count or a value that is not a number refuses the whole list, so no vertex is dropped
// silently.
TEST(DrawPolygon, VerticesAndEndings) {
    const struct {
        const char* annot;
        std::optional<std::string> text;
    } cases[] = {
        {"/Subtype /Polygon /Vertices [0 0 10 0 10 10] /C [0 0 0] /IC [1 0 0]",
         "1 0 0 rg\n0 0 0 RG\n1 w 1 J 1 j\n0 0 m\n10 0 l\n10 10 l\nh\nB\n"},
        {"/Subtype /PolyLine /Vertices [0 0 10 0] /C [0 0 0] /IC [1 0 0]",
         "0 0 0 RG\n1 w 1 J 1 j\n0 0 m\n10 0 l\nS\n"},
        {"/Subtype /PolyLine /Vertices [0 0 10 0] /C [0 0 0] /LE [/OpenArrow /None]",
         "0 0 0 RG\n1 w 1 J 1 j\n0 0 m\n10 0 l\nS\n[] 0 d\n0 0 0 rg\n"
         "7.794 4.5 m 0 0 l 7.794 -4.5 l S\n"},
        {"/Subtype /PolyLine /Vertices [0 0 10 0]", "0 0 m\n10 0 l\nn\n"},
        {"/Subtype /PolyLine /Vertices [0 0 10 0] /LE [/None /Square]", std::nullopt},
        {"/Subtype /PolyLine /Vertices [0 0 10 0] /C [0 0 0] /LE [/Circle]", std::nullopt},
        {"/Subtype /Polygon /Vertices [0 0 10] /C [0 0 0]", std::nullopt},
        {"/Subtype /Polygon /Vertices [0 0 10 0 5] /C [0 0 0]", std::nullopt},
        {"/Subtype /Polygon /Vertices [0 0 10 0 5 (x)] /C [0 0 0]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto content = drawn(fmt::format("<< /Rect [0 0 10 10] {} >>", c.annot));
        // Compares the optionals themselves, so one check covers both the refusal and the exact
        // text.
        EXPECT_EQ(content, c.text) << c.annot;
    }
}

// Each inner control point is its own point plus or minus a sixth of the distance between the
// neighbours. For (6,6) the neighbours are 12 apart in x, giving (4,6) before it and (8,6) after
// it. At the ends the missing neighbour is the end point itself, which gives (1,1) and (11,1).
TEST(Smoothing, CatmullRomAsBezier) {
    const std::vector<Point> pts{{0, 0}, {6, 6}, {12, 0}};
    const auto s = smooth_segments(pts);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], (Segment{1, 1, 4, 6, 6, 6}));
    EXPECT_EQ(s[1], (Segment{8, 6, 11, 1, 12, 0}));
    // One point has no segment, so a stroke of a single point needs handling of its own by the
    // caller.
    EXPECT_TRUE(smooth_segments(std::vector<Point>{{1, 2}}).empty());
    EXPECT_EQ(smooth_curve(s), "1 1 4 6 6 6 c\n8 6 11 1 12 0 c\n");
}

TEST(DrawInk, StrokesAndRefusals) {
    const struct {
        const char* ink;
        std::optional<std::string> text;
    } cases[] = {
        {"[[5 5]]", "0 0 1 RG\n2 w 1 J 1 j\n5 5 m\n5.01 5 l\nS\n"},
        {"[[5 5 7]]", "0 0 1 RG\n2 w 1 J 1 j\n5 5 m\n5.01 5 l\nS\n"},
        {"[[] [1 2 3 4]]", "0 0 1 RG\n2 w 1 J 1 j\n1 2 m\n3 4 l\nS\n"},
        {"[[0 0 6 6 12 0]]", "0 0 1 RG\n2 w 1 J 1 j\n0 0 m\n1 1 4 6 6 6 c\n8 6 11 1 12 0 c\nS\n"},
        {"[]", "0 0 1 RG\n2 w 1 J 1 j\n"},
        {"[[1 2 /X]]", std::nullopt},
        {"[5]", std::nullopt},
        {"5", std::nullopt},
    };
    for (const auto& c : cases) {
        auto content = drawn(fmt::format(
            "<< /Subtype /Ink /Rect [0 0 20 20] /C [0 0 1] /BS << /W 2 >> /InkList {} >>", c.ink));
        EXPECT_EQ(content, c.text) << c.ink;
    }
    // Ink has no default colour: without C there is no appearance.
    EXPECT_FALSE(drawn("<< /Subtype /Ink /Rect [0 0 20 20] /InkList [[1 1]] >>"));
}

TEST(DrawMarkup, EachKindPerQuad) {
    // The corners come in the order upper left, upper right, lower left, lower right, so the
    // quadrilateral is 10 high. The line measures scale with that height: width 0.07 * 10 = 0.7,
    // underline at 0.08 * 10 = 0.8 and strike-out at 0.42 * 10 = 4.2.
    const char* quad = "/QuadPoints [0 10 100 10 0 0 100 0]";
    const struct {
        const char* subtype;
        const char* text;
    } cases[] = {
        {"Underline", "1 0 0 RG\n0.7 w\n0 0.8 m 100 0.8 l S\n"},
        {"StrikeOut", "1 0 0 RG\n0.7 w\n0 4.2 m 100 4.2 l S\n"},
    };
    for (const auto& c : cases) {
        auto content =
            drawn(fmt::format("<< /Subtype /{} /Rect [0 0 100 10] /C [1 0 0] {} >>", c.subtype, quad));
        EXPECT_EQ(content, c.text) << c.subtype;
    }
    auto hl = drawn("<< /Subtype /Highlight /Rect [0 0 100 10] /C [1 1 0] "
                    "/QuadPoints [0 10 100 10 0 0 100 0 0 30 100 30 0 20 100 20] >>");
    ASSERT_TRUE(hl);
    // The outline visits the third and fourth corners in swapped order; taken as listed they would
    // cross into a bow tie. The graphics state is set once, the colour again for each
    // quadrilateral.
    EXPECT_EQ(*hl,
              "/GS0 gs\n1 1 0 rg\n0 10 m 100 10 l 100 0 l 0 0 l h f\n1 1 0 rg\n"
              "0 30 m 100 30 l 100 20 l 0 20 l h f\n");
    auto sq = drawn(fmt::format("<< /Subtype /Squiggly /Rect [0 0 100 10] /C [1 0 0] {} >>", quad));
    ASSERT_TRUE(sq);
    EXPECT_EQ(sq->rfind("1 0 0 RG\n0.5 w 1 j\n0 1.5 m\n2.5 0 l\n5 1.5 l\n", 0), 0u) << *sq;
    // A height of 10 gives steps of 2.5, so a width of 100 takes 40 of them. The starting point is
    // an m and is not counted.
    EXPECT_EQ(count_of(*sq, " l\n"), 40u);
    auto flat = drawn("<< /Subtype /Underline /Rect [0 0 100 10] /C [1 0 0] "
                      "/QuadPoints [0 0 100 0 0 0 100 0] >>");
    ASSERT_TRUE(flat);
    // A width scaled from a height of 0 would vanish, so it has a floor of 0.5.
    EXPECT_NE(flat->find("0.5 w\n"), std::string::npos);
    auto flat_sq = drawn("<< /Subtype /Squiggly /Rect [0 0 100 10] /C [1 0 0] "
                         "/QuadPoints [0 0 3 0 0 0 3 0] >>");
    // The step has a floor too, here 1.5, or a flat quadrilateral would need endless steps: 3 /
    // 1.5 gives two.
    EXPECT_EQ(flat_sq, "1 0 0 RG\n0.5 w 1 j\n0 1.5 m\n1.5 0 l\n3 1.5 l\nS\n");
    EXPECT_FALSE(drawn(fmt::format("<< /Subtype /Underline /Rect [0 0 100 10] {} >>", quad)));
    // The last corner at 1e39 is still a finite double, yet it refuses the annotation.
    EXPECT_FALSE(drawn("<< /Subtype /Underline /Rect [0 0 100 10] /C [1 0 0] "
                       "/QuadPoints [0 0 3 0 0 0 3 1e39] >>"));
}

// A squiggle is bounded over all its quadrilaterals, not only per one.
TEST(DrawMarkup, SquiggleStepsBoundedPerAnnotation) {
    // At the smallest step of 1.5 each flat quadrilateral takes 15000 / 1.5 = 10,000 steps, so 101
    // of them ask for 1,010,000 in all. One alone passes, as checked below.
    std::string many = "[";
    for (int i = 0; i < 101; ++i) many += " 0 0 15000 0 0 0 15000 0";
    many += "]";
    EXPECT_FALSE(drawn(fmt::format(
        "<< /Subtype /Squiggly /Rect [0 0 100 10] /C [1 0 0] /QuadPoints {} >>", many)));
    auto one = drawn("<< /Subtype /Squiggly /Rect [0 0 100 10] /C [1 0 0] "
                     "/QuadPoints [0 0 15000 0 0 0 15000 0] >>");
    ASSERT_TRUE(one);
    EXPECT_EQ(count_of(*one, " l\n"), 10'000u);
}

TEST(DrawCaret, ColourBoxAndSign) {
    // Unlike most kinds a caret has a default colour, so it draws without C. The tip is at the
    // middle of the top edge, and the control points lie at fixed shares of the box: 0.4 and 0.5
    // of the width, 0.2 and 0.75 of the height.
    auto plain = drawn("<< /Subtype /Caret /Rect [0 0 10 20] >>");
    EXPECT_EQ(plain, "0 0.47 0.84 rg\n0 0 m 4 4 5 15 5 20 c 5 15 6 4 10 0 c h f\n");
    // RD leaves the box 1 to 7 by 4 to 18, and the same shares apply to it: 1 + 0.4 * 6 = 3.4 and
    // 4 + 0.2 * 14 = 6.8.
    auto inset = drawn("<< /Subtype /Caret /Rect [0 0 10 20] /C [1 0 0] /Sy /None /RD [1 2 3 4] >>");
    EXPECT_EQ(inset, "1 0 0 rg\n1 4 m 3.4 6.8 4 14.5 4 18 c 4 14.5 4.6 6.8 7 4 c h f\n");
    // Sy /P with no room on the right: the caret gives up at most half its
    // width and the sign is scaled down.
    auto sign = drawn("<< /Subtype /Caret /Rect [0 0 10 20] /Sy /P >>");
    ASSERT_TRUE(sign);
    EXPECT_NE(sign->find("BT /Helv "), std::string::npos);
    // The paragraph sign is written as the single byte B6 of the font's encoding, not as two bytes
    // of UTF-8.
    EXPECT_NE(sign->find(" Td (\xB6) Tj ET\n"), std::string::npos);
    EXPECT_NE(sign->find("0 0 m 2 4 2.5 15 2.5 20 c 2.5 15 3 4 5 0 c h f"), std::string::npos) << *sign;
}

// OC takes precedence over C, and a built-in red stands in when both are missing. Components are
// clamped to 0 to 1, so [2 0 -1] becomes 1 0 0. Without QuadPoints the outline follows Rect, inset
// by half the line width of 1, but with no colour either there is nothing to draw. Malformed
// QuadPoints refuse and do not fall back to Rect.
TEST(DrawRedaction, OutlineColours) {
    const struct {
        const char* annot;
        std::optional<std::string> text;
    } cases[] = {
        {"/QuadPoints [0 10 10 10 0 0 10 0] /C [0 0 1]",
         "0 0 1 RG\n1 w\n0 10 m 10 10 l 10 0 l 0 0 l h S\n"},
        {"/QuadPoints [0 10 10 10 0 0 10 0]", "0.89 0.13 0.13 RG\n1 w\n0 10 m 10 10 l 10 0 l 0 0 l h S\n"},
        {"/QuadPoints [0 10 10 10 0 0 10 0] /OC [2 0 -1] /C [0 0 1]",
         "1 0 0 RG\n1 w\n0 10 m 10 10 l 10 0 l 0 0 l h S\n"},
        {"/OC [0 1 0]", "0 1 0 RG\n1 w\n0.5 19.5 m 19.5 19.5 l 19.5 0.5 l 0.5 0.5 l h S\n"},
        {"", std::nullopt},
        {"/QuadPoints [1 2 3]", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drawn(fmt::format("<< /Subtype /Redact /Rect [0 0 20 20] {} >>", c.annot)), c.text)
            << c.annot;
}

// A missing or unknown name falls back to the default of its kind: the note for Text, the pin for
// FileAttachment. Names are case-sensitive, so "comment" gives the note and "Comment" its own
// icon, and "Note" is unknown to an attachment.
TEST(Icons, EveryNoteAndAttachmentIcon) {
    const struct {
        const char* subtype;
        const char* name;  // "" for no Name
        const char* starts;
    } cases[] = {
        {"Text", "", "1 0.82 0 rg\n0.25 0.25 0.25 RG 0.8 w 1 j 1 J\n3 19 m 13 19 l"},
        {"Text", "Note", "0.25 0.25 0.25 RG 0.8 w 1 j 1 J\n3 19 m 13 19 l"},
        {"Text", "comment", "0.25 0.25 0.25 RG 0.8 w 1 j 1 J\n3 19 m 13 19 l"},
        {"Text", "Comment", "0.8 w 1 j 1 J\n3 18.5 m 17 18.5 l"},
        {"Text", "Key", "0.8 w 1 j 1 J\n10 10 m 10 12.485"},
        {"Text", "Help", "0.8 w 1 j 1 J\n18.5 10 m 18.5 14.695"},
        {"Text", "NewParagraph", "0.8 w 1 j 1 J\n3.5 9 m 10 18.5 l"},
        {"Text", "Paragraph", "0.8 w 1 j 1 J\n11 18.5 m 7 18.5"},
        {"Text", "Insert", "0.8 w 1 j 1 J\n1.5 3 m 10 18 l"},
        {"Text", "Check", "0.8 w 1 j 1 J\n1.5 10.5 m 4.5 13.5 l"},
        {"Text", "Circle", "0.8 w 1 j 1 J\n18.5 10 m 18.5 14.695 14.695 18.5 10 18.5 c"},
        {"Text", "Cross", "0.8 w 1 j 1 J\n4 1.5 m 10 7.5 l"},
        {"Text", "CrossHairs", "0.8 w 1 j 1 J\n17 10 m"},
        {"Text", "Star",
         "0.8 w 1 j 1 J\n10 19 m 7.708 12.655 l 0.965 12.436 l 6.291 8.295 l 4.416 1.814 l 10 5.6 "
         "l 15.584 1.814 l 13.709 8.295 l 19.035 12.436 l 12.292 12.655 l h B\n"},
        {"Text", "RightArrow", "0.8 w 1 j 1 J\n1.5 7 m 11 7 l"},
        {"Text", "UpArrow", "0.8 w 1 j 1 J\n7 1.5 m 7 11 l"},
        {"FileAttachment", "", "0 0.47 0.84 rg\n0 0.47 0.84 RG\n1.2 w 1 j 1 J\n10 2 m 10 9 l S\n"},
        {"FileAttachment", "Note", "1.2 w 1 j 1 J\n10 2 m 10 9 l S\n"},
        {"FileAttachment", "Graph", "1.2 w 1 j 1 J\n3 3 m 3 17 l"},
        {"FileAttachment", "Paperclip", "1.2 w 1 j 1 J\n8 4 m 8 15 l"},
        {"FileAttachment", "Tag", "1.2 w 1 j 1 J\n3 10 m 8 15 l"},
    };
    for (const auto& c : cases) {
        const std::string name = *c.name ? fmt::format("/Name /{}", c.name) : "";
        const auto doc = dovel_annot::test_util::open_built(dovel_annot::test_util::one_annot(
            fmt::format("<< /Subtype /{} /Rect [100 100 300 300] {} >>", c.subtype, name)));
        auto f = dovel_annot::test_util::form_of(doc);
        ASSERT_TRUE(f) << c.name;
        const auto text = dovel_annot::test_util::decoded_text(*f);
        // Searched for anywhere in the content, because most of the expected pieces leave out the
        // colour operators that come before them.
        EXPECT_NE(text.find(c.starts), std::string::npos) << c.subtype << " " << c.name << "\n" << text;
        const auto* bbox = f->dict.get("BBox");
        ASSERT_TRUE(bbox && bbox->as_array());
        // Entry 2 is the right edge. Icons are drawn in a space of 20 units even though Rect is
        // 200 wide, so their coordinates do not depend on the size of Rect.
        EXPECT_EQ(bbox->as_array()->at(2).as_f64(), 20);
    }
    auto red = drawn("<< /Subtype /FileAttachment /Rect [0 0 20 20] /C [1 0 0] /Name /Paperclip >>");
    ASSERT_TRUE(red);
    // C replaces the default blue for both fill and stroke.
    EXPECT_EQ(red->rfind("1 0 0 rg\n1 0 0 RG\n1.2 w 1 j 1 J\n8 4 m", 0), 0u);
    // The control points lie 0.5523 of the radius from the axis points, the usual circle
    // approximation: 8.5 * 0.5523 = 4.695, hence 14.695.
    EXPECT_EQ(symbols::circle_path(10, 8.5),
              "18.5 10 m 18.5 14.695 14.695 18.5 10 18.5 c 5.305 18.5 1.5 14.695 1.5 10 c "
              "1.5 5.305 5.305 1.5 10 1.5 c 14.695 1.5 18.5 5.305 18.5 10 c h\n");
}

TEST(Dispatch, LookOpacityLabelsAndRefusals) {
    {
        const auto doc = dovel_annot::test_util::open_built(dovel_annot::test_util::one_annot(
            "<< /Subtype /Square /Rect [0 0 10 10] /C [1 0 0] /CA 0.5 >>"));
        auto f = dovel_annot::test_util::form_of(doc);
        ASSERT_TRUE(f);
        const auto* res = f->dict.get("Resources")->as_dict();
        const auto* gs = res->get("ExtGState")->as_dict();
        // The opacity goes into both CA for strokes and ca for fills; with only one of them the
        // border and the interior would differ. One graphics state carries both, so no GS1
        // appears, and it must be selected before anything is painted.
        EXPECT_EQ(gs->get("GS0")->as_dict()->get("CA")->as_f64(), 0.5);
        EXPECT_EQ(gs->get("GS0")->as_dict()->get("ca")->as_f64(), 0.5);
        EXPECT_FALSE(gs->contains("GS1"));
        EXPECT_EQ(dovel_annot::test_util::decoded_text(*f).rfind("/GS0 gs\n", 0), 0u);
    }
    {
        const auto doc = dovel_annot::test_util::open_built(dovel_annot::test_util::one_annot(
            "<< /Subtype /Highlight /Rect [0 0 10 10] /C [1 1 0] /QuadPoints [0 10 10 10 0 0 10 0] >>"));
        auto f = dovel_annot::test_util::form_of(doc);
        ASSERT_TRUE(f);
        const auto* gs0 = f->dict.get("Resources")->as_dict()->get("ExtGState")->as_dict()->get("GS0")->as_dict();
        // Multiply lets the text under a highlight show through, so a highlight needs its graphics
        // state even at full opacity.
        EXPECT_TRUE(gs0->get("BM")->is_name("Multiply"));
        EXPECT_EQ(gs0->get("CA")->as_f64(), 1);
    }
    {
        auto label = drawn("<< /Subtype /Line /Rect [0 0 200 50] /L [0 10 200 10] /C [0 0 0] "
                           "/Measure << >> /DVMeasureValue (12.5 mm) >>");
        ASSERT_TRUE(label);
        // The label is centred on the width of Rect, so its x depends on the measured text. Its
        // baseline of 38 is 12 below the top edge at 50.
        const double w = text_width("12.5 mm", 10);
        EXPECT_NE(label->find(fmt::format("0 0 0 rg\nBT /Helv 10 Tf {} 38 Td (12.5 mm) Tj ET\n",
                                          dovel_annot::modify::n((200 - w) / 2))),
                  std::string::npos)
            << *label;
        // A label of 257 characters is left out, but the line itself is still drawn.
        std::string long_label(257, 'x');
        auto none = drawn(fmt::format("<< /Subtype /Line /Rect [0 0 200 50] /L [0 10 200 10] "
                                      "/C [0 0 0] /DVMeasureValue ({}) >>", long_label));
        ASSERT_TRUE(none);
        EXPECT_EQ(none->find("BT"), std::string::npos);
    }
    // These cover kinds that get no drawing from such a dictionary, colours of 2 or 5 components,
    // a Measure without its value, a missing Subtype, a Rect of three numbers or of infinite
    // width, and a callout line of five numbers.
    const char* refused[] = {
        "<< /Subtype /Popup /Rect [0 0 10 10] >>",
        "<< /Subtype /Link /Rect [0 0 10 10] >>",
        "<< /Subtype /Square /Rect [0 0 10 10] /C [1 0] >>",
        "<< /Subtype /Square /Rect [0 0 10 10] /C [1 0 0 0 0] >>",
        "<< /Subtype /Line /Rect [0 0 10 10] /L [0 0 10 10] /C [0 0 0] /Measure << >> >>",
        "<< /Rect [0 0 10 10] /C [0 0 0] >>",
        "<< /Subtype /Square /Rect [0 0 10] /C [0 0 0] >>",
        "<< /Subtype /Square /Rect [-1.7e308 0 1.7e308 10] /C [0 0 0] >>",
        "<< /Subtype /Stamp /Rect [0 0 10 10] >>",
        "<< /Subtype /FreeText /Rect [0 0 10 10] /CL [0 0 1 1 2] >>",
    };
    for (const char* a : refused) EXPECT_FALSE(drawn(a)) << a;
}

// Content that would carry a non-finite number is no appearance: smoothing
// strokes near the largest numbers overflows, as does the label position of a
// line far out.
TEST(Dispatch, NonFiniteContentGivesNoAppearance) {
    // The step from -1e308 to 1e308 is 2e308, past the largest double of about 1.8e308, so the
    // control points become infinite although every input is finite.
    EXPECT_FALSE(drawn("<< /Subtype /Ink /Rect [0 0 10 10] /C [0 0 0] "
                       "/InkList [[-1e308 0 1e308 0 -1e308 0]] >>"));
    EXPECT_FALSE(drawn("<< /Subtype /Ink /Rect [0 0 10 10] /C [0 0 0] "
                       "/InkList [[-1.7e308 0 1.7e308 0 1.7e308 5]] >>"));
    // Both sides of Rect and their difference are finite, but their sum of 2.7e308 is not.
    EXPECT_FALSE(drawn("<< /Subtype /Line /Rect [1e308 0 1.7e308 50] /L [1.1e308 10 1.2e308 10] "
                       "/C [0 0 0] /DVMeasureValue (1 m) >>"));
    // The square's side would be 6 + 3e308, which overflows.
    EXPECT_FALSE(drawn("<< /Subtype /Line /Rect [0 0 10 10] /L [0 0 10 0] /C [0 0 0] "
                       "/BS << /W 1e308 >> /LE [/Square /None] >>"));
    // The diamond's own size is finite, with a half of about 7.5e307. Only adding it to x =
    // 1.5e308 overflows, so the finished coordinates have to be checked too.
    EXPECT_FALSE(drawn("<< /Subtype /Line /Rect [0 0 10 10] /L [1.5e308 0 1.6e308 0] /C [0 0 0] "
                       "/BS << /W 5e307 >> /LE [/Diamond /None] >>"));
    // Large but finite numbers are written out in full.
    auto far = drawn("<< /Subtype /Ink /Rect [0 0 10 10] /C [0 0 0] /InkList [[1e300 0 1e300 5]] >>");
    ASSERT_TRUE(far);
    EXPECT_EQ(far->find("inf"), std::string::npos);
}

TEST(DrawnExtent, PointsMarginsAndGrowth) {
    const auto doc = dovel_cos::document::Document::new_empty();
    const struct {
        const char* annot;
        std::optional<double> margin;
    } cases[] = {
        {"<< /Subtype /Ink /InkList [[10 10 90 90]] >>", 0.5},
        {"<< /Subtype /Ink /InkList [[10 10 90 90] 5] >>", std::nullopt},
        {"<< /Subtype /Ink /InkList [[10 10 /X 90]] >>", std::nullopt},
        {"<< /Subtype /Line /L [0 0 10 0] /LE [/None /OpenArrow] >>", 9.5},
        {"<< /Subtype /Line /L [0 0 10 0] /LE [/None /None] >>", 0.5},
        {"<< /Subtype /Line /L [0 0 10] >>", std::nullopt},
        {"<< /Subtype /Polygon /Vertices [0 0 10 0 10 10] /BE << /S /C /I 2 >> >>", 23},
        {"<< /Subtype /PolyLine /Vertices [0 0 10 0 10 10] /LE [/Square /None] >>", 9.5},
        {"<< /Subtype /Polygon /Vertices [0 0 10 0 10] >>", std::nullopt},
        {"<< /Subtype /Underline /QuadPoints [0 20 10 20 0 0 10 0] >>", 0.7},
        {"<< /Subtype /Squiggly /QuadPoints [0 20 10 20 0 0 10 0] >>", 0.5},
        {"<< /Subtype /Highlight /QuadPoints [0 20 10 20 0 0 10 0] >>", 0},
        {"<< /Subtype /Square /Rect [0 0 1 1] >>", std::nullopt},
    };
    for (const auto& c : cases) {
        const Dict d = parse_dict(c.annot);
        auto p = drawn_points(doc, d, *d.name("Subtype"), 1);
        // Each missing margin stands for no extent at all, whether the input is malformed or the
        // kind has no points.
        EXPECT_EQ(p.has_value(), c.margin.has_value()) << c.annot;
        if (p && c.margin) {
            EXPECT_NEAR(p->margin, *c.margin, 1e-9) << c.annot;
        }
    }
    // 40,001 well-formed vertices are refused for their number alone, which bounds the work done
    // before drawing.
    std::string big = "[";
    for (int i = 0; i < 40'001; ++i) big += " 1 2";
    big += "]";
    EXPECT_FALSE(drawn_points(doc, parse_dict(fmt::format("<< /Subtype /Polygon /Vertices {} >>", big)),
                              "Polygon", 1));

    // With margin 1 the extent is 9 to 91. A rectangle that already holds the points stays as it
    // is, even though the margin sticks out. The crop box limits only the growth: with a crop of
    // 50 the right side keeps its 80 and does not shrink. A crop box away from the drawing leaves
    // the rectangle alone.
    const DrawnPoints ink{{10, 10, 90, 90}, 1};
    const Box page{0, 0, 612, 792};
    const struct {
        Box rect, crop, grown;
    } grows[] = {
        {{10, 10, 90, 90}, page, {10, 10, 90, 90}},
        {{20, 20, 80, 80}, page, {9, 9, 91, 91}},
        {{20, 20, 80, 80}, {0, 0, 50, 50}, {9, 9, 80, 80}},
        {{20, 20, 80, 80}, {200, 200, 300, 300}, {20, 20, 80, 80}},
    };
    for (const auto& g : grows) EXPECT_EQ(grown_rect(g.rect, ink, g.crop), g.grown);
    // A coordinate or margin that is not finite cancels the growth as a whole, so no partly grown
    // rectangle comes out.
    EXPECT_EQ(grown_rect({20, 20, 80, 80}, DrawnPoints{{10, NAN}, 1}, page), (Box{20, 20, 80, 80}));
    EXPECT_EQ(grown_rect({20, 20, 80, 80}, DrawnPoints{{10, 10}, INFINITY}, page),
              (Box{20, 20, 80, 80}));
    // A smoothed stroke's bulge counts.
    auto curve = drawn_points(doc, parse_dict("<< /Subtype /Ink /InkList [[0 0 10 100 100 100 110 0]] >>"),
                              "Ink", 0);
    ASSERT_TRUE(curve);
    double top = 0;
    // Points are stored as x and y in turn, so the odd entries are the y values. The control
    // points of the middle segment lie at 100 + 100 / 6, about 116.7, while no point given is
    // above 100.
    for (std::size_t i = 1; i < curve->points.size(); i += 2) top = std::max(top, curve->points[i]);
    EXPECT_GT(top, 100);
}

}  // namespace
