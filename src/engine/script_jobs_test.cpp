// Script jobs of the session: refusals and event names, outcomes committed
// as one "Run JavaScript" step with their resets and limits, document
// actions and opening scripts, widget triggers, focus and the JavaScript
// switch.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cos/error.h"
#include "engine/edit.h"
#include "engine/js.h"
#include "engine/session.h"
#include "forms/read/reader.h"
#include "js/model.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::session {
namespace script_jobs_test {

using dovel_forms::actions::Trigger;
using dovel_js::model::FieldState;
using dovel_js::model::Outcome;
using dovel_js::model::Request;
namespace rq = dovel_js::model::request;

// Copies the text into a buffer that its holders share, so the string passed in may be a
// temporary.
std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(const std::string& text) {
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// A PDF string literal of a script.
std::string lit(const std::string& script) {
    std::string out = "(";
    for (char c : script) {
        // An unescaped parenthesis or backslash could end or alter the PDF literal, so each gets a
        // backslash in front.
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

// Builds a one-page PDF with a form. Objects 1 to 5 are the fixed skeleton and the fields start at
// 10, so the numbers used in extra have to stay clear of both.
struct Form {
    explicit Form(std::vector<std::string> f = {}) : fields(std::move(f)) {}
    // Field dictionaries after "/Type /Annot /Subtype /Widget /P 3 0 R",
    // objects 10, 11, ...
    std::vector<std::string> fields;
    // Catalog entries besides the page tree and the form.
    std::string catalog;
    // Added to the form dictionary, for entries such as /CO or /XFA.
    std::string form;
    // Further objects as number and body; a body that starts with stream: becomes a stream of the
    // text after that prefix.
    std::vector<std::pair<int, std::string>> extra;

    std::string build() const {
        dovel_testing::PdfBuilder b;
        std::string refs;
        // Field and widget share one dictionary, so the same references serve as the page's
        // annotations and as the form's fields. Two fields give 10 0 R 11 0 R.
        for (std::size_t i = 0; i < fields.size(); ++i) refs += fmt::format("{} 0 R ", 10 + i);
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R " + catalog + " >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + refs + "] >>");
        b.object(4, "<< /Fields [" + refs + "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> " + form + " >>");
        b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        for (std::size_t i = 0; i < fields.size(); ++i) {
            b.object(static_cast<std::uint32_t>(10 + i), "<< /Type /Annot /Subtype /Widget /P 3 0 R " + fields[i] + " >>");
        }
        for (const auto& [n, body] : extra) {
            if (body.starts_with("stream:")) {
                // Seven is the length of the prefix stream: that is cut off.
                b.stream(static_cast<std::uint32_t>(n), "", body.substr(7));
            } else {
                b.object(static_cast<std::uint32_t>(n), body);
            }
        }
        return b.build();
    }
};

// The default value is d followed by the name, so a reset always shows: field B goes from 3 to dB.
// Name and value are written unescaped and must not hold unbalanced parentheses.
std::string text_field(const std::string& name, const std::string& value, const std::string& more = "") {
    return fmt::format("/FT /Tx /Rect [10 700 100 720] /T ({}) /V ({}) /DV (d{}) {}", name, value, name, more);
}

// A push button whose widget runs `scripts` on the trigger key (U, E, Fo...).
std::string button(const std::string& name, const std::string& key, const std::string& script) {
    // Flag 65536 is bit 17, which marks a button field as a push button. The script is escaped by
    // lit, while the name is written as it stands.
    return fmt::format("/FT /Btn /Ff 65536 /Rect [10 600 100 620] /T ({}) /AA << /{} << /S /JavaScript /JS {} >> >>",
                       name, key, lit(script));
}

// The names probe the matching of resets: A differs from a only in case, a.b and a.b.c lie below
// a, and ab merely starts with the same letter.
Form plain_form() {
    return Form{{text_field("A", "2"), text_field("B", "3"), text_field("a", "1"), text_field("a.b", "1"),
                 text_field("a.b.c", "1"), text_field("ab", "1")}};
}

// A session with one form opened in it. Opening already plays the document's opening scripts, so
// their output is waiting once the constructor is done.
struct Opened {
    Session s;
    DocId id = 0;
    explicit Opened(const Form& form, bool javascript = true) {
        // Has to come before the open, or the opening scripts would run in a test that wants them
        // off.
        s.set_javascript_off(!javascript);
        auto opened = s.open("form.pdf", std::nullopt, bytes_of(form.build()), std::nullopt);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
        // After a failed open the id stays 0 and the expectation above has already marked the test
        // as failed.
        if (opened) id = *opened;
    }
    // Tells a field without a value, an empty string, from a missing field, a question mark. The
    // list is read afresh on each call, so it shows the state after the latest edit.
    std::string value(const std::string& name) const {
        for (const auto& f : *s.get(id)->fields)
            if (f.name == name) return f.values.empty() ? "" : f.values.front();
        return "?";
    }
    std::size_t undo_steps() const { return s.get(id)->editor->undo.size(); }
    std::expected<Outcome, error::EditError> run(const std::string& script, ScriptTarget target = {},
                                                std::optional<std::string_view> event = std::nullopt) {
        // Runs as an ordinary job with no prepared answers, not as an opening one.
        return s.run_javascript_job(id, script, target, {}, event, false);
    }
};

// Gives 0 for an unknown name; the tests ask only for names that the form has.
std::uint64_t field_id(const Opened& o, const std::string& name) {
    for (const auto& f : *o.s.get(o.id)->fields)
        if (f.name == name) return js::packed_ref(f.reference);
    return 0;
}

// Walks the refusals from the identity check to the switch. The last checks stack several reasons
// at once, to show that the switch is asked before the document and before the state of the
// runtime.
TEST(ScriptJob, RefusalsInTheirOrder) {
    Opened o(plain_form());
    const std::uint64_t a = field_id(o, "A");
    EXPECT_EQ(o.s.run_javascript_job(99, "1", {}, {}, std::nullopt, false).error().message(), "no such document");
    // An identity without a name is refused even though the field exists.
    EXPECT_EQ(o.run("1", ScriptTarget{std::nullopt, a}).error().message(),
              "script field identity does not match the named field in this document");
    // Both the name and the identity exist, but they belong to different fields.
    EXPECT_EQ(o.run("1", ScriptTarget{"B", a}).error().message(),
              "script field identity does not match the named field in this document");
    EXPECT_TRUE(o.run("1", ScriptTarget{"A", a}));
    // Opened with a parse error in place of a parsed file, which leaves a document that can be
    // shown but has no editor.
    auto ro = o.s.open_parsed("r.pdf", std::nullopt, bytes_of(plain_form().build()), std::nullopt,
                              std::unexpected(dovel_cos::CosError::missing(9)));
    ASSERT_TRUE(ro);
    EXPECT_EQ(o.s.run_javascript_job(*ro, "1", {}, {}, std::nullopt, false).error().message(),
              "this document can't be edited: " + dovel_cos::CosError::missing(9).message());
    // The successful run above guarantees that there is a script session to poison.
    o.s.get(o.id)->script_session->poisoned = true;
    EXPECT_EQ(o.run("1").error().message(), "document script runtime is unavailable");
    o.s.set_javascript(false);
    EXPECT_EQ(o.run("1").error().message(), "JavaScript is turned off (Preferences \u25b8 JavaScript)");
    // Document 99 does not exist, yet the switch is the reason given, because it is checked first.
    EXPECT_EQ(o.s.run_javascript_job(99, "1", {}, {}, std::nullopt, false).error().message(),
              "JavaScript is turned off (Preferences \u25b8 JavaScript)");
}

// Without an event name a run with no target is a Console event and one with a field is a Mouse
// Up; a name given explicitly is passed through.
TEST(ScriptJob, EventNamesAndTargets) {
    Opened o(plain_form());
    struct Case {
        ScriptTarget target;
        std::optional<std::string_view> event;
        const char* expect;
    };
    const Case cases[] = {
        {{}, std::nullopt, "Console/Doc/false"},
        {{"A", std::nullopt}, std::nullopt, "Mouse Up/Field/false"},
        {{"A", std::nullopt}, "Mouse Enter", "Mouse Enter/Field/false"},
        {{}, "WillSave", "WillSave/Doc/false"},
    };
    for (const auto& c : cases) {
        // The script reports the event from the inside, so the test sees what a document's own
        // script would see.
        auto r = o.run("event.name + '/' + event.type + '/' + event.willCommit", c.target, c.event);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->result.value_or("?"), c.expect);
    }
    auto target = o.run("event.target.name", ScriptTarget{"B", field_id(o, "B")});
    ASSERT_TRUE(target);
    EXPECT_EQ(target->result.value_or("?"), "B");
}

TEST(ScriptJob, ChangesAreOneUndoableStepAndFailuresCommitNothing) {
    Opened o(plain_form());
    // Taken as the baseline, so that the checks do not depend on what opening the form left
    // behind.
    const auto steps = o.undo_steps();
    auto r = o.run("this.getField('A').value = 'seven'; this.getField('B').value = 'eight'; 'ok'");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->result, "ok");
    EXPECT_EQ(o.value("A"), "seven");
    EXPECT_EQ(o.value("B"), "eight");
    // Two fields changed, but one undo step: both go into a single batch.
    ASSERT_EQ(o.undo_steps(), steps + 1);
    EXPECT_EQ(o.s.get(o.id)->editor->undo.back().label.text, "Run JavaScript");
    ASSERT_TRUE(o.s.undo(o.id));
    EXPECT_EQ(o.value("A"), "2");

    // No change: no step. A script's exception is reported; what it
    // changed before it is kept.
    ASSERT_TRUE(o.run("1 + 1"));
    EXPECT_EQ(o.undo_steps(), steps);
    auto thrown = o.run("this.getField('A').value = 'x'; throw new Error('boom');");
    ASSERT_TRUE(thrown);
    // The exception comes back inside a successful outcome, so the change made before the throw is
    // committed.
    EXPECT_NE(thrown->error.value_or("").find("boom"), std::string::npos);
    EXPECT_EQ(o.value("A"), "x");
    ASSERT_TRUE(o.s.undo(o.id));

    // A run past its limit commits nothing, and the realm is replaced.
    const auto before = o.s.get(o.id)->script_session;
    auto looped = o.run("this.getField('A').value = 'x'; while (true) {}");
    ASSERT_TRUE(looped);
    // Being cut off is an outcome and not an error, but its list of changes arrives emptied.
    EXPECT_TRUE(looped->incomplete);
    EXPECT_TRUE(looped->changed.empty());
    EXPECT_EQ(o.value("A"), "2");
    EXPECT_EQ(o.undo_steps(), steps);
    // Another session object than before the run shows that the runtime was replaced.
    EXPECT_NE(o.s.get(o.id)->script_session, before);

    // The reset call limit fails the run even with field changes.
    auto resets = o.run("this.getField('A').value = 'x'; for (var i = 0; i < 65; i++) this.resetForm(['B']);");
    // One call over the limit refuses the whole run, so the value given to A before the loop is
    // lost too.
    ASSERT_FALSE(resets);
    EXPECT_EQ(resets.error().message(), "script reset call limit exceeded; no script edits were committed");
    EXPECT_EQ(o.value("A"), "2");
    EXPECT_EQ(o.undo_steps(), steps);
}

TEST(ScriptJob, ResetsComeFirstAndTakeDescendants) {
    Opened o(plain_form());
    // Gives the fields values other than their defaults, so that the reset below can be seen. The
    // field a.b is left at 1, which is no default either.
    ASSERT_TRUE(o.run("this.getField('a').value = 'x'; this.getField('ab').value = 'x'; "
                      "this.getField('a.b.c').value = 'x'; this.getField('B').value = 'x';"));
    const auto steps = o.undo_steps();
    auto r = o.run("this.resetForm(['a']); this.getField('A').value = 'after';");
    ASSERT_TRUE(r) << r.error().message();
    // The reset and the new value for A share one step.
    EXPECT_EQ(o.undo_steps(), steps + 1);
    EXPECT_EQ(o.value("a"), "da");
    // Only a was listed; a.b and a.b.c follow because cutting their names at a dot gives a.
    EXPECT_EQ(o.value("a.b"), "da.b");
    EXPECT_EQ(o.value("a.b.c"), "da.b.c");
    // The name ab has no dot, so it is not below a and keeps its value.
    EXPECT_EQ(o.value("ab"), "x");
    EXPECT_EQ(o.value("A"), "after");
    EXPECT_EQ(o.value("B"), "x");
    // Resets were carried out by the commit, so the caller must not see them and do them a second
    // time.
    for (const auto& req : r->requests) EXPECT_FALSE(std::holds_alternative<rq::Reset>(req.v));

    // A value set before a reset of the same field is measured after it.
    ASSERT_TRUE(o.run("this.getField('B').value = 'kept'; this.resetForm(['B']);"));
    EXPECT_EQ(o.value("B"), "dB");

    // Names of no field: a step that changes nothing; none at open.
    const auto now = o.undo_steps();
    ASSERT_TRUE(o.run("this.resetForm(['nobody']);"));
    // The unknown name yields an empty list of fields, not the missing list that would mean all of
    // them. It still becomes a part of the batch, hence the extra step.
    EXPECT_EQ(o.undo_steps(), now + 1);
    ASSERT_TRUE(o.s.run_javascript_job(o.id, "this.resetForm(['nobody']);", {}, {}, std::nullopt, true));
    // The same script run as an opening one is dropped, because its trial reset changed nothing.
    EXPECT_EQ(o.undo_steps(), now + 1);
}

// Hands outcomes straight to apply_script_outcome, so the limits on the commit side are tested
// apart from the one that stops a running script.
TEST(ScriptJob, SixtyFourResetsPassAndASixtyFifthIsRefused) {
    Opened o(plain_form());
    const auto steps = o.undo_steps();
    const std::vector<FieldState> before = [&] {
        std::vector<FieldState> out;
        for (const auto& f : *o.s.get(o.id)->fields) {
            FieldState s;
            s.name = f.name;
            // The identity lets the snapshots be matched to the fields again after a reset.
            s.identity = js::packed_ref(f.reference);
            s.values = f.values;
            out.push_back(std::move(s));
        }
        return out;
    }();
    auto resets = [](std::size_t n) {
        Outcome out;
        for (std::size_t i = 0; i < n; ++i) out.requests.push_back(Request{rq::Reset{{"B"}}});
        // A request of another kind, to show that only the resets are taken out of the list.
        out.requests.push_back(Request{rq::Zoom{200}});
        return out;
    };
    auto passed = o.s.apply_script_outcome(o.id, before, resets(64), false);
    ASSERT_TRUE(passed) << passed.error().message();
    // Of 65 requests, the 64 resets are gone and the zoom remains.
    ASSERT_EQ(passed->requests.size(), 1u);
    EXPECT_EQ(o.undo_steps(), steps + 1);
    // The message differs from that of a script calling resetForm 65 times: here the request count
    // is refused by the work check.
    auto refused = o.s.apply_script_outcome(o.id, before, resets(65), false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "script reset work limit exceeded; use fewer reset calls or combine field selections");
    Outcome names;
    // One request with 4,097 names is refused for their number. The estimated work would be small:
    // with six fields, about 6 * 4,097 + 6 * 4,097 + 4,097, or some 53,000.
    names.requests.push_back(Request{rq::Reset{std::vector<std::string>(4097, "B")}});
    EXPECT_EQ(o.s.apply_script_outcome(o.id, before, names, false).error().message(),
              "script reset work limit exceeded; use fewer reset calls or combine field selections");
    // Neither refusal added a step to the one from the passing outcome.
    EXPECT_EQ(o.undo_steps(), steps + 1);
}

// Uses snapshots made by hand on a form without fields, so every term of the estimate is known and
// the limit can be met to the unit.
TEST(ScriptJob, ResetWorkEstimateIsExact) {
    // A document without fields: M = 1,000 snapshots, V = C = S = W = 0,
    // N = their names' bytes; one reset of one 8,000-byte name that takes
    // none: E = (M + N) + M + 8,000 M + 8,000 = 8,010,000 + N.
    Opened o{Form{}};
    auto before = [](std::size_t longer) {
        std::vector<FieldState> out(1000);
        // The names total 1,000 * 378 bytes plus one for each longer name, so before(608) gives
        // 378,608 and before(609) exactly one more.
        for (std::size_t i = 0; i < out.size(); ++i) out[i].name = std::string(i < longer ? 379 : 378, 'x');
        return out;
    };
    Outcome reset;
    reset.requests.push_back(Request{rq::Reset{{std::string(8000, 'y')}}});
    // N = 378,608: E = 8,388,608 passes the estimate; the reset itself then
    // finds no fields.
    auto at_limit = o.s.apply_script_outcome(o.id, before(608), reset, false);
    // Both outcomes fail, so the message is what counts: this one comes from the trial reset,
    // which means that the estimate was let through.
    ASSERT_FALSE(at_limit);
    EXPECT_EQ(at_limit.error().message(), "the document has no form fields");
    // One more byte makes E 8,388,609, one over the limit.
    auto over = o.s.apply_script_outcome(o.id, before(609), reset, false);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(),
              "script reset work limit exceeded; use fewer reset calls or combine field selections");
    // Names that take snapshots add 2 M (length + 1) each: two resets of
    // "x" over 1,000 one-byte names pass (8,008,002), three do not.
    std::vector<FieldState> ones(1000);
    // All names are alike, and the estimate still charges each snapshot for itself.
    for (auto& s : ones) s.name = "x";
    auto times = [](std::size_t n) {
        Outcome out;
        for (std::size_t i = 0; i < n; ++i) out.requests.push_back(Request{rq::Reset{{"x"}}});
        return out;
    };
    // Two resets cost 8,002 plus 2 * 1,000 * 4,000, or 8,008,002. Three cost 12,003 plus
    // 12,000,000 and are refused.
    EXPECT_EQ(o.s.apply_script_outcome(o.id, ones, times(2), false).error().message(), "the document has no form fields");
    EXPECT_EQ(o.s.apply_script_outcome(o.id, ones, times(3), false).error().message(),
              "script reset work limit exceeded; use fewer reset calls or combine field selections");
}

// Sets the flags of an outcome by hand, to reach each early return without having to provoke it
// with a script.
TEST(ScriptJob, OutcomeFlagsAndTheHighlightSetting) {
    Opened o{Form{}};
    Outcome incomplete;
    incomplete.incomplete = true;
    incomplete.requests.push_back(Request{rq::Print{}});
    // A single default entry is enough to see that the list is cleared.
    incomplete.changed.resize(1);
    auto kept = o.s.apply_script_outcome(o.id, {}, incomplete, false);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->requests.empty());
    EXPECT_TRUE(kept->changed.empty());
    Outcome calc;
    calc.calculation_stopped = true;
    // With no text of its own, the stopped calculation gets the general message; the next case
    // shows that its own text wins.
    EXPECT_EQ(o.s.apply_script_outcome(o.id, {}, calc, false).error().message(), "script calculation work limit exceeded");
    calc.error = "calculation field lookup exceeds its work limit";
    EXPECT_EQ(o.s.apply_script_outcome(o.id, {}, calc, false).error().message(),
              "calculation field lookup exceeds its work limit");
    // The last highlight request holds; a reset of a document without
    // fields does nothing.
    Outcome lit_up;
    // The reset lists no names and so asks for all fields, of which this form has none. It is
    // dropped and does not fail the outcome.
    lit_up.requests = {Request{rq::Highlight{false}}, Request{rq::Highlight{true}}, Request{rq::Reset{}}};
    EXPECT_FALSE(o.s.field_highlighting());
    auto lit = o.s.apply_script_outcome(o.id, {}, lit_up, false);
    ASSERT_TRUE(lit) << lit.error().message();
    // The highlight setting belongs to the session, so changing it makes no undo step.
    EXPECT_TRUE(o.s.get(o.id)->editor->undo.empty());
    EXPECT_TRUE(o.s.field_highlighting());
    // The reset among the requests forces a lookup of the document, and that is where the unknown
    // id is noticed.
    EXPECT_EQ(o.s.apply_script_outcome(99, {}, lit_up, false).error().message(), "no such document");
}

TEST(DocumentActions, FailuresAreLinesAndOnlyNavigationRequestsStay) {
    Form form = plain_form();
    // /WP and /WS are the catalog's actions before printing and before saving.
    form.catalog = "/AA << /WP 30 0 R /WS 31 0 R >>";
    // Mixes requests that are kept, the page and the zoom, with a print and a URL that must not
    // reach the caller.
    form.extra = {{30, "<< /S /JavaScript /JS " + lit("this.print(); app.launchURL('http://x.test'); this.pageNum = 0; "
                                                       "app.beep(0); this.zoom = 150;") + " >>"},
                  {31, "<< /S /JavaScript /JS " + lit("for (var i = 0; i < 65; i++) this.resetForm();") +
                           " /Next << /S /JavaScript /JS (this.getField\\('A'\\).value = 'saved';) >> >>"}};
    Opened o(form);
    auto printed = o.s.run_document_actions(o.id, DocumentAction::WillPrint);
    ASSERT_EQ(printed.requests.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<rq::Page>(printed.requests[0].v));
    EXPECT_TRUE(std::holds_alternative<rq::Zoom>(printed.requests[1].v));
    // The print request does not vanish silently: a notice on the console takes its place.
    EXPECT_EQ(printed.console, std::vector<std::string>{js::kPrintNotice});
    auto saved = o.s.run_document_actions(o.id, DocumentAction::WillSave);
    // The failure is reported as a line that starts with the action's name.
    EXPECT_EQ(saved.errors, std::vector<std::string>{
                                "WillSave script: script reset call limit exceeded; no script edits were committed"});
    // The script chained by /Next ran although the one before it was refused.
    EXPECT_EQ(o.value("A"), "saved");
    // No Open action, an unknown document and the switch turned off all give empty output, not an
    // error.
    EXPECT_TRUE(o.s.run_document_actions(o.id, DocumentAction::Open).empty());
    EXPECT_TRUE(o.s.run_document_actions(99, DocumentAction::WillSave).empty());
    o.s.set_javascript(false);
    EXPECT_TRUE(o.s.run_document_actions(o.id, DocumentAction::WillPrint).empty());
    // Calling run_actions directly passes by the switch check of run_document_actions, so here the
    // refusal of the job shows up as a line.
    auto off = o.s.run_actions(o.id, DocumentAction::WillPrint, {"1"});
    EXPECT_EQ(off.errors, std::vector<std::string>{"WillPrint script: JavaScript is turned off (Preferences \u25b8 JavaScript)"});
}

// Three openings: document-level scripts alone, the same with JavaScript off, and together with an
// Open action of two scripts.
TEST(OpeningScripts, DocumentScriptsAndOpenActionsRunOnce) {
    Form named = plain_form();
    named.catalog = "/Names << /JavaScript << /Names [(init) 30 0 R] >> >>";
    named.extra = {{30, "<< /S /JavaScript /JS (app.alert\\('init'\\); this.print\\(\\);) >>"}};
    {
        Opened o(named);
        auto out = o.s.take_js_output(o.id);
        ASSERT_EQ(out.alerts.size(), 1u);
        EXPECT_EQ(out.alerts[0].text, "init");
        // The script's print request is dropped, because nobody pressed anything.
        EXPECT_TRUE(out.requests.empty());
        // Taking the output empties it, so nothing is delivered twice.
        EXPECT_TRUE(o.s.take_js_output(o.id).empty());
    }
    {
        Opened off(named, false);
        EXPECT_TRUE(off.s.take_js_output(off.id).empty());
    }
    // Keeps the document-level script and adds an Open action whose second script goes over the
    // reset limit.
    Form open = named;
    open.catalog += " /OpenAction 31 0 R";
    open.extra.push_back({31, "<< /S /JavaScript /JS " +
                                  lit("this.getField('A').value = 'opened'; app.launchURL('http://x.test'); "
                                      "this.pageNum = 0;") +
                                  " /Next << /S /JavaScript /JS " + lit("for (var i = 0; i < 65; i++) this.resetForm();") +
                                  " >> >>"});
    Opened o(open);
    auto out = o.s.take_js_output(o.id);
    // The document-level script ran once, before the first Open script.
    EXPECT_EQ(out.alerts.size(), 1u);
    // Only the second Open script failed. The value that the first one set, checked below, stays
    // committed.
    EXPECT_EQ(out.errors,
              std::vector<std::string>{"Open script: script reset call limit exceeded; no script edits were committed"});
    // The URL request was dropped and the page request was kept.
    ASSERT_EQ(out.requests.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<rq::Page>(out.requests[0].v));
    EXPECT_EQ(o.value("A"), "opened");
}

TEST(FieldTriggers, PressedKeepRequestsAutomaticTurnThemIntoNotes) {
    // Each button has a script for one trigger: mouse up, enter, focus and exit. The field T is
    // there to be changed and has no script.
    Form form{{button("P", "U", "this.print(); app.alert('up');"), button("E", "E", "this.print();"),
               button("F", "Fo", "this.print(); var t = this.getField('T'); t.value = t.value + '!';"),
               button("N", "X", "console.println('said');"), text_field("T", "t")}};
    Opened o(form);
    struct Case {
        const char* field;
        Trigger::Value trigger;
        bool changed;
        std::size_t requests;
        std::vector<std::string> console;
    };
    // The flag tells whether the document changed, which only the focus script does. Mouse up on N
    // and on T finds no script and is still no error.
    const Case cases[] = {
        {"P", Trigger::MouseUp, false, 1, {}},
        {"E", Trigger::MouseEnter, false, 0, {js::kPrintNotice}},
        {"F", Trigger::OnFocus, true, 0, {js::kPrintNotice}},
        {"N", Trigger::MouseExit, false, 0, {"said"}},
        {"N", Trigger::MouseUp, false, 0, {}},
        {"T", Trigger::MouseUp, false, 0, {}},
    };
    for (const auto& c : cases) {
        auto changed = o.s.field_trigger_target(o.id, c.field, std::nullopt, 0, c.trigger);
        ASSERT_TRUE(changed) << changed.error().message();
        EXPECT_EQ(*changed, c.changed) << c.field;
        // Taken after each case, so that output of one does not leak into the next.
        auto out = o.s.take_js_output(o.id);
        EXPECT_EQ(out.requests.size(), c.requests) << c.field;
        EXPECT_EQ(out.console, c.console) << c.field;
    }
    EXPECT_EQ(o.value("T"), "t!");
    // P has a single widget, numbered 0; asking for 1 changes nothing and gives no error.
    EXPECT_FALSE(*o.s.field_trigger_target(o.id, "P", std::nullopt, 1, Trigger::MouseUp));
    // Quotes inside the name appear escaped in the message.
    EXPECT_EQ(o.s.field_trigger_target(o.id, "no \"such\"", std::nullopt, 0, Trigger::MouseUp).error().message(),
              "there is no field named \"no \\\"such\\\"\"");
    // The name exists, but the identity is that of T, so the pair counts as no such field.
    EXPECT_EQ(o.s.field_trigger_target(o.id, "P", field_id(o, "T"), 0, Trigger::MouseUp).error().message(),
              "there is no field named \"P\"");
    EXPECT_EQ(o.s.field_trigger_target(99, "P", std::nullopt, 0, Trigger::MouseUp).error().message(), "no such document");
    // Focus and blur are the AcroForm triggers without XFA.
    EXPECT_TRUE(*o.s.field_focus(o.id, "F", 0, false));
    EXPECT_EQ(o.s.take_js_output(o.id).console, std::vector<std::string>{js::kPrintNotice});
    // F has a focus script only, so leaving it runs nothing.
    EXPECT_FALSE(*o.s.field_focus(o.id, "F", 0, true));
    o.s.set_javascript(false);
    EXPECT_FALSE(*o.s.field_trigger_target(o.id, "P", std::nullopt, 0, Trigger::MouseUp));
    // With JavaScript off even an unknown document gives a plain false, where it was an error
    // above.
    EXPECT_FALSE(*o.s.field_trigger_target(99, "P", std::nullopt, 0, Trigger::MouseUp));
    EXPECT_TRUE(o.s.take_js_output(o.id).empty());
}

TEST(FieldTriggers, AFailingScriptIsALineAndTheNextRuns) {
    // Two scripts chained on mouse down, the first of which goes over the reset limit.
    Form form{{fmt::format("/FT /Btn /Ff 65536 /Rect [10 600 100 620] /T (P) /AA << /D << /S /JavaScript /JS {} "
                           "/Next << /S /JavaScript /JS (app.alert\\('next'\\);) >> >> >>",
                           lit("this.print(); for (var i = 0; i < 65; i++) this.resetForm();"))}};
    Opened o(form);
    EXPECT_FALSE(*o.s.field_trigger_target(o.id, "P", std::nullopt, 0, Trigger::MouseDown));
    auto out = o.s.take_js_output(o.id);
    // Unlike the lines of document actions, this one has no action name in front.
    EXPECT_EQ(out.errors, std::vector<std::string>{"script reset call limit exceeded; no script edits were committed"});
    ASSERT_EQ(out.alerts.size(), 1u);
    // The alert proves that the second script ran after the first was refused.
    EXPECT_EQ(out.alerts[0].text, "next");
}

// An XFA form whose template has a button with a click script and a field
// with an enter script.
Form xfa_form() {
    // A small XDP packet with just a template: a button with a click script and a text field with
    // an enter script.
    const std::string xdp =
        "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><template "
        "xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"><subform name=\"form1\" layout=\"tb\">"
        "<field name=\"B1\"><ui><button/></ui><event activity=\"click\"><script "
        "contentType=\"application/x-javascript\">xfa.host.messageBox('x');</script></event></field>"
        "<field name=\"T1\"><ui><textEdit/></ui><event activity=\"enter\"><script>1</script></event></field>"
        "</subform></template></xdp:xdp>";
    // The AcroForm names spell out the path through the template, index included, so that
    // form1[0].B1[0] can stand for the button B1. The button also has an AcroForm script of its
    // own.
    Form form{{button("form1[0].B1[0]", "U", "app.alert('acro');"), text_field("form1[0].T1[0]", "t")}};
    form.form = "/XFA 40 0 R";
    form.extra = {{40, "stream:" + xdp}};
    return form;
}

TEST(XfaForms, AFormThisProgramDidNotLayOutKeepsItsAcroFormScripts) {
    // Without a layout of its own the form keeps no template: the source
    // text runs, and focus plays the AcroForm triggers.
    Opened o(xfa_form());
    EXPECT_FALSE(o.s.get(o.id)->xfa_template);
    auto ran = o.run("1", ScriptTarget{"form1[0].B1[0]", std::nullopt});
    ASSERT_TRUE(ran);
    // A result value shows that the given source ran, since the XFA click path returns an outcome
    // without one.
    EXPECT_EQ(ran->result, "1");
    // For any event but Mouse Up the template is not even asked.
    EXPECT_TRUE(o.run("1", ScriptTarget{"form1[0].B1[0]", std::nullopt}, "Mouse Down"));
    EXPECT_TRUE(o.run("1", ScriptTarget{"form1[0].T1[0]", std::nullopt}));
    EXPECT_FALSE(*o.s.field_trigger_target(o.id, "form1[0].B1[0]", std::nullopt, 0, Trigger::MouseUp));
    EXPECT_FALSE(*o.s.field_focus(o.id, "form1[0].T1[0]", 0, false));
    // Unlike a trigger on an unknown field, focus on one is a quiet false, as is a widget number
    // that does not exist.
    EXPECT_FALSE(*o.s.field_focus(o.id, "nobody", 0, false));
    EXPECT_FALSE(*o.s.field_focus(o.id, "form1[0].T1[0]", 3, true));
    EXPECT_FALSE(o.s.sign_event_scripted(o.id, "form1[0].T1[0]", false));
    EXPECT_FALSE(*o.s.run_sign_event(o.id, "form1[0].T1[0]", true));
    EXPECT_EQ(o.s.run_sign_event(99, "x", true).error().message(), "no such document");
}

TEST(JavaScriptSwitch, TurningOffGivesAFreshRealm) {
    Opened o(plain_form());
    ASSERT_TRUE(o.run("var kept = 5;"));
    // The variable from the run before is still there, because the jobs of a document share one
    // script session.
    EXPECT_EQ(o.run("typeof kept")->result, "number");
    o.s.set_javascript(true);
    // Turning on what is already on must not cost the scripts their variables.
    EXPECT_EQ(o.run("typeof kept")->result, "number");
    o.s.set_javascript(false);
    EXPECT_TRUE(o.s.javascript_off());
    o.s.set_javascript(true);
    // Turning off threw the realm away, so the variable does not come back when scripts are
    // allowed again.
    EXPECT_EQ(o.run("typeof kept")->result, "undefined");
}

// JavaScript is off here, which shows that listing a document's scripts does not depend on the
// switch.
TEST(DocumentQueries, FieldActionsAndDocumentScripts) {
    Form form{{button("P", "U", "app.alert('x');")}};
    // The names are listed out of order on purpose, to show below that the scripts come back
    // ordered by name, a before b.
    form.catalog = "/Names << /JavaScript << /Names [(b) 30 0 R (a) 31 0 R] >> >>";
    form.extra = {{30, "<< /S /JavaScript /JS (var b;) >>"}, {31, "<< /S /JavaScript /JS (var a;) >>"}};
    Opened o(form, false);
    const auto* doc = o.s.get(o.id);
    const auto actions = doc->field_actions("P");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].first, Trigger(Trigger::MouseUp));
    EXPECT_TRUE(doc->field_actions("nobody").empty());
    const auto scripts = doc->document_scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].first, "a");
    EXPECT_EQ(scripts[1].second, "var b;");
}

}  // namespace script_jobs_test
}  // namespace dovel_engine::session

namespace dovel_engine::session {
namespace script_jobs_test {

// A form whose Open action is one long built-in call, opened and closed
// again and again: each run ends at its limit and its worker with it, so
// the process's 16 worker places stay free for other documents.
TEST(OpeningScripts, AnOverrunningOpenActionLeavesNoWorkerBehind) {
    Form looping({"/Rect [10 10 100 30] /FT /Tx /T (A)"});
    looping.catalog = "/OpenAction 31 0 R";
    looping.extra = {{31, "<< /S /JavaScript /JS " + lit("new Array(1e9).join('x').length") + " >>"}};
    const auto bytes = bytes_of(looping.build());
    // Two rounds more than there are worker places, so a worker left behind by each round would
    // use them up before the loop ends.
    for (int i = 0; i < 18; ++i) {
        Session s;
        // Set before the open, because opening the form is what runs the script. The short limit
        // also keeps the 18 rounds quick.
        s.set_script_run_limit(std::chrono::milliseconds(100));
        auto id = s.open("loop.pdf", std::nullopt, bytes, std::nullopt);
        ASSERT_TRUE(id) << i;
        s.close(*id);
    }
    // Another form with a calculation fills with its script run.
    Form calc({"/Rect [10 10 100 30] /FT /Tx /T (a)",
               "/Rect [10 40 100 60] /FT /Tx /T (b) /AA << /C << /S /JavaScript /JS " +
                   lit("event.value = AFMakeNumber(this.getField('a').value) * 2;") + " >> >>"});
    // The calculation order names object 11, which is the second field, b.
    calc.form = "/CO [11 0 R]";
    Session s;
    auto id = s.open("calc.pdf", std::nullopt, bytes_of(calc.build()), std::nullopt);
    ASSERT_TRUE(id);
    // Filling a with 21 has to run the script of b, which doubles it to 42. That needs a worker,
    // so it also shows that the rounds above gave theirs back.
    auto filled = s.apply(*id, edit::Edit(edit::FillField{"a", dovel_forms::FieldValue::Text{"21"}}));
    ASSERT_TRUE(filled) << filled.error().message();
    for (const auto& f : *s.get(*id)->fields)
        if (f.name == "b") EXPECT_EQ(f.values, std::vector<std::string>{"42"});
}

}  // namespace script_jobs_test
}  // namespace dovel_engine::session
