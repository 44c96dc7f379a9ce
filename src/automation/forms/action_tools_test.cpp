// The field action and script tools through the dispatch: the action JSON
// read and written, the precedence of the action keys, the argument
// errors, one undo step per change, and the script output of the call.
#include "automation/forms/action_tools.h"

#include <gtest/gtest.h>

#include "automation/a11y_warnings.h"
#include "automation/json.h"
#include "engine/document.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace action_tools_test {

using nlohmann::json;

// The id is signed for the tools' JSON arguments and is cast to std::uint64_t for calls on the
// session.
struct Opened {
    Automation a;
    std::int64_t id = 0;
};

// Two pages; a push button b with a mouse-up script and a Go-to action on
// enter, text fields A, B and Total.
void open_form(Opened& o) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R 13 0 R] >>");
    b.object(7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    b.object(4, "<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string w = "/Type /Annot /Subtype /Widget /P 3 0 R ";
    // /A is listed as mouse_up and the /E entry of /AA as mouse_enter. The Go-to target is object
    // 3, the first page, so it lists as page 1. The script reads up() once the escapes of the PDF
    // string are undone.
    b.object(10, "<< " + w + "/Rect [10 10 100 30] /FT /Btn /Ff 65536 /T (b) /A << /S /JavaScript /JS (up\\(\\)) >> "
                 "/AA << /E << /S /GoTo /D [3 0 R /Fit] >> >> >>");
    // A and B start with 2 and 3, so a sum in Total has something to show without any fill.
    b.object(11, "<< " + w + "/Rect [10 40 100 60] /FT /Tx /T (A) /V (2) >>");
    b.object(12, "<< " + w + "/Rect [10 70 100 90] /FT /Tx /T (B) /V (3) >>");
    b.object(13, "<< " + w + "/Rect [10 100 100 120] /FT /Tx /T (Total) >>");
    const std::string text = b.build();
    auto id = o.a.session().open("f.pdf", std::nullopt,
                                 std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()),
                                 std::nullopt);
    ASSERT_TRUE(id);
    o.id = static_cast<std::int64_t>(*id);
}

// Gives "ok" for success, so a call that should have been refused shows up as a mismatch with its
// expected message.
std::string err(const Output& r) { return r ? "ok" : r.error().message(); }

json answer(const Output& r) {
    if (!r || r->empty()) return json();
    const auto* j = std::get_if<json>(&r->front());
    return j ? *j : json();
}

// The result 0 also stands for an unknown document or one without an editor.
std::size_t undo_steps(const Opened& o) {
    const auto* doc = o.a.session().get(static_cast<std::uint64_t>(o.id));
    return doc && doc->editor ? doc->editor->undo.size() : 0;
}

TEST(FieldActionTools, ListsTheStoredActions) {
    Opened o;
    open_form(o);
    auto r = o.a.call("form_actions", {{"doc", o.id}, {"field", "b"}});
    ASSERT_TRUE(r) << err(r);
    EXPECT_EQ(answer(r), json::parse(R"J({"actions": [{"trigger": "mouse_up", "javascript": "up()"},
                                                     {"trigger": "mouse_enter", "page": 1}], "field": "b"})J"));
    // Listing a name that no field has is not an error and gives an empty list, whereas setting
    // actions on such a name is refused.
    auto none = o.a.call("form_actions", {{"doc", o.id}, {"field", "nobody"}});
    EXPECT_EQ(answer(none), json::parse(R"J({"actions": [], "field": "nobody"})J"));
    EXPECT_EQ(err(o.a.call("form_actions", {{"doc", o.id}})), "form_actions: missing argument field");
}

TEST(FieldActionTools, SetActionsReadsEachKindAndListsItBack) {
    Opened o;
    open_form(o);
    // How the entries are read: javascript 5 isn't a string, so url is taken; reset "A" isn't a
    // list and reads as an empty one; the 3 in show is dropped, and show wins over hide; page 0
    // reads as page 1; menu wins over page; page -1 is no page, so hide is taken.
    const json given = json::parse(R"J([
        {"trigger": "mouse_up", "javascript": 5, "url": "https://example.com/"},
        {"trigger": "mouse_down", "reset": "A"},
        {"trigger": "mouse_enter", "show": ["A", 3], "hide": ["B"]},
        {"trigger": "mouse_exit", "page": 0},
        {"trigger": "on_focus", "menu": "NextPage", "page": 2},
        {"trigger": "on_blur", "page": -1, "hide": ["B"]}
    ])J");
    auto r = o.a.call("form_set_actions", {{"doc", o.id}, {"field", "b"}, {"actions", given}});
    ASSERT_TRUE(r) << err(r);
    const json want = json::parse(R"J({"actions": [
        {"trigger": "mouse_up", "url": "https://example.com/"},
        {"trigger": "mouse_down", "reset": []},
        {"trigger": "mouse_enter", "show": ["A"]},
        {"trigger": "mouse_exit", "page": 1},
        {"trigger": "on_focus", "menu": "NextPage"},
        {"trigger": "on_blur", "hide": ["B"]}], "field": "b"})J");
    EXPECT_EQ(answer(r), want);
    // The reply to the change and a fresh listing must agree, so the reply tells what was stored
    // and not what was sent.
    EXPECT_EQ(answer(o.a.call("form_actions", {{"doc", o.id}, {"field", "b"}})), want);
    // Six actions given in one call make a single undo step.
    EXPECT_EQ(undo_steps(o), 1u);

    // The same list again reads back the same; page 2 is stored 0-based.
    auto pages = o.a.call("form_set_actions", {{"doc", o.id}, {"field", "A"},
                                               {"actions", json::parse(R"J([{"trigger": "mouse_up", "page": 2},
                                                   {"trigger": "on_blur", "submit": "https://example.com/s"}])J")}});
    ASSERT_TRUE(pages) << err(pages);
    EXPECT_EQ(answer(pages)["actions"][0]["page"], 2);
    EXPECT_EQ(answer(pages)["actions"][1]["submit"], "https://example.com/s");

    // The list replaces all the actions of the field, so an empty one removes them.
    auto cleared = o.a.call("form_set_actions", {{"doc", o.id}, {"field", "b"}, {"actions", json::array()}});
    ASSERT_TRUE(cleared) << err(cleared);
    EXPECT_EQ(answer(cleared), json::parse(R"J({"actions": [], "field": "b"})J"));
}

TEST(FieldActionTools, SetActionsRefusals) {
    Opened o;
    open_form(o);
    struct Case {
        json args;
        std::string message;
    };
    const std::string give = ": give one action (javascript, url, reset, menu, page, show, hide or submit)";
    // The cases also pin the order of the checks. Document 99 with a bad trigger reports the
    // trigger, so the list is read before the document is looked up. A trigger that is missing or
    // not a string, or an action that is a bare string, reads as an empty trigger. A page of 2.5
    // or -1 counts as no action at all, while 3 is a readable page and is refused only because the
    // document has two.
    const Case cases[] = {
        {{{"doc", o.id}, {"field", "b"}}, "form_set_actions: missing argument actions"},
        {{{"doc", o.id}, {"field", "b"}, {"actions", "x"}}, "actions must be an array"},
        {{{"doc", 99}, {"field", "b"}, {"actions", {{{"trigger", "up"}}}}}, "unknown trigger \"up\""},
        {{{"doc", o.id}, {"field", "b"}, {"actions", {{{"javascript", "x"}}}}}, "unknown trigger \"\""},
        {{{"doc", o.id}, {"field", "b"}, {"actions", {{{"trigger", 3}}}}}, "unknown trigger \"\""},
        {{{"doc", o.id}, {"field", "b"}, {"actions", {{{"trigger", "Mouse_up"}}}}}, "unknown trigger \"Mouse_up\""},
        {{{"doc", o.id}, {"field", "b"}, {"actions", {{{"trigger", "on_blur"}, {"page", 2.5}}}}}, "on_blur" + give},
        {{{"doc", o.id}, {"field", "b"}, {"actions", {{{"trigger", "on_blur"}, {"page", -1}}}}}, "on_blur" + give},
        {{{"doc", o.id}, {"field", "b"}, {"actions", {{{"trigger", "mouse_up"}, {"url", 1}}}}}, "mouse_up" + give},
        {{{"doc", o.id}, {"field", "b"}, {"actions", {"mouse_up"}}}, "unknown trigger \"\""},
        {{{"doc", o.id}, {"field", "nobody"}, {"actions", {{{"trigger", "mouse_up"}, {"menu", "Print"}}}}},
         "there is no field named \"nobody\""},
        {{{"doc", o.id}, {"field", "b"}, {"actions", {{{"trigger", "mouse_up"}, {"page", 3}}}}},
         "the document has no page 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(o.a.call("form_set_actions", c.args)), c.message) << c.args.dump();
    // The refused calls must leave nothing behind to undo.
    EXPECT_EQ(undo_steps(o), 0u);
}

TEST(FieldActionTools, SetScriptStoresRemovesAndRecalculates) {
    Opened o;
    open_form(o);
    auto r = o.a.call("form_set_script", {{"doc", o.id}, {"field", "Total"}, {"event", "calculate"},
                                           {"script", "AFSimple_Calculate(\"SUM\", [\"A\", \"B\"]);"}});
    ASSERT_TRUE(r) << err(r);
    EXPECT_EQ(answer(r), json::parse(R"J({"console": [], "errors": [], "event": "calculate", "field": "Total"})J"));
    const auto* doc = o.a.session().get(static_cast<std::uint64_t>(o.id));
    for (const auto& f : *doc->fields) {
        if (f.name == "Total") {
            // Storing the script runs the calculation at once on the values the file came with: 2
            // + 3 = 5.
            EXPECT_EQ(f.values, std::vector<std::string>{"5"});
        }
    }
    auto removed = o.a.call("form_set_script", {{"doc", o.id}, {"field", "Total"}, {"event", "calculate"},
                                                 {"script", nullptr}});
    ASSERT_TRUE(removed) << err(removed);
    // Storing the script and removing it with null are one step each; the recalculated value of
    // Total adds no step of its own.
    EXPECT_EQ(undo_steps(o), 2u);
    struct Case {
        json args;
        std::string message;
    };
    // A script has to be a string or null. The third case gives none and still gets as far as the
    // field lookup, so leaving it out isn't an argument error.
    const Case cases[] = {
        {{{"doc", o.id}, {"field", "A"}, {"event", "format"}, {"script", 1}}, "script must be a string"},
        {{{"doc", o.id}, {"field", "A"}, {"event", "blur"}, {"script", "x"}},
         "unknown field event \"blur\" (keystroke, format, validate, calculate, mouse_up)"},
        {{{"doc", o.id}, {"field", "nobody"}, {"event", "format"}}, "there is no field named \"nobody\""},
        {{{"doc", o.id}, {"event", "format"}}, "form_set_script: missing argument field"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(o.a.call("form_set_script", c.args)), c.message) << c.args.dump();
    EXPECT_EQ(undo_steps(o), 2u);
}

TEST(FieldActionTools, OwnScriptOutputIsKeptApart) {
    Opened o;
    open_form(o);
    auto& session = o.a.session();
    const auto id = static_cast<std::uint64_t>(o.id);
    // The document already holds output from before, which the wrapped call must neither return
    // nor lose.
    session.get(id)->js_output.console = {"earlier"};
    auto own = session.with_own_js_output(id, [&](dovel_engine::session::Session& s) -> std::expected<void, dovel_engine::error::EditError> {
        s.get(id)->js_output.errors.push_back("during");
        return {};
    });
    ASSERT_TRUE(own);
    // Only what was added during the call is returned; afterwards the document holds its earlier
    // output again, without the new error.
    EXPECT_EQ(own->errors, std::vector<std::string>{"during"});
    EXPECT_TRUE(own->console.empty());
    EXPECT_EQ(session.get(id)->js_output.console, std::vector<std::string>{"earlier"});
    EXPECT_TRUE(session.get(id)->js_output.errors.empty());
    // On failure the caller gets the error and no output, so what was written during the call
    // stays with the document: "lost" is in its errors while "earlier" is still in its console.
    auto failed = session.with_own_js_output(id, [&](dovel_engine::session::Session& s) -> std::expected<void, dovel_engine::error::EditError> {
        s.get(id)->js_output.errors.push_back("lost");
        return std::unexpected(dovel_engine::error::EditError::message("refused"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "refused");
    EXPECT_EQ(session.get(id)->js_output.console, std::vector<std::string>{"earlier"});
    EXPECT_EQ(session.get(id)->js_output.errors, std::vector<std::string>{"lost"});
    // An id that names no document is not an error here and gives empty output.
    auto nobody = session.with_own_js_output(12345, [](dovel_engine::session::Session&) -> std::expected<void, dovel_engine::error::EditError> { return {}; });
    ASSERT_TRUE(nobody);
    EXPECT_TRUE(nobody->empty());

    // form_set_script leaves the collected output as it was.
    ASSERT_TRUE(o.a.call("form_set_script", {{"doc", o.id}, {"field", "A"}, {"event", "format"}, {"script", "x"}}));
    EXPECT_EQ(session.get(id)->js_output.console, std::vector<std::string>{"earlier"});
}

TEST(FieldActionTools, WarningsJoinTheResult) {
    using a11y::with_warnings;
    // Without warnings the result gets no warnings key. The second argument has its own
    // parentheses because the preprocessor would otherwise split it at the comma inside the
    // braces.
    EXPECT_EQ(with_warnings(json{{"a", 1}}, {}), (json{{"a", 1}}));
    EXPECT_EQ(with_warnings(json{{"a", 1}}, {"w"}), json::parse(R"J({"a": 1, "warnings": ["w"]})J"));
    EXPECT_EQ(with_warnings(json::parse(R"J({"warnings": ["v"]})J"), {"w", "x"}),
              json::parse(R"J({"warnings": ["v", "w", "x"]})J"));
    // A warnings entry that isn't a list is replaced, where a list is added to at its end.
    EXPECT_EQ(with_warnings(json::parse(R"J({"warnings": 3})J"), {"w"}), json::parse(R"J({"warnings": ["w"]})J"));
    // A result that isn't an object has no place for the key, so it comes back unchanged and the
    // warning is dropped.
    EXPECT_EQ(with_warnings(json::array({1}), {"w"}), json::array({1}));
}

}  // namespace action_tools_test
}  // namespace dovel_automation
