#include "export/pptx.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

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
        // The title shape at the top margin, as wide as the content area.
        const std::int64_t my = std::clamp<std::int64_t>(c.cy / 16, 360000, 914400);
        EXPECT_NE(part("ppt/slides/slide1.xml").find(fmt::format("<a:off x=\"{}\" y=\"{}\"/><a:ext cx=\"{}\"", c.mx, my, c.cx - 2 * c.mx)),
                  std::string::npos)
            << c.w;
    }
}

TEST_F(Pptx, TitleTextBoxesAndHeights) {
    // Two blocks share the largest size: the later is the title, not repeated.
    write({page_of(612, 792, {blk("First line.", 72, 700, 300, 712, 12), blk("Second line.", 72, 680, 300, 692, 12)})});
    auto slide = part("ppt/slides/slide1.xml");
    EXPECT_NE(slide.find("name=\"Title 2\""), std::string::npos);
    EXPECT_LT(slide.find("Second line."), slide.find("First line."));
    EXPECT_EQ(count(slide, "Second line."), 1u);
    // 130 bytes of 12 pt text: 3 lines of 15.6 pt plus 6 = 52.8 pt = 670,560 EMU.
    write({page_of(612, 792, {blk("Title", 72, 740, 300, 760, 24), blk(std::string(130, 'x'), 72, 700, 500, 712, 12)})});
    slide = part("ppt/slides/slide1.xml");
    EXPECT_NE(slide.find("cy=\"457200\""), std::string::npos);  // 24 pt title: 36 pt high
    EXPECT_NE(slide.find("cy=\"670560\""), std::string::npos);
    // A page whose only block is its title.
    write({page_of(612, 792, {blk("Alone", 72, 700, 300, 712, 12)})});
    slide = part("ppt/slides/slide1.xml");
    EXPECT_EQ(count(slide, "<p:sp>"), 1u);
}

TEST_F(Pptx, TablesSpansMergesAndPadding) {
    l::Page page = page_of(612, 792, {blk("Heading", 72, 740, 300, 760, 24), blk("Spanning title across", 72, 716, 262, 726)});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) page.blocks.push_back(blk("v", 72 + 100 * c, 700 - 14 * r - 10, 112 + 100 * c, 700 - 14 * r));
    write({page});
    const auto slide = part("ppt/slides/slide1.xml");
    EXPECT_NE(slide.find("<a:tc gridSpan=\"2\">"), std::string::npos);
    EXPECT_EQ(count(slide, "<a:tc hMerge=\"1\">"), 1u);
    EXPECT_EQ(count(slide, "<a:tr h=\"304800\">"), 4u);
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
    const std::int64_t w = 612 * 12700, mx = w / 16, cw = w - 2 * mx;
    // Twice and more the content width: scaled to it at x = MX.
    const auto s1 = part("ppt/slides/slide1.xml");
    EXPECT_NE(s1.find(fmt::format("<a:off x=\"{}\" y=\"", mx)), std::string::npos);
    EXPECT_NE(s1.find(fmt::format("<a:ext cx=\"{}\"", cw)), std::string::npos);
    // A narrow picture keeps its size and is centred.
    const auto s2 = part("ppt/slides/slide2.xml");
    EXPECT_NE(s2.find(fmt::format("<a:off x=\"{}\"", mx + (cw - 1270000) / 2)), std::string::npos);
    EXPECT_NE(s2.find("<a:ext cx=\"1270000\" cy=\"635000\"/>"), std::string::npos);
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
