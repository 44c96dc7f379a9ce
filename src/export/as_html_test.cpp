/*
 * Tests the HTML writer through whole body lines and its shared helpers through small tables of
 * inputs. The page tests build pages from fixture blocks, given as text and box edges, render them
 * and split the result with body_lines. They therefore also depend on how the layout step groups
 * blocks into headings, paragraphs and tables. Larger y values lie higher on the page, so table
 * rows step down in y.
 */
#include "export/as_html.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "export/layout_fixtures.h"

namespace as_html_test {

namespace h = dovel_export::as_html;
namespace l = dovel_export::layout;
using dovel_export::layout::fixtures::blk;
const auto page_of = dovel_export::layout::fixtures::letter_page;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The lines between <body> and </body>.
std::vector<std::string> body_lines(const std::string& html) {
    // Skips the seven characters of the opening marker, then cuts at each newline. The text must
    // contain both markers, since neither search result is checked. An empty body gives an empty
    // list.
    std::vector<std::string> out;
    const auto start = html.find("<body>\n");
    const auto end = html.find("</body>\n");
    std::size_t at = start + 7;
    while (at < end) {
        const auto nl = html.find('\n', at);
        out.push_back(html.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

TEST(Html, HeadBodyAndPageRules) {
    const std::vector<l::Page> pages = {page_of({blk("One.", 72, 700, 200, 710)}), page_of({blk("Two.", 72, 700, 200, 710)})};
    const auto html = h::html_with_mode(pages, "A & B", false, " en-US ");
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n<html lang=\"en-US\">\n<head>\n<meta charset=\"utf-8\">\n"
                                 "<title>A &amp; B</title>\n<style>body{max-width:46em;"));
    EXPECT_TRUE(html.ends_with("</body>\n</html>\n"));
    // The rule stands between the two pages, and none follows the last.
    EXPECT_EQ(body_lines(html), (std::vector<std::string>{"<p>One.</p>", "<hr>", "<p>Two.</p>"}));
    // The word english has seven letters, too many for a first subtag, so the html element carries
    // no lang attribute. The style sheet's line stays empty in simple mode, hence the two newlines
    // before the closing head tag.
    const auto simple = h::html_with_mode(pages, "t", true, "english");
    EXPECT_NE(simple.find("<title>t</title>\n\n</head>"), std::string::npos);
    EXPECT_EQ(simple.find("<style>"), std::string::npos);
    EXPECT_NE(simple.find("<html>\n"), std::string::npos);
    EXPECT_EQ(h::html_with_language(pages, "t", ""), h::html_with_mode(pages, "t", false, ""));
    EXPECT_EQ(h::html_simple_with_language(pages, "t", ""), h::html_with_mode(pages, "t", true, ""));
    // Written out in full because the writer's own constant is local to its source file.
    const std::string style =
        "<style>body{max-width:46em;margin:2em auto;font-family:sans-serif;line-height:1.45}img{max-width:100%}hr{border:0;"
        "border-top:1px solid #ccc;margin:2em 0}table{border-collapse:collapse;margin:1em 0}td,th{border:1px solid "
        "#999;padding:2px 6px;vertical-align:top}</style>";
    EXPECT_EQ(style.size(), 268u);
    EXPECT_NE(html.find(style), std::string::npos);
}

// Four lines of text cover the colour rules. The first run colours the paragraph, so the black run
// after the red one needs an explicit span, while the all-blue paragraph needs none. Simple mode
// must give the same text and emphasis with every colour gone.
TEST(Html, RunsColoursAndEmphasis) {
    auto red = blk("Red start", 72, 700, 150, 710);
    red.color = {1, 0, 0};
    auto black = blk("black end.", 151, 700, 250, 710);
    auto bold = blk("bold", 72, 600, 100, 610);
    bold.bold = true;
    // A run of white space between two bold runs must come out bare, outside both strong elements.
    auto space = blk("   ", 100.5, 600, 110, 610);
    auto bold2 = blk("more.", 110.5, 600, 150, 610);
    bold2.bold = true;
    auto italic = blk("slanted.", 72, 500, 150, 510);
    italic.italic = true;
    italic.color = {0, 0, 1};
    auto plain = blk("plain ", 72, 400, 100, 410);
    auto tinted = blk("tinted.", 100.5, 400, 150, 410);
    // 0.5 scales to 127.5 and rounds to 128, hex 80, and NaN counts as 0, which makes the expected
    // colour 008000.
    tinted.color = {0, 0.5, kNaN};
    const std::vector<l::Page> pages = {page_of({red, black, bold, space, bold2, italic, plain, tinted})};
    EXPECT_EQ(body_lines(h::html_with_mode(pages, "", false, "")),
              (std::vector<std::string>{"<p style=\"color:#FF0000\">Red start<span style=\"color:#000000\">black end.</span></p>",
                                        "<p><strong>bold</strong>   <strong>more.</strong></p>",
                                        "<p style=\"color:#0000FF\"><em>slanted.</em></p>",
                                        "<p>plain <span style=\"color:#008000\">tinted.</span></p>"}));
    EXPECT_EQ(body_lines(h::html_with_mode(pages, "", true, "")),
              (std::vector<std::string>{"<p>Red startblack end.</p>", "<p><strong>bold</strong>   <strong>more.</strong></p>",
                                        "<p><em>slanted.</em></p>", "<p>plain tinted.</p>"}));
}

TEST(Html, HeadingsBlankParagraphsTablesAndPictures) {
    // The size of 24 makes this block an h1. It is bold as well as italic, yet only em is
    // expected, because headings never get strong.
    auto heading = blk("Title", 72, 740, 200, 760, 24);
    heading.bold = true;
    heading.italic = true;
    l::Page p = page_of({heading, blk("Body text.", 72, 700, 160, 710)});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The hole in the middle must come out as an empty cell, or c12 would slip into the
            // second column.
            if (r == 1 && c == 1) continue;
            auto b = blk(fmt::format("c{}{}", r, c), 72 + 100 * c, 600 - 14 * r, 112 + 100 * c, 610 - 14 * r);
            b.bold = r == 0;
            p.blocks.push_back(b);
        }
    l::Image jpg;
    jpg.ext = "jpg";
    // Four bytes are one full Base64 group and one leftover byte, so the expected YWJjZA== covers
    // the padding as well.
    jpg.data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'a', 'b', 'c', 'd'});
    jpg.rect = {72, 100, 172, 200};
    jpg.height = 100;
    l::Image png = jpg;
    // Only the exact extension jpg selects image/jpeg, so this copy of the same bytes is expected
    // as image/png.
    png.ext = "jpeg";
    png.rect = {72, 0, 172, 90};
    p.images = {jpg, png};
    const std::vector<l::Page> pages = {p};
    EXPECT_EQ(body_lines(h::html_with_mode(pages, "", false, "")),
              (std::vector<std::string>{"<h1><em>Title</em></h1>", "<p>Body text.</p>", "<table>",
                                        "<tr><td><strong>c00</strong></td><td><strong>c01</strong></td><td><strong>c02</strong></td></tr>",
                                        "<tr><td>c10</td><td></td><td>c12</td></tr>", "<tr><td>c20</td><td>c21</td><td>c22</td></tr>",
                                        "</table>", "<p><img alt=\"\" src=\"data:image/jpeg;base64,YWJjZA==\"></p>",
                                        "<p><img alt=\"\" src=\"data:image/png;base64,YWJjZA==\"></p>"}));
    // White space only: nothing at all.
    const std::vector<l::Page> blank = {page_of({blk(" \t ", 72, 700, 100, 710)})};
    EXPECT_TRUE(body_lines(h::html_with_mode(blank, "", false, "")).empty());
}

TEST(Html, ASpanningTitleCellGetsItsColspan) {
    // The title runs from 72 to 262. The columns below start at 72, 172 and 272, so it reaches
    // over the first two and ends short of the third: colspan 2.
    auto title = blk("Spanning title across", 72, 686, 262, 696);
    l::Page page = page_of({title});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            page.blocks.push_back(blk("v", 72 + 100 * c, 670 - 14 * r, 112 + 100 * c, 680 - 14 * r));
    const auto lines = body_lines(h::html_with_mode(std::vector<l::Page>{page}, "", false, ""));
    // Stops the test here if the table is missing, since lines[1] would then be out of range.
    // lines[0] is the opening table tag.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "<tr><td colspan=\"2\">Spanning title across</td></tr>");
}

// Each refusal has its own cause: a one-letter or seven-letter first subtag, a digit in it, an
// empty subtag, one of nine characters, a non-ASCII byte, or single characters in a row or at the
// end. After x, single characters are accepted in either case.
TEST(Html, LanguageTags) {
    struct Case {
        std::optional<std::string_view> in;
        std::optional<std::string> out;
    } cases[] = {
        {std::nullopt, std::nullopt}, {" en-US ", "en-US"},   {"de-CH-1996", "de-CH-1996"}, {"zh-Hant", "zh-Hant"},
        {"x-abc", std::nullopt},     {"en--US", std::nullopt}, {"english", std::nullopt},  {"en-a", std::nullopt},
        {"en-a-b-c", std::nullopt},  {"en-x-a-b", "en-x-a-b"}, {"EN-X-A", "EN-X-A"},       {"", std::nullopt},
        {"en-abcdefghi", std::nullopt}, {"e1", std::nullopt},  {"en-\xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(h::language_tag(c.in), c.out) << (c.in ? *c.in : "none");
    EXPECT_EQ(h::language_tag(std::string(256, 'a')), std::nullopt);
}

TEST(Html, EscapingColoursAndBase64) {
    // The explicit length carries the view past the embedded NUL, and 13 also takes in the
    // literal's closing NUL. Both vanish along with the form feed, while tab and newline stay.
    EXPECT_EQ(h::esc(std::string_view("a\fb\0c\t\n<&>\"'", 13)), "abc\t\n&lt;&amp;&gt;&quot;'");
    EXPECT_EQ(h::colour_hex({1, 0.5, 0}), "FF8000");
    EXPECT_EQ(h::colour_hex({-1, 2, kNaN}), "00FF00");
    // Infinity gives 00 rather than FF; 0.51 rounds up to 1 and 254.49 down to 254, hex FE.
    EXPECT_EQ(h::colour_hex({kInf, 0.002, 0.998}), "0001FE");
    // The lengths cover no bytes, one and two leftover bytes, and one and two full groups.
    const std::string cases[][2] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases)
        EXPECT_EQ(h::base64(std::span(reinterpret_cast<const std::uint8_t*>(c[0].data()), c[0].size())), c[1]);
}

// Sharing the data does not help: each drawing counts. 1000 pictures of 300 bytes are far below
// the byte limit, so the count decides, and pages 0 to 999 keep theirs while 1000 to 4999 are
// reported.
TEST(Html, OneSharedPictureOnEveryPageIsWrittenAtMostAThousandTimes) {
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(300, 7));
    std::vector<l::Page> pages(5000);
    for (auto& p : pages) {
        l::Image image;
        image.data = data;
        image.rect = {0, 0, 10, 10};
        p.images.push_back(image);
    }
    const auto written = h::html_written(pages, "", false, "");
    std::size_t pictures = 0;
    for (auto at = written.text.find("<img"); at != std::string::npos; at = written.text.find("<img", at + 1)) ++pictures;
    EXPECT_EQ(pictures, h::kMaxPictures);
    ASSERT_EQ(written.pages_left_out.size(), 4000u);
    EXPECT_EQ(written.pages_left_out.front(), 1000u);
    EXPECT_EQ(written.pages_left_out.back(), 4999u);
    // Within the limits nothing is left out.
    pages.resize(10);
    EXPECT_TRUE(h::html_written(pages, "", false, "").pages_left_out.empty());
}

}  // namespace as_html_test
