/*
 * Feeds hand-made input to each stage of the text style code and checks what comes out. Raw text
 * lines go through `page_lines`, finished `Line`s go through `group_styles` and `heading_entries`,
 * and small PDFs built in memory go through `styles`, `lines`, `headings` and the bookmark edit.
 * The early tests therefore pin the rules for rounding, order, joining and limits without a PDF,
 * and the later ones check that a real page tree leads to the same results. Every test builds its
 * own input, so they can run in any order.
 */
#include "engine/text_style_bookmarks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "cos/bytes.h"
#include "cos/full_save.h"
#include "engine/edit/run.h"
#include "organize/outline_io.h"
#include "organize/pages.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::text_style_bookmarks {
namespace {

using dovel_edit::text::lines::TextLine;

// `box` holds two opposite corners as x, y, x, y. They are stored as given, so a test can pass
// them swapped to see whether `page_lines` puts them in order.
TextLine tline(std::string text, std::string font, double size, std::array<double, 4> box, bool bold = false,
               bool italic = false) {
    TextLine t;
    t.text = std::move(text);
    t.font_name = std::move(font);
    t.size = size;
    t.box = box;
    t.bold = bold;
    t.italic = italic;
    return t;
}

// The bottom is derived as top minus size, so a line of size 20 at top 700 ends at 680. The
// defaults give lines the same font, page and horizontal span, so a test that joins or splits
// lines changes just the property it is about.
Line line(std::string text, double size, double top, std::uint64_t page = 0, std::string font = "F",
          double left = 100, double right = 300, bool bold = false) {
    Line l;
    l.text = std::move(text);
    l.font = std::move(font);
    l.size = size;
    l.bold = bold;
    l.page = page;
    l.top = top;
    l.bottom = top - size;
    l.left = left;
    l.right = right;
    return l;
}

// A tag is exactly six capitals, then a plus, then at least one more character. With seven
// capitals the seventh character is a G and not the plus, so the name stays whole. Only the first
// tag goes: "ABCDEF+X+Y" keeps its second plus.
TEST(TextStyleLines, SubsetTagsComeOffOnlyWhenWellFormed) {
    struct Case {
        const char* name;
        const char* shown;
    } cases[] = {
        {"ABCDEF+Helvetica-Bold", "Helvetica-Bold"},
        {"ABCDEF+", "ABCDEF+"},
        {"ABCDe+Helvetica", "ABCDe+Helvetica"},
        {"AbCDEF+Helvetica", "AbCDEF+Helvetica"},
        {"ABCDE+Helvetica", "ABCDE+Helvetica"},
        {"ABCDEFG+Helvetica", "ABCDEFG+Helvetica"},
        {"Helvetica", "Helvetica"},
        {"ABCDEF+X+Y", "X+Y"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(untagged_font(c.name), c.shown) << c.name;
}

// Of the nine lines, the first and the last two survive. The others have blank text, a size that
// is NaN, zero or negative, or a box with a NaN or infinite edge.
TEST(TextStyleLines, TextIsNormalisedAndUnusableLinesDropped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<TextLine> in = {
        tline("  two   words ", "F", 10, {0, 700, 50, 710}),
        tline("   ", "F", 10, {0, 690, 50, 700}),
        tline("nan size", "F", nan, {0, 680, 50, 690}),
        tline("zero size", "F", 0, {0, 680, 50, 690}),
        tline("negative", "F", -3, {0, 680, 50, 690}),
        tline("nan box", "F", 10, {0, nan, 50, 690}),
        tline("inf box", "F", 10, {0, 600, inf, 690}),
        tline("tab\tand\u00a0nbsp\u2003em", "F", 11.96, {50, 500, 10, 480}),
        tline(std::string(10000, 'x'), std::string(10000, 'N'), 0.04, {0, 10, 5, 20}),
    };
    auto out = page_lines(in, 7);
    // An assertion that ends the test, because the lines below index `out` up to 2.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text, "two words");
    EXPECT_EQ(out[0].page, 7u);
    EXPECT_EQ(out[1].text, "tab and nbsp em");
    // 11.96 is rounded to the nearest tenth, 12.0. The box of this line was given as {50, 500, 10,
    // 480}, so the edges checked next also show that swapped corners are sorted into left, right,
    // top and bottom.
    EXPECT_DOUBLE_EQ(out[1].size, 12.0);
    EXPECT_EQ(out[1].top, 500);
    EXPECT_EQ(out[1].bottom, 480);
    EXPECT_EQ(out[1].left, 10);
    EXPECT_EQ(out[1].right, 50);
    // The test for a positive size looks at the value before rounding: 0.04 passes it and the line
    // is kept, though its stored size becomes 0.
    EXPECT_EQ(out[2].size, 0.0);  // under 0.05 rounds to 0
    EXPECT_EQ(out[2].font.size(), 10000u);
}

// Input order is deliberately not reading order. "right" comes before "left" and its exact top is
// 0.04 higher, so comparing unrounded tops, or leaving ties in input order, would put it first.
// With tops rounded to a tenth the two tie, and the left edges 100 and 200 decide.
TEST(TextStyleLines, ReadingOrderIsTopThenLeft) {
    std::vector<TextLine> in = {
        tline("low", "F", 10, {0, 100, 10, 110}),
        tline("right", "F", 10, {200, 700.02, 210, 710.04}),
        tline("left", "F", 10, {100, 700, 110, 710}),
        tline("high", "F", 10, {300, 700, 310, 720}),
    };
    auto out = page_lines(in, 0);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].text, "high");
    EXPECT_EQ(out[1].text, "left");  // tops 710.0 and 710.04 round to the same tenth
    EXPECT_EQ(out[2].text, "right");
    EXPECT_EQ(out[3].text, "low");
}

// A style keeps the size of the line that opened it. For 12.0, 12.2, 12.4 the second joins the
// first, and 12.4 is then measured against 12.0, not 12.2, so it opens a style of its own. For
// 12.0, 12.4, 12.2 the last is within 0.25 of both styles and joins the one opened first.
TEST(TextStyleGroups, SizesWithinAQuarterPointAreOneStyle) {
    struct Case {
        std::vector<double> sizes;
        std::vector<std::pair<double, std::uint64_t>> styles;  // size, lines
    } cases[] = {
        {{12.0, 12.0}, {{12.0, 2}}},
        {{12.0, 12.3}, {{12.3, 1}, {12.0, 1}}},
        {{12.0, 12.4, 12.2}, {{12.4, 1}, {12.0, 2}}},
        {{12.0, 12.2, 12.4}, {{12.4, 1}, {12.0, 2}}},
        {{10, 10, 12, 10}, {{12, 1}, {10, 3}}},
    };
    for (const auto& c : cases) {
        std::vector<Line> ls;
        for (double s : c.sizes) ls.push_back(line("t", s, 700));
        auto got = group_styles(ls);
        ASSERT_EQ(got.size(), c.styles.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].size, c.styles[i].first);
            EXPECT_EQ(got[i].lines, c.styles[i].second);
        }
    }
}

// Four styles share size 10, so their order comes from the line counts: A has 4, B has 2, and C
// and the bold A have 1 each, which leaves those two in order of first appearance. The style of
// size 8 comes last.
TEST(TextStyleGroups, OrderCountsPagesAndSample) {
    std::vector<Line> ls = {
        line("first a", 10, 700, 0, "A"), line("b", 10, 690, 0, "B"), line("b", 10, 680, 1, "B"),
        line("a again", 10, 670, 1, "A"), line("a", 10, 660, 1, "A"), line("a", 10, 650, 3, "A"),
        line("c", 10, 640, 3, "C"),
    };
    ls.push_back(line("bold", 10, 630, 3, "A", 0, 10, true));
    ls.push_back(line(std::string(70, 'z') + "\u00e9", 8, 620, 4, "Z"));
    auto got = group_styles(ls);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].font, "A");
    EXPECT_FALSE(got[0].bold);
    EXPECT_EQ(got[0].lines, 4u);
    // Distinct pages are counted: A's four lines lie on pages 0, 1, 1 and 3.
    EXPECT_EQ(got[0].pages, 3u);
    EXPECT_EQ(got[0].sample, "first a");
    EXPECT_EQ(got[1].font, "B");
    EXPECT_EQ(got[1].pages, 2u);
    EXPECT_EQ(got[2].font, "C");  // one line, created before the bold style
    EXPECT_TRUE(got[3].bold);
    EXPECT_EQ(got[4].sample, std::string(60, 'z'));
}

// Sizes run from 1 to 300 with the smallest first, so the limit has to be applied after sorting.
// Stopping at the first 200 styles met would keep 1 to 200 instead of 101 to 300.
TEST(TextStyleGroups, KeepsTheTwoHundredLargest) {
    std::vector<Line> ls;
    for (int i = 0; i < 300; ++i) ls.push_back(line("t", 1 + i, 700));
    auto got = group_styles(ls);
    ASSERT_EQ(got.size(), kStyleListLimit);
    EXPECT_DOUBLE_EQ(got.front().size, 300);
    EXPECT_DOUBLE_EQ(got.back().size, 101);
}

// At size 20, tops 24 points apart are 1.2 sizes and continue a title, while 40 points are 2 sizes
// and start a new one. Closeness alone isn't enough: the lines must also share a page, overlap
// horizontally and follow each other directly in the list. The "body between" case keeps the 24
// points and still splits, because a line in no chosen style ends the title.
TEST(TextStyleHeadings, JoinsContinuedLinesAndSplitsTheRest) {
    const TextStyle h{"F", 20, false, false};
    const TextStyle h2{"F", 14, false, false};
    struct Case {
        const char* what;
        std::vector<Line> lines;
        std::vector<std::string> titles;
    } cases[] = {
        {"24 apart, same left", {line("One", 20, 700), line("Two", 20, 676)}, {"One Two"}},
        {"40 apart", {line("One", 20, 700), line("Two", 20, 660)}, {"One", "Two"}},
        {"two pages", {line("One", 20, 700, 0), line("Two", 20, 676, 1)}, {"One", "Two"}},
        {"body between", {line("One", 20, 700), line("b", 10, 690), line("Two", 20, 676)}, {"One", "Two"}},
        {"no overlap", {line("One", 20, 700, 0, "F", 0, 50), line("Two", 20, 676, 0, "F", 60, 90)}, {"One", "Two"}},
        {"same top", {line("One", 20, 700, 0, "F", 0, 50), line("Two", 20, 700, 0, "F", 60, 90)}, {"One", "Two"}},
        {"no styled lines", {line("b", 10, 700)}, {}},
    };
    for (const auto& c : cases) {
        auto got = heading_entries(c.lines, {h, h2});
        std::vector<std::string> titles;
        for (const auto& e : got) titles.push_back(e.title);
        EXPECT_EQ(titles, c.titles) << c.what;
    }
    // Another level's line between splits them, and takes level 2.
    auto got = heading_entries({line("One", 20, 700), line("Sub", 14, 690), line("Two", 20, 676)}, {h, h2});
    // "One" and "Two" are again 24 points apart, so it is the level 2 line between them that gives
    // three entries instead of two. Levels count from 1, in the order the styles are passed.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].level, 2u);
    EXPECT_EQ(got[0].level, 1u);
    ASSERT_TRUE(got[0].top);
    EXPECT_EQ(*got[0].top, 700);
    EXPECT_FALSE(got[0].element);
    // A line of both levels' styles belongs to the first.
    got = heading_entries({line("One", 20, 700)}, {h, TextStyle{"F", 20.2, false, false}});
    // Size 20 is 0.2 from the second style's 20.2, within the tolerance, so both styles match the
    // line.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, 1u);
    EXPECT_TRUE(heading_entries({line("One", 20, 700)}, {}).empty());
}

TEST(TextStyleHeadings, TitlesStopAtThreeHundredCharacters) {
    const TextStyle h{"F", 10, false, false};
    std::vector<Line> ls;
    const std::string word(120, 'w');
    // Tops 12 points apart at size 10 are the same 1.2 sizes that join above. All five lines make
    // 604 characters with the blanks between them, and the title is cut to 120 + 1 + 120 + 1 + 58
    // = 300. The lines past the cut still belong to this heading and must not open a second
    // bookmark.
    for (int i = 0; i < 5; ++i) ls.push_back(line(word, 10, 700 - 12.0 * i));
    auto got = heading_entries(ls, {h});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].title.size(), 300u);
    // A 299-character title still takes a blank and a cut part.
    ls = {line(std::string(299, 'a'), 10, 700), line("bc", 10, 688)};
    got = heading_entries(ls, {h});
    ASSERT_EQ(got.size(), 1u);
    // The blank is character 300, so nothing of "bc" fits and the title ends in that blank.
    EXPECT_EQ(got[0].title, std::string(299, 'a') + " ");
    // Multi-byte characters count as one each.
    ls = {line(std::string(400, 'a') , 10, 700)};
    std::string accented;
    for (int i = 0; i < 400; ++i) accented += "\u00e9";
    ls = {line(accented, 10, 700)};
    got = heading_entries(ls, {h});
    // `size()` counts bytes: 300 characters of two UTF-8 bytes each. A limit counted in bytes
    // would give 300 here.
    EXPECT_EQ(got[0].title.size(), 600u);
}

TEST(TextStyleHeadings, OnlyTheFirstTenThousandAreMade) {
    std::vector<Line> ls;
    // One line per page keeps the headings from joining, so 10001 candidates meet the limit of
    // 10000.
    for (std::uint64_t p = 0; p < 10001; ++p) ls.push_back(line("h", 10, 700, p));
    auto got = heading_entries(ls, {TextStyle{"F", 10, false, false}});
    EXPECT_EQ(got.size(), kHeadingLimit);
    // Level indexes from 255 on give 255.
    std::vector<TextStyle> many;
    // Sizes are a whole point apart, so a line matches one style at most. Size 299 is at index
    // 298, which uncapped would be level 299.
    for (int i = 0; i < 300; ++i) many.push_back(TextStyle{"F", 1.0 + i, false, false});
    got = heading_entries({line("h", 299, 700)}, many);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, 255u);
}

// ---- whole documents ----

std::string styled_pdf(const std::vector<std::string>& pages) {
    // Each string in `pages` is the content stream of one page. Page i is object 10 + 2i and its
    // content is the object after it, so page 0 takes 10 and 11 and page 1 takes 12 and 13, clear
    // of the fixed objects 1 to 4. The pages take their /MediaBox from the tree's root.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                    " /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // The subset tag is there so that the document tests see it taken off on the way to a style's
    // font name.
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica-Bold /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(10 + 2 * i);
        b.object(n, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " +
                        std::to_string(n + 1) + " 0 R >>");
        b.stream(n + 1, "", pages[i]);
    }
    return b.build();
}

// Copies the text into a shared byte vector for the document to read. The check is an EXPECT
// because gtest's ASSERT macros return without a value and don't compile in a function that
// returns one.
dovel_cos::document::Document open_pdf(const std::string& text) {
    auto doc = dovel_cos::document::Document::open(
        dovel_cos::bytes::Buffer(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end())));
    EXPECT_TRUE(doc);
    return std::move(*doc);
}

// Five lines in three styles: one of size 20, one of size 14 and three of size 10. "more body
// text" is placed by a move relative to the line before it, at 660 - 12 = 648; the other positions
// count from the origin, since each BT starts afresh.
const char* kChapterPage =
    "BT /F2 20 Tf 72 700 Td (Chapter One) Tj ET "
    "BT /F1 10 Tf 72 660 Td (Body text of the chapter) Tj 0 -12 Td (more body text) Tj ET "
    "BT /F2 14 Tf 72 600 Td (Section A) Tj ET "
    "BT /F1 10 Tf 72 580 Td (section body) Tj ET";

TEST(TextStyleDocuments, StylesOfADocument) {
    auto doc = open_pdf(styled_pdf({kChapterPage, "BT /F1 10 Tf 72 700 Td (second page) Tj ET"}));
    auto got = styles(doc);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].font, "Helvetica-Bold");
    EXPECT_DOUBLE_EQ(got[0].size, 20);
    EXPECT_EQ(got[0].sample, "Chapter One");
    EXPECT_EQ(got[2].font, "Helvetica");
    // Three body lines on the first page and one on the second.
    EXPECT_EQ(got[2].lines, 4u);
    EXPECT_EQ(got[2].pages, 2u);
    EXPECT_TRUE(styles(open_pdf(styled_pdf({}))).empty());
    // A page tree that can't be counted gives nothing.
    dovel_testing::PdfBuilder b;
    // Object 5 isn't defined, so the catalog points at no page tree. Opening such a file may
    // already fail, and the checks below run only if it doesn't.
    b.object(1, "<< /Type /Catalog /Pages 5 0 R >>");
    const auto broken = b.build();
    auto bad = dovel_cos::document::Document::open(
        dovel_cos::bytes::Buffer(std::make_shared<const std::vector<std::uint8_t>>(broken.begin(), broken.end())));
    if (bad) {
        EXPECT_TRUE(styles(*bad).empty());
        EXPECT_TRUE(headings(*bad, {TextStyle{"Helvetica", 10, false, false}}).empty());
    }
}

// The lines of the document are those a lookup of each page reads: nested
// trees with inherited resources, a kid that is missing or not a page, a
// /Count that claims more pages than the tree holds.
TEST(TextStyleDocuments, LinesAreThoseOfEachPagesLookup) {
    // Builds a root (2) whose kids the case chooses: a direct page (5), and a nested node (4) with
    // two pages (6 and 7). No page has /Resources or /MediaBox of its own, so 6 and 7 must inherit
    // them through two levels. Object 8 is a font, used as the kid that is not a page, and 99 is
    // left undefined.
    auto tree = [](const std::string& kids, int count) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) +
                        " /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> >>");
        b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        b.object(4, "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 7 0 R] /Count 2 >>");
        b.object(5, "<< /Type /Page /Parent 2 0 R /Contents 20 0 R >>");
        b.object(6, "<< /Type /Page /Parent 4 0 R /Contents 21 0 R >>");
        b.object(7, "<< /Type /Page /Parent 4 0 R /Contents 22 0 R >>");
        b.object(8, "<< /Type /Font >>");
        b.stream(20, "", "BT /F1 12 Tf 72 700 Td (first page) Tj ET");
        b.stream(21, "", "BT /F1 18 Tf 72 700 Td (nested one) Tj ET");
        b.stream(22, "", "BT /F1 9 Tf 72 600 Td (nested two) Tj 0 -20 Td (more) Tj ET");
        return open_pdf(b.build());
    };
    const struct Case {
        const char* label;
        std::string kids;
        int count;
    } cases[] = {
        {"flat and nested", "5 0 R 4 0 R", 3},
        {"nested first", "4 0 R 5 0 R", 3},
        {"a missing kid between", "5 0 R 99 0 R 4 0 R", 3},
        {"a kid that is not a page", "5 0 R 8 0 R 4 0 R", 3},
        {"a count above the pages", "5 0 R 4 0 R", 9},
    };
    for (const auto& c : cases) {
        auto doc = tree(c.kids, c.count);
        std::vector<Line> want;
        // The expected lines come from looking up each page by its index, separately from the
        // document-wide `lines`. A page whose lookup fails is skipped, and its index still counts,
        // so the page numbers compared below stay those of the lookups.
        auto counted = dovel_organize::page_count(doc);
        for (std::uint64_t p = 0; counted && p < *counted; ++p) {
            auto read = dovel_edit::text::lines::text_lines(doc, p);
            if (!read) continue;
            auto page = page_lines(*read, p);
            want.insert(want.end(), page.begin(), page.end());
        }
        const auto got = lines(doc);
        ASSERT_EQ(got.size(), want.size()) << c.label;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, want[i].text) << c.label;
            EXPECT_EQ(got[i].page, want[i].page) << c.label;
            EXPECT_EQ(got[i].size, want[i].size) << c.label;
            EXPECT_EQ(got[i].top, want[i].top) << c.label;
        }
        // Without this, a case in which both ways read nothing would pass.
        EXPECT_FALSE(want.empty()) << c.label;
    }
}

// Pages count from 0, so index 4999 is the last one read and index 5000 the first left out. Size
// 40 must not appear, and the body style has the 4999 pages before the last one read.
TEST(TextStyleDocuments, OnlyTheFirstFiveThousandPagesAreRead) {
    std::vector<std::string> pages(20000, "BT /F1 10 Tf 72 700 Td (body) Tj ET");
    pages[4999] = "BT /F1 30 Tf 72 700 Td (last read) Tj ET";
    pages[5000] = "BT /F1 40 Tf 72 700 Td (not read) Tj ET";
    auto doc = open_pdf(styled_pdf(pages));
    auto got = styles(doc);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_DOUBLE_EQ(got[0].size, 30);
    EXPECT_EQ(got[1].lines, 4999u);
}

// The third level in the second refusal is exactly 0.25 from the section's 14, which still counts
// as the same style, and the message numbers levels from 1. The last refusal has a valid level
// that no line of the page matches.
TEST(TextStyleDocuments, TheEditMakesTheTreeOrRefuses) {
    using edit::BookmarksFromTextStyles;
    const TextStyle chapter{"Helvetica-Bold", 20, true, false};
    const TextStyle section{"Helvetica-Bold", 14, true, false};
    struct Case {
        std::vector<TextStyle> levels;
        const char* refusal;
    } refusals[] = {
        {{}, "choose a text style for at least one bookmark level"},
        {{chapter, section, TextStyle{"Helvetica-Bold", 14.25, true, false}},
         "bookmark levels 2 and 3 have the same text style: choose a different one for each level"},
        {{TextStyle{"Nothing", 9, false, false}}, "no text is set in the chosen styles"},
    };
    for (const auto& c : refusals) {
        // Each refusal gets a freshly opened document, so no case depends on what an earlier edit
        // did.
        auto doc = open_pdf(styled_pdf({kChapterPage}));
        edit::run::EditCtx ctx;
        auto r = edit::run::run_edit(doc, edit::Edit(BookmarksFromTextStyles{c.levels}), ctx);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.refusal);
    }
    // A size step of 0.3 is another style.
    auto doc = open_pdf(styled_pdf({kChapterPage}));
    edit::run::EditCtx ctx;
    // The largest style is the chapter's. Its bold flag is checked first because a level matches
    // only when the flag is equal: were the font read as regular, the edit below would find no
    // text for `chapter` or `section`.
    auto bold = styles(doc)[0];
    ASSERT_TRUE(bold.bold) << "the text model reads Helvetica-Bold as bold";
    // No line is set in size 14.3. A level without lines doesn't make the edit fail as long as
    // another level has some.
    auto r = edit::run::run_edit(
        doc, edit::Edit(BookmarksFromTextStyles{{chapter, section, TextStyle{"Helvetica-Bold", 14.3, true, false}}}),
        ctx);
    ASSERT_TRUE(r) << r.error().message();
    // Reads the outline back from the edited document, so the check covers what was stored and not
    // just the list of entries. The new bookmarks hang under an "Untitled" node, which is why the
    // chapter is one step down and its section two.
    auto read = dovel_organize::outline_io::outline_tree(doc, {});
    ASSERT_TRUE(read);
    const auto& tree = read->nodes;
    ASSERT_GE(tree.size(), 1u);
    EXPECT_EQ(tree[0].title, "Untitled");
    ASSERT_EQ(tree[0].children.size(), 1u);
    EXPECT_EQ(tree[0].children[0].title, "Chapter One");
    ASSERT_EQ(tree[0].children[0].children.size(), 1u);
    EXPECT_EQ(tree[0].children[0].children[0].title, "Section A");

    // What we write passes qpdf's check.
    if (std::system("qpdf --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf is not installed";
    auto bytes = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
    ASSERT_TRUE(bytes);
    const auto path = std::filesystem::temp_directory_path() / "dovel-text-style-bookmarks.pdf";
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before qpdf opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                static_cast<std::streamsize>(bytes->size()));
    // qpdf exits with 0 only when it has neither errors nor warnings to report, so a warning fails
    // the test too.
    EXPECT_EQ(std::system(("qpdf --check " + path.string() + " > /dev/null 2>&1").c_str()), 0);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace dovel_engine::text_style_bookmarks
