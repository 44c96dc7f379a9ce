/*
 * Pins the accessibility vocabulary to literal expectations: the rule table, the status words, the
 * default options, template filling, findings and reports. The table restates ids, names and
 * category keys by hand, so a renamed or reordered rule shows up as a mismatch. The template cases
 * settle how braces are matched, and the finding test relies on that when it compares a filled
 * message with the same message sent through a translator. The tests share only the constant
 * table, so they can run in any order.
 */
#include "a11y/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace dovel_a11y;

// One expected row. `key` belongs to the rule's category, not to the rule, and the position of the
// row in the table is the rule's index.
struct Row {
    std::string_view id, name, key;
};

// The rule table as the tools exchange it: id, display name, category key.
const Row kTable[] = {
    {"permission-flag", "Accessibility permission flag", "document"},
    {"image-only", "Image-only PDF", "document"},
    {"tagged-pdf", "Tagged PDF", "document"},
    {"logical-reading-order", "Logical Reading Order", "document"},
    {"primary-language", "Primary language", "document"},
    {"title", "Title", "document"},
    {"bookmarks", "Bookmarks", "document"},
    {"color-contrast", "Color contrast", "document"},
    {"tagged-content", "Tagged content", "page_content"},
    {"tagged-annotations", "Tagged annotations", "page_content"},
    {"tab-order", "Tab order", "page_content"},
    {"character-encoding", "Character encoding", "page_content"},
    {"tagged-multimedia", "Tagged multimedia", "page_content"},
    {"screen-flicker", "Screen flicker", "page_content"},
    {"scripts", "Scripts", "page_content"},
    {"timed-responses", "Timed responses", "page_content"},
    {"navigation-links", "Navigation links", "page_content"},
    {"tagged-form-fields", "Tagged form fields", "forms"},
    {"field-descriptions", "Field descriptions", "forms"},
    {"figures-alt-text", "Figures alternate text", "alternate_text"},
    {"nested-alt-text", "Nested alternate text", "alternate_text"},
    {"alt-text-associated", "Associated with content", "alternate_text"},
    {"alt-text-hides-annotation", "Hides annotation", "alternate_text"},
    {"other-elements-alt-text", "Other elements alternate text", "alternate_text"},
    {"table-rows", "Rows", "tables"},
    {"table-cells", "TH and TD", "tables"},
    {"table-headers", "Headers", "tables"},
    {"table-regularity", "Regularity", "tables"},
    {"table-summary", "Summary", "tables"},
    {"list-items", "List items", "lists"},
    {"lbl-lbody", "Lbl and LBody", "lists"},
    {"heading-nesting", "Appropriate nesting", "headings"},
};

TEST(Rules, TableInFixedOrder) {
    // Changing the rule count without changing the rows stops the build here, which also keeps
    // `kTable[i]` in range in the loop.
    static_assert(std::size(kTable) == Rule::kCount);
    for (std::size_t i = 0; i < Rule::kCount; ++i) {
        // The optional can be dereferenced without a test because i stays below kCount.
        const Rule r = *Rule::at(i);
        SCOPED_TRACE(kTable[i].id);
        EXPECT_EQ(r.index(), i);
        EXPECT_EQ(r.id(), kTable[i].id);
        EXPECT_EQ(r.name(), kTable[i].name);
        EXPECT_EQ(r.category().key(), kTable[i].key);
        // The key and the id are also looked up in reverse, so two entries sharing one would fail
        // for the later of them.
        EXPECT_EQ(Category::from_key(kTable[i].key), r.category());
        EXPECT_EQ(Rule::from_id(kTable[i].id), r);
        EXPECT_FALSE(r.description().empty());
    }
    // The last rule has index 31, so 32 is the first index that must give none.
    EXPECT_FALSE(Rule::at(32));
    EXPECT_EQ(Rule(Rule::HeadingNesting).description(), "Appropriate nesting");
    EXPECT_EQ(Rule(Rule::TableRegularity).description(),
              "Tables must contain the same number of columns in each row and rows in each column");
    EXPECT_EQ(Rule(Rule::TaggedFormFields).id(), "tagged-form-fields");
    EXPECT_EQ(Category(Category::PageContent).name(), "Page Content");
    EXPECT_EQ(Category(Category::AlternateText).name(), "Alternate Text");
}

TEST(Rules, FromIdIsExact) {
    EXPECT_EQ(Rule::from_id("title"), Rule(Rule::Title));
    // The texts miss by letter case, by being empty, by a space on either side, and by being only
    // the start of "heading-nesting".
    for (const char* text : {"Title", "", " title", "title ", "heading"}) EXPECT_FALSE(Rule::from_id(text)) << text;
    // "Document" is the display name of the category; its key is the lower-case "document".
    EXPECT_FALSE(Category::from_key("Document"));
}

TEST(Rules, StatusWords) {
    struct Case {
        Status status;
        std::string_view debug, display, key;
    };
    // Manual is the row that tells the three words apart: its display text is a phrase, while its
    // other two words differ only in case.
    const Case cases[] = {{Status::Passed, "Passed", "Passed", "passed"},
                          {Status::Failed, "Failed", "Failed", "failed"},
                          {Status::Manual, "Manual", "Needs manual check", "manual"},
                          {Status::Skipped, "Skipped", "Skipped", "skipped"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.status.debug_name(), c.debug);
        EXPECT_EQ(c.status.display(), c.display);
        EXPECT_EQ(c.status.key(), c.key);
    }
}

TEST(Rules, DefaultOptionsLeaveOutColorContrast) {
    const Options o;
    EXPECT_FALSE(o.pages);
    // 32 rules less color-contrast leaves 31; all() below puts it back.
    EXPECT_EQ(o.rules.size(), 31u);
    EXPECT_FALSE(o.has(Rule::ColorContrast));
    EXPECT_TRUE(o.has(Rule::PermissionFlag));
    EXPECT_TRUE(o.has(Rule::HeadingNesting));
    EXPECT_EQ(Options::all().rules.size(), 32u);
    // Iterated by index.
    std::vector<int> order;
    // The set compares rules through their conversion to the enum value, so iteration has to give
    // rising indexes.
    for (const Rule r : o.rules) order.push_back(r.index());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(Say, FillsPlaceholders) {
    struct Case {
        std::string_view name, template_;
        Args args;
        std::string_view want;
    };
    // An opening brace pairs with the first closing brace after it. In "x {a{b} y" the placeholder
    // is therefore "{a{b}", and "{b}" is never looked up. In "{{n}}" it is "{{n}", which has no
    // pair and stays, and the last brace is plain text.
    const Case cases[] = {
        {"one pair", "{n} pages and no bookmarks", {{"{n}", "25"}}, "25 pages and no bookmarks"},
        {"missing pair stays", "rows have between {min} and {max} columns", {{"{min}", "2"}},
         "rows have between 2 and {max} columns"},
        {"unclosed brace", "a {b and {c", {{"{b}", "x"}}, "a {b and {c"},
        {"closing brace alone", "a } b {n}", {{"{n}", "1"}}, "a } b 1"},
        {"no args", "{ty} element: {what}", {}, "{ty} element: {what}"},
        {"no nesting", "x {a{b} y", {{"{a{b}", "Q"}, {"{b}", "R"}}, "x Q y"},
        {"first pair wins", "{n}", {{"{n}", "1"}, {"{n}", "2"}}, "1"},
        {"values not rescanned", "{a}", {{"{a}", "{b}"}, {"{b}", "no"}}, "{b}"},
        {"doubled braces", "{{n}}", {{"{n}", "5"}}, "{{n}}"},
        {"empty", "", {{"{n}", "5"}}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(say(c.template_, c.args), c.want) << c.name;
}

TEST(Findings, NestedAndSaid) {
    // Four pairs go in and nested() appends "{what}" as the fifth, at the back. The page is
    // 0-based, so page 2 goes with the caller's "{p}" of 3.
    const auto f = Finding::nested(std::size_t{2}, "{ty} element on page {p}: {what}",
                                   "H{n} follows an H{d}; headings should not skip levels",
                                   {{"{n}", "3"}, {"{d}", "1"}, {"{ty}", "H3"}, {"{p}", "3"}});
    EXPECT_EQ(f.message, "H3 element on page 3: H3 follows an H1; headings should not skip levels");
    EXPECT_EQ(f.template_, "{ty} element on page {p}: {what}");
    ASSERT_EQ(f.args.size(), 5u);
    EXPECT_EQ(f.args.back().first, "{what}");
    EXPECT_EQ(f.page, 2u);
    EXPECT_FALSE(f.bbox);
    EXPECT_FALSE(f.object);
    EXPECT_EQ(f.said(in_english), f.message);
    // A translator sees the outer template and the inner text separately.
    std::vector<std::string> seen;
    // Brackets only a text that still starts with "H{n}". If the inner text were filled before
    // translation it would start with "H3" and the brackets would be missing from the result.
    const auto upper = [&](std::string_view t) {
        seen.emplace_back(t);
        std::string out(t);
        if (t.starts_with("H{n}")) out = "<" + out + ">";
        return out;
    };
    EXPECT_EQ(f.said(upper), "H3 element on page 3: <H3 follows an H1; headings should not skip levels>");
    // One call for the outer template and one for the inner text; the other argument values are
    // not translated.
    EXPECT_EQ(seen.size(), 2u);

    // A finding without "{what}" has no inner text, and said() must still rebuild the same
    // message.
    const auto plain = Finding::make(std::nullopt, "{n} pages and no bookmarks", {{"{n}", "25"}});
    EXPECT_EQ(plain.message, "25 pages and no bookmarks");
    EXPECT_EQ(plain.said(in_english), plain.message);
}

TEST(Reports, CountAndResult) {
    const Report empty;
    EXPECT_EQ(empty.result(Rule::Title), nullptr);
    EXPECT_EQ(empty.count(Status::Passed), 0u);
    Report r;
    // Title is entered twice on purpose: count() must see both entries, while result() must return
    // the first.
    r.results.push_back({{}, Status::Failed, Rule::Title});
    r.results.push_back({{}, Status::Passed, Rule::Bookmarks});
    r.results.push_back({{}, Status::Failed, Rule::Title});
    EXPECT_EQ(r.count(Status::Failed), 2u);
    EXPECT_EQ(r.count(Status::Manual), 0u);
    // The addresses are compared after the last push_back, since growing the vector would move its
    // elements.
    EXPECT_EQ(r.result(Rule::Title), &r.results[0]);
    EXPECT_EQ(r.result(Rule::Bookmarks), &r.results[1]);
}

}  // namespace
