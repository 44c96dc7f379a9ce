// Value writes, data resets and the field maps of the XFA script runner,
// over a small generated form with one field of each kind.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "engine/session.h"
#include "engine/xfa/runner.h"
#include "forms/field.h"
#include "forms/read/reader.h"
#include "engine/xfa/test_forms.h"
#include "xfa/data/path.h"
#include "xfa/script.h"

namespace {

namespace xfa_values_test {

using namespace dovel_engine;
using namespace dovel_engine::xfa;
namespace fx = dovel_js::xfa::model;

using test_forms::kinds_form;
using test_forms::open_form;

// The names of the laid-out fields by their SOM paths.
constexpr const char* kT = "form1[0].t[0]";
// A check box at the same data node as kT, with a SOM path of its own. A write to either path
// reaches both fields, but the addressed one decides the data text.
constexpr const char* kT2 = "form1[0].ar[0].t[0]";

// c starts off, and r has no element at all, so a write to r has to create its node; h has data
// but no laid-out field.
const std::string kData = "<t>hello</t><c>No</c><l><value>a</value></l><h>set</h>";

// The template turns the SOM path into a data path, so kT and kT2 give equal results here.
dovel_xfa::data::DataPath path_of(const Runner& r, const std::string& som) {
    return dovel_xfa::data::path::data_path(r.form().root, som);
}

TEST(XfaFieldMaps, SomDataPathAndFieldInfos) {
    auto f = open_form(kinds_form(kData));
    ASSERT_TRUE(f.form);
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    const auto& names = r.by_som();
    EXPECT_EQ(names.at(kT), "t");
    EXPECT_EQ(names.at(kT2), "t_2");
    EXPECT_EQ(names.size(), r.field_objects.size());
    // field_objects_by_som gives each path a name and an object reference; the runner keeps these
    // in two maps, which must agree with it entry by entry.
    for (const auto& [som, entry] : dovel_xfa::script::field_objects_by_som(f.cos)) {
        EXPECT_EQ(names.at(som), entry.first);
        EXPECT_EQ(r.field_objects.at(som), entry.second);
    }
    EXPECT_FALSE(names.contains("form1[0].h[0]")) << "hidden: not laid out";
    // A text field and a check box at one data node, in byte order.
    EXPECT_EQ(r.fields_by_data.at(path_of(r, kT)), (std::vector<std::string>{"t", "t_2"}));
    const auto& infos = r.fields();
    // The members are given in the order values, on, multi, kind; a text field has the on text 1
    // too.
    EXPECT_EQ(infos.at("t"), (FieldInfo{{"hello"}, "1", false, dovel_forms::FieldKind::Text}));
    EXPECT_EQ(infos.at("t_2").kind, dovel_forms::FieldKind::CheckBox);
    EXPECT_EQ(infos.at("t_2").on, "on");
    EXPECT_EQ(infos.at("c").on, "Yes");
    EXPECT_TRUE(infos.at("l").multi);
    EXPECT_FALSE(infos.at("k").multi) << "a combo box";
    EXPECT_EQ(infos.at("k").kind, dovel_forms::FieldKind::Combo);
    EXPECT_EQ(infos.at("l").values, std::vector<std::string>{"a"});
    EXPECT_EQ(infos.at("r").kind, dovel_forms::FieldKind::Radio);
    // Built once, and again only after a relayout.
    r.set_value(kT, "one");
    r.set_value(kT, "two");
    // set_value updates the cached infos in place, so two writes cost one map build and one
    // reading of the fields.
    EXPECT_EQ(r.map_builds, 1u);
    EXPECT_EQ(r.field_reads, 1u);
    ASSERT_TRUE(r.relayout());
    // The relayout only drops both caches; the write after it builds them anew, which takes each
    // count from 1 to 2.
    EXPECT_FALSE(r.field_names);
    EXPECT_FALSE(r.field_infos);
    r.set_value(kT, "three");
    EXPECT_EQ(r.map_builds, 2u);
    EXPECT_EQ(r.field_reads, 2u);
}

TEST(XfaFieldMaps, ACheckBoxWithoutAnOnStateIsOnWithOne) {
    auto f = open_form(kinds_form(kData));
    for (const auto& field : dovel_forms::read::enumerate(f.cos).fields) {
        if (field.name != "c") continue;
        for (const auto& w : field.widgets) {
            // Works on a copy of the widget object, which takes effect once it is set back under
            // the same number and generation.
            auto object = *f.cos.get(w.reference.num, w.reference.generation);
            // AP holds the appearances by state name, which is where a check box's on name comes
            // from; without it the runner falls back to 1.
            object.as_dict_mut()->remove("AP");
            f.cos.set(w.reference.num, w.reference.generation, std::move(object));
        }
    }
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    EXPECT_EQ(r.fields().at("c").on, "1");
}

TEST(XfaFieldMaps, AFormWithoutSomPathsHasEmptyMaps) {
    auto f = open_form(kinds_form(kData));
    // The same document with the fields' SOM paths taken away.
    for (const auto& [som, entry] : dovel_xfa::script::field_objects_by_som(f.cos)) {
        auto object = *f.cos.get(entry.second.num, entry.second.generation);
        object.as_dict_mut()->remove("DVSom");
        f.cos.set(entry.second.num, entry.second.generation, std::move(object));
    }
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    EXPECT_TRUE(r.by_som().empty());
    EXPECT_TRUE(r.field_objects.empty());
    EXPECT_TRUE(r.fields_by_data.empty());
    // No field is found by SOM path or by data path, so nothing becomes pending. The data path
    // comes from the template and not from DVSom, so x still replaces hello there.
    r.set_value(kT, "x");
    EXPECT_TRUE(r.pending_values.empty());
    EXPECT_EQ(r.data->value_at(path_of(r, kT)), "x") << "the data is still written";
}

TEST(XfaSetValue, EachFieldAtTheDataPathTakesTheValueByItsKind) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::string som;
        std::string value;
        // Must match exactly: a field at the node whose value does not change may not appear.
        std::map<std::string, V> pending;
        std::optional<std::string> data;  // the data value afterwards; none: no node
        // Goes up by one per effective write, however many fields it touches: "on" at kT2 changes
        // t and t_2 yet counts 1.
        std::uint64_t counted;
        // Data operations recorded; 0 when the node already holds the text, or when the text is
        // empty and there is no node.
        std::size_t ops;
    };
    // Two rows show that fields and data move separately. "zzz" at kT2: t takes zzz, the box was
    // off and stays off, and as the addressed field it makes the data empty. "No" at c: the box is
    // already off, so nothing is pending, but the data goes from No to empty, which is one
    // operation.
    const Case cases[] = {
        {"text, with the check box at its node", kT, "hi", {{"t", {"hi"}}}, "hi", 1, 1},
        {"the same value changes nothing", kT, "hello", {}, "hello", 0, 0},
        {"the check box's own value: both fields", kT2, "on", {{"t", {"on"}}, {"t_2", {"on"}}},
         "on", 1, 1},
        {"another value turns the box off, the data comes from it", kT2, "zzz",
         {{"t", {"zzz"}}}, "", 1, 1},
        {"check box on", "form1[0].c[0]", "Yes", {{"c", {"Yes"}}}, "Yes", 1, 1},
        {"check box on by a value meaning on", "form1[0].c[0]", " Yes ", {{"c", {"Yes"}}}, "Yes",
         1, 1},
        {"check box off: the data becomes empty", "form1[0].c[0]", "No", {}, "", 1, 1},
        {"radio item trimmed", "form1[0].r[0]", "  B  ", {{"r", {"B"}}}, "B", 1, 1},
        {"an empty radio value and no node: nothing", "form1[0].r[0]", "", {}, std::nullopt, 0,
         0},
        {"multi-select lines", "form1[0].l[0]", "a\r\n\r\nb\r\n", {{"l", {"a", "b"}}}, "a\nb",
         1, 1},
        {"a field without a PDF field still gets its data", "form1[0].h[0]", "v", {}, "v", 1, 1},
        {"a SOM path outside the template writes data only", "form1[0].zz[0]", "v", {}, "v", 1,
         1},
        {"an empty value for a path without a node", "form1[0].zz[0]", "", {}, std::nullopt, 0,
         0},
    };
    const auto f = open_form(kinds_form(kData));
    for (const auto& c : cases) {
        // Each case writes into its own clone, so that it starts from kData and not from the case
        // before.
        auto cos = f.cos.clone();
        RunContext ctx;
        Runner r(cos, f.form, ctx, kEventMillis);
        r.set_value(c.som, c.value);
        EXPECT_EQ(r.pending_values, c.pending) << c.what;
        EXPECT_EQ(r.data->value_at(path_of(r, c.som)), c.data) << c.what;
        EXPECT_EQ(r.changes.values, c.counted) << c.what;
        EXPECT_EQ(r.data_ops.size(), c.ops) << c.what;
        // Field infos follow at once; a second write compares against them.
        for (const auto& [name, values] : c.pending) EXPECT_EQ(r.fields().at(name).values, values);
        // The repeat has to be recognised after conversion: the list's raw text with its blank
        // line gives a and b again, equal to the infos, and their joined text equals the data.
        r.set_value(c.som, c.value);
        EXPECT_EQ(r.changes.values, c.counted) << c.what << ": written twice";
        EXPECT_EQ(r.data_ops.size(), c.ops) << c.what << ": written twice";
    }
}

TEST(XfaSetValue, AnAlreadyOnCheckBoxGivenAnotherOnValueStaysAsItIs) {
    auto f = open_form(kinds_form("<c>Yes</c>"));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    ASSERT_EQ(r.fields().at("c").values, std::vector<std::string>{"Yes"});
    // For a check box only on or off is compared. The padded text means on, so the data text is
    // the box's own Yes, which the node already holds: no pending value and no operation.
    r.set_value("form1[0].c[0]", " Yes\t");
    EXPECT_TRUE(r.pending_values.empty());
    EXPECT_TRUE(r.data_ops.empty());
    EXPECT_EQ(r.changes.values, 0u);
}

TEST(XfaSetValue, TheLiveFormAndTheFlushedFieldsFollow) {
    auto f = open_form(kinds_form(kData));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // Searches the tree depth first with its own stack. It asks for live() on each call and keeps
    // no pointer between calls, because a write can invalidate the form.
    const auto value_in_live = [&](const std::string& som) {
        std::vector<const dovel_xfa::script::FormNode*> stack{&r.live().root};
        while (!stack.empty()) {
            const auto* n = stack.back();
            stack.pop_back();
            if (n->som == som) return n->value;
            for (const auto& c : n->children) stack.push_back(&c);
        }
        // No field in this test holds this text, so a missing node is not taken for an empty
        // value.
        return std::string("(none)");
    };
    // Read before the write too, so that the second reading shows an existing live form being
    // brought up to date.
    EXPECT_EQ(value_in_live(kT), "hello");
    r.set_value(kT, "new");
    EXPECT_EQ(value_in_live(kT), "new");
    r.set_value("form1[0].l[0]", "b\nc");
    // Until here the new values sit in pending_values; the flush writes them into the document's
    // fields and empties the map.
    ASSERT_TRUE(r.flush());
    EXPECT_TRUE(r.pending_values.empty());
    EXPECT_FALSE(r.field_infos) << "dropped after writing values";
    const auto fields = dovel_forms::read::enumerate(f.cos).fields;
    for (const auto& field : fields) {
        if (field.name == "t") EXPECT_EQ(field.values, std::vector<std::string>{"new"});
        if (field.name == "l") EXPECT_EQ(field.values, (std::vector<std::string>{"b", "c"}));
    }
    // Read from the document and not from r.data, to prove that the flush stored the datasets as
    // well.
    auto data = dovel_xfa::script::data_of(f.cos);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->value_at(path_of(r, kT)), "new");
    EXPECT_EQ(data->value_at(path_of(r, "form1[0].l[0]")), "b\nc");
}

const ScriptEvent kClick{"form1[0].t[0]", "click", "", std::nullopt};

// Reads the document and not the runner's infos, so it sees only what has been flushed. A missing
// field gives a marker text, distinct from the empty list of an emptied field.
std::vector<std::string> values_of(const dovel_cos::document::Document& doc, const std::string& name) {
    for (const auto& field : dovel_forms::read::enumerate(doc).fields)
        if (field.name == name) return field.values;
    return {"(no field)"};
}

TEST(XfaReset, NamesNormaliseToOneTarget) {
    const auto f = open_form(kinds_form(kData));
    // Spellings of one target: with the xfa.form or $form prefix, with indexes left out, with
    // spaces around it, with a doubled dot, and the bare field name.
    for (const char* name : {"xfa.form.form1[0].t[0]", "$form.form1.t", " form1.t ", "form1..t", "t"}) {
        auto cos = f.cos.clone();
        RunContext ctx;
        Runner r(cos, f.form, ctx, kEventMillis);
        ASSERT_TRUE(r.apply_effects(kClick, {fx::ResetData{{name}}})) << name;
        EXPECT_TRUE(values_of(cos, "t").empty()) << name;
        EXPECT_EQ(values_of(cos, "c"), std::vector<std::string>{}) << name;
        EXPECT_EQ(r.data->value_at(path_of(r, kT)), "") << name;
        EXPECT_EQ(r.data->value_at(path_of(r, "form1[0].h[0]")), "set") << name << ": not named";
    }
}

TEST(XfaReset, FieldsWithoutAcroFormFieldsAreResetInTheData) {
    // The middle fl holds the default tv already, so resetting the three instances changes just
    // two of them.
    auto f = open_form(kinds_form(kData + "<fl>1</fl><fl>tv</fl><fl>3</fl>"));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // A name that matches nothing is passed over: apply_effects still succeeds and resets the
    // others.
    ASSERT_TRUE(r.apply_effects(kClick, {fx::ResetData{{"form1.h", "fl", "nothing.at.all"}}}));
    EXPECT_EQ(values_of(f.cos, "t"), std::vector<std::string>{"hello"}) << "no AcroForm field named";
    EXPECT_EQ(r.data->value_at(path_of(r, "form1[0].h[0]")), "dh");
    for (std::uint64_t i = 0; i < 3; ++i) {
        const dovel_xfa::data::DataPath p{{"form1", 0}, {"fl", i}};
        EXPECT_EQ(r.data->value_at(p), "tv") << "floating instance " << i;
    }
    EXPECT_EQ(r.changes.values, 3u) << "h, and two of the three instances";
    // finish is called on an rvalue, so r is not used after it; the result is read from the
    // document.
    ASSERT_TRUE(std::move(r).finish());
    auto data = dovel_xfa::script::data_of(f.cos);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->value_at({{"form1", 0}, {"h", 0}}), "dh");
}

TEST(XfaReset, ConsecutiveResetsAreOneAndASetValueSplitsThem) {
    // The box starts on here, unlike in kData, so an empty value list afterwards shows that the
    // reset turned it off.
    const auto f = open_form(kinds_form("<t>hello</t><c>Yes</c>"));
    {
        auto cos = f.cos.clone();
        RunContext ctx;
        Runner r(cos, f.form, ctx, kEventMillis);
        ASSERT_TRUE(r.apply_effects(kClick, {fx::ResetData{{"t"}}, fx::ResetData{{"c"}}}));
        // A flush that writes values drops the infos and forces another reading, so a single
        // reading shows that both resets were done together.
        EXPECT_EQ(r.field_reads, 1u) << "one reset run";
        EXPECT_TRUE(values_of(cos, "t").empty());
        EXPECT_TRUE(values_of(cos, "c").empty());
        EXPECT_EQ(r.data->value_at(path_of(r, "form1[0].c[0]")), "") << "a box reset to off";
    }
    {
        auto cos = f.cos.clone();
        RunContext ctx;
        Runner r(cos, f.form, ctx, kEventMillis);
        // The order matters: t is emptied, then written, then c is reset. Joining the two resets
        // after the write would empty t again.
        ASSERT_TRUE(r.apply_effects(kClick, {fx::ResetData{{"t"}}, fx::SetValue{kT, "again"},
                                             fx::ResetData{{"c"}}}));
        EXPECT_EQ(values_of(cos, "t"), std::vector<std::string>{"again"})
            << "the second reset flushed the value first and left t alone";
        EXPECT_TRUE(values_of(cos, "c").empty());
        EXPECT_EQ(r.data->value_at(path_of(r, kT)), "again");
    }
}

TEST(XfaReset, AResetOfEveryFieldLeavesBothPlacesAgreeing) {
    auto f = open_form(kinds_form("<t>hello</t><c>Yes</c><r>B</r><l><value>a</value><value>c</value></l>"));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // The reset without names takes every field; the named ones around it must not change the
    // outcome.
    ASSERT_TRUE(r.apply_effects(kClick, {fx::ResetData{{"t"}}, fx::ResetData{}, fx::ResetData{{"c"}}}));
    const auto names = r.by_som();
    const auto& infos = r.fields();
    for (const auto& [som, name] : names) {
        const auto& info = infos.at(name);
        // A push button takes no value in set_value either, so there is nothing to compare.
        if (info.kind == dovel_forms::FieldKind::PushButton) continue;
        // A missing node counts as empty text, as it does in set_value.
        const auto datum = r.data->value_at(path_of(r, som)).value_or("");
        if (name == "t_2") continue;  // shares t's node; t's value is the data's
        // data_form gives the text the data has to hold for these values: the on name for a
        // checked box, the values joined by line feeds for other kinds, empty text for no values.
        EXPECT_EQ(datum, data_form(info, info.values)) << som;
    }
    EXPECT_EQ(values_of(f.cos, "x"), std::vector<std::string>{"dx"}) << "its default";
    EXPECT_EQ(r.data->value_at(path_of(r, "form1[0].row[0].x[0]")), "dx");
    EXPECT_EQ(r.data->value_at(path_of(r, "form1[0].h[0]")), "dh");
    // Both chosen items, a and c, are gone, as the list has no default to return to.
    EXPECT_TRUE(values_of(f.cos, "l").empty());
}

}  // namespace xfa_values_test

}  // namespace
