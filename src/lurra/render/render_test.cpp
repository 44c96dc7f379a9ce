// The page renderer: page sizes, the page drawing entry (buffer check,
// background, page-box clip, coverage budget), the annotation passes with
// their skip rules, and the device's stroke, dash, culling, recolouring and
// outline-cache rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lurra/interpret/font/font.h"
#include "lurra/render/render.h"
#include "lurra/render/renderer.h"
#include "lurra/syntax/pdf.h"
#include "lurra/render/render_test_util.h"

namespace lurra {
namespace {

using namespace render_test;


// No case draws anything: the page content is empty and just the size is asked for. A given width
// or height wins; otherwise the page dimension is multiplied by the scale, floored and brought
// into 16 bits. At scale 200 the width 122,400 stops at 65535, and a NaN product fails the `v > 0`
// check in `saturated` and gives 0.
TEST(RenderSize, PageBoxUserUnitRotationScalesAndOverrides) {
    struct Case {
        const char* name;
        std::string entries;
        RenderSettings settings;
        std::uint16_t w, h;
    };
    // Without these two values the same page at scale 1 would be 612 x 792; they replace the
    // computed size and are not scaled.
    RenderSettings explicit_size = at_scale(1);
    explicit_size.width = 7;
    explicit_size.height = 9;
    // The 150 dpi row depends on float rounding. 150/72 is stored slightly below 2.08333, so 792
    // times it falls just under 1650 and floors to 1649, while 612 times it rounds to 1275
    // exactly. Doing this arithmetic in double would floor the width to 1274.
    const Case cases[] = {
        {"letter at 96 dpi", "/MediaBox [0 0 612 792]", at_scale(96.0f / 72), 816, 1056},
        {"letter at 150 dpi, floored", "/MediaBox [0 0 612 792]", at_scale(150.0f / 72), 1275, 1649},
        {"rotated", "/MediaBox [0 0 612 792] /Rotate 90", at_scale(1), 792, 612},
        {"user unit 2", "/MediaBox [0 0 100 50] /UserUnit 2", at_scale(1), 200, 100},
        {"crop outside media", "/MediaBox [0 0 100 100] /CropBox [200 200 300 300]", at_scale(1), 100, 100},
        {"saturated", "/MediaBox [0 0 612 792]", at_scale(200), 65535, 65535},
        {"explicit", "/MediaBox [0 0 612 792]", explicit_size, 7, 9},
        {"NaN scale", "/MediaBox [0 0 612 792]", at_scale(std::numeric_limits<float>::quiet_NaN()), 0, 0},
    };
    for (const auto& c : cases) {
        const auto doc = open(page_pdf(c.entries, ""));
        ASSERT_TRUE(doc) << c.name;
        const auto [w, h] = render_size(doc->pages.get(0), c.settings);
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
    }
}

TEST(RenderInto, BufferBackgroundClipAndContent) {
    // A blue square inside the crop box and a red one outside it.
    const auto doc = open(page_pdf("/MediaBox [0 0 100 100] /CropBox [0 0 50 100]",
                                   "0 0 1 rg 10 10 20 20 re f 1 0 0 rg 60 10 20 20 re f"));
    ASSERT_TRUE(doc);
    // The canvas takes its size from the crop box, so it is 50 pixels wide and the red square, at
    // x 60 to 80, lies beyond its right edge.
    const auto r = render(doc);
    ASSERT_EQ(r.w, 50);
    ASSERT_EQ(r.h, 100);
    EXPECT_EQ(r.at(20, 80), kBlue);  // y flipped: 100 − 20
    // Row 5 is near the top of the page, about y 94, where the content paints nothing, so the
    // background shows.
    EXPECT_EQ(r.at(5, 5), kWhite);
    EXPECT_TRUE(r.warnings.empty());

    // A buffer one byte short is left alone.
    std::vector<std::uint8_t> short_buf(50 * 100 * 4 - 1, 7);
    RenderCache cache;
    // The size check comes before any drawing: 50 x 100 x 4 is 20,000 bytes and the buffer has
    // 19,999. The fill value 7 would reveal even a written background.
    render_into(doc->pages.get(0), &doc->xref, cache, {}, at_scale(1), short_buf);
    EXPECT_EQ(short_buf, std::vector<std::uint8_t>(50 * 100 * 4 - 1, 7));

    // A transparent background leaves untouched pixels at zero.
    RenderSettings clear = at_scale(1);
    // The background is an ordinary fill laid under the page content, so clearing its alpha must
    // leave the opaque blue square as it was.
    clear.background = {0, 0, 0, 0};
    const auto t = render(doc, clear);
    EXPECT_EQ(t.at(5, 5), (Px{0, 0, 0, 0}));
    EXPECT_EQ(t.at(20, 80), kBlue);

    // Under a rotated page the square turns with it.
    const auto turned = render(open(page_pdf("/MediaBox [0 0 100 50] /Rotate 90", "0 0 1 rg 0 0 10 10 re f")));
    // A quarter turn swaps the sides, 100 x 50 to 50 x 100, and takes the page's bottom-left
    // corner, where the square sits, to the top-left of the canvas.
    ASSERT_EQ(turned.w, 50);
    ASSERT_EQ(turned.h, 100);
    EXPECT_EQ(turned.at(5, 5), kBlue);
}

TEST(RenderInto, LetsGoOfTheDocumentOnceDrawn) {
    // Nothing the drawing thread keeps after a page (its layer sets, say)
    // holds the document: once its callers let go of it, its bytes go.
    const std::string pdf = page_pdf("/MediaBox [0 0 20 20]", "0 0 1 rg 2 2 8 8 re f",
                                     {{10, "<< /Type /OCG /Name (hidden) >>"}});
    auto data = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
    // A weak pointer watches the bytes without keeping them alive. It must be taken before `data`
    // is moved into the document below, after which the test has no strong reference of its own.
    const std::weak_ptr<const std::vector<std::uint8_t>> watched = data;
    {
        auto doc = lurra_syntax::pdf::Pdf::new_with_password(std::move(data), {});
        ASSERT_TRUE(doc);
        RenderCache cache;
        std::vector<std::uint8_t> px(20 * 20 * 4);
        render_into((*doc)->pages.get(0), &(*doc)->xref, cache, {}, at_scale(1), px);
        // The document is still open here, so the bytes must still exist. Without this check the
        // last expectation could pass for a document that never held them.
        EXPECT_FALSE(watched.expired());
    }
    // By now the pixels, the cache and the document are gone, in that order. What could still hold
    // the bytes is thread state: `render_into` resets the thread's layer sets on leaving, through
    // the destructor of its local guard.
    EXPECT_TRUE(watched.expired());
}

TEST(RenderInto, PartialLastRowAndColumnTakeTheEdgeSamples) {
    // A page 100.5 (or 100.4) points square drawn at one pixel a point on a
    // canvas of 101 x 101 pixels (the page renderer rounds up): the last row
    // and column lie partly inside the box.
    // A full-page image (gray 40) covers them with its edge samples.
    const std::string gray(8 * 8, char(40)), large(300 * 300, char(40));
    // Each image is stretched over the whole page box, so every pixel probed below should be the
    // flat gray 40, with no trace of the background.
    const struct {
        const char* name;
        std::string entries, content;
        std::vector<std::pair<std::uint32_t, std::string>> extra;
        Px want;
    } cases[] = {
        {"an image", "/MediaBox [0 0 100.5 100.5] /Resources << /XObject << /Im 10 0 R >> >>",
         "q 100.5 0 0 100.5 0 0 cm /Im Do Q",
         {{10, "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 "
               "/Length 64 >>\nstream\n" + gray + "\nendstream"}},
         Px{40, 40, 40, 255}},
        {"an image reduced onto whole pixels on a page of 100.4 points",
         "/MediaBox [0 0 100.4 100.4] /Resources << /XObject << /Im 10 0 R >> >>",
         "q 100.4 0 0 100.4 0 0 cm /Im Do Q",
         {{10, "<< /Type /XObject /Subtype /Image /Width 300 /Height 300 /ColorSpace /DeviceGray "
               "/BitsPerComponent 8 /Length 90000 >>\nstream\n" + large + "\nendstream"}},
         Px{40, 40, 40, 255}},
        {"an image on a turned page", "/MediaBox [0 0 100.5 100.5] /Rotate 90 /Resources << /XObject << /Im 10 0 R >> >>",
         "q 100.5 0 0 100.5 0 0 cm /Im Do Q",
         {{10, "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 "
               "/Length 64 >>\nstream\n" + gray + "\nendstream"}},
         Px{40, 40, 40, 255}},
    };
    for (const auto& c : cases) {
        RenderSettings rs = at_scale(1);
        // The size has to be forced: `render_size` floors, so a page of 100.5 points at scale 1
        // would get 100 pixels and have no partial row or column to test.
        rs.width = rs.height = 101;
        const auto r = render(open(page_pdf(c.entries, c.content, c.extra)), rs);
        ASSERT_EQ(r.w, 101) << c.name;
        ASSERT_EQ(r.h, 101) << c.name;
        // The probes are the last column, the last row, their shared corner, and the first pixel
        // as a control. `page_clip` moves an edge at 100.5 out to 101 because the transform keeps
        // the box parallel to the axes; with the exact edge, the clip would cover just half of
        // pixel 100.
        EXPECT_EQ(r.at(100, 50), c.want) << c.name;
        EXPECT_EQ(r.at(50, 100), c.want) << c.name;
        EXPECT_EQ(r.at(100, 100), c.want) << c.name;
        EXPECT_EQ(r.at(0, 0), c.want) << c.name;
    }
}

TEST(RenderInto, FullCoverageBudgetIsWarned) {
    std::string content = "0 0 0 rg ";
    for (int i = 0; i < 50; ++i) content += "0 0 100 100 re f ";
    RenderSettings tight = at_scale(1);
    // `render_into` hands this limit to the raster context and then polls `coverage_full()` as the
    // stop condition of the content windows. Fifty fills of the full page are meant to exceed 64
    // by far.
    tight.max_coverage = 64;
    const auto r = render(open(page_pdf("/MediaBox [0 0 100 100]", content)), tight);
    // The whole list is compared, so exactly one entry has to come out, although `render_into` has
    // two places that can raise this warning.
    EXPECT_EQ(r.warnings, (std::vector<InterpreterWarning>{InterpreterWarning::ContentTruncated}));
}

// An annotation drawing a filled square of its colour over its /Rect.
std::string square_annot(const std::string& subtype, const std::string& rect, const std::string& more,
                         std::uint32_t ap) {
    // The appearance is an indirect reference, so the caller must add an object numbered `ap`.
    // `more` is pasted in as raw dictionary entries, for example "/F 2" for the flags.
    return "<< /Type /Annot /Subtype /" + subtype + " /Rect [" + rect + "] " + more + " /AP << /N " +
           std::to_string(ap) + " 0 R >> >>";
}

TEST(RenderInto, AnnotationPassesAndSkipRules) {
    struct Case {
        const char* name;
        std::string annots;  // the /Annots array's entries
        std::vector<std::pair<std::uint32_t, std::string>> objects;
        InterpreterSettings settings;
        Px at_10_10;  // page (10, 10)
        Px at_60_60;  // page (60, 60)
    };
    // Appearance streams 20 (red square) and 21 (blue square), 10 × 10 boxes.
    auto red = [](const std::string& sub, const std::string& rect, const std::string& more = "") {
        // The rectangle may differ from the appearance's own 10 x 10 box; the box is mapped onto
        // /Rect, so a rectangle of 0 0 20 20 shows a square of twice the size.
        return square_annot(sub, rect, more, 20);
    };
    auto blue = [](const std::string& sub, const std::string& rect, const std::string& more = "") {
        return square_annot(sub, rect, more, 21);
    };
    InterpreterSettings only_links;
    only_links.only_links_and_widgets = true;
    InterpreterSettings no_annots;
    no_annots.draw_annotations = false;
    // In the first row both annotations share a rectangle and the widget is listed first, yet blue
    // must win: widgets are drawn in a later pass than the others. Among the flags, 1 is
    // invisible, 2 hidden and 32 no-view. The highlight rows have no /AP, so their drawing comes
    // from /QuadPoints, which holds eight numbers a quadrilateral; seven make none. Red multiplied
    // onto white stays red.
    const Case cases[] = {
        {"widget before square stays on top", "10 0 R 11 0 R",
         {{10, blue("Widget", "0 0 20 20")}, {11, red("Square", "0 0 20 20")}}, {}, kBlue, kWhite},
        {"entries that are not dictionaries are passed over", "5 null 12 0 R 10 0 R 11 0 R",
         {{10, red("Square", "0 0 20 20")}, {11, blue("Widget", "50 50 70 70")}}, {}, kRed, kBlue},
        {"hidden and no-view flags", "10 0 R 11 0 R",
         {{10, red("Square", "0 0 20 20", "/F 2")}, {11, blue("Square", "50 50 70 70", "/F 32")}}, {}, kWhite, kWhite},
        {"popup never drawn, invisible standard drawn", "10 0 R 11 0 R",
         {{10, red("Popup", "0 0 20 20")}, {11, blue("Square", "50 50 70 70", "/F 1")}}, {}, kWhite, kBlue},
        {"invisible unknown subtype not drawn", "10 0 R", {{10, red("Zork", "0 0 20 20", "/F 1")}}, {}, kWhite, kWhite},
        {"reply drawn only as a group", "10 0 R 11 0 R",
         {{10, red("Text", "0 0 20 20", "/IRT 11 0 R")}, {11, blue("Text", "50 50 70 70", "/IRT 10 0 R /RT /Group")}},
         {}, kWhite, kBlue},
        {"links and widgets only", "10 0 R 11 0 R",
         {{10, red("Square", "0 0 20 20")}, {11, blue("Link", "50 50 70 70")}}, only_links, kWhite, kBlue},
        {"annotations switched off", "10 0 R", {{10, red("Square", "0 0 20 20")}}, no_annots, kWhite, kWhite},
        {"empty box draws nothing", "10 0 R", {{10, square_annot("Square", "0 0 20 20", "", 22)}}, {}, kWhite, kWhite},
        {"highlight without appearance multiplies", "10 0 R",
         {{10, "<< /Subtype /Highlight /Rect [0 0 20 20] /QuadPoints [0 20 20 20 0 0 20 0] /C [1 0 0] >>"}}, {}, kRed,
         kWhite},
        {"highlight of seven numbers draws nothing", "10 0 R",
         {{10, "<< /Subtype /Highlight /Rect [0 0 20 20] /QuadPoints [0 20 20 20 0 0 20] /C [1 0 0] >>"}}, {}, kWhite,
         kWhite},
    };
    for (const auto& c : cases) {
        // The table is const and shared, so each case works on a copy, to which the common
        // appearance streams and the damaged object are added.
        auto objects = c.objects;
        auto form = [](const std::string& bbox, const std::string& content) {
            return "<< /Type /XObject /Subtype /Form /BBox [" + bbox + "] /Length " + std::to_string(content.size()) +
                   " >>\nstream\n" + content + "\nendstream";
        };
        objects.push_back({20, form("0 0 10 10", "1 0 0 rg 0 0 10 10 re f")});
        objects.push_back({21, form("0 0 10 10", "0 0 1 rg 0 0 10 10 re f")});
        // The box has zero width, so nothing may appear even though the stream itself fills a 10 x
        // 10 square.
        objects.push_back({22, form("0 0 0 10", "1 0 0 rg 0 0 10 10 re f")});
        objects.push_back({12, "<< /Type /Annot"});  // damaged: not a dictionary
        // The page content is empty, which means that any colour found below was put there by an
        // annotation.
        const auto doc = open(page_pdf("/MediaBox [0 0 100 100] /Annots [" + c.annots + "]", "", objects));
        ASSERT_TRUE(doc) << c.name;
        const auto r = render(doc, at_scale(1), c.settings);
        // The y axis is flipped on a page 100 high: page (10, 10) is read at row 90 and page (60,
        // 60) at row 40.
        EXPECT_EQ(r.at(10, 90), c.at_10_10) << c.name;
        EXPECT_EQ(r.at(60, 40), c.at_60_60) << c.name;
    }
}

TEST(RendererDevice, StrokeWidthBounds) {
    struct Case {
        const char* name;
        float line_width;
        Affine t;
        float min_pixels;
        bool keep_thin;
        float expected;
    };
    const Affine unit{};
    // Widths are in user space while the minimum is in pixels, so the minimum is divided by the
    // matrix scale. With the axes swapped and scaled by 2, one pixel is 0.5 units; at scale 100 it
    // is 0.01. The cap for this canvas is 4 x (100 + 100) = 800. A zero matrix has no scale to
    // divide by, and the width passes through.
    const Case cases[] = {
        {"hairline widened to a pixel", 0.1f, unit, renderer::MIN_STROKE_PIXELS, false, 1.0f},
        {"text hairline to a quarter pixel", 0.1f, unit, renderer::MIN_TEXT_STROKE_PIXELS, false, 0.25f},
        {"thin kept in cells and glyphs", 0.1f, unit, renderer::MIN_STROKE_PIXELS, true, 0.1f},
        {"zero taken as 0.01", 0.0f, Affine{{100, 0, 0, 100, 0, 0}}, renderer::MIN_STROKE_PIXELS, false, 0.01f},
        {"scaled hairline", 0.1f, Affine{{0, 2, 2, 0, 0, 0}}, renderer::MIN_STROKE_PIXELS, false, 0.5f},
        {"capped at 4 × (w + h)", 1e6f, unit, renderer::MIN_STROKE_PIXELS, false, 800.0f},
        {"no cap for a zero scale", 1e6f, Affine{{0, 0, 0, 0, 0, 0}}, renderer::MIN_STROKE_PIXELS, true, 1e6f},
    };
    // The two trailing numbers are the canvas width and height, from which the upper cap is worked
    // out.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(renderer::stroke_width(c.line_width, c.t, c.min_pixels, c.keep_thin, 100, 100), c.expected)
            << c.name;
}

TEST(RendererDevice, DashGuard) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Path line100{PathEl::move_to({0, 0}), PathEl::line_to({100, 0})};
    const Path line1e6{PathEl::move_to({0, 0}), PathEl::line_to({1e6, 0})};
    // 250,000 ÷ 2 dashes of 2 + 2 units: a line of 499,998 units is dashed,
    // one of 500,002 is not.
    const Path just_under{PathEl::move_to({0, 0}), PathEl::line_to({499'996, 0})};
    // An array with an odd count repeats with its roles swapped, so {2} has a period of 4 units,
    // not 2. The two lengths lie one period either side of 500,000: 499,996 / 4 is 124,999 repeats
    // and 500,004 / 4 is 125,001.
    const Path just_over{PathEl::move_to({0, 0}), PathEl::line_to({500'004, 0})};
    struct Case {
        const char* name;
        Path path;
        std::vector<float> dashes;
        std::vector<double> expected;
    };
    // An empty result means the line is not dashed. Single zeros are accepted as long as the sum
    // is above zero. Dashes {1, 1} over a million units would make 500,000 repeats and are
    // refused.
    const Case cases[] = {
        {"negative entry", line100, {3, -1}, {}},
        {"NaN entry", line100, {nan}, {}},
        {"empty", line100, {}, {}},
        {"zero sum", line100, {0, 0}, {}},
        {"minus zero allowed", line100, {-0.0f, 5}, {-0.0, 5}},
        {"too many dashes", line1e6, {1, 1}, {}},
        {"ordinary dashes", line100, {5, 5}, {5, 5}},
        {"odd array counted doubled", just_under, {2}, {2}},
        {"odd array past the estimate", just_over, {2}, {}},
    };
    // The odd array comes back as given, {2}, and is doubled for the estimate alone. Minus zero
    // compares equal to zero, so its sign is not checked.
    for (const auto& c : cases) EXPECT_EQ(renderer::guarded_dashes(c.path, c.dashes), c.expected) << c.name;
}

TEST(RendererDevice, CullingBeforeAnyPaint) {
    // Three corners and a close: what counts for culling is the bounding box, 0 to 10 on both
    // axes.
    const Path square{PathEl::move_to({0, 0}), PathEl::line_to({10, 0}), PathEl::line_to({10, 10}),
                      PathEl::close()};
    struct Case {
        const char* name;
        Affine t;
        double extent;
        bool expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // On the x axis, a shift of -20 puts the box at -20 to -10, outside the margin; -12 puts it at
    // -12 to -2, just touching it. A shift of -30 ends at -20, and a stroke extent of 20 brings
    // that back to 0.
    const Case cases[] = {
        {"on the canvas", Affine{}, 0, true},
        {"far left", Affine{{1, 0, 0, 1, -20, 0}}, 0, false},
        {"within the 2-pixel margin", Affine{{1, 0, 0, 1, -12, 0}}, 0, true},
        {"brought in by the stroke extent", Affine{{1, 0, 0, 1, -30, 0}}, 20, true},
        {"below the canvas", Affine{{1, 0, 0, 1, 0, 200}}, 0, false},
        // Nothing known of where it lands: not skipped.
        {"NaN matrix", Affine{{nan, 0, 0, 1, 0, 0}}, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(renderer::may_paint_canvas(square, c.t, c.extent, 100, 100), c.expected) << c.name;
    // An empty path is known to paint nothing and is culled, unlike the NaN matrix above, where
    // the position is unknown and the path must be kept.
    EXPECT_FALSE(renderer::may_paint_canvas({}, Affine{}, 0, 100, 100));
}

TEST(RendererDevice, ClipsHoldingTheCanvasAreCountedNotPushed) {
    // Each clip drawn through the device against the same clip handed to the
    // render context itself: the pixels agree, and only rectangles holding
    // the whole canvas are skipped.
    const auto quad = [](std::array<li::types::Point, 4> p, bool close) {
        Path path{PathEl::move_to(p[0]), PathEl::line_to(p[1]), PathEl::line_to(p[2]), PathEl::line_to(p[3])};
        // Both ways of returning to the first corner have to be recognised as a rectangle: the
        // close verb and an explicit line.
        path.push_back(close ? PathEl::close() : PathEl::line_to(p[0]));
        return path;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Path clip;
        bool skipped;
    };
    // The skip needs an axis-parallel rectangle that holds the 40 x 30 canvas. The bow-tie has the
    // canvas corners as its points, so its bounding box fits, but its area leaves out two
    // triangles. The diamond does contain the canvas and is still pushed, because it is no such
    // rectangle. A millionth of a pixel is tolerated; half a pixel is not.
    const Case cases[] = {
        {"the canvas", quad({{{0, 0}, {40, 0}, {40, 30}, {0, 30}}}, true), true},
        {"a larger box, clockwise, closed by a line", quad({{{-5, -5}, {-5, 50}, {60, 50}, {60, -5}}}, false), true},
        {"a millionth of a pixel short", quad({{{0, 30}, {39.999999, 30}, {39.999999, 0}, {0, 0}}}, true), true},
        {"half a pixel short", quad({{{0, 0}, {39.5, 0}, {39.5, 30}, {0, 30}}}, true), false},
        {"a bow-tie over the corners", quad({{{0, 0}, {40, 30}, {40, 0}, {0, 30}}}, true), false},
        {"a diamond around the canvas", quad({{{20, -40}, {80, 15}, {20, 70}, {-40, 15}}}, true), false},
        {"a NaN corner", quad({{{nan, 0}, {40, 0}, {40, 30}, {0, 30}}}, true), false},
    };
    // The shape reaches past the left, top, right and bottom edges of the canvas, so it paints
    // along the borders, where a clip wrongly skipped would show.
    const Path ring{PathEl::move_to({-10, -10}), PathEl::line_to({50, 5}), PathEl::line_to({15, 45}),
                    PathEl::close()};
    li::types::Paint paint;
    paint.color = li::types::PaintColor{nullptr, li::types::Components{0.2f, 0.4f, 0.6f}, 0.7f};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> through_device(40 * 30 * 4), direct(40 * 30 * 4);
        {
            sprent_cpu::render::RenderContext rc(40, 30);
            renderer::Renderer dev(rc, nullptr, std::nullopt, false);
            dev.push_clip_path(c.clip, li::types::FillRule::NonZero);
            // There is one flag for each clip pushed, skipped or not. The matching pop reads it to
            // know whether the raster context has a clip to remove, so pushes and pops must stay
            // paired.
            ASSERT_EQ(dev.clips_skipped.size(), 1u) << c.name;
            EXPECT_EQ(dev.clips_skipped.back(), c.skipped) << c.name;
            dev.fill_path(ring, Affine{}, paint, li::types::FillRule::NonZero, false);
            dev.pop_clip_path();
            EXPECT_TRUE(dev.clips_skipped.empty()) << c.name;
            rc.render_to_buffer(sprent_cpu::render::Resources{}, through_device, 40, 30, 0);
        }
        {
            sprent_cpu::render::RenderContext rc(40, 30);
            renderer::Renderer dev(rc, nullptr, std::nullopt, false);
            std::vector<sprent_common::flatten::PathEl> clip;
            for (const PathEl& e : c.clip) {
                sprent_common::flatten::PathEl o;
                // The cast relies on both verb enumerations using the same values in the same
                // order; reordering one of them would silently change the shape.
                o.verb = static_cast<sprent_common::flatten::PathVerb>(e.verb);
                for (std::size_t i = 0; i < 3; ++i) o.p[i] = {e.p[i].x, e.p[i].y};
                clip.push_back(o);
            }
            // The context takes the clip's fill rule from its own state, whereas the device
            // receives it as an argument, so it is set here before the push.
            rc.set_fill_rule(sprent_common::strip::FillRule::NonZero);
            rc.push_clip_path(clip);
            // The fill goes through the device in both runs, so the way the clip was applied is
            // the one difference left between the two buffers.
            dev.fill_path(ring, Affine{}, paint, li::types::FillRule::NonZero, false);
            rc.pop_clip_path();
            rc.render_to_buffer(sprent_cpu::render::Resources{}, direct, 40, 30, 0);
        }
        EXPECT_EQ(through_device, direct) << c.name;
    }
}

// A glyph outline's box is worked out once per outline object and kept by
// its cache key: the box a fill culls by is always the box of the outline
// object filled, whether it is kept, an outline object made again under the
// same key, or past the number kept; and a fill with the kept box paints what
// a fill that measures the path paints.
TEST(RendererDevice, OutlineBoxesFollowTheOutlineObjectFilled) {
    const auto shape = [](double x0, double y0, double x1, double y1) {
        return std::make_shared<const Path>(Path{PathEl::move_to({x0, y0}), PathEl::line_to({x1, y0}),
                                                 PathEl::curve_to({x1, y1}, {x0, y1}, {x0, y0}), PathEl::close()});
    };
    const auto same = [](const renderer::PathBounds& a, const renderer::PathBounds& b) {
        return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 && a.points == b.points;
    };
    sprent_cpu::render::RenderContext rc(40, 30);
    renderer::Renderer dev(rc, nullptr, std::nullopt, false);
    const li::cache::Key128 key{1, 2};
    auto small = shape(0, 0, 5, 5);
    EXPECT_TRUE(same(dev.outline_bounds(key, small), renderer::path_bounds(*small)));
    // The repeated call has the same key and the same object, the case in which a kept box may be
    // returned; it has to equal a fresh measurement.
    EXPECT_TRUE(same(dev.outline_bounds(key, small), renderer::path_bounds(*small)));
    // Another object under the same key, while the first is alive and after
    // it is gone (its place may be given to the next outline).
    auto large = shape(-100, -50, 300, 400);
    EXPECT_TRUE(same(dev.outline_bounds(key, large), renderer::path_bounds(*large)));
    small.reset();
    large.reset();
    // The allocator may place this outline where `small` or `large` was. A comparison of bare
    // addresses could then take it for the old object and return a box such as 0 to 5 instead of
    // 10 to 12.
    auto again = shape(10, 10, 12, 12);
    EXPECT_TRUE(same(dev.outline_bounds(key, again), renderer::path_bounds(*again)));
    const auto empty = std::make_shared<const Path>();
    EXPECT_FALSE(dev.outline_bounds(li::cache::Key128{3, 4}, empty).points);
    // Past the number kept, boxes are still the outlines' own.
    std::vector<std::shared_ptr<const Path>> many;
    for (std::uint64_t k = 0; k < renderer::Renderer::OUTLINE_BOUNDS_KEPT + 10; ++k) {
        // Each outline is one unit wider than the last, so a box returned for the wrong key cannot
        // pass. Holding them in `many` keeps all the objects alive and their addresses distinct.
        many.push_back(shape(0, 0, 1 + static_cast<double>(k), 2));
        ASSERT_TRUE(same(dev.outline_bounds(li::cache::Key128{100 + k, 7}, many.back()), renderer::path_bounds(*many.back())))
            << k;
    }
    EXPECT_LE(dev.outline_boxes.size(), renderer::Renderer::OUTLINE_BOUNDS_KEPT);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The glyph's box is 10 x 8 and the canvas 40 x 30. The places cover it fully inside, cut by
    // the right and bottom edges, beyond the left edge at -4 and at -10, turned and doubled, far
    // below, and at an unknown position.
    const Affine places[] = {Affine{},
                             Affine{{1, 0, 0, 1, 35, 25}},
                             Affine{{1, 0, 0, 1, -14, 0}},
                             Affine{{1, 0, 0, 1, -20, 0}},
                             Affine{{0, 2, -2, 0, 10, -9}},
                             Affine{{1, 0, 0, 1, 0, 500}},
                             Affine{{nan, 0, 0, 1, 0, 0}}};
    li::types::Paint paint;
    paint.color = li::types::PaintColor{nullptr, li::types::Components{0.2f, 0.4f, 0.6f}, 1.0f};
    const auto glyph = shape(0, 0, 10, 8);
    for (std::size_t k = 0; k < std::size(places); ++k) {
        std::vector<std::uint8_t> kept(40 * 30 * 4), measured(40 * 30 * 4);
        {
            sprent_cpu::render::RenderContext c(40, 30);
            renderer::Renderer d(c, nullptr, std::nullopt, false);
            d.fill_path(*glyph, d.outline_bounds(key, glyph), places[k], paint, li::types::FillRule::NonZero, true);
            // The renderer is new for each place, so the first fill measures the outline and this
            // second one can use the kept box.
            d.fill_path(*glyph, d.outline_bounds(key, glyph), places[k], paint, li::types::FillRule::NonZero, true);
            c.render_to_buffer(sprent_cpu::render::Resources{}, kept, 40, 30, 0);
        }
        {
            sprent_cpu::render::RenderContext c(40, 30);
            renderer::Renderer d(c, nullptr, std::nullopt, false);
            d.fill_path(*glyph, places[k], paint, li::types::FillRule::NonZero, true);
            // This run also fills twice, because the partly covered edge pixels grow darker with a
            // second fill and the buffers are compared byte for byte.
            d.fill_path(*glyph, places[k], paint, li::types::FillRule::NonZero, true);
            c.render_to_buffer(sprent_cpu::render::Resources{}, measured, 40, 30, 0);
        }
        EXPECT_EQ(kept, measured) << "place " << k;
    }
}

TEST(RendererDevice, RecolouringByLuminance) {
    // The order is `dark_only`, `all_paths`, text colour, background colour.
    const ColorReplacement warm{false, true, {20, 20, 20}, {250, 240, 200}};
    const ColorReplacement dark{true, true, {255, 255, 255}, {0, 0, 0}};
    const ColorReplacement text_only{false, false, {255, 255, 255}, {0, 0, 0}};
    struct Case {
        const char* name;
        ColorReplacement r;
        Px in;
        bool text;
        Px out;
    };
    // Each channel runs from the text colour to the background by luminance. Grey 128 is 0.502, so
    // red becomes 20 + 0.502 x 230 = 135. Pure red has a luminance of about 0.21, above the 0.1
    // limit for dark colours; blue 80 has about 0.023 and goes to 255 x (1 - 0.023) = 249.
    const Case cases[] = {
        {"black to text colour", warm, {0, 0, 0, 255}, false, {20, 20, 20, 255}},
        {"white to background", warm, {255, 255, 255, 255}, false, {250, 240, 200, 255}},
        {"mid grey blends", warm, {128, 128, 128, 255}, false, {135, 130, 110, 255}},
        {"alpha kept", warm, {0, 0, 0, 128}, false, {20, 20, 20, 128}},
        {"red is not dark", dark, {255, 0, 0, 255}, false, {255, 0, 0, 255}},
        {"dark blue is", dark, {0, 0, 80, 255}, false, {249, 249, 249, 255}},
        {"paths left alone without all_paths", text_only, {0, 0, 0, 255}, false, {0, 0, 0, 255}},
        {"glyphs recoloured", text_only, {0, 0, 0, 255}, true, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.r.map(c.in, c.text), c.out) << c.name;

    // Drawn: a black rectangle under white-on-black with line art becomes
    // white on the black page; annotations keep their colours.
    RenderSettings rs = at_scale(1);
    rs.color_replacement = ColorReplacement{false, true, {255, 255, 255}, {0, 0, 0}};
    // `render_into` fills the background directly on the raster context, so the caller chooses the
    // black page here itself rather than relying on the replacement.
    rs.background = {0, 0, 0, 1};
    const auto r = render(open(page_pdf("/MediaBox [0 0 100 100]", "0 g 10 10 20 20 re f")), rs);
    EXPECT_EQ(r.at(20, 80), kWhite);
    EXPECT_EQ(r.at(60, 40), kBlack);
}

TEST(RendererDevice, GlyphOutlinesCachedAcrossPages) {
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    const auto doc = open(page_pdf("/MediaBox [0 0 200 100] /Resources << /Font << /F1 10 0 R >> >>",
                                   "BT /F1 40 Tf 10 30 Td (OOO) Tj ET", {{10, font}}));
    ASSERT_TRUE(doc);
    RenderCache cache;
    const auto& page = doc->pages.get(0);
    const auto [w, h] = render_size(page, at_scale(1));
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    render_into(page, &doc->xref, cache, {}, at_scale(1), px);
    ASSERT_EQ(cache.outline_cache->size(), 1u);  // one glyph, drawn three times
    // Holding this pointer keeps the outline's address in use, so an outline built anew for the
    // second page could not compare equal by chance.
    const auto first = cache.outline_cache->values().front();
    render_into(page, &doc->xref, cache, {}, at_scale(1), px);
    EXPECT_EQ(cache.outline_cache->size(), 1u);
    // Pointers are compared, not shapes: the second page must reuse the very same object.
    EXPECT_EQ(cache.outline_cache->values().front(), first);
    // The glyphs are drawn: some pixel of the first O is dark.
    bool dark = false;
    // The baseline at y 30 is row 70, and the probe runs 15 rows above it, across the sides of the
    // O. One channel of each pixel is enough for black on white.
    for (int x = 10; x < 40; ++x) dark |= px[(std::size_t(70 - 15) * w + x) * 4] < 128;
    EXPECT_TRUE(dark);
}

// A glyph filled again takes its outline-cache key, outline and box from
// the renderer's recent glyphs: each glyph's identifier is hashed once a
// page, however often it is drawn, and the page is drawn as before.
TEST(RendererDevice, GlyphIdentifiersHashedOncePerGlyph) {
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    struct Case {
        const char* text;
        std::uint64_t keys;
    };
    // The count follows distinct glyphs, not characters: "OQOQOQ" has two, and "ABCABCCBA" has
    // three in a changing order, so remembering just the last glyph would hash more often.
    const Case cases[] = {{"O", 1}, {"OOOOOO", 1}, {"OQOQOQ", 2}, {"ABCABCCBA", 3}, {"", 0}};
    for (const Case& c : cases) {
        const auto doc = open(page_pdf("/MediaBox [0 0 300 100] /Resources << /Font << /F1 10 0 R >> >>",
                                       std::string("BT /F1 30 Tf 10 30 Td (") + c.text + ") Tj ET", {{10, font}}));
        ASSERT_TRUE(doc);
        RenderCache cache;
        const auto& page = doc->pages.get(0);
        const auto [w, h] = render_size(page, at_scale(1));
        std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
        // The counter is read through a static function and carries on from earlier renders, so
        // the difference is what counts.
        const std::uint64_t before = renderer::Renderer::glyph_keys_made();
        render_into(page, &doc->xref, cache, {}, at_scale(1), px);
        EXPECT_EQ(renderer::Renderer::glyph_keys_made() - before, c.keys) << c.text;
        EXPECT_EQ(cache.outline_cache->size(), c.keys) << c.text;
    }
}

// A path of `n` line elements, told apart by its first point.
std::shared_ptr<const OutlinePath> numbered_path(int id, std::size_t n) {
    OutlinePath p;
    // `OutlineMap` charges for a path's capacity, not its size. Reserving up front keeps growth
    // from inflating it, so that equal `n` costs equal bytes.
    p.reserve(n);
    p.push_back(lurra_interpret::types::PathEl::move_to({double(id), 0}));
    while (p.size() < n) p.push_back(lurra_interpret::types::PathEl::line_to({double(p.size()), 1}));
    return std::make_shared<const OutlinePath>(std::move(p));
}

// The second half is the complement of the first, so different ids differ in both halves of the
// key.
lurra_interpret::cache::Key128 key_of(int id) { return {std::uint64_t(id), ~std::uint64_t(id)}; }

TEST(OutlineMap, KeepsWithinItsBytesDroppingTheLeastRecentlyUsed) {
    constexpr std::size_t kElements = 20;
    const std::size_t one = sizeof(lurra_interpret::types::PathEl) * kElements;
    // Room for thirty paths by their elements alone; since each entry is also charged for its
    // bookkeeping, fewer than thirty fit.
    const std::size_t budget = one * 30;
    OutlineMap map(budget);
    const auto hot = map.insert(key_of(0), numbered_path(0, kElements));
    for (int id = 1; id <= 200; ++id) {
        // This lookup is what saves key 0. It stamps the entry with the current insertion count,
        // which ties it with the newest earlier entry, and `trim` drops the older ones first and
        // reaches its goal before getting that far.
        ASSERT_EQ(map.find(key_of(0)), hot) << "the outline used after every insertion stays, " << id;
        map.insert(key_of(id), numbered_path(id, kElements));
        ASSERT_LE(map.bytes(), budget) << id;
        ASSERT_TRUE(map.find(key_of(id))) << "the outline just kept stays, " << id;
    }
    EXPECT_GT(map.size(), 10u);  // trimmed to three quarters, not emptied
    // Key 1 was last used right after its own insertion, so it was among the first to go.
    EXPECT_FALSE(map.find(key_of(1)));
    // A dropped outline is kept again when built again.
    const auto again = map.insert(key_of(1), numbered_path(1, kElements));
    EXPECT_EQ(map.find(key_of(1)), again);
    // Inserting under a kept key returns the kept outline and counts nothing.
    const std::size_t bytes = map.bytes();
    // The key is already present, so `insert` returns the kept path early; the new one is
    // discarded and its bytes are never added.
    EXPECT_EQ(map.insert(key_of(1), numbered_path(1, kElements)), again);
    EXPECT_EQ(map.bytes(), bytes);
    // An outline larger than the whole budget is kept alone until the next.
    map.insert(key_of(1000), numbered_path(1000, kElements * 100));
    // Two thousand elements exceed a budget of six hundred. `trim` drops everything else and
    // spares the entry just inserted, so `bytes()` may stand above the budget until the next
    // insertion.
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.find(key_of(1000)));
    // Now the large outline is the older entry and no longer the spared one, so the trim set off
    // by this insertion removes it.
    map.insert(key_of(1001), numbered_path(1001, kElements));
    EXPECT_FALSE(map.find(key_of(1000)));
    EXPECT_TRUE(map.find(key_of(1001)));
}

// Pages drawn with a cache too small for their glyphs come out as with an
// unbounded one, across pages, and the cache stays within its bytes.
TEST(RendererDevice, GlyphsDrawnThroughASmallOutlineCacheAsThroughALargeOne) {
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>";
    const auto doc =
        open(page_pdf("/MediaBox [0 0 300 200] /Resources << /Font << /F1 10 0 R >> >>",
                      "BT /F1 18 Tf 5 170 Td (ABCDEFGHIJKLMNOPQRSTUVWXYZ) Tj 0 -30 Td (abcdefghijklmnopqrstuvwxyz) Tj "
                      "0 -30 Td (0123456789 ZYXWVUTSRQ zyxwvutsrq) Tj 0 -30 Td (AaBbCcDdEe 9876543210) Tj ET",
                      {{10, font}}));
    ASSERT_TRUE(doc);
    const auto& page = doc->pages.get(0);
    const auto [w, h] = render_size(page, at_scale(1));
    auto draw = [&](RenderCache& cache) {
        std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
        // The second pass starts from whatever the first left in the cache, so the small cache has
        // to rebuild outlines that it dropped.
        for (int pass = 0; pass < 2; ++pass) render_into(page, &doc->xref, cache, {}, at_scale(1), px);
        return px;
    };
    RenderCache large;
    large.outline_cache = std::make_shared<OutlineMap>(std::size_t{1} << 30);
    const auto want = draw(large);
    // The text has 26 capitals, 26 small letters and 10 digits, 62 visible glyphs, which confirms
    // that the large cache dropped none of them.
    ASSERT_GT(large.outline_cache->size(), 60u);
    // The small budget is taken from the measured total, so it stays too small for the text even
    // if the size of an entry changes.
    const std::size_t small_bytes = large.outline_cache->bytes() / 8;
    RenderCache small;
    small.outline_cache = std::make_shared<OutlineMap>(small_bytes);
    // Dropping an entry must not affect drawing: lookups and insertions hand out shared pointers,
    // so an outline in use outlives its place in the map.
    EXPECT_EQ(draw(small), want);
    EXPECT_LE(small.outline_cache->bytes(), small_bytes);
    EXPECT_LT(small.outline_cache->size(), large.outline_cache->size());
}

}  // namespace
}  // namespace lurra

namespace lurra {
namespace {

// Hostile pages finish within the interpreter's and the rasteriser's
// budgets, with the warnings the budgets give.
TEST(RenderInto, HostilePagesStayBounded) {
    // Each line is 13 bytes, so the content is 13 million bytes, about two hundred times the
    // window size of 65,536.
    std::string million;
    for (int i = 0; i < 1'000'000; ++i) million += "0 0 5 5 re f\n";
    std::string nested;
    // The saves are never matched by a restore, and each matrix is the identity, so the square at
    // the end still belongs at the origin.
    for (int i = 0; i < 100'000; ++i) nested += "q 1 0 0 1 0 0 cm ";
    nested += "0 0 5 5 re f";
    std::string dangling;
    for (int i = 0; i < 100'000; ++i) dangling += "99 0 R ";
    struct Case {
        const char* name;
        std::string page_entries, content;
        Px at_2_2;
    };
    const Case cases[] = {
        {"a million paths", "/MediaBox [0 0 20 20]", million, kBlack},
        {"100,000 nested saves", "/MediaBox [0 0 20 20]", nested, kBlack},
        {"a matrix overflowing to infinity is not applied", "/MediaBox [0 0 20 20]",
         "1e300 0 0 1e300 0 0 cm 1e300 0 0 1e300 0 0 cm 0 0 5 5 re f", kBlack},
        {"100,000 dangling annotations", "/MediaBox [0 0 20 20] /Annots [" + dangling + "]", "0 0 5 5 re f", kBlack},
    };
    for (const auto& c : cases) {
        const auto doc = open(page_pdf(c.page_entries, c.content));
        ASSERT_TRUE(doc) << c.name;
        // Returning at all is part of the test, since the work for each page has to stay bounded.
        const auto r = render(doc);
        // Row 17 of 20 is page y 2 to 3, inside the 5 x 5 square. Since the content sets no
        // colour, the square has the default black.
        EXPECT_EQ(r.at(2, 17), c.at_2_2) << c.name;
    }
}

}  // namespace
}  // namespace lurra
