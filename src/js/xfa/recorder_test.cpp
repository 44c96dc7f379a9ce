// The XFA host's node table and recorder: SOM resolution, the lookups,
// effect coalescing and limits, instance changes.
#include <gtest/gtest.h>

#include "js/formcalc/fixture_test.h"
#include "js/xfa/host.h"
#include "js/xfa/model.h"
#include "js/xfa/nodes.h"

namespace {

using namespace dovel_js::xfa;
using formcalc_test::sample_form;

TEST(XfaNodes, ResolveSom) {
    const auto t = sample_form();
    // Row[1] (5) is the current node.
    const struct {
        std::string expr;
        std::vector<std::uint64_t> want;
    } cases[] = {
        {"", {5}},
        {"  ", {5}},
        {"$", {5}},
        {"this", {5}},
        {"$form", {0}},
        {"xfa.form.form1", {1}},
        {"$record.form1.Page1", {2}},
        {"xfa.datasets.data", {0}},
        {"Amount", {6}},
        {"Total", {9}},
        {"Row", {3}},
        {"Row[*]", {3, 5, 7}},
        {"Row[2].Amount", {8}},
        {"Row[+2]", {7}},
        {"Row[3]", {}},
        {"Row[-1]", {}},
        {"Row[1.0]", {}},
        {"Row[]", {}},
        {"Row[ 1 ]", {5}},
        {"Row[99999999999999999999999]", {}},
        {"Row[*].Amount", {4, 6, 8}},
        {"parent", {2}},
        {"$.parent.Total", {9}},
        {"..Deep", {}},
        {"$form..Deep", {12}},
        {"$form..Row[*]", {3, 5, 7}},
        {"form1..Amount[0]", {4}},
        {"Page1[0]..Amount", {4}},
        {"xfa.form[0]", {}},
        {"a.[1]", {}},
        {"$formX", {}},
        {"Row[0]Amount", {4}},
        {"Row[1", {5}},
        {"Nope", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(nodes::resolve_som(t, 5, c.expr), c.want) << c.expr;
}

TEST(XfaNodes, LookupsSkipRemovedAndOutsideNodes) {
    auto t = sample_form();
    t[5].removed = true;
    t[2].children.push_back(999);
    EXPECT_EQ(nodes::instances(t, 2, "Row"), (std::vector<std::uint64_t>{3, 7}));
    EXPECT_EQ(nodes::instances(t, 999, "Row"), std::vector<std::uint64_t>{});
    EXPECT_EQ(nodes::child_named(t, 2, "Total"), std::optional<std::uint64_t>(9));
    EXPECT_EQ(nodes::descendants_named(t, 0, "Amount", 0), (std::vector<std::uint64_t>{4, 8}));
    EXPECT_EQ(nodes::descendants_named(t, 0, "Amount", 65), std::vector<std::uint64_t>{});
}

TEST(XfaHost, CurrentNode) {
    EXPECT_EQ(host::XHost(sample_form(), "form1[0].Page1[0].Total[0]", {}).current, 9u);
    EXPECT_EQ(host::XHost(sample_form(), "nothing", {}).current, 1u);
    std::vector<host::HNode> root(1);
    EXPECT_EQ(host::XHost(root, "", {}).current, 0u);
}

TEST(XfaHost, RecordingCoalescesAndBounds) {
    host::XHost h(sample_form(), "", {});
    EXPECT_TRUE(h.set_value(9, "1"));
    EXPECT_TRUE(h.set_value(9, "2"));
    ASSERT_EQ(h.effects.size(), 1u);
    EXPECT_EQ(h.effects[0], model::XfaEffect(model::SetValue{"form1[0].Page1[0].Total[0]", "2"}));
    EXPECT_EQ(h.nodes[9].value, "2");
    EXPECT_FALSE(h.set_value(2, "x"));  // a subform takes no value
    EXPECT_TRUE(h.add_instance(2, "Row"));
    EXPECT_TRUE(h.set_value(9, "3"));
    EXPECT_EQ(h.effects.size(), 3u);  // the instance change is a barrier
    // A 70,000-character value is cut to 65,536 characters.
    EXPECT_TRUE(h.set_value(10, std::string(70000, 'a')));
    EXPECT_EQ(h.nodes[10].value.size(), 65536u);
    EXPECT_EQ(h.cut_values, 1u);
    // The 101st message box is dropped.
    for (int i = 0; i < 101; ++i) h.push(model::MessageBox{"m", std::nullopt, 0, 0});
    EXPECT_EQ(h.dropped_messages, 1u);
    // The 10,001st effect is dropped; a later write to a recorded field still replaces it.
    while (h.effects.size() < host::kMaxEffects) h.push(model::Beep{});
    h.push(model::Beep{});
    EXPECT_EQ(h.dropped_effects, 1u);
    EXPECT_TRUE(h.set_value(9, "4"));
    EXPECT_EQ(h.dropped_effects, 1u);
    // Long texts of pushed effects are clipped.
    h.effects.clear();
    host::XHost g(sample_form(), "", {});
    g.push(model::OpenUrl{std::string(5000, 'u')});
    EXPECT_EQ(std::get<model::OpenUrl>(g.effects[0]).url.size(), 4096u + 3);
}

TEST(XfaHost, Instances) {
    host::XHost h(sample_form(), "", {});
    // Adding copies the first row after the last one and numbers it.
    const auto added = h.add_instance(2, "Row");
    ASSERT_TRUE(added);
    EXPECT_EQ(h.nodes[*added].som, "form1[0].Page1[0].Row[3]");
    EXPECT_EQ(h.nodes[h.nodes[*added].children[0]].som, "form1[0].Page1[0].Row[3].Amount[0]");
    EXPECT_EQ(h.nodes[h.nodes[*added].children[0]].value, "");
    EXPECT_EQ(nodes::instances(h.nodes, 2, "Row").size(), 4u);
    // Removing position 1 renumbers the later ones.
    h.remove_instance(2, "Row", 1);
    const auto rows = nodes::instances(h.nodes, 2, "Row");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(h.nodes[rows[1]].som, "form1[0].Page1[0].Row[1]");
    EXPECT_EQ(h.nodes[rows[1]].instance_index, 1u);
    // The maximum of 10 bounds set_instances; one instance always remains.
    h.set_instances(2, "Row", 5000);
    EXPECT_EQ(nodes::instances(h.nodes, 2, "Row").size(), 10u);
    h.set_instances(2, "Row", 0);
    EXPECT_EQ(nodes::instances(h.nodes, 2, "Row").size(), 1u);
    // A set without the repeatable flag takes no new instance.
    EXPECT_FALSE(h.add_instance(2, "Total"));
    EXPECT_FALSE(h.add_instance(2, "Nothing"));
}

TEST(XfaModel, ResetNamesAndClips) {
    EXPECT_EQ(model::reset_names(" a , b,,a \xC2\xA0"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(model::reset_names(""), std::vector<std::string>{});
    EXPECT_EQ(model::clip_value(std::string(65536, 'x')).second, false);
    EXPECT_EQ(model::clip_value(std::string(65537, 'x')).first.size(), 65536u);
}

}  // namespace
