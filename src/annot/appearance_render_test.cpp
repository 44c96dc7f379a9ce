// A generated file with one comment of every kind drawn here (every line
// ending, every icon, clouds at three intensities) on pages turned by 0, 90,
// 180 and 270 degrees: redrawn, saved in full, checked by qpdf, and every
// comment shows ink in pdftoppm and in mutool.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/lookup.h"
#include "annot/render_compare.h"
#include "annot/test_util.h"
#include "cos/full_save.h"
#include "testing/corpus.h"

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;
namespace tu = dovel_annot::test_util;

// One comment of every kind, each in its own 70 x 80 cell; {x} {y} {X} {Y}
// are the cell's inner box.
std::vector<std::string> comment_bodies() {
    // Strings that pass through fmt::format double the braces of the cell placeholders, so that
    // {x} is left for fill_cell; the plain strings write them once.
    std::vector<std::string> out;
    for (const char* e : {"None", "Square", "Circle", "Diamond", "OpenArrow", "ClosedArrow", "Butt",
                          "ROpenArrow", "RClosedArrow", "Slash"})
        out.push_back(fmt::format("/Subtype /Line /C [0 0 1] /IC [1 0 0] /L [{{x}} {{cy}} {{X}} {{cy}}] "
                                  "/LE [/{0} /{0}]",
                                  e));
    // The leaders lift the line by 20 from the bottom of the cell and reach 5 beyond it, which
    // still lies inside the 60 high cell.
    out.push_back("/Subtype /Line /C [0 0.5 0] /L [{x} {y} {X} {y}] /LL 20 /LLE 5 /Cap true "
                  "/Contents (Cap) /LE [/OpenArrow /ClosedArrow]");
    out.push_back("/Subtype /Line /C [0 0 0] /L [{x} {cy} {X} {cy}] /Measure << >> "
                  "/DVMeasureValue (4 cm)");
    out.push_back("/Subtype /Square /C [1 0 0] /IC [1 1 0]");
    out.push_back("/Subtype /Square /C [0 0 1] /BS << /W 3 /S /D /D [4 2] >>");
    out.push_back("/Subtype /Circle /C [0 0.5 0] /IC [0.5 0.5 1] /RD [2 4 6 8]");
    for (const char* i : {"0.5", "1", "2"}) {
        out.push_back(fmt::format("/Subtype /Square /C [1 0 0] /BE << /S /C /I {} >>", i));
        out.push_back(fmt::format("/Subtype /Circle /C [0 0 1] /BE << /S /C /I {} >>", i));
        out.push_back(fmt::format("/Subtype /Polygon /C [0 0.5 0] /IC [0.8 1 0.8] /BE << /S /C /I {} >> "
                                  "/Vertices [{{x}} {{y}} {{X}} {{y}} {{cx}} {{Y}}]",
                                  i));
    }
    out.push_back("/Subtype /Polygon /C [1 0 1] /Vertices [{x} {y} {X} {y} {X} {Y} {x} {Y}]");
    out.push_back("/Subtype /PolyLine /C [0 0 0] /IC [1 0 0] /LE [/Circle /ClosedArrow] "
                  "/Vertices [{x} {y} {cx} {Y} {X} {y}]");
    // The first stroke has three points and takes the smoothed path; the second has one and takes
    // the dot path.
    out.push_back("/Subtype /Ink /C [0 0 1] /BS << /W 2 >> /InkList [[{x} {y} {cx} {Y} {X} {y}] [{x} {cy}]]");
    // Two points give a straight line, the remaining case of draw_ink.
    out.push_back("/Subtype /Ink /IT /FreehandHighlight /C [1 1 0] /CA 0.5 /BS << /W 12 >> "
                  "/InkList [[{x} {cy} {X} {cy}]]");
    for (const char* m : {"Highlight", "Underline", "StrikeOut", "Squiggly"})
        out.push_back(fmt::format("/Subtype /{} /C [1 0 0] /QuadPoints [{{x}} {{Y}} {{X}} {{Y}} {{x}} {{y}} {{X}} {{y}}]",
                                  m));
    out.push_back("/Subtype /Caret /C [0 0 1]");
    // The right inset of 20 leaves a strip beside the caret for the paragraph sign.
    out.push_back("/Subtype /Caret /Sy /P /RD [0 0 20 0]");
    // Has neither OC nor C, so the default colour is used. The next one has no QuadPoints and is
    // outlined along its Rect.
    out.push_back("/Subtype /Redact /QuadPoints [{x} {Y} {X} {Y} {x} {y} {X} {y}]");
    out.push_back("/Subtype /Redact /OC [0 0 1]");
    for (const char* icon : {"Comment", "Key", "Note", "Help", "NewParagraph", "Paragraph", "Insert",
                             "Check", "Circle", "Cross", "CrossHairs", "Star", "RightArrow", "UpArrow"})
        out.push_back(fmt::format("/Subtype /Text /Name /{}", icon));
    for (const char* icon : {"PushPin", "Paperclip", "Graph", "Tag"})
        out.push_back(fmt::format(
            "/Subtype /FileAttachment /Name /{} /FS << /Type /Filespec /F (a.txt) >>", icon));
    return out;
}

// Puts the cell's coordinates in place of the placeholders. For x = 20 the inner box ends at 70
// and {cx} becomes 45. The 50 by 60 size has to match the Rect the test writes.
std::string fill_cell(std::string body, double x, double y) {
    const double X = x + 50, Y = y + 60;
    const std::pair<const char*, double> keys[] = {{"{x}", x},          {"{y}", y},
                                                   {"{X}", X},          {"{Y}", Y},
                                                   {"{cx}", (x + X) / 2}, {"{cy}", (y + Y) / 2}};
    // The search restarts from the beginning after each replacement. It ends because the number
    // put in contains no placeholder.
    for (const auto& [k, v] : keys)
        for (auto at = body.find(k); at != std::string::npos; at = body.find(k))
            body.replace(at, std::string_view(k).size(), dovel_annot::modify::n(v));
    return body;
}

// Ties a comment to its page; the body is kept so that a failure can show which comment it was.
struct Placed {
    ObjRef ref;
    std::size_t page = 0;  // 0-based
    std::string body;
};

// Places the full set of comments on each of four pages that differ only in rotation, draws an
// appearance for each, then asks for ink from both renderers.
TEST(AppearanceRender, EveryKindShowsInkInBothRenderers) {
    for (const char* tool : {"qpdf", "pdftoppm", "mutool"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    const auto bodies = comment_bodies();
    const unsigned rotations[] = {0, 90, 180, 270};
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    std::vector<Placed> placed;
    // Comments are numbered from 100 upwards, clear of the catalog, the page tree and the pages 10
    // to 13.
    std::uint32_t next = 100;
    for (std::size_t p = 0; p < 4; ++p) {
        const std::uint32_t page = 10 + static_cast<std::uint32_t>(p);
        kids += fmt::format("{} 0 R ", page);
        std::string annots;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            // Eight cells in a row, rows going down from the top. Comment 9 lies in the second
            // column of the second row, at (90, 632). The 54 bodies fill seven rows, the lowest at
            // y = 232.
            const double x = 20 + 70.0 * static_cast<double>(i % 8);
            const double y = 712 - 80.0 * static_cast<double>(i / 8);
            const std::string body = fill_cell(bodies[i], x, y);
            b.object(next, fmt::format("<< /Type /Annot {} /Rect [{} {} {} {}] /P {} 0 R >>", body,
                                       x, y, x + 50, y + 60, page));
            annots += fmt::format("{} 0 R ", next);
            placed.push_back({ObjRef{next, 0}, p, body});
            ++next;
        }
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate {} "
                                   "/Annots [{}] >>",
                                   rotations[p], annots));
    }
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count 4 >>", kids));
    auto doc = tu::open_built(b);
    // Stops at the first comment that cannot be drawn, because the renderings below would mean
    // nothing for it.
    for (const auto& c : placed) ASSERT_TRUE(dovel_annot::draw::set_appearance(doc, c.ref)) << c.body;

    dovel_testing::TempDir dir;
    tu::save_drawn_and_bare(doc, {{10, 0}, {11, 0}, {12, 0}, {13, 0}}, dir.path());
    // A fatal assertion inside a helper leaves only that helper, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;

    // The same box as the MediaBox of the pages.
    const std::array<double, 4> crop{0, 0, 612, 792};
    for (std::size_t p = 0; p < 4; ++p) {
        // Page numbers count from 1 here, while Placed counts from 0.
        const int number = static_cast<int>(p) + 1;
        const auto ink = tu::page_ink(dir.path(), number);
        // Needed before the value is dereferenced in the loop.
        ASSERT_TRUE(ink);
        for (const auto& c : placed) {
            if (c.page != p) continue;
            const auto [pop, mu] =
                tu::ink_of(*ink, dovel_annot::lookup::annot_dict(doc, c.ref), crop, rotations[p]);
            // These checks do not stop the test, so one run names every comment that shows no ink,
            // for either renderer.
            EXPECT_GT(pop, 0u) << "pdftoppm, page " << number << ": " << c.body;
            EXPECT_GT(mu, 0u) << "mutool, page " << number << ": " << c.body;
        }
    }
}

}  // namespace
