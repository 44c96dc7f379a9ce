/*
 * Checks how the XFA data tree is read, addressed and changed, mostly through tables of cases that
 * compare a small XML text with the expected result. Data texts go through `datasets` and
 * `tree_of` into a `DataNode`, which is then queried by `DataPath` or altered with `apply`.
 * Template texts go through `parsed`, and the path functions translate SOM names against the
 * resulting form. The tests share constants and helpers but no mutable fixture. The one running
 * value they read is the counter behind `id_som_steps`, which is compared as a difference. Limits
 * are tested on both sides where possible, the last accepted size and the first refused one.
 */
#include "xfa/data.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "xfa/data/path.h"
#include "xfa/parse.h"

namespace {

using dovel_xfa::data::DataNode;
using dovel_xfa::data::DataOp;
using dovel_xfa::data::DataPath;
using dovel_xfa::data::kOperationNameBudget;
using namespace dovel_xfa::data::path;

// The declaration sits on the datasets element, so fragments placed inside can write
// `xfa:dataNode` without declaring the prefix themselves.
constexpr const char* kDataNs = "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"";

// The fragment is pasted in as raw XML, not escaped, so it has to be well-formed by itself. Its
// top elements become the children of the tree's root, which stands for the data element.
std::string datasets(const std::string& inside) {
    return fmt::format("<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><xfa:datasets {}><xfa:data>{}</xfa:data>"
                       "</xfa:datasets></xdp:xdp>",
                       kDataNs, inside);
}

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
// On a parse failure the test is marked failed and goes on with an empty node.
DataNode tree_of(const std::string& inside) {
    auto t = parse_datasets(datasets(inside));
    EXPECT_TRUE(t.has_value());
    return t ? *t : DataNode{};
}

// Builds a path from name and index pairs. Indexes start at zero and count siblings of the same
// name: in `<b>1</b><x/><b>2</b>` the second b is index 1, whatever stands between.
DataPath p(std::initializer_list<std::pair<const char*, std::uint64_t>> steps) {
    DataPath out;
    for (auto& [n, i] : steps) out.push_back({n, i});
    return out;
}

// Elements are matched by local name, so neither prefix nor namespace matters. The first datasets
// element settles the result: when it has no data child, a later one that has is not tried.
TEST(XfaDataTree, TheFirstDatasetsElementsDataChildIsTheTree) {
    struct Case {
        const char* name;
        std::string text;
        bool found;
    };
    // The last three texts fail as documents, before any tree is looked for. A document type
    // declaration is refused even though its entity is never used, and two packets side by side
    // have two root elements, which is not well-formed XML.
    const std::vector<Case> cases = {
        {"prefixed data", datasets("<a>1</a>"), true},
        {"data in no namespace", "<datasets><data><a/></data></datasets>", true},
        {"data with another prefix", "<x:datasets xmlns:x=\"u\"><y:data xmlns:y=\"v\"/></x:datasets>", true},
        {"first datasets has no data", "<r><datasets><other/></datasets><datasets><data/></datasets></r>", false},
        {"datasets without children", "<r><datasets/></r>", false},
        {"no datasets", "<data><a/></data>", false},
        {"not well-formed", "<datasets><data><a></data></datasets>", false},
        {"a document type declaration", "<!DOCTYPE x [<!ENTITY e \"x\">]><datasets><data/></datasets>", false},
        {"an unjoined array of packets", "<datasets><data/></datasets>\n<template/>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_datasets(c.text).has_value(), c.found) << c.name;
}

// Data given as XFDF: each field's values at the data path of its SOM name,
// named step by step or with dots; datasets win where both are given.
TEST(XfaDataTree, XfdfFieldsAreTheDataWithoutDatasets) {
    const auto xfdf = [](const std::string& fields) {
        return "<xdp><xfdf xmlns=\"http://ns.adobe.com/xfdf/\"><fields>" + fields + "</fields></xfdf></xdp>";
    };
    struct Case {
        const char* name;
        std::string text;
        DataPath path;
        std::optional<std::string> value;
    };
    // Expected paths show what the names turn into. `#subform[0]` adds no step, several values are
    // joined with a newline, and `r[7]` with no r present lands at index 0, the next free place,
    // so no empty instances are made up to 7.
    const std::vector<Case> cases = {
        {"nested steps", xfdf("<field name=\"form1[0]\"><field name=\"a[0]\"><value>1</value></field></field>"),
         {{"form1", 0}, {"a", 0}}, "1"},
        {"a dotted SOM name with an unnamed subform",
         xfdf("<field name=\"form1[0].#subform[0].a[0]\"><value>2</value></field>"), {{"form1", 0}, {"a", 0}}, "2"},
        {"the second instance", xfdf("<field name=\"f.r[0].a\"><value>x</value></field><field name=\"f.r[1].a\">"
                                     "<value>y</value></field>"),
         {{"f", 0}, {"r", 1}, {"a", 0}}, "y"},
        {"an index past the instances is the next one", xfdf("<field name=\"f.r[7]\"><value>z</value></field>"),
         {{"f", 0}, {"r", 0}}, "z"},
        {"several values", xfdf("<field name=\"f.list\"><value>a</value><value>b</value></field>"),
         {{"f", 0}, {"list", 0}}, "a\nb"},
        {"datasets come first",
         "<xdp><xfdf><fields><field name=\"f.a\"><value>x</value></field></fields></xfdf><datasets><data><f><a>d"
         "</a></f></data></datasets></xdp>",
         {{"f", 0}, {"a", 0}}, "d"},
    };
    for (const auto& c : cases) {
        const auto tree = parse_datasets(c.text);
        // Fatal on purpose, since the next line dereferences the tree.
        ASSERT_TRUE(tree.has_value()) << c.name;
        EXPECT_EQ(tree->value_at(c.path), c.value) << c.name;
    }
    std::string many;
    // The `<=` makes one field more than the limit. Each has its own name and so would become its
    // own child of the root, which lets the child count below stand for the number of fields
    // taken.
    for (std::size_t i = 0; i <= kMaxXfdfFields; ++i) many += fmt::format("<field name=\"f{}\"><value>v</value></field>", i);
    const auto tree = parse_datasets(xfdf(many));
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->children.size(), kMaxXfdfFields) << "fields past the limit are passed over";
}

// Three separate limits: nesting of the whole text, nodes in the whole text, and depth of the kept
// tree. The first two refuse the text, the third shortens the tree without an error.
TEST(XfaDataTree, LimitsOfTheTextAndOfTheTree) {
    // Nesting past the pre-scan's limit, anywhere in the text.
    std::string nested;
    // 1,023 elements inside r and template make 1,025 levels. The datasets part of the same text
    // is shallow, so the refusal comes from the template alone.
    for (int i = 0; i < 1023; ++i) nested += "<n>";
    for (int i = 0; i < 1023; ++i) nested += "</n>";
    EXPECT_TRUE(parse_datasets("<r><template>" + nested + "</template>" + datasets("") + "</r>").has_value() == false)
        << "1,025 deep";
    std::string ok_nested;
    // 1,020 plus r and template is 1,022 levels, which is accepted.
    for (int i = 0; i < 1020; ++i) ok_nested += "<n>";
    for (int i = 0; i < 1020; ++i) ok_nested += "</n>";
    EXPECT_TRUE(parse_datasets("<r><template>" + ok_nested + "</template><datasets><data/></datasets></r>"));

    // More nodes than the reader may build, mostly in the template.
    auto many = [](std::size_t elements) {
        // The filler goes into the template, outside the data, to show that the count covers
        // elements that never reach the tree.
        std::string t = "<r><template>";
        for (std::size_t i = 0; i < elements; ++i) t += "<a/>";
        return t + "</template><datasets><data><x/></data></datasets></r>";
    };
    // The text has the elements, r, template, datasets, data and x.
    EXPECT_FALSE(parse_datasets(many(kNodeLimit - 5 + 1)).has_value());
    // Here the total is exactly `kNodeLimit`, so the limit itself is still allowed; the text above
    // has one node more.
    EXPECT_TRUE(parse_datasets(many(kNodeLimit - 5)).has_value());

    // The tree keeps no children below depth 64, but the node there keeps its text.
    std::string chain;
    // Nests e0 to e69. The text `t{i}` follows the end tag of e{i} and so belongs to its parent:
    // t64 is text of e63, and t0 is text of the root.
    for (int i = 0; i < 70; ++i) chain += fmt::format("<e{}>", i);
    chain += "deep";
    for (int i = 69; i >= 0; --i) chain += fmt::format("</e{}>t{}", i, i);
    const DataNode t = tree_of(chain);
    const DataNode* n = &t;
    std::size_t depth = 0;
    // Each node has at most one child here, so following the first child measures the depth. With
    // the root at 0, e0 is at 1 and e63 at 64, the last level kept.
    while (!n->children.empty()) {
        n = &n->children[0];
        ++depth;
    }
    EXPECT_EQ(depth, kMaxDataDepth);
    EXPECT_EQ(n->name, "e63");
    EXPECT_EQ(n->text, "t64");
}

// Separates `text_at`, a node's own text, from `value_at`, which joins the texts of `value`
// children when there are some and otherwise falls back to the own text.
TEST(XfaDataTree, TextsValuesAndGroups) {
    const DataNode t = tree_of(fmt::format(
        "<a>  x </a><m><value> x </value><value/><value>y</value></m><mixed>text<b/></mixed>"
        "<g xfa:dataNode=\"dataGroup\"/><h dataNode=\"dataGroup\"/><c><![CDATA[<1>]]>&amp;2<!--c-->3</c>"
        "<e/><v><value> </value></v>"));
    struct Case {
        DataPath path;
        std::optional<std::string> value;
        std::optional<std::string> text;
    };
    // Values in a list are trimmed and empty ones left out, so m gives x and y with its middle
    // entry gone, while the plain text of a keeps its spaces. A missing node gives no result, but
    // an existing empty one gives an empty string. The empty path names the root.
    const std::vector<Case> cases = {
        {p({{"a", 0}}), "  x ", "  x "},
        {p({{"m", 0}}), "x\ny", ""},
        {p({{"mixed", 0}}), "text", "text"},
        {p({{"c", 0}}), "<1>&23", "<1>&23"},
        {p({{"e", 0}}), "", ""},
        {p({{"v", 0}}), "", ""},
        {p({{"a", 1}}), std::nullopt, std::nullopt},
        {p({{"m", 0}, {"value", 2}}), "y", "y"},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.value_at(c.path), c.value);
        // The result tests false when there is no such node, so it is turned into an optional to
        // tell that from empty text.
        const auto text = t.text_at(c.path);
        EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.text);
    }
    EXPECT_TRUE(t.walk(p({{"g", 0}}))->is_group);
    EXPECT_FALSE(t.walk(p({{"h", 0}}))->is_group) << "the attribute counts only in the data namespace";
    EXPECT_EQ(t.count({}, "a"), 1u);
    EXPECT_EQ(t.count(p({{"m", 0}}), "value"), 3u);
    // A parent that does not exist counts as having no children.
    EXPECT_EQ(t.count(p({{"zz", 0}}), "value"), 0u);

    // At most 1,000 values are joined.
    std::string values;
    // The values are 0 to 1004. Joining the first 1,000 gives 999 newlines and ends with 999; the
    // last five are dropped without an error.
    for (int i = 0; i < 1005; ++i) values += fmt::format("<value>{}</value>", i);
    const auto joined = tree_of("<l>" + values + "</l>").value_at(p({{"l", 0}}));
    ASSERT_TRUE(joined);
    EXPECT_EQ(std::count(joined->begin(), joined->end(), '\n'), 999);
    EXPECT_TRUE(joined->ends_with("\n999"));
}

// This conversion works on the text alone, without a template, and produces a path for malformed
// input too, so no case here expects a failure.
TEST(XfaDataPath, SomTextsAsDataPaths) {
    struct Case {
        std::string som;
        DataPath path;
    };
    // An index that is missing, negative, a star or not a number becomes 0. One above 100,000 is
    // cut to 100,000, but one too large for 64 bits counts as unreadable and becomes 0. Steps
    // starting with # or $ and empty steps vanish. Spaces around a step are trimmed, yet the one
    // before the bracket stays in the name `a `.
    const std::vector<Case> cases = {
        {"form1[0].#subform[0].name[3]", p({{"form1", 0}, {"name", 3}})},
        {"a[*].b", p({{"a", 0}, {"b", 0}})},
        {"a[250000]", p({{"a", 100000}})},
        {"a[100000]", p({{"a", 100000}})},
        {"[2]", p({{"", 2}})},
        {"[", p({{"", 0}})},
        {"]]]", p({{"]]]", 0}})},
        {"a[+7]]", p({{"a", 7}})},
        {"a[-1].b[x].c[]", p({{"a", 0}, {"b", 0}, {"c", 0}})},
        {"a[1000000000000]", p({{"a", 100000}})},
        {"a[99999999999999999999999]", p({{"a", 0}})},
        {" a [1] . $record.#pageSet[0]..b", p({{"a ", 1}, {"b", 0}})},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(som_to_path(c.som), c.path) << c.som;
    std::string long_som;
    // The text ends in a dot, and the empty step after it adds nothing, so 100,000 steps are
    // expected. The number of steps is not cut here.
    for (int i = 0; i < 100000; ++i) long_som += "s.";
    EXPECT_EQ(som_to_path(long_som).size(), 100000u);
}

// Wraps the body in a template element and keeps the first part of the parse result. A failed
// parse marks the test failed and yields an empty template, so later expectations report
// mismatches instead of the process stopping.
dovel_xfa::model::Template parsed(const std::string& body) {
    auto r = dovel_xfa::parse::parse("<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\">" + body +
                                     "</template>");
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? std::move(r->first) : dovel_xfa::model::Template{};
}

// Shared by three tests, so a changed name, id or order here shifts expectations in all of them.
// It holds one example of each special case: page content bound globally, by reference and
// normally, an area, nested unnamed subforms, a repeating row beside a subform without occur, a
// group, a subform of scope none, and two siblings both named top.
const char* kForm =
    "<subform name=\"form1\">"
    "<pageSet><pageArea name=\"Page1\"><field name=\"header\"><bind match=\"global\"/></field>"
    "<field name=\"plain\"/><subform name=\"box\"><field name=\"inner\"><bind ref=\"$.x\"/></field></subform>"
    "</pageArea></pageSet>"
    "<subform name=\"page1\"><area name=\"area1\"><field name=\"f\"/></area>"
    "<subform><field name=\"loose\" id=\"L\"/><subform><field name=\"deeper\"/></subform></subform>"
    "<subform name=\"row\"><occur max=\"-1\"/><field name=\"cell\" id=\"C\"/></subform>"
    "<subform name=\"once\"><field name=\"x\"/></subform>"
    "<exclGroup name=\"g\"><field name=\"opt\" id=\"in-group\"/></exclGroup>"
    "<draw name=\"d\"/><subform name=\"block\" scope=\"none\"><field name=\"kept\"/></subform></subform>"
    "<field name=\"top\" id=\"T\"/><field name=\"top\" id=\"T2\"/>"
    "</subform>";

// Unlike `som_to_path`, `data_path` consults the template. It drops the step of area1, which the
// text alone could not tell from a subform. Names the template does not have are kept with their
// indexes, so `nothing[1]` and `other[3]` still give paths.
TEST(XfaDataPath, SomPathsWalkTheTemplate) {
    const auto form = parsed(kForm);
    struct Case {
        std::string som;
        DataPath path;
    };
    const std::vector<Case> cases = {
        {"form1[0].page1[0].area1[0].f[0]", p({{"form1", 0}, {"page1", 0}, {"f", 0}})},
        {"form1[0].page1[0].#subform[0].loose[0]", p({{"form1", 0}, {"page1", 0}, {"loose", 0}})},
        {"form1[0].page1[0].row[7].cell[0]", p({{"form1", 0}, {"page1", 0}, {"row", 7}, {"cell", 0}})},
        {"form1[0].page1[0].g[0].opt[0]", p({{"form1", 0}, {"page1", 0}, {"g", 0}, {"opt", 0}})},
        // A subform of scope "none" has no data group of its own.
        {"form1[0].page1[0].block[0].kept[0]", p({{"form1", 0}, {"page1", 0}, {"kept", 0}})},
        {"form1[0].page1[0].d[0].x[2]", p({{"form1", 0}, {"page1", 0}, {"d", 0}, {"x", 2}})},
        {"form1[0].nothing[1].f[0]", p({{"form1", 0}, {"nothing", 1}, {"f", 0}})},
        {"other[3].a[1]", p({{"other", 3}, {"a", 1}})},
        // Page-area content: a field bound globally or by reference shares
        // the first page's data node.
        {"Page1[2].header[0]", p({{"Page1", 0}, {"header", 0}})},
        {"Page1[2].box[0].inner[0]", p({{"Page1", 0}, {"box", 0}, {"inner", 0}})},
        {"Page1[2].plain[0]", p({{"Page1", 2}, {"plain", 0}})},
        {"Page1[2].missing[0]", p({{"Page1", 2}, {"missing", 0}})},
        {"Page1[2]", p({{"Page1", 2}})},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(data_path(form.root, c.som), c.path) << c.som;
}

// Finds the template object behind a SOM name. The lambda turns a null result into a name of its
// own, so a miss and an unnamed object read differently in a failure.
TEST(XfaDataPath, TemplateObjectsBySomPath) {
    const auto form = parsed(kForm);
    auto name_of = [&](const std::string& som) -> std::string {
        const auto* n = template_object(form.root, som);
        return n ? n->common().name.value_or("(unnamed)") : "(none)";
    };
    struct Case {
        std::string som;
        std::string name;
    };
    // `row[3]` resolves because row may repeat, while `once[1]` does not, and `top[2]` goes past
    // the two siblings. The index on the form's root is not checked, so `form1[5]` still leads to
    // loose. The root by itself, fields inside a group and page area content are not found.
    const std::vector<Case> cases = {
        {"form1[0].page1[0].area1[0].f[0]", "f"},
        {"form1[5].page1[0].loose[0]", "loose"},
        {"form1[0].page1[0].deeper[0]", "deeper"},
        {"form1[0].page1[0].row[3].cell[0]", "cell"},
        {"form1[0].page1[0].once[1].x[0]", "(none)"},
        {"form1[0].top[1]", "top"},
        {"form1[0].top[2]", "(none)"},
        {"form1[0].page1[0].g[0].opt[0]", "(none)"},
        {"form1[0]", "(none)"},
        {"other[0].page1[0]", "(none)"},
        {"Page1[0].header[0]", "(none)"},
    };
    for (const auto& c : cases) EXPECT_EQ(name_of(c.som), c.name) << c.som;
    // Both siblings are named top, so the table cannot tell them apart; the id proves that index 1
    // picked the second.
    EXPECT_EQ(template_object(form.root, "form1[0].top[1]")->common().id, "T2");
}

TEST(XfaDataPath, NamedAtFallsBackToARepeatableSubformAndLooksIntoUnnamedContainers) {
    using namespace dovel_xfa::model;
    // A null name leaves the subform unnamed. The maximum is passed explicitly because the lookup
    // depends on it: no maximum counts as repeatable, and 1 does not.
    auto subform = [](const char* name, std::optional<std::uint64_t> max, std::vector<Node> children = {}) {
        Subform s;
        if (name) s.common.name = name;
        s.occur.max = max;
        s.children = std::move(children);
        return Node(s);
    };
    auto field = [](const char* name) {
        Field f;
        f.common.name = name;
        return Node(f);
    };
    // The results are pointers into this vector, so it must not change while they are compared. Of
    // the three r subforms just the middle one repeats: index 2 finds its own sibling, while index
    // 9 skips the last, which is limited to one, and falls back to the middle one. The unnamed
    // subform holds another r that must not be taken for it.
    const std::vector<Node> nodes = {subform("r", 1), subform("r", std::nullopt), subform("r", 1), field("f"),
                                     subform(nullptr, 1, {field("inner"), subform("r", 5)})};
    EXPECT_EQ(named_at(nodes, "r", 0, 0), &nodes[0]);
    EXPECT_EQ(named_at(nodes, "r", 2, 0), &nodes[2]);
    EXPECT_EQ(named_at(nodes, "r", 9, 0), &nodes[1]) << "the last repeatable one before the index";
    EXPECT_EQ(named_at(nodes, "f", 1, 0), nullptr) << "a field does not repeat";
    EXPECT_EQ(named_at(nodes, "inner", 0, 0)->common().name, "inner");
    // The same search succeeds with 0 as the last argument; 65 is past the limit and gives null
    // even though the field is there.
    EXPECT_EQ(named_at(nodes, "inner", 0, 65), nullptr);
    EXPECT_EQ(named(nodes, "inner")->common().name, "inner");
    EXPECT_EQ(named(nodes, "f"), nullptr) << "only unnamed containers are searched";
}

TEST(XfaDataPath, FieldsWithIdsWriteStepsOnlyOnTheWayToTheirFields) {
    // Draws, groups and fields without ids take no step of their own; named
    // containers do, once each, whatever they hold.
    const struct {
        const char* what;
        std::string body;
        // In the second case the four steps are s, ar and the two fields with ids. The outermost
        // subform costs none, as the last case shows with its count of 0.
        std::uint64_t steps;
        // Pairs of SOM name and id. Siblings without an id still count for the index, which is why
        // Y is at `x[1]`.
        std::vector<std::pair<std::string, std::string>> fields;
    } cases[] = {
        {"siblings without ids",
         "<subform name=\"f\"><draw name=\"a\"/><draw name=\"a\"/><field name=\"c\"/>"
         "<exclGroup name=\"g\"><field name=\"r\"/></exclGroup><field name=\"d\" id=\"D\"/></subform>",
         1,
         {{"f[0].d[0]", "D"}}},
        {"a named subform and an area",
         "<subform name=\"f\"><subform name=\"s\"><draw name=\"a\"/><field name=\"x\" id=\"X\"/></subform>"
         "<area name=\"ar\"><draw name=\"q\"/></area><field name=\"x\"/><field name=\"x\" id=\"Y\"/></subform>",
         4,
         {{"f[0].s[0].x[0]", "X"}, {"f[0].x[1]", "Y"}}},
        {"an unnamed subform",
         "<subform name=\"f\"><subform><draw name=\"q\"/><field name=\"x\" id=\"X\"/></subform></subform>",
         1,
         {{"f[0].x[0]", "X"}}},
        {"no field with an id",
         "<subform name=\"f\"><draw name=\"a\"/><draw name=\"b\"/><field name=\"c\"/></subform>", 0, {}},
    };
    for (const auto& c : cases) {
        const auto form = parsed(c.body);
        // The counter keeps running across calls, so the difference is compared. It is read after
        // `parsed`, so that steps taken while parsing do not count.
        const std::uint64_t before = id_som_steps();
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& f : fields_with_ids(form.root)) got.emplace_back(f.som, f.id);
        EXPECT_EQ(id_som_steps() - before, c.steps) << c.what;
        EXPECT_EQ(got, c.fields) << c.what;
    }
}

TEST(XfaDataPath, FieldsWithIdsAndTheEmbeddedFieldsDataPaths) {
    const auto form = parsed(kForm);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& f : fields_with_ids(form.root)) got.emplace_back(f.som, f.id);
    // In document order. A repeating row is listed once, at index 0, and loose is named without
    // its unnamed subform. The field inside the group is absent although it has an id, as are the
    // fields without one.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"form1[0].page1[0].loose[0]", "L"},
        {"form1[0].page1[0].row[0].cell[0]", "C"},
        {"form1[0].top[0]", "T"},
        {"form1[0].top[1]", "T2"},
    };
    EXPECT_EQ(got, expected);

    // Embedded fields: the paths of their data, without indexes.
    const auto embedded = parsed(
        "<subform name=\"f1\"><subform name=\"s\"><draw><value><exData contentType=\"text/html\">"
        "<body xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\">"
        "<p><span xfa:embed=\"#amount\"/><span xfa:embed=\"pa\"/></p></body></exData></value></draw>"
        "<area><field name=\"total\" id=\"amount\"/></area><field name=\"x\" id=\"other\"/></subform>"
        "<pageSet><pageArea name=\"P\"><field name=\"pf\" id=\"pa\"/></pageArea></pageSet></subform>");
    // Both sets are filled while parsing. A leading # in the reference is dropped, so `#amount`
    // and `pa` are both plain ids, and the field other, which nothing embeds, stays out. The paths
    // leave out the area, and the page area's path starts at P and not at f1.
    EXPECT_EQ(embedded.embedded, (std::set<std::string>{"amount", "pa"}));
    EXPECT_EQ(embedded.embedded_paths,
              (std::set<std::vector<std::string>>{{"f1", "s", "total"}, {"P", "pf"}}));
}

TEST(XfaDataOps, SetInstancesAndRemove) {
    struct Case {
        const char* name;
        std::string data;
        DataOp op;
        std::string expected;  // the tree written back by `shape`
    };
    auto set = [](DataPath path, std::string value) { return DataOp{DataOp::Set{std::move(path), std::move(value)}}; };
    // Setting `b[1]` in an empty tree also makes `b[0]`. Lines of a value become `value` children,
    // with empty lines dropped, when the node is a group or already has such a list; a node with
    // other children is left unchanged. Index 10,000 is refused, yet the parent made on the way
    // stays. Instances states a total and not an addition: from one r, 3 gives three, and 1
    // removes nothing. An empty removal path does nothing.
    const std::vector<Case> cases = {
        {"a new leaf", "", set(p({{"a", 0}, {"b", 1}}), "v"), "(a(b)(b=v))"},
        {"an existing leaf", "<a>old<x/></a>", set(p({{"a", 0}, {"x", 0}}), "new"), "(a=old(x=new))"},
        {"a node with other children", "<a><b/></a>", set(p({{"a", 0}}), "v"), "(a(b))"},
        {"a value list", "<a><value>1</value></a>", set(p({{"a", 0}}), "x\n\ny\n"), "(a(value=x)(value=y))"},
        {"an empty group", "<a xfa:dataNode=\"dataGroup\">t</a>", set(p({{"a", 0}}), "x\n\ny"),
         "(a=t(value=x)(value=y))"},
        {"an empty value on a group", "<a xfa:dataNode=\"dataGroup\"/>", set(p({{"a", 0}}), ""), "(a)"},
        {"a value whose value has children", "<a><value><b/></value></a>", set(p({{"a", 0}}), "v"),
         "(a(value(b)))"},
        {"index 10,000 on the last step", "", set(p({{"a", 0}, {"b", 10000}}), "v"), "(a)"},
        {"instances appended", "<a><r/></a>", DataOp{DataOp::Instances{p({{"a", 0}}), "r", 3}}, "(a(r)(r)(r))"},
        {"instances never removed", "<a><r/><r/></a>", DataOp{DataOp::Instances{p({{"a", 0}}), "r", 1}},
         "(a(r)(r))"},
        {"no instances", "", DataOp{DataOp::Instances{p({{"a", 0}}), "r", 0}}, ""},
        {"remove a middle row", "<r>0</r><r>1</r><r>2</r>", DataOp{DataOp::Remove{p({{"r", 1}})}}, "(r=0)(r=2)"},
        {"remove nothing", "<r>0</r>", DataOp{DataOp::Remove{p({{"r", 1}})}}, "(r=0)"},
        {"remove the root", "<r>0</r>", DataOp{DataOp::Remove{{}}}, "(r=0)"},
    };
    // Writes each child as its name, its text after an equals sign if there is any, then its own
    // children in the same form. The root is not written, so an empty tree gives an empty string.
    // It is a `std::function` because it calls itself.
    std::function<std::string(const DataNode&)> shape = [&](const DataNode& n) {
        std::string out;
        for (const DataNode& c : n.children)
            out += "(" + c.name + (c.text.empty() ? "" : "=" + c.text) + shape(c) + ")";
        return out;
    };
    for (const auto& c : cases) {
        DataNode t = tree_of(c.data);
        t.apply(c.op);
        EXPECT_EQ(shape(t), c.expected) << c.name;
    }
    DataNode t = tree_of("");
    // Asking for 20,000 gives 10,000, not a refusal. The second operation gets its full 10,000 as
    // well, so the cap holds per operation and not for the tree.
    t.apply(DataOp{DataOp::Instances{{}, "r", 20000}});
    EXPECT_EQ(t.count({}, "r"), 10000u);
    t.apply(DataOp{DataOp::Instances{{}, "q", 1000000}});
    EXPECT_EQ(t.count({}, "q"), 10000u);
}

TEST(XfaDataOps, EnsureStopsAtItsLimitsAndKeepsWhatItMade) {
    DataNode t;
    std::uint64_t budget = 100;
    // The empty path is the root itself and costs nothing.
    EXPECT_EQ(t.ensure({}, budget), &t);
    // Making a costs one. Index 10,000 is then refused before a single b is made, which is why the
    // budget ends at 99.
    EXPECT_EQ(t.ensure(p({{"a", 0}, {"b", 10000}}), budget), nullptr);
    EXPECT_EQ(t.count({}, "a"), 1u) << "the first step's node stays";
    EXPECT_EQ(budget, 99u);
    // Needs b 0 to 98, which is 99 nodes and exactly what is left. The next call needs one more
    // and gets null, with the 99 still in place.
    EXPECT_NE(t.ensure(p({{"a", 0}, {"b", 98}}), budget), nullptr);
    EXPECT_EQ(budget, 0u);
    EXPECT_EQ(t.ensure(p({{"a", 0}, {"b", 99}}), budget), nullptr);
    EXPECT_EQ(t.count(p({{"a", 0}}), "b"), 99u);

    // One operation's names: 4 MiB of them, not a byte more.
    DataNode names;
    const std::string big(kOperationNameBudget, 'n');
    // One byte over the budget makes nothing; the following operation, with exactly the budget,
    // succeeds.
    names.apply(DataOp{DataOp::Set{DataPath{{big + "x", 0}}, "v"}});
    EXPECT_TRUE(names.children.empty());
    names.apply(DataOp{DataOp::Set{DataPath{{big, 0}}, "v"}});
    EXPECT_EQ(names.value_at(DataPath{{big, 0}}), "v");
    // 10,000,000 name bytes against 4,194,304. No instance is made, not even as many as would fit;
    // the one child counted is the node set before.
    names.apply(DataOp{DataOp::Instances{{}, std::string(1000, 'r'), 10000}});
    EXPECT_EQ(names.children.size(), 1u) << "10,000 names of 1,000 bytes pass the budget";

    // The tree grows no deeper than the reader keeps it.
    DataNode chain;
    DataPath path;
    // Far longer than the tree may be deep: 64 nodes are made and the value is written nowhere.
    for (int i = 0; i < 100000; ++i) path.push_back({"s", 0});
    chain.apply(DataOp{DataOp::Set{path, "v"}});
    std::size_t depth = 0;
    for (const DataNode* n = &chain; !n->children.empty(); n = &n->children[0]) ++depth;
    EXPECT_EQ(depth, kMaxDataDepth);
    // Cut to the limit, the path ends at the deepest node made above, and there the value is
    // stored, so the last allowed level is usable.
    path.resize(kMaxDataDepth);
    chain.apply(DataOp{DataOp::Set{path, "v"}});
    EXPECT_EQ(chain.value_at(path), "v");
}

// Takes names without indexes and returns a full path for each match, in document order. The x and
// c between the instances do not disturb the indexes.
TEST(XfaDataOps, PathsNamedWalksEveryInstanceInOrderWithinItsLimit) {
    const DataNode t = tree_of("<a><b>1</b><x/><b>2</b></a><c/><a><b>3</b><b>4</b></a>");
    const std::vector<DataPath> all = {p({{"a", 0}, {"b", 0}}), p({{"a", 0}, {"b", 1}}), p({{"a", 1}, {"b", 0}}),
                                       p({{"a", 1}, {"b", 1}})};
    EXPECT_EQ(t.paths_named({"a", "b"}, 10), all);
    EXPECT_EQ(t.paths_named({"a", "b"}, 3), std::vector<DataPath>(all.begin(), all.begin() + 3));
    // With no names the root's empty path is the single match, and it counts against the limit, so
    // a limit of 0 returns nothing.
    EXPECT_EQ(t.paths_named({}, 1), std::vector<DataPath>{DataPath{}});
    EXPECT_TRUE(t.paths_named({}, 0).empty());
    EXPECT_TRUE(t.paths_named({"a", "zz"}, 10).empty());
    EXPECT_EQ(t.paths_named({"c"}, 10), std::vector<DataPath>{p({{"c", 0}})});
}

}  // namespace
