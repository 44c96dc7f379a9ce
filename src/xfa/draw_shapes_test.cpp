// Broken strokes at every width, arcs and fills that are not one colour:
// the layout's items for a template's edges, arcs and fills, the content
// the page writer makes of them, and pdftoppm's rendering of that content
// (a thick dashed or dotted line has gaps, a hatched or graded ellipse has
// ink inside it and none in its box's corners).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "testing/corpus.h"
#include "xfa/layout_testing.h"
#include "xfa/pdf/common.h"
#include "xfa/pdf_testing.h"

namespace draw_shapes {

namespace items = dovel_xfa::layout::items;
namespace pt = dovel_xfa::pdf_testing;
using dovel_xfa::model::Paint;

// Wraps loose items in a page so that a test can hand them to the page writer without laying out a
// template. Sizes are in points.
items::Page page_of(std::vector<items::Item> list, double w, double h) {
    items::Page p;
    p.items = std::move(list);
    p.width = w;
    p.height = h;
    return p;
}

// The pointers lead into the form's own pages, so the form must outlive the list and must not be
// changed while it is in use.
std::vector<const items::Item*> all_items(const items::Form& form) {
    std::vector<const items::Item*> out;
    for (const auto& p : form.pages)
        for (const auto& i : p.items) out.push_back(&i);
    return out;
}

// The content area starts at the page's corner and covers the whole 400-point page.
const std::string kPage =
    "<pageSet><pageArea name=\"P\"><contentArea x=\"0\" y=\"0\" w=\"400pt\" h=\"400pt\"/>"
    "<medium short=\"400pt\" long=\"400pt\"/></pageArea></pageSet>";

// Four draws cover the separate paths: a line, a rectangle that splits into edge lines and a fill,
// a full ellipse, and a half circle. The last two stay whole as border boxes because their outline
// is no set of straight edges.
TEST(XfaDrawShapes, EdgesArcsAndFillsBecomeTheirItems) {
    const auto laid = dovel_xfa::layout_testing::lay(
        "<subform name=\"f\" layout=\"position\">" + kPage +
        "<draw name=\"dots\" x=\"0\" y=\"0\" w=\"100pt\" h=\"0\"><value><line><edge thickness=\"4pt\" "
        "stroke=\"dotted\"/></line></value></draw>"
        "<draw name=\"box\" x=\"0\" y=\"10pt\" w=\"100pt\" h=\"50pt\"><value><rectangle>"
        "<edge thickness=\"6pt\" stroke=\"dashDotDot\"/><fill><color value=\"255,255,0\"/>"
        "<pattern type=\"diagonalLeft\"><color value=\"0,0,255\"/></pattern></fill></rectangle></value></draw>"
        "<draw name=\"oval\" x=\"0\" y=\"100pt\" w=\"200pt\" h=\"100pt\"><value><arc><edge thickness=\"3pt\" "
        "stroke=\"dashed\"/><fill><color value=\"255,0,0\"/><radial type=\"toCenter\"><color value=\"0,0,0\"/>"
        "</radial></fill></arc></value></draw>"
        "<draw name=\"half\" x=\"0\" y=\"250pt\" w=\"100pt\" h=\"100pt\"><value><arc circular=\"1\" "
        "startAngle=\"90\" sweepAngle=\"180\"><fill/></arc></value></draw>"
        "</subform>");
    ASSERT_TRUE(laid) << laid.error().message();
    std::vector<const items::Line*> lines;
    std::vector<const items::BorderBox*> boxes;
    std::vector<const items::Fill*> fills;
    // Sorting by type keeps the template's order inside each list, which the index checks below
    // depend on. An accessor gives null when the item holds another type.
    for (const auto* i : all_items(*laid)) {
        if (i->line()) lines.push_back(i->line());
        if (i->border()) boxes.push_back(i->border());
        if (i->fill()) fills.push_back(i->fill());
    }
    // The dotted line, then the rectangle's four dash-dot-dot edges.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0]->dash, items::Dash::Dotted);
    EXPECT_EQ(lines[0]->width, 4);
    for (std::size_t k = 1; k < 5; ++k) EXPECT_EQ(lines[k]->dash, items::Dash::DashDotDot) << k;
    // The rectangle's fill carries its hatching.
    ASSERT_EQ(fills.size(), 1u);
    ASSERT_TRUE(fills[0]->paint);
    EXPECT_EQ(fills[0]->paint->kind, Paint::Kind::Hatch);
    EXPECT_EQ(fills[0]->paint->type, Paint::Type::DiagonalLeft);
    // Colour parts are scaled from 0..255 to 0..1, so the pattern's 0,0,255 arrives as {0, 0, 1}.
    EXPECT_EQ(fills[0]->paint->other, (dovel_xfa::model::Color{0, 0, 1}));
    // The whole arc is a filled, graded ellipse with a dashed outline; the
    // half circle is only stroked.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0]->arc);
    // Fill and paint are both needed: the fill is the base colour, red here, and the paint adds
    // the second colour and the way the two are combined.
    ASSERT_TRUE(boxes[0]->fill && boxes[0]->paint);
    EXPECT_EQ(boxes[0]->paint->kind, Paint::Kind::Radial);
    EXPECT_EQ(boxes[0]->paint->type, Paint::Type::ToCenter);
    // The style number only says that the outline is broken; dash tells which pattern it has.
    EXPECT_EQ(boxes[0]->stroke_style, 1);
    EXPECT_EQ(boxes[0]->dash, items::Dash::Dashed);
    EXPECT_TRUE(boxes[1]->arc && boxes[1]->circular);
    // An empty fill element in the template does not make this arc filled.
    EXPECT_FALSE(boxes[1]->fill);
    EXPECT_EQ(boxes[1]->sweep, 180);
    EXPECT_EQ(boxes[1]->stroke_style, 0);
}

// A field whose widget border is dashed gets a dashed border style, its
// dashes three widths long; a solid one stays solid.
TEST(XfaDrawShapes, DashedWidgetBordersStayDashed) {
    const auto laid = dovel_xfa::layout_testing::lay(
        "<subform name=\"f\" layout=\"position\">" + kPage +
        "<field name=\"a\" x=\"0\" y=\"0\" w=\"100pt\" h=\"30pt\"><ui><textEdit><border><edge thickness=\"4pt\" "
        "stroke=\"dotted\"/></border></textEdit></ui></field>"
        "<field name=\"b\" x=\"0\" y=\"50pt\" w=\"100pt\" h=\"30pt\"><ui><textEdit><border><edge thickness=\"4pt\"/>"
        "</border></textEdit></ui></field></subform>");
    ASSERT_TRUE(laid) << laid.error().message();
    std::vector<items::Item> widgets;
    for (const auto* i : all_items(*laid))
        if (i->widget()) widgets.push_back(*i);
    ASSERT_EQ(widgets.size(), 2u);
    // The widget keeps one flag for a broken border, so dotted and dashed edges look alike from
    // here on. PDF border styles have a dashed kind but no dotted one.
    EXPECT_TRUE(widgets[0].widget()->dashed_border);
    EXPECT_FALSE(widgets[1].widget()->dashed_border);
    // The widgets were copied out of the layout, so they can be put on a page of their own and
    // written to a document whose dictionaries are then inspected.
    pt::Written w = pt::write_pages({page_of(widgets, 400, 400)});
    const auto page = pt::dict_at(w.doc, w.pages[0]);
    const auto* annots = page.get("Annots")->as_array();
    ASSERT_EQ(annots->size(), 2u);
    std::vector<std::string> styles;
    // The entries of Annots are references, so each has to be looked up in the document before its
    // border style can be read.
    for (const auto& a : *annots) {
        const auto annot = pt::dict_at(w.doc, *a.as_ref());
        const auto* bs = annot.get("BS")->as_dict();
        std::string style(*bs->get("S")->as_name());
        if (const auto* d = bs->get("D"))
            for (const auto& n : *d->as_array()) style += fmt::format(" {}", *n.as_f64());
        styles.push_back(style);
    }
    // The dash is three times the border's width: 3 x 4 = 12 on and 12 off. The solid border has
    // no D entry, so its text is the style name alone.
    EXPECT_EQ(styles, (std::vector<std::string>{"D 12 12", "S"}));
}

// Lengths follow the stroke width: a dash is three widths, so 4 gives 12, but at 0.5 the 1.5 is
// raised to 2. A dot is a zero-length dash with round caps (1 J), which paints a disc as wide as
// the stroke; with steps of two widths, [0 8] at width 4 leaves gaps of 4. Very thin dotted lines
// use [1 1] without caps. Dash-dot at width 2 is dash 6, gap 4, dot 0, gap 4.
TEST(XfaDrawShapes, DashPatternsGrowWithTheStroke) {
    using dovel_xfa::pdf::common::dash_text;
    struct Case {
        items::Dash dash;
        double width;
        std::string text;
    };
    const std::vector<Case> cases = {
        {items::Dash::Solid, 5, ""},
        {items::Dash::Dashed, 0.5, "[2 2] 0 d "},
        {items::Dash::Dashed, 4, "[12 12] 0 d "},
        {items::Dash::Dashed, 20, "[60 60] 0 d "},
        {items::Dash::Dotted, 0.5, "[1 1] 0 d "},
        {items::Dash::Dotted, 4, "1 J [0 8] 0 d "},
        {items::Dash::DashDot, 2, "1 J [6 4 0 4] 0 d "},
        {items::Dash::DashDotDot, 10, "1 J [30 20 0 20 0 20] 0 d "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dash_text(static_cast<std::uint8_t>(c.dash), c.width), c.text)
            << static_cast<int>(c.dash) << " at " << c.width;
}

// The rendering of a page of 200 x 200 points at 72 dpi, gray.
std::optional<std::vector<std::uint8_t>> rendered(const std::vector<items::Item>& list) {
    // At 72 dpi a point is a pixel, so callers can use layout coordinates directly: the pixel at
    // (x, y) is at y * 200 + x, counted from the top left.
    pt::Written w = pt::write_pages({page_of(list, 200, 200)});
    const auto bytes = pt::saved(w.doc);
    dovel_testing::TempDir dir;
    const auto file = dir / "shapes.pdf";
    if (!dovel_testing::write_file(file, bytes.data(), bytes.size())) return std::nullopt;
    // With -singlefile the output name gets no page number, and -gray makes the extension pgm,
    // which is the name read below.
    const auto run = dovel_testing::run_tool(
        {"pdftoppm", "-r", "72", "-gray", "-singlefile", file.string(), (dir / "shapes").string()});
    if (run.exit_code != 0) return std::nullopt;
    const auto pgm = dovel_testing::read_file(dir / "shapes.pgm");
    if (!pgm) return std::nullopt;
    const std::string head(pgm->begin(), pgm->begin() + std::min<std::size_t>(pgm->size(), 32));
    std::istringstream in(head);
    std::string magic;
    std::size_t width = 0, height = 0, max = 0;
    in >> magic >> width >> height >> max;
    // One white space byte separates the header from the pixels. For P5, 200 200 and 255 on three
    // lines, reading stops at byte 14 and the pixels start at 15.
    const std::size_t offset = static_cast<std::size_t>(in.tellg()) + 1;
    // The size check also protects the callers, which index the 200 x 200 pixels without testing
    // bounds.
    if (magic != "P5" || width != 200 || height != 200 || pgm->size() < offset + 200 * 200) return std::nullopt;
    return std::vector<std::uint8_t>(pgm->begin() + static_cast<std::ptrdiff_t>(offset), pgm->end());
}

TEST(XfaDrawShapes, PdftoppmShowsGapsHatchingAndGradientsInsideTheShape) {
    if (!dovel_testing::have_tool("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed; skipping";
    for (const auto dash : {items::Dash::Dashed, items::Dash::Dotted, items::Dash::DashDot}) {
        // A 10-point line along y = 20: ink on it, and gaps between its
        // dashes or dots.
        const auto g = rendered({items::Item(items::Line{10, 20, 190, 20, 10, {0, 0, 0}, dash})});
        ASSERT_TRUE(g);
        std::size_t ink = 0, gaps = 0;
        // Samples 176 pixels along the middle of the stroke, staying 2 points clear of its ends. A
        // solid line would leave no gaps and a lost line no ink, so both counts are needed.
        for (std::size_t x = 12; x < 188; ++x) ((*g)[20 * 200 + x] < 128 ? ink : gaps) += 1;
        EXPECT_GT(ink, 20u) << static_cast<int>(dash);
        EXPECT_GT(gaps, 20u) << static_cast<int>(dash);
    }
    const std::vector<Paint> paints = {
        {Paint::Kind::Hatch, Paint::Type::CrossHatch, {0, 0, 0}, 0.5},
        {Paint::Kind::Hatch, Paint::Type::DiagonalRight, {0, 0, 0}, 0.5},
        {Paint::Kind::Stipple, Paint::Type::CrossHatch, {0, 0, 0}, 0.5},
        {Paint::Kind::Linear, Paint::Type::ToRight, {0, 0, 0}, 0.5},
        {Paint::Kind::Radial, Paint::Type::ToEdge, {0, 0, 0}, 0.5},
    };
    for (const auto& p : paints) {
        // An ellipse in the box (20, 20) to (180, 120) with no stroke,
        // painted from white to black.
        items::BorderBox b;
        b.arc = true;
        // The rectangle is x, y, width, height, so the centre is (100, 70) and the radii are 80
        // and 50. The sampled corner (22, 22) gives 0.95 + 0.92, well over 1 and so outside the
        // ellipse; paint there would mean that the clip is the box.
        b.rect = {20, 20, 160, 100};
        b.fill = dovel_xfa::model::Color{1, 1, 1};
        b.paint = p;
        b.stroke_style = 2;
        const auto g = rendered({items::Item(b)});
        ASSERT_TRUE(g);
        std::size_t inside = 0;
        // The sampled block lies wholly inside the ellipse: its corner (50, 40) gives 0.39 + 0.36,
        // below 1. Pixels darker than 250 must therefore come from the second colour, as the base
        // is white.
        for (std::size_t y = 40; y < 100; ++y)
            for (std::size_t x = 50; x < 150; ++x) inside += (*g)[y * 200 + x] < 250 ? 1 : 0;
        EXPECT_GT(inside, 100u) << static_cast<int>(p.kind);
        // The box's corners lie outside the ellipse.
        for (const auto [x, y] : {std::pair{22, 22}, std::pair{177, 22}, std::pair{22, 117}, std::pair{177, 117}})
            EXPECT_GE((*g)[static_cast<std::size_t>(y) * 200 + static_cast<std::size_t>(x)], 250)
                << static_cast<int>(p.kind) << " at " << x << "," << y;
        // Nothing outside the box.
        EXPECT_GE((*g)[150 * 200 + 100], 250) << static_cast<int>(p.kind);
    }
}

}  // namespace draw_shapes
