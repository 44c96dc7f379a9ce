// The script objects of an XFA run through the real engine: SOM resolution
// from scripts, node objects, property objects and list objects, over a
// small form whose nodes carry template properties.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "js/engine.h"
#include "js/host.h"
#include "js/test_context.h"
#include "js/xfa/cases_fixture_test.h"
#include "js/xfa/host.h"
#include "js/xfa/model.h"
#include "js/xfa/nodes.h"
#include "js/xfa/objects.h"
#include "js/xfa/props.h"
#include "js/xfa/props_fixture_test.h"

namespace xfa_objects_test {
namespace {

using namespace dovel_js::xfa;
using dovel_js::testing::Ran;
using host::HNode;
using host::XHost;
using xfa_props_test::border;
using xfa_props_test::el;
using xfa_props_test::props;
using xfa_props_test::text_el;

// Node ids of the form below.
enum : std::uint64_t {
    // These values must equal the order of the add calls in table(), since an id is nothing but a
    // position in the vector. Inserting a node in the middle shifts all ids after it, including
    // the literal 2 that the scripts expect from F.__xfaNode.
    kRoot = 0, kForm1, kF, kT, kZ, kS, kValueChild, kMandatoryChild, kBorderChild, kItem0, kItem1, kItem2, kD,
    kAmt0, kAmt1, kAmt2, kE
};

// form > form1 > F (numeric " 42 "), T (text "12"), Z (numeric "042"),
// S (children value, mandatory, border), item[0..2] (item[2] removed) each
// with a field amt, D (draw), E (empty numeric field).
std::vector<HNode> table() {
    std::vector<HNode> t(1);
    t[0].name = "form";
    t[0].kind = host::kForm;
    // Appends a node below `parent` and fills in what the lookups rely on: the parent link, the
    // instance index, the SOM expression and the parent's child list. Parents must be added before
    // their children.
    const auto add = [&](std::uint64_t parent, std::string name, std::uint8_t kind, std::string value = {},
                         std::shared_ptr<const props::XfaProps> p = nullptr) {
        HNode n;
        n.parent = parent;
        n.name = name;
        n.kind = kind;
        n.value = std::move(value);
        std::uint64_t index = 0;
        // Counts the earlier siblings of the same name, so the three items get 0, 1 and 2.
        for (std::uint64_t c : t[parent].children) index += t[c].name == name;
        n.instance_index = index;
        const std::string ps = t[parent].som;
        // The root's SOM expression is empty and adds no leading dot: form1 becomes "form1[0]" and
        // F below it "form1[0].F[0]".
        n.som = (ps.empty() ? "" : ps + ".") + name + "[" + std::to_string(index) + "]";
        if (p) n.properties = std::move(p);
        t.push_back(std::move(n));
        // Indexes the table again after push_back, which may have moved the nodes, instead of
        // keeping a reference to the parent.
        t[parent].children.push_back(t.size() - 1);
    };
    // The template properties of F, the one node here that has any. They cover the cases the
    // scripts need: two border edges, one unnamed message text, an empty ui element, and items of
    // two tags, so that the third entry is integer#0 and not text#2.
    auto field = props({
        border(2, {{"presence", "visible"}}),
        el("validate", {{"nullTest", "error"}}, {el("message", {}, {text_el("text", "must")})}),
        el("caption", {}, {el("value", {}, {text_el("text", "Label")}), el("font", {{"typeface", "Arial"}})}),
        el("ui"),
        el("items", {}, {text_el("text", "a"), text_el("text", "b"), text_el("integer", "3")}),
        el("font", {{"typeface", "Courier"}}, {el("fill", {}, {el("color", {{"value", "1,2,3"}})})}),
    }, {{"name", "F"}, {"w", "3in"}});
    add(0, "form1", host::kSubform);
    add(kForm1, "F", host::kField, " 42 ", field);
    // With this flag " 42 " reads as the number 42. T holds "12" without the flag and stays a
    // string.
    t[kF].numeric = true;
    add(kForm1, "T", host::kField, "12");
    add(kForm1, "Z", host::kField, "042");
    // Numeric, but the leading zero of "042" keeps it a string when read.
    t[kZ].numeric = true;
    add(kForm1, "S", host::kSubform);
    add(kS, "value", host::kField, "child");
    add(kS, "mandatory", host::kField);
    add(kS, "border", host::kField);
    add(kForm1, "item", host::kSubform);
    add(kForm1, "item", host::kSubform);
    add(kForm1, "item", host::kSubform);
    add(kForm1, "D", host::kDraw, "static");
    add(kItem0, "amt", host::kField, "1");
    add(kItem1, "amt", host::kField, "2");
    add(kItem2, "amt", host::kField, "3");
    // The node stays in the table and in form1's child list. The lookups have to skip it by its
    // flag, and its field amt must not turn up in searches from above.
    t[kItem2].removed = true;
    // Added after the amt fields, so E has the highest id while being the last child of form1.
    add(kForm1, "E", host::kField);
    t[kE].numeric = true;
    return t;
}

// An engine context with the host installed and a global variable for each node the scripts use.
// The host is shared with the test, which can look into its effects and writes after a script has
// run.
struct Realm {
    std::unique_ptr<dovel_js::engine::Context> ctx = dovel_js::testing::realm();
    std::shared_ptr<XHost> h = std::make_shared<XHost>(table(), "", host::Settings{});

    explicit Realm(bool with_host = true) {
        // Without this the host exists but the context does not know it, so the traps have nothing
        // to read from.
        if (with_host) host::install(*ctx, h);
        // Engine calls made outside a script can throw, so they run under protect, which reports
        // the failure as a result that can be checked.
        const auto put = ctx->protect([&] {
            duk_context* d = ctx->duk();
            duk_push_global_object(d);
            // The name "far" gets an id well beyond the 17 nodes of the table. node_object accepts
            // it unchecked; the range test comes with each access.
            const std::pair<const char*, std::uint64_t> globals[] = {
                {"root", kRoot}, {"form1", kForm1}, {"F", kF}, {"T", kT}, {"Z", kZ}, {"S", kS},
                {"D", kD}, {"E", kE}, {"item0", kItem0}, {"far", 100000}};
            for (const auto& [name, id] : globals) {
                nodes::node_object(d, id);
                duk_put_prop_string(d, -2, name);
            }
            duk_pop(d);
        });
        EXPECT_TRUE(put);
    }
    // The completion value as text; null and undefined by name.
    Ran run(const std::string& source) {
        // Restarted for each script, so that the loops of one do not count against the next.
        ctx->restart_loop_count();
        auto done = ctx->evaluate(source, "input", true);
        if (!done) return {false, done.error().display, done.error().limit};
        Ran out{true, {}, dovel_js::engine::Limit::None};
        duk_context* d = ctx->duk();
        // Converting the completion value can run a script's toString and throw, so it needs its
        // own protect after the evaluation has succeeded.
        auto conv = ctx->protect([&] {
            out.text = duk_is_null(d, -1)        ? "null"
                       : duk_is_undefined(d, -1) ? "undefined"
                                                 : dovel_js::host::text(d, -1);
        });
        // Popped before the conversion result is looked at, so a failed conversion leaves no value
        // behind for the next script.
        duk_pop(d);
        if (!conv) return {false, conv.error().display, conv.error().limit};
        return out;
    }
};

using xfa_cases_test::Case;

// The scripts run in order in one realm. Globals, values and property writes carry over from one
// case to the next, so the order of the rows matters.
void run_table(Realm& r, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const Ran got = r.run(c.script);
        xfa_cases_test::check(got, c);
    }
}

// --- SOM resolution ---

TEST(XfaSom, EdgeCases) {
    // Calls resolve_som directly, without an engine. From F, "item[1" still gives item1, because
    // an unclosed bracket takes the rest of the text as its index; "item[1.amt" gives nothing,
    // because that index is then "1.amt". "$formX" is no prefix but an unknown name.
    const auto t = table();
    using Ids = std::vector<std::uint64_t>;
    const struct {
        std::string expr;
        std::uint64_t from;
        Ids want;
    } cases[] = {
        {"", kT, {kT}},
        {"   ", kT, {kT}},
        {"$form", kT, {kRoot}},
        {"xfa.datasets.data", kT, {kRoot}},
        {"xfa.datasets.data.form1.T", kF, {kT}},
        {"$formX", kT, {}},
        {"$.amt", kItem0, {kAmt0}},
        {"this.T", kF, {kT}},
        {"item[+1]", kF, {kItem1}},
        {"item[ 1 ]", kF, {kItem1}},
        {"item[-1]", kF, {}},
        {"item[ ]", kF, {}},
        {"item[1.0]", kF, {}},
        {"item[x]", kF, {}},
        {"item[1", kF, {kItem1}},
        {"item[1.amt", kF, {}},
        {"item[2]", kF, {}},  // removed
        {"item[1000000000000]", kF, {}},
        {"$form..amt[*]", kF, {kAmt0, kAmt1}},  // nothing below a removed instance
        {"form1..item[*]..amt[*]", kF, {kAmt0, kAmt1}},
        {"..parent", kAmt0, {kItem0}},
        {"amt", kAmt1, {kAmt1}},  // a first step finds itself through its parent
        {"S", kAmt0, {kS}},       // an ancestor's child
        {"item.S", kF, {}},       // a second step is not searched outward
        {"item[*].amt[*]", kF, {kAmt0, kAmt1}},
        {"item[*].parent.item[*]", kF, {kItem0, kItem1}},  // shared results once each
        {"form1.S.value", kT, {kValueChild}},
        {"xfa.form[0]", kT, {}},
        {"T.[0]", kT, {}},
        {std::string("T\0X", 3), kF, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(nodes::resolve_som(t, c.from, c.expr), c.want) << c.expr;
}

// A container without a name of its own is transparent to SOM steps. Two B nodes check the order:
// the one inside #subform comes first because #subform stands before the direct B among the
// children of form1, so B[1] is the direct one.
TEST(XfaSom, StepsLookThroughUnnamedContainers) {
    // form > form1 > (unnamed) > A, (#subform) > B > C; form1 > B
    std::vector<HNode> t(1);
    const auto add = [&](std::uint64_t parent, std::string name) {
        HNode n;
        n.parent = parent;
        n.name = name;
        t.push_back(n);
        t[parent].children.push_back(t.size() - 1);
        // The id of the new node, which later calls take as their parent.
        return t.size() - 1;
    };
    const auto form1 = add(0, "form1");
    const auto blank = add(form1, "");
    const auto a = add(blank, "A");
    const auto hash = add(form1, "#subform");
    const auto b = add(hash, "B");
    const auto c = add(b, "C");
    const auto b2 = add(form1, "B");
    using Ids = std::vector<std::uint64_t>;
    const struct {
        std::string expr;
        std::uint64_t from;
        Ids want;
    } cases[] = {
        {"form1.A", 0, {a}},
        {"form1.B[*]", 0, {b, b2}},  // document order
        {"form1.B[1]", 0, {b2}},
        {"form1.B.C", 0, {c}},
        {"$form.form1.A", c, {a}},
        {"A", c, {a}},  // outward: form1 holds A through its unnamed child
        {"form1.#subform.B", 0, {b}},
        {"form1..C", 0, {c}},
    };
    for (const auto& x : cases) EXPECT_EQ(nodes::resolve_som(t, x.from, x.expr), x.want) << x.expr;
    // Only SOM steps look through: the instances of a name stay a parent's own children.
    EXPECT_EQ(nodes::instances(t, form1, "B"), Ids{b2});
    // A is a child of the blank container, not of form1, and child_named does not look through it,
    // although the expression "form1.A" does.
    EXPECT_EQ(nodes::child_named(t, form1, "A"), std::nullopt);
}

TEST(XfaSom, BoundedOnHostileExpressions) {
    // A chain 70 deep: 64 steps are read, the rest ignored.
    std::vector<HNode> t(1);
    // Node i is the only child of node i - 1, so an id is also the depth below the root, and the
    // expected ids below can be read as levels.
    for (std::uint64_t i = 1; i <= 70; ++i) {
        HNode n;
        n.name = "n";
        n.parent = i - 1;
        t.push_back(n);
        t[i - 1].children.push_back(i);
    }
    std::string seventy = "n";
    for (int i = 1; i < 70; ++i) seventy += ".n";
    // Each step goes one level down, so stopping after 64 of the 70 steps leaves node 64.
    EXPECT_EQ(nodes::resolve_som(t, 0, seventy), std::vector<std::uint64_t>{64});
    // Descendant search reaches 65 levels below its start, no further.
    EXPECT_EQ(nodes::descendants_named(t, 0, "n", 0), std::vector<std::uint64_t>{1});
    t[70].name = "deep";
    // Node 65 is compared while its parent, node 64, is handled at depth 64, the last depth
    // allowed. Node 70 is also called "deep" but lies below a match.
    t[65].name = "deep";
    EXPECT_EQ(nodes::descendants_named(t, 0, "deep", 0), std::vector<std::uint64_t>{65});
    t[65].name = "n";
    // One level further down, the match would need depth 65, where the search returns at once.
    t[66].name = "deep";
    EXPECT_EQ(nodes::descendants_named(t, 0, "deep", 0), std::vector<std::uint64_t>{});
    const auto f = table();
    // A name of 1,048,576 letters is compared like any other and matches nothing.
    EXPECT_EQ(nodes::resolve_som(f, kF, std::string(1 << 20, 'a')), std::vector<std::uint64_t>{});
    std::string dots;
    for (int i = 0; i < 100000; ++i) dots += "..";
    // The 200,000 dots make a single descendant step. F has no children, and a descendant step is
    // not searched outward, so nothing is found although amt fields exist elsewhere.
    EXPECT_EQ(nodes::resolve_som(f, kF, dots + "amt"), std::vector<std::uint64_t>{});
    // The name before the first bracket is empty and there is no closing bracket, so one step
    // takes up the whole text and finds nothing.
    EXPECT_EQ(nodes::resolve_som(f, kF, std::string(100000, '[')), std::vector<std::uint64_t>{});
    // A closing bracket alone does not end a name, so the whole text is one unknown name.
    EXPECT_EQ(nodes::resolve_som(f, kF, std::string(100000, ']')), std::vector<std::uint64_t>{});
    // The part before the dots does match, but the trailing dots form one more step with an empty
    // name, and that empties the result.
    EXPECT_EQ(nodes::resolve_som(f, kF, "$form..item[*].amt[0]" + std::string(1 << 20, '.')),
              std::vector<std::uint64_t>{});
}

// The same expressions as scripts see them: resolveNode gives the first match or null, and
// resolveNodes a list that may be empty. A missing or null argument gives the start node. Each
// call makes a new object, so two results for the same node are never === to each other.
TEST(XfaSom, Resolvers) {
    Realm r;
    run_table(r, {
                     {"F.resolveNode('T').name", "T"},
                     {"F.resolveNode('nothing')", "null"},
                     {"F.resolveNode() === F.resolveNode('') && 1", "false"},
                     {"F.resolveNode().name", "F"},
                     {"F.resolveNode(null).name", "F"},
                     {"F.resolveNodes('item[*]').length", "2"},
                     {"F.resolveNodes('item[*]').item(1).somExpression", "form1[0].item[1]"},
                     {"F.resolveNodes('zip').length", "0"},
                     {"F.resolveNodes('zip').namedItem === undefined", "true"},
                     {"F.resolveNode('$form').className", "form"},
                     {"F.resolveNode('F.border.edge[1]').somExpression", "form1[0].F[0].border[0].edge[1]"},
                     {"F.resolveNode('F.caption.value').className", "value"},
                     {"F.resolveNodes('F.border.edge[*]').length", "2"},
                     {"F.resolveNodes('F.border.edge[*]').item(1).className", "edge"},
                     {"F.resolveNode('F.border.edge[3]').__xfaPropPath", "border#0/edge#3"},
                     {"S.resolveNode('S.border').className", "field"},  // the child node wins
                     {"var f = F.resolveNode; f('T').name", "T"},
                     {"F.resolveNode({toString: function() { throw new Error('boom'); }})", "Error: boom", false},
                 });
    // Instantiated: the fourth edge now exists in the host's record.
    EXPECT_TRUE(props::made(*r.h, kF, "border#0/edge#3"));
    // Making the edge is kept in the host's own record and queues no effect.
    EXPECT_TRUE(r.h->effects.empty());
}

// Reading any key needs the host and throws a TypeError, even for a method that is not called. The
// "in" operator works all the same, because its trap answers true without looking anything up.
TEST(XfaSom, WithoutHost) {
    Realm r(false);
    run_table(r, {{"F.name", "TypeError: the XFA script host is not set up", false},
                  {"F.resolveNode", "TypeError: the XFA script host is not set up", false},
                  {"'name' in F", "true"}});
}

// --- node objects ---

TEST(XfaNodeObjects, Reads) {
    // Shows which meaning of a name wins. S has children called value, mandatory and border:
    // "value" stays the node's own value, while the other two give the child. For "far" toString
    // itself reads as undefined, so String(far) is a TypeError; called on a plain object with the
    // same id, the method runs and gives an empty text.
    Realm r;
    run_table(r, {
                     {"F.name", "F"},
                     {"typeof F.rawValue + ':' + F.rawValue", "number:42"},
                     {"F.value === 42", "true"},
                     {"typeof Z.rawValue + ':' + Z.rawValue", "string:042"},
                     {"typeof T.rawValue + ':' + T.rawValue", "string:12"},
                     {"E.rawValue === null && E.isNull", "true"},
                     {"T.isNull", "false"},
                     {"F.formattedValue", " 42 "},
                     {"item0.index + item0.instanceIndex + F.resolveNode('item[1]').index", "1"},
                     {"F.__xfaNode", "2"},
                     {"[root.className, form1.className, F.className, D.className].join()", "form,subform,field,draw"},
                     {"F.somExpression", "form1[0].F[0]"},
                     {"F.presence + '/' + F.access", "visible/open"},
                     {"F.parent.name", "form1"},
                     {"root.parent", "null"},
                     {"root.all.length", "1"},
                     {"root.instanceManager", "undefined"},
                     {"item0.instanceManager.count", "2"},
                     {"item0.all.length", "2"},
                     {"form1.nodes.length", "8"},
                     {"form1.nodes.item(1.9).name", "T"},
                     {"form1.nodes.item(-1)", "null"},
                     {"form1.nodes.item(NaN)", "null"},
                     {"form1.nodes.item(999)", "null"},
                     {"form1.nodes.item()", "null"},
                     {"form1.nodes['0']", "undefined"},
                     {"form1.nodes.namedItem", "undefined"},
                     {"S.value", "null"},  // the node's own value, not the child
                     {"S.mandatory.name", "mandatory"},
                     {"F.mandatory", "error"},
                     {"T.mandatory", "disabled"},
                     {"F.fontColor", "1,2,3"},
                     {"F.fillColor + '|' + T.borderColor", "255,255,255|0,0,0"},
                     {"F.validationMessage + F.formatMessage + F.mandatoryMessage", "mustmustmust"},
                     {"S.border.className", "field"},
                     {"S['#border'].className", "border"},
                     {"F.border.className + F.border.presence", "bordervisible"},
                     {"F['#caption'].somExpression", "form1[0].F[0].caption[0]"},
                     {"F['#nothing']", "undefined"},
                     {"F.nothing", "undefined"},
                     {"F._item", "undefined"},
                     {"form1._item.className + form1._item.count", "instanceManager2"},
                     {"F.length", "undefined"},
                     {"String(F)", " 42 "},
                     {"JSON.stringify({v: F})", "{\"v\":\" 42 \"}"},
                     {"F + ''", " 42 "},
                     {"F.toString === F.toString", "false"},
                     {"F === F.parent.F", "false"},
                     {"typeof F.clone + F.clone() + F.execEvent('x')", "functionundefinedundefined"},
                     {"F.getAttribute('name') + F.getAttribute('presence') + F.getAttribute('w')", "Fvisible3in"},
                     {"F.getAttribute('zzz')", ""},
                     {"F.isPropertySpecified('border') + ',' + F.isPropertySpecified('margin')", "true,false"},
                     {"F.getElement('border').className", "border"},
                     {"F.getElement('border', 1)", "null"},
                     {"F.layout.anything.value", ""},
                     {"F.layout.x = 5; F.layout.x.value", ""},
                     {"'zzz' in F", "true"},
                     {"far.name", "undefined"},
                     {"String(far)", "TypeError", false},
                     {"F.toString.call({__xfaNode: 100000})", ""},
                     {"Object.keys(F).length", "0"},
                 });
    // No read above queues anything, nor do the methods that do nothing, such as clone and
    // execEvent.
    EXPECT_TRUE(r.h->effects.empty());
}

// Refused writes raise no error, so most cases read the value back. "gone" and the misspelt
// "readonly" leave the old state, and neither the subform S nor the draw D takes a value. The last
// case fails while the new value is turned into text, before the host is touched.
TEST(XfaNodeObjects, Writes) {
    Realm r;
    run_table(r, {
                     {"T.rawValue = 'abc'; T.rawValue", "abc"},
                     {"F.value = 7; F.rawValue + 1", "8"},
                     {"T.presence = 'gone'; T.presence", "visible"},
                     {"T.access = 'readonly'; T.access", "open"},
                     {"T.access = 'readOnly'; T.access", "readOnly"},
                     {"T.presence = 'hidden'; T.presence", "hidden"},
                     {"T.whatever = 5; T.whatever", "undefined"},
                     {"T.fillColor = '9,9,9'; T.fillColor", "9,9,9"},
                     {"T.mandatory = 'warning'; T.mandatory", "warning"},
                     {"S.mandatory = 'warning'; S.mandatory.name", "mandatory"},
                     {"T.validationMessage = 'x'; T.validationMessage", "x"},
                     {"S.value = 'no'; S.value", "null"},  // a subform takes no value
                     {"D.rawValue = 'x'; D.rawValue", "static"},
                     {"T.rawValue = null; T.isNull", "true"},
                     {"far.rawValue = 'x'; 1", "1"},
                     {"T.rawValue = {toString: function() { throw new TypeError('no'); }}", "TypeError: no", false},
                 });
    // Effects: T's value (last one kept), F's value, T's access and presence.
    std::vector<std::string> kinds;
    for (const auto& e : r.h->effects) kinds.push_back(std::to_string(e.index()));
    // Mandatory, message and colour writes are absent from the effects; they change only what the
    // host answers.
    EXPECT_EQ(r.h->effects.size(), 4u);
    // T was first set to "abc" and later to null. The second write replaced the first in its
    // place, so the entry stays at position 0 and now holds an empty text.
    EXPECT_EQ(std::get<model::SetValue>(r.h->effects[0]).value, "");
    EXPECT_EQ(std::get<model::SetAccess>(r.h->effects[2]).som, "form1[0].T[0]");
    // A message longer than 4,096 characters is cut.
    ASSERT_TRUE(r.run("T.validationMessage = new Array(5001).join('m'); 1").ok);
    // Joining 5,001 empty slots gives 5,000 letters. The length read back is 4,097: the 4,096 that
    // are kept and one character more.
    EXPECT_EQ(r.run("T.validationMessage.length").text, "4097");
}

// toString works on its `this`, so any object with a usable __xfaNode will do: 3.7 is truncated to
// node 3, which is T with the value "12", and -1 is refused. getAttribute ignores its `this` and
// stays with the node it was read from.
TEST(XfaNodeObjects, ForeignThisAndMethods) {
    Realm r;
    run_table(r, {
                     {"F.toString.call({})", "TypeError: not an XFA node", false},
                     {"F.toString.call({__xfaNode: -1})", "TypeError: not an XFA node", false},
                     {"F.toString.call({__xfaNode: 3.7})", "12"},
                     {"F.toString.call(5)", "TypeError: not an XFA node", false},
                     {"var g = F.getAttribute; g.call(T, 'name')", "F"},  // bound to F
                     {"F.recalculate(); F.remerge(); 1", "1"},
                 });
    // Unlike the methods that do nothing, these two reach the host, and their effects are kept in
    // the order of the calls.
    ASSERT_EQ(r.h->effects.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<model::Recalculate>(r.h->effects[0]));
    EXPECT_TRUE(std::holds_alternative<model::Relayout>(r.h->effects[1]));
}

// --- property objects ---

TEST(XfaPropObjects, Reads) {
    // Covers elements the template gives, elements filled in by default and names that are
    // unknown. F's ui is empty, yet textEdit shows up as its child. An unknown name like zork
    // gives an object whose text reads are empty at any depth, while fill.radial throws. Edge
    // indices are truncated, and 3 is the last one: getElement('edge', 4) is null.
    Realm r;
    run_table(r, {
                     {"F.border.then === undefined && F.border.length === undefined", "true"},
                     {"F.border.nodes.length", "2"},
                     {"F.border.parent.name", "F"},
                     {"F.border.edge.parent.className", "border"},
                     {"F.border.somExpression", "form1[0].F[0].border[0]"},
                     {"F.border.getElement('edge', 1).somExpression", "form1[0].F[0].border[0].edge[1]"},
                     {"F.border.getElement('edge', 1.9).somExpression", "form1[0].F[0].border[0].edge[1]"},
                     {"F.border.getElement('edge', 4)", "null"},
                     {"F.border.getElement('edge', -1)", "null"},
                     {"F.border.getElement('')", "null"},
                     {"F.border.getElement('a/b')", "null"},
                     {"F.border.getElement('edge').__xfaPropPath", "border#0/edge#0"},
                     {"F.getElement('margin').__xfaPropPath", "margin#0"},
                     {"F.caption.value.className", "value"},
                     {"F.caption.value.text.value", "Label"},
                     {"F.font.fill.color.value", "1,2,3"},
                     {"F.border.fill.color.value", "255,255,255"},
                     {"F.border.edge.thickness", "1pt"},
                     {"F.border.edge.color.value", "0,0,0"},
                     {"F.border.presence + T.border.presence", "visiblehidden"},
                     {"F.border.fill.radial", "GeneralError: operation failed", false},
                     {"try { F.border.fill.radial } catch (e) { e.name + '|' + e.message + '|' + (e instanceof Error) }",
                      "GeneralError|operation failed|true"},
                     {"('radial' in F.border.fill) + ',' + ('solid' in F.border.fill) + ',' + ('zzz' in F.border)",
                      "false,true,true"},
                     {"F.ui.textEdit.className", "textEdit"},
                     {"F.ui.oneOfChild.className", "textEdit"},
                     {"F.ui.choiceList", "null"},
                     {"F.validate.message.nullTest", "TypeError: the validation's message has no text named nullTest",
                      false},
                     {"F.border.zork.name", ""},
                     {"F.border.zork.deeper.value + F.border.zork.className", ""},
                     {"typeof F.border.zork.getAttribute + F.border.zork.getAttribute('x')", "function"},
                     {"F.border.zork.getElement('x') + ',' + F.border.zork.isPropertySpecified('x')", "null,false"},
                     {"'anything' in F.border.zork", "true"},
                     {"F.border.className + F.border.edge.className", "borderedge"},
                     {"F.border.__xfaPropNode", "2"},
                     {"F.border === F.border", "false"},
                     {"Object.keys(F.border).length", "0"},
                     {"String(F.font.fill.color)", "1,2,3"},
                     {"String(F.caption.value.text)", "Label"},
                     {"JSON.stringify([F.caption.value.text])", "[\"Label\"]"},
                     {"F.caption.loadXML('<x/>') + '|' + F.caption.saveXML() + '|'", "undefined||"},
                     {"F.border.getAttribute('presence')", "visible"},
                     {"F.border.getAttribute()", ""},
                     {"F.border.edge.isPropertySpecified('thickness')", "true"},
                     {"F.border.getElement('edge', 1).isPropertySpecified('thickness')", "true"},
                     {"F.caption.isPropertySpecified('font') + ',' + F.caption.isPropertySpecified('margin')", "true,false"},
                     {"F.caption.resolveNode('value.text').somExpression", "form1[0].F[0].caption[0].value[0].text[0]"},
                     {"F.caption.resolveNode('...')", "null"},
                     {"F.border.resolveNodes('edge[*]').length", "2"},
                     {"F.border.resolveNodes('edge[3]').item(0).__xfaPropPath", "border#0/edge#3"},
                     {"F.border.resolveNodes('edge[9]').length", "0"},
                     {"F.font.name + F.font.typeface", "Courier"},
                     {"F.font['#fill'].className", "fill"},
                     {"F.items.rawValue", "a"},
                     {"var m = F.border.getElement; m('edge', 1).className", "edge"},
                     {"F.border.getElement.call(5, 'edge').className", "edge"},
                 });
    // Even the reads that made a new edge, such as resolveNodes('edge[3]'), leave the effects
    // empty.
    EXPECT_TRUE(r.h->effects.empty());
}

TEST(XfaPropObjects, Depth) {
    Realm r;
    ASSERT_TRUE(r.ctx->protect([&] {
        duk_context* d = r.ctx->duk();
        duk_push_global_object(d);
        // Eight steps are the most a live property object may have, so this path is kept as it is.
        props::prop_object(d, kF, "a#0/b#0/c#0/d#0/e#0/f#0/g#0/h#0");
        duk_put_prop_string(d, -2, "eight");
        // The ninth step turns the result into the absent property object, whose path and name
        // both read as empty text.
        props::prop_object(d, kF, "a#0/b#0/c#0/d#0/e#0/f#0/g#0/h#0/i#0");
        duk_put_prop_string(d, -2, "nine");
        duk_push_object(d);
        // The method is bound to an object without node and path. Binding it succeeds; the error
        // comes only when the method is called.
        props::method(d, props::Op::GetAttribute, -1);
        // The method lies on top, with the plain object beneath it and the global object third,
        // hence -3. The two that remain are popped next.
        duk_put_prop_string(d, -3, "foreign");
        duk_pop_2(d);
    }));
    run_table(r, {{"eight.__xfaPropPath", "a#0/b#0/c#0/d#0/e#0/f#0/g#0/h#0"},
                  {"nine.__xfaPropPath + '|' + nine.name", "|"},
                  {"foreign('x')", "TypeError: not an XFA property", false},
                  {"F.border.getAttribute.call({}, 'presence')", "visible"}});
}

// Each write is read back, in part by another route: the colour set at font.fill.color also
// appears as F.fontColor. Assigning to an element itself, as in F.border.edge = 5, does not
// replace it. Writing through a new edge, here index 3, works as for those in the template.
TEST(XfaPropObjects, Writes) {
    Realm r;
    run_table(r, {
                     {"F.border.edge.thickness = '2pt'; F.border.edge.thickness", "2pt"},
                     {"F.border.edge = 5; F.border.edge.className", "edge"},
                     {"F.border.nodes = 5; F.border.className = 'x'; F.border.className", "border"},
                     {"F.caption.value.text.value = 'New'; F.caption.value.text.value", "New"},
                     {"F.font.fill.color.value = '7,7,7'; F.fontColor", "7,7,7"},
                     {"F.border.getElement('edge', 3).setAttribute('4pt', 'thickness'); F.border.getElement('edge', 3).thickness",
                      "4pt"},
                     {"F.border.setAttribute('x', ''); F.border.setAttribute('x'); 1", "1"},
                     {"F.border.fill.isPropertySpecified('color')", "false"},
                     {"F.border.fill.color.value = '1,1,1'; F.border.fill.isPropertySpecified('color')", "true"},
                     {"F.font.fill.color.rawValue = '5,5,5'; F.font.fill.color.value", "5,5,5"},
                     {"F.border['#x'] = 'y'; F.border.getAttribute('#x')", "y"},
                     {"F.border.zork.value = 'q'; F.border.zork.value", ""},
                     {"var e = F.border.edge; e.thickness = {toString: function() { throw new Error('no'); }}",
                      "Error: no", false},
                 });
    const auto* w = props::written(*r.h, kF, "border#0/edge#0");
    ASSERT_TRUE(w);
    // Only the thickness is recorded for this edge: the second write of it failed during
    // conversion, and F.border.edge = 5 left no attribute here.
    EXPECT_EQ(w->attrs.size(), 1u);
    ASSERT_TRUE(r.run("F.border.edge.thickness = new Array(5001).join('t'); 1").ok);
    // This size counts bytes, not characters: 4,096 one-byte letters and three bytes for what is
    // added when a long text is cut.
    EXPECT_EQ(props::attr(*r.h, kF, "border#0/edge#0", "thickness")->size(), 4096u + 3);
    // Property changes are kept with the host's writes and do not appear among the effects.
    EXPECT_TRUE(r.h->effects.empty());
}

TEST(XfaPropObjects, ReadsRecordNothingAndSurviveRemoval) {
    Realm r;
    // The step '*' without an index takes the first child element only, and '*[*]' takes both
    // edges. The last case keeps two objects in script variables for use after the removal below.
    run_table(r, {
                     {"F.border.fill.className + F.border.fill.color.value", "fill255,255,255"},
                     {"F.border.resolveNodes('*').length + ',' + F.border.resolveNodes('*[*]').length", "1,2"},
                     {"F.border.resolveNodes('..').length", "0"},
                     {"var keepP = F.resolveNode('item[1]').resolveNode('amt'); var keepB = F.border; 1", "1"},
                 });
    // The fill's colour was read from defaults, and doing so must not make the element exist.
    EXPECT_FALSE(props::made(*r.h, kF, "border#0/fill#0"));
    EXPECT_TRUE(r.h->writes.empty());
    // Sets the flags directly in the table, behind the objects the script still holds.
    r.h->nodes[kItem1].removed = true;
    r.h->nodes[kF].removed = true;
    // Objects go by id, so the kept ones still read their removed nodes: the field amt below
    // item[1] gives 2. Lookups by name no longer see them: F has no instances left, and form1 goes
    // from eight children to six.
    run_table(r, {
                     {"keepP.rawValue", "2"},
                     {"keepP.parent.name", "item"},
                     {"keepB.edge.thickness", "1pt"},
                     {"keepB.parent.all.length", "0"},
                     {"form1.nodes.length", "6"},
                 });
}

TEST(XfaPropObjects, NamedValidationTexts) {
    // The message has a single text, and that one is named nullTest, so it serves the mandatory
    // message while scriptTest is missing and throws.
    auto field = props({el("validate", {},
                           {el("message", {}, {text_el("text", "empty!", {{"name", "nullTest"}})})})});
    auto t = table();
    t[kT].properties = field;
    // The realm builds its host from the plain table. The assignment below replaces the content of
    // that same host object, so the pointer installed in the context and the globals, which are
    // only ids, stay valid.
    Realm r;
    *r.h = XHost(std::move(t), "", {});
    // Setting validationMessage leaves the mandatory message alone, as each belongs to its own
    // test. mandatoryMessage and the text named nullTest are one and the same, so a write to the
    // first is seen through the second.
    run_table(r, {
                     {"T.validate.message.nullTest.value", "empty!"},
                     {"T.mandatoryMessage", "empty!"},
                     {"T.validate.message.scriptTest", "TypeError: the validation's message has no text named scriptTest",
                      false},
                     {"T.validationMessage = 'bad'; T.validationMessage + '|' + T.mandatoryMessage", "bad|empty!"},
                     {"T.mandatoryMessage = 'none'; T.validate.message.nullTest.value", "none"},
                 });
}

// --- list objects ---

TEST(XfaListObjects, Members) {
    // An index in a path counts elements of the same tag, so entry 1 is text#1 and entry 2 is
    // integer#0. Lists from a property search have namedItem; a list made only of nodes does not.
    // Writing length changes nothing, and entries are reached by item(), not by [0].
    Realm r;
    run_table(r, {
                     {"F.items.nodes.length", "3"},
                     {"var n = F.items.nodes; n.item(1).__xfaPropPath + ',' + n.item(2).__xfaPropPath",
                      "items#0/text#1,items#0/integer#0"},
                     {"F.items.nodes.item(1).value", "b"},
                     {"var n = F.items.nodes; n.length = 9; n.length", "3"},
                     {"F.items.nodes.item('1').value", "b"},
                     {"F.items.nodes.item(1.9).value", "b"},
                     {"F.items.nodes.item(-1)", "null"},
                     {"F.items.nodes.item(NaN)", "null"},
                     {"F.items.nodes.item()", "null"},
                     {"F.items.nodes.item(3)", "null"},
                     {"F.items.nodes[0]", "undefined"},
                     {"F.items.nodes.namedItem('integer').value", "3"},
                     {"F.items.nodes.namedItem('text').value", "a"},
                     {"F.items.nodes.namedItem('zzz')", "null"},
                     {"F.border.nodes.item(0).__xfaPropPath", "border#0/edge#0"},
                     {"F.getElement('items', 1)", "null"},
                     {"F.resolveNodes('item[*]').namedItem === undefined", "true"},
                     {"F.resolveNodes('F.border.edge[*]').namedItem('edge').__xfaPropPath", "border#0/edge#0"},
                     {"Object.getOwnPropertyDescriptor(F.items.nodes, 'length').writable", "false"},
                 });
}

TEST(XfaListObjects, NamedItemPrefersNameAttribute) {
    // Two texts, the second of which bears the name "text", so that the name and the tag point to
    // different elements.
    auto field = props({el("validate", {},
                           {el("message", {}, {text_el("text", "one"), text_el("text", "two", {{"name", "text"}})})})});
    auto t = table();
    t[kT].properties = field;
    Realm r;
    *r.h = XHost(std::move(t), "", {});
    // A lookup by name prefers the name attribute and gives "two"; with "#" only the tag counts,
    // and the first text gives "one". Neither text is named for a test and there are two of them,
    // so both message shorthands stay empty.
    run_table(r, {
                     {"T.validate.message.nodes.namedItem('text').value", "two"},
                     {"T.validate.message.text.value", "two"},            // the named child first
                     {"T.validate.message['#text'].value", "one"},        // by class
                     {"T.validationMessage + '|' + T.mandatoryMessage", "|"},  // two texts: none
                     {"T.resolveNodes('T.validate.message.#text[*]').length", "2"},
                     {"T.resolveNodes('T.validate.message.#text[*]').namedItem('text').value", "two"},
                 });
}

TEST(XfaListObjects, NodeEntriesCompareNodeNames) {
    Realm r;
    ASSERT_TRUE(r.ctx->protect([&] {
        duk_context* d = r.ctx->duk();
        duk_push_global_object(d);
        // Built by hand to mix both kinds of entry: an empty path stands for the node itself, any
        // other path for a property below it.
        props::list_object(d, {{kT, ""}, {kF, "border#0"}, {kF, ""}, {kItem1, ""}});
        duk_put_prop_string(d, -2, "mixed");
        duk_pop(d);
    }));
    // Node entries are matched by node name and property entries by tag. 'F' therefore skips the
    // border, which also belongs to F, and finds the node entry after it.
    run_table(r, {{"mixed.length", "4"},
                  {"mixed.namedItem('F').className", "field"},
                  {"mixed.namedItem('border').className", "border"},
                  {"mixed.namedItem('item').somExpression", "form1[0].item[1]"},
                  {"mixed.item(1).className", "border"}});
}

}  // namespace
}  // namespace xfa_objects_test
