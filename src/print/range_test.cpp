/*
 * Feeds select_pages tables of typed ranges and compares the page list or error that comes back.
 * One table holds selections that must succeed, another those that must fail, and separate tests
 * cover the page cap and very long texts. The last two tests check the wording of PrintError
 * messages and lookups in Labels directly. Expected pages are 0-based, while the typed numbers
 * count from 1.
 */
#include "print/range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovel_print::range {
namespace {

using V = std::vector<std::size_t>;

// One successful selection. A text of nullopt means no range was given, which the first rows
// expect to act like an empty or blank one: the whole document.
struct Case {
    std::size_t count;
    std::optional<std::string> text;
    std::vector<std::string> labels;
    Subset subset;
    bool reverse;
    V want;
};

TEST(SelectPages, SelectsTheNamedPages) {
    // The label "1" sits on the third page, so "1" must give index 2 while "(1)" still means the
    // first physical page, index 0.
    const std::vector<std::string> roman{"i", "ii", "1", "2"};
    // These labels contain the range dash themselves. "A-1-A-3" has three dashes, and only a split
    // at the middle one leaves two known labels, giving 0, 1, 2.
    const std::vector<std::string> dashed{"A-1", "A-2", "A-3"};
    // Odd and Even go by page number, not by place in the selection: "3,1,3" with Odd keeps all
    // three pages as 2, 0, 2, where filtering by place would drop the middle one. Repeats and
    // typed order survive too.
    const std::vector<Case> cases{
        {10, std::nullopt, {}, Subset::All, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {10, "", {}, Subset::All, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {10, "  \u3000 ", {}, Subset::All, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {10, "3", {}, Subset::All, false, {2}},
        {10, "3-5", {}, Subset::All, false, {2, 3, 4}},
        {10, "5-3", {}, Subset::All, false, {4, 3, 2}},
        {10, "-3", {}, Subset::All, false, {0, 1, 2}},
        {10, "8-", {}, Subset::All, false, {7, 8, 9}},
        {10, "1,1,1", {}, Subset::All, false, {0, 0, 0}},
        {10, "1;;2", {}, Subset::All, false, {0, 1}},
        {10, " 2 - 4 , (7)\u00a0", {}, Subset::All, false, {1, 2, 3, 6}},
        {10, "0003", {}, Subset::All, false, {2}},
        {4, "1", roman, Subset::All, false, {2}},
        {4, "(1)", roman, Subset::All, false, {0}},
        {4, "i-1", roman, Subset::All, false, {0, 1, 2}},
        {4, "(1)-(2)", roman, Subset::All, false, {0, 1}},
        {3, "A-2", dashed, Subset::All, false, {1}},
        {3, "A-1-A-3", dashed, Subset::All, false, {0, 1, 2}},
        {3, "A-1-", dashed, Subset::All, false, {0, 1, 2}},
        {3, "-A-2", dashed, Subset::All, false, {0, 1}},
        {3, "x,x", {"x", "x", "y"}, Subset::All, false, {0, 0}},
        {10, std::nullopt, {}, Subset::Odd, false, {0, 2, 4, 6, 8}},
        {10, "2,4,6", {}, Subset::Even, false, {1, 3, 5}},
        {10, "3,1,3", {}, Subset::Odd, false, {2, 0, 2}},
        {10, "1-3", {}, Subset::All, true, {2, 1, 0}},
        {10, "4", {}, Subset::All, true, {3}},
    };
    for (const auto& c : cases) {
        auto got = select_pages(c.count, c.text, c.labels, c.subset, c.reverse);
        // An ASSERT leaves the test at the first failure, so the dereference below never touches a
        // result that holds an error.
        ASSERT_TRUE(got) << c.text.value_or("<none>") << ": " << got.error().message();
        EXPECT_EQ(*got, c.want) << c.text.value_or("<none>");
    }
}

TEST(SelectPages, RefusesWithTheRightError) {
    struct Bad {
        std::size_t count;
        std::string text;
        Subset subset;
        PrintError want;
    };
    // Errors name the part at fault: "2-11" reports 11, and "1, 2, q" reports only the trimmed
    // "q". A number too large for 64 bits counts as NotAPage rather than out of range. "2,4" with
    // Odd is well formed but leaves nothing, hence NoPages.
    const std::vector<Bad> cases{
        {10, ",;", Subset::All, PrintError::NoPages{}},
        {10, "0", Subset::All, PrintError::PageOutOfRange{0, 10}},
        {10, "11", Subset::All, PrintError::PageOutOfRange{11, 10}},
        {10, "2-11", Subset::All, PrintError::PageOutOfRange{11, 10}},
        {10, "x", Subset::All, PrintError::NotAPage{"x"}},
        {10, "+3", Subset::All, PrintError::NotAPage{"+3"}},
        {10, "()", Subset::All, PrintError::NotAPage{"()"}},
        {10, "(x)", Subset::All, PrintError::NotAPage{"(x)"}},
        {10, "99999999999999999999999", Subset::All, PrintError::NotAPage{"99999999999999999999999"}},
        {10, "1, 2, q", Subset::All, PrintError::NotAPage{"q"}},
        {10, "2,4", Subset::Odd, PrintError::NoPages{}},
        {0, "-", Subset::All, PrintError::NoPages{}},
        {0, "", Subset::All, PrintError::NoPages{}},
    };
    for (const auto& c : cases) {
        auto got = select_pages(c.count, c.text, {}, c.subset, false);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error(), c.want) << c.text << ": " << got.error().message();
    }
}

TEST(SelectPages, CapsTheSelection) {
    // With 200000 pages the cap is the page count, above kMinPageCap, so the full document just
    // fits and one extra page goes over.
    auto all = select_pages(200'000, "1-200000", {}, Subset::All, false);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 200'000u);
    auto over = select_pages(200'000, "1-200000,1", {}, Subset::All, false);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), PrintError(PrintError::TooManyPages{200'000}));

    std::string text;
    // 10001 copies of a ten-page range name 100010 pages. The document has only 10, so the cap is
    // kMinPageCap, 100000.
    for (int i = 0; i < 10'001; ++i) text += i ? ",1-10" : "1-10";
    auto many = select_pages(10, text, {}, Subset::All, false);
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().message(), "the range selects more than 100000 pages");
}

TEST(SelectPages, HostileTextsEndQuickly) {
    // Many megabytes of separators or dashes: one pass, the Parts' results.
    const std::string commas(16u << 20, ',');
    // The label "A-1" contains a dash, so label matching is in play as well as plain splitting. No
    // time is asserted; slow handling would show only as a long run.
    auto a = select_pages(10, commas, {"A-1", "B"}, Subset::All, false);
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().is<PrintError::NoPages>());
    const std::string dashes(16u << 20, '-');
    auto b = select_pages(10, dashes, {"A-1", "B"}, Subset::All, false);
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().is<PrintError::NotAPage>());
}

TEST(PrintErrorText, DisplaysTheFixedTexts) {
    EXPECT_EQ(PrintError(PrintError::NoPages{}).message(), "there are no pages to print");
    EXPECT_EQ(PrintError(PrintError::PageOutOfRange{0, 12}).message(),
              "page 0 is out of range (1\u201312)");
    // Quotes, backslashes and line breaks in the token must come out escaped, so the message stays
    // on one line.
    EXPECT_EQ(PrintError(PrintError::NotAPage{"a\"b\\c\n"}).message(),
              "\"a\\\"b\\\\c\\n\" is not a page number or label");
    EXPECT_EQ(PrintError(PrintError::TooManyPages{7}).message(), "the range selects more than 7 pages");
    EXPECT_EQ(PrintError(PrintError::Message{"m"}).message(), "m");
    EXPECT_EQ(PrintError(PrintError::Print{"p"}).message(), "p");
    dovel_cos::CosError cos = dovel_cos::CosError::NotPdf{};
    EXPECT_EQ(PrintError(cos).message(), cos.message());
}

TEST(LabelTable, FirstPageWinsAndLongTextsMiss) {
    Labels t({"a", "bb", "a"});
    EXPECT_EQ(t.get("a"), 0u);
    EXPECT_EQ(t.get("bb"), 1u);
    // Longer than the longest label, which has two characters.
    EXPECT_FALSE(t.get("bbb"));
    EXPECT_FALSE(Labels().get("a"));
}

}  // namespace
}  // namespace dovel_print::range
