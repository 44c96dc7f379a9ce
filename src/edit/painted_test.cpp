/*
 * Draws short content streams on a small page and checks what is read back: the background colour,
 * the thin rules and the painted shapes. The table tests build a fresh document per case and
 * compare the result with values worked out by hand in page space. One test instead reads the
 * shapes twice, from the page and from operations parsed beforehand, and wants equal answers. The
 * last follows a Form that draws itself.
 */
#include <gtest/gtest.h>

#include "edit/background.h"
#include "edit/painted.h"
#include "edit/text/lines.h"
#include "edit/rules.h"
#include "edit/test_util.h"

namespace dovel_edit {
namespace {

using dovel_edit::testing::open_pdf;
using dovel_edit::testing::page_with;
using Colour = std::optional<std::array<double, 3>>;

// The MediaBox is 200 by 200, so `0 0 200 200 re` covers the page exactly. The graphics state
// /Half, with a fill alpha of 0.5, is the only resource; other names the contents use, such as /F,
// /X or /Sh, aren't in the page's resources.
dovel_cos::document::Document doc_drawing(std::string_view content) {
    return open_pdf(page_with("4 0 R")
                        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                                   "/Resources <</ExtGState <</Half <</ca 0.5>>>>>>>>")
                        .stream(4, "", content)
                        .build());
}

TEST(PageBackground, OpaqueFillsCoveringThePage) {
    struct Case {
        const char* name;
        const char* content;
        Colour want;
    };
    // std::nullopt is a successful answer of "no background", not an error. Under the CTM, the 100
    // by 100 rectangle doubles to 200 by 200 and so covers the page. In "after text" the Tj stands
    // after ET, yet the fill that follows still counts as painted after text.
    const Case cases[] = {
        {"whole page", "1 1 0 rg 0 0 200 200 re f", std::array<double, 3>{1, 1, 0}},
        {"larger than the page", "0.5 g -10 -10 300 300 re f", std::array<double, 3>{0.5, 0.5, 0.5}},
        {"under the CTM", "2 0 0 2 0 0 cm 0 0 1 rg 0 0 100 100 re f", std::array<double, 3>{0, 0, 1}},
        {"the last one counts", "1 g 0 0 200 200 re f 0 0 0 1 k 0 0 200 200 re f", std::array<double, 3>{0, 0, 0}},
        {"part of the page", "1 0 0 rg 0 0 100 200 re f", std::nullopt},
        {"see-through", "/Half gs 1 0 0 rg 0 0 200 200 re f", std::nullopt},
        {"after text", "BT ET (x) Tj 1 0 0 rg 0 0 200 200 re f", std::nullopt},
        {"stroked only", "1 0 0 RG 0 0 200 200 re S", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases) {
        auto doc = doc_drawing(c.content);
        auto got = background::page_background(doc, 0);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.want) << c.name;
    }
    auto doc = doc_drawing("");
    // The index 3 is 0-based, while the message counts pages from 1, hence "page 4".
    EXPECT_EQ(background::page_background(doc, 3).error().message(), "page 4 does not exist");
}

TEST(PageRules, ThinFillsAndStraightStrokes) {
    using Boxes = std::vector<std::array<double, 4>>;
    struct Case {
        const char* name;
        const char* content;
        Boxes want;
    };
    // A stroke becomes a box by adding half its width on either side: 1 w at y 50 gives 49.5 to
    // 50.5, 2 w at x 20 gives 19 to 21. A width of 5 is too thick for a rule and a length of 3 too
    // short. The stroked box sets no width, so the default of 1 applies, and its sides come in
    // path order: bottom, right, top, left.
    const Case cases[] = {
        {"thin fill", "10 100 180 1 re f", {{10, 100, 190, 101}}},
        {"stroked line", "1 w 10 50 m 190 50 l S", {{10, 49.5, 190, 50.5}}},
        {"vertical line", "2 w 20 10 m 20 110 l S", {{19, 10, 21, 110}}},
        {"thick line", "5 w 10 50 m 190 50 l S", {}},
        {"slanted line", "10 10 m 100 100 l S", {}},
        {"short line", "10 10 m 13 10 l S", {}},
        {"big box filled", "10 10 100 100 re f", {}},
        {"box stroked", "10 10 100 50 re S", {{10, 9.5, 110, 10.5}, {109.5, 10, 110.5, 60}, {10, 59.5, 110, 60.5}, {9.5, 10, 10.5, 60}}},
        {"curve", "10 10 m 50 50 90 50 100 10 c S", {}},
        {"path ended unpainted", "10 100 180 1 re n", {}},
    };
    for (const Case& c : cases) {
        auto doc = doc_drawing(c.content);
        auto got = rules::page_rules(doc, 0);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// The shapes read from operations parsed beforehand are those the page
// gives read alone, for every operator the walk tells apart.
TEST(PageShapes, FromParsedOperationsAsFromThePage) {
    // Together these use the fill, stroke and combined paint operators, text, Do, sh and an inline
    // image. The last one starts with two Q that have no q, so both ways must treat an empty state
    // stack alike. The space after \x01 also ends the C++ escape, which would otherwise take the E
    // of EI as a hex digit.
    const char* contents[] = {
        "q 2 0 0 2 0 0 cm 1 0 0 rg 0 0 10 10 re f Q 0 1 0 RG 3 w 10 10 m 100 10 l S",
        "/Half gs 0.5 g 0 0 200 200 re f* 0 0 1 0 k 5 5 50 50 re B 0 G 1 1 m 20 20 l h s",
        "0 0 0 1 K 5 5 10 10 re b* 0.2 0.4 0.6 sc 5 5 10 10 re F 1 SC 5 5 10 10 re b 0.5 scn 5 5 9 9 re B*",
        "0.5 SCN 5 5 m 6 6 7 7 8 8 c S 5 5 m 6 6 7 7 v 8 8 9 9 y f 5 5 10 10 re n 1 1 m 9 1 l S",
        "BT /F 12 Tf (a) Tj [(b)] TJ (c) ' 1 2 (d) \" ET 1 g 0 0 200 200 re f /X Do 0 0 5 5 re f",
        "/Sh sh 0 0 5 5 re f BI /W 1 /H 1 /CS /G /BPC 8 ID \x01 EI 0 0 5 5 re f",
        "Q Q q q 7 w 1 1 m 2 2 l S Q 9 9 9 9 re S",
    };
    for (const char* content : contents) {
        auto doc = doc_drawing(content);
        auto page = text::lines::page_dict(doc, 0);
        ASSERT_TRUE(page);
        auto alone = painted::page_shapes(doc, *page);
        ASSERT_TRUE(alone) << content;
        auto streams = text::lines::content_streams(doc, page->dict);
        ASSERT_TRUE(streams);
        const auto joined = text::lines::joined(*streams);
        const auto parsed = joined.parse();
        auto shared = painted::page_shapes(doc, *page, parsed.ops);
        ASSERT_TRUE(shared) << content;
        EXPECT_EQ(shared->crop, alone->crop);
        ASSERT_EQ(shared->shapes.size(), alone->shapes.size()) << content;
        // Without this, two empty lists would compare equal and the case would prove nothing.
        EXPECT_FALSE(alone->shapes.empty()) << content;
        for (std::size_t i = 0; i < alone->shapes.size(); ++i) {
            const auto& a = alone->shapes[i];
            const auto& b = shared->shapes[i];
            EXPECT_EQ(b.kind, a.kind) << content << " " << i;
            EXPECT_EQ(b.box, a.box) << content << " " << i;
            EXPECT_EQ(b.width, a.width) << content << " " << i;
            EXPECT_EQ(b.colour, a.colour) << content << " " << i;
            EXPECT_EQ(b.opaque, a.opaque) << content << " " << i;
            EXPECT_EQ(b.before_text, a.before_text) << content << " " << i;
        }
    }
}

// Filled paths other than rectangles (curves, polygons) and stroked curves
// are outlines of their own in page space, each step as the page draws
// it; rectangles and straight strokes stay rectangles and lines.
TEST(PageShapes, CurvesAndPolygonsAreOutlines) {
    using S = painted::Shape;
    using K = painted::Step;
    struct Want {
        S::Kind kind;
        std::array<double, 4> box;
        bool stroked;
        bool even_odd;
        std::vector<K::Kind> steps;
    };
    struct Case {
        const char* name;
        const char* content;
        std::vector<Want> want;
    };
    // A box encloses the control points, not the curve itself: the first curve rises only to y 40,
    // but its box reaches 50. A stroke's width isn't added to the box either, so the straight
    // stroke has a box of zero height. A rectangle sharing its path with a triangle loses its Fill
    // kind and becomes a move, three lines and a close.
    const std::vector<Case> cases = {
        {"filled curve", "10 10 m 10 50 50 50 50 10 c h f",
         {{S::Path, {10, 10, 50, 50}, false, false, {K::Move, K::Curve, K::Close}}}},
        {"v and y under the CTM", "2 0 0 2 0 0 cm 5 5 m 10 10 20 5 v 25 10 30 5 y f*",
         {{S::Path, {10, 10, 60, 20}, false, true, {K::Move, K::Curve, K::Curve}}}},
        {"filled triangle", "10 10 m 50 80 l 90 10 l f",
         {{S::Path, {10, 10, 90, 80}, false, false, {K::Move, K::Line, K::Line}}}},
        {"stroked curve", "3 w 0 0 1 RG 10 10 m 50 90 90 90 100 10 c S",
         {{S::Path, {10, 10, 100, 90}, true, false, {K::Move, K::Curve}}}},
        {"rectangle and triangle in one path", "10 10 20 20 re 50 10 m 60 30 l 70 10 l h f",
         {{S::Path, {10, 10, 70, 30}, false, false,
           {K::Move, K::Line, K::Line, K::Line, K::Close, K::Move, K::Line, K::Line, K::Close}}}},
        {"rectangle alone", "10 10 20 20 re f", {{S::Fill, {10, 10, 30, 30}, false, false, {}}}},
        {"straight stroke", "10 10 m 100 10 l S", {{S::Line, {10, 10, 100, 10}, false, false, {}}}},
        {"unpainted", "10 10 m 10 50 50 50 50 10 c n", {}},
    };
    for (const auto& c : cases) {
        auto doc = doc_drawing(c.content);
        auto got = painted::page_shapes(doc, 0);
        ASSERT_TRUE(got) << c.name;
        ASSERT_EQ(got->shapes.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const auto& s = got->shapes[i];
            const auto& w = c.want[i];
            EXPECT_EQ(s.kind, w.kind) << c.name;
            // The boxes come out of matrix arithmetic on doubles, hence the small tolerance.
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(s.box[k], w.box[k], 1e-9) << c.name << " " << k;
            EXPECT_EQ(s.stroked, w.stroked) << c.name;
            EXPECT_EQ(s.even_odd, w.even_odd) << c.name;
            std::vector<K::Kind> steps;
            for (const auto& step : s.outline) steps.push_back(step.kind);
            EXPECT_EQ(steps, w.steps) << c.name;
        }
    }
    // The end and control points, page space: v's first control point is
    // the current point, y's second the end.
    auto doc = doc_drawing("2 0 0 2 0 0 cm 5 5 m 10 10 20 5 v 25 10 30 5 y f");
    const auto& outline = painted::page_shapes(doc, 0)->shapes.at(0).outline;
    ASSERT_EQ(outline.size(), 3u);
    // The CTM doubles everything. For v, the current point 5 5 becomes the first control point 10
    // 10, then 10 10 gives 20 20 and 20 5 gives 40 10. For y, 25 10 gives 50 20 and the end 30 5
    // stands twice as 60 10.
    EXPECT_EQ(outline[1].p, (std::array<double, 6>{10, 10, 20, 20, 40, 10}));
    EXPECT_EQ(outline[2].p, (std::array<double, 6>{50, 20, 60, 10, 60, 10}));
    // Curves draw no rules.
    EXPECT_TRUE(rules::page_rules(doc, 0)->empty());
}

// A Form the page draws paints its shapes under its matrix and the CTM at
// its Do, marked as the Form's; they give the page no rules and no
// background. A Form that draws itself is entered once.
TEST(PageShapes, FormsDrawTheirShapes) {
    auto doc = open_pdf(page_with("4 0 R")
                            .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                                       "/Resources <</XObject <</Logo 5 0 R>>>>>>")
                            .stream(4, "", "q 2 0 0 2 10 10 cm /Logo Do Q 0 0 1 rg 5 5 10 10 re f")
                            .stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 5 0] "
                                       "/Resources <</XObject <</Logo 5 0 R>>>>",
                                    "1 0 0 rg 0 0 m 0 10 l 10 0 l h f 0 G 0 40 m 80 40 l S /Logo Do")
                            .build());
    auto got = painted::page_shapes(doc, 0);
    ASSERT_TRUE(got);
    // The Form's triangle and line, then the page's own rectangle. The Form's inner Do adds
    // nothing; entering it again would raise the count.
    ASSERT_EQ(got->shapes.size(), 3u);
    const auto& triangle = got->shapes[0];
    EXPECT_EQ(triangle.kind, painted::Shape::Path);
    EXPECT_TRUE(triangle.in_form);
    // The Form's matrix applies first, then the CTM: 0 0 moves to 5 0, then doubles and shifts by
    // 10 to 20 10. In the same way 10 0 ends at 40 10 and 0 10 at 20 30.
    EXPECT_EQ(triangle.box, (std::array<double, 4>{20, 10, 40, 30}));
    EXPECT_EQ(got->shapes[1].kind, painted::Shape::Line);
    EXPECT_TRUE(got->shapes[1].in_form);
    EXPECT_EQ(got->shapes[1].box, (std::array<double, 4>{20, 90, 180, 90}));
    // After the Form, the page's own state again.
    EXPECT_FALSE(got->shapes[2].in_form);
    EXPECT_EQ(got->shapes[2].box, (std::array<double, 4>{5, 5, 15, 15}));
    EXPECT_EQ(got->shapes[2].colour, (std::array<double, 3>{0, 0, 1}));
    // The Form's line is 160 long and 2 wide, which would make a rule on the page itself, so it is
    // left out for being in a Form. The blue square is too thick for one.
    EXPECT_TRUE(rules::page_rules(*got).empty());
}

}  // namespace
}  // namespace dovel_edit
