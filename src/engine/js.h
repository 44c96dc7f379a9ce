// The form-scripting adapter: what a document's scripts said (`JsOutput`,
// with its caps), the field snapshots scripts see and the field changes a
// run made (`field_state`, `changes`), and `JsRunner`, the form layer's
// `Scripts` hook that runs a field event's script on the document's script
// worker. One runner serves one batch of form work (an edit or a batch of
// edits): its callbacks share the document facts, the snapshot cache, the
// calculation list and one 10-second budget counted from the first
// callback.
//
// Name mapping: `JsRunner::new` is the constructor taking the document.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "forms/field.h"
#include "forms/scripting.h"
#include "js/model.h"
#include "js/session.h"

namespace dovel_render::text {
struct PageText;
}
namespace dovel_render::inspect::model {
struct PageInfo;
}

namespace dovel_engine::js {

using dovel_js::model::DocInfo;
using dovel_js::model::FieldState;
using dovel_js::model::Message;
using dovel_js::model::Outcome;
using dovel_js::model::Request;
using Snapshots = std::shared_ptr<const std::vector<FieldState>>;

// One word of a page: its text and its box [x0, y0, x1, y1] in the page's
// PDF user space.
struct PageWord {
    std::string text;
    std::array<double, 4> rect{};
    bool operator==(const PageWord&) const = default;
};

// The page's words in reading order: runs of glyphs that are not white
// space, on one line, with no word space marked between them; a run of
// underscores is a word of its own, apart from the text around it.
std::vector<PageWord> page_words(const dovel_render::text::PageText& text,
                                 const dovel_render::inspect::model::PageInfo& page);

// ---- collected output ----

inline constexpr std::size_t kMaxAlerts = 1000;
inline constexpr std::size_t kMaxConsoleLines = 10000;
inline constexpr std::size_t kMaxConsoleBytes = 1048576;
// Requests, and errors, one output keeps at most each.
inline constexpr std::size_t kMaxRequests = 10000;
inline constexpr std::size_t kMaxErrors = 10000;

inline constexpr const char* kConsoleOverflow =
    "more console lines were left out: the scripts printed more than {} lines or {} bytes";
inline constexpr const char* kRequestsOverflow =
    "more script requests or errors were left out: the scripts made more than 10000";
inline constexpr const char* kPrintNotice =
    "Print requested by an automatic field script was ignored; use a button or the JavaScript console to print";
inline constexpr const char* kSaveAsNotice =
    "A field script asked to save the document as a new file; only a button may open Save As";
inline constexpr const char* kAttachmentNotice =
    "A field script asked to open the attached file {}; only a button may open an attached file";
inline constexpr const char* kPanelNotice =
    "A field script asked to show a side panel; only a button may show a side panel";

// The console overflow note with its two figures.
std::string console_overflow_note();

// Everything a document's scripts said: alerts, console lines, requests of
// the host, errors and notes, and the notes already reported.
struct JsOutput {
    std::vector<Message> alerts;
    std::vector<std::string> console;
    std::vector<Request> requests;
    std::vector<std::string> errors;
    std::vector<std::string> reported;
    // Requests and errors left out by their caps.
    std::uint64_t dropped = 0;

    bool empty() const {
        return alerts.empty() && console.empty() && requests.empty() && errors.empty();
    }
    // Console lines under the line and byte caps; the first batch that
    // overflows leaves the overflow note once.
    void say(std::vector<std::string> lines);
    // One automatic run's output: its alerts, console lines, requests (print,
    // save-as, attachment and panel requests become console notices), its
    // error and its notes (each note once per output).
    void absorb(const Outcome& outcome);
    // Another output after this one's.
    void append(JsOutput other);
    // Puts `other`'s four lists in place of this one's, keeping this one's
    // reported notes, and returns the displaced lists.
    JsOutput put_back(JsOutput other);
    // One error under the cap.
    void add_error(std::string text);
    // One request under the cap.
    void add_request(Request request);
    // A note entered once: into reported and errors.
    void add_note(std::string text);

private:
    void overflowed();
};

// ---- snapshots and changes ----

// The snapshot of one field as scripts see it, from the form model and
// the document; `info` gives the page boxes and rotations.
FieldState field_state(const dovel_cos::document::Document& doc, const dovel_forms::Field& field,
                       const DocInfo& info);

// What each field's after-snapshot changed against its before-snapshot,
// in the order of the after-snapshots; `written` names the fields the
// script set values of.
std::vector<dovel_forms::scripting::FieldChange> changes(const std::vector<FieldState>& before,
                                                         const std::vector<FieldState>& after,
                                                         const std::set<std::string>& written);

// The (field position, script) of every calculated field in calculation
// order.
std::vector<std::pair<std::size_t, std::string>> calculation_scripts(const dovel_cos::document::Document& doc,
                                                                     const std::vector<dovel_forms::Field>& fields);

// Points the shared handle at a fresh session that keeps the worker and
// starts its next job in a new realm; a poisoned session is left alone.
void replace_runtime(dovel_js::session::SharedScriptSession& session);

// ---- the runner ----

inline constexpr std::chrono::seconds kSharedBudget{10};
// Snapshots the runner's cache keeps at most.
inline constexpr std::size_t kMaxCachedSnapshots = 4096;

inline constexpr const char* kBudgetSpent = "form script callbacks exceeded their shared execution budget";
inline constexpr const char* kRunBudget = "form script exceeded its execution budget";
inline constexpr const char* kRuntimeUnavailable = "document script runtime is unavailable";
// The warning of an edit whose recalculation met a failing calculate script.
inline constexpr const char* kCalculationFailed = "the calculation of form field {} failed ({}); {}";
inline constexpr const char* kKeepsItsValue = "it keeps its value";
inline constexpr const char* kKeepsWhatItSet = "it keeps the value its script set before the error";

// The warning for the field named `field` whose calculate script failed with
// `error` (its first line is given); `kept` says what became of its value.
std::string calculation_failed(std::string_view field, std::string_view error,
                               std::string_view kept = kKeepsItsValue);
// The warning of an edit whose field script of another event failed: the
// value goes on as it was given (unformatted, unchecked).
inline constexpr const char* kScriptFailed =
    "the {} script of form field {} failed ({}); the value was taken as it is";
// The warning for the `event` script ("keystroke", "exit", …) of the field
// named `field` that failed with `error` (its first line is given).
std::string script_failed(std::string_view event, std::string_view field, std::string_view error);
// Adds the warning to the list unless it holds it already.
void add_once(std::vector<std::string>& warnings, std::string warning);

class JsRunner final : public dovel_forms::scripting::Scripts {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using RunResult = dovel_forms::scripting::RunResult;
    using EventKind = dovel_forms::scripting::EventKind;

    // An empty runner: no document facts, a fresh session.
    JsRunner();
    // A runner for one batch on `doc`: its document facts and scripts.
    JsRunner(const dovel_cos::document::Document& doc, std::string file_name, bool highlight);

    bool stopped() override { return stop_reason.has_value(); }
    void calculation_refused(std::string warning) override { add_once(script_failures, std::move(warning)); }
    RunResult run(EventKind event, const std::string& script, const dovel_forms::Field& field,
                  const std::string& value, const std::vector<dovel_forms::Field>& fields,
                  const dovel_cos::document::Document& doc) override;
    std::optional<RunResult> rerun_with_english_dates(EventKind event, const std::string& script,
                                                      const dovel_forms::Field& field, const std::string& value,
                                                      const std::vector<dovel_forms::Field>& fields,
                                                      const dovel_cos::document::Document& doc) override;

    // The shared snapshot list of one callback.
    Snapshots callback_fields(const dovel_cos::document::Document& doc, const std::vector<dovel_forms::Field>& fields);
    void invalidate_field_snapshots();
    void invalidate_calculations() { calculations.reset(); }

    DocInfo info;
    std::vector<std::string> document_scripts;
    JsOutput output;
    // Field scripts that failed, in order and each once: the sentence
    // naming the event, the field and the error.
    std::vector<std::string> script_failures;
    std::optional<std::string> stop_reason;
    std::optional<std::vector<std::pair<std::size_t, std::string>>> calculations;
    std::optional<std::chrono::steady_clock::time_point> first_callback;
    dovel_js::session::SharedScriptSession session = dovel_js::session::fresh();
    std::unordered_map<dovel_js::model::PackedRef, FieldState> snapshot_cache;
    Snapshots last_snapshots;
    bool runtime_spent = false;
    // The XFA adapter's flag a rebuilt runner carries over.
    bool carried = false;
    // A job was handed to the script session during the batch.
    bool ran_callbacks = false;
    // Snapshots built from the document (for tests and benchmarks).
    std::uint64_t snapshot_builds = 0;
    // Snapshot lists copied because a job still held the last one.
    std::uint64_t snapshot_copies = 0;
    // The budget's clock (a test seam).
    Clock clock = [] { return std::chrono::steady_clock::now(); };

private:
    struct Prepared {
        dovel_js::session::Job job;
        Snapshots fields;
    };
    std::optional<Prepared> prepare(EventKind event, const std::string& script, const dovel_forms::Field& field,
                                    const std::string& value, const std::vector<dovel_forms::Field>& fields,
                                    const dovel_cos::document::Document& doc);
    std::chrono::nanoseconds time_left();
};

// A field's object reference as scripts identify it.
inline std::uint64_t packed_ref(const dovel_cos::object::ObjRef& r) {
    return dovel_js::model::pack_ref(r.num, r.generation);
}
// Whether the document's form holds an XFA form (its AcroForm has an XFA
// entry).
bool has_xfa_entry(const dovel_cos::document::Document& doc);
// Document facts of `doc` as a runner gives them to scripts.
DocInfo document_facts(const dovel_cos::document::Document& doc, std::string file_name, bool highlight);
// The document-level script texts a runner gives jobs (none for a form
// this program laid out from XFA).
std::vector<std::string> runner_document_scripts(const dovel_cos::document::Document& doc);

}  // namespace dovel_engine::js
