// The form layer's script hook on the document's script worker: the
// document facts of a batch, the snapshot list of each callback, the
// calculation list, the shared budget and the result of one run.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "cos/utf8.h"
#include "engine/js.h"
#include "forms/af/script.h"
#include "forms/calc_order.h"
#include "forms/read/lookups.h"
#include "forms/scripts.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "organize/boxes.h"
#include "xfa/pdf/strip.h"

namespace dovel_engine::js {

namespace {

using dovel_cos::document::Document;
using dovel_forms::Field;
using dovel_forms::scripting::FieldChange;
namespace model = dovel_js::model;
namespace session = dovel_js::session;

model::PackedRef runner_ref(const dovel_cos::object::ObjRef& r) { return model::pack_ref(r.num, r.generation); }

// Changes only the bytes A to Z, so "Title" becomes "title" while the bytes of any non-ASCII
// character pass through untouched.
std::string info_key_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The Info entries whose values are strings, keys lower-cased.
std::vector<std::pair<std::string, std::string>> info_entries(const Document& doc) {
    // An absent or unusable Info dictionary gives an empty list, and an entry whose value isn't a
    // string is skipped. Keys that differ only in case both stay in the list.
    std::vector<std::pair<std::string, std::string>> out;
    const auto* entry = doc.trailer.get("Info");
    if (!entry) return out;
    auto info = doc.resolve(*entry);
    const auto* dict = dovel_forms::read::dict_of(info.get());
    if (!dict) return out;
    for (const auto& [key, value] : *dict) {
        auto resolved = doc.resolve(value);
        const auto* text = resolved ? resolved->as_string() : nullptr;
        if (!text) continue;
        out.emplace_back(info_key_lower(dovel_cos::utf8::lossy(key.view())), text->to_text());
    }
    return out;
}

// Whether any change asks for more than new values of fields the script
// didn't write.
bool changes_more_than_values(const std::vector<FieldChange>& list) {
    // run drops the cached snapshots when this is true. callback_fields refreshes only name,
    // values, read-only and required on a cached snapshot, so a change of, say, the rectangle or a
    // colour would otherwise leave scripts seeing the old one. A change of values alone keeps the
    // cache.
    return std::any_of(list.begin(), list.end(), [](const FieldChange& c) {
        return c.reformat || c.rect || c.text_size || c.stroke_width ||
               !std::holds_alternative<FieldChange::IconUnchanged>(c.icon) || !c.actions.empty() || c.caption ||
               c.text_color || c.fill_color || c.border_color || c.border_style || c.tooltip || c.items ||
               c.display || c.read_only || c.required;
    });
}

// The answer for a callback that didn't run or failed: the value as it came in, no field changes,
// no message, rc true so the value isn't rejected, and value_set false because no script set it.
dovel_forms::scripting::RunResult unchanged_result(const std::string& value) {
    return {value, {}, std::nullopt, true, false};
}

// With reusable true the outcome is marked as not started, which keeps run from setting
// runtime_spent for a script that never began.
model::Outcome stopped_outcome(const char* error, bool reusable) {
    model::Outcome out = session::refusal(error);
    out.not_started = reusable;
    return out;
}

}  // namespace

bool has_xfa_entry(const Document& doc) {
    dovel_cos::document::SharedObject keep;
    const auto* form = dovel_forms::read::acroform_in(doc, keep);
    // Only the presence of the key counts. Its value isn't resolved or checked here.
    return form && form->get("XFA") != nullptr;
}

// The document's optional content groups, with the default configuration's
// /OFF list (a group it lists is off; /BaseState /OFF turns the others off
// unless /ON lists them).
std::vector<dovel_js::model::Layer> layers_of(const Document& doc) {
    // Each missing step on the way from the trailer to /OCProperties ends with an empty list, not
    // an error. The resolved objects are held in named variables because the dictionary pointers
    // taken from them point inside.
    std::vector<dovel_js::model::Layer> out;
    const auto* root = doc.trailer.get("Root");
    if (!root) return out;
    const auto catalog = doc.resolve(*root);
    const auto* cat = dovel_forms::read::dict_of(catalog.get());
    const auto* entry = cat ? cat->get("OCProperties") : nullptr;
    if (!entry) return out;
    const auto properties_object = doc.resolve(*entry);
    const auto* properties = dovel_forms::read::dict_of(properties_object.get());
    if (!properties) return out;
    // Reads an array of references as number and generation pairs, which is how the groups are
    // matched below. Items that aren't references are skipped, and a missing or wrongly typed
    // array reads as empty. The result stops at kMaxLayers entries, and that cap holds for /OFF
    // and /ON as well as for /OCGs.
    const auto refs_of = [&](const dovel_cos::object::Dict* d, const char* key) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> refs;
        const auto* e = d ? d->get(key) : nullptr;
        if (!e) return refs;
        const auto list = doc.resolve(*e);
        const auto* array = list ? list->as_array() : nullptr;
        if (!array) return refs;
        for (const auto& item : *array) {
            if (refs.size() >= dovel_js::model::kMaxLayers) break;
            if (const auto r = item.as_ref()) refs.emplace_back(r->num, r->generation);
        }
        return refs;
    };
    const auto* d_entry = properties->get("D");
    const auto d_object = d_entry ? doc.resolve(*d_entry) : nullptr;
    const auto* config = dovel_forms::read::dict_of(d_object.get());
    const auto off = refs_of(config, "OFF");
    const auto on = refs_of(config, "ON");
    bool base_off = false;
    if (const auto* base = config ? config->get("BaseState") : nullptr)
        if (const auto n = base->as_name()) base_off = *n == "OFF";
    for (const auto& ref : refs_of(properties, "OCGs")) {
        const auto group = doc.get(ref.first, ref.second);
        const auto* g = group ? group->as_dict() : nullptr;
        // A reference that doesn't lead to a dictionary yields no layer, so positions in the
        // result can differ from positions in /OCGs.
        if (!g) continue;
        dovel_js::model::Layer layer;
        if (const auto* name = g->get("Name")) {
            const auto text = doc.resolve(*name);
            if (const auto* s = text ? text->as_string() : nullptr) layer.name = s->to_text();
        }
        const bool listed_off = std::find(off.begin(), off.end(), ref) != off.end();
        const bool listed_on = std::find(on.begin(), on.end(), ref) != on.end();
        // Just one of the two lists counts. With the base off and /ON listing group 7, group 7 is
        // on and group 8 is off, whatever /OFF says. With the base on, /ON is ignored, so a group
        // in both lists is off.
        layer.on = base_off ? listed_on : !listed_off;
        out.push_back(std::move(layer));
    }
    return out;
}

// Gathers what stays the same for a whole batch. The JsRunner constructor calls it once and
// field_state reads the page data from the result, so a later change to the document doesn't show
// here; only runtime_highlight is updated, by run.
DocInfo document_facts(const Document& doc, std::string file_name, bool highlight) {
    DocInfo info;
    info.file_name = std::move(file_name);
    info.info = info_entries(doc);
    // When the boxes can't be had, page_boxes stays empty while page_rotations below is still
    // filled. Readers must therefore check a page index against each list on its own, as
    // field_state does.
    if (auto boxes = dovel_organize::boxes::page_boxes(doc)) {
        info.page_boxes.reserve(boxes->size());
        for (const auto& b : *boxes) info.page_boxes.push_back(dovel_js::model::PageBoxes{b[0], b[1], b[2], b[3], b[4]});
    }
    const auto pages = dovel_model::pages(doc);
    info.page_rotations.reserve(pages.size());
    for (const auto& p : pages) info.page_rotations.push_back(static_cast<std::int64_t>(p.rotation(doc)));
    info.page_count = pages.size();
    info.has_xfa = has_xfa_entry(doc);
    info.layers = layers_of(doc);
    info.runtime_highlight = highlight;
    return info;
}

std::vector<std::string> runner_document_scripts(const Document& doc) {
    std::vector<std::string> out;
    // Both conditions are needed to leave the scripts out. A document with an XFA entry but no
    // existing layout still runs its document scripts.
    if (has_xfa_entry(doc) && dovel_xfa::pdf::strip::existing_layout(doc)) return out;
    for (auto& [name, text] : dovel_forms::scripting::document_scripts_named(doc)) out.push_back(std::move(text));
    return out;
}

// Pairs each calculation script with its field's index in fields, in calculation order. The
// indexes hold only for a list in the same order as the one passed in.
std::vector<std::pair<std::size_t, std::string>> calculation_scripts(const Document& doc,
                                                                     const std::vector<Field>& fields) {
    // Maps a field's packed reference to its index, so that each entry of the calculation order is
    // found without a search through all fields.
    std::unordered_map<model::PackedRef, std::size_t> at;
    for (std::size_t i = 0; i < fields.size(); ++i) at[runner_ref(fields[i].reference)] = i;
    std::vector<std::pair<std::size_t, std::string>> out;
    const auto order = dovel_forms::calc_order::calculation_order(doc, fields);
    for (const auto& calculated : order.fields) {
        auto it = at.find(runner_ref(calculated.reference));
        // A field in the order that isn't in the given list has no index to report and is skipped.
        if (it == at.end()) continue;
        const Field& field = fields[it->second];
        // The field's own script text wins over one generated from its calculation action.
        if (field.actions.calculate_text) {
            out.emplace_back(it->second, *field.actions.calculate_text);
            continue;
        }
        auto js = dovel_forms::af::script::calculate_js(field.actions.calculation);
        if (!js) continue;
        if (std::holds_alternative<dovel_forms::af::Calculate::Simple>(field.actions.calculation.v)) {
            // For the Simple kind the generated text is used as an expression, so it has to be
            // assigned to event.value to have an effect. The other kinds are used as they come.
            out.emplace_back(it->second, "event.value = " + *js);
        } else {
            out.emplace_back(it->second, std::move(*js));
        }
    }
    return out;
}

// Swaps in a session with a fresh realm made from the old one. A null or poisoned session is left
// in place, and other holders of the old pointer keep the old session.
void replace_runtime(session::SharedScriptSession& shared) {
    if (!shared || shared->is_poisoned()) return;
    auto next = std::make_shared<session::Guarded>();
    {
        auto lock = shared->lock();
        // Asked again under the lock, because the session may have been poisoned while this thread
        // waited for it.
        if (shared->is_poisoned()) return;
        next->session = lock->fresh_realm();
    }
    // Done after the block has released the lock. This assignment may destroy the old Guarded,
    // which must not happen while its lock is still held.
    shared = std::move(next);
}

JsRunner::JsRunner() = default;

JsRunner::JsRunner(const Document& doc, std::string file_name, bool highlight)
    : info(document_facts(doc, std::move(file_name), highlight)), document_scripts(runner_document_scripts(doc)) {}

// Both stores have to go. If last_snapshots stayed, callback_fields would find the same identities
// and refresh only a few members instead of building the snapshots from the document again.
void JsRunner::invalidate_field_snapshots() {
    snapshot_cache.clear();
    last_snapshots.reset();
}

// Returns one snapshot for each field, in the order of fields, with as little work as it can. With
// the same fields as last time, only stale entries are refreshed: one new value among 200 fields
// costs one refresh and no build. Otherwise a new list is put together from the cache, and
// field_state builds what the cache lacks.
Snapshots JsRunner::callback_fields(const Document& doc, const std::vector<Field>& fields) {
    const auto same_identities = [&] {
        // Order counts as well as content, since the lists are compared and later refreshed index
        // by index.
        if (!last_snapshots || last_snapshots->size() != fields.size()) return false;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if ((*last_snapshots)[i].identity != runner_ref(fields[i].reference)) return false;
        }
        return true;
    };
    // The members that may change between callbacks without the cache being dropped. differs must
    // test exactly the same ones, or a change would go unnoticed.
    const auto refresh = [](FieldState& s, const Field& f) {
        s.name = f.name;
        s.values = f.values;
        s.read_only = (f.flags & dovel_forms::kFlagReadOnly) != 0;
        s.required = (f.flags & dovel_forms::scripting::kScriptFlagRequired) != 0;
    };
    const auto differs = [](const FieldState& s, const Field& f) {
        return s.name != f.name || s.values != f.values ||
               s.read_only != ((f.flags & dovel_forms::kFlagReadOnly) != 0) ||
               s.required != ((f.flags & dovel_forms::scripting::kScriptFlagRequired) != 0);
    };
    if (same_identities()) {
        std::vector<std::size_t> stale;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (differs((*last_snapshots)[i], fields[i])) stale.push_back(i);
        if (!stale.empty()) {
            // Every list here is made as a mutable vector; one held only by
            // the runner is changed in place.
            if (last_snapshots.use_count() != 1) {
                // Someone else still holds this list, for instance as the state before a run, and
                // must not see it change. The copy becomes the runner's own list.
                last_snapshots = std::make_shared<std::vector<FieldState>>(*last_snapshots);
                ++snapshot_copies;
            }
            auto& list = const_cast<std::vector<FieldState>&>(*last_snapshots);
            for (std::size_t i : stale) refresh(list[i], fields[i]);
        }
    } else {
        auto list = std::make_shared<std::vector<FieldState>>();
        list->reserve(fields.size());
        for (const auto& f : fields) {
            const model::PackedRef key = runner_ref(f.reference);
            auto it = snapshot_cache.find(key);
            if (it != snapshot_cache.end()) {
                list->push_back(it->second);
            } else {
                FieldState built = field_state(doc, f, info);
                ++snapshot_builds;
                // Once the cache is full, further fields are still served, but they are built anew
                // each time the list is put together.
                if (snapshot_cache.size() < kMaxCachedSnapshots) {
                    // Cached entries carry no values. The refresh below fills them in from the
                    // field, so storing them would only cost memory.
                    built.values.clear();
                    it = snapshot_cache.emplace(key, std::move(built)).first;
                    list->push_back(it->second);
                } else {
                    list->push_back(std::move(built));
                }
            }
            // Needed on each path: a cached snapshot has no values, and its name and flags may be
            // out of date.
            refresh(list->back(), f);
        }
        last_snapshots = std::move(list);
    }
    // The session gets the list on each call, even when nothing was stale. The poison test before
    // the lock avoids a useless wait, and the one after it catches a poisoning during the wait.
    if (!session->is_poisoned()) {
        auto lock = session->lock();
        if (!session->is_poisoned()) lock->stamp_fields(last_snapshots);
    }
    return last_snapshots;
}

// Counts from the first callback, not from the current one, so time between callbacks is spent
// too. prepare must have set first_callback before. An overdrawn budget gives zero, never a
// negative time.
std::chrono::nanoseconds JsRunner::time_left() {
    const auto spent = clock() - *first_callback;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(kSharedBudget - spent);
    return left.count() > 0 ? left : std::chrono::nanoseconds{0};
}

// The common first half of run and rerun_with_english_dates. An empty result means that no script
// may run: run then returns the value unchanged, and the rerun returns nothing.
std::optional<JsRunner::Prepared> JsRunner::prepare(EventKind event, const std::string& script, const Field& field,
                                                    const std::string& value, const std::vector<Field>& fields,
                                                    const Document& doc) {
    if (stopped()) return std::nullopt;
    // The clock of the shared budget starts with the first callback, so time between making the
    // runner and using it is free.
    if (!first_callback) first_callback = clock();
    if (clock() - *first_callback >= kSharedBudget) {
        stop_reason = kBudgetSpent;
        return std::nullopt;
    }
    Snapshots snapshots = callback_fields(doc, fields);
    auto ev = model::Event::field(std::string(dovel_forms::scripting::event_name(event)), field.name, value);
    ev.target_id = runner_ref(field.reference);
    // Worked out on the first callback only and then reused for each later job.
    if (!calculations) calculations = calculation_scripts(doc, fields);
    session::Job job{std::move(ev), script, info, document_scripts, *calculations, snapshots};
    // The job and Prepared share one snapshot list. run moves the job away but still needs the
    // list afterwards to find out what changed.
    return Prepared{std::move(job), std::move(snapshots)};
}

JsRunner::RunResult JsRunner::run(EventKind event, const std::string& script, const Field& field,
                                  const std::string& value, const std::vector<Field>& fields, const Document& doc) {
    auto prepared = prepare(event, script, field, value, fields, doc);
    if (!prepared) return unchanged_result(value);
    // Taken after prepare, so the time spent on building snapshots comes out of the budget.
    const auto left = time_left();
    model::Outcome outcome;
    {
        auto lock = session->lock();
        if (session->is_poisoned()) {
            outcome = stopped_outcome(kRuntimeUnavailable, false);
        } else if (left.count() <= 0) {
            outcome = stopped_outcome(kBudgetSpent, true);
        } else {
            ran_callbacks = true;
            outcome = lock->run_with_limit(std::move(prepared->job), {}, left);
        }
    }
    // An incomplete run that did start marks the runtime as spent. One refused for lack of time
    // never started and doesn't.
    if (outcome.incomplete && !outcome.not_started) runtime_spent = true;
    // These cases set stop_reason. An ordinary script error doesn't, so one faulty script doesn't
    // end the batch for the other fields.
    const bool failed = outcome.incomplete || outcome.reset_limited || outcome.calculation_stopped;
    if (failed) stop_reason = outcome.error.value_or(kRunBudget);
    if (!failed && outcome.error) {
        // A script's own error names the field and the event it ran for.
        const std::string& e = *outcome.error;
        add_once(script_failures,
                 event == EventKind::Calculate
                     ? calculation_failed(field.name, e)
                     : script_failed(dovel_forms::scripting::event_name(event), field.name, e));
        // The new text is complete before it replaces the string that e refers to. It has to be in
        // place before absorb, so that the collected output names the field.
        outcome.error = fmt::format("{} script of form field {}: {}", dovel_forms::scripting::event_name(event),
                                    dovel_forms::quote(field.name), e);
    }
    // Comes before the early return, so the output of a failed run is collected too, and before
    // value is moved out of the outcome.
    output.absorb(outcome);
    if (failed || outcome.error) return unchanged_result(value);
    // Searched from the end because the last request wins: on followed by off leaves highlighting
    // off for later jobs.
    for (auto it = outcome.requests.rbegin(); it != outcome.requests.rend(); ++it) {
        if (const auto* h = std::get_if<model::request::Highlight>(&it->v)) {
            info.runtime_highlight = h->on;
            break;
        }
    }
    std::vector<FieldChange> found;
    if (!outcome.changed.empty()) {
        // Compares against the very list the job was given, not against newer snapshots.
        found = changes(*prepared->fields, outcome.changed, outcome.calculated_names);
        if (changes_more_than_values(found)) invalidate_field_snapshots();
    }
    std::optional<std::string> message;
    // Only a rejected value carries a message, and of several messages the last is used.
    if (!outcome.rc && !outcome.messages.empty()) message = outcome.messages.back().text;
    return {std::move(outcome.value), std::move(found), std::move(message), outcome.rc, outcome.value_set};
}

// Runs the script again through run_english_retry and hands back only the value, rc and value_set.
// Unlike run it collects no output, records no script failure and reports no field changes. Any
// failure gives an empty result.
std::optional<JsRunner::RunResult> JsRunner::rerun_with_english_dates(EventKind event, const std::string& script,
                                                                      const Field& field, const std::string& value,
                                                                      const std::vector<Field>& fields,
                                                                      const Document& doc) {
    auto prepared = prepare(event, script, field, value, fields, doc);
    if (!prepared) return std::nullopt;
    const auto left = time_left();
    if (left.count() <= 0) {
        stop_reason = kBudgetSpent;
        return std::nullopt;
    }
    model::Outcome outcome;
    {
        auto lock = session->lock();
        if (session->is_poisoned()) {
            outcome = stopped_outcome(kRuntimeUnavailable, false);
        } else {
            ran_callbacks = true;
            outcome = lock->run_english_retry(std::move(prepared->job), left);
        }
    }
    // An incomplete retry also sets stop_reason. A script error or one of the other limits below
    // only discards the retry.
    if (outcome.incomplete) {
        stop_reason = outcome.error.value_or(kBudgetSpent);
        return std::nullopt;
    }
    if (outcome.error || outcome.reset_limited || outcome.calculation_stopped) return std::nullopt;
    return RunResult{std::move(outcome.value), {}, std::nullopt, outcome.rc, outcome.value_set};
}

}  // namespace dovel_engine::js
