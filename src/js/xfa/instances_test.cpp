// Instance managers through the real engine over a small form with
// repeated subforms: counts and limits, additions, removals and set counts
// through the run's host, and the SOM expressions of what moved.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "js/engine.h"
#include "js/host.h"
#include "js/test_context.h"
#include "js/xfa/cases_fixture_test.h"
#include "js/xfa/host.h"
#include "js/xfa/instances.h"
#include "js/xfa/model.h"
#include "js/xfa/objects.h"

namespace xfa_instances_test {
namespace {

using namespace dovel_js::xfa;
using dovel_js::testing::Ran;
using host::HNode;
using host::XHost;

enum : std::uint64_t { kRoot = 0, kForm1, kPage };

// form > form1 > page > row[0..2] (repeatable, min 1, max 5; each with a
// field cell; row[0] also holds line[0..3], repeatable), opt (repeatable,
// min 0, unbounded), one (repeatable, min 0, only instance), fixed (not
// repeatable).
std::vector<HNode> table() {
    xfa_cases_test::Table built;
    auto& t = built.nodes;
    const auto add = [&](std::uint64_t parent, std::string name, std::uint8_t kind) {
        return built.add(parent, std::move(name), kind);
    };
    add(kRoot, "form1", host::kSubform);
    add(kForm1, "page", host::kSubform);
    for (int r = 0; r < 3; ++r) {
        const auto row = add(kPage, "row", host::kSubform);
        t[row].repeatable = true;
        t[row].min_occurs = 1;
        t[row].max_occurs = 5;
        add(row, "cell", host::kField);
        if (r == 0)
            for (int l = 0; l < 4; ++l) t[add(row, "line", host::kSubform)].repeatable = true;
    }
    t[add(kPage, "opt", host::kSubform)].repeatable = true;
    t[add(kPage, "one", host::kSubform)].repeatable = true;
    add(kPage, "fixed", host::kSubform);
    return t;
}

struct Realm {
    std::unique_ptr<dovel_js::engine::Context> ctx = dovel_js::testing::realm();
    std::shared_ptr<XHost> h = std::make_shared<XHost>(table(), "", host::Settings{});

    Realm() {
        host::install(*ctx, h);
        const auto put = ctx->protect([&] {
            duk_context* d = ctx->duk();
            duk_push_global_object(d);
            nodes::node_object(d, kPage);
            duk_put_prop_string(d, -2, "page");
            nodes::node_object(d, kPage + 1);
            duk_put_prop_string(d, -2, "row0");
            instances::manager(d, kPage, "none");
            duk_put_prop_string(d, -2, "none");
            duk_pop(d);
        });
        EXPECT_TRUE(put);
    }
    Ran run(const std::string& source) { return dovel_js::testing::run(*ctx, source); }
};

using xfa_cases_test::Case;

// Each case runs in a fresh realm.
void run_cases(const std::vector<Case>& cases) { xfa_cases_test::run_fresh<Realm>(cases); }

TEST(XfaInstances, Members) {
    run_cases({
        {"var m = page._row; [m.count, m.min, m.max, m.className].join()", "3,1,5,instanceManager"},
        {"row0.instanceManager.count", "3"},
        {"page._opt.min + ',' + page._opt.max", "0,-1"},
        {"[none.count, none.min, none.max, none.addInstance()].join()", "0,0,-1,"},
        {"none.addInstance() === null", "true"},
        {"var m = page._row; m.addInstance === m.insertInstance", "true"},
        {"page._row.moveInstance(0, 2) === undefined && page._row.count === 3", "true"},
        {"Object.keys(page._row).indexOf('count') >= 0", "true"},
        {"var m = page._row; m.parent === undefined && m.name === undefined", "true"},
        {"page._missing === undefined", "true"},
    });
}

TEST(XfaInstances, Adding) {
    run_cases({
        {"var n = page._row.addInstance(); n.name + ' ' + n.index + ' ' + n.somExpression",
         "row 3 form1[0].page[0].row[3]"},
        {"page._row.addInstance().cell.somExpression", "form1[0].page[0].row[3].cell[0]"},
        // The copy of a model with four repeated rows holds the first only.
        {"var n = page._row.addInstance(); n._line.count + ':' + n.resolveNodes('line[*]').length", "1:1"},
        {"page._row.insertInstance(0).index", "3"},
        {"var m = page._row; m.addInstance(); m.addInstance(); m.count", "5"},
        {"var m = page._row; m.addInstance(); [m.min, m.max, m.count].join()", "1,5,4"},
        // The new instance follows the last one among the parent's children.
        {"page._row.addInstance(); page.nodes.item(3).somExpression", "form1[0].page[0].row[3]"},
        {"page.fixed.instanceManager.addInstance() === null", "true"},
        {"var m = page._opt; m.count = 5000; m.count", "1000"},
        {"page._opt.setInstances(1e9); page._opt.count", "1000"},
    });
}

TEST(XfaInstances, RemovingAndSetting) {
    run_cases({
        {"page._one.removeInstance(0); page._one.count", "1"},
        {"var m = page._row; m.removeInstance(0); m.removeInstance(0); m.count", "1"},
        {"page._row.removeInstance(3); page._row.count", "3"},
        {"page._row.addInstance(); page._row.removeInstance(1); var l = page.resolveNodes('row[*]');"
         "[l.length, l.item(1).index, l.item(2).index, l.item(1).somExpression, l.item(2).cell.somExpression].join()",
         "3,1,2,form1[0].page[0].row[1],form1[0].page[0].row[2].cell[0]"},
        {"page._row.removeInstance(1.9); page._row.count", "2"},
        {"page._row.count = 2; page._row.count", "2"},
        {"page._row.setInstances(4.7); page._row.count", "4"},
        {"page._row.setInstances(9); page._row.count", "5"},
        {"page._row.setInstances(0); page._row.count", "1"},
        {"var m = page._row; m.count = -1; m.count = 'x'; m.count = NaN; m.count = Infinity; m.count", "3"},
        {"var m = page._row; m.setInstances(-0); m.setInstances(); m.removeInstance(); m.count", "1"},
        {"page._row.setInstances({ valueOf: function () { throw new Error('boom'); } })", "Error: boom", false},
        {"page._row.removeInstance({ valueOf: function () { throw new Error('boom'); } })", "Error: boom", false},
    });
}

// Past the set's maximum or minimum a viewer throws; so does a move it
// cannot make. A move carries the values of the instances it passes.
TEST(XfaInstances, LimitsThrowAndMovesCarryValues) {
    const std::string most = "RangeError: " + fmt::format(fmt::runtime(instances::kAtMostInstances), "row", 5);
    const std::string fewest = "RangeError: " + fmt::format(fmt::runtime(instances::kAtLeastInstances), "row", 1);
    const std::string no_move = "RangeError: " + fmt::format(fmt::runtime(instances::kCannotMove), "row");
    const std::string values = "var l = page.resolveNodes('row[*]'); var v = []; "
                               "for (var i = 0; i < l.length; ++i) v.push(l.item(i).cell.rawValue); v.join();";
    const std::string filled = "var l0 = page.resolveNodes('row[*]'); for (var i = 0; i < 3; ++i) "
                               "l0.item(i).cell.rawValue = 'v' + i;";
    const std::string m02 = filled + "page._row.moveInstance(0, 2);" + values;
    const std::string m20 = filled + "page._row.moveInstance(2, 0);" + values;
    const std::string m11 = filled + "page._row.moveInstance(1, 1);" + values;
    const std::string m01 = filled + "page._row.moveInstance(0, 1); page._row.count";
    run_cases({
        {"var m = page._row; m.addInstance(); m.addInstance(); m.addInstance()", most.c_str(), false},
        {"var m = page._row; m.addInstance(); m.addInstance(); try { m.addInstance() } catch (e) {} m.count", "5"},
        {"var m = page._row; m.removeInstance(0); m.removeInstance(0); m.removeInstance(0)", fewest.c_str(), false},
        {"var m = page._row; m.count = 1; try { m.removeInstance(0) } catch (e) {} m.count", "1"},
        // A set whose minimum is 0 keeps its only instance, as before.
        {"page._one.removeInstance(0); page._one.count", "1"},
        {m02.c_str(), "v1,v2,v0"},
        {m20.c_str(), "v2,v0,v1"},
        {m11.c_str(), "v0,v1,v2"},
        {m01.c_str(), "3"},
        {"page._row.moveInstance(0, 3)", no_move.c_str(), false},
        {"page._row.moveInstance(-1, 0)", no_move.c_str(), false},
        {"page._row.moveInstance(0)", no_move.c_str(), false},
    });
}

TEST(XfaInstances, MovesAreRecordedAsValues) {
    Realm r;
    EXPECT_TRUE(r.run("var l = page.resolveNodes('row[*]'); l.item(0).cell.rawValue = 'a'; "
                      "l.item(1).cell.rawValue = 'b'; page._row.moveInstance(0, 1); 1")
                    .ok);
    // A later value of a field replaces its earlier one.
    const std::vector<model::XfaEffect> want = {model::SetValue{"form1[0].page[0].row[0].cell[0]", "b"},
                                                model::SetValue{"form1[0].page[0].row[1].cell[0]", "a"}};
    EXPECT_EQ(r.h->effects, want);
}

TEST(XfaInstances, RecordsEffects) {
    Realm r;
    EXPECT_TRUE(r.run("var m = page._row; m.addInstance(); m.removeInstance(0); m.addInstance(); 1").ok);
    const std::vector<model::XfaEffect> want = {model::AddInstance{"form1[0].page[0].row[3]"},
                                                model::RemoveInstance{"form1[0].page[0].row[0]"},
                                                model::AddInstance{"form1[0].page[0].row[3]"}};
    EXPECT_EQ(r.h->effects, want);
    EXPECT_EQ(r.h->instances_added, 2u);
}

TEST(XfaInstances, RefusalsRecordNothing) {
    Realm r;
    EXPECT_TRUE(r.run("page._one.removeInstance(0); none.addInstance(); page._row.count = -3; page._row.setInstances(3);"
                      "page.fixed.instanceManager.addInstance(); 1")
                    .ok);
    EXPECT_TRUE(r.h->effects.empty());
}

TEST(XfaInstances, WithoutHost) {
    Realm r;
    EXPECT_TRUE(r.run("var m = page._row; 1").ok);
    host::take(*r.ctx);
    for (const char* s : {"m.count", "m.addInstance()", "m.removeInstance(0)", "m.setInstances(1)", "m.count = 1",
                          "m.moveInstance(0, 1)"}) {
        const Ran got = r.run(s);
        EXPECT_FALSE(got.ok) << s;
        EXPECT_TRUE(got.text.starts_with("TypeError: the XFA script host is not set up")) << s << " → " << got.text;
    }
    const auto made = r.ctx->protect([&] { instances::manager(r.ctx->duk(), kPage, "row"); });
    EXPECT_FALSE(made.has_value());
}

TEST(XfaInstances, TargetOfHiddenRecord) {
    Realm r;
    struct T {
        const char* record;
        std::uint64_t parent;
        const char* name;
    };
    const T cases[] = {
        {"({parent: 2, name: 'row'})", 2, "row"},      {"({parent: -5, name: 'a'})", 0, "a"},
        {"({parent: 2.9, name: 7})", 2, "7"},          {"({parent: 1e30, name: ''})", UINT64_MAX, ""},
        {"({parent: Infinity, name: 'x'})", UINT64_MAX, "x"}, {"({parent: NaN, name: 'x'})", 0, "x"},
        {"({parent: '3', name: 'x'})", 3, "x"},        {"({parent: -Infinity, name: 'x'})", 0, "x"},
    };
    for (const auto& c : cases) {
        std::pair<std::uint64_t, std::string> got;
        auto& ctx = *r.ctx;
        ASSERT_TRUE(ctx.evaluate(c.record, "input", false)) << c.record;
        EXPECT_TRUE(ctx.protect([&] { got = instances::target_of(ctx.duk(), -1); })) << c.record;
        duk_pop(ctx.duk());
        EXPECT_EQ(got.first, c.parent) << c.record;
        EXPECT_EQ(got.second, c.name) << c.record;
    }
}

}  // namespace
}  // namespace xfa_instances_test
