#include "export/pptx.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "export/layout_fixtures.h"
#include "export/package_fixture.h"
#include "testing/corpus.h"
#include "testing/scratch.h"

namespace pptx_test {

namespace p = dovel_export::pptx;
namespace l = dovel_export::layout;
using dovel_export::layout::fixtures::blk;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using dovel_export::package_fixture::count;

class Pptx : public dovel_export::package_fixture::Package {
protected:
    void write(const std::vector<l::Page>& pages) { keep(p::pptx(pages, "Deck"), "out.pptx"); }
    std::string listing() const {
        std::string out;
        for (const auto& n : names()) out += n + "\n";
        return out;
    }
};

// Whether every offset and extent of the slide's shapes lies inside a slide
// of cx x cy EMU (the group's empty frame aside).
bool inside(const std::string& slide, std::int64_t cx, std::int64_t cy) {
    std::size_t at = 0;
    std::size_t shapes = 0;
    while ((at = slide.find("<a:off x=\"", at)) != std::string::npos) {
        long long x = 0, y = 0, w = 0, h = 0;
        if (std::sscanf(slide.c_str() + at, "<a:off x=\"%lld\" y=\"%lld\"/><a:ext cx=\"%lld\" cy=\"%lld\"", &x, &y, &w, &h) != 4)
            return false;
        at += 8;
        if (w == 0 && h == 0) continue;
        ++shapes;
        if (x < 0 || y < 0 || x + w > cx || y + h > cy) return false;
    }
    return shapes > 0;
}

l::Page page_of(double w, double h, std::vector<l::Block> blocks = {}) {
    l::Page page;
    page.width = w;
    page.height = h;
    page.blocks = std::move(blocks);
    return page;
}

TEST(PptxRuns, SizesColoursAndEscaping) {
    EXPECT_EQ(p::run_drawingml("a<&>b", 12, true, true, {1, 0, 0}),
              "<a:r><a:rPr sz=\"1200\" b=\"1\" i=\"1\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></a:rPr>"
              "<a:t>a&lt;&amp;&gt;b</a:t></a:r>");
    EXPECT_EQ(p::run_drawingml("\u2714 Yes", 12, false, false, {0, 0, 0}, dovel_export::layout::kSerif),
              "<a:r><a:rPr sz=\"1200\"><a:latin typeface=\"Segoe UI Symbol\"/></a:rPr><a:t>\u2714 </a:t></a:r>"
              "<a:r><a:rPr sz=\"1200\"><a:latin typeface=\"Times New Roman\"/></a:rPr><a:t>Yes</a:t></a:r>");
    EXPECT_EQ(p::run_drawingml("x", 0.5, false, false, {0, 0, 0}), "<a:r><a:rPr sz=\"100\"></a:rPr><a:t>x</a:t></a:r>");
    EXPECT_NE(p::run_drawingml("x", 5000, false, false, {0, 0, 0}).find("sz=\"400000\""), std::string::npos);
    EXPECT_NE(p::run_drawingml("x", kNaN, false, false, {0, 0, 0}).find("sz=\"1200\""), std::string::npos);
}

TEST_F(Pptx, EmptyListAndSlideSizes) {
    write({});
    EXPECT_NE(part("ppt/presentation.xml").find("<p:sldId id=\"256\" r:id=\"rIdSld1\"/></p:sldIdLst><p:sldSz cx=\"9144000\" cy=\"6858000\"/>"),
              std::string::npos);
    const auto slide = part("ppt/slides/slide1.xml");
    EXPECT_EQ(count(slide, "<p:cNvPr"), 1u);  // the group shape alone
    struct Case {
        double w, h;
        std::int64_t cx, cy, mx;
    } cases[] = {{595, 842, 595 * 12700, 842 * 12700, 595 * 12700 / 16}, {10, 10, 914400, 914400, 360000}, {5000, 100, 51206400, 1270000, 914400}};
    for (const auto& c : cases) {
        write({page_of(c.w, c.h, {blk("Only block", 72, 500, 200, 510)})});
        EXPECT_NE(part("ppt/presentation.xml").find(fmt::format("<p:sldSz cx=\"{}\" cy=\"{}\"/>", c.cx, c.cy)), std::string::npos)
            << c.w;
        // The page shown whole: the title shape at its block's place.
        const double k = std::fmin(static_cast<double>(c.cx) / (c.w * 12700), static_cast<double>(c.cy) / (c.h * 12700));
        const auto x = std::llround(72 * 12700 * k + (static_cast<double>(c.cx) - c.w * 12700 * k) / 2);
        const auto slide = part("ppt/slides/slide1.xml");
        if (c.w == 595) {
            EXPECT_NE(slide.find(fmt::format("<a:off x=\"{}\"", x)), std::string::npos) << slide;
        }
        EXPECT_TRUE(inside(slide, c.cx, c.cy)) << c.w;
    }
}

TEST_F(Pptx, TitleTextBoxesAndHeights) {
    // Two blocks share the largest size: the later is the title, not repeated.
    write({page_of(612, 792, {blk("First line.", 72, 700, 300, 712, 12), blk("Second line.", 72, 680, 300, 692, 12)})});
    auto slide = part("ppt/slides/slide1.xml");
    EXPECT_NE(slide.find("name=\"Title 2\""), std::string::npos);
    EXPECT_LT(slide.find("Second line."), slide.find("First line."));
    EXPECT_EQ(count(slide, "Second line."), 1u);
    // Each paragraph at its place on the page, its box high enough for its
    // lines at 1.2 times their size (24 pt: 28.8 pt) and raised 0.19 of its
    // size, where the slide sets its first baseline to meet the page's.
    write({page_of(612, 792, {blk("Title", 72, 740, 300, 760, 24), blk(std::string(130, 'x'), 72, 700, 500, 712, 12)})});
    slide = part("ppt/slides/slide1.xml");
    EXPECT_NE(slide.find(fmt::format("<a:off x=\"{}\" y=\"{}\"/><a:ext cx=\"{}\" cy=\"{}\"/>", 72 * 12700,
                                     (792 - 760) * 12700 - std::llround(0.19 * 24 * 12700),
                                     std::llround(228 * 12700 * 1.15), 365760)),
              std::string::npos)
        << slide;
    EXPECT_NE(slide.find(fmt::format("<a:off x=\"{}\" y=\"{}\"/>", 72 * 12700,
                                     (792 - 712) * 12700 - std::llround(0.19 * 12 * 12700))),
              std::string::npos);
    // A line at the bottom edge, lower than its box is high: the box moves
    // up to hold it on the slide.
    write({page_of(300, 144, {blk("Hello world", 0, 0, 100, 14.4, 18)})});
    slide = part("ppt/slides/slide1.xml");
    EXPECT_NE(slide.find(fmt::format("y=\"{}\"/><a:ext cx=\"{}\" cy=\"{}\"/>",
                                     (144 * 12700) - 274320 - std::llround(0.19 * 18 * 12700),
                                     std::llround(100 * 12700 * 1.15), 274320)),
              std::string::npos)
        << slide;
    // A page whose only block is its title.
    write({page_of(612, 792, {blk("Alone", 72, 700, 300, 712, 12)})});
    slide = part("ppt/slides/slide1.xml");
    EXPECT_EQ(count(slide, "<p:sp>"), 1u);
}

// A turned line (a watermark at 45 degrees, a label up the margin at 90)
// is one unwrapped line in a box along its baseline, as long as the line
// (15 % more) and one line high, whatever its frame on the page.
TEST_F(Pptx, TurnedLinesAreOneLineAlongTheirBaseline) {
    struct Case {
        double angle;
        double along, across;  // the line's length and height, points
    };
    for (const Case c : {Case{45, 420, 60}, Case{90, 300, 12}, Case{-30, 200, 24}}) {
        const double a = c.angle * 3.14159265358979323846 / 180;
        const double cs = std::fabs(std::cos(a)), sn = std::fabs(std::sin(a));
        const double w = c.along * cs + c.across * sn, h = c.along * sn + c.across * cs;
        l::Block mark = blk("CONFIDENTIAL", 100, 100, 100 + w, 100 + h, c.across / 1.2);
        mark.angle = c.angle;
        write({page_of(612, 792, {blk("Small words", 72, 720, 200, 728, 8), mark})});
        const auto slide = part("ppt/slides/slide1.xml");
        const auto at = slide.find("CONFIDENTIAL");
        ASSERT_NE(at, std::string::npos) << c.angle;
        const auto head = slide.rfind("<p:sp>", at);
        const std::string shape = slide.substr(head, at - head);
        long long cx = 0, cy = 0;
        const auto ext = shape.find("<a:ext ");
        ASSERT_NE(ext, std::string::npos);
        ASSERT_EQ(std::sscanf(shape.c_str() + ext, "<a:ext cx=\"%lld\" cy=\"%lld\"", &cx, &cy), 2) << shape;
        EXPECT_NEAR(static_cast<double>(cx), c.along * 12700 * 1.15, 12700) << c.angle << shape;
        EXPECT_NEAR(static_cast<double>(cy), c.across * 12700, 12700) << c.angle << shape;
        EXPECT_NE(shape.find("wrap=\"none\""), std::string::npos) << c.angle << shape;
        EXPECT_NE(shape.find(" rot=\""), std::string::npos) << c.angle;
        EXPECT_TRUE(inside(slide, 612 * 12700, 792 * 12700)) << c.angle;
    }
}

// The page's drawings are shapes at their places, behind its text.
TEST_F(Pptx, DrawingsAreShapesBehindTheText) {
    l::Page page = page_of(612, 792, {blk("Heading", 72, 740, 300, 760, 24)});
    page.shapes = {{{50, 720, 562, 748}, {0.15, 0.3, 0.6}, {}, 0}, {{120, 677.5, 540, 678.5}, {0, 0, 0}, {}, 0}};
    write({page});
    const auto slide = part("ppt/slides/slide1.xml");
    EXPECT_EQ(count(slide, "name=\"Shape "), 2u);
    EXPECT_NE(slide.find(fmt::format("<a:off x=\"{}\" y=\"{}\"/><a:ext cx=\"{}\" cy=\"{}\"/></a:xfrm><a:prstGeom "
                                     "prst=\"rect\"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val=\"264D99\"/>",
                                     50 * 12700, (792 - 748) * 12700, 512 * 12700, 28 * 12700)),
              std::string::npos)
        << slide;
    EXPECT_LT(slide.find("name=\"Shape "), slide.find("Heading"));
    EXPECT_TRUE(inside(slide, 612 * 12700, 792 * 12700));
}

// A drawn outline is a shape of custom geometry over its frame, its path
// in EMUs from the frame's corner: filled without a line, or stroked at
// its width without a fill.
TEST_F(Pptx, OutlinesAreShapesOfCustomGeometry) {
    l::Page page = page_of(612, 792, {blk("Heading", 72, 740, 300, 760, 24)});
    using K = l::PathStep;
    l::Shape filled{{100, 600, 200, 700}, {0.8, 0, 0}, {}, 0};
    filled.path = {{K::Move, {100, 600}}, {K::Curve, {100, 700, 200, 700, 200, 600}}, {K::Close, {}}};
    l::Shape stroked{{300, 500, 400, 550}, {0, 0, 0.7}, {}, 2};
    stroked.path = {{K::Move, {300, 550}}, {K::Line, {400, 500}}};
    page.shapes = {filled, stroked};
    write({page});
    const auto slide = part("ppt/slides/slide1.xml");
    constexpr std::int64_t e = 12700;
    EXPECT_NE(slide.find(fmt::format("<a:off x=\"{}\" y=\"{}\"/><a:ext cx=\"{}\" cy=\"{}\"/></a:xfrm><a:custGeom>", 100 * e,
                                     92 * e, 100 * e, 100 * e)),
              std::string::npos)
        << slide;
    EXPECT_NE(slide.find(fmt::format("<a:path w=\"{0}\" h=\"{0}\"><a:moveTo><a:pt x=\"0\" y=\"{0}\"/></a:moveTo>"
                                     "<a:cubicBezTo><a:pt x=\"0\" y=\"0\"/><a:pt x=\"{0}\" y=\"0\"/><a:pt x=\"{0}\" "
                                     "y=\"{0}\"/></a:cubicBezTo><a:close/></a:path></a:pathLst></a:custGeom><a:solidFill>"
                                     "<a:srgbClr val=\"CC0000\"/></a:solidFill><a:ln><a:noFill/></a:ln>",
                                     100 * e)),
              std::string::npos)
        << slide;
    EXPECT_NE(slide.find(fmt::format("<a:path w=\"{}\" h=\"{}\" fill=\"none\"><a:moveTo><a:pt x=\"0\" y=\"0\"/></a:moveTo>"
                                     "<a:lnTo><a:pt x=\"{}\" y=\"{}\"/></a:lnTo></a:path></a:pathLst></a:custGeom><a:noFill/>"
                                     "<a:ln w=\"{}\"><a:solidFill><a:srgbClr val=\"0000B3\"/>",
                                     100 * e, 50 * e, 100 * e, 50 * e, 2 * e)),
              std::string::npos)
        << slide;
    EXPECT_LT(slide.find("<a:custGeom>"), slide.find("Heading"));
    EXPECT_TRUE(inside(slide, 612 * e, 792 * e));
}

// Stroked outlines one after another in one colour and width are figures
// of one shape over the box around them; another colour, width or a fill
// starts a shape of its own.
TEST_F(Pptx, StrokedNeighboursOfOnePaintAreOneShape) {
    l::Page page = page_of(612, 792, {blk("Heading", 72, 740, 300, 760, 24)});
    page.shapes = dovel_export::layout::fixtures::stroked_neighbours();
    write({page});
    const auto slide = part("ppt/slides/slide1.xml");
    constexpr std::int64_t e = 12700;
    EXPECT_EQ(count(slide, "<a:custGeom>"), 5u) << slide;
    EXPECT_NE(slide.find(fmt::format("<a:off x=\"{}\" y=\"{}\"/><a:ext cx=\"{}\" cy=\"{}\"/></a:xfrm><a:custGeom>", 100 * e,
                                     192 * e, 300 * e, 100 * e)),
              std::string::npos)
        << slide;
    EXPECT_NE(slide.find(fmt::format("<a:path w=\"{0}\" h=\"{1}\" fill=\"none\"><a:moveTo><a:pt x=\"0\" y=\"{1}\"/>"
                                     "</a:moveTo><a:lnTo><a:pt x=\"{2}\" y=\"{3}\"/></a:lnTo><a:moveTo><a:pt x=\"{2}\" "
                                     "y=\"{3}\"/></a:moveTo><a:lnTo><a:pt x=\"{4}\" y=\"{5}\"/></a:lnTo><a:moveTo><a:pt "
                                     "x=\"{4}\" y=\"{5}\"/></a:moveTo><a:lnTo><a:pt x=\"{0}\" y=\"0\"/></a:lnTo></a:path>",
                                     300 * e, 100 * e, 100 * e, 50 * e, 200 * e, 80 * e)),
              std::string::npos)
        << slide;
    EXPECT_LT(slide.find("<a:ln w=\"25400\"><a:solidFill><a:srgbClr val=\"CC0000\"/>"),
              slide.find("<a:ln w=\"12700\"><a:solidFill><a:srgbClr val=\"CC0000\"/>"));
    EXPECT_TRUE(inside(slide, 612 * e, 792 * e));
}

TEST_F(Pptx, TablesSpansMergesAndPadding) {
    l::Page page = page_of(612, 792, {blk("Heading", 72, 740, 300, 760, 24), blk("Spanning title across", 72, 716, 262, 726)});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) page.blocks.push_back(blk("v", 72 + 100 * c, 700 - 14 * r - 10, 112 + 100 * c, 700 - 14 * r));
    write({page});
    const auto slide = part("ppt/slides/slide1.xml");
    EXPECT_NE(slide.find("<a:tc gridSpan=\"2\">"), std::string::npos);
    EXPECT_EQ(count(slide, "<a:tc hMerge=\"1\">"), 1u);
    // Four rows share the table's height on the page.
    EXPECT_EQ(count(slide, "<a:tr h="), 4u);
    EXPECT_TRUE(inside(slide, 612 * 12700, 792 * 12700));
    EXPECT_EQ(count(slide, "<a:gridCol "), 3u);
    EXPECT_NE(slide.find("uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\""), std::string::npos);
    // The title row covers 2 of 3 columns: one empty cell pads it.
    const auto first_row = slide.substr(slide.find("<a:tr "), slide.find("</a:tr>") - slide.find("<a:tr "));
    EXPECT_EQ(count(first_row, "<a:tc>") + count(first_row, "<a:tc "), 3u);
}

TEST_F(Pptx, PicturesNumberedAcrossSlidesScaledAndCentred) {
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{9, 9});
    std::vector<l::Page> pages(2, page_of(612, 792));
    l::Image wide;
    wide.data = data;
    wide.rect = {0, 0, 1200, 400};
    l::Image narrow = wide;
    narrow.rect = {0, 0, 100, 50};
    pages[0].images = {wide};
    pages[1].images = {narrow};
    write(pages);
    EXPECT_NE(listing().find("ppt/media/image1.png"), std::string::npos);
    EXPECT_NE(listing().find("ppt/media/image2.png"), std::string::npos);
    EXPECT_NE(part("ppt/slides/_rels/slide2.xml.rels").find("Id=\"rIdImg1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"../media/image2.png\""),
              std::string::npos);
    const std::int64_t w = 612 * 12700, h = 792 * 12700;
    // Wider than the page: kept inside the slide, from its left edge.
    const auto s1 = part("ppt/slides/slide1.xml");
    EXPECT_NE(s1.find(fmt::format("<a:off x=\"0\" y=\"{}\"/><a:ext cx=\"{}\"", h - 400 * 12700, w)), std::string::npos) << s1;
    EXPECT_TRUE(inside(s1, w, h));
    // A small picture keeps its size at its place.
    const auto s2 = part("ppt/slides/slide2.xml");
    EXPECT_NE(s2.find(fmt::format("<a:off x=\"0\" y=\"{}\"/><a:ext cx=\"1270000\" cy=\"635000\"/>", h - 50 * 12700)),
              std::string::npos);
}

// A page of 80 lines and a landscape page after a portrait one: every shape
// lies inside its slide; the landscape page is scaled to the slide's width,
// its text with it.
TEST_F(Pptx, EveryShapeLiesInsideItsSlide) {
    std::vector<l::Block> lines;
    for (int i = 0; i < 80; ++i) lines.push_back(blk(fmt::format("Line {} of the page", i), 72, 770 - 9.5 * i, 300, 778 - 9.5 * i, 8));
    l::Page landscape = page_of(1224, 792, {blk("Wide page text", 72, 700, 1100, 724, 24)});
    write({page_of(612, 792, lines), landscape});
    const std::int64_t w = 612 * 12700, h = 792 * 12700;
    const auto s1 = part("ppt/slides/slide1.xml");
    for (int i = 0; i < 80; ++i) EXPECT_NE(s1.find(fmt::format("Line {} of", i)), std::string::npos) << i;
    EXPECT_TRUE(inside(s1, w, h));
    const auto s2 = part("ppt/slides/slide2.xml");
    EXPECT_TRUE(inside(s2, w, h)) << s2;
    EXPECT_NE(s2.find("sz=\"1200\""), std::string::npos) << s2;  // 24 pt at half the size
}

TEST_F(Pptx, PicturesPastTheLimitsAreLeftOut) {
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(4, 1));
    std::vector<l::Page> pages(1002, page_of(612, 792));
    for (auto& page : pages) {
        l::Image image;
        image.data = data;
        image.rect = {0, 0, 10, 10};
        page.images.push_back(image);
    }
    const auto package = p::pptx_written(pages, "");
    EXPECT_EQ(package.pages_left_out, (std::vector<std::size_t>{1000, 1001}));
}

TEST_F(Pptx, EveryXmlPartIsWellFormed) {
    if (!dovel_testing::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed; skipping";
    l::Page page = page_of(612, 792, {blk("Title \x02 <&>", 72, 740, 300, 760, 24), blk("Body\xEF\xBF\xBE.", 72, 700, 200, 710)});
    l::Image image;
    image.ext = "jpg";
    image.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0xFF, 0xD8});
    image.rect = {0, 0, 50, 50};
    page.images.push_back(image);
    write({page, page_of(kNaN, -1)});
    parts_well_formed();
    EXPECT_NE(part("[Content_Types].xml").find("/ppt/slides/slide2.xml"), std::string::npos);
}

}  // namespace pptx_test
