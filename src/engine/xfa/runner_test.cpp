// The XFA script runner over small generated forms: limits, notes, effects
// applied in order, focus targets, events and focus entry points.
#include "engine/xfa/runner.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "engine/session.h"
#include "engine/xfa/test_forms.h"
#include "forms/af/actions.h"
#include "forms/field.h"
#include "forms/read/reader.h"
#include "testing/pdf_builder.h"
#include "xfa/form_testing.h"
#include "xfa/script.h"

namespace {

namespace xfa_runner_test {

using dovel_engine::xfa::test_forms::xfa_pdf;

using namespace dovel_engine;
using namespace dovel_engine::xfa;
namespace fx = dovel_js::xfa::model;

// The source goes into the XML unescaped, so a script holding a less-than sign or an ampersand
// would turn into markup; braces in it are harmless because it is an argument, not the format
// string. script("click", "1;") gives an event with activity click around a script of type
// application/x-javascript.
std::string script(const std::string& activity, const std::string& source, bool formcalc = false) {
    return fmt::format("<event activity=\"{}\"><script contentType=\"{}\">{}</script></event>",
                       activity, formcalc ? "application/x-formcalc" : "application/x-javascript",
                       source);
}

// A form with three rows of a repeated subform, a button and a text field.
std::string form(const std::string& button_events, const std::string& field_events = "") {
    // The row subform may occur from zero times without an upper bound, so the data decides how
    // many there are: the three row elements give form1[0].row[0] to row[2] holding r0, r1 and r2.
    // The field t starts as hello. The event markup is put inside its field, after the ui element.
    return "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
           "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
           "layout=\"tb\"><pageSet>"
           "<pageArea><contentArea w=\"500\" h=\"700\"/><medium short=\"612\" "
           "long=\"792\"/></pageArea>"
           "</pageSet><subform name=\"row\" layout=\"tb\" w=\"400\"><occur min=\"0\" max=\"-1\"/>"
           "<field name=\"a\" w=\"200\" h=\"20\"><ui><textEdit/></ui></field></subform>"
           "<field name=\"btn\" w=\"80\" h=\"20\"><ui><button/></ui>" +
           button_events + "</field><field name=\"t\" w=\"200\" h=\"20\"><ui><textEdit/></ui>" +
           field_events +
           "</field></subform></template><xfa:datasets "
           "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data><form1><row><a>r0</a></"
           "row><row><a>r1"
           "</a></row><row><a>r2</a></row><t>hello</t></form1></xfa:data></xfa:datasets></xdp:xdp>";
}

// The laid-out working copy of a generated form, and its template.
struct Fixture {
    // A clone, so it stays usable after the session that laid the form out is gone, and runners
    // can write to it.
    dovel_cos::document::Document cos;
    // Shared, and its address matters: the sharing tests expect a runner on the same template
    // object to reuse earlier work and one on a copy not to.
    std::shared_ptr<const dovel_xfa::model::Template> form;
};

// Goes through a session so that the document is laid out as an open does it, then takes what the
// tests need before the local session ends. The checks are EXPECT because gtest's ASSERT macros
// return without a value and do not compile in a function that returns one.
Fixture open_form(const std::string& xfa) {
    session::Session s;
    auto id = s.open("f.pdf", std::nullopt, xfa_pdf(xfa), std::nullopt);
    EXPECT_TRUE(id);
    const auto* doc = s.get(*id);
    Fixture f{doc->editor->cos.clone(), template_with_scripts(doc->editor->cos)};
    // A form such as form("") has no script at all, yet a runner needs a template to work on, so
    // the template is then parsed straight from the document.
    if (!f.form) {
        auto parsed = dovel_xfa::script::template_of(doc->editor->cos);
        EXPECT_TRUE(parsed);
        f.form = std::make_shared<const dovel_xfa::model::Template>(std::move(*parsed));
    }
    return f;
}

// The source is empty because these two events serve as the origin of hand-made effects, or are
// given to a runner that must refuse to run them.
const ScriptEvent kClick{"form1[0].btn[0]", "click", "", std::nullopt};
// Same role for an activity that is not a click, which is what makes host requests such as print
// or save be refused.
const ScriptEvent kChange{"form1[0].t[0]", "change", "", std::nullopt};

TEST(XfaChanges, DescribeWordsEachCountThatIsNotZero) {
    struct Case {
        Changes c;
        const char* text;
    };
    // The counts stand in the order values, rows, objects. A zero count leaves out its part
    // together with the comma, and one takes the singular: {2, 1, 1} gives "2 field values, 1
    // added or removed row, 1 shown, hidden or locked object".
    const Case cases[] = {
        {{0, 0, 0}, ""},
        {{1, 0, 3}, "1 field value, 3 shown, hidden or locked objects"},
        {{2, 1, 1}, "2 field values, 1 added or removed row, 1 shown, hidden or locked object"},
        {{0, 4, 0}, "4 added or removed rows"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.c.describe(), c.text);
}

TEST(XfaLookups, PlainSomAndResetTargets) {
    EXPECT_EQ(plain_som("form1[0].page[2].field"), "form1.page.field");
    // Brackets are not counted as nested: the first closing one ends the skipped part. From
    // a[b[c]d]e the text "b[c" is dropped, d is kept, the second closing bracket is dropped as a
    // stray, and e is kept, which leaves ade.
    EXPECT_EQ(plain_som("a[b[c]d]e"), "ade");
    EXPECT_EQ(plain_som("x]y"), "xy");
    // A target may leave out the leading steps: the path becomes form1.page.field once its indexes
    // are gone, and page.field matches it, while form1.page.other does not match.
    ResetTargets t{{"page.field"}, 2};
    EXPECT_TRUE(t.matches("form1[0].page[2].field"));
    EXPECT_FALSE(t.matches("form1.page.other"));
    // An empty target list matches nothing, so it is not a way to say "all fields".
    EXPECT_FALSE(ResetTargets{}.matches("a"));
}

TEST(XfaLookups, SplitInstanceAndContainers) {
    auto f = open_form(form(""));
    // The split falls at the last step: form1[0] is the container, row the name and 2 the index
    // taken from the brackets.
    auto split = split_instance(*f.form, "form1[0].row[2]");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->container_som, "form1[0]");
    EXPECT_EQ(split->name, "row");
    EXPECT_EQ(split->index, 2u);
    auto bare = split_instance(*f.form, "row[3]");
    // Either answer is accepted for a path without a container; if there is a split, its container
    // must be the empty path.
    if (bare) {
        EXPECT_EQ(bare->container_som, "");
    }
    EXPECT_FALSE(split_instance(*f.form, ""));

    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    const auto& live = r.live();
    EXPECT_TRUE(has_node(live, "form1[0].row[1].a[0]"));
    // The data gives rows 0 to 2, so a well-formed path to row 7 has no node.
    EXPECT_FALSE(has_node(live, "form1[0].row[7].a[0]"));
    EXPECT_EQ(find_container(live, "form1[0].row[1].a[0]"), nullptr) << "a field is no container";
    ASSERT_NE(find_container(live, "form1[0]"), nullptr);
    std::set<std::string> soms;
    // Collects the paths of the fields at any level below the root into the set, so the nested a
    // of a row and the top-level t both turn up; the last argument is the depth the walk starts
    // at.
    field_soms(live.root, soms, 0);
    EXPECT_TRUE(soms.contains("form1[0].row[2].a[0]"));
    EXPECT_TRUE(soms.contains("form1[0].t[0]"));
}

TEST(XfaLookups, ChangedTextAndClickMarkers) {
    // Bare dictionaries in a document without pages are enough here, since the lookups go by
    // object number and not through a page or a field tree.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(10, "<< /FT /Tx /DVSom (f.a[0]) /V (abc) >>");
    b.object(11, "<< /FT /Btn /DVSom (f.b[0]) /V /Off >>");
    b.object(12, "<< /FT /Ch /DVSom (f.c[0]) /V [(x) 5 (y)] >>");
    b.object(13, "<< /FT /Tx /DVSom (f.d[0]) >>");
    b.object(14, "<< /FT /Btn /DVXfaClick true >>");
    b.object(15, "<< /FT /Btn >>");
    b.object(16, "<< /Subtype /Widget /DVXfaClick true >>");
    const std::string pdf = b.build();
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    ASSERT_TRUE(doc);
    using dovel_forms::FieldKind;
    // Builds a field as an edit would present it: the number ties it to the stored dictionary,
    // while kind and values may differ from what is stored there.
    auto field = [](std::uint32_t num, FieldKind kind, std::vector<std::string> values) {
        dovel_forms::Field f;
        f.reference = {num, 0};
        f.kind = kind;
        f.values = std::move(values);
        return f;
    };
    struct Case {
        dovel_forms::Field f;
        std::optional<std::string> som;
    };
    // The path comes back when the field's values differ from the stored /V. An /Off state equals
    // no values, a missing /V equals no values, and the number in the array of object 12 is passed
    // over, so x and y match it. An array under a text field and an object that does not exist
    // (99) both give no path.
    const Case cases[] = {
        {field(10, FieldKind::Text, {"abc"}), std::nullopt},
        {field(10, FieldKind::Text, {"abd"}), "f.a[0]"},
        {field(11, FieldKind::CheckBox, {}), std::nullopt},
        {field(11, FieldKind::CheckBox, {"on"}), "f.b[0]"},
        {field(12, FieldKind::List, {"x", "y"}), std::nullopt},
        {field(12, FieldKind::List, {"x"}), "f.c[0]"},
        {field(12, FieldKind::Text, {"x"}), std::nullopt},
        {field(13, FieldKind::Text, {}), std::nullopt},
        {field(13, FieldKind::Text, {"z"}), "f.d[0]"},
        {field(99, FieldKind::Text, {"z"}), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relayout_changed_text(*doc, c.f), c.som) << c.f.reference.num;
    EXPECT_EQ(widget_som(*doc, {10, 0}), "f.a[0]");
    // Object 14 carries a click marker but no /DVSom, so it has no path to give.
    EXPECT_FALSE(widget_som(*doc, {14, 0}));

    // One field for each case of the marking: marker on the field, no marker, marker on a widget
    // only, marker beside an action the field already has, and marker on a field that is not a
    // push button.
    std::vector<dovel_forms::Field> fields{
        field(14, FieldKind::PushButton, {}), field(15, FieldKind::PushButton, {}),
        field(15, FieldKind::PushButton, {}), field(14, FieldKind::PushButton, {}),
        field(14, FieldKind::Text, {})};
    fields[2].widgets.resize(1);
    fields[2].widgets[0].reference = {16, 0};
    fields[3].button =
        dovel_forms::af::ButtonAction{dovel_forms::af::ButtonAction::URI{"http://a"}};
    mark_script_buttons(*doc, fields);
    // A JavaScript action with an empty script stands for "run the form's click event". A real
    // script text is never empty, so the two can be told apart.
    const dovel_forms::af::ButtonAction click{dovel_forms::af::ButtonAction::JavaScript{""}};
    EXPECT_EQ(fields[0].button, click) << "the field's own marker";
    EXPECT_FALSE(fields[1].button);
    EXPECT_EQ(fields[2].button, click) << "a widget's marker";
    EXPECT_NE(fields[3].button, click) << "an action of its own stays";
    EXPECT_FALSE(fields[4].button) << "only push buttons";
}

TEST(XfaEffects, HostRequestsOnlyFromClicks) {
    auto f = open_form(form(""));
    struct Case {
        XfaEffect effect;
        const char* words;
    };
    // The words are the part of the console note that differs from effect to effect, so this table
    // also fixes the wording a user sees.
    const Case cases[] = {
        {fx::ExportDataObject{"a.txt", 1}, "open an attached file"},
        {fx::ShowPanel{2}, "show a side panel"},
        {fx::Print{}, "print"},
        {fx::Save{}, "save"},
        {fx::OpenUrl{"http://a"}, "open a link"},
        {fx::SetFocus{"form1[0].t[0]"}, "move the focus"},
    };
    for (const auto& c : cases) {
        // A new context for each case keeps the counts below exact. It is declared before its
        // runner because the runner writes its output there and must not outlive it.
        RunContext ctx;
        Runner r(f.cos, f.form, ctx, kEventMillis);
        // A refused request is not a failure: the call succeeds, no request is queued, and a
        // single console line names the node, the activity and what was ignored.
        ASSERT_TRUE(r.apply_effects(kChange, {c.effect}));
        EXPECT_TRUE(ctx.output.requests.empty()) << c.words;
        ASSERT_EQ(ctx.output.console.size(), 1u);
        EXPECT_EQ(
            ctx.output.console[0],
            fmt::format(
                "form1[0].t[0] (change): a script may only {} when a button is clicked; ignored",
                c.words));
        // The same effect coming from a click passes as one request and leaves no note, which
        // shows that the activity decides and not the effect itself.
        RunContext click;
        Runner rc(f.cos, f.form, click, kEventMillis);
        ASSERT_TRUE(rc.apply_effects(kClick, {c.effect}));
        EXPECT_EQ(click.output.requests.size(), 1u) << c.words;
        EXPECT_TRUE(click.output.console.empty());
    }
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // Beep and the field highlight are not bound to clicks, so both go through from a change
    // event, in the order given; the highlight is also kept in the context, as 1 for on.
    ASSERT_TRUE(r.apply_effects(kChange, {fx::Beep{}, fx::RuntimeHighlight{true}}));
    ASSERT_EQ(ctx.output.requests.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<js::Request::Beep>(ctx.output.requests[0].v));
    EXPECT_EQ(ctx.highlight, 1);
}

TEST(XfaEffects, PresenceCountsRealChangesAndRelayouts) {
    auto f = open_form(form(""));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // The returned flag tells whether the effects call for another round of layout. It is true
    // here because no presence was stored for this field before.
    auto again = r.apply_effects(kChange, {fx::SetPresence{"form1[0].t[0]", "hidden"}});
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again);
    again = r.apply_effects(kChange, {fx::SetPresence{"form1[0].t[0]", "hidden"}});
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "the same value twice counts once";
    // Access is counted apart from presence, so the same field now adds a second object: one for
    // hidden, none for the repeated hidden, one for readOnly, which makes 2.
    again =
        r.apply_effects(kChange, {fx::SetAccess{"form1[0].t[0]", "readOnly"}, fx::Recalculate{}});
    EXPECT_TRUE(*again);
    EXPECT_EQ(r.changes.objects, 2u);
    // An explicit relayout request raises the flag without touching the count, which is still 2
    // when the run finishes.
    EXPECT_TRUE(*r.apply_effects(kChange, {fx::Relayout{}}));
    // finish consumes the runner, hence the move, and stores the overrides in the document; the
    // checks after it read them from there and not from the runner.
    auto done = std::move(r).finish();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->objects, 2u);
    const auto stored = dovel_xfa::script::overrides(f.cos);
    EXPECT_EQ(stored.presence.at("form1[0].t[0]"), "hidden");
    EXPECT_EQ(stored.access.at("form1[0].t[0]"), "readOnly");
}

TEST(XfaEffects, InstancesBecomeDataOperations) {
    auto f = open_form(form(""));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // Asking for row[5] means that indexes 0 to 5 must exist, so the three rows from the data grow
    // to six through one operation that states the wanted total, not the number to add.
    ASSERT_TRUE(r.apply_effects(kClick, {fx::AddInstance{"form1[0].row[5]"}}));
    ASSERT_EQ(r.data_ops.size(), 1u);
    const auto* ensure = std::get_if<dovel_xfa::data::DataOp::Instances>(&r.data_ops[0].v);
    ASSERT_TRUE(ensure);
    EXPECT_EQ(ensure->name, "row");
    EXPECT_EQ(ensure->count, 6u) << "index 5 on three counted instances";
    // The runner's own copy of the data is changed at once, so effects that follow see the new
    // rows before anything is written to the document.
    EXPECT_EQ(r.data->count({dovel_xfa::data::DataStep{"form1", 0}}, "row"), 6u);
    // Three rows were added, but one effect counts as one change.
    EXPECT_EQ(r.changes.rows, 1u);
    ASSERT_TRUE(std::move(r).finish());
    const auto data = dovel_xfa::script::data_of(f.cos);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->count({dovel_xfa::data::DataStep{"form1", 0}}, "row"), 6u)
        << "written into the datasets";
}

TEST(XfaEffects, RemovedRowsRenumberFocusTargets) {
    auto f = open_form(form(""));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // The focus requests are queued before the removal, so they hold the old numbering when row[1]
    // goes. Row 2 moves up to 1, the target in the removed row loses its path, and row 0 keeps its
    // place.
    auto ok = r.apply_effects(
        kClick, {fx::SetFocus{"form1[0].row[2].a[0]"}, fx::SetFocus{"form1[0].row[1].a[0]"},
                 fx::SetFocus{"form1[0].row[0].a[0]"}, fx::RemoveInstance{"form1[0].row[1]"}});
    ASSERT_TRUE(ok);
    ASSERT_EQ(r.focus_targets.size(), 3u);
    EXPECT_EQ(r.focus_targets[0].som, "form1[0].row[1].a[0]");
    // The entry stays in the list with no path instead of being erased, so the later targets keep
    // their positions.
    EXPECT_EQ(r.focus_targets[1].som, std::nullopt);
    EXPECT_EQ(r.focus_targets[2].som, "form1[0].row[0].a[0]");
    EXPECT_EQ(r.data->count({dovel_xfa::data::DataStep{"form1", 0}}, "row"), 2u);
}

TEST(XfaEffects, MessagesAndConsoleStopAtTheirCaps) {
    auto f = open_form(form(""));
    RunContext ctx;
    // Fills both lists up to their limits, 100 alerts and 1000 console lines, so that the next
    // line of either kind has to be dropped.
    ctx.output.alerts.resize(100);
    ctx.output.console.resize(1000);
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // The message box hits the alert limit. The print comes from a change event, so it would
    // become a console note and hits the console limit. Together they make two left-out messages.
    ASSERT_TRUE(r.apply_effects(kChange, {fx::MessageBox{"m", std::nullopt, 0, 0}, fx::Print{}}));
    EXPECT_EQ(ctx.output.alerts.size(), 100u);
    EXPECT_EQ(r.left_out, 2u);
    auto done = std::move(r).finish();
    ASSERT_TRUE(done);
    // The drops are told once, by finish, in the error list, which the two full lists do not
    // block.
    EXPECT_EQ(ctx.output.errors.back(),
              "The form's scripts produced too much output; 2 more messages were left out");
}

TEST(XfaEffects, ValueWritesAndResetsReachTheDataAndTheFields) {
    auto f = open_form(form(""));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // A write to a protected path is dropped without an error: it is not counted, and it adds no
    // data operation.
    r.protected_soms.insert("form1[0].t[0]");
    ASSERT_TRUE(r.apply_effects(kChange, {fx::SetValue{"form1[0].t[0]", "x"}}));
    EXPECT_EQ(r.changes.values, 0u) << "protected";
    EXPECT_TRUE(r.data_ops.empty());
    r.protected_soms.clear();
    // Effects are applied strictly in the order given. The field t is first reset and then set, so
    // it ends as y; with the two swapped the reset would undo the write.
    ASSERT_TRUE(r.apply_effects(
        kChange, {fx::SetValue{"form1[0].row[0].a[0]", "x"}, fx::ResetData{{"a"}},
                  fx::ResetData{{"t"}}, fx::SetValue{"form1[0].t[0]", "y"}}));
    EXPECT_EQ(r.data->value_at({{"form1", 0}, {"t", 0}}), "y");
    // A value waits under the key that by_som gives for the path, as a list of values, until
    // finish writes it to the fields.
    EXPECT_EQ(r.pending_values.at(r.by_som().at("form1[0].t[0]")),
              std::vector<std::string>{"y"});
    ASSERT_TRUE(std::move(r).finish());
    for (const auto& e : ctx.output.errors) EXPECT_EQ(e.find("not built"), std::string::npos) << e;
    const auto fields = dovel_forms::read::enumerate(f.cos).fields;
    for (const auto& field : fields) {
        if (field.name.ends_with("t[0]")) {
            EXPECT_EQ(field.values, std::vector<std::string>{"y"});
        }
    }
}

TEST(XfaRunner, LimitsSkipAndReportOnce) {
    auto f = open_form(form(script("click", "xfa.host.beep();")));
    {
        RunContext ctx;
        Runner r(f.cos, f.form, ctx, kEventMillis);
        // Puts the counter at its limit so that the next script is the first one refused, without
        // running two thousand of them.
        r.runs = kMaxRuns;
        auto ran = r.run(kClick, "");
        ASSERT_TRUE(ran);
        // There are two layers to the result: the outer one says the runner worked, the inner one
        // is empty because no script ran.
        EXPECT_FALSE(*ran);
        ASSERT_TRUE(std::move(r).finish());
        ASSERT_EQ(ctx.output.errors.size(), 1u);
        EXPECT_EQ(
            ctx.output.errors[0],
            "The form's scripts were stopped: more than 2000 scripts ran; 1 more were skipped");
    }
    {
        RunContext ctx;
        // The stop flag lives in the context, so a runner made after it was set refuses scripts
        // from the start.
        ctx.stopped = true;
        Runner r(f.cos, f.form, ctx, kEventMillis);
        ASSERT_TRUE(r.run(kClick, ""));
        ASSERT_TRUE(std::move(r).finish());
        EXPECT_EQ(ctx.output.errors.at(0),
                  "The form's scripts were stopped: one ran too long; 1 more were skipped");
    }
    {
        RunContext ctx;
        ctx.time_scale = 2;
        Runner r(f.cos, f.form, ctx, kEventMillis);
        // The time limit is scaled by the context: at a scale of 2 it comes to 10000, twice what
        // the same runner gets unscaled.
        EXPECT_EQ(r.budget, 10000u);
        // With nothing left of the budget the script is skipped before it starts. The note is
        // worded from the budget as it stands, which is why it says 0 seconds.
        r.budget = 0;
        ASSERT_TRUE(r.run(kClick, ""));
        EXPECT_EQ(r.skipped, 1u);
        ASSERT_TRUE(std::move(r).finish());
        EXPECT_EQ(ctx.output.errors.at(0),
                  "The form's scripts were stopped: the scripts took more than 0 seconds; 1 more "
                  "were skipped");
    }
    {
        RunContext ctx;
        Runner r(f.cos, f.form, ctx, kEventMillis);
        // The event has a source, but its node is not in the live form, as happens when an earlier
        // script removed the row it was in. It counts neither as a run nor as a skip, so finish
        // reports nothing for it.
        auto gone = r.run(
            ScriptEvent{"form1[0].nothing[0]", "click", "xfa.host.beep();", std::nullopt}, "");
        ASSERT_TRUE(gone);
        EXPECT_FALSE(*gone);
        EXPECT_EQ(r.skipped, 0u) << "a node that is gone is no skip";
        EXPECT_EQ(r.runs, 0u);
    }
}

TEST(XfaRunner, LoopsAndRecursionStopWithAnErrorAndTheRunGoesOn) {
    auto f = open_form(form(script("click", "xfa.host.beep();")));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // These events are made by hand and carry their own source, which is what runs on t; the form
    // itself has no initialize script. The language is JavaScript unless given, so only the last
    // one names FormCalc.
    const ScriptEvent scripts[] = {
        {"form1[0].t[0]", "initialize", "while (true) {}", std::nullopt},
        {"form1[0].t[0]", "initialize", "function f() { f(); } f();", std::nullopt},
        {"form1[0].t[0]", "initialize", "while (1) do endwhile", std::nullopt,
         dovel_xfa::model::ScriptLanguage::FormCalc},
    };
    for (const auto& e : scripts) {
        auto ran = r.run(e, "");
        ASSERT_TRUE(ran);
        // The inner result is present because the script did start; its failure is in the error
        // member. This differs from a refused script, whose inner result is empty.
        ASSERT_TRUE(*ran);
        EXPECT_TRUE((*ran)->error) << e.source;
    }
    // One line for each script, prefixed with node and activity so that a user can tell which
    // script failed.
    EXPECT_EQ(ctx.output.errors.size(), 3u);
    for (const auto& line : ctx.output.errors)
        EXPECT_TRUE(line.starts_with("form1[0].t[0] (initialize): ")) << line;
    ASSERT_TRUE(
        r.run(ScriptEvent{"form1[0].btn[0]", "click", "xfa.host.beep();", std::nullopt}, ""));
    EXPECT_EQ(ctx.output.requests.size(), 1u) << "the next script still runs";
    // A script cut off this way does not set the context's stop flag; if it did, the beep above
    // would have been skipped.
    EXPECT_FALSE(ctx.stopped);
}

TEST(XfaRunner, RelayoutsPastTheLimitAreNotedOnce) {
    auto f = open_form(form(""));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // Starts at the limit, so both calls below are over it. They still succeed and leave the
    // layout to finish, and just the first one adds the note.
    r.relayouts = kMaxRelayouts;
    ASSERT_TRUE(r.relayout());
    ASSERT_TRUE(r.relayout());
    ASSERT_EQ(ctx.output.errors.size(), 1u);
    EXPECT_EQ(ctx.output.errors[0],
              "The form's scripts asked to lay it out again more than 50 times; the form is laid "
              "out once more when "
              "they finish");
    ASSERT_TRUE(std::move(r).finish());
    EXPECT_EQ(ctx.output.errors.size(), 1u);
}

TEST(XfaRunner, ScriptsRunOnTheSession) {
    // Both scripts ask to print, so one form shows the click rule through real scripts: the
    // button's print becomes a request, the field's does not, while the field's presence change is
    // still kept.
    auto f = open_form(
        form(script("click", "xfa.host.print(); xfa.host.messageBox('hi'); console.println('c');"),
             script("change", "xfa.host.print(); this.presence = 'hidden';")));
    RunContext ctx;
    ASSERT_TRUE(on_event(f.cos, f.form, "form1[0].btn[0]", "click", ctx));
    ASSERT_EQ(ctx.output.requests.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<js::Request::Print>(ctx.output.requests[0].v));
    ASSERT_EQ(ctx.output.alerts.size(), 1u);
    EXPECT_EQ(ctx.output.alerts[0].text, "hi");

    // A context of its own, so that the requests of the click do not show up in the checks on the
    // change.
    RunContext change;
    ASSERT_TRUE(on_event(f.cos, f.form, "form1[0].t[0]", "change", change));
    EXPECT_TRUE(change.output.requests.empty());
    EXPECT_EQ(dovel_xfa::script::overrides(f.cos).presence.at("form1[0].t[0]"), "hidden");

    RunContext none;
    // An event asked for by name must exist, so a missing script is an error. Moving the focus
    // happens on fields with and without scripts, so on_focus answers with no changes instead.
    auto missing = on_event(f.cos, f.form, "form1[0].t[0]", "click", none);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "form1[0].t[0] has no click script");
    auto focus = on_focus(f.cos, f.form, "form1[0].t[0]", "exit", none);
    ASSERT_TRUE(focus);
    EXPECT_EQ(*focus, Changes{});
}

// A script of white space and comments is counted as a run but starts no
// session; one with code beside it runs there.
TEST(XfaRunner, ScriptsWithoutCodeNeedNoSession) {
    // The line break ends the first comment; without it anything appended would be commented out
    // as well. The change script relies on this, as it puts real code after the same text.
    const std::string blank = "//{{Start Generated Content//\n/* x */";
    auto f = open_form(form(script("click", blank), script("change", blank + " this.presence = 'hidden';")));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // events_of gives the events with the sources the form holds, unlike the hand-made events of
    // the other tests.
    const auto clicks = r.events_of("form1[0].btn[0]", "click");
    ASSERT_EQ(clicks.size(), 1u);
    auto ran = r.run(clicks[0], {});
    ASSERT_TRUE(ran);
    ASSERT_TRUE(*ran);
    // The result looks like that of a script that did nothing: no value, not truthy, no error, no
    // effects. A caller need not know that it was never started.
    EXPECT_FALSE((**ran).value);
    EXPECT_FALSE((**ran).truthy);
    EXPECT_FALSE((**ran).error);
    EXPECT_TRUE((**ran).effects.empty());
    // It still adds to the run count, and so to the limit on runs; without_code tells how many of
    // the runs were of this kind.
    EXPECT_EQ(r.runs, 1u);
    EXPECT_EQ(r.without_code, 1u);
    // Neither the session nor the script tree was made, which is the work being saved.
    EXPECT_FALSE(r.has_session());
    EXPECT_FALSE(r.has_tree());

    const auto changes = r.events_of("form1[0].t[0]", "change");
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_TRUE(r.run(changes[0], {}));
    EXPECT_EQ(r.runs, 2u);
    EXPECT_EQ(r.without_code, 1u);
    EXPECT_TRUE(r.has_session());
    ASSERT_TRUE(std::move(r).finish());
    EXPECT_EQ(dovel_xfa::script::overrides(f.cos).presence.at("form1[0].t[0]"), "hidden");
}

TEST(XfaRunner, ScriptErrorsAreReportedWithTheirNode) {
    auto f = open_form(form(script("click", "throw new Error('boom');")));
    RunContext ctx;
    // An error thrown by the script is output for the user; the call itself succeeds.
    ASSERT_TRUE(on_event(f.cos, f.form, "form1[0].btn[0]", "click", ctx));
    ASSERT_FALSE(ctx.output.errors.empty());
    EXPECT_TRUE(ctx.output.errors[0].starts_with("form1[0].btn[0] (click): "))
        << ctx.output.errors[0];
}

// A calculate script that fails is named once per run, by the field the
// node is laid out as, with its error and what became of the value.
TEST(XfaRunner, AFailingCalculationIsNamedWithItsError) {
    using test_forms::calculate;
    struct Case {
        const char* what;
        std::string script;
        std::string warning;
        std::string value;  // of t after the run
    };
    // The value left behind depends on when the script failed. Pmt is refused before there is a
    // result, so t keeps hello from the data. The second script has already written set when it
    // throws, and that write stays. The third does not fail, so there is no warning and t becomes
    // 2.
    const Case cases[] = {
        {"a FormCalc function refusing its arguments", calculate("formcalc", "Pmt(1000, 0.01, 0)"),
         "the calculation of form field \"t\" failed (Pmt needs a positive number of periods); it keeps its value",
         "hello"},
        {"a throw after setting the value", calculate("javascript", "this.rawValue = 'set'; throw new Error('late');"),
         "the calculation of form field \"t\" failed (Error: late); it keeps the value its script set before the "
         "error",
         "set"},
        {"a working calculation", calculate("formcalc", "1 + 1"), "", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = open_form(form("", c.script));
        RunContext ctx;
        Runner r(f.cos, f.form, ctx, kEventMillis);
        // Run twice on purpose: the failing script fails both times, yet a single warning is
        // expected.
        ASSERT_TRUE(r.calculates());
        ASSERT_TRUE(r.calculates());
        ASSERT_TRUE(std::move(r).finish());
        EXPECT_EQ(ctx.script_failures, c.warning.empty() ? std::vector<std::string>{}
                                                         : std::vector<std::string>{c.warning});
        // Starts as a text no case expects, so a field that was not found is not mistaken for one
        // with an empty value.
        std::string value = "<no field>";
        for (const auto& field : dovel_forms::read::enumerate(f.cos).fields)
            if (field.name == "t") value = field.values.empty() ? "" : field.values.front();
        EXPECT_EQ(value, c.value);
    }
}

TEST(XfaRunner, AnExitThatChangesNothingRunsNoCalculations) {
    // The beep serves as a trace of the calculation, since it is a request that does not need a
    // click. The exit script yields a value but changes nothing, so no beep may appear.
    auto f = open_form(form("", script("exit", "1;") + script("calculate", "xfa.host.beep();")));
    RunContext ctx;
    auto done = on_focus(f.cos, f.form, "form1[0].t[0]", "exit", ctx);
    ASSERT_TRUE(done);
    EXPECT_TRUE(ctx.output.requests.empty());
    // The same form with an exit script that does change an object: one change is counted and the
    // calculate script runs once.
    auto f2 = open_form(form("", script("exit", "this.presence = 'invisible';") +
                                     script("calculate", "xfa.host.beep();")));
    RunContext ctx2;
    auto done2 = on_focus(f2.cos, f2.form, "form1[0].t[0]", "exit", ctx2);
    ASSERT_TRUE(done2);
    EXPECT_EQ(done2->objects, 1u);
    ASSERT_EQ(ctx2.output.requests.size(), 1u) << "the calculation ran";
}

TEST(XfaScriptTree, SetsAreConvertedOncePerTemplate) {
    auto f = open_form(form(script("click", "1;")));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    auto tree = to_js::tree(r.live().root, *f.form);
    // last_converted tells how many property sets the latest tree call had to convert, so it must
    // be read right after the call it is about.
    EXPECT_GT(to_js::last_converted(), 0u);
    auto again = to_js::tree(r.live().root, *f.form);
    EXPECT_EQ(to_js::last_converted(), 0u) << "the second run takes the cached sets";
    ASSERT_EQ(tree->children.size(), again->children.size());
    // The three rows share one template set, so one converted set.
    ASSERT_GE(tree->children.size(), 3u);
    // Equal here means the same shared set, not just equal contents, so rows of one template
    // subform cost one conversion however many there are.
    EXPECT_EQ(tree->children[0].properties, tree->children[1].properties);

    // A slot that holds another type: every set converted each time, the
    // same tree.
    dovel_xfa::model::Template other = *f.form;
    // A copied template still shares the cache of the one it came from, so the copy first gets an
    // empty cache; the int stored next then takes the place where the converted sets would go.
    other.cache = {};
    (void)other.cache.get_or_make<int>([] { return 1; });
    // With the wrong type in the cache there are no cached sets to hand out. Conversion must then
    // work without the cache, at the cost of converting again.
    EXPECT_FALSE(props_copies(other));
    auto plain = to_js::tree(r.live().root, other);
    EXPECT_GT(to_js::last_converted(), 0u);
    EXPECT_EQ(plain->children.size(), tree->children.size());
}

// A tree is converted in one walk under one read of the template's cache,
// the tree the node-by-node conversion gives: first, again from the cache,
// and for the last live form's own tree once stored.
TEST(XfaScriptTree, ATreeIsConvertedUnderOneReadOfTheCache) {
    auto f = open_form(form(script("click", "1;")));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // A reference into the runner's live form, not a copy: its address is how the cached tree is
    // recognized further down.
    const auto& root = r.live().root;
    struct Step {
        const char* what;
        std::size_t converted;  // sets given a new handle
    };
    const std::vector<Step> steps = {
        {"the first tree", 1}, {"the last live form's tree, kept", 0}, {"kept again", 0}};
    ScriptTree first;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // The counter is not reset between tests, so each step measures a difference from the
        // value before it.
        const std::uint64_t reads = cache_reads();
        auto tree = to_js::tree(root, *f.form);
        EXPECT_EQ(cache_reads() - reads, 1u);
        // Compares just whether sets were converted, so the 1 in the table stands for "some" and
        // does not tie the test to the number of sets in the form.
        EXPECT_EQ(to_js::last_converted() > 0, step.converted > 0);
        if (!first) first = tree;
        EXPECT_EQ(tree, first) << "the last live form's tree is made once";
    }
    // A live form of the runner's own: converted every time, its sets from
    // the cache, node for node what the plain conversion gives.
    dovel_xfa::script::FormNode own = root;
    // The copy has equal contents at another address, so the cached tree does not apply: a new
    // tree is made, but its sets are found in the cache and none is converted.
    const std::uint64_t reads = cache_reads();
    auto tree = to_js::tree(own, *f.form);
    EXPECT_EQ(cache_reads() - reads, 1u);
    EXPECT_EQ(to_js::last_converted(), 0u);
    EXPECT_NE(tree, first);
    // Both trees must match both ways of asking: the copy against its new tree and the live form
    // against the kept one.
    EXPECT_TRUE(to_js::converts_to(own, *tree, *f.form));
    EXPECT_TRUE(to_js::converts_to(root, *first, *f.form));
    RunMap map;
    // The lock is held just for this statement, so the cache is free again before the plain
    // conversion starts.
    if (auto locked = props_copies(*f.form))
        for (const auto& [id, entry] : *locked->map) map.emplace(id, entry.second);
    const ScriptNode plain = to_js_with(own, map, 0);
    // Walks both trees in step with a stack of node pairs. The fatal check on the number of
    // children comes before the loop that pairs them, as a shorter list on one side would be read
    // past its end.
    std::vector<std::pair<const ScriptNode*, const ScriptNode*>> stack{{&plain, tree.get()}};
    std::size_t nodes = 0;
    while (!stack.empty()) {
        auto [a, b] = stack.back();
        stack.pop_back();
        ++nodes;
        EXPECT_EQ(a->som, b->som);
        EXPECT_EQ(a->name, b->name);
        EXPECT_EQ(a->value, b->value);
        EXPECT_EQ(a->presence, b->presence);
        EXPECT_EQ(a->access, b->access);
        EXPECT_EQ(a->formatted, b->formatted);
        EXPECT_EQ(a->kind, b->kind);
        EXPECT_EQ(a->properties, b->properties) << a->som;
        ASSERT_EQ(a->children.size(), b->children.size());
        for (std::size_t i = 0; i < a->children.size(); ++i)
            stack.emplace_back(&a->children[i], &b->children[i]);
    }
    // Guards against a comparison that passes because there was little more than the root to
    // compare.
    EXPECT_GT(nodes, 3u);
}

// A property set is converted when a script first reads it, once for every
// node and run that shares it; scripts that read no property convert none.
TEST(XfaScriptTree, SetsAreConvertedOnTheirFirstRead) {
    auto f = open_form(form(script("click", "1;"), script("change", "this.font.typeface;")));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // A running count, so the checks below are written against this starting value.
    const std::uint64_t before = dovel_js::xfa::props::lazy_sets_made();
    auto tree = to_js::tree(r.live().root, *f.form);
    ASSERT_GE(tree->children.size(), 3u);
    EXPECT_GT(to_js::last_converted(), 0u);
    EXPECT_EQ(dovel_js::xfa::props::lazy_sets_made(), before) << "none converted with the tree";
    // The node already has its handle to the set, but the set behind it has not been made.
    EXPECT_FALSE(tree->children[0].properties.made());

    auto click = r.events_of("form1[0].btn[0]", "click");
    ASSERT_EQ(click.size(), 1u);
    ASSERT_TRUE(r.run(click[0], {}));
    EXPECT_EQ(dovel_js::xfa::props::lazy_sets_made(), before) << "a script that reads no property";

    auto change = r.events_of("form1[0].t[0]", "change");
    ASSERT_EQ(change.size(), 1u);
    // The script reads this.font.typeface in two runs; the set is made in the first and used again
    // in the second, so the count goes up by one.
    ASSERT_TRUE(r.run(change[0], {}));
    ASSERT_TRUE(r.run(change[0], {}));
    EXPECT_EQ(dovel_js::xfa::props::lazy_sets_made(), before + 1) << "the field's set, once";
    EXPECT_FALSE(tree->children[0].properties.made()) << "the rows' set is still unread";

    // Rows share one set: reading it through one row makes it for all.
    ASSERT_EQ(tree->children[0].properties, tree->children[1].properties);
    // Reading through the arrow is itself the first read and makes the set. The second row holds
    // the same handle and so finds it made, which brings the total to two: one for t and one for
    // the rows.
    EXPECT_FALSE(tree->children[0].properties->children.empty());
    EXPECT_TRUE(tree->children[1].properties.made());
    EXPECT_EQ(dovel_js::xfa::props::lazy_sets_made(), before + 2);
    ASSERT_TRUE(std::move(r).finish());
}

TEST(XfaScriptTree, ALaterRunnerSharesWhatAnEarlierOneBuiltFromTheSameInputs) {
    auto f = open_form(form(script("click", "1;")));
    RunContext ctx;
    // Kept beyond the life of the runner it came from, so that a later runner can be compared with
    // it by address.
    const dovel_xfa::script::LiveForm* first = nullptr;
    ScriptTree first_tree;
    {
        Runner r(f.cos, f.form, ctx, kEventMillis);
        first = &r.live();
        first_tree = to_js::tree(r.live().root, *f.form);
    }
    // The first runner is gone by now, so what is shared must be held by something that outlives
    // it and not by the runner.
    Runner again(f.cos, f.form, ctx, kEventMillis);
    EXPECT_EQ(&again.live(), first) << "the same live form, not a new one";
    EXPECT_EQ(to_js::tree(again.live().root, *f.form), first_tree);
    EXPECT_EQ(to_js::last_converted(), 0u);
    ASSERT_TRUE(again.data);
    EXPECT_EQ(again.data->children.size(), 1u) << "the data read as before";

    // Other data, other overrides, another template object: built anew.
    std::string other_xfa = form(script("click", "1;"));
    // Both texts are nine characters long (three for the opening tag, two for the value, four for
    // the closing tag), so the replacement changes one value and nothing else.
    other_xfa.replace(other_xfa.find("<a>r0</a>"), 9, "<a>z9</a>");
    auto other = open_form(other_xfa);
    // Pairs the changed document with the first template object, so the data is the one input that
    // differs.
    Runner with_data(other.cos, f.form, ctx, kEventMillis);
    EXPECT_NE(&with_data.live(), first);
    ASSERT_GE(with_data.live().root.children.size(), 1u);
    EXPECT_EQ(with_data.live().root.children[0].children[0].value, "z9");
    EXPECT_NE(to_js::tree(with_data.live().root, *f.form), first_tree);

    // The override goes into a clone, which leaves the first document as it was for the runners
    // made after this one.
    auto hidden = f.cos.clone();
    dovel_xfa::script::Overrides o;
    o.presence["form1[0].t[0]"] = "hidden";
    ASSERT_TRUE(dovel_xfa::script::set_overrides(hidden, o));
    Runner with_overrides(hidden, f.form, ctx, kEventMillis);
    const dovel_xfa::script::FormNode* t = nullptr;
    for (const auto& c : with_overrides.live().root.children)
        if (c.som == "form1[0].t[0]") t = &c;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->presence, "hidden");

    auto copy = std::make_shared<const dovel_xfa::model::Template>(*f.form);
    // The template copy has equal contents and shares the cache, but it is another object. Live
    // forms refer to their template, so the one built for the original must not be given out for
    // the copy; the events still come out equal.
    Runner on_copy(f.cos, copy, ctx, kEventMillis);
    Runner on_first(f.cos, f.form, ctx, kEventMillis);
    EXPECT_NE(&on_copy.live(), &on_first.live()) << "a copy sharing the slot builds its own";
    EXPECT_EQ(on_copy.live().events, on_first.live().events);
}

TEST(XfaScriptTree, AChangedLiveFormIsTheRunnersOwnCopy) {
    auto shared = std::make_shared<const dovel_xfa::script::LiveForm>();
    LiveSlot slot;
    EXPECT_FALSE(slot);
    slot.share(shared);
    ASSERT_TRUE(slot);
    const dovel_xfa::script::LiveForm* read = &slot.view();
    EXPECT_EQ(read, shared.get());
    // Drops the test's own reference, so from here on the slot alone keeps the live form that read
    // points to.
    shared.reset();
    // Access for writing makes the slot copy the shared form first. The form it shared before must
    // stay alive, since read still points into it.
    slot->root.value = "changed";
    EXPECT_EQ(read->root.value, "") << "what was read stays readable, unchanged";
    EXPECT_FALSE(slot.shared());
    EXPECT_EQ(slot.view().root.value, "changed");
    slot.reset();
    EXPECT_FALSE(slot);

    // The tree of a changed copy is converted from the copy.
    auto f = open_form(form(script("click", "1;")));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    const auto cached = to_js::tree(r.live().root, *f.form);
    // A copy changed outside a slot: its tree shows new for the first row, while the tree cached
    // for the runner's form still shows r0.
    dovel_xfa::script::LiveForm changed = r.live();
    changed.root.children[0].children[0].value = "new";
    const auto own = to_js::tree(changed.root, *f.form);
    EXPECT_EQ(to_js::last_converted(), 0u) << "its sets come from the template's cache";
    EXPECT_NE(own, cached);
    EXPECT_EQ(own->children[0].children[0].value, "new");
    EXPECT_EQ(cached->children[0].children[0].value, "r0");
}

// A change that leaves every node as it was (a presence set to the one the
// node has) relays the form out but keeps the script tree; a real change
// converts it again.
TEST(XfaScriptTree, AChangeThatChangesNoNodeKeepsTheTree) {
    auto f = open_form(form(script("click", "1;")));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // The field is visible already, but no presence is stored for it yet, so the first run stores
    // the word and lays the form out again although no node ends up different.
    const ScriptEvent same{"form1[0].btn[0]", "click", "xfa.form.form1.t.presence = 'visible';", std::nullopt};
    const ScriptEvent hide{"form1[0].btn[0]", "click", "xfa.form.form1.t.presence = 'hidden';", std::nullopt};
    const std::uint64_t built = to_js::trees_built();
    ASSERT_TRUE(r.run(same, {}));
    EXPECT_EQ(r.relayouts, 1u) << "the presence was stored and the form laid out again";
    // The new layout makes the runner let go of its tree; script_tree below asks for it again and
    // gets the cached one, as the count of built trees shows.
    EXPECT_FALSE(r.has_tree());
    const ScriptTree before = r.script_tree();
    ASSERT_TRUE(r.run(same, {}));
    // One tree serves the first run, the call to script_tree and the second run.
    EXPECT_EQ(to_js::trees_built() - built, 1u) << "the tree of the first run serves the second";
    EXPECT_EQ(r.script_tree(), before);
    ASSERT_TRUE(r.run(hide, {}));
    const ScriptTree after = r.script_tree();
    // Hiding the field changes a node, so the second tree is built here, and the value set further
    // down makes the third.
    EXPECT_EQ(to_js::trees_built() - built, 2u);
    ASSERT_NE(after, before);
    const ScriptNode* t = nullptr;
    for (const auto& c : after->children)
        if (c.som == "form1[0].t[0]") t = &c;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->presence, "hidden");

    // A value a script sets converts the tree again, with the value.
    const ScriptEvent set{"form1[0].btn[0]", "click", "xfa.form.form1.t.rawValue = 'new';", std::nullopt};
    ASSERT_TRUE(r.run(set, {}));
    const ScriptTree valued = r.script_tree();
    EXPECT_EQ(to_js::trees_built() - built, 3u);
    for (const auto& c : valued->children)
        if (c.som == "form1[0].t[0]") EXPECT_EQ(c.value, "new");
}

// A script that stores presence words changes nothing else the live form
// is built from: the form built after it is the last one with the words it
// changed (itself when none changes), not walked from the template again.
TEST(XfaScriptTree, StoredWordsRefreshTheLastLiveForm) {
    auto f = open_form(form(script("click", "1;")));
    RunContext ctx;
    Runner r(f.cos, f.form, ctx, kEventMillis);
    // Kept as an address, because the claim is that the very same live form is still in use and
    // not an equal one.
    const auto* first = &r.live().root;
    // Two counts are kept apart: forms walked from the template, the costly way, and forms
    // refreshed from the last one. The first must not move during this test.
    const LiveBuilds start = live_builds();
    const ScriptEvent same{"form1[0].btn[0]", "click", "xfa.form.form1.t.presence = 'visible';", std::nullopt};
    const ScriptEvent hide{"form1[0].btn[0]", "click", "xfa.form.form1.t.presence = 'hidden';", std::nullopt};
    ASSERT_TRUE(r.run(same, {}));
    EXPECT_EQ(r.relayouts, 1u);
    EXPECT_EQ(&r.live().root, first) << "no node changed: the same live form";
    EXPECT_EQ(live_builds().walked, start.walked);
    EXPECT_GT(live_builds().refreshed, start.refreshed);
    ASSERT_TRUE(r.run(hide, {}));
    const auto& hidden = r.live();
    EXPECT_EQ(live_builds().walked, start.walked);
    // Builds the same form the long way, from the template, the runner's data and its overrides,
    // as the yardstick for the refreshed one. If refreshing missed something, the two would differ
    // here.
    const auto walked = dovel_xfa::script::form_tree_paged(
        f.form->root, r.data ? &*r.data : nullptr, r.overrides,
        dovel_xfa::script::page_area_uses(f.cos, f.form->root));
    ASSERT_EQ(hidden.root.children.size(), walked.root.children.size());
    for (std::size_t i = 0; i < walked.root.children.size(); ++i) {
        EXPECT_EQ(hidden.root.children[i].som, walked.root.children[i].som);
        EXPECT_EQ(hidden.root.children[i].presence, walked.root.children[i].presence) << walked.root.children[i].som;
        EXPECT_EQ(hidden.root.children[i].access, walked.root.children[i].access);
    }
    EXPECT_EQ(hidden.events, walked.events);
    EXPECT_EQ(r.overrides.presence.at("form1[0].t[0]"), "hidden");
}

TEST(XfaScriptTree, DepthLimits) {
    dovel_xfa::script::FormNode root;
    root.som = "r";
    // Follows the end of the chain through a pointer into a vector. This holds because a node gets
    // one child and its list is not touched again after the pointer moves down.
    dovel_xfa::script::FormNode* n = &root;
    for (int i = 0; i < 300; ++i) {
        n->children.emplace_back();
        n = &n->children.back();
    }
    auto tree = to_js_with(root, {}, 0);
    std::size_t depth = 0;
    const ScriptNode* s = &tree;
    while (!s->children.empty()) {
        s = &s->children[0];
        ++depth;
    }
    // The 300 levels are cut at the limit: the deepest nodes are left out without an error, and
    // the count is of steps below the root.
    EXPECT_EQ(depth, kMaxTreeDepth);
    EXPECT_FALSE(tree.formatted) << "no picture, no formatted value";
    EXPECT_EQ(tree.children[0].kind, dovel_js::xfa::host::kOther);

    dovel_xfa::model::Prop p{"p", {}, nullptr, {}};
    dovel_xfa::model::Prop* q = &p;
    for (int i = 0; i < 80; ++i) {
        q->children.push_back({"c", {}, nullptr, {}});
        q = &q->children.back();
    }
    dovel_xfa::model::Props set;
    // Pushes a copy, so the chain has to be complete before this line.
    set.children.push_back(p);
    auto converted = convert_props(set);
    std::size_t levels = 0;
    const dovel_js::xfa::props::XfaProp* c = &converted.children[0];
    while (!c->children.empty()) {
        c = &c->children[0];
        ++levels;
    }
    // Counts steps below the top property. That one is depth 0 and the last one kept is depth 65,
    // which makes 65 steps with kMaxPropDepth at 64; the rest of the 80 is cut.
    EXPECT_EQ(levels, kMaxPropDepth + 1) << "depths 0 to 65";
}

}  // namespace xfa_runner_test

}  // namespace

namespace {

namespace xfa_session_roads_test {

using namespace dovel_engine;

using xfa_runner_test::script;

// One form with a script for each way the session can start one: a click, focus entering and
// leaving, and signing. Each leaves its own trace (a beep, in, out, pre), so the output tells
// which script ran.
std::shared_ptr<const std::vector<std::uint8_t>> roads_pdf() {
    const std::string xfa =
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
        "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
        "layout=\"tb\"><pageSet>"
        "<pageArea><contentArea w=\"500\" h=\"700\"/><medium short=\"612\" "
        "long=\"792\"/></pageArea></pageSet>"
        "<field name=\"btn\" w=\"80\" h=\"20\"><ui><button/></ui>" +
        script("click", "xfa.host.beep(); form1.t.presence = 'hidden';") +
        "</field><field name=\"t\" w=\"200\" h=\"20\"><ui><textEdit/></ui>" +
        script("enter", "xfa.host.messageBox('in');") +
        script("exit", "xfa.host.messageBox('out');") +
        "</field><field name=\"sig\" w=\"200\" h=\"40\"><ui><signature/></ui>" +
        script("preSign", "xfa.host.messageBox('pre');") +
        "</field></subform></template><xfa:datasets "
        "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\">"
        "<xfa:data><form1><t>hello</t></form1></xfa:data></xfa:datasets></xdp:xdp>";
    return dovel_engine::xfa::test_forms::xfa_pdf(xfa);
}

// Gives the first field whose name contains the text, or an empty string if there is none. It
// needs an open document whose fields have been listed, as it reads them without checking.
std::string field_named(const session::Session& s, session::DocId id, std::string_view last) {
    for (const auto& f : *s.get(id)->fields) {
        if (f.name.find(last) != std::string::npos) return f.name;
    }
    return "";
}

TEST(XfaSessionRoads, ClicksFocusAndSigningRunTheFormsScripts) {
    session::Session s;
    auto id = s.open("f.pdf", std::nullopt, roads_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    const auto* doc = s.get(*id);
    ASSERT_TRUE(doc->xfa_template) << "a laid-out form with scripts keeps its template";
    const std::string btn = field_named(s, *id, "btn");
    const std::string t = "t";
    const std::string sig = field_named(s, *id, "sig");
    std::string names;
    for (const auto& f : *doc->fields) names += f.name + " ";
    ASSERT_FALSE(btn.empty()) << names;
    ASSERT_FALSE(t.empty()) << names;

    // Focus: the enter and exit scripts; their messages reach the output.
    auto entered = s.field_focus(*id, t, 0, false);
    ASSERT_TRUE(entered) << entered.error().message();
    // A message box is output and not a change to the document, so the answer is false although a
    // script ran.
    EXPECT_FALSE(*entered) << "nothing changed";
    auto left = s.field_focus(*id, t, 0, true);
    ASSERT_TRUE(left);
    // Collects the output of both focus calls at once; the order of the messages shows the order
    // of the scripts.
    auto out = s.take_js_output(*id);
    std::vector<std::string> texts;
    for (const auto& a : out.alerts) texts.push_back(a.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"in", "out"}));

    // The click runs the form's click script, not the source text.
    auto clicked = s.run_javascript_job(
        *id, "this is not run", session::ScriptTarget{btn, std::nullopt}, {}, std::nullopt, false);
    ASSERT_TRUE(clicked) << clicked.error().message();
    ASSERT_EQ(clicked->requests.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<js::Request::Beep>(clicked->requests[0].v));
    // The focus scripts before it changed nothing and made no step, so the hidden field is the one
    // entry to undo.
    EXPECT_EQ(s.get(*id)->editor->undo.size(), 1u) << "one undo step";
    EXPECT_EQ(dovel_xfa::script::overrides(s.get(*id)->editor->cos).presence.at("form1[0].t[0]"),
              "hidden");

    // Signing events.
    if (!sig.empty()) {
        // The flag picks the signing event: false is the one before signing, for which the form
        // has a script, and true finds none and gives no path.
        EXPECT_EQ(s.sign_event_som(*id, sig, false), std::optional<std::string>("form1[0].sig[0]"));
        EXPECT_FALSE(s.sign_event_som(*id, sig, true));
        ASSERT_TRUE(s.run_sign_event(*id, sig, false));
        EXPECT_TRUE(*s.run_sign_event(*id, sig, false));
        // Without a script the call still succeeds and answers false, so signing is not held up by
        // a form that has no such event.
        EXPECT_FALSE(*s.run_sign_event(*id, sig, true));
    }

    // The edit itself, and a node without the script.
    auto missing = s.apply(*id, edit::Edit{edit::RunXfaEvent{"form1[0].t[0]", "click"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "form1[0].t[0] has no click script");
}

}  // namespace xfa_session_roads_test

}  // namespace

namespace {
namespace xfa_runner_test {

// Threads of the process and its reserved address space (VmSize, bytes).
std::pair<std::size_t, std::uint64_t> process_use() {
    // Relies on Linux: each entry under /proc/self/task is one thread of this process.
    std::size_t threads = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)e;
        ++threads;
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    std::uint64_t vm = 0;
    while (std::getline(status, line)) {
        unsigned long long kb = 0;
        // The scan succeeds on the VmSize line alone, and the space in the pattern also matches
        // the padding before the number. The kernel gives kB, so 2048 becomes 2097152 bytes; with
        // no such line the size stays 0.
        if (std::sscanf(line.c_str(), "VmSize: %llu kB", &kb) == 1) vm = kb * 1024;
    }
    return {threads, vm};
}

// Polls up to 1000 times, 10 ms apart, so it waits about ten seconds at worst and returns at once
// if the count is already low enough.
bool workers_at_most(std::uint64_t n) {
    for (int i = 0; i < 1000; ++i) {
        if (dovel_js::xfa_session::live_workers() <= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Many XFA forms whose initialize, change and calculate scripts run
// (JavaScript and FormCalc, one that overruns its limit inside a built-in
// call) opened, filled and closed: every worker ends, and the threads and
// address space come back to what they were.
TEST(XfaSessionRoads, ClosedFormsLeaveNoWorkerBehind) {
    // Gives t three scripts, so that opening runs initialize and filling can run change and then
    // the FormCalc calculation.
    const auto pdf = [](const std::string& initialize) {
        return xfa_pdf(
            form("", script("initialize", initialize) + script("change", "this.rawValue;") +
                         "<calculate><script "
                         "contentType=\"application/x-formcalc\">t</script></calculate>"));
    };
    // The third form asks for a string of almost a thousand million characters in one join call.
    // It is the hard case for ending a worker, as the time goes inside the built-in and not in
    // script code that could be interrupted between statements.
    const std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> forms = {
        pdf("this.rawValue = 'js';"),
        xfa_pdf(form("", script("initialize", "$ = \"fc\"", true))),
        pdf("var s = new Array(1e9).join('x'); this.rawValue = s.length;"),
    };
    // The index wraps over the forms, so 24 rounds use each of the three 8 times. A fatal check in
    // here leaves the lambda alone, and the loop around it goes on.
    const auto cycle = [&](session::Session& s, std::size_t i) {
        auto id = s.open("f.pdf", std::nullopt, forms[i % forms.size()], std::nullopt);
        ASSERT_TRUE(id);
        std::string name;
        for (const auto& f : *s.get(*id)->fields)
            if (f.name == "t" || f.name.ends_with(".t[0]") || f.name.ends_with(".t")) name = f.name;
        ASSERT_FALSE(name.empty());
        // Filling the field is what sets off its change script and the calculations, so the
        // workers are busy shortly before the close.
        ASSERT_TRUE(s.apply(*id, edit::FillField{name, dovel_forms::FieldValue{
                                                           dovel_forms::FieldValue::Text{"x"}}}));
        s.close(*id);
    };
    session::Session s;
    // Runs each form once before measuring, as the first runs leave behind memory and threads that
    // are kept for later use and are not leaks.
    for (std::size_t i = 0; i < forms.size(); ++i)
        cycle(s, i);  // thread pools and arenas the first runs make
    // The starting figures count only if no worker is left from the first rounds; otherwise the
    // thread count to compare with would be too high.
    ASSERT_TRUE(workers_at_most(0));
    const auto [threads, vm] = process_use();
    for (std::size_t i = 0; i < 24; ++i) cycle(s, i);
    EXPECT_TRUE(workers_at_most(0)) << dovel_js::xfa_session::live_workers() << " workers left";
    // A worker is uncounted as its body ends, a moment before its thread is
    // gone: give a loaded machine time for the threads to finish exiting.
    auto after = process_use();
    for (int i = 0; i < 1000 && after.first > threads; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = process_use();
    }
    const auto [threads_after, vm_after] = after;
    // Threads must come back to the starting number or below, with no allowance, since a single
    // one left over would be a worker that did not end.
    EXPECT_LE(threads_after, threads);
    // Address space gets 256 MiB of slack, because an allocator may keep freed ranges reserved;
    // the limit is there for growth that adds up over the 24 rounds.
    EXPECT_LT(vm_after, vm + 256 * 1048576) << (vm_after - vm) / 1048576 << " MiB more";
}

}  // namespace xfa_runner_test
}  // namespace
