// The tab order: container order, positions, traversal references resolved
// as SOM steps, cycles, hidden and protected fields, shared keys and the
// node limit; on generated templates laid out with fixed sizes.
#include "xfa/traverse.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "xfa/layout.h"
#include "xfa/layout_testing.h"
#include "xfa/parse.h"

namespace xfa_tab_order_tests {

namespace model = dovel_xfa::model;
namespace traverse = dovel_xfa::traverse;

// The root is named and flows top to bottom, so paths begin with "form1[0]" and fields placed
// directly in the body keep their template order.
model::Template form_of(const std::string& body) {
    return dovel_xfa::layout_testing::form_of("<subform name=\"form1\" layout=\"tb\">" + body +
                                              "</subform>");
}

// The laid-out widgets' field names in item order (one page).
std::vector<std::string> tab_names(const std::string& body) {
    const model::Template t = form_of(body);
    const auto f = dovel_xfa::layout::layout_inner(t, nullptr);
    EXPECT_TRUE(f.has_value());
    std::vector<std::string> out;
    // A failed layout is already reported above; the empty list then fails the caller's comparison
    // instead of reading a missing result.
    if (!f) return out;
    for (const auto& p : f->pages)
        for (const auto& i : p.items)
            if (const auto* w = i.widget()) {
                const std::string& som = w->som;
                // In "form1[0].s2[0].B[0]" the last dot is at 14 and the next bracket at 16, so
                // one character, "B", is cut out. Searching from the dot skips the brackets of
                // earlier steps.
                const std::size_t dot = som.rfind('.');
                out.push_back(som.substr(dot + 1, som.find('[', dot) - dot - 1));
            }
    return out;
}

// The fixed size makes a field's corner depend on x and y alone; extra goes inside the element,
// which is how a traversal is attached.
std::string field(const std::string& name, double x, double y, const std::string& extra = "") {
    return fmt::format("<field name=\"{}\" x=\"{}\" y=\"{}\" w=\"5\" h=\"5\">{}</field>", name, x,
                       y, extra);
}

// No operation is given, and the cases below rely on that meaning the next node; the container
// case spells out "first" instead.
std::string next(const std::string& ref) {
    return "<traversal><traverse ref=\"" + ref + "\"/></traversal>";
}

TEST(XfaTabOrder, Orders) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> order;
    };
    // The corners as (top, left) are a (50, 10), b (10, 200) and c (10, 10), so sorting by
    // position gives c, b, a.
    const std::string three = field("a", 10, 50) + field("b", 200, 10) + field("c", 10, 10);
    // Widgets a walk misses come after it. With "#field[2]" on A, counting from 0 leads to C; C
    // has no later sibling, so the walk ends and B follows in a second one. In the container case
    // A jumps to B in s2, nothing comes after B, and C is picked up last. "C[x]" does not parse,
    // so A simply goes on to its next sibling.
    const std::vector<Case> cases = {
        {"positioned: top first, then left",
         "<subform w=\"300\" h=\"100\">" + three + "</subform>",
         {"c", "b", "a"}},
        {"tb: template order", "<subform layout=\"tb\">" + three + "</subform>", {"a", "b", "c"}},
        {"an anchor moves the corner",
         "<subform w=\"300\" h=\"100\">" + field("a", 10, 20) +
             "<field name=\"b\" x=\"10\" y=\"24\" w=\"5\" h=\"5\" anchorType=\"bottomLeft\"/>"
             "</subform>",
         {"b", "a"}},
        {"next into another container",
         "<subform name=\"s1\" layout=\"tb\">" + field("A", 0, 0, next("s2.B")) + field("C", 0, 0) +
             "</subform><subform name=\"s2\" layout=\"tb\">" + field("B", 0, 0) + "</subform>",
         {"A", "B", "C"}},
        {"a reference to a hidden subform is ignored",
         field("A", 0, 0, next("hid")) + field("C", 0, 0) +
             "<subform name=\"hid\" presence=\"hidden\" layout=\"tb\">" + field("H", 0, 0) +
             "</subform>",
         {"A", "C"}},
        {"a cycle A, B, A ends the walk; the rest follow in document order",
         field("C", 0, 0) + field("A", 0, 0, next("B")) + field("B", 0, 0, next("A")) +
             field("D", 0, 0),
         {"C", "A", "B", "D"}},
        {"a cycle at the start",
         field("A", 0, 0, next("B")) + field("B", 0, 0, next("A")) + field("C", 0, 0),
         {"A", "B", "C"}},
        {"first of a container",
         "<subform name=\"s\" layout=\"tb\"><traversal><traverse operation=\"first\" "
         "ref=\"Z\"/></traversal>" +
             field("Y", 0, 0) + field("Z", 0, 0) + "</subform>",
         {"Z", "Y"}},
        {"an indexed step",
         field("F", 0, 0, next("F[2]")) + field("F", 0, 0) + field("F", 0, 0),
         {"F", "F", "F"}},
        {"a class step",
         field("A", 0, 0, next("#field[2]")) + field("B", 0, 0) + field("C", 0, 0),
         {"A", "C", "B"}},
        {"unnamed subforms are looked through",
         field("A", 0, 0, next("C")) + "<subform layout=\"tb\">" + field("B", 0, 0) +
             field("C", 0, 0) + "</subform>",
         {"A", "C", "B"}},
        {"an unreadable step falls back",
         field("A", 0, 0, next("C[x]")) + field("B", 0, 0) + field("C", 0, 0),
         {"A", "B", "C"}},
        {"an invisible field draws no widget and has no place",
         "<field name=\"P\" access=\"protected\" w=\"5\" h=\"5\"/>" + field("A", 0, 0, next("H")) +
             "<field name=\"H\" presence=\"invisible\" w=\"5\" h=\"5\"/>" + field("B", 0, 0),
         {"P", "A", "B"}},
    };
    // Naming the case in the message tells which row failed, and the remaining rows still run.
    for (const auto& c : cases) EXPECT_EQ(tab_names(c.body), c.order) << c.name;
}

TEST(XfaTabOrder, ProtectedAndHiddenFieldsAreNotInTheOrder) {
    const model::Template t = form_of(
        "<field name=\"P\" access=\"protected\"/><field name=\"A\"/><field name=\"I\" "
        "presence=\"invisible\"/>"
        "<subform name=\"h\" presence=\"invisible\" layout=\"tb\"><field name=\"X\"/></subform>");
    traverse::Tree tree;
    tree.root = &t.root;
    for (const char* k : {"form1[0].P[0]", "form1[0].A[0]", "form1[0].I[0]", "form1[0].h[0].X[0]"})
        tree.widgets[k] = {{0, tree.widgets.size()}};
    const auto order = tree.tab_order(t.root);
    EXPECT_EQ(order, (std::vector<traverse::WidgetPos>{{0, 1}}));
}

TEST(XfaTabOrder, FieldsSharingAKey) {
    // Unnamed subforms add no SOM step: three fields share one key.
    const model::Template t = form_of(
        "<subform layout=\"tb\"><field name=\"a\"/></subform><subform layout=\"tb\">"
        "<field name=\"a\"/></subform><subform layout=\"tb\"><field name=\"a\"/></subform>");
    traverse::Tree tree;
    tree.root = &t.root;
    // As the driver lists them: reversed, so the first laid out is last.
    tree.widgets["form1[0].a[0]"] = {{0, 7}, {0, 3}};
    // Two positions serve three fields: the first takes {0, 3} from the back, the second {0, 7},
    // and the third finds the list empty and stays out of the order.
    const auto order = tree.tab_order(t.root);
    EXPECT_EQ(order, (std::vector<traverse::WidgetPos>{{0, 3}, {0, 7}}));
}

TEST(XfaTabOrder, Steps) {
    const model::Template t = form_of(
        "<field name=\"F\"/><field name=\"F\"/><field name=\"F\"/><draw name=\"d\"/>"
        "<subform layout=\"tb\"><field name=\"G\"/></subform>");
    traverse::Tree tree;
    tree.root = &t.root;
    // Called to build the nodes; the returned order does not matter, as no widgets were given.
    tree.tab_order(t.root);
    struct Case {
        const char* step;
        std::optional<std::size_t> node;
    };
    // Node 0 is the root; fields F are 1 to 3, the draw 4, the unnamed
    // subform 5 and G 6.
    const std::vector<Case> cases = {
        {"F", 1},
        {"F[0]", 1},
        {"F[2]", 3},
        {"F[ 2 ]", 3},
        {"F[+2]", 3},
        {"F[3]", std::nullopt},
        {"F[]", std::nullopt},
        {"F[+]", std::nullopt},
        {"F[-1]", std::nullopt},
        {"F[++1]", std::nullopt},
        {"F[1]x", std::nullopt},
        {"F[1", std::nullopt},
        {"F[99999999999999999999999]", std::nullopt},
        {"#field[3]", 6},
        {"#draw", 4},
        {"#subform", std::nullopt},
        {"#other", std::nullopt},
        {"G", 6},
        {"d", 4},
    };
    // Steps are looked up below the root. "#field[3]" reaches G because its unnamed subform is
    // looked through, and "#subform" finds nothing because that same subform is the only one below
    // the root.
    for (const auto& c : cases) EXPECT_EQ(tree.pick(0, c.step), c.node) << c.step;
    // G has no children and its subform holds no F, so the search climbs from 6 over 5 to the
    // root, where the second F is node 2.
    EXPECT_EQ(tree.target(6, "F[1]"), std::optional<std::size_t>(2));
    EXPECT_EQ(tree.target(6, " form1 . F "), std::nullopt);  // form1 is not a child of anything
    std::string long_ref = "G";
    // This makes 65 steps, one more than kMaxRefSteps allows.
    for (int i = 0; i < 64; ++i) long_ref += ".G";
    EXPECT_EQ(tree.target(0, long_ref), std::nullopt);
}

TEST(XfaTabOrder, NoOrderPastTheNodeLimit) {
    std::string draws;
    for (int i = 0; i < 200; ++i) draws += "<draw/>";
    // An instance takes 201 nodes, the subform and its 200 draws, so 1000 instances would need
    // 201000, above the limit of 200000. Field A claims its position before that, yet the result
    // must be empty.
    const model::Template t = form_of(field("A", 0, 0) +
                                      "<subform name=\"r\" layout=\"tb\"><occur initial=\"1000\" "
                                      "max=\"-1\"/>" +
                                      draws + "</subform>");
    traverse::Tree tree;
    tree.root = &t.root;
    tree.widgets["form1[0].A[0]"] = {{0, 0}};
    EXPECT_TRUE(tree.tab_order(t.root).empty());
    EXPECT_TRUE(tree.overflow);
}

TEST(XfaTabOrder, MutuallyReferringRefsEndEachWalk) {
    // Every field names the next, the last the first: one walk, each once.
    std::string body;
    // The remainder closes the ring: f49 refers back to f0, which is already visited and ends the
    // walk.
    for (int i = 0; i < 50; ++i)
        body += field(fmt::format("f{}", i), 0, 0, next(fmt::format("f{}", (i + 1) % 50)));
    const auto names = tab_names(body);
    // Must stop the test on a wrong count, since the loop below indexes up to 49.
    ASSERT_EQ(names.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(names[i], fmt::format("f{}", i));
}

// An object's SOM expression: its name and index below its parent's.
TEST(XfaSom, ObjectExpressions) {
    struct Case {
        std::string_view prefix;
        std::optional<std::string_view> name;
        std::uint64_t index;
        std::string som;
    };
    // An unnamed object ignores its index and keeps the prefix, even an empty one. The last row
    // needs all 20 digits an index can have.
    const std::vector<Case> cases = {
        {"", "form1", 0, "form1[0]"},
        {"form1[0]", "row", 12, "form1[0].row[12]"},
        {"form1[0].a[1]", "a very long name of a field in a form", 3,
         "form1[0].a[1].a very long name of a field in a form[3]"},
        {"form1[0]", std::nullopt, 5, "form1[0]"},
        {"", std::nullopt, 5, ""},
        {"p", "x", UINT64_MAX, "p.x[18446744073709551615]"},
    };
    for (const Case& c : cases) EXPECT_EQ(traverse::with_som(c.prefix, c.name, c.index), c.som) << c.som;
}

// Each object's index among its same-named siblings, in a short list and
// in a long one (unnamed objects are 0).
TEST(XfaSom, IndicesAmongSameNamedSiblings) {
    // One copy gives 5 nodes and twelve give 60, which covers both a short and a long list.
    for (const std::size_t copies : {std::size_t{1}, std::size_t{12}}) {
        std::vector<model::Node> nodes;
        std::vector<std::uint64_t> expected;
        for (std::size_t k = 0; k < copies; ++k)
            for (const char* name : {"a", "b", "", "a", "ab"}) {
                model::Field f;
                // The empty string stands for an object without a name, so the name is left unset
                // instead of being set to empty.
                if (*name) f.common.name = name;
                nodes.emplace_back(std::move(f));
                const std::string_view n = name;
                // Each copy holds two fields named a, at places 1 and 4, so they get 2k and 2k +
                // 1: in copy k = 3 the list sizes are 16 and 19 and the indices 6 and 7. b and ab
                // occur once per copy and get k; ab also shows that a shared beginning is not a
                // shared name.
                expected.push_back(n.empty() ? 0 : n == "a" ? 2 * k + (nodes.size() % 5 == 4 ? 1 : 0) : k);
            }
        EXPECT_EQ(model::SomIndices::of(nodes).indices, expected) << nodes.size() << " objects";
    }
}

}  // namespace xfa_tab_order_tests
