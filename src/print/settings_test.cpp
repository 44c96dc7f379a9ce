// Print option names, the pages-per-sheet grids, the paper table and media
// keywords.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "print/names.h"
#include "print/settings.h"

namespace dovel_print::settings {
namespace {

// The accepted words are the ones text() returns for each enumerator, so the parsers and text()
// must change together.
TEST(PrintNames, ExactCaseSensitiveMatches) {
    using names::parse_content;
    using names::parse_size_mode;
    EXPECT_EQ(parse_content("document"), PrintContent::Document);
    EXPECT_EQ(parse_content("document-and-markups"), PrintContent::DocumentAndMarkups);
    EXPECT_EQ(parse_content("document-and-stamps"), PrintContent::DocumentAndStamps);
    EXPECT_EQ(parse_content("form-fields-only"), PrintContent::FormFieldsOnly);
    // Near misses: wrong case, a trailing space, nothing at all, and only the tail of a valid
    // name. None may be trimmed or completed into a match.
    for (const char* t : {"Document", "document ", "", "stamps"}) EXPECT_FALSE(parse_content(t).has_value()) << t;
    EXPECT_EQ(parse_size_mode("fit"), SizeMode::Fit);
    EXPECT_EQ(parse_size_mode("actual"), SizeMode::Actual);
    EXPECT_EQ(parse_size_mode("shrink"), SizeMode::Shrink);
    EXPECT_EQ(parse_size_mode("custom"), SizeMode::Custom);
    for (const char* t : {"Fit", "", " fit", "scale"}) EXPECT_FALSE(parse_size_mode(t).has_value()) << t;
}

TEST(LayoutGrid, ColumnsAndRowsFrom1To99) {
    auto g = Layout::grid(99, 99);
    ASSERT_TRUE(g.has_value());
    // Refers into g, which has to outlive it.
    const auto& m = std::get<Layout::Multiple>(g->value);
    EXPECT_EQ(m.per_sheet, 9801u);
    // grid() sets this flag along with the counts; the fields checked below must keep their
    // defaults.
    EXPECT_TRUE(m.is_explicit);
    EXPECT_TRUE(m.auto_rotate);
    EXPECT_FALSE(m.border);
    EXPECT_EQ(m.order, Order::Horizontal);
    // Each side is tried just below and just above its limits, with the other side valid, so one
    // bad side is enough to refuse.
    for (auto [c, r] : {std::pair<std::uint64_t, std::uint64_t>{0, 5}, {100, 1}, {1, 0}, {5, 100}})
        EXPECT_FALSE(Layout::grid(c, r).has_value()) << c << " x " << r;
}

TEST(LayoutMultiple, PresetAndComputedGrids) {
    struct Case {
        std::uint64_t n, cols, rows, per_sheet;
    };
    // For counts without a preset, the columns are the rounded-up root and the rows follow: 17
    // gives 5 columns, and 17 / 5 rounded up gives 4 rows. UINT64_MAX rounds to 2^64 as a double,
    // so its root is 2^32 columns, and the remainder of the division brings the rows to 2^32 as
    // well. per_sheet stays at the count, except that 0 becomes 1.
    const Case cases[] = {
        {0, 1, 1, 1},  {1, 1, 1, 1},  {2, 1, 2, 2},   {3, 2, 2, 3},   {4, 2, 2, 4},    {5, 3, 2, 5},
        {6, 2, 3, 6},  {7, 3, 3, 7},  {8, 3, 3, 8},   {9, 3, 3, 9},   {12, 4, 3, 12},  {16, 4, 4, 16},
        {17, 5, 4, 17}, {256, 16, 16, 256},
        {UINT64_MAX, 4294967296u, 4294967296u, UINT64_MAX},
    };
    for (const Case& c : cases) {
        const auto& m = std::get<Layout::Multiple>(Layout::multiple(c.n).value);
        EXPECT_EQ(m.cols, c.cols) << c.n;
        EXPECT_EQ(m.rows, c.rows) << c.n;
        EXPECT_EQ(m.per_sheet, c.per_sheet) << c.n;
        EXPECT_FALSE(m.is_explicit);
    }
}

TEST(PaperTable, RowsInOrderAndTheirKeywords) {
    // The indexes used below depend on the table's order, so a row added anywhere but at the end
    // shifts them.
    ASSERT_EQ(kPapers.size(), 23u);
    EXPECT_EQ(kPapers[4].name, "A4");
    EXPECT_EQ(kPapers[4].width, 595.28);
    EXPECT_EQ(kPapers[4].height, 841.89);
    EXPECT_EQ(cups_media(0), "Letter");
    EXPECT_EQ(cups_media(19), "w288h432");
    EXPECT_EQ(cups_media(22), "om_folio_210x330mm");
    // 23 is one past the last row.
    EXPECT_FALSE(cups_media(23).has_value());
    // Every row's size, either way round, names its own keyword: no row is
    // within the tolerance of an earlier one.
    for (std::size_t k = 0; k < kPapers.size(); ++k) {
        EXPECT_EQ(paper_media(std::nullopt, kPapers[k].width, kPapers[k].height), *cups_media(k)) << k;
        EXPECT_EQ(paper_media(std::nullopt, kPapers[k].height, kPapers[k].width), *cups_media(k)) << k;
        // Both sides are moved by exactly kPaperTolerance in opposite directions, which must still
        // match because the limit is inclusive.
        EXPECT_EQ(match_paper(kPapers[k].width + 0.5, kPapers[k].height - 0.5), k) << k;
    }
}

TEST(PaperMedia, TableNamesAndCustomSizes) {
    struct Case {
        std::optional<std::string> name;
        double w, h;
        std::string want;
    };
    // 842 x 595 is A4 turned round, off by 0.11 and 0.28 points. 612.6 misses Letter's width by
    // 0.6, above the tolerance of 0.5, so a custom keyword results. The rows at 300 x 450 match no
    // paper, which leaves the name to decide: a usable keyword passes unchanged, while a
    // written-out size, a space, a refused character, a non-ASCII byte or a 65th character falls
    // back to the size.
    const Case cases[] = {
        {std::nullopt, 842, 595, "A4"},
        {std::nullopt, 612.6, 792, "Custom.612.6x792"},
        {"Letter", 612, 792, "Letter"},  // the table wins
        {"MyPaper_1-b", 300, 450, "MyPaper_1-b"},
        {"my paper", 300, 450, "Custom.300x450"},
        {"300x450", 300, 450, "Custom.300x450"},
        {"Custom.300X450pt", 300, 450, "Custom.300x450"},
        {"10 points*20", 300, 450, "Custom.300x450"},
        {"na_arch-a_9x12in", 300, 450, "na_arch-a_9x12in"},  // "na_arch-a_9" is no number
        {"a:b", 300, 450, "Custom.300x450"},
        {"a/b", 300, 450, "Custom.300x450"},
        {"a=b", 300, 450, "Custom.300x450"},
        {"a{b", 300, 450, "Custom.300x450"},
        {"a\\b", 300, 450, "Custom.300x450"},
        {"a\"b", 300, 450, "Custom.300x450"},
        {"a'b", 300, 450, "Custom.300x450"},
        {"caf\xc3\xa9", 300, 450, "Custom.300x450"},
        {"", 300, 450, "Custom.300x450"},
        {std::string(64, 'a'), 300, 450, std::string(64, 'a')},
        {std::string(65, 'a'), 300, 450, "Custom.300x450"},
        {"Letter", INFINITY, 792, "Letter"},  // no table match without both sides finite
        {std::nullopt, NAN, 792, "Custom.nanx792"},
    };
    for (const Case& c : cases) {
        // The view points into the row's own string, which outlives the call. A missing name stays
        // nullopt instead of becoming an empty view.
        const std::optional<std::string_view> name = c.name ? std::optional<std::string_view>(*c.name) : std::nullopt;
        EXPECT_EQ(paper_media(name, c.w, c.h), c.want) << (c.name ? *c.name : "(none)") << " " << c.w << " x " << c.h;
    }
}

TEST(CustomMedia, WholeNumbersAndTwoDecimals) {
    // 0.00005 from a whole number, within the 0.0001 that counts as whole.
    EXPECT_EQ(custom_media(595.99995, 10), "Custom.596x10");
    EXPECT_EQ(custom_media(595.276, 419.5), "Custom.595.28x419.5");
    EXPECT_EQ(custom_media(0.00004, 10), "Custom.0x10");
    // Must not come out as "-0".
    EXPECT_EQ(custom_media(-0.00004, 10), "Custom.0x10");
    EXPECT_EQ(custom_media(100.001, 7.1), "Custom.100x7.1");  // two decimals, zeros dropped
    // Large sizes are written in full, never with an exponent.
    EXPECT_EQ(custom_media(1e21, 1), "Custom.1000000000000000000000x1");
}

TEST(CustomMedia, ReadsBackWithinTwoHundredthsOfAPoint) {
    // A fixed seed repeats the same engine output on every run, so a failure can be reproduced.
    std::mt19937_64 random(20261231);
    std::uniform_real_distribution<double> side(72, 14400);
    for (int i = 0; i < 1000; ++i) {
        const double w = side(random), h = side(random);
        const std::string m = custom_media(w, h);
        ASSERT_TRUE(m.starts_with("Custom.")) << m;
        // "Custom." is 7 characters long and has no x, so the first x found is the separator
        // between the sides.
        const auto x = m.find('x');
        ASSERT_NE(x, std::string::npos);
        // Rounding to two decimals moves a side by at most 0.005.
        EXPECT_NEAR(std::strtod(m.substr(7, x - 7).c_str(), nullptr), w, 0.005) << m;
        EXPECT_NEAR(std::strtod(m.substr(x + 1).c_str(), nullptr), h, 0.005) << m;
    }
}

}  // namespace
}  // namespace dovel_print::settings
