// The JavaScript tools through the dispatch: argument checks, the result of
// js_run and js_event with the call's own output, the switch, the JSON of
// alerts and requests, and the will-save scripts of doc_save.
#include "automation/forms/js_tools.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "automation/json.h"
#include "engine/document.h"
#include "engine/xfa/test_forms.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "xfa/form_testing.h"

namespace dovel_automation {
namespace js_tools_test {

using nlohmann::json;
namespace rq = dovel_js::model::request;

// Each parenthesis and backslash gets a backslash in front, so a script can hold them in any
// number and still be one PDF literal string: app.alert('up'); becomes (app.alert\('up'\);). An
// unbalanced parenthesis left bare would end the string early or run it into the rest of the
// object.
std::string lit(const std::string& script) {
    std::string out = "(";
    for (char c : script) {
        // The backslash itself has to be escaped too, or a PDF reader would take it and the
        // character after it as an escape sequence.
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

// Text fields t (value "v") and u, a push button p with a Mouse Up and a
// Mouse Enter script, and, with `open_alert`, an Open action that raises
// an alert; `catalog` adds catalog entries.
std::string form(bool open_alert, const std::string& catalog = "") {
    // The object numbers are tied together by hand: a reference such as 12 0 R in the page's
    // /Annots and in the form's /Fields only works while the widget is built under that number.
    // Objects 30 and 31 are written into every form, but 30 is only reached with `open_alert` and
    // 31 only when `catalog` refers to it.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R " +
                    std::string(open_alert ? "/OpenAction 30 0 R " : "") + catalog + " >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R] >>");
    // /DR must define the name Helv that /DA uses, here as object 5. A font size of 0 in /DA asks
    // for automatic sizing.
    b.object(4, "<< /Fields [10 0 R 11 0 R 12 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string w = "/Type /Annot /Subtype /Widget /P 3 0 R ";
    b.object(10, "<< " + w + "/Rect [10 700 200 720] /FT /Tx /T (t) /V (v) /DV (d) >>");
    // u starts without a /V, so any text found in it later was written by a script.
    b.object(11, "<< " + w + "/Rect [10 600 200 620] /FT /Tx /T (u) >>");
    // 65536 is bit 17 of the field flags, which makes a /Btn field a push button. In /AA the key U
    // is the Mouse Up action and E the Mouse Enter action. Only the Mouse Up script writes to u,
    // so the two can be told apart by their effect on the document.
    b.object(12, "<< " + w + "/Rect [10 500 100 520] /FT /Btn /Ff 65536 /T (p) /AA << /U << /S /JavaScript /JS " +
                     lit("this.print(); this.getField('u').value = 'pressed'; app.alert('up');") +
                     " >> /E << /S /JavaScript /JS " + lit("this.print(); console.println('over');") + " >> >> >>");
    // Here the escapes are written out by hand, in the same form lit would give them.
    b.object(30, "<< /S /JavaScript /JS (app.alert\\('opened'\\);) >>");
    // This action has no trigger of its own; a test attaches it through the catalog's /AA << /WS
    // 31 0 R >>.
    b.object(31, "<< /S /JavaScript /JS " + lit("this.getField('u').value = 'before save'; console.println('saving');") +
                     " >>");
    return b.build();
}

// Opens a document built in the test; its id, or 0 (with a failure) when
// it can't be opened.
std::int64_t open_text(Automation& a, const std::string& text, const std::string& name = "f.pdf") {
    // The text is copied into a shared byte vector, so the caller's string need not outlive the
    // call.
    auto opened = a.session().open(name, std::nullopt,
                                   std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                   std::nullopt);
    // EXPECT_TRUE and not ASSERT_TRUE, because the ASSERT macros return without a value and so
    // can't be used in a function that returns one. Callers that go on to use the id check it
    // against 0 themselves.
    EXPECT_TRUE(opened);
    return opened ? static_cast<std::int64_t>(*opened) : 0;
}

// Every Opened has an Automation of its own, so switches, script globals and undo steps don't leak
// from one test into the next. The form is opened in the constructor, which means that an Open
// action has already had its say before the test makes its first call.
struct Opened {
    Automation a;
    std::int64_t id = 0;
    explicit Opened(bool open_alert = false, const std::string& catalog = "") {
        id = open_text(a, form(open_alert, catalog));
    }
    // The session's pointer is dereferenced unchecked, so this needs an id that is open. The
    // document is looked up again on each call, so value and field_id see the state after the
    // latest edit.
    const dovel_engine::document::Document& doc() const { return *a.session().get(static_cast<std::uint64_t>(id)); }
    // A field without a value gives an empty text and a name that isn't in the form gives "?", so
    // a failed comparison shows which of the two happened.
    std::string value(const std::string& name) const {
        for (const auto& f : *doc().fields)
            if (f.name == name) return f.values.empty() ? "" : f.values.front();
        return "?";
    }
    // Gives the number that the tools take as field_id, made from the field's object reference. 0
    // stands for a name that isn't in the form.
    std::uint64_t field_id(const std::string& name) const {
        for (const auto& f : *doc().fields)
            if (f.name == name) return dovel_engine::js::packed_ref(f.reference);
        return 0;
    }
};

// Success becomes the text "ok", which lets one table compare accepted and refused calls in the
// same column.
std::string err(const Output& r) { return r ? "ok" : r.error().message(); }

// Takes the first item of a tool's answer as JSON; std::get throws if that item is of another
// kind. A refused call is recorded as a failure with its message and gives a null JSON.
json only(const Output& r) {
    EXPECT_TRUE(r) << err(r);
    return r ? std::get<json>(r->front()) : json();
}

// nlohmann's objects keep their keys sorted, so the expected texts in these tests list keys
// alphabetically, whatever order the tool added them in. The name is qualified in full because
// plain `json` is the nlohmann type here, not the namespace that holds write_compact.
std::string compact(const json& j) { return dovel_automation::json::write_compact(j); }

// Each row is one call on the same document and the exact text it must give. Several rows come in
// pairs on both sides of a limit, so a limit that moves by one breaks one of them.
TEST(JsTools, ArgumentRefusals) {
    Opened o;
    // One character more than the 4096 that a row below has accepted.
    const std::string long_answer(4097, 'a');
    struct Case {
        std::string tool;
        json args;
        std::string message;
    };
    // The limits by number: 32 answers pass and 33 don't; 281474976710655 is 2^48 - 1 and passes
    // the range check, only to fail as the identity of no matching field, while one more is out of
    // range. 1.0 is refused because a JSON float is not an integer, even with a whole value. A
    // null `field` counts as absent, but a null `answers` or `field_id` is an error. The row with
    // document 99 also has bad answers, and its message shows that the document is looked up
    // first.
    const Case cases[] = {
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"answers", nullptr}},
         "answers must be an array of at most 32 strings or null"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"answers", "a"}},
         "answers must be an array of at most 32 strings or null"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"answers", json::array({json(nullptr)}) }}, "ok"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"answers", std::vector<std::string>(33, "a")}},
         "answers must be an array of at most 32 strings or null"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"answers", std::vector<std::string>(32, "a")}}, "ok"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"answers", {long_answer}}}, "answers must contain strings or null"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"answers", {std::string(4096, 'a')}}}, "ok"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"answers", {1}}}, "answers must contain strings or null"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"field_id", -1}},
         "field_id must be an integer between 0 and 281474976710655"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"field_id", 281474976710656ull}},
         "field_id must be an integer between 0 and 281474976710655"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"field_id", 1.0}},
         "field_id must be an integer between 0 and 281474976710655"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"field_id", nullptr}},
         "field_id must be an integer between 0 and 281474976710655"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"field_id", 281474976710655ull}},
         "script field identity does not match the named field in this document"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"field", 3}}, "field must be a string"},
        {"js_run", {{"doc", o.id}, {"script", "1"}, {"field", nullptr}}, "ok"},
        {"js_run", {{"doc", o.id}}, "js_run: missing argument script"},
        {"js_run", {{"doc", 99}, {"script", "1"}, {"answers", 1}}, "no open document with id 99 (see doc_list)"},
        {"js_event", {{"doc", o.id}, {"event", "click"}, {"field", "p"}},
         "event must be mouse_enter, mouse_exit, mouse_down, mouse_up, on_focus or on_blur, not \"click\""},
        {"js_event", {{"doc", o.id}, {"event", "mouse_up"}, {"field", "p"}, {"widget", 0}}, "widget must be 1 to 1 for \"p\""},
        {"js_event", {{"doc", o.id}, {"event", "mouse_up"}, {"field", "p"}, {"widget", 2}}, "widget must be 1 to 1 for \"p\""},
        {"js_event", {{"doc", o.id}, {"event", "mouse_up"}, {"field", "zz"}}, "there is no field named \"zz\" (see form_fields)"},
        {"js_event", {{"doc", o.id}, {"event", "mouse_up"}, {"field", "p"}, {"field_id", 7}},
         "there is no field named \"p\" with field_id 7 (see form_fields)"},
        {"js_event", {{"doc", o.id}, {"event", "mouse_up"}, {"field", "p"}, {"field_id", "7"}},
         "field_id must be an integer between 0 and 281474976710655"},
        {"js_enabled", {{"enabled", "yes"}}, "enabled must be true or false"},
    };
    // The tool and its arguments are added to a failure, since the line number is the same for
    // every row.
    for (const auto& c : cases) EXPECT_EQ(err(o.a.call(c.tool, c.args)), c.message) << c.tool << " " << c.args.dump();
}

TEST(JsTools, RunReportsItsOwnOutputAndIsOneUndoStep) {
    // The Open action raises its alert during this construction, so there is older output waiting
    // when js_run is called.
    Opened o(true);
    // The numbers in the script come back as words or shifted: nIcon 2 as "question", nType 1 as
    // "ok_cancel", and the zero-based pageNum 0 as page 1. The value of the last expression,
    // 'done', becomes the result.
    auto r = only(o.a.call("js_run", {{"doc", o.id},
                                      {"script", "this.getField('t').value = 'new'; console.println('hi'); "
                                                 "app.alert({cMsg: 'm', cTitle: 'T', nIcon: 2, nType: 1}); "
                                                 "this.pageNum = 0; 'done'"}}));
    // Comparing the whole text also proves what is absent: the "opened" alert of the Open action
    // must not turn up among the run's own alerts.
    EXPECT_EQ(compact(r), R"({"alerts":[{"buttons":"ok_cancel","icon":"question","message":"m","title":"T"}],)"
                          R"("console":["hi"],"document_errors":[],"error":null,"requests":[{"page":1}],"result":"done"})");
    EXPECT_EQ(o.value("t"), "new");
    // The script set a field, yet there must be exactly one step to undo. ASSERT stops the test
    // here, since back() on an empty list is undefined.
    ASSERT_EQ(o.doc().editor->undo.size(), 1u);
    EXPECT_EQ(o.doc().editor->undo.back().label.text, "Run JavaScript");
    // The Open action's alert stays collected for the tools that report it.
    auto left = o.a.session().take_js_output(static_cast<std::uint64_t>(o.id));
    // Had js_run swept up the older output along with its own, this list would be empty.
    ASSERT_EQ(left.alerts.size(), 1u);
    EXPECT_EQ(left.alerts[0].text, "opened");

    // A script's exception is no failure.
    auto thrown = only(o.a.call("js_run", {{"doc", o.id}, {"script", "console.println('a'); throw new Error('boom')"}}));
    // The call itself succeeds, which only() checks, and the exception's text is in the answer's
    // `error`. What was printed before the throw is kept, and there is no result.
    EXPECT_NE(thrown["error"].get<std::string>().find("boom"), std::string::npos);
    EXPECT_EQ(thrown["console"], json::array({"a"}));
    EXPECT_TRUE(thrown["result"].is_null());

    // Prompts take the answers in order.
    auto asked = only(o.a.call("js_run", {{"doc", o.id},
                                          {"script", "app.response('q1') + '/' + app.response('q2')"},
                                          {"answers", {"yes", nullptr}}}));
    // The null answer reaches the script as JavaScript's null, which joined to a string reads
    // "null".
    EXPECT_EQ(asked["result"], "yes/null");
    // The loop asks 33 times, one more than the longest list of answers that the argument check
    // lets through, and the run must end in an error and not go on asking.
    auto many = only(o.a.call("js_run", {{"doc", o.id},
                                         {"script", "for (var i = 0; i < 33; i++) app.response('q');"},
                                         {"answers", std::vector<std::string>(32, "a")}}));
    EXPECT_NE(many["error"].get<std::string>().find("too many interactive prompts"), std::string::npos) << many;

    // As a field's Mouse Up, with its identity.
    auto pressed = only(o.a.call("js_run", {{"doc", o.id},
                                            {"script", "event.name + ':' + event.target.name"},
                                            {"field", "p"},
                                            {"field_id", o.field_id("p")}}));
    EXPECT_EQ(pressed["result"], "Mouse Up:p");
    EXPECT_FALSE(pressed.contains("warnings"));
}

TEST(JsTools, EventPlaysTheWidgetsScripts) {
    Opened o(true);
    // p has no focus script, and that is no error: the call succeeds with every list empty and
    // `changed` false. The waiting "opened" alert must not show up here either.
    auto none = only(o.a.call("js_event", {{"doc", o.id}, {"event", "on_focus"}, {"field", "p"}}));
    EXPECT_EQ(compact(none), R"({"alerts":[],"changed":false,"console":[],"errors":[],"requests":[]})");
    // Widgets are counted from 1, and p has just one. The alert was given only a message, so the
    // expected text also pins the defaults: an "error" icon, an OK button and a null title.
    auto up = only(o.a.call("js_event", {{"doc", o.id}, {"event", "mouse_up"}, {"field", "p"}, {"widget", 1}}));
    EXPECT_EQ(compact(up), R"({"alerts":[{"buttons":"ok","icon":"error","message":"up","title":null}],)"
                           R"("changed":true,"console":[],"errors":[],"requests":[{"print":true}]})");
    EXPECT_EQ(o.value("u"), "pressed");
    // The Mouse Enter script calls print() too, but from this event it gives no request, only a
    // notice on the console. The script prints "over" after calling print(), yet the notice comes
    // last, so it is added behind the script's own lines.
    auto over = only(o.a.call("js_event", {{"doc", o.id}, {"event", "mouse_enter"}, {"field", "p"}}));
    EXPECT_EQ(over["changed"], false);
    EXPECT_EQ(over["requests"], json::array());
    EXPECT_EQ(over["console"], json::array({"over", dovel_engine::js::kPrintNotice}));
    // form_focus plays the AcroForm focus trigger.
    auto focus = only(o.a.call("form_focus", {{"doc", o.id}, {"event", "enter"}, {"field", "p"}}));
    EXPECT_EQ(focus["changed"], false);
}

TEST(JsTools, TheSwitchGovernsEveryRun) {
    Opened o;
    // Without an argument js_enabled only reports the state, which is on to begin with.
    EXPECT_EQ(compact(only(o.a.call("js_enabled", json::object()))), R"({"enabled":true})");
    // A global variable outlives the run that made it: the next run on the same document still
    // finds `kept` as a number. The last check of this test depends on that.
    ASSERT_EQ(err(o.a.call("js_run", {{"doc", o.id}, {"script", "var kept = 1;"}})), "ok");
    EXPECT_EQ(only(o.a.call("js_run", {{"doc", o.id}, {"script", "typeof kept"}}))["result"], "number");
    EXPECT_EQ(compact(only(o.a.call("js_enabled", {{"enabled", false}}))), R"({"enabled":false})");
    EXPECT_EQ(err(o.a.call("js_run", {{"doc", o.id}, {"script", "1"}})),
              "JavaScript is turned off (Preferences \u25b8 JavaScript)");
    // Switched off, js_run is refused with a message, whereas js_event succeeds and does nothing.
    // The same event would otherwise have set u and reported a change.
    EXPECT_EQ(only(o.a.call("js_event", {{"doc", o.id}, {"event", "mouse_up"}, {"field", "p"}}))["changed"], false);
    // null asks for the state like a missing argument does; it must not switch scripts back on.
    EXPECT_EQ(compact(only(o.a.call("js_enabled", {{"enabled", nullptr}}))), R"({"enabled":false})");
    EXPECT_EQ(compact(only(o.a.call("js_enabled", {{"enabled", true}}))), R"({"enabled":true})");
    // The global from before the switch is gone once scripts are on again. typeof on an undeclared
    // name gives the text "undefined" and doesn't throw, so the run still has a result to compare.
    EXPECT_EQ(only(o.a.call("js_run", {{"doc", o.id}, {"script", "typeof kept"}}))["result"], "undefined");
}

// Calls the JSON functions directly, without a document, to reach requests and values that would
// be awkward to raise from a script.
TEST(JsTools, RequestAndAlertJson) {
    using R = dovel_js::model::Request;
    struct Case {
        R request;
        const char* expect;
    };
    // Page 0 is written as page 1, as people count pages. Infinity and NaN have no JSON form, so
    // such a zoom becomes null. A focus request by identity carries both the number and the name,
    // and a panel is written by name, 4 as "layers" and 2 as "attachments".
    const Case cases[] = {
        {R{rq::Reset{{"a", "b"}}}, R"({"reset":["a","b"]})"},
        {R{rq::Print{}}, R"({"print":true})"},
        {R{rq::Page{0}}, R"({"page":1})"},
        {R{rq::Url{"http://x"}}, R"({"url":"http://x"})"},
        {R{rq::Submit{"http://s"}}, R"({"submit":"http://s"})"},
        {R{rq::Focus{"f"}}, R"({"focus":"f"})"},
        {R{rq::FocusField{655360, "f"}}, R"({"field_id":655360,"focus":"f"})"},
        {R{rq::Beep{}}, R"({"beep":true})"},
        {R{rq::Zoom{150}}, R"({"zoom":150.0})"},
        {R{rq::Zoom{std::numeric_limits<double>::infinity()}}, R"({"zoom":null})"},
        {R{rq::Zoom{std::nan("")}}, R"({"zoom":null})"},
        {R{rq::Highlight{true}}, R"({"highlight":true})"},
        {R{rq::SaveAs{}}, R"({"save_as":true})"},
        {R{rq::Attachment{"a.txt", true}}, R"({"attachment":"a.txt","open":true})"},
        {R{rq::Panel{4}}, R"({"panel":"layers"})"},
        {R{rq::Panel{2}}, R"({"panel":"attachments"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact(forms::request_json(c.request)), c.expect);
    // Continues the codes seen in the js_run test: icon 3 is "status" and button type 3 is
    // "yes_no_cancel". A missing title is written as null, not left out.
    dovel_js::model::Message m{"text", std::nullopt, 3, 3};
    EXPECT_EQ(compact(forms::alert_json(m)), R"({"buttons":"yes_no_cancel","icon":"status","message":"text","title":null})");
    dovel_engine::js::JsOutput out;
    // With only an error set, the three other lists must still be there and empty, so a reader of
    // the JSON needn't test for the keys.
    out.errors = {"e"};
    EXPECT_EQ(compact(forms::js_output_json(out)), R"({"alerts":[],"console":[],"errors":["e"],"requests":[]})");
}

TEST(JsTools, SaveRunsTheWillSaveScripts) {
    dovel_testing::TempDir dir;
    // The pass without a script is the control: it shows that `will_save` is left out, not sent
    // empty, when the document has nothing to run.
    for (bool scripted : {false, true}) {
        Opened o(false, scripted ? "/AA << /WS 31 0 R >>" : "");
        // Each pass saves under its own name, saved0.pdf and then saved1.pdf, so the second
        // doesn't write over the first.
        const std::string path = (dir / fmt::format("saved{}.pdf", scripted ? 1 : 0)).string();
        auto saved = only(o.a.call("doc_save", {{"doc", o.id}, {"path", path}}));
        EXPECT_EQ(saved.contains("will_save"), scripted);
        if (scripted) {
            EXPECT_EQ(compact(saved["will_save"]), R"({"alerts":[],"console":["saving"],"errors":[],"requests":[]})");
            // The script's change is also made to the open document, not just to the saved bytes.
            EXPECT_EQ(o.value("u"), "before save");
        }
        // The structure check needs the qpdf program. On a machine without it the test still
        // passes on the checks above.
        if (dovel_testing::have_tool("qpdf")) {
            const auto check = dovel_testing::run_tool({"qpdf", "--check", path});
            EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        }
    }
}

}  // namespace js_tools_test
}  // namespace dovel_automation

namespace dovel_automation {
namespace js_tools_test {

// A run whose changes are refused keeps what it said in its answer, and says
// that none of its changes were applied (they are one edit).
TEST(JsTools, ARefusedRunKeepsItsOutput) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R] >>");
    b.object(4, "<< /Fields [10 0 R 11 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string w = "/Type /Annot /Subtype /Widget /P 3 0 R ";
    b.object(10, "<< " + w + "/Rect [10 700 200 720] /FT /Tx /T (T) /V (old) >>");
    // The option list holds YES and NO only, which gives the script below a value that the field
    // must refuse.
    b.object(11, "<< " + w + "/Rect [10 600 200 680] /FT /Ch /T (L) /Opt [(YES) (NO)] /V (YES) >>");
    const std::string text = b.build();
    Automation a;
    const auto id = open_text(a, text);
    ASSERT_NE(id, 0);
    // The order of the two assignments matters. T is set first, to a value it can take, and L then
    // gets one that isn't among its options. Finding the old text in T afterwards therefore proves
    // that the whole run was rolled back, not just the assignment that failed.
    auto r = only(a.call("js_run", {{"doc", id},
                                    {"script", "console.println('start'); app.alert('hello'); "
                                               "getField('T').value = 'changed'; getField('L').value = 'NO SUCH OPTION';"}}));
    // The console line and the alert came before the refusal and are still reported, although the
    // edits are not kept.
    EXPECT_EQ(r["console"], json::array({"start"}));
    ASSERT_EQ(r["alerts"].size(), 1u) << r;
    EXPECT_EQ(r["alerts"][0]["message"], "hello");
    EXPECT_EQ(r["applied"], false);
    const std::string error = r["error"].get<std::string>();
    EXPECT_NE(error.find("none of the script's changes were applied"), std::string::npos) << error;
    // The document is fetched after the run, so the fields read below are the ones the session
    // holds now.
    const auto* doc = a.session().get(static_cast<std::uint64_t>(id));
    for (const auto& f : *doc->fields)
        if (f.name == "T") EXPECT_EQ(f.values, std::vector<std::string>{"old"}) << "rolled back with the rest";
    // A refused run must leave no step behind, or an undo would seem to do nothing.
    EXPECT_TRUE(doc->editor->undo.empty());

    // resetForm on a document without fields does nothing.
    dovel_testing::PdfBuilder plain;
    // This catalog has no /AcroForm, so the script's resetForm finds no form at all.
    plain.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    plain.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    plain.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const std::string bare = plain.build();
    // Opened next to the first document in the same Automation, under an id of its own.
    const auto other = open_text(a, bare, "g.pdf");
    ASSERT_NE(other, 0);
    auto reset = only(a.call("js_run", {{"doc", other},
                                        {"script", "this.resetForm(); console.println('after'); 'ok'"}}));
    EXPECT_TRUE(reset["error"].is_null()) << reset;
    EXPECT_EQ(reset["result"], "ok");
    // The line printed after resetForm shows that the call returned and the script ran on to its
    // end.
    EXPECT_EQ(reset["console"], json::array({"after"}));
}

}  // namespace js_tools_test
}  // namespace dovel_automation

namespace dovel_automation {
namespace js_tools_test {

// What filling field a with 21 answered, as one text, the script errors it
// collected and every field's values after it.
struct Filled {
    // The dumped JSON of the warnings, in which a quote inside a message is written \". That is
    // why the texts searched for here contain an escaped backslash before each quote.
    std::string warnings;
    std::vector<std::string> errors;  // the document's collected script errors
    std::map<std::string, std::vector<std::string>> values;
};

// Needs a form with a text field named a in which some script fails. What it returns are copies,
// because the Automation and its document end with the function.
Filled fill_a(const std::string& pdf) {
    Automation a;
    const auto id = open_text(a, pdf);
    // open_text has recorded the failure already; an empty Filled only keeps the rest of this
    // function from using a document that isn't there.
    if (id == 0) return {};
    const auto opened = static_cast<std::uint64_t>(id);
    auto r = only(a.call("form_fill", {{"doc", id}, {"values", {{"a", "21"}}}}));
    Filled out;
    // A fill without warnings fails at this line, which makes the helper unfit for forms whose
    // scripts all succeed.
    EXPECT_TRUE(r.contains("warnings")) << r;
    if (r.contains("warnings")) out.warnings = r["warnings"].dump();
    out.errors = a.session().take_js_output(opened).errors;
    // The values are read from the session after the fill, so they include whatever the
    // calculations wrote.
    for (const auto& f : *a.session().get(opened)->fields) out.values[f.name] = f.values;
    return out;
}

// A calculation whose script throws leaves its field's value, and the fill
// says so: a warning naming the field and the error.
TEST(JsTools, AFailingCalculationIsReported) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R] >>");
    // /CO sets the order of the calculations: total, which throws, comes before twice. A correct
    // twice therefore shows that the failure didn't stop the ones after it.
    b.object(4, "<< /Fields [10 0 R 11 0 R 12 0 R] /CO [11 0 R 12 0 R] /DA (/Helv 0 Tf 0 g) "
                "/DR << /Font << /Helv 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string w = "/Type /Annot /Subtype /Widget /P 3 0 R ";
    b.object(10, "<< " + w + "/Rect [10 700 200 720] /FT /Tx /T (a) /V (1) >>");
    // The script assigns 42 to event.value before it throws. As the field must still read "old"
    // afterwards, a value set by a failing calculation is dropped and not half applied.
    b.object(11, "<< " + w + "/Rect [10 600 200 620] /FT /Tx /T (total) /V (old) /AA << /C << /S /JavaScript /JS " +
                     lit("event.value = getField('a').value * 2; throw new Error('no rate');") + " >> >> >>");
    // With a filled as 21 this gives 42, which differs from the 2 the field starts with, so a
    // calculation that never ran would be noticed.
    b.object(12, "<< " + w + "/Rect [10 500 200 520] /FT /Tx /T (twice) /V (2) /AA << /C << /S /JavaScript /JS " +
                     lit("event.value = AFMakeNumber(getField('a').value) * 2;") + " >> >> >>");
    const auto filled = fill_a(b.build());
    EXPECT_NE(filled.warnings.find(
                  "the calculation of form field \\\"total\\\" failed (Error: no rate); it keeps its value"),
              std::string::npos)
        << filled.warnings;
    // The collected error names the field and the event.
    ASSERT_FALSE(filled.errors.empty());
    // Here the quotes stand bare, since this is the message itself and not dumped JSON. Only the
    // start is compared, which leaves room for more text after the error.
    EXPECT_TRUE(filled.errors.front().starts_with("Calculate script of form field \"total\": Error: no rate"))
        << filled.errors.front();
    EXPECT_EQ(filled.values.at("total"), std::vector<std::string>{"old"});
    EXPECT_EQ(filled.values.at("twice"), std::vector<std::string>{"42"}) << "AFMakeNumber in a calculation";
}

}  // namespace js_tools_test
}  // namespace dovel_automation

namespace dovel_automation {
namespace js_tools_test {

// The Open action's output of a document without fields can be read.
TEST(JsTools, OpenActionOutputOfADocumentWithoutFields) {
    dovel_testing::PdfBuilder b;
    // There is an Open action but no /AcroForm, so the output has to be collected and reported
    // without any field list.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /OpenAction 4 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.object(4, "<< /S /JavaScript /JS " + lit("console.println('opened'); app.alert('hi');") + " >>");
    const std::string text = b.build();
    Automation a;
    const auto id = open_text(a, text);
    ASSERT_NE(id, 0);
    auto listed = only(a.call("js_document_scripts", {{"doc", id}}));
    // js_document_scripts adds `output` only when something was said, so the key is checked before
    // it is read.
    ASSERT_TRUE(listed.contains("output")) << listed;
    EXPECT_EQ(listed["output"]["console"], json::array({"opened"}));
    EXPECT_EQ(listed["output"]["alerts"][0]["message"], "hi");
    // Reading it leaves it for the tools that report it.
    EXPECT_EQ(only(a.call("js_document_scripts", {{"doc", id}}))["output"], listed["output"]);
}

// The calculation of an XFA field whose script fails (a FormCalc function
// refusing its arguments, a JavaScript throw) leaves the field's value, and
// the fill says so: a warning naming the field and the error. The form's
// other calculations still run.
TEST(JsTools, AFailingXfaCalculationIsReported) {
    using dovel_engine::xfa::test_forms::calculate;
    // Short form for a text field; `more` is markup placed in the field, such as its calculation.
    const auto field = [](const std::string& name, const std::string& more = "") {
        return dovel_engine::xfa::test_forms::field(name, "<textEdit/>", more);
    };
    struct Case {
        const char* what;
        std::string script;
        std::string error;
    };
    // The same failure from both script languages: FormCalc because Pmt is given 0 periods,
    // JavaScript by a plain throw. The third text is the error expected inside the warning.
    const Case cases[] = {
        {"FormCalc", calculate("formcalc", "Pmt(a, 0.01, 0)"), "Pmt needs a positive number of periods"},
        {"JavaScript", calculate("javascript", "throw new Error('no rate');"), "Error: no rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // total stands between a and twice, so a good calculation follows the one that fails. The
        // data has a value for a and total but none for twice, which can therefore get its 42 only
        // from its calculation.
        const std::string xfa =
            "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
            "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\"><pageSet>"
            "<pageArea><contentArea w=\"500\" h=\"700\"/><medium short=\"612\" long=\"792\"/></pageArea></pageSet>" +
            field("a") + field("total", c.script) + field("twice", calculate("formcalc", "a * 2")) +
            "</subform></template><xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data>"
            "<form1><a>1</a><total>old</total></form1></xfa:data></xfa:datasets></xdp:xdp>";
        const auto filled = fill_a(dovel_xfa::form_testing::xfa_stream_pdf(xfa, "0 0 200 200"));
        EXPECT_NE(filled.warnings.find(fmt::format(
                      "the calculation of form field \\\"total\\\" failed ({}); it keeps its value", c.error)),
                  std::string::npos)
            << filled.warnings;
        EXPECT_EQ(filled.values.at("total"), std::vector<std::string>{"old"}) << "the failed calculation's field";
        EXPECT_EQ(filled.values.at("twice"), std::vector<std::string>{"42"}) << "the other calculation ran";
    }
}

}  // namespace js_tools_test
}  // namespace dovel_automation

namespace dovel_automation {
namespace js_tools_test {

// An XFA form of a text field a (data 1) whose scripts are `a_scripts`,
// and a field total whose calculation is `total_calculation`.
std::string xfa_form_pdf(const std::string& a_scripts, const std::string& total_calculation) {
    // Both arguments are markup put inside their field as it stands, and an empty text gives a
    // field without scripts.
    const auto field = [](const std::string& name, const std::string& more) {
        return dovel_engine::xfa::test_forms::field(name, "<textEdit/>", more);
    };
    const std::string xfa =
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
        "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" "
        "layout=\"tb\"><pageSet>"
        "<pageArea><contentArea w=\"500\" h=\"700\"/><medium short=\"612\" "
        "long=\"792\"/></pageArea></pageSet>" +
        field("a", a_scripts) + field("total", total_calculation) +
        "</subform></template><xfa:datasets "
        "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\"><xfa:data>"
        "<form1><a>1</a><total>old</total></form1></xfa:data></xfa:datasets></xdp:xdp>";
    return dovel_xfa::form_testing::xfa_stream_pdf(xfa, "0 0 200 200");
}

// A field script of any event that fails while a fill runs it (AcroForm
// keystroke, format and validate scripts; XFA change, exit and validate
// scripts) gives the fill a warning naming the event, the field and the
// error; the value goes on as typed.
TEST(JsTools, AFailingFieldScriptOfAnyEventIsReported) {
    // The PDF is held as bytes, not as an open document, so each case is opened and filled from
    // scratch by fill_a.
    struct Case {
        const char* what;
        std::string pdf;
    };
    std::vector<Case> cases;
    // The keys are those of the field's /AA dictionary. Each gets a form whose only script is
    // under that key, so the warning can't come from another event.
    for (const char* key : {"K", "F", "V"}) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>");
        b.object(4,
                 "<< /Fields [10 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> >>");
        b.object(
            5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        // A keystroke script can run while text is still being typed, with willCommit false, and
        // again when the value is committed. The condition lets the first kind pass and throws at
        // the commit; for an event where willCommit isn't false it throws at once.
        b.object(
            10,
            fmt::format(
                "<< /Type /Annot /Subtype /Widget /P 3 0 R /Rect [10 700 200 720] /FT /Tx /T (a) "
                "/V (1) /AA << /{} << /S /JavaScript /JS {} >> >> >>",
                key, lit("if (event.willCommit !== false) throw new Error('bad');")));
        cases.push_back({key, b.build()});
    }
    // XFA writes validation as an element of its own, while change and exit are activities of an
    // <event>, so the same script needs two kinds of wrapping.
    const auto js = [](const std::string& activity) {
        const std::string script =
            "<script contentType=\"application/x-javascript\">throw new Error('bad');</script>";
        if (activity == "validate") return "<validate>" + script + "</validate>";
        return "<event activity=\"" + activity + "\">" + script + "</event>";
    };
    for (const char* activity : {"change", "exit", "validate"})
        cases.push_back({activity, xfa_form_pdf(js(activity), "")});
    // From a case's name to the word its warning must use. The AcroForm key V and the XFA validate
    // both read "validate".
    const std::map<std::string, std::string> event_of = {
        {"K", "keystroke"},   {"F", "format"},  {"V", "validate"},
        {"change", "change"}, {"exit", "exit"}, {"validate", "validate"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto filled = fill_a(c.pdf);
        EXPECT_NE(filled.warnings.find(fmt::format("the {} script of form field \\\"a\\\" failed "
                                                   "(Error: bad); the value was taken as it is",
                                                   event_of.at(c.what))),
                  std::string::npos)
            << filled.warnings;
        // Even a validate script that fails does not hold the value back: an exception is not
        // taken as a rejection.
        EXPECT_EQ(filled.values.at("a"), std::vector<std::string>{"21"});
    }
}

// The calculations a data import runs warn of the one that fails, as a
// fill's do.
TEST(JsTools, AFailingXfaCalculationAfterADataImportIsReported) {
    using dovel_engine::xfa::test_forms::calculate;
    // a gets no script, so the one failure can only come from total's calculation.
    const std::string pdf =
        xfa_form_pdf("", calculate("javascript", "throw new Error('no rate');"));
    Automation a;
    const auto id = open_text(a, pdf);
    ASSERT_NE(id, 0);
    const std::string data = "<?xml version=\"1.0\"?><form1><a>21</a><total>old</total></form1>";
    // The import goes straight to the session as an edit, not through a tool, so there is no
    // answer to read warnings from. They are looked up in the document's notices instead.
    auto done = a.session().apply(
        static_cast<std::uint64_t>(id),
        dovel_engine::edit::ImportData{
            {"data.xml",
             std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end())}});
    ASSERT_TRUE(done) << done.error().message();
    std::string warnings;
    // These are plain messages, not dumped JSON, so the text searched for below has bare quotes.
    // The line break keeps two messages from running together into a false match.
    for (const auto& n : a.session().get(static_cast<std::uint64_t>(id))->notices)
        warnings += n.message() + "\n";
    EXPECT_NE(
        warnings.find(
            "the calculation of form field \"total\" failed (Error: no rate); it keeps its value"),
        std::string::npos)
        << warnings;
}

}  // namespace js_tools_test
}  // namespace dovel_automation
