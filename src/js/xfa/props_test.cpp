// Element properties below XFA nodes: the schema, paths and their reuse of
// border edges, structure queries, resolution, values with their defaults,
// and element copies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "js/xfa/host.h"
#include "js/xfa/props.h"
#include "js/xfa/props_fixture_test.h"

namespace {

using namespace dovel_js::xfa;
using props::Step;
using xfa_props_test::border;
using xfa_props_test::el;
using xfa_props_test::host_with;
using xfa_props_test::text_el;
using Paths = std::vector<std::string>;

// Indexes into the node table that host_with builds. They follow from the order of its add calls
// after the form at 0 and form1 at 1, so a node added earlier there would shift all three.
constexpr std::uint64_t F = 2, D = 3, S = 4;

// A segment is a step when it holds a '#', and the last '#' splits the name from the index:
// "a#b#2" is a#b at 2, while "border" gives no step at all. An index that is negative, not fully
// numeric or beyond 64 bits becomes 0 and the step is kept, so 18446744073709551615 stands and the
// next number up reads as 0.
TEST(XfaProps, Steps) {
    const struct {
        std::string path;
        std::vector<Step> want;
    } cases[] = {
        {"border#0/edge#3/color#0", {{"border", 0}, {"edge", 3}, {"color", 0}}},
        {"", {}},
        {"border", {}},
        {"/", {}},
        {"//border#1//", {{"border", 1}}},
        {"edge#+2", {{"edge", 2}}},
        {"edge#-1", {{"edge", 0}}},
        {"edge#99999999999999999999", {{"edge", 0}}},
        {"edge#18446744073709551615", {{"edge", 18446744073709551615ull}}},
        {"edge#18446744073709551616", {{"edge", 0}}},
        {"a#b#2", {{"a#b", 2}}},
        {"edge#", {{"edge", 0}}},
        {"edge#x", {{"edge", 0}}},
        {"edge#+", {{"edge", 0}}},
        {"edge#2x", {{"edge", 0}}},
        {"#4", {{"", 4}}},
    };
    for (const auto& c : cases) EXPECT_EQ(props::steps(c.path), c.want) << c.path;
    // The empty path is the node itself, so the first step gets no slash in front of it.
    EXPECT_EQ(props::join("", "edge", 3), "edge#3");
    EXPECT_EQ(props::join("border#0", "edge", 12), "border#0/edge#12");
}

// Lookup is by exact name: other case, a trailing space and the empty name all give a null
// pointer. Attributes are pairs of name and default text in a fixed order, which is why thickness
// is looked for at index 3. The 64 of a message's first property is its occurrence limit, which
// the structure and resolve tests rely on.
TEST(XfaProps, Schema) {
    const struct {
        std::string name;
        bool known;
    } cases[] = {{"border", true}, {"Border", false}, {"rectangle", false}, {"button", false}, {"value", true},
                 {"validate", true}, {"assist", true}, {"", false}, {"edge ", false}, {"toolTip", true}};
    for (const auto& c : cases) EXPECT_EQ(props::schema(c.name) != nullptr, c.known) << c.name;
    const auto* edge = props::schema("edge");
    ASSERT_TRUE(edge);
    ASSERT_EQ(edge->attributes.size(), 4u);
    EXPECT_EQ(edge->attributes[3].first, "thickness");
    EXPECT_EQ(edge->attributes[3].second, "0.5pt");
    EXPECT_EQ(props::schema("message")->properties[0].second, 64u);
    EXPECT_EQ(props::schema("fill")->one_of_default, std::optional<std::string_view>("solid"));
    EXPECT_EQ(props::schema("ui")->one_of.size(), 11u);
    EXPECT_TRUE(props::schema("integer")->content);
    EXPECT_FALSE(props::schema("color")->content);
    // Having a schema entry and being a node property are separate answers: "value" has an entry
    // in the table above, yet is no node property.
    EXPECT_TRUE(props::is_node_property("breakBefore"));
    EXPECT_FALSE(props::is_node_property("value"));
}

// An edge the template has reads as itself. A missing one among the four sides borrows: with one
// edge from edge 0, with two in alternation (2 reads 0, 3 reads 1), and with three edge 3 reads
// edge 1. A border without edges has nothing to borrow, so the path stays. Steps after the edge
// are carried along, an edge below fill is not mapped, and an index past the limit gives no path.
// A path without steps reads as the empty one.
TEST(XfaProps, ReadPathReusesEdges) {
    const struct {
        int edges;
        std::string path;
        std::optional<std::string> want;
    } cases[] = {
        {1, "border#0/edge#1", "border#0/edge#0"},
        {1, "border#0/edge#3", "border#0/edge#0"},
        {2, "border#0/edge#2", "border#0/edge#0"},
        {2, "border#0/edge#3", "border#0/edge#1"},
        {3, "border#0/edge#3", "border#0/edge#1"},
        {3, "border#0/edge#2", "border#0/edge#2"},
        {3, "border#0/edge#4", std::nullopt},
        {0, "border#0/edge#2", "border#0/edge#2"},
        {2, "border#0/edge#3/color#0", "border#0/edge#1/color#0"},
        {2, "fill#0/edge#3", "fill#0/edge#3"},
        {2, "", ""},
        {2, "nothing", ""},
        {2, "border#0/corner#9", std::nullopt},
    };
    for (const auto& c : cases) {
        auto h = host_with(xfa_props_test::props({border(c.edges)}));
        EXPECT_EQ(props::read_path(h, F, c.path), c.want) << c.edges << " " << c.path;
    }
    // One edge: the path does not exist, but reads the first edge.
    auto h = host_with(xfa_props_test::props({border(1)}));
    EXPECT_EQ(props::template_prop_at(h, F, "border#0/edge#1"), nullptr);
    // border(1) gives its edge 0 the thickness "1pt", so finding that one attribute shows that the
    // read went to edge 0.
    const auto attrs = props::template_attrs(h, F, "border#0/edge#1");
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_EQ(attrs[0].second, "1pt");
    // A write made edge 3 (or below it): it reads its own record.
    for (const std::string made : {"border#0/edge#3", "border#0/edge#3/color#0"}) {
        // Each case needs its own host: with the record of the first write still present, the
        // second case would not show that a write below the edge is enough.
        auto g = host_with(xfa_props_test::props({border(2)}));
        g.put_prop(F, made, "value", "1");
        EXPECT_EQ(props::read_path(g, F, "border#0/edge#3"), "border#0/edge#3") << made;
    }
    // Outside the node table.
    EXPECT_TRUE(props::template_attrs(h, 99, "border#0").empty());
    EXPECT_TRUE(props::template_children(h, 99, "").empty());
    EXPECT_EQ(props::template_prop_at(h, 99, "border#0"), nullptr);
}

// A path counts as made when a record was put at it or below it, compared by whole steps. The
// write under border#10 therefore makes border#10 but not border#1, and "border#0/edge" is not
// made although the key "border#0/edge#1" begins with it.
TEST(XfaProps, MadeAndWritten) {
    auto h = host_with(xfa_props_test::props({border(2)}));
    h.put_prop(F, "border#0/edge#1", "stroke", "dashed");
    h.put_prop(F, "border#10/edge#0", "stroke", "dashed");
    const struct {
        std::string path;
        bool made;
    } cases[] = {{"border#0", true}, {"border#0/edge#1", true}, {"border#1", false}, {"border#0/edge#0", false},
                 {"border#0/edge", false}, {"border#10", true}};
    for (const auto& c : cases) EXPECT_EQ(props::made(h, F, c.path), c.made) << c.path;
    EXPECT_FALSE(props::made(h, D, "border#0"));
    // Edge 3 reads edge 1 (two edges): its written record is edge 1's.
    ASSERT_TRUE(props::written(h, F, "border#0/edge#3"));
    EXPECT_EQ(props::written(h, F, "border#0/edge#3")->attrs[0].second, "dashed");
    // Index 4 lies past the four sides, so there is no path to read and hence no record.
    EXPECT_EQ(props::written(h, F, "border#0/edge#4"), nullptr);
}

// The template holds six edges, more than a border allows, two items, an empty ui and a value with
// an integer. Together they cover limits, repeated elements and groups of which one member is
// chosen.
TEST(XfaProps, Structure) {
    std::vector<xfa_props_test::XfaProp> six;
    for (int i = 0; i < 6; ++i) six.push_back(el("edge"));
    auto field = xfa_props_test::props({el("border", {}, six), el("ui"), el("items"), el("items"),
                                        el("validate", {}, {el("message")}),
                                        el("value", {}, {text_el("integer", "7")})});
    auto h = host_with(field);
    // The template's six edges are cut to the four that a border can have.
    EXPECT_EQ(props::reachable_children(h, F, "border#0").size(), 4u);
    const struct {
        std::string path, name;
        std::uint64_t want;
    } occ[] = {
        {"", "caption", 1}, {"border#0", "edge", 4}, {"validate#0/message#0", "text", 64},
        {"validate#0", "script", 1}, {"", "items", 2}, {"", "nothing", 0},
        {"ui#0", "textEdit", 1}, {"ui#0", "checkButton", 0}, {"value#0", "integer", 1},
        {"nothing#0", "x", 0}, {"border#0", "corner", 4},
    };
    // The count is mostly the schema's limit and not what the template holds: caption and corner
    // are absent yet give 1 and 4. The items differ: two in the template give 2, and node 99,
    // which has none, gives 1. In a one-of group just the chosen member counts, so checkButton
    // gives 0 beside textEdit.
    for (const auto& c : occ) EXPECT_EQ(props::occurrences(h, F, c.path, c.name), c.want) << c.path << " " << c.name;
    EXPECT_EQ(props::occurrences(h, 99, "", "items"), 1u);
    // The member present in the template is chosen, as integer is for value. Without one the
    // schema's default applies: textEdit for the empty ui, and solid for a fill that the template
    // lacks. A border has no such group and gives no answer.
    EXPECT_EQ(props::one_of_child(h, F, "ui#0"), std::optional<std::string_view>("textEdit"));
    EXPECT_EQ(props::one_of_child(h, F, "value#0"), std::optional<std::string_view>("integer"));
    EXPECT_EQ(props::one_of_child(h, F, "border#0/fill#0"), std::optional<std::string_view>("solid"));
    EXPECT_EQ(props::one_of_child(h, F, "border#0"), std::nullopt);
    const struct {
        std::string path, name;
        bool child, other;
    } tests[] = {
        {"", "caption", true, false},       {"", "value", true, false},      {"", "nothing", false, false},
        {"border#0", "edge", true, false},  {"value#0", "integer", true, false},
        {"value#0", "text", false, true},   {"ui#0", "checkButton", false, true},
        {"ui#0", "textEdit", true, false},  {"border#0", "solid", false, false},
        {"unknown#0", "x", false, false},
    };
    // No row has both answers true. Both are false for solid below border, because solid belongs
    // to the group of fill; text below value is an "other" because integer is the member in use.
    for (const auto& c : tests) {
        EXPECT_EQ(props::is_child_prop(h, F, c.path, c.name), c.child) << c.path << " " << c.name;
        EXPECT_EQ(props::is_other_one_of(h, F, c.path, c.name), c.other) << c.path << " " << c.name;
    }
    EXPECT_FALSE(props::has_named_children(h, F, "validate#0/message#0"));
    // The message has no children in the template, so this record alone, carrying a name
    // attribute, has to turn the answer to true.
    h.put_prop(F, "validate#0/message#0/text#0", "name", "x");
    EXPECT_TRUE(props::has_named_children(h, F, "validate#0/message#0"));
}

// The three texts carry names so that lookup by name and by class can be told apart. "text" finds
// the third one, whose name attribute is "text", although the first has the same class; "#text[1]"
// counts by class and finds the second. A name that matches no attribute falls back to the class,
// as "edge" does.
TEST(XfaProps, Resolve) {
    auto field = xfa_props_test::props(
        {border(2), el("ui"),
         el("validate", {},
            {el("message", {}, {text_el("text", "A", {{"name", "a"}}), text_el("text", "B", {{"name", "b"}}),
                                text_el("text", "C", {{"name", "text"}})})})});
    auto h = host_with(field);
    const struct {
        std::string base, expr;
        Paths want;
    } cases[] = {
        {"border#0", "edge[*]", {"border#0/edge#0", "border#0/edge#1"}},
        {"border#0", "edge[3]", {"border#0/edge#3"}},
        {"border#0", "edge[4]", {}},
        {"border#0", "edge", {"border#0/edge#0"}},
        {"border#0", "edge[]", {}},
        {"border#0", "edge[+1]", {"border#0/edge#1"}},
        {"border#0", "edge[-1]", {}},
        {"border#0", "edge[x]", {}},
        {"border#0", "edge[ 1 ]]]", {"border#0/edge#1"}},
        {"border#0", "edge[+]", {}},
        {"border#0", " edge . color ", {"border#0/edge#0/color#0"}},
        {"validate#0/message#0", "b", {"validate#0/message#0/text#1"}},
        {"validate#0/message#0", "#text[1]", {"validate#0/message#0/text#1"}},
        {"validate#0/message#0", "text", {"validate#0/message#0/text#2"}},
        {"ui#0", "*", {"ui#0/textEdit#0"}},
        {"border#0/fill#0", "oneOfChild", {"border#0/fill#0/solid#0"}},
        {"border#0", "oneOfChild", {}},
        {"", "border.edge[1]", {"border#0/edge#1"}},
        {"", "caption", {"caption#0"}},
        {"", "...", {""}},
        {"", "  ", {""}},
        {"a#0/b#0/c#0/d#0/e#0/f#0/g#0/h#0", "x", {}},
        {"border#0", "edge[*].color[*]", {"border#0/edge#0/color#0", "border#0/edge#1/color#0"}},
    };
    // With two edges, [*] lists those two, while a number may go up to the schema's limit: edge[3]
    // gives the path of edge 3 itself, not of the edge it borrows from, and edge[4] gives nothing.
    // Spaces and surplus closing brackets are accepted, but an empty, negative or non-numeric
    // index matches nothing, unlike in steps, where it becomes 0. Blanks and dots alone hold no
    // segment and give back the base.
    for (const auto& c : cases) EXPECT_EQ(props::resolve(h, F, c.base, c.expr), c.want) << c.base << " " << c.expr;
    // Nine segments: only eight are read; a path of eight steps is not descended.
    xfa_props_test::XfaProp deep = el("x");
    // Twelve wraps around the innermost x make thirteen levels, so the results below stop at the
    // limit of eight and not at the end of the template.
    for (int i = 0; i < 12; ++i) deep = el("x", {}, {deep});
    auto d = host_with(xfa_props_test::props({deep}));
    const std::string eight = "x#0/x#0/x#0/x#0/x#0/x#0/x#0/x#0";
    EXPECT_EQ(props::resolve(d, F, "", "x.x.x.x.x.x.x.x.x"), Paths{eight});
    EXPECT_EQ(props::resolve(d, F, eight, "x"), Paths{});
    // Dropping the first four characters, "x#0/", leaves seven steps, from which one more can
    // still be descended.
    EXPECT_EQ(props::resolve(d, F, eight.substr(4), "x"), Paths{eight});
    // Class candidates are bounded: a message offers 64 texts.
    EXPECT_EQ(props::resolve(h, F, "validate#0/message#0", "#text[63]"), Paths{"validate#0/message#0/text#63"});
    EXPECT_EQ(props::resolve(h, F, "validate#0/message#0", "#text[64]"), Paths{});
    // resolveNode/resolveNodes never give the property itself; results are instantiated.
    EXPECT_EQ(props::resolve_one(h, F, "border#0", "..."), std::nullopt);
    EXPECT_EQ(props::resolve_many(h, F, "border#0", " . "), Paths{});
    EXPECT_EQ(props::resolve_one(h, F, "border#0", "edge[3]"), std::optional<std::string>("border#0/edge#3"));
    EXPECT_TRUE(props::made(h, F, "border#0/edge#3"));
    // border(2) gives edge 1 the thickness "2pt". The edge 3 that was just made has to report that
    // value and not the schema's default "0.5pt".
    EXPECT_EQ(props::attr(h, F, "border#0/edge#3", "thickness"), std::optional<std::string>("2pt"));
    EXPECT_EQ(props::resolve_many(h, F, "border#0", "edge[*]").size(), 2u);
}

TEST(XfaProps, ResolveBounded) {
    std::vector<xfa_props_test::XfaProp> kids;
    for (int i = 0; i < 100; ++i) kids.push_back(el("text"));
    auto h = host_with(xfa_props_test::props({el("validate", {}, {el("message", {}, kids)})}));
    // 64 class candidates per path at most, and never more than 4,096 paths.
    EXPECT_EQ(props::resolve(h, F, "validate#0/message#0", "#text[*]").size(), 64u);
    EXPECT_EQ(props::resolve(h, F, "validate#0", "message[*].#text[*]").size(), 64u);
    // The limit of 64 belongs to lookup by class; the wildcard lists all 100 children that the
    // template has. Without an index it takes just the first.
    EXPECT_EQ(props::resolve(h, F, "validate#0/message#0", "*[*]").size(), 100u);
    EXPECT_EQ(props::resolve(h, F, "validate#0/message#0", "*").size(), 1u);
    const std::string huge(1 << 20, '.');
    EXPECT_EQ(props::resolve(h, F, "validate#0", huge), Paths{"validate#0"});
    std::string many;
    // These 800,000 bytes must end quickly with nothing: the first "message" matches below
    // validate, but a message has no message child for the second.
    for (int i = 0; i < 100000; ++i) many += "message.";
    EXPECT_TRUE(props::resolve(h, F, "validate#0", many).empty());
    EXPECT_TRUE(props::resolve_into_props(h, F, many).empty());
}

// Leading names walk the node tree and the rest is resolved as a property path, so a result pairs
// a node index with a path on that node. "D.value" gives nothing although D's template holds a
// value, because value is not a node property. "caption.value" works without a caption in the
// template.
TEST(XfaProps, ResolveIntoProps) {
    using Pairs = std::vector<std::pair<std::uint64_t, std::string>>;
    auto h = host_with(xfa_props_test::props({border(2)}), xfa_props_test::props({el("value")}));
    const struct {
        std::uint64_t from;
        std::string expr;
        Pairs want;
    } cases[] = {
        {1, "F.border.edge[1]", {{F, "border#0/edge#1"}}},
        {F, "caption.value", {{F, "caption#0/value#0"}}},
        {F, "border", {{F, "border#0"}}},
        {1, "D.value", {}},
        {1, "F", {}},
        {1, "Nothing.border", {}},
        {1, "F.#border", {{F, "border#0"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(props::resolve_into_props(h, c.from, c.expr), c.want) << c.expr;
    // A child node named like a property wins, and a result of nodes alone is dropped.
    auto t = h.nodes;
    dovel_js::xfa::host::HNode n;
    n.name = "border";
    n.kind = dovel_js::xfa::host::kField;
    n.parent = F;
    t.push_back(n);
    // The node was appended, so the older indexes stay valid, and its own index is the new size
    // less one. It has to be entered in F's children as well for the lookup to find it.
    t[F].children.push_back(t.size() - 1);
    dovel_js::xfa::host::XHost g(std::move(t), "", {});
    EXPECT_EQ(props::resolve_into_props(g, 1, "F.border"), Pairs{});
    // The class form passes over the child, which is a field that is merely named border, and
    // still reaches the property.
    EXPECT_EQ(props::resolve_into_props(g, 1, "F.#border"), (Pairs{{F, "border#0"}}));
}

// Some defaults depend on context and not just on the schema. The presence of a border and the
// override of calculate differ by whether the template has the element: F has both, D has neither.
// The intact of keep depends on the node's kind and layout, and a colour on its parents: a
// border's fill gives 255,255,255, a font's fill or an edge 0,0,0.
TEST(XfaProps, ValuesAndDefaults) {
    auto field = xfa_props_test::props(
        {el("calculate"), el("value", {}, {text_el("integer", "42")}), el("edgeless", {{"value", "v"}}),
         el("border", {}, {el("edge"), el("fill")})});
    auto bare = xfa_props_test::props({});
    auto h = host_with(field, bare, xfa_props_test::props({}, {{"layout", "row"}}));
    const struct {
        std::uint64_t node;
        std::string path, name;
        std::optional<std::string> want;
    } cases[] = {
        {D, "border#0", "presence", "hidden"},
        {F, "border#0", "presence", "visible"},
        {F, "calculate#0", "override", "error"},
        {D, "calculate#0", "override", "disabled"},
        {D, "keep#0", "intact", "contentArea"},
        {S, "keep#0", "intact", "contentArea"},
        {1, "keep#0", "intact", "contentArea"},
        {F, "keep#0", "intact", "none"},
        {99, "keep#0", "intact", std::nullopt},
        {F, "border#0/fill#0/color#0", "value", "255,255,255"},
        {F, "font#0/fill#0/color#0", "value", "0,0,0"},
        {F, "caption#0/font#0/fill#0/color#0", "value", "0,0,0"},
        {F, "border#0/edge#0/color#0", "value", "0,0,0"},
        {F, "border#0/edge#3", "thickness", "0.5pt"},
        {F, "", "presence", std::nullopt},
        {F, "border#0", "nothing", std::nullopt},
        {F, "unknown#0", "value", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(props::attr(h, c.node, c.path, c.name), c.want) << c.path << " " << c.name;
    // A subform laid out top to bottom keeps nothing together.
    auto tb = host_with(bare, bare, xfa_props_test::props({}, {{"layout", "tb"}}));
    EXPECT_EQ(props::attr(tb, S, "keep#0", "intact"), std::optional<std::string>("none"));
    // Written values win, the empty text included.
    h.put_prop(D, "border#0", "presence", "invisible");
    EXPECT_EQ(props::attr(h, D, "border#0", "presence"), std::optional<std::string>("invisible"));
    // An empty text is a written value. Testing for emptiness instead of presence would bring back
    // the default "0.5pt".
    h.put_prop(F, "border#0/edge#0", "thickness", "");
    EXPECT_EQ(props::attr(h, F, "border#0/edge#0", "thickness"), std::optional<std::string>(""));
    const struct {
        std::string path, name;
        bool want;
    } is[] = {{"border#0", "id", true}, {"border#0", "use", true}, {"border#0", "usehref", true},
              {"border#0", "presence", true}, {"border#0", "nothing", false}, {"", "id", true}};
    // This asks whether the name is an attribute there, not whether it has a value: id holds
    // although the border sets none.
    for (const auto& c : is) EXPECT_EQ(props::is_attr(h, F, c.path, c.name), c.want) << c.name;
    // The value is the element's text for integer, and the value attribute, or its default, for
    // the colour. An element that cannot be read gives an empty text.
    EXPECT_EQ(props::value_of(h, F, "value#0/integer#0"), "42");
    EXPECT_EQ(props::value_of(h, F, "border#0/edge#0/color#0"), "0,0,0");
    EXPECT_EQ(props::value_of(h, F, "edgeless#0"), "v");
    EXPECT_EQ(props::value_of(h, F, "nothing#0"), "");
    // The raw value of value#0 lives in its integer child, and raw_source names that child. A
    // colour has no such source, so raw_value falls back to its value.
    EXPECT_EQ(props::raw_source(h, F, "value#0"), std::optional<std::string>("value#0/integer#0"));
    EXPECT_EQ(props::raw_value(h, F, "value#0"), "42");
    EXPECT_EQ(props::raw_source(h, F, "border#0/edge#0/color#0"), std::nullopt);
    EXPECT_EQ(props::raw_value(h, F, "border#0/edge#0/color#0"), "0,0,0");
    // Written at value#0, the text has to land in the integer child that raw_source named, as the
    // content check shows.
    h.write_raw(F, "value#0", "43");
    EXPECT_EQ(props::raw_value(h, F, "value#0"), "43");
    EXPECT_EQ(props::content(h, F, "value#0/integer#0"), "43");
    EXPECT_TRUE(h.effects.empty());
}

TEST(XfaProps, Attributes) {
    auto h = host_with(xfa_props_test::props({border(1)}, {{"presence", "hidden"}, {"layout", "tb"}}));
    // The template says "hidden" and the node "invisible", so the next check shows that the node's
    // own state wins over its template. The layout, which the test leaves to the template, still
    // comes from there.
    h.nodes[F].presence = "invisible";
    EXPECT_EQ(props::get_attribute(h, F, "", "presence"), "invisible");
    EXPECT_EQ(props::get_attribute(h, F, "", "name"), "F");
    EXPECT_EQ(props::get_attribute(h, F, "", "access"), "open");
    EXPECT_EQ(props::get_attribute(h, F, "", "layout"), "tb");
    EXPECT_EQ(props::get_attribute(h, F, "", "nothing"), "");
    EXPECT_EQ(props::get_attribute(h, 99, "", "name"), "");
    EXPECT_EQ(props::get_attribute(h, F, "border#0/edge#0", "thickness"), "1pt");
    EXPECT_EQ(props::get_attribute(h, F, "border#0/edge#0", "nothing"), "");
    // setAttribute: nothing for an empty name or on the node itself.
    props::set_attribute(h, F, "border#0", "x", "");
    props::set_attribute(h, F, "", "x", "presence");
    EXPECT_TRUE(h.writes.empty());
    EXPECT_FALSE(props::is_property_specified(h, F, "border#0/edge#0", "stroke"));
    // The default "solid" is readable although the check before says stroke is not specified: a
    // default does not count as specified.
    EXPECT_EQ(props::attr(h, F, "border#0/edge#0", "stroke"), std::optional<std::string>("solid"));
    props::set_attribute(h, F, "border#0/edge#0", "dashed", "stroke");
    EXPECT_TRUE(props::is_property_specified(h, F, "border#0/edge#0", "stroke"));
    EXPECT_TRUE(props::is_property_specified(h, F, "border#0/edge#0", "thickness"));
    // Child elements count as well as attributes: border(1) puts a color element below its edge.
    EXPECT_TRUE(props::is_property_specified(h, F, "border#0/edge#0", "color"));
    EXPECT_TRUE(props::is_property_specified(h, F, "", "layout"));
    EXPECT_TRUE(props::is_property_specified(h, F, "", "border"));
    EXPECT_FALSE(props::is_property_specified(h, F, "", "caption"));
    auto g = host_with(xfa_props_test::props({el("border")}));
    EXPECT_FALSE(props::is_property_specified(g, F, "border#0", "edge"));
    // The record lies at edge 2 and one step deeper, yet it makes edge specified for the border.
    // The name is compared up to its '#', so "edg" does not match.
    g.write_prop(F, "border#0/edge#2/color#0", "value", "1,2,3");
    EXPECT_TRUE(props::is_property_specified(g, F, "border#0", "edge"));
    EXPECT_TRUE(props::is_property_specified(g, F, "", "border"));
    EXPECT_FALSE(props::is_property_specified(g, F, "border#0", "edg"));
}

// The element's own record comes first and its descendants follow. Their paths start with the
// given prefix: an empty one gives "color#0", and "border#0/edge#3" gives
// "border#0/edge#3/color#0".
TEST(XfaProps, CopyOfElement) {
    using Rec = props::CopyRecord;
    auto h = host_with(xfa_props_test::props({border(2), el("deep")}));
    std::vector<Rec> out;
    props::copy_of_element(h, F, "border#0/edge#1", "", out, 0);
    EXPECT_EQ(out, (std::vector<Rec>{{"", {{"thickness", "2pt"}}, std::nullopt}, {"color#0", {{"value", "1,1,1"}}, std::nullopt}}));
    // Written attributes: replaced in place, new ones appended; written-only
    // descendants last, in key order; those of more than 8 steps left out.
    h.put_prop(F, "border#0/edge#1", "stroke", "dashed");
    h.put_prop(F, "border#0/edge#1", "thickness", "3pt");
    h.put_prop(F, "border#0/edge#1/z#0", "a", "1");
    // Without an attribute name the write sets the element's text, so the copy has a record with
    // no attributes and the text "t".
    h.put_prop(F, "border#0/edge#1/b#0", std::nullopt, "t");
    // With border and edge in front this path has nine steps, one too many, so the expected list
    // has no record for it.
    h.put_prop(F, "border#0/edge#1/a#0/b#0/c#0/d#0/e#0/f#0/g#0", "a", "1");
    out.clear();
    props::copy_of_element(h, F, "border#0/edge#1", "border#0/edge#3", out, 0);
    // color#0 comes before b#0 although it sorts after it, because template children precede those
    // that were only written; b#0 and z#0 are then in key order.
    EXPECT_EQ(out, (std::vector<Rec>{{"border#0/edge#3", {{"thickness", "3pt"}, {"stroke", "dashed"}}, std::nullopt},
                                     {"border#0/edge#3/color#0", {{"value", "1,1,1"}}, std::nullopt},
                                     {"border#0/edge#3/b#0", {}, "t"},
                                     {"border#0/edge#3/z#0", {{"a", "1"}}, std::nullopt}}));
    // No template element: nothing, even with writes.
    h.put_prop(F, "caption#0", "placement", "top");
    out.clear();
    props::copy_of_element(h, F, "caption#0", "", out, 0);
    EXPECT_TRUE(out.empty());
    // Text: written text first; an empty text gives none.
    auto t = host_with(xfa_props_test::props({el("value", {}, {text_el("text", "hi"), text_el("text", "")})}));
    out.clear();
    props::copy_of_element(t, F, "value#0", "", out, 0);
    // The second text element keeps its record; only its text is missing.
    EXPECT_EQ(out, (std::vector<Rec>{{"", {}, std::nullopt}, {"text#0", {}, "hi"}, {"text#1", {}, std::nullopt}}));
    // A template deeper than nine levels is cut below depth 8.
    xfa_props_test::XfaProp deep = el("x");
    for (int i = 0; i < 12; ++i) deep = el("x", {}, {deep});
    auto d = host_with(xfa_props_test::props({deep}));
    out.clear();
    props::copy_of_element(d, F, "x#0", "", out, 0);
    // The copied element is depth 0 and has the empty path, so depths 0 to 8 give nine records and
    // the last path has eight steps.
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out.back().path, "x#0/x#0/x#0/x#0/x#0/x#0/x#0/x#0");
}

}  // namespace

namespace props_bad_input {

using namespace dovel_js::xfa;

// Paths of a megabyte and of 10^5 steps, odd indexes and long names: every
// query and write stays linear and answers as for any path it cannot read.
TEST(XfaPropsBadInput, HugeAndOddPaths) {
    auto h = xfa_props_test::host_with(xfa_props_test::props({xfa_props_test::border(2)}));
    constexpr std::uint64_t F = 2;
    // A piece of 16 bytes repeated up to 2^20 bytes gives 65,536 pieces, or 131,072 steps, with a
    // slash left at the end.
    std::string deep;
    while (deep.size() < (1u << 20)) deep += "border#0/edge#1/";
    const std::string slashes = "border#0" + std::string(1 << 20, '/') + "edge#3";
    const std::string name(1 << 20, 'x');
    const struct {
        std::string path;
        std::optional<std::string> read;
    } cases[] = {
        {deep, deep.substr(0, deep.size() - 1)},
        {slashes, "border#0/edge#1"},
        {"border#0/edge#-1", "border#0/edge#0"},
        {"border#0/edge#99999999999", std::nullopt},
        {"border#0/edge#99999999999999999999999", "border#0/edge#0"},
        {name + "#0", name + "#0"},
    };
    for (const auto& c : cases) {
        // The answer is in canonical form: the long path loses its last slash, and the run of
        // slashes shrinks to one before edge 3 maps to edge 1. 99999999999 fits in 64 bits and is
        // a real index past the limit, so there is no path; the longer number does not fit and
        // becomes 0.
        EXPECT_EQ(props::read_path(h, F, c.path), c.read) << c.path.substr(0, 40);
        (void)props::attr(h, F, c.path, "thickness");
        (void)props::value_of(h, F, c.path);
        (void)props::is_property_specified(h, F, c.path, "edge");
        (void)props::reachable_children(h, F, c.path);
        std::vector<props::CopyRecord> copy;
        props::copy_of_element(h, F, c.path, c.path, copy, 0);
        EXPECT_TRUE(props::resolve(h, F, c.path, "edge[*].color").size() <= 4) << c.path.substr(0, 40);
        // The write follows the queries because a record at a path can change what read_path
        // answers for it.
        h.write_prop(F, c.path, "stroke", "dashed");
    }
    // Resolution below a path works on its canonical form.
    EXPECT_EQ(props::resolve(h, F, slashes, "color"), props::resolve(h, F, "border#0/edge#3", "color"));
    EXPECT_EQ(props::resolve(h, F, slashes, "color"), std::vector<std::string>{"border#0/edge#3/color#0"});
    // An expression without segments gives the base back as it was passed, with its slashes, and
    // not in canonical form.
    EXPECT_EQ(props::resolve(h, F, slashes, " . "), std::vector<std::string>{slashes});
    EXPECT_TRUE(h.effects.empty());
    // The writes were charged: a megabyte path costs its bytes.
    EXPECT_GT(h.text_total, 3u << 20);
}

}  // namespace props_bad_input

namespace props_malformed {

using namespace dovel_js::xfa;

// A path that is not empty but has no steps names no element: it is not the
// node itself.
TEST(XfaPropsMalformed, StepLessPathsAreNotTheNode) {
    // F has a layout, a border and one items, so a path mistaken for the node would show up as
    // "tb", true or 1 in the checks below.
    auto h = xfa_props_test::host_with(
        xfa_props_test::props({xfa_props_test::border(1), xfa_props_test::el("items")}, {{"layout", "tb"}}));
    constexpr std::uint64_t F = 2;
    for (const std::string path : {"border", "/", "x/y", "#"}) {
        // "#" does parse as a step, with an empty name and index 0, so this check is waived for
        // it; the others still apply.
        EXPECT_TRUE(props::template_attrs(h, F, path).empty() || path == "#") << path;
        EXPECT_EQ(props::attr(h, F, path, "layout"), std::nullopt) << path;
        EXPECT_EQ(props::get_attribute(h, F, path, "layout"), "") << path;
        EXPECT_FALSE(props::is_property_specified(h, F, path, "border")) << path;
        EXPECT_FALSE(props::is_child_prop(h, F, path, "caption")) << path;
        EXPECT_EQ(props::occurrences(h, F, path, "items"), 0u) << path;
    }
    // The empty path does mean the node, so the same queries find its one attribute and its items.
    EXPECT_EQ(props::template_attrs(h, F, "").size(), 1u);
    EXPECT_EQ(props::occurrences(h, F, "", "items"), 1u);
}

}  // namespace props_malformed
