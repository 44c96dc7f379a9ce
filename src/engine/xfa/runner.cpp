/*
 * Runs a form's scripts one at a time and carries out what they ask for. An event goes through
 * run() to on_session(), and apply_effects() turns the outcome's effects into queued data
 * operations, overrides and host requests. The live form and the script tree are caches over the
 * data and the overrides, so a change to either has to be followed by invalidate(). flush() writes
 * the queues to the document, and relayout() flushes first, then lays the form out again and drops
 * the maps of names, values and pages. finish() comes last: it does the layout still owed, writes
 * what is left and settles the focus requests.
 */
#include "engine/xfa/runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/xfa_form.h"
#include "forms/scripting.h"
#include "js/run.h"
#include "xfa/data/path.h"
#include "xfa/data/write.h"
#include "xfa/layout.h"

namespace dovel_engine::xfa {

namespace {

// The reason a refusal gives when its validate event has no message.
constexpr const char* kNotValidValue = "the value is not valid";

namespace model = dovel_js::xfa::model;
namespace session = dovel_js::xfa_session;
using dovel_xfa::data::DataOp;
using dovel_xfa::data::DataPath;
using dovel_xfa::script::FormNode;
using dovel_xfa::script::LiveForm;

// Joins one lambda per effect type into a single visitor for std::visit, so an effect type without
// a lambda fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets Overloaded{...} take its types from the lambdas it is given.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// These activities get the larger time, loop and recursion limits in on_session(); others, such as
// calculate and validate, get the smaller ones.
bool pressed_activity(std::string_view activity) {
    return activity == "click" || activity == "enter" || activity == "exit" || activity == "change";
}

// An index: decimal digits after at most one "+", fitting 64 bits.
std::optional<std::uint64_t> parse_index(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, as unsigned overflow would wrap without notice. With v at
        // 1844674407370955161, a next digit of 5 still fits and gives UINT64_MAX, while 6 is
        // refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// After instance k of P was removed: later instances shift down by one,
// targets inside the removed one are cleared.
void renumber_targets(std::vector<FocusTarget>& targets, std::string_view som) {
    if (som.empty() || som.back() != ']') return;
    const std::size_t open = som.rfind('[');
    if (open == std::string_view::npos) return;
    const auto k = parse_index(som.substr(open + 1, som.size() - open - 2));
    if (!k) return;
    const std::string_view prefix = som.substr(0, open);
    for (auto& t : targets) {
        if (!t.som) continue;
        const std::string_view s = *t.som;
        // The bracket right after the prefix keeps siblings with longer names, such as
        // "a.rows[2]", out of it.
        if (s.size() <= prefix.size() || !s.starts_with(prefix) || s[prefix.size()] != '[')
            continue;
        const std::size_t close = s.find(']', prefix.size() + 1);
        if (close == std::string_view::npos) continue;
        const auto m = parse_index(s.substr(prefix.size() + 1, close - prefix.size() - 1));
        if (!m) continue;
        if (*m == *k) {
            t.som.reset();
        } else if (*m > *k) {
            // s is a view into t.som, so the new text has to be complete before it is assigned;
            // format() returns a string of its own.
            t.som = fmt::format("{}[{}]{}", prefix, *m - 1, s.substr(close + 1));
        }
    }
}

// The words of a host request refused outside a click.
const char* request_words(const XfaEffect& e) {
    // The numbers are positions in the XfaEffect variant, so a change in the order of its types
    // has to be made here too. The default serves the focus request, the remaining effect that
    // asks host_request().
    switch (e.index()) {
        case 7:
            return "open an attached file";
        case 8:
            return "show a side panel";
        case 9:
            return "print";
        case 10:
            return "save";
        case 11:
            return "open a link";
        default:
            return "move the focus";
    }
}

}  // namespace

// Counts of zero are left out: one value, no rows and two objects give "1 field value, 2 shown,
// hidden or locked objects". Without changes the text is empty.
std::string Changes::describe() const {
    std::vector<std::string> parts;
    auto add = [&](std::uint64_t n, const char* one, const char* many) {
        if (n != 0) parts.push_back(fmt::format("{} {}", n, n == 1 ? one : many));
    };
    add(values, "field value", "field values");
    add(rows, "added or removed row", "added or removed rows");
    add(objects, "shown, hidden or locked object", "shown, hidden or locked objects");
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ", ";
        out += parts[i];
    }
    return out;
}

// form must not be null, as it is dereferenced at once. The budget starts last, so that reading
// the data and the overrides is not charged to the scripts.
Runner::Runner(dovel_cos::document::Document& doc,
               std::shared_ptr<const dovel_xfa::model::Template> form, RunContext& ctx,
               std::uint64_t millis)
    : doc_(doc), form_(std::move(form)), ctx_(ctx) {
    data = form_data(doc_, *form_);
    overrides = dovel_xfa::script::overrides(doc_);
    restart_budget(millis);
}

Runner::~Runner() = default;

session::XfaSession new_session(const RunContext& ctx) {
    session::HostSettings settings;
    settings.runtime_highlight = ctx.highlight != 0;
    auto made = session::XfaSession(std::move(settings)).with_time_scale(ctx.time_scale);
    // The scale is widened to 64 bits before the multiplication, so the product isn't computed in
    // a narrower type.
    made.limit = session::Duration::of_seconds(kSessionSecondsPerScale * std::uint64_t{ctx.time_scale});
    return made;
}

// A session already in use is kept and the one offered is dropped, so this has an effect only
// before the first script has made one, or after a session was reset.
void Runner::use_session(session::XfaSession session) {
    if (!session_) session_ = std::move(session);
}

void Runner::restart_budget(std::uint64_t millis) {
    const std::uint64_t scale = ctx_.time_scale;
    // Limited to UINT64_MAX instead of wrapping to a small budget. 5000 ms at scale 2 give 10000
    // ms; scale 0 gives a budget of 0, with which run() skips each script.
    budget = scale != 0 && millis > UINT64_MAX / scale ? UINT64_MAX : millis * scale;
    start_ = std::chrono::steady_clock::now();
}

// Lines over the limit are only counted. Errors, console lines and alerts share that count, which
// finish() reports in one line.
void Runner::error_line(std::string text) {
    if (ctx_.output.errors.size() < kMaxErrorLines) {
        ctx_.output.errors.push_back(std::move(text));
    } else {
        ++left_out;
    }
}

void Runner::console_line(std::string text) {
    if (ctx_.output.console.size() < kMaxConsoleLines) {
        ctx_.output.console.push_back(std::move(text));
    } else {
        ++left_out;
    }
}

void Runner::console(std::vector<std::string> lines) {
    for (auto& line : lines) console_line(std::move(line));
}

// Builds the live form on first use after an invalidate(). References into it are good only until
// the next one, so callers that run scripts copy what they need first. The note about a form that
// was cut off is given once per runner, however often the form is rebuilt.
const LiveForm& Runner::live() {
    if (live_) return live_.view();
    const auto uses = dovel_xfa::script::page_area_uses(doc_, form_->root);
    live_.share(form_live(form_, data ? &*data : nullptr, overrides, uses));
    if (live_.view().truncated && !large_note_) {
        large_note_ = true;
        error_line(fmt::format(fmt::runtime(kLargeForm), dovel_xfa::script::kMaxLiveObjects));
    }
    return live_.view();
}

void Runner::invalidate() {
    live_.reset();
    drop_tree();
}

void Runner::drop_tree() {
    // The last tree is set aside, not thrown away, as script_tree() may find that it still fits.
    // Two invalidations in a row keep it, because the second finds no tree_ to move.
    if (tree_) {
        stale_tree_ = std::move(tree_);
        stale_live_ = std::move(tree_live_);
    }
    tree_.reset();
    tree_live_.reset();
}

const ScriptTree& Runner::script_tree() {
    if (!tree_) {
        const auto& now = live();
        auto shared = live_.shared_form();
        // The old tree is used again if the live form is the same shared object or would convert
        // to an equal tree. Identity is tested first because it is cheap, and a null shared form
        // must not count as equal to a null stale one.
        if (stale_tree_ && ((shared && shared == stale_live_) || to_js::converts_to(now.root, *stale_tree_, *form_)))
            tree_ = std::move(stale_tree_);
        else
            tree_ = to_js::tree(now.root, *form_);
        tree_live_ = std::move(shared);
        stale_tree_.reset();
        stale_live_.reset();
    }
    return tree_;
}

// Gives copies in form order, so a caller can go on through them after a script has changed the
// live form.
std::vector<ScriptEvent> Runner::events_of(std::string_view som, std::string_view activity) {
    std::vector<ScriptEvent> out;
    for (const auto& e : live().events) {
        if (e.som == som && e.activity == activity) out.push_back(e);
    }
    return out;
}

// An empty optional means that the script did not run: a limit was reached or its node is gone. A
// script's own failure is not an error here but is in the outcome; an unexpected result means that
// its effects or a layout could not be carried out.
std::expected<std::optional<XfaOutcome>, std::string> Runner::run(const ScriptEvent& event,
                                                                  std::string value) {
    // 1.
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    // A negative time would turn into a huge unsigned number below and look like a spent budget.
    const auto ms = elapsed.count() < 0
                        ? 0
                        : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // ctx_.stopped is tested as well because a fatal script ends scripting for the context, beyond
    // this runner. Skipped scripts are counted so that finish() can report them.
    if (runs >= kMaxRuns || static_cast<std::uint64_t>(ms) >= budget || ctx_.stopped) {
        ++skipped;
        return std::optional<XfaOutcome>{};
    }
    // 2.
    if (!has_node(live(), event.som)) return std::optional<XfaOutcome>{};
    // 3-5.
    ++runs;
    const bool formcalc = event.language == dovel_xfa::model::ScriptLanguage::FormCalc;
    XfaOutcome outcome;
    if (!formcalc && dovel_js::run::no_code(event.source)) {
        // Only white space and comments: no value, no effects, as a realm
        // would answer.
        ++without_code;
    } else {
        outcome = on_session(event, std::move(value), formcalc);
    }
    // 9-10.
    console(outcome.console);
    for (const auto& note : outcome.notes)
        error_line(fmt::format("{} ({}): {}", event.som, event.activity, note));
    if (outcome.error) {
        error_line(fmt::format("{} ({}): {}", event.som, event.activity, *outcome.error));
        // A calculation's warning also says what became of the value.
        if (event.activity != "calculate") {
            const auto& names = by_som();
            const auto name = names.find(event.som);
            const std::string& field = name != names.end() ? name->second : event.som;
            js::add_once(ctx_.script_failures,
                         js::script_failed(event.activity, field, *outcome.error));
        }
    }
    // 11.
    auto again = apply_effects(event, outcome.effects);
    if (!again) return std::unexpected(std::move(again.error()));
    if (*again) {
        if (defer_relayout) {
            // Only noted when layouts are deferred, so that many scripts cost one layout, done by
            // finish().
            relayout_pending_ = true;
        } else if (auto r = relayout(); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    // Comes after the layout, so that the initialize scripts of new instances find the form
    // already laid out unless the layout was deferred.
    if (auto init = initialize_added(); !init) return std::unexpected(std::move(init.error()));
    return std::optional<XfaOutcome>(std::move(outcome));
}

XfaOutcome Runner::on_session(const ScriptEvent& event, std::string value, bool formcalc) {
    // Brings tree_ up to date with the live form; the script is handed tree_ below.
    script_tree();
    const bool pressed = pressed_activity(event.activity);
    const std::uint64_t scale = ctx_.time_scale;
    session::Script script;
    script.source = event.source;
    script.event = model::XfaEvent{event.activity, event.som, std::move(value), {}};
    // At time scale 2 a click script may take 6 seconds and a calculation 2.
    script.limit = session::Duration::of_seconds((pressed ? 3 : 1) * scale);
    script.form = tree_;
    script.loop_limit = pressed ? 1000000 : 100000;
    script.recursion_limit = pressed ? 256 : 64;
    script.formcalc = formcalc;
    // The layout's and the host's page answers: looked up only for scripts
    // that name pages or sheets.
    if (dovel_xfa::layout::names_pages(event.source)) {
        script.page_count = page_count();
        script.page = page_of(event.som).value_or(0);
        script.node_pages = pages_of_fields();
    }
    // 6-8.
    if (!session_) session_ = new_session(ctx_);
    XfaOutcome outcome = session_->run(std::move(script));
    // After a fatal outcome the session is not used again, and run() skips the scripts still to
    // come.
    if (outcome.fatal) {
        ctx_.stopped = true;
        session_.reset();
    }
    return outcome;
}

std::expected<void, std::string> Runner::initialize_added() {
    // The outermost run takes them in turn; instances the initialize scripts
    // add join the queue (the run count and budget bound it).
    if (initializing_added_) return {};
    initializing_added_ = true;
    // Clears the flag and the queue on each way out, an error return included; a flag left set
    // would keep later additions from being initialized.
    struct Done {
        Runner& r;
        ~Done() {
            r.initializing_added_ = false;
            r.added_.clear();
        }
    } done{*this};
    // By index and with a copied path, because run() may add to added_ and move its elements.
    for (std::size_t next = 0; next < added_.size(); ++next) {
        const std::string som = added_[next];
        // The dot limits the match to what is inside the instance: for "a.row" it takes "a.row.x"
        // but not "a.rows.x".
        const std::string below = som + ".";
        std::vector<ScriptEvent> scripts;
        for (const auto& e : live().events)
            if (e.activity == "initialize" && (e.som == som || e.som.starts_with(below))) scripts.push_back(e);
        for (const auto& e : scripts)
            if (auto ran = run(e, {}); !ran) return std::unexpected(std::move(ran.error()));
    }
    return {};
}

// The list of calculations is fixed before the first one runs, so instances added on the way are
// not calculated in this pass, while nodes removed on the way are passed over by run().
std::expected<void, std::string> Runner::calculates() {
    std::vector<ScriptEvent> events;
    for (const auto& e : live().events) {
        if (e.activity == "calculate") events.push_back(e);
    }
    for (const auto& e : events) {
        auto ran = run(e, {});
        if (!ran) return std::unexpected(std::move(ran.error()));
        if (!*ran) continue;
        const XfaOutcome& outcome = **ran;
        // A script that set its own node's value has already decided it, so its result is not
        // stored over that. After an error this also chooses the wording: the field keeps what was
        // set, or its earlier value.
        const bool own =
            std::any_of(outcome.effects.begin(), outcome.effects.end(), [&](const XfaEffect& fx) {
                const auto* set = std::get_if<model::SetValue>(&fx);
                return set && set->som == e.som;
            });
        if (outcome.error) {
            // Named as the fill names it: the field the node is laid out
            // as, else the node's SOM path.
            const auto& names = by_som();
            const auto name = names.find(e.som);
            auto warning = js::calculation_failed(name != names.end() ? name->second : e.som, *outcome.error,
                                                  own ? js::kKeepsWhatItSet : js::kKeepsItsValue);
            js::add_once(ctx_.script_failures, std::move(warning));
            continue;
        }
        if (own || !outcome.value) continue;
        const std::string result = *outcome.value;
        // Read before set_value, as it is needed twice: to see whether the result is new, and to
        // put the old value back after a refusal.
        const auto before = node_value(live(), e.som);
        const auto validates = events_of(e.som, "validate");
        const bool same = before && model::trim_space(*before) == model::trim_space(result);
        set_value(e.som, result);
        // An emptied value is not refused, as a fill that empties a field
        // is not.
        if (same || validates.empty() || model::trim_space(result).empty()) continue;
        // The validate scripts see the calculated value as the field's.
        const std::uint64_t values_before = changes.values;
        std::optional<std::string> refused;
        for (const auto& v : validates) {
            auto checked = run(v, result);
            if (!checked) return std::unexpected(std::move(checked.error()));
            // The first script that refuses ends the check. A validate script skipped because of a
            // limit refuses nothing.
            if (*checked && (**checked).truthy == false) {
                refused = v.message.value_or(kNotValidValue);
                break;
            }
        }
        if (!refused) continue;
        set_value(e.som, before.value_or(""));
        // The value went and came back: no change of the form's values.
        changes.values = values_before;
        const auto& names = by_som();
        const auto name = names.find(e.som);
        js::add_once(ctx_.script_failures,
                     fmt::format(fmt::runtime(dovel_forms::scripting::kCalculationRefused),
                                 dovel_forms::quote(result),
                                 dovel_forms::quote(name != names.end() ? name->second : e.som), *refused));
    }
    return {};
}

void Runner::reset_data(const DataPath& path, std::string value) {
    // Missing data counts as empty, so resetting a field without data to an empty default creates
    // no entry. White space around the present value is ignored: " 5 " needs no reset to "5".
    const std::string current =
        data ? std::string(model::trim_space(data->value_at(path).value_or(""))) : "";
    if (current == value) return;
    // The field's value is part of a laid out text, so finish() has to lay it out again even if no
    // script asked for that.
    if (dovel_xfa::script::path_is_embedded(*form_, path)) relayout_text_ = true;
    DataOp op{DataOp::Set{path, std::move(value)}};
    // A form without data gets an empty set here, so that the change shows in the live form before
    // it is written.
    if (!data) data.emplace();
    data->apply(op);
    data_ops.push_back(std::move(op));
    invalidate();
    ++changes.values;
}

std::expected<void, std::string> Runner::flush() {
    bool wrote = false;
    if (!data_ops.empty()) {
        // Each queue is emptied before it is written, so no change is written twice, even if this
        // call fails and flush() is called again.
        auto ops = std::exchange(data_ops, {});
        auto written = dovel_xfa::data::write::write_data_ops(doc_, ops, ctx_.datasets);
        if (!written) return std::unexpected(written.error().message());
        // Remembered in the context, so the next write is given the stream that this one wrote.
        if (written->stream) ctx_.datasets = written->stream;
        console(std::move(written->warnings));
        wrote = true;
    }
    if (!pending_values.empty() || !pending_items.empty()) {
        // A list's new items go first, so that its value may be one of them.
        auto pending = std::exchange(pending_values, {});
        auto items = std::exchange(pending_items, {});
        std::vector<dovel_forms::scripting::FieldChange> list;
        list.reserve(pending.size() + items.size());
        for (auto& [name, values] : pending) {
            dovel_forms::scripting::FieldChange change;
            change.name = name;
            change.values = std::move(values);
            // New items and a new value for one field go into a single change. The items are then
            // erased, so the loop below lists only fields that have items without a value.
            if (auto it = items.find(name); it != items.end()) {
                change.items = std::move(it->second);
                items.erase(it);
            }
            list.push_back(std::move(change));
        }
        for (auto& [name, set] : items) {
            dovel_forms::scripting::FieldChange change;
            change.name = name;
            change.items = std::move(set);
            list.push_back(std::move(change));
        }
        dovel_forms::scripting::NoScripts none;
        auto applied = dovel_forms::scripting::apply_script_changes(doc_, list, none);
        if (!applied) return std::unexpected(applied.error().message());
        // The values read earlier no longer match the fields just written.
        field_infos.reset();
    }
    if (overrides_changed_) {
        auto stored = dovel_xfa::script::set_overrides(doc_, overrides);
        if (!stored) return std::unexpected(stored.error().message());
        overrides_changed_ = false;
    }
    if (wrote) {
        // Read back from the document, so that later scripts work on what was really stored, not
        // on the copy changed in memory.
        data = dovel_xfa::script::data_of(doc_);
        invalidate();
    }
    return {};
}

std::expected<void, std::string> Runner::relayout() {
    if (relayouts < kMaxRelayouts) {
        ++relayouts;
        // The layout reads the document, so changes still in memory have to be written first, or
        // it would show old values.
        if (auto f = flush(); !f) return f;
        relayout_text_ = false;
        std::expected<dovel_xfa::Report, dovel_xfa::XfaError> report =
            std::unexpected(dovel_xfa::XfaError("no layout"));
        // Turns exceptions of the layout code into an error result, the form in which callers pass
        // failures on.
        try {
            report = dovel_xfa::script::rerender(doc_, *form_, ctx_.layout_pages, ctx_.pictures);
        } catch (const std::exception& e) {
            return std::unexpected(fmt::format(fmt::runtime(kRelayoutFailed), e.what()));
        } catch (...) {
            return std::unexpected(fmt::format(fmt::runtime(kRelayoutFailed), "unknown error"));
        }
        if (!report) return std::unexpected(report.error().message());
        console(std::move(report->warnings));
        // Fields the layout left as they were keep their appearances.
        if (report->wrote)
            if (auto drawn = xfa_form::xfa_redraw(doc_); !drawn) return drawn;
        console(xfa_form::undrawn_field_warnings(doc_));
        // The layout may have replaced fields and moved them to other pages, so what was read from
        // the old ones has to be looked up again.
        field_names.reset();
        field_objects.clear();
        fields_by_data.clear();
        field_infos.reset();
        pages.reset();
        node_pages.reset();
        invalidate();
        return {};
    }
    // Past the limit the call still succeeds, so scripts go on. The note is given once, and
    // relayout_limit_ makes finish() do one last layout for the changes that were not shown.
    if (!relayout_limit_) {
        relayout_limit_ = true;
        error_line(fmt::format(fmt::runtime(kTooManyRelayouts), kMaxRelayouts));
    }
    return {};
}

std::expected<Changes, std::string> Runner::finish() && {
    // 1.
    if (relayout_limit_ || relayout_pending_ || relayout_text_) {
        // Without setting the count back to zero, the final layout would run into the same limit
        // again.
        relayouts = 0;
        relayout_limit_ = false;
        relayout_pending_ = false;
        if (auto r = relayout(); !r) return std::unexpected(std::move(r.error()));
    }
    // 2.
    if (auto f = flush(); !f) return std::unexpected(std::move(f.error()));
    // 3: from last to first, so that removals keep the indices to come.
    if (!focus_targets.empty()) {
        // Fills both maps used below. It has to come after the last layout, so that focus goes to
        // the fields that now exist.
        by_som();
        auto& requests = ctx_.output.requests;
        for (auto it = focus_targets.rbegin(); it != focus_targets.rend(); ++it) {
            if (it->request >= requests.size()) continue;
            std::optional<std::pair<std::string, ObjRef>> found;
            if (it->som) {
                auto name = field_names->find(*it->som);
                auto obj = field_objects.find(*it->som);
                if (name != field_names->end() && obj != field_objects.end())
                    found.emplace(name->second, obj->second);
            }
            if (found) {
                // The placeholder is replaced where it stands, which keeps the order of the
                // requests; one whose node or field is gone is removed.
                requests[it->request] = js::Request{
                    js::Request::FocusField{js::packed_ref(found->second), found->first}};
            } else {
                requests.erase(requests.begin() + static_cast<std::ptrdiff_t>(it->request));
            }
        }
        focus_targets.clear();
    }
    // 4.
    session_.reset();
    // 5-6.
    if (skipped != 0) {
        std::string reason;
        // A fatal stop is named before a used up limit, as it is the reason the other scripts were
        // skipped. The budget is in milliseconds, so 10000 is reported as 10.
        if (ctx_.stopped) {
            reason = kStoppedTooLong;
        } else if (runs >= kMaxRuns) {
            reason = fmt::format(fmt::runtime(kStoppedTooMany), kMaxRuns);
        } else {
            reason = fmt::format(fmt::runtime(kStoppedTooSlow), budget / 1000);
        }
        // Added directly and not through error_line(), whose limit could swallow this line and the
        // one below.
        ctx_.output.errors.push_back(fmt::format(fmt::runtime(kStopped), reason, skipped));
    }
    if (left_out != 0)
        ctx_.output.errors.push_back(fmt::format(fmt::runtime(kTooMuchOutput), left_out));
    return changes;
}

// Has to be asked before a request is queued: outside a click the request is dropped and leaves
// only a console line.
bool Runner::host_request(const ScriptEvent& event, const XfaEffect& effect) {
    if (event.activity != "click") {
        console_line(fmt::format(fmt::runtime(kHostOnlyOnClick), event.som, event.activity,
                                 request_words(effect)));
        return false;
    }
    return true;
}

// Carries out one script's effects in their order. The result is true if the form has to be laid
// out again; this function does no layout itself, so a script that adds ten rows costs one.
std::expected<bool, std::string> Runner::apply_effects(const ScriptEvent& event,
                                                       const std::vector<XfaEffect>& effects) {
    // 1: instance counts from the live form before the first effect.
    live();
    // Running counts by parent and name, taken once and then kept up by the effects, so that each
    // addition or removal builds on the one before it.
    std::map<std::pair<std::string, std::string>, std::uint64_t> counts;
    // Has the same indices as effects; an entry stays empty for other effects and for a path that
    // can't be split, which are then passed over.
    std::vector<std::optional<InstanceSplit>> splits(effects.size());
    for (std::size_t i = 0; i < effects.size(); ++i) {
        const std::string* som = nullptr;
        if (const auto* a = std::get_if<model::AddInstance>(&effects[i])) som = &a->som;
        if (const auto* r = std::get_if<model::RemoveInstance>(&effects[i])) som = &r->som;
        if (!som) continue;
        splits[i] = split_instance(*form_, *som);
        if (!splits[i]) continue;
        auto key = std::make_pair(splits[i]->container_som, splits[i]->name);
        if (counts.contains(key)) continue;
        const FormNode* container = splits[i]->container_som.empty()
                                        ? &live().root
                                        : find_container(live(), splits[i]->container_som);
        std::uint64_t n = 0;
        if (container) {
            for (const auto& c : container->children) n += c.name == splits[i]->name ? 1 : 0;
        }
        counts[key] = n;
    }
    auto data_op = [&](DataOp op) {
        if (!data) data.emplace();
        data->apply(op);
        data_ops.push_back(std::move(op));
        invalidate();
    };
    bool again = false;
    // A presence or access value stored; a real change counts and relays out.
    auto override_of = [&](std::map<std::string, std::string>& map, const std::string& som,
                           const std::string& value) {
        // A path without a stored value counts as changed whatever the value is; one with the same
        // value stored changes nothing and asks for no layout.
        auto [it, fresh] = map.try_emplace(som, value);
        if (!fresh) {
            if (it->second == value) return;
            it->second = value;
        }
        overrides_changed_ = true;
        ++changes.objects;
        again = true;
        invalidate();
    };
    std::optional<ResetRun> reset;
    // The lambdas can't return an error from this function, so a failed reset is kept here and
    // ends the loop.
    std::optional<std::string> failure;
    for (std::size_t i = 0; i < effects.size() && !failure; ++i) {
        const XfaEffect& fx = effects[i];
        std::visit(
            Overloaded{
                [&](const model::SetValue& e) {
                    // Values set for protected paths are ignored without a message; presence and
                    // access are not held back by this list.
                    if (!protected_soms.empty() && protected_soms.contains(e.som)) return;
                    set_value(e.som, e.value);
                },
                [&](const model::SetPresence& e) {
                    override_of(overrides.presence, e.som, e.value);
                },
                [&](const model::SetAccess& e) { override_of(overrides.access, e.som, e.value); },
                [&](const model::AddInstance& e) {
                    if (!splits[i]) return;
                    const auto& s = *splits[i];
                    auto& n = counts[{s.container_som, s.name}];
                    ++n;
                    // Noted for initialize_added(), which run() calls once all effects are done.
                    added_.push_back(e.som);
                    // With two rows present, adding index 2 makes n 3 and asks for 3 instances;
                    // index 4 would ask for 5, so that the named instance exists.
                    data_op(
                        DataOp{DataOp::Instances{s.container, s.name, std::max(n, s.index + 1)}});
                    ++changes.rows;
                    again = true;
                },
                [&](const model::RemoveInstance& e) {
                    if (!splits[i]) return;
                    const auto& s = *splits[i];
                    auto& n = counts[{s.container_som, s.name}];
                    const std::uint64_t before = n;
                    if (n) --n;
                    // Rows may be in the form without being in the data. Asking for the full count
                    // first gives the index to be removed the same meaning in the data as in the
                    // form: with 3 rows shown, 3 are asked for and then one is taken out.
                    data_op(DataOp{DataOp::Instances{s.container, s.name, before}});
                    // Focus targets recorded earlier have to follow their rows to the new indices.
                    renumber_targets(focus_targets, e.som);
                    DataPath path = s.container;
                    path.push_back(dovel_xfa::data::DataStep{s.name, s.index});
                    data_op(DataOp{DataOp::Remove{std::move(path)}});
                    ++changes.rows;
                    again = true;
                },
                [&](const model::MessageBox& e) {
                    if (ctx_.output.alerts.size() < kMaxAlerts) {
                        ctx_.output.alerts.push_back(
                            js::Message{e.message, e.title, e.icon, e.buttons});
                    } else {
                        ++left_out;
                    }
                },
                [&](const model::ResetData& e) {
                    if (!reset) reset.emplace();
                    // A reset without names covers all fields, so once one is in the group, names
                    // before and after it no longer matter.
                    if (!reset->all) {
                        if (e.names.empty()) {
                            reset->all = true;
                            reset->names.clear();
                            reset->seen.clear();
                        } else {
                            for (const auto& n : e.names) {
                                if (reset->seen.insert(n).second) reset->names.push_back(n);
                            }
                        }
                    }
                    // Neighbouring reset effects are gathered into one reset, carried out at the
                    // last of them; any other effect in between closes the group, so the order of
                    // effects is kept.
                    const bool next_too = i + 1 < effects.size() &&
                                          std::holds_alternative<model::ResetData>(effects[i + 1]);
                    if (next_too) return;
                    // Moved out and emptied before the call, so that a later group starts with no
                    // names from this one.
                    const ResetRun closed = std::move(*reset);
                    reset.reset();
                    if (auto done = this->reset(closed); !done) failure = std::move(done.error());
                },
                [&](const model::ExportDataObject& e) {
                    if (host_request(event, fx))
                        ctx_.output.requests.push_back(
                            js::Request{js::Request::Attachment{e.name, e.open != 0}});
                },
                [&](const model::ShowPanel& e) {
                    if (host_request(event, fx))
                        ctx_.output.requests.push_back(js::Request{js::Request::Panel{e.panel}});
                },
                [&](const model::Print&) {
                    if (host_request(event, fx))
                        ctx_.output.requests.push_back(js::Request{js::Request::Print{}});
                },
                [&](const model::Save&) {
                    if (host_request(event, fx))
                        ctx_.output.requests.push_back(js::Request{js::Request::SaveAs{}});
                },
                [&](const model::OpenUrl& e) {
                    if (host_request(event, fx))
                        ctx_.output.requests.push_back(js::Request{js::Request::Url{e.url}});
                },
                [&](const model::SetFocus& e) {
                    if (!host_request(event, fx)) return;
                    // The size before the push is the index the placeholder is about to get, so
                    // these two lines have to stay in this order. The field is looked up only in
                    // finish(), because later effects may still move or remove it.
                    focus_targets.push_back(FocusTarget{ctx_.output.requests.size(), e.som});
                    ctx_.output.requests.push_back(js::Request{js::Request::Focus{}});
                },
                [&](const model::Beep&) {
                    ctx_.output.requests.push_back(js::Request{js::Request::Beep{}});
                },
                [&](const model::Recalculate&) {},
                [&](const model::Relayout&) { again = true; },
                [&](const model::RuntimeHighlight& e) {
                    ctx_.highlight = e.flag ? 1 : 0;
                    // The highlight setting is given to a session when it is made, so the next
                    // script needs a new session to see the change.
                    session_.reset();
                    ctx_.output.requests.push_back(js::Request{js::Request::Highlight{e.flag}});
                },
                [&](const model::SetItems& e) {
                    // Stored with the overrides: the list is laid out (and
                    // its field written) with its new items.
                    auto [it, fresh] = overrides.items.try_emplace(e.som, e.items);
                    if (!fresh) {
                        if (it->second == e.items) return;
                        it->second = e.items;
                    }
                    const auto& names = by_som();
                    // The new items are also queued under the AcroForm name for flush(); a list
                    // without such a field has only the override.
                    if (const auto name = names.find(e.som); name != names.end())
                        pending_items[name->second] = e.items;
                    overrides_changed_ = true;
                    ++changes.objects;
                    again = true;
                    invalidate();
                },
            },
            fx);
    }
    if (failure) return std::unexpected(std::move(*failure));
    return again;
}

}  // namespace dovel_engine::xfa
