// Running the scripts of a laid-out XFA form for one operation of the
// session (an open, a field edit, an event or focus change, a data import).
// A `Runner` hands each script to the document's XFA script session under
// limits shared by the operation, applies what the script did (values,
// presence and access, rows, data resets, messages and host requests),
// collects what must be written into the document and writes it at `flush`
// and `finish`. What it had to stop or leave out is reported once, in the
// run context's output.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "engine/js.h"
#include "engine/xfa/to_js.h"
#include "forms/field.h"
#include "forms/value.h"
#include "js/xfa/model.h"
#include "js/xfa_session.h"
#include "xfa/data.h"
#include "xfa/model.h"
#include "xfa/script.h"

namespace dovel_engine::xfa {

using dovel_cos::object::ObjRef;
using dovel_js::xfa::model::XfaEffect;
using dovel_js::xfa::model::XfaOutcome;
using dovel_xfa::script::ScriptEvent;

// Limits of one runner.
inline constexpr std::uint64_t kMaxRuns = 2000;
inline constexpr std::uint64_t kMaxRelayouts = 50;
inline constexpr std::size_t kMaxConsoleLines = 1000;
inline constexpr std::size_t kMaxErrorLines = 100;
inline constexpr std::size_t kMaxAlerts = 100;
inline constexpr std::uint64_t kSessionSecondsPerScale = 10;
// Budgets the callers give.
inline constexpr std::uint64_t kOpenMillis = 3000;
inline constexpr std::uint64_t kEventMillis = 5000;
inline constexpr std::uint64_t kCalculateMillis = 3000;
// Levels below the live root the node searches look at.
inline constexpr std::size_t kMaxSearchLevel = 64;

inline constexpr const char* kLargeForm =
    "The form has more than {} objects or 20000 scripted events; its scripts see only the first "
    "ones";
inline constexpr const char* kStopped = "The form's scripts were stopped: {}; {} more were skipped";
inline constexpr const char* kStoppedTooLong = "one ran too long";
inline constexpr const char* kStoppedTooMany = "more than {} scripts ran";
inline constexpr const char* kStoppedTooSlow = "the scripts took more than {} seconds";
inline constexpr const char* kTooMuchOutput =
    "The form's scripts produced too much output; {} more messages were left out";
inline constexpr const char* kTooManyRelayouts =
    "The form's scripts asked to lay it out again more than {} times; the form is laid out once "
    "more when "
    "they finish";
inline constexpr const char* kRelayoutFailed = "laying the form out again failed unexpectedly ({})";
inline constexpr const char* kHostOnlyOnClick =
    "{} ({}): a script may only {} when a button is clicked; ignored";
inline constexpr const char* kNoScript = "{} has no {} script";
// Data paths an embedded field's reset looks up at most.
inline constexpr std::size_t kMaxEmbeddedResetPaths = 200000;

// What the caller of a run supplies; the runner reads and changes it in
// place for its whole life.
struct RunContext {
    js::JsOutput output;
    std::uint64_t session = 0;       // handed unchanged to each new script session
    std::optional<ObjRef> datasets;  // where the data writer last wrote the datasets
    std::uint32_t time_scale = 1;
    bool stopped = false;        // a session was abandoned: every later script is skipped
    std::uint8_t highlight = 0;  // the field-highlight setting of new sessions
    // Laying the form out again lays out only its first pages (none: all).
    std::optional<std::size_t> layout_pages;
    // What laying the form out again writes its pictures as.
    dovel_xfa::pdf::Pictures pictures = dovel_xfa::pdf::Pictures::Pixels;
    // Scripts that failed, in order and each once: the warning naming the
    // event, the field and the error.
    std::vector<std::string> script_failures;
};

// What the scripts changed.
struct Changes {
    std::uint64_t values = 0;
    std::uint64_t rows = 0;
    std::uint64_t objects = 0;
    // "1 field value, 3 shown, hidden or locked objects"; empty when nothing.
    std::string describe() const;
    bool any() const { return values != 0 || rows != 0 || objects != 0; }
    friend bool operator==(const Changes&, const Changes&) = default;
};

// What a run knows of one AcroForm field.
struct FieldInfo {
    std::vector<std::string> values;  // the field's value list, kept up to date by value writes
    std::string on = "1";             // the first widget's on-state name
    bool multi = false;               // a list box allowing several choices
    dovel_forms::FieldKind kind = dovel_forms::FieldKind::Text;
    friend bool operator==(const FieldInfo&, const FieldInfo&) = default;
};

// The data text of a field's value list: a check box's on-state or the
// empty text, other fields' values with a line feed between them.
std::string data_form(const FieldInfo& info, const std::vector<std::string>& values);

using FieldNames = std::map<std::string, std::string>;        // SOM path -> field name
using FieldInfos = std::map<std::string, FieldInfo>;          // field name -> info
using FieldsByData = std::map<dovel_xfa::data::DataPath, std::vector<std::string>>;

// A data reset being gathered from consecutive reset effects.
struct ResetRun {
    std::vector<std::string> names;
    std::set<std::string> seen;
    bool all = false;
};

// The reset names as plain SOM texts and the most steps among them.
struct ResetTargets {
    std::set<std::string> names;
    std::uint64_t max_steps = 0;
    bool matches(std::string_view som) const;
};

// A pending "move the focus" request: its position in the output's request
// list and the SOM path it aims at (none once cleared).
struct FocusTarget {
    std::size_t request = 0;
    std::optional<std::string> som;
};

// A runner's live form: shared with the template's cache while the runner
// only reads it; its own copy from the first change on (the shared one is
// kept until `reset`, so what was read of it stays readable).
class LiveSlot {
  public:
    explicit operator bool() const { return own_.has_value() || shared_ != nullptr; }
    const dovel_xfa::script::LiveForm& view() const { return own_ ? *own_ : *shared_; }
    // The form to change, copied out of the shared one first.
    dovel_xfa::script::LiveForm& operator*() { return mine(); }
    dovel_xfa::script::LiveForm* operator->() { return &mine(); }
    void share(std::shared_ptr<const dovel_xfa::script::LiveForm> form) {
        own_.reset();
        shared_ = std::move(form);
    }
    LiveSlot& operator=(dovel_xfa::script::LiveForm form) {
        own_ = std::move(form);
        shared_.reset();
        return *this;
    }
    void reset() {
        own_.reset();
        shared_.reset();
    }
    bool shared() const { return !own_ && shared_ != nullptr; }
    // The shared form while it is the one read; none once copied.
    std::shared_ptr<const dovel_xfa::script::LiveForm> shared_form() const { return own_ ? nullptr : shared_; }

  private:
    dovel_xfa::script::LiveForm& mine() {
        if (!own_) own_ = shared_ ? *shared_ : dovel_xfa::script::LiveForm{};
        return *own_;
    }
    std::optional<dovel_xfa::script::LiveForm> own_;
    std::shared_ptr<const dovel_xfa::script::LiveForm> shared_;
};

class Runner {
  public:
    // Reads the data tree and the stored overrides; the budget is
    // `millis` × the time scale from now.
    Runner(dovel_cos::document::Document& doc,
           std::shared_ptr<const dovel_xfa::model::Template> form, RunContext& ctx,
           std::uint64_t millis);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Runs one script event: an error text, or none (skipped, or its node
    // is gone), or the outcome.
    std::expected<std::optional<XfaOutcome>, std::string> run(const ScriptEvent& event,
                                                              std::string value);
    // Runs the initialize scripts of the instances scripts added (once the
    // run that added them is done), those their scripts add too.
    std::expected<void, std::string> initialize_added();
    // Runs every "calculate" script of the live form; one whose script
    // fails is named in the context's failed calculations. A result that
    // changes its field's value passes the field's validate scripts first:
    // one refused keeps the old value and is named in the context's
    // failures.
    std::expected<void, std::string> calculates();
    // Copies of the live form's events of the node and activity.
    std::vector<ScriptEvent> events_of(std::string_view som, std::string_view activity);
    // The live form, built (or shared from the template's cache) if absent.
    const dovel_xfa::script::LiveForm& live();
    void invalidate();
    // The script tree of the live form: the one before the last change when
    // the live form still converts to it, else converted.
    const ScriptTree& script_tree();
    // Sets the tree aside after a change (see `script_tree`).
    void drop_tree();
    void console(std::vector<std::string> lines);
    std::expected<void, std::string> flush();
    std::expected<void, std::string> relayout();
    // Lays out once more when owed, writes what was collected, resolves the
    // focus requests and reports the limits.
    std::expected<Changes, std::string> finish() &&;

    // Applies the effects of one script run in order; true when the form
    // must be laid out again.
    std::expected<bool, std::string> apply_effects(const ScriptEvent& event,
                                                   const std::vector<XfaEffect>& effects);
    // Writes one raw value for the SOM path into every AcroForm field bound
    // at its data path (pending until `flush`), the data tree and the live
    // form.
    void set_value(std::string_view som, std::string_view value);
    // Carries out a gathered data reset: the AcroForm fields through the
    // form layer, and the data of every reset field.
    std::expected<void, std::string> reset(const ResetRun& run);
    // Sets one data value for a reset.
    void reset_data(const dovel_xfa::data::DataPath& path, std::string value);
    // The field names by SOM path, building the SOM maps (names, objects
    // and fields by data path) on first use.
    const FieldNames& by_som();
    // The field infos, read from the document on first use.
    FieldInfos& fields();
    // The page of the laid-out document a node is on (a field's first
    // widget's, else that of the first field below it), or none.
    std::optional<std::uint64_t> page_of(std::string_view som);
    // The laid-out document's page count.
    std::uint64_t page_count();
    // The pages of the laid-out fields by SOM path, built once per layout.
    std::shared_ptr<const dovel_js::xfa::host::NodePages> pages_of_fields();

    // Gives a phase a fresh budget from now.
    void restart_budget(std::uint64_t millis);
    // The session the first script runs on, when the runner has none yet:
    // one made by `new_session` for this context, its worker started ahead.
    void use_session(dovel_js::xfa_session::XfaSession session);

    // State shared with the callers and tests.
    bool defer_relayout = false;
    std::set<std::string> protected_soms;
    Changes changes;
    std::uint64_t runs = 0;
    std::uint64_t without_code = 0;  // runs of scripts with no code, answered without a realm
    std::uint64_t skipped = 0;
    std::uint64_t relayouts = 0;
    std::uint64_t left_out = 0;
    std::uint64_t map_builds = 0;    // builds of the SOM maps
    std::uint64_t field_reads = 0;   // reads of the field infos
    std::uint64_t budget = 0;     // milliseconds
    dovel_xfa::script::Overrides overrides;
    std::optional<dovel_xfa::data::DataNode> data;
    std::vector<dovel_xfa::data::DataOp> data_ops;
    std::vector<FocusTarget> focus_targets;
    std::map<std::string, std::vector<std::string>> pending_values;
    // Choice list items scripts set, by field name: (save, display) texts.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> pending_items;
    std::optional<FieldNames> field_names;
    std::map<std::string, ObjRef> field_objects;
    FieldsByData fields_by_data;
    std::optional<FieldInfos> field_infos;
    std::map<std::string, std::uint64_t> field_pages;  // field name -> page, read with the infos
    std::optional<std::uint64_t> pages;                // the page count, read once per layout
    std::shared_ptr<const dovel_js::xfa::host::NodePages> node_pages;  // fields' pages, once per layout
    const dovel_xfa::model::Template& form() const { return *form_; }
    RunContext& context() { return ctx_; }
    bool has_session() const { return session_.has_value(); }
    bool has_tree() const { return tree_ != nullptr; }
    dovel_cos::document::Document& document() { return doc_; }

  private:
    // Runs the script on the form's session (started on the first run).
    XfaOutcome on_session(const ScriptEvent& event, std::string value, bool formcalc);
    void error_line(std::string text);
    void console_line(std::string text);
    bool host_request(const ScriptEvent& event, const XfaEffect& effect);

    dovel_cos::document::Document& doc_;
    std::shared_ptr<const dovel_xfa::model::Template> form_;
    RunContext& ctx_;
    std::chrono::steady_clock::time_point start_;
    LiveSlot live_;
    std::optional<dovel_js::xfa_session::XfaSession> session_;
    ScriptTree tree_;
    // The tree before the last change: taken again when the live form built
    // after the change converts to it.
    ScriptTree stale_tree_;
    // The shared live forms the tree and the set-aside one were made from
    // (none for a runner's own copy): a tree made from the live form read
    // now is taken again without comparing.
    std::shared_ptr<const dovel_xfa::script::LiveForm> tree_live_;
    std::shared_ptr<const dovel_xfa::script::LiveForm> stale_live_;
    bool relayout_limit_ = false;
    bool relayout_pending_ = false;
    // Instances scripts added whose initialize scripts are still to run, and
    // whether the outermost run is running them.
    std::vector<std::string> added_;
    bool initializing_added_ = false;
    bool large_note_ = false;
    bool overrides_changed_ = false;
    bool relayout_text_ = false;
};

// A new script session as a runner over this context starts one for its
// first script: the context's field highlighting and time scale.
dovel_js::xfa_session::XfaSession new_session(const RunContext& ctx);

// ---- events, focus and lookups ----

// Runs the node's scripts of the activity, then the calculations, and
// finishes: "{} has no {} script" when there is none.
std::expected<void, std::string> on_event(dovel_cos::document::Document& doc,
                                          std::shared_ptr<const dovel_xfa::model::Template> form,
                                          std::string_view som, std::string_view activity,
                                          RunContext& ctx, Changes* changes = nullptr);
// Runs the node's "enter" or "exit" scripts with the field's value; the
// calculations follow only when they changed something. No scripts: no
// changes.
std::expected<Changes, std::string> on_focus(dovel_cos::document::Document& doc,
                                             std::shared_ptr<const dovel_xfa::model::Template> form,
                                             std::string_view som, std::string_view activity,
                                             RunContext& ctx);
// The parsed template when the form has scripts.
std::shared_ptr<const dovel_xfa::model::Template> template_with_scripts(
    const dovel_cos::document::Document& doc);
// The same of a template read already.
std::shared_ptr<const dovel_xfa::model::Template> template_with_scripts(dovel_xfa::model::Template&& form);
// The field's SOM path when the form has a script of the activity for it.
std::optional<std::string> scripted_som(const dovel_cos::document::Document& doc,
                                        const dovel_xfa::model::Template& form, ObjRef field,
                                        std::string_view activity);
// The /DVSom text of the object.
std::optional<std::string> widget_som(const dovel_cos::document::Document& doc, ObjRef ref);
// The SOM path without its bracketed parts.
std::string plain_som(std::string_view som);
// Adds the SOM paths of the field nodes of the subtree.
void field_soms(const dovel_xfa::script::FormNode& node, std::set<std::string>& out,
                std::size_t level);
bool has_node(const dovel_xfa::script::LiveForm& form, std::string_view som);
// The raw value of the node at the SOM path, or none when there is no such
// node.
std::optional<std::string> node_value(const dovel_xfa::script::LiveForm& form, std::string_view som);
const dovel_xfa::script::FormNode* find_container(const dovel_xfa::script::LiveForm& form,
                                                  std::string_view som);
dovel_xfa::script::FormNode* find_container(dovel_xfa::script::FormNode& root,
                                            std::string_view som);

struct InstanceSplit {
    dovel_xfa::data::DataPath container;
    std::string container_som;
    std::string name;
    std::uint64_t index = 0;
};
std::optional<InstanceSplit> split_instance(const dovel_xfa::model::Template& form,
                                            std::string_view som);

// Gives each push button without an action whose dictionary or a widget's
// carries the click marker the action that stands for its XFA click
// scripts.
void mark_script_buttons(const dovel_cos::document::Document& doc,
                         std::vector<dovel_forms::Field>& fields);
// The same over a shared list, copied only when a button is marked.
void mark_script_buttons(const dovel_cos::document::Document& doc,
                         std::shared_ptr<const std::vector<dovel_forms::Field>>& fields);

// The field's SOM path when its stored /V differs from its value list.
std::optional<std::string> relayout_changed_text(const dovel_cos::document::Document& doc,
                                                 const dovel_forms::Field& field);
// A typed text value in the stored form of the laid-out field's date
// picture; none for other values, other fields or no conversion.
std::optional<dovel_forms::FieldValue> typed_date(const dovel_cos::document::Document& doc,
                                                  const dovel_xfa::model::Template* form,
                                                  std::string_view field,
                                                  const dovel_forms::FieldValue& value);

}  // namespace dovel_engine::xfa
