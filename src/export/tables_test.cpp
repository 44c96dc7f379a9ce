#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "export/layout.h"
#include "export/layout_fixtures.h"

namespace tables_test {

namespace l = dovel_export::layout;

using dovel_export::layout::fixtures::blk;

constexpr double kLeft = 72;
constexpr double kStep = 100;  // column pitch
constexpr double kWidth = 40;  // cell block width
constexpr double kPitch = 14;  // row pitch

double col_x(int c) { return kLeft + kStep * c; }
double row_top(double top, int r) { return top - kPitch * r; }

// A grid of cell blocks "r{row}c{col}", 10 high, from `top` down.
std::vector<l::Block> grid(int cols, int rows, double top = 700) {
    std::vector<l::Block> blocks;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            blocks.push_back(blk(fmt::format("r{}c{}", r, c), col_x(c), row_top(top, r) - 10, col_x(c) + kWidth,
                                 row_top(top, r)));
    return blocks;
}

// Every rule of a full grid around grid(cols, rows, top).
std::vector<l::Rule> full_rules(int cols, int rows, double top = 700) {
    std::vector<l::Rule> rules;
    const double bottom = row_top(top, rows - 1) - 10;
    const double right = col_x(cols - 1) + kWidth + 4;
    auto vertical = [&](double x) { rules.push_back({x - 0.5, bottom - 2, x + 0.5, top + 2}); };
    auto horizontal = [&](double y) { rules.push_back({kLeft - 10, y - 0.5, right + 10, y + 0.5}); };
    for (int c = 1; c < cols; ++c) vertical(col_x(c) - 22);
    vertical(kLeft - 4);
    vertical(right + 4);
    for (int r = 0; r + 1 < rows; ++r) horizontal(row_top(top, r) - 12);
    horizontal(top + 2);
    horizontal(bottom - 2);
    return rules;
}

std::vector<std::vector<std::string>> cell_texts(const l::Table& t) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : t.rows) {
        out.emplace_back();
        for (const auto& c : row) out.back().push_back(c.text);
    }
    return out;
}

TEST(Tables, AcceptedSizesWithoutRules) {
    struct Case {
        int cols;
        int rows;
        bool found;
    } cases[] = {{2, 2, false}, {2, 3, true}, {3, 2, true}, {5, 10, true}, {1, 5, false}};
    for (const auto& c : cases) {
        const auto blocks = grid(c.cols, c.rows);
        const auto [found, used] = l::tables(blocks, {});
        ASSERT_EQ(used.size(), blocks.size());
        if (!c.found) {
            EXPECT_TRUE(found.empty()) << c.cols << "x" << c.rows;
            EXPECT_EQ(std::count(used.begin(), used.end(), true), 0);
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.cols << "x" << c.rows;
        const auto& t = found[0];
        EXPECT_FALSE(t.borders.has_value());
        EXPECT_EQ(t.columns.size(), static_cast<std::size_t>(c.cols));
        ASSERT_EQ(t.rows.size(), static_cast<std::size_t>(c.rows));
        EXPECT_EQ(t.rows[0][0].text, "r0c0");
        EXPECT_EQ(t.rows.back().back().text, fmt::format("r{}c{}", c.rows - 1, c.cols - 1));
        EXPECT_EQ(std::count(used.begin(), used.end(), true), c.cols * c.rows);
        const l::Rect expected{kLeft, row_top(700, c.rows - 1) - 10, col_x(c.cols - 1) + kWidth + 4, 700};
        EXPECT_EQ(t.rect, expected);
    }
}

TEST(Tables, NothingFromEmptyPagesOneColumnOrOddBlocks) {
    EXPECT_TRUE(l::tables({}, {}).first.empty());
    EXPECT_TRUE(l::tables({}, {}).second.empty());
    // One column of text.
    std::vector<l::Block> column;
    for (int r = 0; r < 6; ++r) column.push_back(blk("line", 72, 700 - 14 * r - 10, 300, 700 - 14 * r));
    EXPECT_TRUE(l::tables(column, {}).first.empty());
    // 64 aligned columns give no table; 63 do.
    for (int cols : {63, 64}) {
        std::vector<l::Block> wide;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < cols; ++c)
                wide.push_back(blk("x", 20 * c, 700 - 14 * r - 10, 20 * c + 5, 700 - 14 * r));
        EXPECT_EQ(l::tables(wide, {}).first.size(), cols == 63 ? 1u : 0u) << cols;
    }
}

TEST(Tables, TallBlankAndBulletBlocksTakeNoPart) {
    auto blocks = grid(3, 3);
    blocks.push_back(blk("tall", col_x(1), 600, col_x(1) + 40, 660));       // taller than 5 sizes
    blocks.push_back(blk("  \t ", col_x(2), 640, col_x(2) + 40, 650));      // white space only
    blocks.push_back(blk("\u2022", col_x(0), 640, col_x(0) + 4, 650));      // a bullet marker
    blocks.push_back(blk("item", col_x(0) + 8, 640, col_x(0) + 60, 650));  // its text
    const auto [found, used] = l::tables(blocks, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rows.size(), 3u);
    for (std::size_t i = 9; i < 12; ++i) EXPECT_FALSE(used[i]) << i;
}

TEST(Tables, OverlappingRowsSplitRunsAndParagraphsBetweenRowsDoNot) {
    // A row whose blocks overlap by more than 4 points is not table-like.
    auto split = grid(3, 5);
    split[7].rect[0] = col_x(1);
    split[7].rect[2] = col_x(2) + 20;  // row 2, column 1 runs into column 2
    const auto a = l::tables(split, {}).first;
    ASSERT_EQ(a.size(), 2u);  // rows 0-1 and rows 3-4
    EXPECT_EQ(a[0].rows.size(), 2u);
    EXPECT_EQ(a[1].rows.size(), 2u);
    EXPECT_EQ(a[1].rows[0][0].text, "r3c0");

    // A tall paragraph block between rows neither joins nor ends a row.
    auto joined = grid(2, 4);
    joined.insert(joined.begin() + 4, blk("A paragraph between rows", 20, 640, 400, 700));
    const auto b = l::tables(joined, {}).first;
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].rows.size(), 4u);
}

TEST(Tables, FullGridGivesBordersAndAMissingInnerRuleNone) {
    const auto blocks = grid(2, 2);
    const auto rules = full_rules(2, 2);
    const auto [found, used] = l::tables(blocks, rules);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(found[0].borders.has_value());
    EXPECT_EQ(*found[0].borders, (l::Borders{true, true, true, true}));

    // Without one inner rule (the vertical between the columns, or the
    // horizontal between the rows) there are no borders and 2 x 2 is dropped.
    for (std::size_t drop : {std::size_t{0}, std::size_t{3}}) {
        auto fewer = rules;
        fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(drop));
        EXPECT_TRUE(l::tables(blocks, fewer).first.empty()) << drop;
        const auto three = grid(3, 2);
        auto rules3 = full_rules(3, 2);
        rules3.erase(rules3.begin());
        const auto t3 = l::tables(three, rules3).first;
        ASSERT_EQ(t3.size(), 1u);
        EXPECT_FALSE(t3[0].borders.has_value());
    }

    // Outer sides drawn or not, the inner grid complete.
    struct Case {
        std::size_t drop;
        l::Borders expected;
    } sides[] = {
        {1, {true, false, true, true}},  // left
        {2, {true, true, true, false}},  // right
        {4, {false, true, true, true}},  // top
        {5, {true, true, false, true}},  // bottom
    };
    for (const auto& c : sides) {
        auto fewer = rules;
        fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(c.drop));
        const auto t = l::tables(blocks, fewer).first;
        ASSERT_EQ(t.size(), 1u) << c.drop;
        ASSERT_TRUE(t[0].borders.has_value());
        EXPECT_EQ(*t[0].borders, c.expected) << c.drop;
    }
}

TEST(Tables, BlocksSpanningBoundariesNeedNoVerticalRule) {
    // A row that is one wide block spans every boundary; the other rows are
    // ruled. Without vertical rules, only spanned boundaries pass.
    auto blocks = grid(2, 3);
    const auto rules = full_rules(2, 3);
    std::vector<l::Rule> horizontal_only;
    for (const auto& r : rules)
        if (r[3] - r[1] <= 3) horizontal_only.push_back(r);
    const auto t = l::tables(blocks, horizontal_only).first;
    ASSERT_EQ(t.size(), 1u);
    EXPECT_FALSE(t[0].borders.has_value());
}

TEST(Tables, TitleRowSpansAndTrailingEmptyCellsGo) {
    auto blocks = grid(3, 3, 680);
    blocks.insert(blocks.begin(), blk("Quarterly figures", col_x(0), 686, col_x(2) - 10, 696));
    const auto [found, used] = l::tables(blocks, {});
    ASSERT_EQ(found.size(), 1u);
    const auto& t = found[0];
    ASSERT_EQ(t.rows.size(), 4u);
    ASSERT_EQ(t.rows[0].size(), 1u);
    EXPECT_EQ(t.rows[0][0].text, "Quarterly figures");
    EXPECT_EQ(t.rows[0][0].span, 2u);  // reaches across column 1, not column 2
    EXPECT_TRUE(used[0]);
    EXPECT_EQ(t.rect[3], 696);
}

TEST(Tables, OneRowFooterOfTheFirstAndHeaderOfTheSecond) {
    auto top = grid(3, 3, 700);
    auto bottom = grid(3, 3, 640);
    std::vector<l::Block> blocks = top;
    blocks.push_back(blk("Shared row text", col_x(0), 646, col_x(1) + 30, 656));
    blocks.insert(blocks.end(), bottom.begin(), bottom.end());
    const auto found = l::tables(blocks, {}).first;
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].rows.back()[0].text, "Shared row text");
    EXPECT_EQ(found[1].rows.front()[0].text, "Shared row text");
}

TEST(Tables, CellsJoinBlocksOfOneColumnAndKeepEmptySlots) {
    auto blocks = grid(3, 3);
    // Row 1: column 1 removed (an empty cell); row 0: a second block at column 0.
    blocks.erase(blocks.begin() + 4);
    blocks[0].rect[2] = col_x(0) + 1;
    auto extra = blk("more", col_x(0) + 3, 690, col_x(0) + 30, 700, 12);
    extra.bold = true;
    blocks.push_back(extra);
    const auto found = l::tables(blocks, {}).first;
    ASSERT_EQ(found.size(), 1u);
    const auto& t = found[0];
    EXPECT_EQ(cell_texts(t), (std::vector<std::vector<std::string>>{
                                 {"r0c0 more", "r0c1", "r0c2"}, {"r1c0", "", "r1c2"}, {"r2c0", "r2c1", "r2c2"}}));
    EXPECT_EQ(t.rows[0][0].size, 10);  // the first block's style stays
    EXPECT_FALSE(t.rows[0][0].bold);
    const l::Cell empty;
    EXPECT_EQ(t.rows[1][1], empty);
    EXPECT_EQ(t.rows[1][1].size, 11.0);
}

// A ruled table's columns start at the vertical rules just left of their
// text and its right edge is where its rules end; a rule that two columns
// would both move to leaves the columns where their text starts.
TEST(Tables, RuledColumnsStartAtTheirRules) {
    auto blocks = grid(3, 3);
    std::vector<l::Rule> rules;
    for (int c = 0; c <= 3; ++c) rules.push_back({col_x(c) - 3.5, 660, col_x(c) - 2.5, 702});
    for (int r = 0; r <= 3; ++r) rules.push_back({col_x(0) - 3, 702 - kPitch * r - 0.5, col_x(3) - 3, 702 - kPitch * r + 0.5});
    auto [found, used] = l::tables(blocks, rules);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].columns, (std::vector<double>{col_x(0) - 3, col_x(1) - 3, col_x(2) - 3}));
    EXPECT_EQ(found[0].rect[0], col_x(0) - 3);
    EXPECT_EQ(found[0].rect[2], col_x(3) - 3);
    // Two columns 6 apart, one rule left of both: nothing moves.
    std::vector<l::Block> close;
    for (int r = 0; r < 3; ++r)
        for (double x : {72.0, 78.0, 172.0}) close.push_back(blk("v", x, row_top(700, r) - 10, x + 4, row_top(700, r)));
    auto [near, near_used] = l::tables(close, std::vector<l::Rule>{{70.5, 660, 71.5, 702}});
    for (const auto& t : near)
        for (std::size_t i = 1; i < t.columns.size(); ++i) EXPECT_GT(t.columns[i], t.columns[i - 1] + 4);
}

TEST(Tables, RuleBudgetSpentLeavesLaterTablesUnruled) {
    // A first table of 3 columns and 25 rows whose boundaries each match only
    // after 100,000 rules that never match: about 5,000,000 comparisons.
    auto blocks = grid(3, 25, 700);
    auto second = grid(2, 2, 300);
    blocks.push_back(blk("sep", col_x(0), 320, col_x(0) + 18, 330));  // a one-block row ends the run
    blocks.insert(blocks.end(), second.begin(), second.end());
    std::vector<l::Rule> rules;
    for (int i = 0; i < 100000; ++i) rules.push_back({5000, 0, 5001, 800});
    const auto grid_rules = full_rules(3, 25, 700);
    for (int c = 1; c < 3; ++c) rules.push_back({col_x(c) - 22.5, 0, col_x(c) - 21.5, 800});
    rules.insert(rules.end(), grid_rules.begin(), grid_rules.end());
    const auto second_rules = full_rules(2, 2, 300);
    rules.insert(rules.end(), second_rules.begin(), second_rules.end());
    const auto found = l::tables(blocks, rules).first;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rows.size(), 25u);

    // With the page's rules alone the second table is ruled and kept.
    std::vector<l::Rule> plain = grid_rules;
    plain.insert(plain.end(), second_rules.begin(), second_rules.end());
    const auto kept = l::tables(blocks, plain).first;
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_TRUE(kept[1].borders.has_value());
}

TEST(Tables, HostilePagesFinishWithinTheCaps) {
    // 200,000 one-character blocks and 100,000 rules.
    std::vector<l::Block> blocks;
    for (int i = 0; i < 200000; ++i) {
        const double x = (i % 400) * 1.5;
        const double y = 800 - (i / 400) * 1.2;
        blocks.push_back(blk("x", x, y - 1, x + 1, y, 1));
    }
    std::vector<l::Rule> rules;
    for (int i = 0; i < 100000; ++i) {
        const double x = (i % 300) * 2.0;
        rules.push_back(i % 2 ? l::Rule{x, 0, x + 0.5, 800} : l::Rule{0, x, 600, x + 0.5});
    }
    const auto [found, used] = l::tables(blocks, rules);
    EXPECT_EQ(used.size(), blocks.size());
    for (const auto& t : found) {
        EXPECT_GE(t.rows.size(), 2u);
        EXPECT_GE(t.columns.size(), 2u);
        EXPECT_LE(t.columns.size(), l::kMaxTableColumns);
    }
}

// A ruled grid in its section's box, with the next section's heading (in a
// box of its own) just below: the heading reaches across a column, so it
// would close the table, but no side rule runs from the grid on to it, so
// the table is the ruled grid alone and keeps its borders; the heading
// stays text of its own.
TEST(Tables, AHeadingOutsideARuledGridStaysOutOfIt) {
    std::vector<l::Block> blocks;
    std::vector<l::Rule> rules;
    const double cols[] = {60, 270, 420};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            blocks.push_back(blk(fmt::format("R{}C{}", r, c), cols[c] + 6, 545 - 20.0 * r, cols[c] + 50, 555 - 20.0 * r));
    auto box = [&](double x0, double y0, double x1, double y1) {
        rules.push_back({x0, y1 - 0.25, x1, y1 + 0.25});
        rules.push_back({x0, y0 - 0.25, x1, y0 + 0.25});
        rules.push_back({x0 - 0.25, y0, x0 + 0.25, y1});
        rules.push_back({x1 - 0.25, y0, x1 + 0.25, y1});
    };
    box(60, 480, 540, 562);
    for (double y : {541.0, 521.0, 501.0}) rules.push_back({60, y - 0.25, 540, y + 0.25});
    for (int c = 1; c < 3; ++c) rules.push_back({cols[c] - 0.25, 480, cols[c] + 0.25, 562});
    box(60, 380, 540, 470);
    blocks.push_back(blk("Section 3: How should we pay you?", 66, 452, 300, 462));
    const auto [found, used] = l::tables(blocks, rules);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rows.size(), 4u);
    ASSERT_TRUE(found[0].borders.has_value());
    EXPECT_TRUE(found[0].borders->top && found[0].borders->left && found[0].borders->right);
    EXPECT_FALSE(used.back()) << "the heading is not a cell";
}

// Ruled boxes: four rules closing a rectangle, the outermost of nested ones,
// none from three sides, from rules that miss a corner, or from a small
// square such as a check box.
TEST(RuledBoxes, FourRulesCloseABox) {
    auto edges = [](double x0, double y0, double x1, double y1) {
        return std::vector<l::Rule>{{x0, y1 - 0.5, x1, y1 + 0.5}, {x0, y0 - 0.5, x1, y0 + 0.5},
                                    {x0 - 0.5, y0, x0 + 0.5, y1}, {x1 - 0.5, y0, x1 + 0.5, y1}};
    };
    auto join = [](std::vector<l::Rule> a, const std::vector<l::Rule>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto section = edges(60, 480, 540, 580);
    struct Case {
        const char* what;
        std::vector<l::Rule> rules;
        std::vector<l::Rect> boxes;
    } cases[] = {
        {"a box", section, {{60, 480, 540, 580}}},
        {"three sides", {section[0], section[1], section[2]}, {}},
        {"a side 10 points short", join({section[0], section[1], section[2]}, {{539.5, 490, 540.5, 580}}), {}},
        {"a check box", edges(70, 500, 80, 510), {}},
        {"a field and row rules inside a section",
         join(join(section, edges(190, 520, 490, 534)), {{60, 540, 540, 541}, {60, 560, 540, 561}}),
         {{60, 480, 540, 580}}},
        {"two sections, the lower first", join(edges(60, 100, 540, 200), section), {{60, 480, 540, 580}, {60, 100, 540, 200}}},
    };
    for (const auto& c : cases) EXPECT_EQ(l::ruled_boxes(c.rules), c.boxes) << c.what;
    // A grid of 2,000 full-width rules between two side rules: every pair
    // of rules closes a box, but the search stops at its bounds.
    std::vector<l::Rule> grid = {{59.5, 0, 60.5, 2000}, {539.5, 0, 540.5, 2000}};
    for (int k = 0; k < 2000; ++k) grid.push_back({60, k - 0.25, 540, k + 0.25});
    const auto few = l::ruled_boxes(grid);
    EXPECT_LE(few.size(), 256u);
    EXPECT_FALSE(few.empty());
    EXPECT_TRUE(l::inside_box({66, 566, 220, 576}, {60, 480, 540, 580}));
    EXPECT_FALSE(l::inside_box({66, 566, 560, 576}, {60, 480, 540, 580}));
}

}  // namespace tables_test
