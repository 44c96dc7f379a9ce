/*
 * Compares the Markdown writer's output with exact strings, so blank lines, escapes and the final
 * line feed all count. The page test starts from positioned blocks and goes through layout. The
 * other tests build export items by hand, or call the escaping and emphasis helpers directly, so
 * that a failure there points at the writer alone. Runs refer to their blocks by address, so the
 * blocks are set up before the items and outlive them.
 */
#include "export/as_markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/layout.h"
#include "export/layout_fixtures.h"

namespace as_markdown_test {

namespace l = dovel_export::layout;
using dovel_export::as_markdown::emphasis;
using dovel_export::as_markdown::markdown;
using dovel_export::as_markdown::markdown_of_items;
using dovel_export::as_markdown::md_text;
using dovel_export::layout::fixtures::blk;
const auto page_of = dovel_export::layout::fixtures::letter_page;

// The blocks the runs point to for their emphasis. They differ only in bold and italic. Their own
// text "x" never reaches the output, because the writer takes the words from the run.
struct Styles {
    l::Block plain = blk("x", 0, 0, 1, 1);
    l::Block bold = with(true, false);
    l::Block italic = with(false, true);
    l::Block both = with(true, true);
    static l::Block with(bool b, bool i) {
        l::Block out = blk("x", 0, 0, 1, 1);
        out.bold = b;
        out.italic = i;
        return out;
    }
};

TEST(Markdown, DocumentsAndPageBreaks) {
    // A document without pages is still one line feed, not an empty string.
    EXPECT_EQ(markdown({}), "\n");
    const std::vector<l::Page> pages = {page_of({blk("First.", 72, 700, 200, 712, 12)}),
                                        page_of({blk("Second.", 72, 700, 200, 712, 12)})};
    // The rule stands between pages only, with a blank line on either side and none after the last
    // page.
    EXPECT_EQ(markdown(pages), "First.\n\n---\n\nSecond.\n");
    l::Page pictured = page_of({});
    // The page has an image and no text, and its result equals that of no pages at all: a picture
    // leaves no placeholder behind.
    pictured.images.emplace_back();
    const std::vector<l::Page> only_picture = {pictured};
    EXPECT_EQ(markdown(only_picture), "\n");
}

TEST(Markdown, EmphasisTakesAsterisksOrTags) {
    const Styles s;
    struct Case {
        // Printed when a case fails. The expected text leaves out the final line feed, which the
        // loop below adds.
        const char* what;
        std::vector<l::Run> runs;
        std::uint8_t level;
        std::string out;
    };
    // A letter beside the marker does not rule out asterisks by itself, as "**foo**bar" shows.
    // Tags come in where CommonMark would misread the markers: "bar" before an italic "baz" would
    // put its closing asterisks against the next opening one, and in "a" then "!x" the opening
    // marker would stand between a letter and punctuation. With punctuation on both sides, as in
    // "(" then "!x", asterisks work again. The empty italic run between bold ones does not split
    // them.
    const std::vector<Case> cases = {
        {"trailing space then bold", {{"Hello ", &s.plain}, {"world", &s.bold}}, 0, "Hello **world**"},
        {"bold then plain", {{"foo", &s.bold}, {"bar", &s.plain}}, 0, "**foo**bar"},
        {"bold before italic", {{"foo", &s.plain}, {"bar", &s.bold}, {"baz", &s.italic}}, 0,
         "foo<strong>bar</strong>*baz*"},
        {"spaces stay outside", {{"a", &s.plain}, {" x ", &s.bold}, {"b", &s.plain}}, 0, "a **x** b"},
        {"bold white space", {{"a", &s.plain}, {"   ", &s.bold}, {"b", &s.plain}}, 0, "a   b"},
        {"line trimmed", {{" x ", &s.bold}}, 0, "**x**"},
        {"bold and italic", {{"both", &s.both}}, 0, "***both***"},
        {"same emphasis merges", {{"a", &s.bold}, {"b", &s.bold}, {"", &s.italic}, {"c", &s.bold}}, 0, "**abc**"},
        {"punctuation before", {{"(", &s.plain}, {"!x", &s.italic}}, 0, "(*\\!x*"},
        {"letter before punctuation", {{"a", &s.plain}, {"!x", &s.italic}}, 0, "a<em>\\!x</em>"},
        {"asterisk before", {{"a*", &s.plain}, {"b", &s.italic}}, 0, "a\\*<em>b</em>"},
        {"punctuation after", {{"x.", &s.italic}, {"y", &s.plain}}, 0, "<em>x.</em>y"},
        {"punctuation after, punctuation next", {{"x.", &s.italic}, {",y", &s.plain}}, 0, "*x.*,y"},
        {"heading drops bold", {{"Title ", &s.bold}, {"here", &s.bold}}, 2, "## Title here"},
        {"heading keeps italic", {{"Title ", &s.plain}, {"here", &s.italic}}, 1, "# Title *here*"},
        {"heading level capped", {{"Deep", &s.plain}}, 9, "###### Deep"},
        {"empty paragraph", {{"  ", &s.plain}}, 0, ""},
    };
    // Each case is a document of one paragraph, so no separator between paragraphs enters the
    // comparison. Level 0 is body text; level 9 comes out with six signs, the most a Markdown
    // heading can have.
    for (const auto& c : cases) {
        const std::vector<l::Item> items{l::Paragraph{c.runs, c.level}};
        EXPECT_EQ(markdown_of_items(items), c.out + "\n") << c.what;
    }
    // Both sides are refused here, yet asterisks are used: the spaces moved outside the markers
    // become their neighbours. In the next call there is no space to help, so the refused left
    // side forces tags, with strong outside em.
    EXPECT_EQ(emphasis(" x ", true, false, false, false), " **x** ");
    EXPECT_EQ(emphasis("x", true, true, false, true), "<strong><em>x</em></strong>");
    EXPECT_EQ(emphasis("x", false, false, false, false), "x");
}

TEST(Markdown, EscapesAndLineStarts) {
    // Dropped characters leave no gap, so "x" and "y" close up, while the space before U+FFFF
    // stays because nothing is trimmed at this level. The lone byte FF comes back as U+FFFD.
    const std::vector<std::pair<std::string, std::string>> text = {
        {"a*b_c", "a\\*b\\_c"},
        {"C:\\temp", "C:\\\\temp"},
        {"a\tb\nc\rd", "a b c d"},
        {std::string("x\x01\x7fy", 4), "xy"},
        {"!#&*<>[\\]_`|~", "\\!\\#\\&\\*\\<\\>\\[\\\\\\]\\_\\`\\|\\~"},
        {"()+-.=", "()+-.="},
        {"caf\xC3\xA9 \xEF\xBF\xBF", "caf\xC3\xA9 "},
        {"\xff", "\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : text) EXPECT_EQ(md_text(in), out) << in;
    const Styles s;
    // Digits count as a marker only when a point or closing bracket follows them directly: "2024.
    // Annual" is escaped before the point, while "2024" and "12a. b" stay as they are. A hyphen
    // inside the line, as in "x - y", is left alone too.
    const std::vector<std::pair<std::string, std::string>> starts = {
        {"2024. Annual report", "2024\\. Annual report"},
        {"3) Third", "3\\) Third"},
        {"+1 vote", "\\+1 vote"},
        {"- item", "\\- item"},
        {"2024", "2024"},
        {"12a. b", "12a. b"},
        {"# not a heading", "\\# not a heading"},
        {"x - y", "x - y"},
    };
    for (const auto& [in, out] : starts) {
        const std::vector<l::Item> items{l::Paragraph{{{in, &s.plain}}, 0}};
        EXPECT_EQ(markdown_of_items(items), out + "\n") << in;
    }
    // Headings take no line-start escape.
    const std::vector<l::Item> heading{l::Paragraph{{{"1. Intro", &s.plain}}, 1}};
    EXPECT_EQ(markdown_of_items(heading), "# 1. Intro\n");
}

TEST(Markdown, PipeTables) {
    auto cell = [](std::string text, std::size_t span = 1, bool bold = false) {
        l::Cell c;
        c.text = std::move(text);
        c.span = span;
        c.bold = bold;
        return c;
    };
    l::Table two;
    two.rows = {{cell("A"), cell("B")}, {cell("1"), cell("2")}};
    l::Table three;
    // The first row sets three columns. "X" spans two and is followed by an empty cell, the short
    // rows are padded to three, and the bold markers go around text that is already escaped.
    three.rows = {{cell("H1"), cell("H2"), cell("H3")}, {cell("X", 2), cell("Y")}, {cell("short")},
                  {cell("*b*", 1, true)}};
    l::Table empty;
    // Rows without cells make no table, and not even an extra blank line between its neighbours.
    empty.rows = {{}, {}};
    l::Table spans;
    // A span of 100 comes out as 63 columns, and a span of 0 counts as one, so "zero" is followed
    // by 62 empty cells.
    spans.rows = {{cell("wide", 100)}, {cell("zero", 0)}};
    const std::vector<l::Item> items{two, three, empty, spans};
    EXPECT_EQ(markdown_of_items(items), "| A | B |\n| --- | --- |\n| 1 | 2 |\n\n"
                                        "| H1 | H2 | H3 |\n| --- | --- | --- |\n| X |  | Y |\n| short |  |  |\n"
                                        "| **\\*b\\*** |  |  |\n\n" +
                                            std::string("| wide") + [] {
                                                std::string s;
                                                // Starts at 1 because the text itself fills the
                                                // first of the 63 columns; the closing bar is added
                                                // after the loop.
                                                for (int i = 1; i < 63; ++i) s += " | ";
                                                return s;
                                            }() + " |\n|" + [] {
                                                std::string s;
                                                for (int i = 0; i < 63; ++i) s += " --- |";
                                                return s;
                                            }() + "\n| zero" + [] {
                                                std::string s;
                                                for (int i = 1; i < 63; ++i) s += " | ";
                                                return s;
                                            }() + " |\n");
}

}  // namespace as_markdown_test
