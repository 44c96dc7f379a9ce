#include "export/as_docx.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "export/as_html.h"
#include "export/as_rtf.h"
#include "export/flow.h"
#include "export/layout_fixtures.h"
#include "export/package_fixture.h"
#include "testing/corpus.h"
#include "testing/scratch.h"

namespace as_docx_test {

namespace d = dovel_export::as_docx;
namespace l = dovel_export::layout;
using dovel_export::layout::fixtures::blk;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using dovel_export::package_fixture::count;

// The package written to a file and read back part by part.
class Docx : public dovel_export::package_fixture::Package {
protected:
    void write(const std::vector<l::Page>& pages, std::string_view language = "") {
        keep(d::docx_with_language(pages, "Title", language), "out.docx");
    }
    std::string body() const {
        const auto doc = part("word/document.xml");
        const auto a = doc.find("<w:body>");
        return doc.substr(a + 8, doc.find("</w:body>") - a - 8);
    }
};

l::Page page_of(double w, double h, std::vector<l::Block> blocks = {}) {
    l::Page p;
    p.width = w;
    p.height = h;
    p.blocks = std::move(blocks);
    return p;
}

TEST(DocxParts, HexRunsAndSections) {
    EXPECT_EQ(d::hex({0, 0, 0}), std::nullopt);
    EXPECT_EQ(d::hex({kNaN, 0, 0.001}), std::nullopt);
    EXPECT_EQ(d::hex({1, 0, 0}), "FF0000");
    EXPECT_EQ(d::run_xml("a<b", 11, true, true, {0, 0, 1}),
              "<w:r><w:rPr><w:b/><w:i/><w:color w:val=\"0000FF\"/><w:sz w:val=\"22\"/></w:rPr>"
              "<w:t xml:space=\"preserve\">a&lt;b</w:t></w:r>");
    EXPECT_NE(d::run_xml("x", 0.4, false, false, {0, 0, 0}).find("<w:sz w:val=\"2\"/>"), std::string::npos);
    EXPECT_NE(d::run_xml("x", 2000, false, false, {0, 0, 0}).find("<w:sz w:val=\"3276\"/>"), std::string::npos);
    EXPECT_NE(d::run_xml("x", kNaN, false, false, {0, 0, 0}).find("<w:sz w:val=\"24\"/>"), std::string::npos);
    EXPECT_EQ(d::run_xml("x", 10, false, false, {0, 0, 0}).find("w:color"), std::string::npos);
    // Check marks and ballot boxes are set in a face that has them, the
    // words beside them in their own; white space goes with the piece it
    // follows.
    EXPECT_EQ(d::run_xml(" \u2714 Yes \u2610\u25A0 No", 10, false, false, {0, 0, 0}, dovel_export::layout::kSans),
              "<w:r><w:rPr><w:rFonts w:ascii=\"Segoe UI Symbol\" w:hAnsi=\"Segoe UI Symbol\" w:cs=\"Segoe UI Symbol\"/>"
              "<w:sz w:val=\"20\"/></w:rPr><w:t xml:space=\"preserve\"> \u2714 </w:t></w:r>"
              "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/><w:sz w:val=\"20\"/></w:rPr>"
              "<w:t xml:space=\"preserve\">Yes </w:t></w:r>"
              "<w:r><w:rPr><w:rFonts w:ascii=\"Segoe UI Symbol\" w:hAnsi=\"Segoe UI Symbol\" w:cs=\"Segoe UI Symbol\"/>"
              "<w:sz w:val=\"20\"/></w:rPr><w:t xml:space=\"preserve\">\u2610\u25A0 </w:t></w:r>"
              "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/><w:sz w:val=\"20\"/></w:rPr>"
              "<w:t xml:space=\"preserve\">No</w:t></w:r>");
    // Other signs above ASCII (a dash, a euro sign) stay in the text's face.
    EXPECT_EQ(d::run_xml("\u2013 \u20AC", 10, false, false, {0, 0, 0}), d::run_xml("\u2013 \u20AC", 10, false, false, {0, 0, 0}, 0));
    const std::string arrow = d::run_xml("\u2013 \u20AC \u2192", 10, false, false, {0, 0, 0});
    EXPECT_EQ(arrow.find("<w:r>", arrow.find("<w:r>") + 1), arrow.find("<w:r><w:rPr><w:rFonts w:ascii=\"Segoe UI Symbol\""));
    EXPECT_EQ(d::section(612, 792),
              "<w:sectPr><w:type w:val=\"nextPage\"/><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" "
              "w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/></w:sectPr>");
    EXPECT_EQ(d::section(100, 100),
              "<w:sectPr><w:type w:val=\"nextPage\"/><w:pgSz w:w=\"2000\" w:h=\"2000\"/><w:pgMar w:top=\"250\" "
              "w:right=\"250\" w:bottom=\"250\" w:left=\"250\" w:header=\"125\" w:footer=\"125\" w:gutter=\"0\"/></w:sectPr>");
    EXPECT_NE(d::section(kNaN, 1e9).find("<w:pgSz w:w=\"12240\" w:h=\"31680\"/>"), std::string::npos);
}

TEST_F(Docx, BlankPageAndThreePages) {
    write({page_of(612, 792)});
    EXPECT_EQ(body(), "<w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"20\" w:lineRule=\"exact\"/></w:pPr></w:p>" +
                          d::section(612, 792));
    EXPECT_EQ(names(), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                                                 "word/document.xml", "word/styles.xml", "word/_rels/document.xml.rels"}));
    write({page_of(612, 792, {blk("a.", 72, 700, 100, 710)}), page_of(100, 100, {blk("b.", 10, 50, 30, 60)}),
           page_of(300, 400, {blk("c.", 10, 50, 30, 60)})});
    const auto b = body();
    EXPECT_EQ(count(b, "<w:sectPr>"), 3u);
    EXPECT_EQ(count(b, "w:lineRule=\"exact\"/><w:sectPr>"), 2u);
    EXPECT_NE(b.find("<w:pgSz w:w=\"2000\" w:h=\"2000\"/>"), std::string::npos);
    EXPECT_NE(b.find("<w:pgSz w:w=\"6000\" w:h=\"8000\"/>"), std::string::npos);
    EXPECT_NE(part("docProps/core.xml").find("<dc:title>Title</dc:title>"), std::string::npos);
}

// Three-column tables of `rows` rows at `top`.
void table_at(l::Page& p, double top, int rows) {
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 3; ++c)
            p.blocks.push_back(blk(fmt::format("t{}r{}c{}", top, r, c), 72 + 100 * c, top - 14 * r - 10, 112 + 100 * c, top - 14 * r));
}

TEST_F(Docx, TablesSpansPaddingAndSeparation) {
    l::Page p = page_of(612, 792);
    p.blocks.push_back(blk("Spanning title across", 72, 716, 262, 726));
    table_at(p, 700, 3);
    // A one-block row reaching across a column ends the first table and is
    // the footer of the first and the header of the second.
    p.blocks.push_back(blk("Shared row text", 72, 646, 202, 656));
    table_at(p, 640, 3);
    write({p});
    const auto b = body();
    EXPECT_EQ(count(b, "<w:tbl>"), 2u);
    EXPECT_NE(b.find("</w:tbl><w:p/><w:tbl>"), std::string::npos);
    // The title cell spans two of three columns; the row is padded with one auto cell.
    EXPECT_NE(b.find("<w:gridSpan w:val=\"2\"/>"), std::string::npos);
    EXPECT_NE(b.find("<w:tc><w:tcPr><w:tcW w:w=\"0\" w:type=\"auto\"/></w:tcPr><w:p/></w:tc>"), std::string::npos);
    EXPECT_NE(b.find("<w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"880\"/>"), std::string::npos);
    EXPECT_NE(b.find("<w:tcW w:w=\"4000\" w:type=\"dxa\"/><w:gridSpan w:val=\"2\"/>"), std::string::npos);
    // A table ending the last page is followed by the closing paragraph.
    EXPECT_NE(b.find("</w:tbl><w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"20\" w:lineRule=\"exact\"/></w:pPr></w:p><w:sectPr>"),
              std::string::npos);
    EXPECT_EQ(count(b, "w:val=\"nil\""), 12u);  // no rules: all six sides nil, twice
    EXPECT_EQ(count(b, "Shared row text"), 2u);
}

TEST_F(Docx, FlowingOrPositionedPages) {
    struct Case {
        const char* what;
        double angle;
        double overlap;  // of the block with the picture, both ways
        bool positioned;
    } cases[] = {
        {"upright, apart", 0, -10, false},
        {"turned 90", 90, -10, true},
        {"overlap 1 x 1", 0, 1, true},
        {"overlap 0.5", 0, 0.5, false},
    };
    for (const auto& c : cases) {
        l::Page p = page_of(612, 792, {blk("Text.", 100, 100, 200, 110)});
        p.blocks[0].angle = c.angle;
        l::Image image;
        image.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
        image.rect = {200 - c.overlap, 110 - c.overlap, 300, 200};
        image.width = 100;
        image.height = 90;
        p.images.push_back(image);
        write({p});
        const auto b = body();
        EXPECT_EQ(b.find("<v:rect id=\"Text1\"") != std::string::npos, c.positioned) << c.what;
        EXPECT_EQ(b.find("<wp:anchor ") != std::string::npos, c.positioned) << c.what;
        EXPECT_EQ(b.find("<wp:inline>") != std::string::npos, !c.positioned) << c.what;
        EXPECT_NE(part("word/_rels/document.xml.rels").find("Id=\"rIdImg1\""), std::string::npos);
        EXPECT_EQ(part("word/media/image1.png"), std::string("\x01\x02\x03"));
    }
}

// The page's drawings are rectangles anchored to the page behind its text;
// where rules close a box (written as a bordered cell) only the shapes at
// least 3 points each way are drawn, so no rule comes twice.
TEST_F(Docx, DrawingsAreAnchoredBehindTheText) {
    l::Page p = page_of(612, 792, {blk("Name", 60, 680, 90, 691, 11)});
    p.shapes = {{{50, 720, 562, 748}, {0.15, 0.3, 0.6}, {}, 0}, {{120, 677.5, 540, 678.5}, {0, 0, 0}, {}, 0}};
    write({p});
    auto b = body();
    EXPECT_EQ(count(b, "<v:rect id=\"Shape"), 2u) << b;
    EXPECT_NE(b.find("margin-left:50.000pt;margin-top:44.000pt;width:512.000pt;height:28.000pt;z-index:-4;"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("fillcolor=\"#264D99\""), std::string::npos);
    EXPECT_LT(b.find("<v:rect id=\"Shape"), b.find("Name"));
    // Text on a band the page draws: the page is placed, its text where the
    // page shows it.
    l::Page banded = p;
    banded.blocks.push_back(blk("Section 1", 60, 728, 160, 744, 16));
    write({banded});
    EXPECT_NE(body().find("<v:rect id=\"Text"), std::string::npos);
    // Four rules closing a box: the thin rule is left to the box's borders.
    p.rules = {{40, 599.5, 572, 600.5}, {40, 399.5, 572, 400.5}, {39.5, 400, 40.5, 600}, {571.5, 400, 572.5, 600}};
    write({p});
    b = body();
    EXPECT_EQ(count(b, "<v:rect id=\"Shape"), 1u) << b;
}

// A drawn outline is a shape of its path over its box (hundredths of a
// point from its top left corner): filled without an outline, or stroked
// at its width without a fill.
TEST_F(Docx, OutlinesAreShapesOfTheirPath) {
    l::Page p = page_of(612, 792, {blk("Name", 60, 680, 90, 691, 11)});
    using K = l::PathStep;
    l::Shape filled{{100, 600, 200, 700}, {0.8, 0, 0}, {}, 0};
    filled.path = {{K::Move, {100, 600}}, {K::Curve, {100, 700, 200, 700, 200, 600}}, {K::Close, {}}};
    l::Shape stroked{{300, 500, 400, 550}, {0, 0, 0.7}, {}, 2};
    stroked.path = {{K::Move, {300, 550}}, {K::Line, {400, 500}}};
    p.shapes = {filled, stroked};
    write({p});
    const auto b = body();
    EXPECT_EQ(count(b, "<v:shape id=\"Shape"), 2u) << b;
    EXPECT_NE(b.find("margin-left:100.000pt;margin-top:92.000pt;width:100.000pt;height:100.000pt;"), std::string::npos)
        << b;
    EXPECT_NE(b.find("coordsize=\"10000,10000\" path=\"m0,10000c0,0,10000,0,10000,10000xe\" fillcolor=\"#CC0000\" "
                     "stroked=\"f\""),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("coordsize=\"10000,5000\" path=\"m0,0l10000,5000e\" filled=\"f\" strokecolor=\"#0000B3\" "
                     "strokeweight=\"2.000pt\""),
              std::string::npos)
        << b;
    EXPECT_LT(b.find("<v:shape id=\"Shape"), b.find("Name"));
}

// Stroked outlines one after another in one colour and width are figures
// of one shape over the box around them, in drawing order; an outline of
// another colour or width, or a filled one, starts a shape of its own.
TEST_F(Docx, StrokedNeighboursOfOnePaintAreOneShape) {
    l::Page p = page_of(612, 792, {blk("Name", 60, 680, 90, 691, 11)});
    p.shapes = dovel_export::layout::fixtures::stroked_neighbours();
    write({p});
    const auto b = body();
    EXPECT_EQ(count(b, "<v:shape id=\"Shape"), 5u) << b;
    // The three blue lines over their box, 300 by 100 points.
    EXPECT_NE(b.find("margin-left:100.000pt;margin-top:192.000pt;width:300.000pt;height:100.000pt;"), std::string::npos)
        << b;
    EXPECT_NE(b.find("coordsize=\"30000,10000\" path=\"m0,10000l10000,5000m10000,5000l20000,8000m20000,8000l30000,0e\" "
                     "filled=\"f\" strokecolor=\"#0000B3\" strokeweight=\"2.000pt\""),
              std::string::npos)
        << b;
    // Later shapes stay above earlier ones.
    EXPECT_LT(b.find("#CC0000\" strokeweight=\"2.000pt\""), b.find("#CC0000\" strokeweight=\"1.000pt\""));
    EXPECT_NE(b.find("path=\"m0,5000l10000,0e\" filled=\"f\" strokecolor=\"#0000B3\""), std::string::npos) << b;
}

// A flowing page keeps its page: its lines at the page's pitch with the
// gap above each, its margins from where its text begins and ends (an inch
// at most), a table's cells set at 1.1 times their size and nothing before
// or after.
TEST_F(Docx, FlowingPagesKeepTheirPage) {
    for (const int columns : {1, 2}) {
        std::vector<l::Block> blocks;
        for (int column = 0; column < columns; ++column)
            for (int line = 0; line < 50; ++line) {
                const double x = 72 + 250 * column, y = 700 - 12 * line;
                blocks.push_back(blk(fmt::format("Column {} line {} ends here.", column, line), x, y, x + 200, y + 10));
            }
        write({page_of(612, 792, blocks)});
        const auto b = body();
        EXPECT_EQ(b.find("<v:rect id=\"Text"), std::string::npos) << columns;
        EXPECT_NE(b.find("<w:pgMar w:top=\"1440\""), std::string::npos) << b.substr(b.size() - 600);
        EXPECT_NE(b.find("w:bottom=\"1440\""), std::string::npos) << b.substr(b.size() - 600);
        if (columns == 2) {
            // Two columns of aligned lines are a table of 50 rows.
            EXPECT_EQ(count(b, "<w:tc><w:tcPr>"), 100u);
            EXPECT_EQ(count(b, "<w:tcPr><w:tcW w:w=\"5000\" w:type=\"dxa\"/></w:tcPr><w:p><w:pPr><w:spacing w:before=\"0\" "
                               "w:after=\"0\" w:line=\"220\" w:lineRule=\"exact\"/></w:pPr>"),
                      50u)
                << b.substr(0, 3000);
            continue;
        }
        // 10 points above the first line (82 from the top edge, the margin
        // an inch) less its lift of 0.855 (the reader's baseline 0.805 down
        // its 11 points, the page's 8 points below its top); then 1 point
        // above each line of 11 points (1.1 times their size is more than
        // their height): the page's pitch of 12.
        EXPECT_NE(b.find("<w:spacing w:before=\"183\" w:after=\"0\" w:line=\"220\" w:lineRule=\"exact\"/>"),
                  std::string::npos)
            << b.substr(0, 3000);
        EXPECT_EQ(count(b, "<w:spacing w:before=\"20\" w:after=\"0\" w:line=\"220\" w:lineRule=\"exact\"/>"), 49u)
            << b.substr(0, 3000);
    }
}

// A line the page sets close to its bottom edge, in a face whose lines are
// taller than the page's, still ends above the page's foot: the gap above
// it is narrowed (a 300 x 144 page whose one 18-point line ends 2 points
// above the edge: 105.2 points above it, not 106, less the line's lift of
// 1.54 points).
TEST_F(Docx, TheLastLineStaysOnItsPage) {
    write({page_of(300, 144, {blk("Hello world", 10, 2, 150, 20, 18)})});
    const auto b = body();
    EXPECT_NE(b.find("<w:spacing w:before=\"2073\" w:after=\"0\" w:line=\"396\" w:lineRule=\"exact\"/>"),
              std::string::npos)
        << b;
}

// A page whose flow would not fit on it is placed as the page shows it:
// two columns whose lines do not line up (read one column after the
// other), or whose lines line up into a table whose cells, full lines of
// prose, would wrap in the reader's face.
TEST_F(Docx, PagesWhoseFlowWouldNotFitArePlaced) {
    for (const bool aligned : {false, true}) {
        std::vector<l::Block> blocks;
        for (int column = 0; column < 2; ++column)
            for (int line = 0; line < 50; ++line) {
                const double x = 72 + 250 * column, y = 700 - 12 * line - (aligned ? 0 : 6 * column);
                const std::string text =
                    aligned ? fmt::format("Column {} line {:2} of prose that fills its column.", column, line)
                            : fmt::format("Column {} line {} ends here.", column, line);
                blocks.push_back(blk(text, x, y, x + 230, y + 10));
            }
        write({page_of(612, 792, blocks)});
        const auto b = body();
        EXPECT_EQ(count(b, "<v:rect id=\"Text"), 100u) << aligned;
        EXPECT_EQ(b.find("<w:spacing w:before=\"20\""), std::string::npos) << aligned;
        EXPECT_EQ(b.find("<w:tbl>"), std::string::npos) << aligned;
    }
}

// A paragraph whose first letter of a strong direction reads right to left
// (Hebrew, Arabic) is marked so in every format that can say it: Word's
// w:bidi (flowing, and in a placed text box, which then ends where the
// page ends the line), HTML's dir, RTF's \rtlpar with right alignment.
TEST_F(Docx, RightToLeftParagraphsAreMarked) {
    const std::string hebrew = "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd";  // "hello world"
    const std::string arabic = "(1) \u0645\u0631\u062d\u0628\u0627";                    // a number, then Arabic
    struct Case {
        std::string text;
        bool rtl;
    };
    const std::vector<Case> cases = {{hebrew, true}, {arabic, true}, {"Plain words", false}, {"123 " + hebrew, true},
                                     {"Latin then " + hebrew, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(dovel_export::flow::text::right_to_left(c.text), c.rtl) << c.text;
        const l::Page p = page_of(612, 792, {blk(c.text, 300, 700, 540, 712, 12)});
        write({p});
        EXPECT_EQ(body().find("<w:pPr><w:bidi/><w:spacing") != std::string::npos, c.rtl) << c.text;
        // Set where the page sets it: at the right side (its start) here;
        // at the left its end, written "right" in a right-to-left paragraph.
        EXPECT_EQ(body().find("<w:jc w:val=\"right\"/>"), std::string::npos) << c.text;
        if (c.rtl) {
            write({page_of(612, 792, {blk(c.text, 72, 700, 200, 712, 12), blk("Wide line of plain words", 72, 650, 540, 662, 12)})});
            EXPECT_NE(body().find("<w:jc w:val=\"right\"/></w:pPr>"), std::string::npos) << c.text;
        }
        const auto html = dovel_export::as_html::html_with_mode(std::span<const l::Page>(&p, 1), "", false, "");
        EXPECT_EQ(html.find("<p dir=\"rtl\">") != std::string::npos, c.rtl) << c.text;
        const auto rtf = dovel_export::as_rtf::rtf(std::span<const l::Page>(&p, 1));
        EXPECT_EQ(rtf.find("{\\pard\\rtlpar\\qr") != std::string::npos, c.rtl) << c.text;
    }
    // A placed page (a turned line on it): the right-to-left box ends at
    // the line's right side, 540 points.
    l::Page placed = page_of(612, 792, {blk(hebrew, 300, 700, 540, 712, 12), blk("Turned", 100, 100, 110, 160, 12)});
    placed.blocks[1].angle = 90;
    write({placed});
    const auto b = body();
    EXPECT_NE(b.find(fmt::format("margin-left:{:.3f}pt;", 540 - 240 * 1.15)), std::string::npos) << b;
    EXPECT_NE(b.find("<w:txbxContent><w:p><w:pPr><w:bidi/><w:spacing"), std::string::npos) << b;
}

TEST_F(Docx, LanguagesAndBackgrounds) {
    struct Case {
        const char* tag;
        const char* attribute;
    } cases[] = {{"sr-Latn-RS", "w:val"}, {"zh-Hant-TW", "w:eastAsia"}, {"ar", "w:bidi"}, {"az-Arab", "w:bidi"},
                 {"en-US", "w:val"},      {"ja", "w:eastAsia"},         {"zh-yue-Latn", "w:val"}};
    for (const auto& c : cases) {
        write({page_of(612, 792)}, c.tag);
        EXPECT_NE(part("word/styles.xml").find(fmt::format("<w:lang {}=\"{}\"/>", c.attribute, c.tag)), std::string::npos)
            << c.tag;
    }
    write({page_of(612, 792)}, "");
    EXPECT_EQ(part("word/styles.xml").find("w:docDefaults"), std::string::npos);

    std::vector<l::Page> grey(2, page_of(612, 792));
    for (auto& p : grey) p.background = l::Rgb{0.9, 0.9, 0.9};
    write(grey);
    EXPECT_NE(part("word/document.xml").find("<w:background w:color=\"E6E6E6\"/><w:body>"), std::string::npos);
    EXPECT_NE(part("word/settings.xml").find("<w:displayBackgroundShape/>"), std::string::npos);
    EXPECT_NE(part("[Content_Types].xml").find("/word/settings.xml"), std::string::npos);
    grey[1].background.reset();
    write(grey);
    EXPECT_EQ(part("word/document.xml").find("w:background"), std::string::npos);
    EXPECT_EQ(names().size(), 6u);
    for (auto& p : grey) p.background = l::Rgb{1, 1, 1};
    write(grey);
    EXPECT_EQ(part("word/document.xml").find("w:background"), std::string::npos);
}

TEST_F(Docx, PicturesPastTheLimitsAreLeftOut) {
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(10, 1));
    std::vector<l::Page> pages(1001, page_of(612, 792));
    for (auto& p : pages) {
        l::Image image;
        image.data = data;
        image.rect = {72, 72, 172, 172};
        p.images.push_back(image);
    }
    const auto package = d::docx_written(pages, "", "");
    EXPECT_EQ(package.pages_left_out, std::vector<std::size_t>{1000});
    keep(package.bytes, "many.docx");
    const auto listed = names();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "word/media/image1000.png"), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "word/media/image1001.png"), listed.end());
    EXPECT_EQ(count(part("word/document.xml"), "<wp:inline>"), 1000u);
}

TEST_F(Docx, EveryXmlPartIsWellFormed) {
    if (!dovel_testing::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed; skipping";
    l::Page p = page_of(612, 792, {blk("Heading \x01 & <x>", 72, 740, 300, 760, 24), blk("Body\xEF\xBF\xBF text.", 72, 700, 200, 710)});
    p.blocks[0].bold = true;
    table_at(p, 600, 3);
    p.background = l::Rgb{0, 0, 1};
    l::Page turned = page_of(792, 612, {blk("Sideways", 100, 100, 110, 300)});
    turned.blocks[0].angle = 90;
    l::Image image;
    image.ext = "jpg";
    image.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0xFF, 0xD8});
    image.rect = {0, 0, 50, 50};
    image.width = 50;
    image.height = 50;
    image.angle = 30;
    turned.images.push_back(image);
    turned.background = l::Rgb{0, 0, 1};
    write({p, turned}, "de-CH");
    parts_well_formed();
    EXPECT_NE(part("[Content_Types].xml").find("Extension=\"jpg\""), std::string::npos);
    EXPECT_NE(body().find("rotation:270.000"), std::string::npos);
    EXPECT_NE(body().find("rot=\"19800000\""), std::string::npos);
}

// A ruled table of five equal columns 702 pt wide whose last column holds
// short text: the grid is five columns of 140.4 pt, as wide as the table's
// rules, not four and the width of the last column's text.
TEST_F(Docx, RuledTableGridSpansTheTableWidth) {
    l::Page p;
    p.width = 792;
    p.height = 612;
    const double left = 45, width = 702, pitch = width / 5;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) {
            const double x = left + pitch * c + 3;
            const double top = 500 - 20.0 * r - 4;
            p.blocks.push_back(blk(c == 4 ? "Yes" : fmt::format("Column {} entry", c), x, top - 10, x + (c == 4 ? 18 : 70), top));
        }
    for (int r = 0; r <= 3; ++r) p.rules.push_back({left, 500 - 20.0 * r - 0.5, left + width, 500 - 20.0 * r + 0.5});
    for (int c = 0; c <= 5; ++c) p.rules.push_back({left + pitch * c - 0.5, 440, left + pitch * c + 0.5, 500});
    write({p});
    const auto b = body();
    ASSERT_EQ(count(b, "<w:tbl>"), 1u) << b;
    EXPECT_NE(b.find("<w:tblW w:w=\"14040\" w:type=\"dxa\"/>"), std::string::npos) << b;
    EXPECT_EQ(count(b, "<w:gridCol w:w=\"2808\"/>"), 5u) << b;
}

// Text keeps its lines: the margins are where the page's text begins and
// ends (the right one less a little room for a wider face).
TEST_F(Docx, MarginsNarrowToThePagesText) {
    l::Page p;
    p.width = 580;
    p.height = 200;
    p.blocks = {blk("ABC123", 20, 60, 560, 160, 120)};
    p.blocks[0].family = l::kSans;
    p.blocks[0].matched = true;
    l::Page wide = p;
    wide.blocks = {blk("Body text", 150, 60, 300, 72, 12)};
    write({p, wide});
    const auto b = body();
    // The text's own left edge; its right edge less 1% of the page's width
    // (5.8 points) for a reader's face a little wider than the page's; for
    // a line in the reader's default face, less half its width (75 points).
    EXPECT_NE(b.find("w:right=\"284\" w:bottom=\"500\" w:left=\"400\""), std::string::npos) << b;
    EXPECT_NE(b.find("w:right=\"4100\" w:bottom=\"500\" w:left=\"3000\""), std::string::npos) << b;
}

// A line starts where the page starts it: set in from the text's left
// edge by as much as the page sets it in.
TEST_F(Docx, LinesKeepTheirIndents) {
    const std::string full = "The first line of a paragraph that runs on and on to the text's right side";
    l::Page p = dovel_export::layout::fixtures::letter_page(
        {blk("A heading line at the text's left edge", 72, 720, 300, 730), blk(full, 72, 690, 540, 700),
         blk("and wraps here.", 90, 678, 200, 688), blk(full, 100, 650, 540, 660), blk("and wraps here.", 72, 638, 200, 648)});
    write({p});
    const auto b = body();
    EXPECT_EQ(count(b, "<w:ind "), 2u) << b;
    EXPECT_NE(b.find("<w:ind w:left=\"360\"/>"), std::string::npos) << b;
    EXPECT_NE(b.find("<w:ind w:left=\"560\"/>"), std::string::npos) << b;
    EXPECT_NE(b.find("w:left=\"1440\" w:header"), std::string::npos) << b;
}


namespace {

// The four rules a stroked rectangle draws (half a point thick).
void box(l::Page& p, double x0, double y0, double x1, double y1) {
    p.rules.push_back({x0, y1 - 0.25, x1, y1 + 0.25});
    p.rules.push_back({x0, y0 - 0.25, x1, y0 + 0.25});
    p.rules.push_back({x0 - 0.25, y0, x0 + 0.25, y1});
    p.rules.push_back({x1 - 0.25, y0, x1 + 0.25, y1});
}

}  // namespace

// Ruled boxes around sections of a form come back as the borders of a
// one-cell table holding the section's paragraphs and tables; text outside
// every box stays outside, and a box drawn around a ruled table alone is
// that table's own border.
TEST_F(Docx, RuledSectionBoxesHoldTheirSections) {
    l::Page p = page_of(612, 792);
    p.blocks.push_back(blk("Claim form", 60, 730, 200, 746, 16));
    // Section 1: a heading and two lines in a box.
    box(p, 60, 620, 540, 700);
    p.blocks.push_back(blk("Section 1: About you", 66, 684, 200, 694));
    p.blocks.push_back(blk("Family name MARTIN", 72, 660, 250, 670));
    p.blocks.push_back(blk("Given names CLAIRE", 72, 640, 250, 650));
    // Section 2: a heading and a ruled table of 3 columns and 3 rows.
    box(p, 60, 480, 540, 580);
    p.blocks.push_back(blk("Section 2: Expenses claimed", 66, 566, 220, 576));
    const double cols[] = {60, 270, 420};
    const char* cells[3][3] = {{"Date", "Description", "Amount"}, {"02/03", "Train fare", "48.20"}, {"05/03", "Hotel", "212.00"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) p.blocks.push_back(blk(cells[r][c], cols[c] + 6, 545 - 20.0 * r, cols[c] + 60, 555 - 20.0 * r));
    for (double y : {562.0, 541.0, 521.0}) p.rules.push_back({60, y - 0.25, 540, y + 0.25});
    for (int c = 1; c < 3; ++c) p.rules.push_back({cols[c] - 0.25, 480, cols[c] + 0.25, 562});
    p.blocks.push_back(blk("I declare that the information is true.", 60, 440, 300, 450));
    // A ruled table with a box of its own.
    l::Page q = page_of(612, 792);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) q.blocks.push_back(blk(cells[r][c], cols[c] + 6, 545 - 20.0 * r, cols[c] + 60, 555 - 20.0 * r));
    box(q, 60, 500, 540, 562);
    for (double y : {541.0, 521.0}) q.rules.push_back({60, y - 0.25, 540, y + 0.25});
    for (int c = 1; c < 3; ++c) q.rules.push_back({cols[c] - 0.25, 500, cols[c] + 0.25, 562});

    write({p, q});
    const auto b = body();
    const auto second = b.find("w:type w:val=\"nextPage\"");
    const auto first_page = b.substr(0, second);
    const std::string boxed = "<w:tblGrid><w:gridCol w:w=\"9600\"/></w:tblGrid>";
    EXPECT_EQ(count(first_page, boxed), 2u) << first_page;
    const auto one = first_page.find(boxed), two = first_page.find(boxed, one + 1);
    const auto at = [&](std::string_view text) { return first_page.find(std::string(text)); };
    // Each section's text inside its own box, the rest outside them.
    EXPECT_LT(at("Claim form"), one);
    EXPECT_GT(at("Section 1: About you"), one);
    EXPECT_LT(at("Given names CLAIRE"), two);
    EXPECT_GT(at("Section 2: Expenses claimed"), two);
    EXPECT_GT(at("I declare"), first_page.rfind("</w:tbl>"));
    // The expenses table keeps its rules inside the box.
    EXPECT_EQ(count(first_page, "<w:insideV w:val=\"single\""), 1u) << first_page;
    // The second page's table is not boxed again.
    const auto rest = b.substr(second);
    EXPECT_EQ(count(rest, "<w:tbl>"), 1u) << rest;
    EXPECT_EQ(count(rest, boxed), 0u) << rest;
}

}  // namespace as_docx_test
