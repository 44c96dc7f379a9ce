/*
 * Checks how a list of wants, each a path with a text, turns into a tree of elements and then into
 * XML. The tests go from the whole conversion to its parts: the element and name budgets, the
 * grouping of warnings, and the escaping of text and names. Budgets and warnings are passed in by
 * the caller and change from call to call, so the order of calls within a test matters.
 */
#include "xfa/data/build.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace {

using namespace dovel_xfa::data::build;
using dovel_xfa::data::DataPath;
using dovel_xfa::data::values::Want;

// Takes pairs of name and index, where the index counts from 0 among siblings of the same name.
DataPath steps(std::initializer_list<std::pair<const char*, std::uint64_t>> list) {
    DataPath out;
    for (auto& [n, i] : list) out.push_back({n, i});
    return out;
}

TEST(XfaDataBuild, WantsBecomeDataXml) {
    struct Case {
        const char* name;
        std::vector<Want> wants;
        std::string xml;
        std::vector<std::string> warnings;
    };
    const std::string too_deep = fmt::format("{}: f", kNotWritten);
    DataPath deep;
    // One step more than the depth that is accepted.
    for (int i = 0; i < 65; ++i) deep.push_back({"s", 0});
    // An index above 0 also creates the instances before it: b at index 1 comes out as an empty b
    // followed by the filled one. The two refusals differ in what they leave behind, nothing for
    // the path of 65 steps but the empty a for the index of 10,001.
    const std::vector<Case> cases = {
        {"siblings and instances",
         {{"a", steps({{"a", 0}, {"b", 1}}), "x", false}, {"c", steps({{"a", 0}, {"c", 0}}), "y", false}},
         "<a><b></b><b>x</b><c>y</c></a>",
         {}},
        {"a prefix loses its text",
         {{"a", steps({{"a", 0}}), "1", false}, {"b", steps({{"a", 0}, {"b", 0}}), "x", false}},
         "<a><b>x</b></a>",
         {}},
        {"a later want replaces", {{"a", steps({{"a", 0}}), "1", false}, {"a", steps({{"a", 0}}), "2", false}},
         "<a>2</a>", {}},
        {"names made valid", {{"f", steps({{"1st name", 0}, {"Stra\xC3\x9F" "e", 0}}), "v", false}},
         "<_1st_name><Stra_e>v</Stra_e></_1st_name>", {}},
        {"escaped text", {{"f", steps({{"a", 0}}), "a\rb<c&\"'>\xC2\xA0", false}},
         "<a>a&#xD;b&lt;c&amp;&quot;'&gt;\xC2\xA0</a>", {}},
        {"characters XML can't hold",
         {{"f", steps({{"a", 0}}), "a\x07" "b\xC2\x85" "c\xEF\xBF\xBE" "d\xFF", false}},
         "<a>abcd</a>",
         {fmt::format("{}: f", kCharactersLeftOut)}},
        {"65 steps", {{"f", deep, "v", false}}, "", {too_deep}},
        {"index 10,001 refused, earlier steps kept", {{"f", steps({{"a", 0}, {"b", 10001}}), "v", false}},
         "<a></a>", {too_deep}},
        {"an empty path is the root", {{"f", {}, "v", false}}, "", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        EXPECT_EQ(build_children(c.wants, warnings), c.xml) << c.name;
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
}

TEST(XfaDataBuild, BudgetsAreTestedBeforeAnythingIsCreated) {
    Build root;
    Budget budget;
    // Index 10,000 needs instances 0 to 10,000, so one call creates 10,001 elements.
    Build* b = root.at(steps({{"r", 10000}}), budget);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(root.children.size(), 10001u);
    EXPECT_EQ(budget.elements, kMaxElements - 10001);
    EXPECT_EQ(root.at(steps({{"q", 10000}}), budget), nullptr) << "10,001 more pass 20,000";
    // A refused path must leave both the tree and the budget as they were, with no partial run of
    // siblings.
    EXPECT_EQ(root.children.size(), 10001u);
    EXPECT_EQ(budget.elements, kMaxElements - 10001);
    EXPECT_EQ(root.at(steps({{"r", 10000}}), budget), b) << "existing elements cost nothing";
    // Index 9,998 needs 9,999 elements, exactly what 20,000 - 10,001 leaves, so the limit itself
    // can be reached.
    EXPECT_NE(root.at(steps({{"q", 9998}}), budget), nullptr);
    EXPECT_EQ(budget.elements, 0u);
    EXPECT_EQ(root.at(steps({{"z", 0}}), budget), nullptr);

    Build names;
    Budget name_budget;
    // Names are charged per element: index 1 creates two elements with half the allowance each,
    // which uses it up.
    const std::string half(kMaxNameBytes / 2, 'n');
    EXPECT_NE(names.at(DataPath{{half, 1}}, name_budget), nullptr);
    EXPECT_EQ(name_budget.name_bytes, 0u);
    EXPECT_EQ(names.at(DataPath{{"x", 0}}, name_budget), nullptr);
    // With no name bytes left, a path that already exists is still found, and it leads to the
    // second instance.
    EXPECT_EQ(names.at(DataPath{{half, 1}}, name_budget), &names.children[1]);
}

TEST(XfaDataBuild, WarningsGroupByKind) {
    std::vector<std::string> w;
    // Seven paths of one kind share a single warning, which lists the first five and then one
    // ellipsis.
    for (int i = 0; i < 7; ++i) skipped(w, kNotWritten, fmt::format("form1[0].f{}[0]", i));
    skipped(w, kCharactersLeftOut, "g[0]");
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], fmt::format("{}: form1[0].f0[0], form1[0].f1[0], form1[0].f2[0], form1[0].f3[0], form1[0].f4[0], …",
                                kNotWritten));
    EXPECT_EQ(w[1], fmt::format("{}: g[0]", kCharactersLeftOut));

    // Twenty warnings fill the list, so a new kind is dropped, while a kind already listed still
    // takes further paths.
    std::vector<std::string> full(20, "other");
    skipped(full, kNotWritten, "a");
    EXPECT_EQ(full.size(), 20u);
    full[3] = fmt::format("{}: a", kCharactersLeftOut);
    skipped(full, kCharactersLeftOut, "b");
    EXPECT_EQ(full[3], fmt::format("{}: a, b", kCharactersLeftOut)) << "existing warnings still grow";
}

TEST(XfaDataBuild, EscapeAndNames) {
    // The second value tells whether characters were left out, not whether the text was changed by
    // escaping.
    EXPECT_EQ(escape("tab\tlf\n"), (std::pair<std::string, bool>{"tab\tlf\n", false}));
    EXPECT_EQ(escape("\x7F\xC2\x9F\xEF\xBF\xBF"), (std::pair<std::string, bool>{"", true}));
    EXPECT_EQ(escape("\xF0\x9F\x98\x80"), (std::pair<std::string, bool>{"\xF0\x9F\x98\x80", false}));
    EXPECT_EQ(escape("\xC3"), (std::pair<std::string, bool>{"", true})) << "a stray byte is no character";
    struct Case {
        std::string name, out;
    };
    // An unsuitable character becomes one underscore however many bytes it has, as the two-byte
    // letter in "Stra_e" shows. A character that is allowed but can't come first is kept behind an
    // added underscore, so "1st" gives "_1st".
    const std::vector<Case> cases = {
        {"city", "city"}, {"1st", "_1st"}, {"first name", "first_name"}, {"Stra\xC3\x9F" "e", "Stra_e"},
        {"", "_"},        {"-x", "_-x"},   {"_ok.1-2", "_ok.1-2"},        {"a:b", "a_b"},
        {"\xE6\x97\xA5", "_"},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_name(c.name), c.out) << c.name;
}

}  // namespace
