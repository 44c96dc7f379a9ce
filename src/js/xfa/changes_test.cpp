// The XFA host of one run: the node table built from a form snapshot, text
// limits, the change recorder's coalescing, limits and notes, node changes,
// instances and property writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "js/formcalc/fixture_test.h"
#include "js/test_context.h"
#include "js/xfa/host.h"
#include "js/xfa/model.h"
#include "js/xfa/nodes.h"
#include "js/xfa/props.h"
#include "js/xfa/props_fixture_test.h"

namespace {

using namespace dovel_js::xfa;
using formcalc_test::sample_form;
using host::XfaNode;
using host::XHost;

// Yields the position of T among the alternatives of XfaEffect: T{} is converted to the variant
// and index() is read back. T must be default constructible and convert to exactly one
// alternative, or the test doesn't compile.
template <class T>
constexpr std::size_t code = [] {
    model::XfaEffect e = T{};
    return e.index();
}();

// The codes are plain positions in the variant's type list, so an alternative inserted in the
// middle would shift each later one. This test pins the order.
TEST(XfaRecorder, EffectCodes) {
    // Fails at compile time when an alternative is added or removed, which forces the list below
    // to be brought up to date with it.
    static_assert(std::variant_size_v<model::XfaEffect> == 18);
    EXPECT_EQ(code<model::SetValue>, 0u);
    EXPECT_EQ(code<model::SetPresence>, 1u);
    EXPECT_EQ(code<model::SetAccess>, 2u);
    EXPECT_EQ(code<model::AddInstance>, 3u);
    EXPECT_EQ(code<model::RemoveInstance>, 4u);
    EXPECT_EQ(code<model::MessageBox>, 5u);
    EXPECT_EQ(code<model::ResetData>, 6u);
    EXPECT_EQ(code<model::ExportDataObject>, 7u);
    EXPECT_EQ(code<model::ShowPanel>, 8u);
    EXPECT_EQ(code<model::Print>, 9u);
    EXPECT_EQ(code<model::Save>, 10u);
    EXPECT_EQ(code<model::OpenUrl>, 11u);
    EXPECT_EQ(code<model::SetFocus>, 12u);
    EXPECT_EQ(code<model::Beep>, 13u);
    EXPECT_EQ(code<model::Recalculate>, 14u);
    EXPECT_EQ(code<model::Relayout>, 15u);
    EXPECT_EQ(code<model::RuntimeHighlight>, 16u);
    EXPECT_EQ(code<model::SetItems>, 17u);
}

// What push charges for each effect: the bytes of its texts, with numbers and flags costing
// nothing. A MessageBox of "hello" and "ti" costs 5 + 2 = 7. ResetData also pays for its entries:
// "a" and "bb" are 3 bytes but cost 51, while an empty list costs 0.
TEST(XfaRecorder, TextCharged) {
    const struct {
        model::XfaEffect effect;
        std::uint64_t bytes;
    } cases[] = {
        {model::SetValue{"abc", "de"}, 5},
        {model::SetPresence{"abc", "hidden"}, 9},
        {model::SetAccess{"ab", "open"}, 6},
        {model::AddInstance{"abcd"}, 4},
        {model::RemoveInstance{"abcd"}, 4},
        {model::MessageBox{"hello", std::string("ti"), 1, 2}, 7},
        {model::MessageBox{"hello", std::nullopt, 0, 0}, 5},
        {model::ResetData{{"a", "bb"}}, 51},
        {model::ResetData{{}}, 0},
        {model::ExportDataObject{"file", 1}, 4},
        {model::ShowPanel{2}, 0},
        {model::Print{}, 0},
        {model::Save{}, 0},
        {model::OpenUrl{"http://x"}, 8},
        {model::SetFocus{"a.b"}, 3},
        {model::Beep{}, 0},
        {model::Recalculate{}, 0},
        {model::Relayout{}, 0},
        {model::RuntimeHighlight{true}, 0},
    };
    // A fresh host per case keeps text_total at the charge of that one effect, and also rules out
    // coalescing with an earlier case.
    for (const auto& c : cases) {
        XHost h(sample_form(), "", {});
        h.push(c.effect);
        EXPECT_EQ(h.text_total, c.bytes) << c.effect.index();
        ASSERT_EQ(h.effects.size(), 1u);
        EXPECT_EQ(h.effects[0], c.effect);
    }
}

// A SetValue, SetPresence or SetAccess replaces the earlier effect of the same kind and path in
// its old slot. The six pushes leave four: value "2" in slot 0, the beep in 1, presence "visible"
// in 2, access in 3. The beep between the two values doesn't stop the first from being replaced.
TEST(XfaRecorder, Coalescing) {
    XHost h(sample_form(), "", {});
    const std::string total = "form1[0].Page1[0].Total[0]";
    h.push(model::SetValue{total, "1"});
    h.push(model::Beep{});
    h.push(model::SetValue{total, "2"});
    h.push(model::SetPresence{total, "hidden"});
    h.push(model::SetAccess{total, "readOnly"});
    h.push(model::SetPresence{total, "visible"});
    ASSERT_EQ(h.effects.size(), 4u);
    EXPECT_EQ(h.effects[0], model::XfaEffect(model::SetValue{total, "2"}));
    EXPECT_EQ(h.effects[2], model::XfaEffect(model::SetPresence{total, "visible"}));
    // Each of the barrier kinds keeps earlier keyed effects.
    for (const model::XfaEffect& barrier :
         {model::XfaEffect(model::AddInstance{"x"}), model::XfaEffect(model::RemoveInstance{"x"}),
          model::XfaEffect(model::ResetData{{}})}) {
        // Replacing "1" in slot 0 would move the later write ahead of the barrier and change what
        // a replay in order does. So "2" opens a new slot behind the barrier, and "3" may then
        // replace "2" there.
        XHost g(sample_form(), "", {});
        g.push(model::SetValue{total, "1"});
        g.push(barrier);
        g.push(model::SetValue{total, "2"});
        g.push(model::SetValue{total, "3"});
        ASSERT_EQ(g.effects.size(), 3u) << barrier.index();
        EXPECT_EQ(g.effects[2], model::XfaEffect(model::SetValue{total, "3"}));
    }
    // 100,000 writes of one field leave one effect; every write is charged.
    XHost many(sample_form(), "", {});
    // Node 9 is the Total field, whose path is the one above. Coalescing saves slots but not text:
    // each call adds the path and two more bytes for the one-byte value, even when its effect only
    // replaces the last one.
    for (int i = 0; i < 100000; ++i) many.set_value(9, "v");
    EXPECT_EQ(many.effects.size(), 1u);
    EXPECT_EQ(many.text_total, 100000u * (total.size() + 2));
}

// Each limit keeps what came first and counts the rest, and notes() turns the counters that aren't
// zero into sentences.
TEST(XfaRecorder, LimitsAndNotes) {
    XHost h(sample_form(), "nothing", {});
    // A path that matches no node falls back to node 1, the root subform, just as an empty path
    // does.
    EXPECT_EQ(h.current, 1u);
    // Messages have their own limit of 100 within the effect limit. The 999,900 left out are
    // counted as messages only and don't add to dropped_effects.
    for (int i = 0; i < 1000000; ++i) h.push(model::MessageBox{"m", std::nullopt, 0, 0});
    EXPECT_EQ(h.effects.size(), 100u);
    EXPECT_EQ(h.dropped_messages, 999900u);
    for (int i = 0; i < 1000000; ++i) h.push(model::Beep{});
    EXPECT_EQ(h.effects.size(), host::kMaxEffects);
    // The 100 messages already hold slots, so only kMaxEffects - 100 beeps fit. With 10,000 slots
    // that is 9,900 kept and 990,100 dropped.
    EXPECT_EQ(h.dropped_effects, 1000000u - (host::kMaxEffects - 100));
    // A field already recorded is still replaced; a new one is dropped.
    XHost g(sample_form(), "", {});
    // Takes slot 0 before the beeps fill the list, so that the write of "b" has something to
    // replace.
    g.set_value(9, "a");
    while (g.effects.size() < host::kMaxEffects) g.push(model::Beep{});
    g.set_value(9, "b");
    // The list is full and node 10 has no effect yet, so the write is dropped and the node keeps
    // its old value "12". The table a script reads thus doesn't run ahead of the changes that are
    // recorded.
    g.set_value(10, "c");
    EXPECT_EQ(g.effects[0], model::XfaEffect(model::SetValue{"form1[0].Page1[0].Total[0]", "b"}));
    EXPECT_EQ(g.nodes[10].value, "12");
    EXPECT_EQ(g.dropped_effects, 1u);
    // Console lines.
    for (int i = 0; i < 1000001; ++i) g.print_line("line");
    EXPECT_EQ(g.console.size(), host::kMaxConsole);
    g.print_line(std::string(5000, 'x'));
    // A 70,000-character value.
    XHost v(sample_form(), "", {});
    // The cut is made before the value is stored and recorded, so the node and the effect hold the
    // same 65,536 characters, and the one write counts as one cut value.
    v.set_value(9, std::string(70000, 'a'));
    EXPECT_EQ(v.nodes[9].value.size(), 65536u);
    EXPECT_EQ(std::get<model::SetValue>(v.effects[0]).value.size(), 65536u);
    EXPECT_EQ(v.notes(), std::vector<std::string>{"the script set 1 value(s) longer than 65536 characters; they were cut"});
    // Every note, in order.
    XHost n(sample_form(), "", {});
    // The counters are set by hand to distinct numbers, so a note that reads the wrong counter or
    // comes out of order shows up in the comparison.
    n.dropped_effects = 1;
    n.dropped_messages = 2;
    n.dropped_console = 3;
    n.refused_text = 4;
    n.cut_values = 5;
    n.dropped_attributes = 6;
    EXPECT_EQ(n.notes(), (std::vector<std::string>{
                             "the script made more than 10000 changes; 1 more were left out",
                             "the script showed more than 100 messages; 2 more were left out",
                             "the script printed more than 1000 console lines; 3 more were left out",
                             "the script's changes and output passed 32 MiB of text; 4 more were left out",
                             "the script set 5 value(s) longer than 65536 characters; they were cut",
                             "the script wrote more than 64 attributes to one property; 6 more were left out",
                         }));
    EXPECT_TRUE(XHost(sample_form(), "", {}).notes().empty());
}

// One text budget is shared by effects, console lines, property writes and values. A text that
// doesn't fit is refused whole rather than cut to the room left.
TEST(XfaRecorder, TextTotal) {
    XHost h(sample_form(), "", {});
    // Leaves room for three bytes: "abcd" is refused and leaves the total alone, so "abc" still
    // fits. The limit itself may be reached, only not passed.
    h.text_total = host::kMaxTextTotal - 3;
    h.push(model::OpenUrl{"abcd"});
    EXPECT_TRUE(h.effects.empty());
    EXPECT_EQ(h.refused_text, 1u);
    h.push(model::OpenUrl{"abc"});
    EXPECT_EQ(h.effects.size(), 1u);
    EXPECT_EQ(h.text_total, host::kMaxTextTotal);
    h.print_line("x");
    h.write_prop(2, "border#0", "presence", "x");
    EXPECT_FALSE(h.set_value(2, "x"));
    // The result doesn't say that the value was stored: it is true here though the budget is spent
    // and the node stays empty. The four calls from print_line on add three to refused_text, so
    // one of them is turned down without being counted.
    EXPECT_TRUE(h.set_value(9, "x"));
    EXPECT_EQ(h.nodes[9].value, "");
    EXPECT_EQ(h.refused_text, 4u);
    EXPECT_TRUE(h.console.empty());
    EXPECT_TRUE(h.writes.empty());
    // Counters saturate.
    h.refused_text = UINT64_MAX;
    h.push(model::OpenUrl{"abcd"});
    EXPECT_EQ(h.refused_text, UINT64_MAX);
    // Texts of 100 MB are clipped before they are charged.
    XHost big(sample_form(), "", {});
    // The uncut message alone is larger than the 32 MiB budget, so it would be refused if it were
    // charged first. Clipped, it is 4,096 bytes plus the three-byte ellipsis.
    big.push(model::MessageBox{std::string(100000000, 'm'), std::string(100, 't'), 0, 0});
    EXPECT_EQ(std::get<model::MessageBox>(big.effects[0]).message.size(), 4096u + 3);
    big.set_value(9, std::string(100000000, 'v'));
    EXPECT_EQ(big.nodes[9].value.size(), 65536u);
}

// The life of a host in an engine context: asking for it fails until install, read and write
// guards control access while it is there, and take removes it again. Many readers or one writer
// may hold it at a time, and breaking that rule throws std::logic_error.
TEST(XfaRecorder, EngineContextHost) {
    auto ctx = dovel_js::testing::realm();
    ASSERT_TRUE(ctx);
    auto missing = host::host(ctx->duk());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "the XFA script host is not set up");
    host::install(*ctx, std::make_shared<XHost>(sample_form(), "", host::Settings{}));
    auto got = host::host(ctx->duk());
    ASSERT_TRUE(got);
    {
        // The write guard lasts until the end of this block. Without the block it would still be
        // held when the readers below ask for access.
        auto w = got->write();
        w->set_value(9, "1");
        EXPECT_THROW((void)got->read(), std::logic_error);
    }
    {
        // Two read guards may overlap, but while either lives a writer is turned away.
        auto r1 = got->read();
        auto r2 = got->read();
        EXPECT_EQ(r1->effects.size(), 1u);
        EXPECT_THROW((void)got->write(), std::logic_error);
    }
    // The same host comes back with the change made under the write guard, and the context has
    // none afterwards. This is how a run's results are collected.
    auto back = host::take(*ctx);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->effects.size(), 1u);
    EXPECT_FALSE(host::host(ctx->duk()));
}

// A snapshot: root subform > n fields, or a chain `depth` deep.
std::shared_ptr<const XfaNode> wide_form(std::size_t fields) {
    auto root = std::make_shared<XfaNode>();
    root->name = "form1";
    root->som = "form1[0]";
    root->kind = host::kOther;
    // Flattening puts the form node at 0 and this root at 1, so field i becomes node i + 2. F3 is
    // node 5, the index several tests below rely on.
    for (std::size_t i = 0; i < fields; ++i) {
        XfaNode f;
        f.name = fmt::format("F{}", i);
        f.som = fmt::format("form1[0].F{}[0]", i);
        f.kind = host::kField;
        f.value = "v";
        root->children.push_back(std::move(f));
    }
    return root;
}

// Builds nested nodes by recursion, one child per level, with chain(1) as the leaf. The nodes have
// no path, as the tests that use it look only at depth and count.
XfaNode chain(int depth) {
    XfaNode n;
    n.name = "c";
    n.kind = host::kSubform;
    if (depth > 1) n.children.push_back(chain(depth - 1));
    return n;
}

// The snapshot's tree becomes one vector in which parents and children refer to each other by
// index. Node 0 is a form node that isn't in the snapshot, so the snapshot's root is node 1 and
// its children follow from 2.
TEST(XfaSnapshot, Flattened) {
    XfaNode root;
    root.name = "form1";
    root.som = "form1[0]";
    root.kind = host::kOther;
    XfaNode f;
    f.name = "F";
    f.som = "form1[0].F[0]";
    f.kind = host::kField;
    f.value = "raw";
    f.formatted = "fmt";
    f.presence = "hidden";
    f.max_occurs = 3;
    f.min_occurs = 1;
    f.instance_index = 2;
    f.numeric = true;
    f.repeatable = true;
    f.properties = xfa_props_test::props({xfa_props_test::border(1)});
    // The second child is a default node, which shows what the table makes of fields left unset:
    // it reads as a subform.
    root.children = {f, XfaNode{}};
    const auto t = host::flattened(root);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].name, "form");
    EXPECT_EQ(t[0].kind, host::kForm);
    EXPECT_EQ(t[0].presence, "visible");
    EXPECT_EQ(t[0].access, "open");
    EXPECT_EQ(t[0].children, std::vector<std::uint64_t>{1});
    EXPECT_FALSE(t[0].parent);
    // The root was given as kOther, and the table turns it into a subform.
    EXPECT_EQ(t[1].kind, host::kSubform);
    EXPECT_EQ(t[1].parent, std::optional<std::uint64_t>(0));
    EXPECT_EQ(t[1].children, (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(t[2].som, "form1[0].F[0]");
    EXPECT_EQ(t[2].value, "raw");
    EXPECT_EQ(t[2].formatted, std::optional<host::Text>("fmt"));
    EXPECT_EQ(t[2].presence, "hidden");
    // The field gave no access word, so it reads as "open", while its presence "hidden" is kept as
    // given.
    EXPECT_EQ(t[2].access, "open");
    EXPECT_EQ(t[2].max_occurs, std::optional<std::uint64_t>(3));
    EXPECT_EQ(t[2].min_occurs, 1u);
    EXPECT_EQ(t[2].instance_index, 2u);
    EXPECT_TRUE(t[2].numeric && t[2].repeatable && !t[2].removed);
    EXPECT_EQ(t[2].properties->children.size(), 1u);
    EXPECT_EQ(t[3].kind, host::kSubform);
    // 70 levels deep: the table stops 64 levels below node 0.
    const auto deep = host::flattened(chain(70));
    // Node 0 plus 64 levels make 65 nodes. The deepest one kept has an empty child list, so no
    // index points at a node that was left out.
    EXPECT_EQ(deep.size(), 65u);
    EXPECT_TRUE(deep.back().children.empty());
    // 250,000 nodes: 200,000 kept in depth-first order.
    const auto wide = host::flattened(*wide_form(249999));
    EXPECT_EQ(wide.size(), host::kMaxNodes);
    // The limit counts the form node and the root too, so kMaxNodes - 2 fields remain. Numbered
    // from zero, the last is F followed by kMaxNodes - 3. The root lists only the children that
    // were kept.
    EXPECT_EQ(wide[1].children.size(), host::kMaxNodes - 2);
    EXPECT_EQ(wide.back().name, fmt::format("F{}", host::kMaxNodes - 3));
}

// The table is allocated once, to the nodes it keeps (its nodes never move
// while it is made), whatever the limits leave out; nodes giving the
// default presence and access words read them as the others do.
TEST(XfaSnapshot, TheTableIsMadeInOneAllocation) {
    XfaNode given = *wide_form(3);
    given.children[0].presence = "visible";
    given.children[0].access = "open";
    given.children[1].presence = "hidden";
    given.children[1].access = "readOnly";
    const struct {
        const char* name;
        XfaNode form;
        std::size_t size;
    } cases[] = {
        {"three fields", given, 5},
        {"70 levels", chain(70), 65},
        {"250,000 nodes", *wide_form(249999), host::kMaxNodes},
        {"a leaf", XfaNode{}, 2},
    };
    for (const auto& c : cases) {
        const auto t = host::flattened(c.form);
        EXPECT_EQ(t.size(), c.size) << c.name;
        // Spare capacity would mean the vector grew as nodes were added, or was reserved for nodes
        // the limits then left out.
        EXPECT_EQ(t.capacity(), t.size()) << c.name;
    }
    const auto t = host::flattened(given);
    EXPECT_EQ(t[2].presence, "visible");
    EXPECT_EQ(t[2].access, "open");
    EXPECT_EQ(t[3].presence, "hidden");
    EXPECT_EQ(t[3].access, "readOnly");
    EXPECT_EQ(t[4].presence, "visible");
}

// With the second argument true, hosts of the same form start from one cached table. Each gets its
// own vector of nodes, but the texts in them are shared until they are written.
TEST(XfaSnapshot, CachedTableIsShared) {
    const auto form = wide_form(10);
    XHost a(form, true, "form1[0].F3[0]", {});
    XHost b(form, true, "", {});
    EXPECT_EQ(a.current, 5u);
    EXPECT_EQ(b.current, 1u);
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    // Compares addresses, not contents: both copies point at the same string.
    EXPECT_EQ(&a.nodes[5].som.str(), &b.nodes[5].som.str());
    // A change in one run's copy stays there.
    a.set_value(5, "changed");
    XHost c(form, true, "", {});
    EXPECT_EQ(c.nodes[5].value, "v");
    // Another form replaces the cached one; an uncached table is fresh.
    const auto other = wide_form(3);
    // Three fields, the root and the form node make 5. A cache that ignored which form it was
    // asked for would give the 12 nodes of the first one.
    XHost d(other, true, "", {});
    EXPECT_EQ(d.nodes.size(), 5u);
    // The same form but with the cache turned off. Host b still holds its strings, so the new ones
    // can't happen to reuse their addresses.
    XHost e(form, false, "", {});
    EXPECT_NE(&e.nodes[5].som.str(), &b.nodes[5].som.str());
    // No form at all leaves just the form node, and the current node is then 0 because there is no
    // node 1.
    XHost none(nullptr, true, "", {});
    EXPECT_EQ(none.nodes.size(), 1u);
    EXPECT_EQ(none.current, 0u);
}

// A finished run's table lends its storage to the next host's copy, which
// reads the snapshot as it is, not what the earlier run changed.
TEST(XfaSnapshot, RecycledTablesReadTheSnapshotAfresh) {
    const auto form = wide_form(10);
    // The counter isn't tied to one host and other tests may have raised it, so only the
    // difference is checked.
    const std::uint64_t before = host::tables_reused();
    {
        // Each kind of leftover is made here: a longer value, a removed flag, an extra child index
        // and an extra node. A copy into the recycled storage has to overwrite or shrink away all
        // of them.
        XHost a(form, true, "", {});
        a.set_value(5, std::string(100, 'x'));
        a.nodes[3].removed = true;
        a.nodes[1].children.push_back(99);
        a.nodes.push_back(a.nodes[4]);
        // The nodes are moved out, so this host's table must not be used after this; the block
        // ends here for that reason.
        host::recycle(std::move(a.nodes));
    }
    XHost b(form, true, "form1[0].F3[0]", {});
    EXPECT_EQ(host::tables_reused(), before + 1);
    const auto fresh = host::flattened(*form);
    ASSERT_EQ(b.nodes.size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(b.nodes[i].value, fresh[i].value) << i;
        EXPECT_EQ(b.nodes[i].som, fresh[i].som) << i;
        EXPECT_EQ(b.nodes[i].children, fresh[i].children) << i;
        EXPECT_EQ(b.nodes[i].removed, fresh[i].removed) << i;
    }
    EXPECT_EQ(b.current, 5u);
    // A smaller table of another form is welcome too.
    host::recycle(host::flattened(*wide_form(2)));
    XHost c(form, true, "", {});
    EXPECT_EQ(host::tables_reused(), before + 2);
    EXPECT_EQ(c.nodes.size(), fresh.size());
    EXPECT_EQ(c.nodes[5].value, "v");
}

TEST(XfaModel, Clips) {
    const std::string three = "\xE2\x82\xAC";  // one character, three bytes
    std::string t3;
    // One character over the limit, in three-byte characters. The limit counts characters, not
    // bytes: 4,096 of them are 12,288 bytes, and the ellipsis adds 3.
    for (int i = 0; i < 4097; ++i) t3 += three;
    const struct {
        std::string in;
        std::size_t bytes;
        bool ellipsis;
    } cases[] = {
        {std::string(4096, 'a'), 4096, false},
        {std::string(4097, 'a'), 4099, true},
        {t3, 12288 + 3, true},
        {"", 0, false},
    };
    for (const auto& c : cases) {
        const std::string out = model::clip(c.in);
        EXPECT_EQ(out.size(), c.bytes);
        EXPECT_EQ(out.ends_with("\xE2\x80\xA6"), c.ellipsis);
    }
    // Unlike clip, clip_value adds no ellipsis, since the value is data and not text for display.
    // It reports the cut through the flag instead.
    EXPECT_EQ(model::clip_value(std::string(65537, 'x')), std::pair(std::string(65536, 'x'), true));
    model::XfaOutcome o;
    o.value = std::string(65537, 'x');
    model::clip_result(o);
    EXPECT_EQ(o.value->size(), 65536u);
    EXPECT_EQ(o.notes, std::vector<std::string>{"the script's result was longer than 65536 characters; it was cut"});
    model::XfaOutcome short_one;
    short_one.value = "ok";
    model::clip_result(short_one);
    EXPECT_TRUE(short_one.notes.empty());
    model::XfaOutcome none;
    // A missing result stays missing and doesn't become an empty text.
    model::clip_result(none);
    EXPECT_FALSE(none.value);
}

// The list is split at commas, the names are trimmed, and empty and repeated ones are left out.
// The first occurrence sets the order, so "b,a,b,a" gives b, a. Trimming also covers the wide
// space U+3000, written here as three bytes.
TEST(XfaModel, ResetNames) {
    const struct {
        std::string in;
        std::vector<std::string> want;
    } cases[] = {
        {"a , b ,  , a", {"a", "b"}},
        {"", {}},
        {" , ,, ", {}},
        {"\xE3\x80\x80x\xE3\x80\x80", {"x"}},
        {"b,a,b,a", {"b", "a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(model::reset_names(c.in), c.want) << c.in;
    std::string many;
    // The names all differ, so only the count limit can shorten the list: the first 200,000 stay,
    // ending at n199999.
    for (int i = 0; i < 200005; ++i) many += fmt::format("n{},", i);
    const auto names = model::reset_names(many);
    EXPECT_EQ(names.size(), model::kMaxResetNames);
    EXPECT_EQ(names.back(), "n199999");
}

// form1 (1) > Set (2..) : instances with the given max occurrences.
std::vector<host::HNode> set_form(int members, std::optional<std::uint64_t> max, std::uint64_t min = 1) {
    std::vector<host::HNode> t(1);
    t[0].name = "form";
    const auto f1 = formcalc_test::add(t, 0, "form1", host::kSubform);
    for (int i = 0; i < members; ++i) {
        const auto s = formcalc_test::add(t, f1, "Set", host::kSubform, "", static_cast<std::uint64_t>(i));
        t[s].repeatable = true;
        t[s].max_occurs = max;
        t[s].min_occurs = min;
        formcalc_test::add(t, s, "V", host::kField);
    }
    // A sibling behind the group, so that a test can tell insertion after the last member from
    // insertion at the end of the parent.
    formcalc_test::add(t, f1, "After", host::kField);
    return t;
}

// Adding, removing and setting the number of instances, held between each group's minimum and
// maximum and by a limit on additions per run. A request that can't be met in full goes as far as
// the limits let it.
TEST(XfaChanges, Instances) {
    {
        // Three members with a maximum of three: the addition returns nothing and records nothing.
        XHost h(set_form(3, 3), "", {});
        EXPECT_FALSE(h.add_instance(1, "Set"));
        EXPECT_TRUE(h.effects.empty());
    }
    {
        XHost h(set_form(2, 3), "", {});
        const auto before = h.nodes.size();
        const auto n = h.add_instance(1, "Set");
        ASSERT_TRUE(n);
        // The new node goes to the end of the table, so the indexes scripts already hold stay
        // valid. Its place among its siblings comes from the parent's child list alone.
        EXPECT_EQ(*n, before);
        EXPECT_EQ(h.nodes[*n].instance_index, 2u);
        EXPECT_EQ(h.nodes[1].children[2], *n);  // after the second member, before "After"
        EXPECT_EQ(h.nodes[*n].som, "form1[0].Set[2]");
        EXPECT_EQ(h.effects, std::vector<model::XfaEffect>{model::AddInstance{"form1[0].Set[2]"}});
    }
    {
        XHost h(set_form(1, std::nullopt), "", {});
        // Without a maximum in the form, the limit per run applies: the member already there plus
        // 999 additions make 1,000.
        h.set_instances(1, "Set", 1000000000);
        EXPECT_EQ(nodes::instances(h.nodes, 1, "Set").size(), 1000u);
        EXPECT_EQ(h.instances_added, 999u);
        h.set_instances(1, "Set", 5000);
        EXPECT_EQ(nodes::instances(h.nodes, 1, "Set").size(), 1000u);
        // The 1,001st addition of a run is refused.
        h.remove_instance(1, "Set", 0);
        EXPECT_TRUE(h.add_instance(1, "Set"));
        EXPECT_FALSE(h.add_instance(1, "Set"));
        // Zero is below the group's minimum of 1, so one member remains.
        h.set_instances(1, "Set", 0);
        EXPECT_EQ(nodes::instances(h.nodes, 1, "Set").size(), 1u);
    }
    {
        XHost h(set_form(1, std::nullopt), "", {});
        h.remove_instance(1, "Set", 0);
        EXPECT_EQ(nodes::instances(h.nodes, 1, "Set").size(), 1u);
        XHost g(set_form(3, std::nullopt), "", {});
        // The members behind the removed one move up, and their indexes and paths are rewritten:
        // Set[2] becomes Set[1]. The effect names the path the member had when it was removed.
        g.remove_instance(1, "Set", 0);
        const auto rest = nodes::instances(g.nodes, 1, "Set");
        ASSERT_EQ(rest.size(), 2u);
        EXPECT_EQ(g.nodes[rest[0]].instance_index, 0u);
        EXPECT_EQ(g.nodes[rest[1]].instance_index, 1u);
        EXPECT_EQ(g.nodes[rest[1]].som, "form1[0].Set[1]");
        EXPECT_EQ(g.effects, std::vector<model::XfaEffect>{model::RemoveInstance{"form1[0].Set[0]"}});
        // Two members are left, so index 2 is just past the end. Both calls are ignored and record
        // no effect.
        g.remove_instance(1, "Set", 2);
        g.remove_instance(1, "Set", UINT64_MAX);
        EXPECT_EQ(g.effects.size(), 1u);
        // The minimum stays.
        XHost m(set_form(3, std::nullopt, 3), "", {});
        m.set_instances(1, "Set", 0);
        EXPECT_EQ(nodes::instances(m.nodes, 1, "Set").size(), 3u);
    }
}

TEST(XfaChanges, NodeStates) {
    XHost h(sample_form(), "", {});
    // The node index says what to change in the table, while the path inside the effect is
    // recorded as given: "x" isn't compared with the node's own path.
    h.set_state(9, model::SetPresence{"x", "hidden"});
    h.set_state(9, model::SetAccess{"x", "readOnly"});
    // There is no such node, so nothing in the table changes, yet the effect is still recorded,
    // which makes three in all.
    h.set_state(999, model::SetAccess{"y", "open"});
    EXPECT_EQ(h.nodes[9].presence, "hidden");
    EXPECT_EQ(h.nodes[9].access, "readOnly");
    EXPECT_EQ(h.effects.size(), 3u);
    h.nodes[10].removed = true;
    EXPECT_FALSE(h.set_value(10, "x"));
    EXPECT_FALSE(h.set_value(999, "x"));
    h.nodes[9].formatted = "9.00";
    EXPECT_TRUE(h.set_value(9, "9"));
    // A new value discards the formatted text, which was made from the old one and would otherwise
    // be shown beside it.
    EXPECT_FALSE(h.nodes[9].formatted);
}

// A choice list's items: the template's display and save lists, items
// added one at a time up to the list limit (each added text charged once,
// however often the list is recorded again), a value no item saves cleared.
TEST(XfaChanges, ChoiceListItems) {
    using xfa_props_test::el;
    using xfa_props_test::text_el;
    // Two display texts but only one saved value, so the second item has to save its display text.
    auto h = xfa_props_test::host_with(xfa_props_test::props(
        {el("ui", {}, {el("choiceList")}), el("items", {}, {text_el("text", "One"), text_el("text", "Two")}),
         el("items", {{"save", "1"}}, {text_el("text", "1")})}));
    constexpr std::uint64_t F = 2, D = 3;
    EXPECT_TRUE(h.is_choice_list(F));
    EXPECT_FALSE(h.is_choice_list(D));
    // Each pair holds the saved value first and the display text second: "One" saves "1", and
    // "Two" stands for both.
    EXPECT_EQ(h.list_items(F), (host::ListItems{{"1", "One"}, {"Two", "Two"}}));
    EXPECT_EQ(h.bound_item(F, "One"), "1");
    // A text that no item displays is handed back unchanged.
    EXPECT_EQ(h.bound_item(F, "Nine"), "Nine");
    EXPECT_EQ(h.item_at(F, 1, true), std::optional<std::string>("Two"));
    EXPECT_FALSE(h.item_at(F, 2, false));
    ASSERT_TRUE(h.set_value(F, "1"));
    // The list starts with two items, so the first 9,998 additions fill it, ending with s09997.
    // The rest are left out without counting as refused text.
    for (int i = 0; i < 10100; ++i) h.add_item(F, fmt::format("s{:05}", i), fmt::format("item {:05}", i));
    const auto items = h.list_items(F);
    ASSERT_EQ(items.size(), host::kMaxListItems);
    EXPECT_EQ(items.back(), (std::pair<std::string, std::string>{"s09997", "item 09997"}));
    EXPECT_EQ(h.refused_text, 0u);
    // An addition brings 16 bytes of new text, about 160,000 for those that fit. Charging the
    // whole list at each addition would use up the 32 MiB budget long before the end.
    EXPECT_LT(h.text_total, 400000u);
    // One effect for the list, the last one recorded, and the value kept.
    std::size_t lists = 0;
    for (const auto& e : h.effects)
        if (const auto* l = std::get_if<model::SetItems>(&e)) {
            ++lists;
            EXPECT_EQ(l->items.size(), host::kMaxListItems);
        }
    EXPECT_EQ(lists, 1u);
    EXPECT_EQ(h.nodes[F].value, "1");
    // With true, the entries are read in pairs, display text then saved value: "a" saves "x". The
    // odd one left over, "b", serves as both.
    h.set_items(F, host::items_from_list("a,x,b", true));
    EXPECT_EQ(h.list_items(F), (host::ListItems{{"x", "a"}, {"b", "b"}}));
    // No item of the new list saves "1", so the value is cleared.
    EXPECT_EQ(h.nodes[F].value, "");
    EXPECT_EQ(host::items_from_list("", false), host::ListItems{});
    // An empty entry between commas is an item of its own, but an empty list gives no items at
    // all.
    EXPECT_EQ(host::items_from_list("a,,b", false), (host::ListItems{{"a", "a"}, {"", ""}, {"b", "b"}}));
    // Nothing on other nodes.
    h.add_item(D, "x", "x");
    EXPECT_TRUE(h.list_items(D).empty());
}

TEST(XfaChanges, PropertyWrites) {
    using xfa_props_test::el;
    auto h = xfa_props_test::host_with(xfa_props_test::props({xfa_props_test::border(2)}));
    constexpr std::uint64_t F = 2;
    // 64 attributes per element; rewriting one of them still works.
    for (int i = 0; i < 100000; ++i) h.write_prop(F, "caption#0", fmt::format("a{}", i % 70), "v");
    EXPECT_EQ(h.writes[F]["caption#0"].attrs.size(), host::kMaxAttributes);
    // 100,000 writes are 1,428 full rounds of 70 and 40 more. Accepted are 1,428 × 64 + 40 =
    // 91,432, so 8,568 are dropped.
    EXPECT_EQ(h.dropped_attributes, 100000u - (100000u / 70) * 64 - std::min<std::uint64_t>(100000 % 70, 64));
    h.write_prop(F, "caption#0", "a3", "new");
    EXPECT_EQ(props::attr(h, F, "caption#0", "a3"), std::optional<std::string>("new"));
    // Text writes replace the text; attribute writes the pair.
    h.put_prop(F, "caption#0/value#0/text#0", std::nullopt, "one");
    h.put_prop(F, "caption#0/value#0/text#0", std::nullopt, "two");
    EXPECT_EQ(props::content(h, F, "caption#0/value#0/text#0"), "two");
    // Property writes are kept in the host's writes, by node and element path, and don't take
    // slots in the list of effects.
    EXPECT_TRUE(h.effects.empty());
    // Colours.
    h.set_color(F, "borderColor", "1,2,3");
    for (int e = 0; e < 4; ++e)
        EXPECT_EQ(props::attr(h, F, fmt::format("border#0/edge#{}/color#0", e), "value"),
                  std::optional<std::string>("1,2,3"));
    // Edge 3 was copied from edge 1 before its colour was written.
    EXPECT_EQ(props::attr(h, F, "border#0/edge#3", "thickness"), std::optional<std::string>("2pt"));
    // A missing edge isn't simply a copy of the last one given: edge 2 has 1pt where edge 3 has
    // 2pt.
    EXPECT_EQ(props::attr(h, F, "border#0/edge#2", "thickness"), std::optional<std::string>("1pt"));
    h.set_color(F, "fillColor", "9,9,9");
    h.set_color(F, "fontColor", "8,8,8");
    EXPECT_EQ(props::attr(h, F, "border#0/fill#0/color#0", "value"), std::optional<std::string>("9,9,9"));
    EXPECT_EQ(props::attr(h, F, "font#0/fill#0/color#0", "value"), std::optional<std::string>("8,8,8"));
    const auto before = h.writes[F].size();
    // A name set_color doesn't know writes nothing.
    h.set_color(F, "textColor", "1,1,1");
    EXPECT_EQ(h.writes[F].size(), before);
    EXPECT_TRUE(h.effects.empty());
}

// Writing to an edge the form lacks first copies an existing edge, so that its other properties
// aren't lost. Copied text has a budget of its own.
TEST(XfaChanges, CopiedTextLimit) {
    auto h = xfa_props_test::host_with(xfa_props_test::props({xfa_props_test::border(1)}));
    // Three bytes of room against the 29 the copy needs. The copy is skipped and charges nothing,
    // but the write itself still goes through.
    h.copied_text = host::kMaxCopiedText - 3;
    h.write_prop(2, "border#0/edge#2", "stroke", "dashed");
    // No copy: the edge holds only what was written.
    EXPECT_EQ(h.writes[2].size(), 1u);
    EXPECT_EQ(h.copied_text, host::kMaxCopiedText - 3);
    auto g = xfa_props_test::host_with(xfa_props_test::props({xfa_props_test::border(1)}));
    g.write_prop(2, "border#0/edge#2", "stroke", "dashed");
    EXPECT_EQ(g.writes[2].size(), 2u);
    // The copy makes two entries, the edge and its colour. Names count as well as values:
    // "thickness" and "1pt" are 12 bytes, and "color#0", "value" and "0,0,0" are 17, 29 together.
    EXPECT_EQ(g.copied_text, std::string("thickness1pt").size() + std::string("color#0value0,0,0").size());
    // Already made: not copied again.
    g.write_prop(2, "border#0/edge#2/color#0", "value", "1");
    EXPECT_EQ(g.copied_text, 29u);
}

// Validation settings become writes under validate#0. A message goes to the text element named
// after its test, which is made if there is none.
TEST(XfaChanges, Validation) {
    using xfa_props_test::el;
    using xfa_props_test::text_el;
    const auto field = xfa_props_test::props(
        {el("validate", {}, {el("message", {}, {text_el("text", "old", {{"name", "formatTest"}})})})});
    auto h = xfa_props_test::host_with(field);
    constexpr std::uint64_t F = 2;
    h.set_validation(F, "mandatory", "optional");
    EXPECT_TRUE(h.writes.empty());
    h.set_validation(F, "mandatory", "error");
    EXPECT_EQ(props::attr(h, F, "validate#0", "nullTest"), std::optional<std::string>("error"));
    h.set_validation(F, "formatMessage", "new format");
    // The form's text 0 is named formatTest, so the new message replaces it in place.
    EXPECT_EQ(props::content(h, F, "validate#0/message#0/text#0"), "new format");
    h.set_validation(F, "mandatoryMessage", "fill it");
    // No text is named nullTest, so one is made and named. Its position depends on the test, not
    // on the order of calls: the mandatory message comes first here and takes 3, the validation
    // message later takes 1.
    EXPECT_EQ(props::content(h, F, "validate#0/message#0/text#3"), "fill it");
    EXPECT_EQ(props::attr(h, F, "validate#0/message#0/text#3", "name"), std::optional<std::string>("nullTest"));
    h.set_validation(F, "mandatoryMessage", "again");
    // The text made by the first call is found again by its name and isn't made twice.
    EXPECT_EQ(props::content(h, F, "validate#0/message#0/text#3"), "again");
    h.set_validation(F, "validationMessage", "bad");
    EXPECT_EQ(props::attr(h, F, "validate#0/message#0/text#1", "name"), std::optional<std::string>("scriptTest"));
    // Without a message in the form definition.
    auto g = xfa_props_test::host_with(xfa_props_test::props({}));
    g.set_validation(F, "validationMessage", "v");
    // With no message texts in the form there is nothing to step around, so the new one starts at
    // 0.
    EXPECT_EQ(props::content(g, F, "validate#0/message#0/text#0"), "v");
    const auto size = g.writes[F].size();
    g.set_validation(F, "other", "v");
    EXPECT_EQ(g.writes[F].size(), size);
    // One unnamed template text is the message of any test.
    auto u = xfa_props_test::host_with(
        xfa_props_test::props({el("validate", {}, {el("message", {}, {text_el("text", "t")})})}));
    u.set_validation(F, "formatMessage", "f");
    EXPECT_EQ(props::content(u, F, "validate#0/message#0/text#0"), "f");
    EXPECT_TRUE(h.effects.empty() && g.effects.empty() && u.effects.empty());
}

}  // namespace
