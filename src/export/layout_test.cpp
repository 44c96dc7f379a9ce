#include "export/layout.h"
#include "export/layout_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "export/flow.h"

#include <unicode/uchar.h>

namespace layout_test {

namespace l = dovel_export::layout;
namespace f = dovel_export::flow;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using dovel_export::layout::fixtures::blk;

std::string joined(const std::vector<l::Run>& runs) {
    std::string s;
    for (const auto& r : runs) s += r.text;
    return s;
}

std::vector<std::string> texts(const std::vector<std::vector<l::Run>>& paras) {
    std::vector<std::string> out;
    for (const auto& p : paras) out.push_back(joined(p));
    return out;
}

// White space as Unicode's White_Space property tells it, the ASCII
// characters told without a look-up included.
TEST(LayoutText, WhiteSpaceAsUnicodeTellsIt) {
    for (char32_t c = 0; c < 0x3100; ++c)
        EXPECT_EQ(f::text::is_white_space(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0) << std::hex << static_cast<std::uint32_t>(c);
    for (const char32_t c : {char32_t{0xFEFF}, char32_t{0x10FFFF}, char32_t{0xFFFD}})
        EXPECT_EQ(f::text::is_white_space(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(f::text::trim(" \t\u00A0word\u3000 "), "word");
    EXPECT_EQ(f::text::word_count("one\u2003two three\n\x1F" "four"), 4u);
}

TEST(LayoutNumbers, TotalOrderRoundingAndLines) {
    EXPECT_TRUE(l::num::less(-0.0, 0.0));
    EXPECT_TRUE(l::num::less(kInf, kNaN));
    EXPECT_TRUE(l::num::less(-kNaN, -kInf));
    EXPECT_FALSE(l::num::same(-0.0, 0.0));
    EXPECT_EQ(l::num::round_i64(2.5), 3);
    EXPECT_EQ(l::num::round_i64(-2.5), -3);
    EXPECT_EQ(l::num::round_i64(kNaN), 0);
    EXPECT_EQ(l::num::round_i64(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(l::num::round_i64(-kInf), std::numeric_limits<std::int64_t>::min());
    // Overlap over half the smaller height.
    EXPECT_TRUE(l::num::same_line({0, 0, 10, 10}, {20, 4, 30, 14}));
    EXPECT_FALSE(l::num::same_line({0, 0, 10, 10}, {20, 5, 30, 15}));
    // NaN edges are ignored by the minimum and maximum.
    EXPECT_TRUE(l::num::same_line({0, kNaN, 10, 10}, {20, 0, 30, 10}));
    EXPECT_FALSE(l::num::same_line({0, 20, 10, kNaN}, {20, 0, 30, 10}));
}

TEST(BodySize, LargestTotalByHalfPointsLaterKeyOnATie) {
    EXPECT_EQ(l::body_size({}), 11.0);
    l::Page a;
    a.blocks = {blk(std::string(100, 'a'), 0, 0, 1, 1, 10), blk(std::string(100, 'b'), 0, 0, 1, 1, 12)};
    EXPECT_EQ(l::body_size(std::vector<l::Page>{a}), 12.0);
    std::swap(a.blocks[0], a.blocks[1]);
    EXPECT_EQ(l::body_size(std::vector<l::Page>{a}), 10.0);
    l::Page b;
    b.blocks = {blk("x", 0, 0, 1, 1, 10.25)};
    EXPECT_EQ(l::body_size(std::vector<l::Page>{b}), 10.5);
    // Totals over several pages, by bytes of text.
    l::Page c;
    c.blocks = {blk("long text here", 0, 0, 1, 1, 9), blk("ab", 0, 0, 1, 1, 14)};
    l::Page d;
    d.blocks = {blk("cd", 0, 0, 1, 1, 14)};
    EXPECT_EQ(l::body_size(std::vector<l::Page>{c, d}), 9.0);
    l::Page e;  // a page without blocks counts for nothing
    EXPECT_EQ(l::body_size(std::vector<l::Page>{e}), 11.0);
}

TEST(PageRotation, HeaviestAngleGroupItsFirstExactAngle) {
    struct Case {
        std::vector<std::pair<double, std::string>> blocks;
        double expected;
    } cases[] = {
        {{}, 0.0},
        {{{0.05, "abc"}}, 0.0},
        {{{0.0, "ab"}, {89.7, "abcdef"}, {90.2, "x"}}, 89.7},
        {{{0.0, "abc"}, {90.0, "abc"}}, 90.0},  // a tie goes to the later group
        {{{kNaN, "abcdefgh"}, {kInf, "abcdefgh"}, {-45.0, "a"}}, -45.0},
        {{{kNaN, "a"}}, 0.0},
    };
    for (const auto& c : cases) {
        std::vector<l::Block> blocks;
        for (const auto& [angle, text] : c.blocks) {
            blocks.push_back(blk(text, 0, 0, 1, 1));
            blocks.back().angle = angle;
        }
        EXPECT_EQ(l::page_rotation(blocks), c.expected);
    }
}

std::vector<int> order_of(const std::vector<l::Rect>& rects, double size = 10) {
    std::vector<l::Entry<int>> entries;
    for (std::size_t i = 0; i < rects.size(); ++i) entries.push_back({rects[i], size, static_cast<int>(i)});
    return l::reading_order(std::move(entries));
}

TEST(ReadingOrder, LinesLeftToRightAndColumnsToTheirEnd) {
    EXPECT_EQ(order_of({}), std::vector<int>{});
    EXPECT_EQ(order_of({{0, 0, 1, 1}}), std::vector<int>{0});
    // Side by side on one line: the left one first whatever the input order.
    EXPECT_EQ(order_of({{200, 100, 300, 110}, {0, 100, 100, 110}}), (std::vector<int>{1, 0}));
    EXPECT_EQ(order_of({{0, 100, 100, 110}, {200, 100, 300, 110}}), (std::vector<int>{0, 1}));
    // Two columns, gutter of 20 at size 10: the left column is read to its
    // end, though the right column's blocks sit higher than its lower ones.
    const std::vector<l::Rect> columns = {
        {120, 702, 220, 712}, {120, 690, 220, 700}, {120, 678, 220, 688},
        {0, 700, 100, 710},   {0, 688, 100, 698},   {0, 676, 100, 686},
    };
    EXPECT_EQ(order_of(columns), (std::vector<int>{3, 4, 5, 0, 1, 2}));
    // Without overlap over 30% of the narrower width the column ends.
    const std::vector<l::Rect> shifted = {{0, 700, 100, 710}, {80, 688, 180, 698}, {300, 700, 400, 710}};
    EXPECT_EQ(order_of(shifted), (std::vector<int>{0, 2, 1}));
    // Blocks far below (more than 3.5 sizes) end the column.
    const std::vector<l::Rect> far = {{0, 700, 100, 710}, {120, 690, 220, 700}, {0, 600, 100, 610}};
    EXPECT_EQ(order_of(far), (std::vector<int>{0, 1, 2}));
}

TEST(ReadingOrder, GreedyUpTo2000EntriesThenSortedByTopAndLeft) {
    // Two columns of blocks whose tops interleave: greedy reading keeps each
    // column together, the plain sort interleaves them.
    auto make = [](std::size_t n) {
        std::vector<l::Rect> rects;
        for (std::size_t i = 0; i < n; ++i) {
            const double step = static_cast<double>(i / 2) * 10;
            if (i % 2 == 0) rects.push_back({0, 100000 - step - 8, 100, 100000 - step});
            else rects.push_back({200, 100000 - step - 13, 300, 100000 - step - 5});
        }
        return rects;
    };
    const auto greedy = order_of(make(2000));
    ASSERT_EQ(greedy.size(), 2000u);
    for (std::size_t k = 0; k < 1000; ++k) EXPECT_EQ(greedy[k] % 2, 0) << k;
    const auto sorted = order_of(make(2001));
    ASSERT_EQ(sorted.size(), 2001u);
    for (std::size_t k = 0; k < 2001; ++k) EXPECT_EQ(sorted[k], static_cast<int>(k));
}

TEST(ReadingOrder, EveryEntryOnceWithHostileCoordinates) {
    std::vector<l::Rect> rects;
    const double odd[] = {kNaN, -kNaN, kInf, -kInf, 0.0, -0.0, 1e308, -1e308};
    for (double a : odd)
        for (double b : odd) rects.push_back({a, b, b, a});
    auto order = order_of(rects, kNaN);
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i));
}

TEST(Bullets, MarkersPairWithTheTextOnTheirLine) {
    // U+2022 7 pt wide at size 10, text 6 pt to its right.
    std::vector<l::Block> blocks = {blk("\u2022", 100, 700, 107, 710), blk("Item text", 113, 700, 200, 710)};
    EXPECT_EQ(f::bullet_items(blocks), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}}));
    const auto pred = l::continued_from(blocks);
    EXPECT_EQ(pred[1], std::optional<std::size_t>(0));
    EXPECT_EQ(texts(l::paragraphs(blocks, {})), std::vector<std::string>{"\u2022 Item text"});

    // A hyphen in the middle of a line is no bullet; at the line's start it is.
    std::vector<l::Block> middle = {blk("left", 0, 700, 90, 710), blk("-", 100, 700, 104, 710),
                                    blk("right", 110, 700, 200, 710)};
    EXPECT_TRUE(f::bullet_items(middle).empty());
    std::vector<l::Block> start = {blk("-", 100, 700, 104, 710), blk("right", 110, 700, 200, 710)};
    EXPECT_EQ(f::bullet_items(start).size(), 1u);
    // An en dash is dash-like too; a black circle needs no free left side.
    std::vector<l::Block> circle = {blk("left", 0, 700, 90, 710), blk("\u25CF", 100, 700, 104, 710),
                                    blk("right", 110, 700, 200, 710)};
    EXPECT_EQ(f::bullet_items(circle).size(), 1u);
    // Too wide, two characters, the asterisk, another line, another angle: no pair.
    std::vector<l::Block> none = {blk("\u2022", 100, 700, 120, 710), blk("a", 125, 700, 140, 710),
                                  blk("\u2022\u2022", 100, 600, 104, 610), blk("b", 108, 600, 140, 610),
                                  blk("*", 100, 500, 104, 510), blk("c", 108, 500, 140, 510),
                                  blk("\u2022", 100, 400, 104, 410), blk("d", 108, 380, 140, 390)};
    EXPECT_TRUE(f::bullet_items(none).empty());
    std::vector<l::Block> turned = {blk("\u2022", 100, 700, 104, 710), blk("e", 108, 700, 140, 710)};
    turned[1].angle = 0.2;
    EXPECT_TRUE(f::bullet_items(turned).empty());
    // A marker next to a marker passes over it to the text.
    std::vector<l::Block> two = {blk("\u2022", 100, 700, 104, 710), blk("\u25E6", 106, 700, 110, 710),
                                 blk("text", 114, 700, 150, 710)};
    const auto pairs = f::bullet_items(two);
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(pairs[0], (std::pair<std::size_t, std::size_t>{0, 2}));
}

TEST(Bullets, StepBudgetBoundsACrowdedPage) {
    // 200,000 markers on one line: the walk stops after the step budget.
    std::vector<l::Block> blocks;
    for (int i = 0; i < 200000; ++i) blocks.push_back(blk("\u2022", i * 0.01, 0, i * 0.01 + 1, 10));
    const auto pairs = f::bullet_items(blocks);
    EXPECT_TRUE(pairs.empty());
}

TEST(ContinuedFrom, NearestRightEdgeWithinTheWindowOnTheSameLine) {
    std::vector<l::Block> blocks = {blk("a", 0, 0, 50, 10), blk("b", 50.5, 0, 80, 10), blk("c", 80, 30, 90, 40),
                                    blk("d", 82, 0, 95, 10)};
    const auto pred = l::continued_from(blocks);
    EXPECT_EQ(pred[0], std::nullopt);
    EXPECT_EQ(pred[1], std::optional<std::size_t>(0));
    EXPECT_EQ(pred[2], std::nullopt);  // another line
    EXPECT_EQ(pred[3], std::optional<std::size_t>(1));
    // A turned block has no predecessor and is none.
    blocks[1].angle = 30;
    const auto turned = l::continued_from(blocks);
    EXPECT_EQ(turned[1], std::nullopt);
    EXPECT_EQ(turned[3], std::nullopt);
}

TEST(Lines, SpacesBetweenRunsByGapAndFlags) {
    struct Case {
        double gap;
        double size;
        bool after;
        bool before;
        std::string first;
        std::string second;
        std::string expected;
    } cases[] = {
        {0.5, 10, false, false, "ab", "cd", "abcd"},
        {3, 12, false, false, "ab", "cd", "ab cd"},
        {0.5, 10, true, false, "ab", "cd", "ab cd"},
        {0.5, 10, false, true, "ab", "cd", "ab cd"},
        {3, 12, false, false, "ab ", "cd", "ab cd"},
        {3, 12, false, false, "ab", "\u3000cd", "ab\u3000cd"},
    };
    for (const auto& c : cases) {
        std::vector<l::Block> blocks = {blk(c.first, 0, 0, 50, c.size, c.size),
                                        blk(c.second, 50 + c.gap, 0, 100, c.size, c.size)};
        blocks[0].space_after = c.after;
        blocks[1].space_before = c.before;
        EXPECT_EQ(texts(l::paragraphs(blocks, {})), std::vector<std::string>{c.expected}) << c.expected;
    }
}

TEST(Lines, UsedBlocksLeftOutAndTheirSuccessorsStartLines) {
    std::vector<l::Block> blocks = {blk("ab", 0, 0, 50, 10), blk("cd", 50.5, 0, 100, 10)};
    EXPECT_EQ(texts(l::paragraphs(blocks, {true})), std::vector<std::string>{"cd"});
    EXPECT_EQ(texts(l::paragraphs(blocks, {false, true})), std::vector<std::string>{"ab"});
    EXPECT_EQ(texts(l::paragraphs(blocks, {false})), std::vector<std::string>{"abcd"});
}

// A page of lines 12 apart, each a block of size 10 from x0 to x1.
std::vector<l::Block> lines_page(const std::vector<std::tuple<std::string, double, double>>& lines, double size = 10) {
    std::vector<l::Block> blocks;
    double top = 700;
    for (const auto& [text, x0, x1] : lines) {
        blocks.push_back(blk(text, x0, top - size, x1, top, size));
        top -= size + 2;
    }
    return blocks;
}

std::vector<std::string> flow_of(const std::vector<l::Block>& blocks, double body = 10) {
    return texts(l::flowing_paragraphs(blocks, {}, body));
}

TEST(Paragraphs, WrappedLinesJoinAndListItemsSentenceEndsKeepApart) {
    struct Case {
        std::string last;
        std::string next;
        bool joins;
    } cases[] = {
        {"word", "1. Introduction", false}, {"word", "12) Scope", false},   {"word", "a) case", false},
        {"word", "\u00e9) x", false},       {"word", "1234. year", true},   {"word", "3.5 metres", true},
        {"word", "a. case", true},          {"word", "1.", false},          {"word", "\u2022 item", false},
        {"word", "* item", false},          {"word.", "next", false},       {"done.\u201d", "next", false},
        {"word", "next", true},             {"(see", "next", true},         {"why?)", "next", false},
        {"\u201d\u201d", "next", true},     {"list:", "next", false},       {"\u3002", "next", false},
    };
    for (const auto& c : cases) {
        const auto blocks = lines_page({{"A first line long", 72, 500}, {c.last, 72, 500}, {c.next, 72, 300}});
        const auto paras = flow_of(blocks);
        if (c.joins) EXPECT_EQ(paras.size(), 1u) << c.last << " / " << c.next;
        else EXPECT_EQ(paras.size(), 2u) << c.last << " / " << c.next;
    }
}

TEST(Paragraphs, JoinsKeepHyphensAndCloseCjk) {
    struct Case {
        std::string a;
        std::string b;
        std::string expected;
    } cases[] = {
        {"inter-", "national", "inter-national"},
        {"\u6771\u4eac", "\u5927\u962a", "\u6771\u4eac\u5927\u962a"},
        {"word", "next", "word next"},
        {"word ", "next", "word next"},
        {"\u6771\u4eac", "next", "\u6771\u4eac next"},
    };
    for (const auto& c : cases) {
        const auto blocks = lines_page({{c.a, 72, 500}, {c.b, 72, 300}});
        EXPECT_EQ(flow_of(blocks), std::vector<std::string>{c.expected});
    }
}

TEST(Paragraphs, GeometryDecidesWrapping) {
    // The last line must reach the right side of the text.
    EXPECT_EQ(flow_of(lines_page({{"short line", 72, 200}, {"next", 72, 500}})).size(), 2u);
    // Both start at one left edge.
    EXPECT_EQ(flow_of(lines_page({{"long line", 72, 500}, {"next", 80, 500}})).size(), 2u);
    // The line follows directly below.
    auto gap = lines_page({{"long line", 72, 500}, {"next", 72, 500}});
    gap[1].rect[1] -= 20;
    gap[1].rect[3] -= 20;
    EXPECT_EQ(flow_of(gap).size(), 2u);
    // A size differing by more than half a point.
    auto sizes = lines_page({{"long line", 72, 500}, {"next", 72, 500}});
    sizes[1].size = 10.6;
    EXPECT_EQ(flow_of(sizes).size(), 2u);
    // A last block three lines high never absorbs the next line.
    std::vector<l::Block> tall = {blk("tall block", 72, 670, 500, 700), blk("next", 72, 658, 300, 668)};
    EXPECT_EQ(flow_of(tall).size(), 2u);
    // A heading is never joined with the line below.
    auto heading = lines_page({{"Heading", 72, 500}, {"body text", 72, 300}});
    heading[0].bold = true;
    EXPECT_EQ(flow_of(heading).size(), 2u);
}

TEST(Paragraphs, LinesInPageOrderAndNonFiniteCoordinatesKeptPerLine) {
    // Lines come back top to bottom whatever the block order.
    auto blocks = lines_page({{"first.", 72, 300}, {"second.", 72, 300}, {"third.", 72, 300}});
    std::swap(blocks[0], blocks[2]);
    EXPECT_EQ(flow_of(blocks), (std::vector<std::string>{"first.", "second.", "third."}));
    // Every block with a non-finite edge: one paragraph per line in group order.
    std::vector<l::Block> odd = {blk("b", kNaN, 0, kNaN, 10), blk("a", kInf, 100, kInf, 110)};
    EXPECT_EQ(flow_of(odd), (std::vector<std::string>{"b", "a"}));
}

TEST(ParaLevel, SizesWeightsAndTheSmallestCountingLevel) {
    struct Case {
        std::vector<l::Block> blocks;
        std::uint8_t expected;
    };
    auto bold = [](l::Block b) {
        b.bold = true;
        return b;
    };
    const std::vector<Case> cases = {
        {{}, 0},
        {{blk("Title", 0, 0, 1, 1, 16)}, 1},
        {{blk("Section", 0, 0, 1, 1, 12.5)}, 2},
        {{bold(blk("Results", 0, 0, 1, 1, 10))}, 2},
        {{bold(blk("Results.", 0, 0, 1, 1, 10))}, 0},
        {{blk("Results", 0, 0, 1, 1, 10)}, 0},
        {{blk(std::string(250, 'x'), 0, 0, 1, 1, 20)}, 0},
        {{bold(blk(std::string(80, 'x'), 0, 0, 1, 1, 10))}, 0},
        {{blk("Title", 0, 0, 1, 1, 16), blk("twenty characters ok", 0, 0, 1, 1, 10)}, 0},
        {{blk("Title", 0, 0, 1, 1, 16), blk("12", 0, 0, 1, 1, 5)}, 1},
        {{blk("Title", 0, 0, 1, 1, 16), blk("Sub", 0, 0, 1, 1, 14.4)}, 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<l::Run> runs;
        for (const auto& b : cases[i].blocks) runs.push_back({b.text, &b});
        EXPECT_EQ(l::para_level(runs, 10), cases[i].expected) << i;
    }
}


namespace footnotes_test {

using dovel_export::layout::fixtures::letter_page;

// A page of two text lines with raised marks "1" and "2" after words, a
// short rule, and two notes in smaller type below it.
l::Page noted_page() {
    auto mark = [](std::string text, double x0) {
        auto b = blk(std::move(text), x0, 702, x0 + 4, 710, 11);
        b.raised = true;
        return b;
    };
    l::Page p = letter_page({blk("The report cites a source", 72, 698, 180, 709, 11), mark("1", 180),
                             blk("and another", 187, 698, 240, 709, 11), mark("2", 240),
                             blk("The text goes on over the line below it, as wide as the page sets its text.", 72, 684, 440, 695, 11),
                             blk("1 The first note.", 72, 96, 150, 104, 8), blk("2 The second note.", 72, 86, 160, 94, 8),
                             blk("7", 300, 40, 305, 50, 11)});
    p.rules.push_back({72, 110, 216, 110.5});
    return p;
}

// A note becomes a footnote only with its mark, a mark only with its note,
// below a short rule; the lines past the notes (a page number) stay.
TEST(Footnotes, AMarkAndItsNoteMakeOne) {
    const auto found = l::footnotes(noted_page());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].mark, 1u);
    EXPECT_EQ(found[0].label, "1");
    EXPECT_EQ(found[0].note, (std::vector<std::size_t>{5}));
    EXPECT_EQ(found[1].mark, 3u);
    EXPECT_EQ(found[1].note, (std::vector<std::size_t>{6}));
    EXPECT_EQ(found[0].rule, 110);
    struct Case {
        const char* what;
        void (*change)(l::Page&);
        std::size_t notes;
    };
    const Case cases[] = {
        {"no rule", [](l::Page& p) { p.rules.clear(); }, 0},
        {"a rule as wide as the text", [](l::Page& p) { p.rules[0][2] = 440; }, 0},
        {"marks on the line, not raised", [](l::Page& p) { p.blocks[1].raised = p.blocks[3].raised = false; }, 0},
        {"the second mark not raised", [](l::Page& p) { p.blocks[3].raised = false; }, 1},
        {"the second note of another mark", [](l::Page& p) { p.blocks[6].text = "3 The second note."; }, 1},
        {"notes as large as the text", [](l::Page& p) { p.blocks[5].size = p.blocks[6].size = 11; }, 0},
        {"a mark after white space", [](l::Page& p) { p.blocks[0].text += " "; }, 1},
        {"a mark that is a word", [](l::Page& p) { p.blocks[1].text = "one"; }, 1},
    };
    for (const auto& c : cases) {
        auto p = noted_page();
        c.change(p);
        EXPECT_EQ(l::footnotes(p).size(), c.notes) << c.what;
    }
    // A raised mark is part of the line it follows, and of the line after it.
    const auto page = noted_page();
    const auto lines = l::paragraphs(page.blocks, {});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(joined(lines[0]), "The report cites a source1 and another2");
}

TEST(Footnotes, MarkTexts) {
    for (const char* yes : {"1", "12", "123", "*", "**", "\u2020", "\u2021\u2021", "\u00A7", " 3 "})
        EXPECT_TRUE(l::mark_text(yes)) << yes;
    for (const char* no : {"", "1234", "a", "1a", "*\u2020", "****", "-"}) EXPECT_FALSE(l::mark_text(no)) << no;
}

}  // namespace footnotes_test


namespace marks_test {

// A form's label column with check boxes to the right of each label: each
// line is read across to its boxes before the column goes down; two
// columns of text without boxes still read down the left one first.
TEST(LayoutOrder, CheckBoxesAreReadWithTheirLine) {
    const auto page = dovel_export::layout::fixtures::letter_page(
        {blk("Smoker", 72, 700, 110, 710), blk("\u2610 Yes", 250, 700, 280, 710), blk("\u2612 No", 320, 700, 345, 710),
         blk("Married", 72, 686, 112, 696), blk("\u2612 Yes", 262, 686, 292, 696), blk("\u2610 No", 340, 686, 365, 696),
         blk("Student", 72, 672, 112, 682), blk("\u2610 Yes", 238, 672, 268, 682), blk("\u2610 No", 300, 672, 325, 682)});
    std::vector<std::string> got;
    for (const auto& item : l::items(std::span(&page, 1)))
        if (const auto* p = std::get_if<l::Paragraph>(&item)) got.push_back(joined(p->runs));
    EXPECT_EQ(got, (std::vector<std::string>{"Smoker", "\u2610 Yes", "\u2612 No", "Married", "\u2612 Yes", "\u2610 No",
                                             "Student", "\u2610 Yes", "\u2610 No"}));
    const auto columns = dovel_export::layout::fixtures::letter_page(
        {blk("Left one", 72, 700, 110, 710), blk("Right one", 250, 700, 290, 710), blk("Left two", 72, 686, 110, 696),
         blk("Right two", 250, 686, 290, 696)});
    got.clear();
    for (const auto& item : l::items(std::span(&columns, 1)))
        if (const auto* p = std::get_if<l::Paragraph>(&item)) got.push_back(joined(p->runs));
    EXPECT_EQ(got, (std::vector<std::string>{"Left one", "Left two", "Right one", "Right two"}));
}

}  // namespace marks_test

}  // namespace layout_test
