// Script jobs of the session: one piece of document JavaScript run on a
// working copy of a document, its outcome committed as one undoable edit,
// the scripts of the document actions, the opening scripts and the session's
// JavaScript switch.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "engine/js.h"
#include "engine/xfa/runner.h"
#include "engine/session.h"
#include "forms/read/reader.h"
#include "forms/scripts.h"
#include "forms/values.h"
#include "xfa/script.h"
#include "xfa/text.h"

namespace dovel_engine::session {

namespace {

using dovel_js::model::FieldState;
using dovel_js::model::Outcome;
using dovel_js::model::Request;
using error::EditError;
namespace rq = dovel_js::model::request;

// Saturating arithmetic of the reset work estimate.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    // The test is made before adding, because a wrapped sum would look small and slip under a
    // limit.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    // The check on a keeps the division from dividing by zero; a zero product falls through to the
    // plain multiplication.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// Whether a reset listing `listed` takes the field `name`: the name itself
// or one of its descendants.
bool listed_takes(const std::unordered_set<std::string_view>& listed, std::string_view name) {
    // For the name a.b.c this looks up a.b.c, then a, then a.b. Cutting only at dots keeps a
    // listed a from taking ab.
    if (listed.contains(name)) return true;
    for (std::size_t at = name.find('.'); at != std::string_view::npos; at = name.find('.', at + 1)) {
        if (listed.contains(name.substr(0, at))) return true;
    }
    return false;
}

// The per-reset cost P of the work estimate.
std::uint64_t reset_cost(const document::Document& doc, const std::vector<FieldState>& before) {
    // Static, so that the reference below stays valid when the document has no field list.
    static const std::vector<dovel_forms::Field> kNone;
    const auto& fields = doc.fields ? *doc.fields : kNone;
    // The snapshots may outnumber the document's fields or the other way round; the larger count
    // keeps the estimate from falling short.
    const std::uint64_t m = std::max<std::uint64_t>(fields.size(), before.size());
    std::uint64_t v = 0, c = 0, s = 0, field_names = 0, snapshot_names = 0, w = 0;
    for (const auto& f : fields) {
        using Calc = dovel_forms::af::Calculate;
        const auto& calc = f.actions.calculation.v;
        const bool parsed = !std::holds_alternative<Calc::None>(calc);
        // A field counts once in v, whether it has a parsed calculation, a script text or both.
        if (parsed || f.actions.calculate_text) ++v;
        if (const auto* simple = std::get_if<Calc::Simple>(&calc)) c = sat_add(c, simple->names.size());
        if (const auto* notation = std::get_if<Calc::Notation>(&calc)) c = sat_add(c, notation->text.size());
        if (f.actions.calculate_text) s = sat_add(s, f.actions.calculate_text->size());
        field_names = sat_add(field_names, f.name.size());
        w = sat_add(w, f.widgets.size());
    }
    for (const auto& snapshot : before) snapshot_names = sat_add(snapshot_names, snapshot.name.size());
    const std::uint64_t n = std::max(field_names, snapshot_names);
    // P = M * (V + 1 + C) + S + N + W. With 1,000 one-byte names and no calculations or widgets,
    // that is 1,000 + 1,000 = 2,000.
    return sat_add(sat_add(sat_add(sat_mul(m, sat_add(sat_add(v, 1), c)), s), n), w);
}

// The reset limits of the run's requests, checked before anything changes.
bool resets_fit(const document::Document& doc, const std::vector<FieldState>& before,
                const std::vector<Request>& requests) {
    // r counts the reset requests, k the names they list and b the bytes of those names, repeats
    // included.
    std::uint64_t r = 0, k = 0, b = 0;
    for (const auto& request : requests) {
        const auto* reset = std::get_if<rq::Reset>(&request.v);
        if (!reset) continue;
        ++r;
        k = sat_add(k, reset->names.size());
        for (const auto& name : reset->names) b = sat_add(b, name.size());
        // Refusing on the plain counts here spares the walk over all the fields in reset_cost.
        if (r > kMaxResetRequests || k > kMaxResetNames) return false;
    }
    const std::uint64_t m = std::max<std::uint64_t>(doc.fields ? doc.fields->size() : 0, before.size());
    // E = R * P + M * K + M * B + B. Two resets of a one-byte name over 1,000 one-byte snapshots
    // with no calculations give 2 * 2,000 + 2,000 + 2,000 + 2 = 8,002.
    std::uint64_t e = sat_add(sat_add(sat_add(sat_mul(r, reset_cost(doc, before)), sat_mul(m, k)), sat_mul(m, b)), b);
    // Tested before the matching below, which is itself work that grows with the names and the
    // snapshots.
    if (e > kMaxResetWork) return false;
    for (const auto& request : requests) {
        const auto* reset = std::get_if<rq::Reset>(&request.v);
        // An empty list takes every field without matching names, so it adds nothing beyond the
        // base estimate.
        if (!reset || reset->names.empty()) continue;
        const std::unordered_set<std::string_view> listed(reset->names.begin(), reset->names.end());
        for (const auto& snapshot : before) {
            if (!listed_takes(listed, snapshot.name)) continue;
            // Each snapshot taken by a request adds 2 * M * (length + 1): 4,000 for a one-byte
            // name when M is 1,000. A snapshot taken by two requests is charged twice.
            e = sat_add(e, sat_mul(sat_mul(2, m), sat_add(snapshot.name.size(), 1)));
            if (e > kMaxResetWork) return false;
        }
    }
    return true;
}

// The fields one reset request takes: every field for an empty list, else
// the snapshots' names it takes, in snapshot order, each once.
std::optional<std::vector<std::string>> reset_fields(const std::vector<std::string>& names,
                                                     const std::vector<FieldState>& before) {
    // No value means every field, while an empty vector means that the listed names matched
    // nothing. The two must not be mixed up.
    if (names.empty()) return std::nullopt;
    // The set holds views into names, and taken holds views into before; both lists have to stay
    // unchanged while the sets are in use.
    const std::unordered_set<std::string_view> listed(names.begin(), names.end());
    std::vector<std::string> out;
    std::unordered_set<std::string_view> taken;
    for (const auto& snapshot : before) {
        if (listed_takes(listed, snapshot.name) && taken.insert(snapshot.name).second) out.push_back(snapshot.name);
    }
    return out;
}

// The snapshots with the values the fields hold after the resets.
std::vector<FieldState> after_resets(const std::vector<FieldState>& before, const dovel_cos::document::Document& copy) {
    std::unordered_map<std::uint64_t, const dovel_forms::Field*> by_ref;
    const auto fields = dovel_forms::read::fields(copy);
    // The map points into the local field list, which lives to the end of the function. For a
    // repeated reference the first field stays.
    for (const auto& f : fields) by_ref.emplace(js::packed_ref(f.reference), &f);
    std::vector<FieldState> out = before;
    for (auto& snapshot : out) {
        // A snapshot without an identity, or whose field is not found in the copy, keeps its
        // earlier values.
        if (!snapshot.identity) continue;
        auto it = by_ref.find(*snapshot.identity);
        if (it != by_ref.end()) snapshot.values = it->second->values;
    }
    return out;
}

bool automatic_request_kept(const Request& r) {
    return std::holds_alternative<rq::Page>(r.v) || std::holds_alternative<rq::Focus>(r.v) ||
           std::holds_alternative<rq::FocusField>(r.v) || std::holds_alternative<rq::Zoom>(r.v) ||
           std::holds_alternative<rq::Highlight>(r.v);
}

// Only page, focus, zoom and highlight requests of automatic document
// scripts reach the caller.
void keep_automatic_requests(js::JsOutput& out) {
    std::erase_if(out.requests, [](const Request& r) { return !automatic_request_kept(r); });
}

}  // namespace

// The name serves twice: as the event name the script sees and as the start of its error line. The
// return after the switch covers a value outside the enumerators.
std::string_view action_name(DocumentAction action) {
    switch (action) {
        case DocumentAction::Open: return "Open";
        case DocumentAction::WillSave: return "WillSave";
        case DocumentAction::WillPrint: return "WillPrint";
    }
    return "Open";
}

// Runs one script against snapshots of the fields and commits what it changed through
// apply_script_outcome. An error means that the script's changes were not committed; a script that
// throws still gives an outcome, with its error text inside. When the commit is refused, what the
// script said goes to the document's output and, if asked for, to refused.
std::expected<Outcome, EditError> Session::run_javascript_job(DocId id, std::string_view source,
                                                             const ScriptTarget& target,
                                                             dovel_js::session::Answers answers,
                                                             std::optional<std::string_view> event, bool at_open,
                                                             std::optional<Outcome>* refused) {
    // 1-2.
    if (javascript_off_) return std::unexpected(EditError::message(kJavaScriptOff));
    document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (!doc->editor) return std::unexpected(EditError::not_editable(doc->read_only_text()));
    // 3: the working copy shares the document's bytes and caches.
    const dovel_cos::document::Document copy = doc->editor->cos.clone();
    // Holding the shared list keeps it alive through the job, and a missing list becomes an empty
    // one so that the code below can dereference it freely.
    auto fields = doc->fields ? doc->fields : std::make_shared<const std::vector<dovel_forms::Field>>();
    // 4.
    if (target.identity) {
        // An identity alone is not enough: without a name nothing matches and the run is refused.
        // Both have to belong to the same field.
        const bool matches = target.name && std::any_of(fields->begin(), fields->end(), [&](const auto& f) {
                                 return f.name == *target.name && js::packed_ref(f.reference) == *target.identity;
                             });
        if (!matches) return std::unexpected(EditError::message(kIdentityMismatch));
    }
    // 5: the click scripts of XFA push buttons are the form's own.
    if (target.name && (!event || *event == "Mouse Up")) {
        // A missing event counts as Mouse Up here, just as it does when the event is built below.
        // The identity, when given, tells apart fields of the same name.
        auto it = std::find_if(fields->begin(), fields->end(), [&](const auto& f) {
            return f.name == *target.name && (!target.identity || js::packed_ref(f.reference) == *target.identity);
        });
        std::optional<std::string> som;
        if (it != fields->end() && doc->xfa_template && it->kind == dovel_forms::FieldKind::PushButton)
            som = xfa::scripted_som(copy, *doc->xfa_template, it->reference, "click");
        // On this path the source passed in is not run. The form's own click script runs through
        // an edit, and its output is reshaped into an outcome that has no result value and keeps
        // only the first error.
        if (som) {
            auto output = with_own_js_output(id, [&](Session& s) -> std::expected<void, EditError> {
                auto applied = s.apply_reporting(id, edit::Edit{edit::RunXfaEvent{*som, "click"}});
                if (!applied) return std::unexpected(std::move(applied.error()));
                return {};
            });
            if (!output) return std::unexpected(std::move(output.error()));
            dovel_js::model::Outcome outcome;
            outcome.messages = std::move(output->alerts);
            outcome.console = std::move(output->console);
            outcome.requests = std::move(output->requests);
            if (!output->errors.empty()) outcome.error = output->errors.front();
            return outcome;
        }
    }
    // 6-9.
    js::JsRunner runner(copy, doc->name, field_highlighting_);
    // Page and zoom are set before the snapshots, since js::field_state is given runner.info.
    runner.info.page_num = doc->script_page;
    runner.info.zoom = doc->script_zoom;
    auto snapshots = std::make_shared<std::vector<FieldState>>();
    snapshots->reserve(fields->size());
    for (const auto& f : *fields) snapshots->push_back(js::field_state(copy, f, runner.info));
    dovel_js::model::Event ev;
    if (target.name) {
        // A named target makes a field event, Mouse Up by default; without a name it is a document
        // event, Console by default.
        ev = dovel_js::model::Event::field(std::string(event.value_or("Mouse Up")), *target.name, "");
        ev.target_id = target.identity;
        ev.will_commit = false;
    } else {
        ev = dovel_js::model::Event::doc(std::string(event.value_or("Console")));
    }
    auto calculations = js::calculation_scripts(copy, *fields);
    // 10-11: the script session is locked while the job runs.
    if (!doc->script_session) doc->script_session = dovel_js::session::fresh();
    // A second handle to the session, so that the lock does not hang on what doc->script_session
    // holds later.
    auto shared = doc->script_session;
    Outcome outcome;
    {
        // Asked both before and after taking the lock: the first spares a pointless wait, the
        // second catches a session that was poisoned by the run it waited for.
        if (shared->is_poisoned()) return std::unexpected(EditError::message(js::kRuntimeUnavailable));
        auto lock = shared->lock();
        if (shared->is_poisoned()) return std::unexpected(EditError::message(js::kRuntimeUnavailable));
        dovel_js::session::Job job{std::move(ev),      std::string(source),      runner.info,
                                   runner.document_scripts, std::move(calculations), snapshots};
        // The block ends after this call, so the lock is released before the outcome is committed
        // and before the runtime may be replaced.
        outcome = lock->run_with_limit(std::move(job), std::move(answers), script_run_limit_);
    }
    // 12-14.
    const bool abandoned = outcome.incomplete && !outcome.not_started;
    // What the script said stays collected when its changes are refused.
    Outcome said;
    // Copied now because the outcome is moved into the next call.
    said.messages = outcome.messages;
    said.console = outcome.console;
    said.errors = outcome.errors;
    auto applied = apply_script_outcome(id, *snapshots, std::move(outcome), at_open);
    // A run that was cut off, or whose changes were refused, may have left script variables that
    // no longer agree with the document, so later jobs get a new runtime. The document is looked
    // up afresh after the commit attempt.
    if (abandoned || !applied) {
        if (document::Document* now = get(id)) js::replace_runtime(now->script_session);
    }
    if (!applied) {
        if (document::Document* now = get(id)) now->js_output.absorb(said);
        if (refused) *refused = std::move(said);
    }
    return applied;
}

// Turns a finished run into at most one undoable edit. The limits are checked first, then the
// resets are tried on a clone, and the document's fields are touched only by the single batch at
// the end, so a refusal on the way leaves them as they were. Requests other than resets go back to
// the caller in their order.
std::expected<Outcome, EditError> Session::apply_script_outcome(DocId id, const std::vector<FieldState>& before,
                                                               Outcome outcome, bool at_open) {
    // 1-3.
    if (outcome.incomplete) {
        // An incomplete run is no error here: its messages and console lines go back, but nothing
        // it changed or asked for does.
        outcome.changed.clear();
        outcome.requests.clear();
        return outcome;
    }
    if (outcome.calculation_stopped) {
        // The run's own text is preferred, with the general limit message as the fallback.
        return std::unexpected(EditError::message(outcome.error.value_or(kCalculationLimit)));
    }
    if (outcome.reset_limited) return std::unexpected(EditError::message(kResetCallLimit));
    // 4.
    const bool resets = std::any_of(outcome.requests.begin(), outcome.requests.end(),
                                    [](const Request& r) { return std::holds_alternative<rq::Reset>(r.v); });
    if (resets) {
        // Looked up only when there are resets, so an outcome without resets or changes goes
        // through without the document.
        const document::Document* doc = get(id);
        if (!doc) return std::unexpected(EditError::NoSuchDocument{});
        if (!resets_fit(*doc, before, outcome.requests)) return std::unexpected(EditError::message(kResetWorkLimit));
    }
    // 5.
    std::vector<std::vector<std::string>> reset_names;
    std::vector<Request> kept;
    for (auto& r : outcome.requests) {
        if (auto* reset = std::get_if<rq::Reset>(&r.v)) {
            // Resets are carried out here and so are not handed on; their order is kept, as is
            // that of the remaining requests.
            reset_names.push_back(std::move(reset->names));
        } else {
            kept.push_back(std::move(r));
        }
    }
    outcome.requests = std::move(kept);
    // A form without fields has nothing to reset.
    if (before.empty()) {
        const document::Document* doc = get(id);
        // Without this, the trial below would fail with an error about missing form fields,
        // although a reset of an empty form is harmless.
        if (doc && (!doc->fields || doc->fields->empty())) reset_names.clear();
    }
    // 6.
    std::optional<dovel_cos::document::Document> copy;
    // The clone exists exactly when resets remain, which is what the trial loop relies on when it
    // dereferences copy.
    if (!reset_names.empty()) {
        document::Document* doc = get(id);
        if (!doc) return std::unexpected(EditError::NoSuchDocument{});
        if (!doc->editor) return std::unexpected(EditError::not_editable(doc->read_only_text()));
        copy.emplace(doc->editor->cos.clone());
    }
    // 7: the last highlight request holds, whatever follows.
    for (auto it = outcome.requests.rbegin(); it != outcome.requests.rend(); ++it) {
        if (const auto* h = std::get_if<rq::Highlight>(&it->v)) {
            field_highlighting_ = h->on;
            break;
        }
    }
    // 8: each reset tried on the copy first.
    std::vector<edit::Edit> parts;
    for (const auto& names : reset_names) {
        // Names are matched against the snapshots taken before the run; no value stands for all
        // fields.
        auto fields = reset_fields(names, before);
        dovel_forms::scripting::NoScripts none;
        // The trial works on the clone, and later resets see the effect of earlier ones. The first
        // failure gives up the whole outcome, field changes included.
        auto done = dovel_forms::values::reset_with_formatting(*copy, fields, none, true);
        if (!done) return std::unexpected(EditError(std::move(done.error())));
        // While opening, a reset that changes nothing must not leave an undo step behind. In a
        // later run it still becomes a part, and so a step.
        if (at_open && done->first == 0 && done->second == 0) continue;
        parts.emplace_back(edit::ResetFields{std::move(fields)});
    }
    // 9-10: the script's changes are measured against the form after the
    // resets.
    std::vector<FieldState> updated;
    if (copy) updated = after_resets(before, *copy);
    copy.reset();
    // If B held 3 and a reset gives it dB, the script's value for B is compared with dB and not
    // with 3. Without resets the original snapshots are the baseline.
    auto found = js::changes(reset_names.empty() ? before : updated, outcome.changed, outcome.calculated_names);
    if (!found.empty()) parts.emplace_back(edit::ApplyScriptChanges{std::move(found)});
    // 11.
    if (parts.empty()) return outcome;
    // Resets were added before the field changes, so a value set by the script outlasts a reset of
    // the same batch. One batch makes one undo step.
    auto applied = apply(id, edit::Batch{"Run JavaScript", std::move(parts)});
    if (!applied) return std::unexpected(std::move(applied.error()));
    return outcome;
}

// Runs the scripts one after another, each as a job of its own. A refused one becomes an error
// line and the next still runs, seeing what earlier ones committed. For Open, the jobs are marked
// as opening ones, so resets without effect leave no step.
js::JsOutput Session::run_actions(DocId id, DocumentAction action, const std::vector<std::string>& scripts) {
    js::JsOutput out;
    const std::string_view name = action_name(action);
    for (const auto& script : scripts) {
        auto ran = run_javascript_job(id, script, ScriptTarget{}, {}, name, action == DocumentAction::Open);
        if (!ran) {
            out.add_error(fmt::format("{} script: {}", name, ran.error().message()));
        } else {
            out.absorb(*ran);
        }
    }
    keep_automatic_requests(out);
    return out;
}

// Gives empty output when JavaScript is off, the document is unknown or can't be edited, it has an
// XFA entry, or the action has no scripts. None of these is reported as an error.
js::JsOutput Session::run_document_actions(DocId id, DocumentAction action) {
    if (javascript_off_) return {};
    const document::Document* doc = get(id);
    if (!doc || !doc->editor || js::has_xfa_entry(doc->editor->cos)) return {};
    const auto scripts =
        dovel_forms::scripting::document_action_scripts(doc->editor->cos, static_cast<std::uint8_t>(action));
    if (scripts.empty()) return {};
    return run_actions(id, action, scripts);
}

// Plays the document-level scripts and the Open action, and leaves the output with the document
// for a later take_js_output.
void Session::run_opening_scripts(DocId id) {
    if (javascript_off_) return;
    const document::Document* doc = get(id);
    if (!doc || !doc->editor || js::has_xfa_entry(doc->editor->cos)) return;
    const bool named = !doc->document_scripts().empty();
    const auto open_scripts = dovel_forms::scripting::document_action_scripts(doc->editor->cos, 0);
    if (!named && open_scripts.empty()) return;
    js::JsOutput out;
    if (open_scripts.empty()) {
        // Every job runs the document-level scripts first: an empty one
        // runs them once.
        auto ran = run_javascript_job(id, "", ScriptTarget{}, {}, std::nullopt, true);
        if (ran) {
            out.absorb(*ran);
        } else {
            out.add_error(ran.error().message());
        }
    }
    // With no Open scripts this adds nothing. With some, the first job brings the document-level
    // scripts along, which is why the empty job above is skipped.
    out.append(run_actions(id, DocumentAction::Open, open_scripts));
    // run_actions has filtered its own output already; this pass is for what the empty job asked
    // for.
    keep_automatic_requests(out);
    // The jobs may have committed edits meanwhile, so the document is looked up again and the
    // earlier pointer is not reused.
    if (document::Document* now = get(id)) now->js_output.append(std::move(out));
}

// Turning off also replaces the runtime of each open document, so script variables do not survive
// an off and on. Turning on changes only the flag and leaves a running realm alone.
void Session::set_javascript(bool on) {
    javascript_off_ = !on;
    if (on) return;
    for (auto& doc : documents_) js::replace_runtime(doc.script_session);
}

}  // namespace dovel_engine::session
