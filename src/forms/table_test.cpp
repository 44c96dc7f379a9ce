// Field tables: cell layout, naming templates and the table messages.
#include "forms/table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace dovel_forms::table {
namespace {

using K = TableError::Kind;

// Row 7, column 2 and sequence 13 all differ, so a marker filled from the wrong number shows up in
// the result.
TEST(FieldTableNames, TemplatesExpand) {
    struct Case {
        const char* pattern;
        const char* name;
    };
    // Covers the markers in either case, unknown and unclosed brackets, trimming, and the
    // fallbacks for templates without a row marker. "x{R}" gets no extra 7 because R already is
    // the row, while "Name N" does, since a space is not a separator.
    const Case cases[] = {
        {"Qty_N", "Qty_7"},
        {"Qty_c2_N", "Qty_c2_7"},
        {"Item#", "Item7"},
        {"line{row}_{col}", "line7_2"},
        {"cell[seq]", "cell[13]"},
        {"Total", "Total7"},
        {"Name N", "Name N7"},
        {"N", "7"},
        {"", "7"},
        {"a{x}b", "a{x}b7"},
        {"{#}", "{7}"},
        {"  n  ", "7"},
        {"a-N-b", "a-7-b"},
        {"a_n/N", "a_7/7"},
        {"{COL}[C]", "2[2]7"},
        {"x{R}", "x7"},
        {"Nx_N", "Nx_7"},
        {"open{row", "open{row7"},
        {"[Seq]_{seq}", "[13]_13"},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_name(c.pattern, 7, 2, 13), c.name) << c.pattern;
    EXPECT_EQ(column_pattern("Qty", 1), "Qty_N");
    // Column 0 is accepted and named like column 1.
    EXPECT_EQ(column_pattern("Qty", 0), "Qty_N");
    EXPECT_EQ(column_pattern("Qty", 3), "Qty_c3_N");
}

TEST(FieldTableNames, MessagesFillTheirPlaceholder) {
    EXPECT_EQ(TableError(K::Rows).text(), "a table has 1 to 100 rows");
    EXPECT_EQ(TableError(K::Columns).text(), "a table has 1 to 50 columns");
    EXPECT_EQ(TableError(K::FirstRow).text(), "the first row number can be at most 99999");
    EXPECT_EQ(TableError(K::DuplicateName, "Qty_7").text(),
              "two cells would both be named \"Qty_7\"");
    // Names are quoted with escapes, so a quote or line break in one can't break up the message.
    EXPECT_EQ(TableError(K::NameTaken, "a\"b\n").text(),
              "a field named \"a\\\"b\\n\" already exists");
    EXPECT_EQ(TableError(K::NameHasPeriod, "a.b").text(),
              "field names can't contain a period: \"a.b\"");
    // The translation sees the template with its placeholder.
    const auto upper = [](std::string_view t) {
        // Wraps the text instead of changing its case. The filled number inside the brackets shows
        // that the placeholder survived until after translation.
        std::string s(t);
        return "<" + s + ">";
    };
    EXPECT_EQ(TableError(K::Rows).said(upper), "<a table has 1 to 100 rows>");
    EXPECT_EQ(say("{max}{max}", "{max}", "5"), "55");
    EXPECT_EQ(say("{other}", "{max}", "5"), "{other}");
    EXPECT_EQ(say("a {max} {unclosed", "{max}", "5"), "a 5 {unclosed");
}

// Keeps the single column "T_N" of the constructor and sets only the row count.
FieldTable table_over(std::array<double, 4> area, std::uint64_t rows) {
    FieldTable t(area, "T");
    t.rows = rows;
    return t;
}

// Each case changes one valid table, 300 by 100 with four rows of 25, and names the expected
// error, or none when the table must still pass.
TEST(FieldTableCells, LimitsInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(FieldTable&)> change;
        std::optional<K> error;
    };
    const std::vector<Case> cases = {
        {"no rows", [](FieldTable& t) { t.rows = 0; }, K::Rows},
        {"101 rows", [](FieldTable& t) { t.rows = 101; }, K::Rows},
        {"100 rows",
         [](FieldTable& t) {
             // 100 rows need a height of 400 to reach the minimum of 4 each; at the base height of
             // 100 this would fail as too short.
             t.rows = 100;
             t.area = {0, 0, 100, 400};
         },
         std::nullopt},
        {"51 columns",
         [](FieldTable& t) {
             t.columns.resize(51, {"X", 1});
         },
         K::Columns},
        {"no columns", [](FieldTable& t) { t.columns.clear(); }, K::Columns},
        {"rows before columns",
         [](FieldTable& t) {
             // Both limits are broken, and the row count must be the one reported.
             t.rows = 0;
             t.columns.clear();
         },
         K::Rows},
        {"first row 100000", [](FieldTable& t) { t.first_row = 100000; }, K::FirstRow},
        {"first row 99999", [](FieldTable& t) { t.first_row = 99999; }, std::nullopt},
        {"negative gap", [](FieldTable& t) { t.row_gap = -1; }, K::NotNumbers},
        {"minus zero gap", [](FieldTable& t) { t.row_gap = -0.0; }, std::nullopt},
        {"zero width", [](FieldTable& t) { t.columns[0].width = 0; }, K::NotNumbers},
        {"nan corner", [nan](FieldTable& t) { t.area[2] = nan; }, K::NotNumbers},
        {"huge widths",
         [](FieldTable& t) {
             // Each width is finite and positive, so only their sum overflows.
             t.columns = {{"A", 1e308}, {"B", 1e308}};
         },
         K::NotNumbers},
        {"rows of 4",
         [](FieldTable& t) {
             // 16 over four rows is exactly 4, which the limit still allows; the next case, 15.6,
             // gives 3.9 and fails.
             t.area = {0, 0, 100, 16};
         },
         std::nullopt},
        {"rows of 3.9",
         [](FieldTable& t) {
             t.area = {0, 0, 100, 15.6};
         },
         K::RowsTooShort},
        {"column of 4",
         [](FieldTable& t) {
             t.area = {0, 0, 4, 100};
         },
         std::nullopt},
        {"narrow column",
         [](FieldTable& t) {
             // The second column gets 300 * 1 / 101, about 2.97, which is below 4.
             t.columns = {{"A", 100}, {"B", 1}};
         },
         K::ColumnTooNarrow},
        {"gaps eat the rows", [](FieldTable& t) { t.row_gap = 30; }, K::RowsTooShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case so that changes don't carry over. The last case leaves (100 - 3
        // * 30) / 4 = 2.5 per row.
        auto t = table_over({0, 0, 300, 100}, 4);
        c.change(t);
        auto cells = t.cells();
        if (c.error) {
            ASSERT_FALSE(cells);
            EXPECT_EQ(cells.error().kind(), *c.error);
        } else {
            // The streamed text is evaluated only when the expectation fails, which is when
            // error() may be read.
            EXPECT_TRUE(cells) << cells.error().text();
        }
    }
}

TEST(FieldTableCells, LayoutSharesTheAreaAndEndsOnItsEdges) {
    // The corners are given in reverse to show that the layout sorts them. Four default rows and
    // two columns make eight cells.
    FieldTable t({300, 100, 0, 0}, "T");
    t.columns = {{"A_N", 2}, {"B_N", 1}};
    t.column_gap = 10;
    auto cells = t.cells();
    ASSERT_TRUE(cells);
    ASSERT_EQ(cells->size(), 8u);
    EXPECT_EQ((*cells)[0].name, "A_1");
    EXPECT_EQ((*cells)[1].name, "B_1");
    EXPECT_EQ((*cells)[7].name, "B_4");
    // A takes two thirds of the 290 left after the gap, and B starts 10 further on.
    EXPECT_DOUBLE_EQ((*cells)[0].rect[2], 193.0 + 1.0 / 3.0);
    EXPECT_DOUBLE_EQ((*cells)[1].rect[0], 203.0 + 1.0 / 3.0);
    // Compared exactly, unlike the inner edges, because the outer edge is copied from the area.
    EXPECT_EQ((*cells)[1].rect[2], 300);
    // Even indexes are the cells of the first column, one per row, so their starts step by 25 from
    // the low edge.
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ((*cells)[2 * i].rect[1], 25.0 * i);
    EXPECT_EQ((*cells)[7].rect[3], 100);

    // One cell covers the area exactly, whatever rounding the sums would give.
    FieldTable one({0.1, 0.2, 100.3, 50.7}, "S");
    one.rows = 1;
    auto single = one.cells();
    ASSERT_TRUE(single);
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ((*single)[0].rect, (std::array<double, 4>{0.1, 0.2, 100.3, 50.7}));
    EXPECT_EQ((*single)[0].name, "S_1");

    // Sequence numbers run along the rows from the first row number.
    FieldTable seq({0, 0, 100, 100}, "Q");
    seq.columns = {{"a{seq}", 1}, {"b{seq}", 1}};
    seq.rows = 2;
    // The first row number also starts the sequence, so the four cells count from 5 to 8.
    seq.first_row = 5;
    auto s = seq.cells();
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)[0].name, "a5");
    EXPECT_EQ((*s)[1].name, "b6");
    EXPECT_EQ((*s)[2].name, "a7");
    EXPECT_EQ((*s)[3].name, "b8");
}

}  // namespace
}  // namespace dovel_forms::table
