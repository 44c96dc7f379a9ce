/*
 * Runs one event script inside an engine context that may be kept from earlier runs, and turns
 * what it leaves behind into an outcome. A new host replaces the old one before script code runs,
 * carrying over cached objects that still match the document. Setup and result reading go through
 * one guarded helper, so the first failure there skips the later steps and becomes the outcome's
 * error. Document scripts run ahead of the event script and report their own failures by position.
 * At the end the host is taken out, its output moved into the outcome, and the host put back for
 * the next run.
 */
#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "js/globals.h"
#include "js/job.h"
#include "js/run.h"
#include "js/source.h"

namespace dovel_js::run {
namespace {

constexpr std::uint64_t kLastPosition = std::numeric_limits<std::uint64_t>::max();

// Position 0 reads as 1 in a report. The largest position stays as it is, because adding one would
// wrap it round to 0.
std::uint64_t one_based(std::uint64_t position) { return position == kLastPosition ? kLastPosition : position + 1; }

// The new host of a run, carrying over what still holds of `old`.
std::shared_ptr<host::Host> fresh_host(std::shared_ptr<host::Host> old, const model::Event& event,
                                       const model::DocInfo& doc, host::Fields fields,
                                       const session::RunPlan& plan) {
    auto h = std::make_shared<host::Host>();
    h->event_name = event.name;
    h->doc = doc;
    h->calculations = plan.calculations;
    // A null list becomes an empty one, so the list can be dereferenced without a check here and
    // in the final assembly.
    h->fields = fields ? std::move(fields) : std::make_shared<const std::vector<model::FieldState>>();
    h->calculation_count = plan.calculation_count;
    h->reset_count = plan.reset_count;
    h->calculation_stopped = plan.calculation_stopped;
    const auto& list = *h->fields;
    // Comparing sizes first catches a key the list no longer has: {a, b} against a list of a alone
    // fails before any lookup.
    auto keys_hold = [&](const std::set<host::SnapshotKey>& keys) {
        if (keys.size() != list.size()) return false;
        for (const auto& f : list)
            if (!keys.contains(host::key_of(f))) return false;
        return true;
    };
    if (old) {
        if (old->doc.icon_generation == doc.icon_generation) {
            const auto& before = *old->doc.icon_table;
            const auto& now = *doc.icon_table;
            for (auto& [object, handle] : old->icon_objects) {
                auto a = before.find(handle);
                auto b = now.find(handle);
                // An icon object survives if its handle is in neither table, or maps to the same
                // value in both. Going from {1: 10, 2: 20} to {1: 10, 2: 21} keeps handle 1 and
                // drops handle 2.
                const bool same = (a == before.end() && b == now.end()) ||
                                  (a != before.end() && b != now.end() && a->second == b->second);
                if (same) h->icon_objects.emplace_back(std::move(object), handle);
            }
        }
        h->field_objects = std::move(old->field_objects);
    }
    if (old && keys_hold(old->field_keys)) {
        h->field_keys = std::move(old->field_keys);
    } else {
        for (const auto& f : list) h->field_keys.insert(host::key_of(f));
    }
    // Must come after field_keys is settled: the cached objects were moved over wholesale, and
    // those whose field has gone are dropped only here.
    std::erase_if(h->field_objects, [&](const auto& entry) { return !h->field_keys.contains(entry.first); });
    return h;
}

// Reads property `key` of the kept object as text / truth.
void push_prop(duk_context* ctx, const engine::Value& obj, const char* key) {
    // Leaves just the property value on the stack. A script may have put a throwing getter on the
    // object, so callers run this inside a step.
    obj.push(ctx);
    duk_get_prop_string(ctx, -1, key);
    duk_remove(ctx, -2);
}

}  // namespace

duk_ret_t get_event(duk_context* ctx) {
    auto h = host::host(ctx);
    if (!h) host::raise(ctx, h.error());
    (*h)->event_value.push(ctx);
    return 1;
}

duk_ret_t set_event(duk_context* ctx) {
    // Registered with DUK_VARARGS, so a direct call may pass no argument; index 0 must exist
    // before it is read.
    if (duk_get_top(ctx) == 0) duk_push_undefined(ctx);
    engine::Value v(ctx, 0);
    auto h = host::host_mut(ctx);
    if (!h) host::raise(ctx, h.error());
    (*h)->event_value = std::move(v);
    return 0;
}

model::Outcome run_in_context(engine::Context& context, std::string_view source, const model::Event& event,
                              const model::DocInfo& doc, host::Fields fields, const session::RunPlan& plan,
                              std::uint64_t loop_limit, std::uint64_t recursion_limit) {
    duk_context* ctx = context.duk();
    // 1. limits; 2. the host.
    context.set_limits(loop_limit, recursion_limit);
    host::install(context, fresh_host(host::take(context), event, doc, std::move(fields), plan));

    // 3. the outcome's start.
    model::Outcome out;
    // These values stand when the script fails, since the results are read only after a successful
    // evaluation.
    out.value = event.value;
    out.change_text = event.change;
    // Ordered by position, so refused and failing scripts are reported in script order, whichever
    // was recorded first.
    std::map<std::uint64_t, std::string> reports;
    for (const auto& [position, why] : plan.refused)
        reports.emplace(position, fmt::format(fmt::runtime(kDocumentScript), one_based(position), why));

    std::optional<engine::ScriptError> failure;
    engine::Value event_obj, store;
    auto step = [&](const std::function<void()>& body) {
        if (failure) return false;
        auto r = context.protect(body);
        if (!r) failure = std::move(r.error());
        return !failure;
    };

    // 5. installation.
    if (plan.install) {
        bool has_xfa = false;
        if (auto h = host::host(ctx)) has_xfa = (*h)->doc.has_xfa;
        step([&] {
            globals::install(ctx, has_xfa);
            source::install(ctx);
        });
    }
    // 6. the event object and, once, the accessor.
    step([&] {
        auto [obj, st] = globals::event_object(ctx, event);
        obj.push(ctx);
        // A second handle to the same object. The host's copy is what `event` yields and a script
        // may replace it; event_obj stays here, so results are still read from the original after
        // `event = 5`.
        engine::Value again(ctx, -1);
        duk_pop(ctx);
        event_obj = std::move(obj);
        store = std::move(st);
        auto h = host::host_mut(ctx);
        if (!h) host::raise(ctx, h.error());
        (*h)->event_value = std::move(again);
    });
    if (plan.install) {
        step([&] {
            duk_push_global_object(ctx);
            duk_push_string(ctx, "event");
            duk_push_c_function(ctx, get_event, 0);
            duk_push_c_function(ctx, set_event, DUK_VARARGS);
            // Index -4 is the global object, below the key, getter and setter. Being
            // non-configurable, `event` cannot be redefined by a script.
            duk_def_prop(ctx, -4, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_ENUMERABLE |
                                      DUK_DEFPROP_CLEAR_CONFIGURABLE);
            duk_pop(ctx);
        });
    }
    // 7. document-level scripts.
    if (!failure) {
        for (const auto& [position, text] : plan.accepted) {
            // Each document script gets a full loop allowance, and one that fails stops neither
            // the next one nor the event script.
            context.restart_loop_count();
            auto r = context.evaluate(text, "document script");
            if (r)
                duk_pop(ctx);
            else
                reports.insert_or_assign(position,
                                         fmt::format(fmt::runtime(kDocumentScript), one_based(position), r.error().display));
        }
    }
    // 8. the event script; 9. its results.
    if (!failure) {
        context.restart_loop_count();
        auto r = context.evaluate(source);
        if (!r) {
            failure = std::move(r.error());
        } else {
            engine::Value completion(ctx, -1);
            duk_pop(ctx);
            // Converting the completion to text can run script code that throws; rc, value and
            // change then keep their starting values.
            step([&] {
                completion.push(ctx);
                if (!duk_is_undefined(ctx, -1)) out.result = host::text(ctx, -1);
                duk_pop(ctx);
            });
            step([&] {
                push_prop(ctx, event_obj, "rc");
                out.rc = duk_to_boolean(ctx, -1);
                duk_pop(ctx);
            });
            step([&] {
                push_prop(ctx, event_obj, "value");
                out.value = host::text(ctx, -1);
                duk_pop(ctx);
            });
            step([&] {
                // Read from the store rather than by comparing values, so assigning the same value
                // again still counts as set.
                push_prop(ctx, store, "set");
                out.value_set = duk_to_boolean(ctx, -1);
                duk_pop(ctx);
            });
            step([&] {
                push_prop(ctx, event_obj, "change");
                out.change_text = host::text(ctx, -1);
                duk_pop(ctx);
            });
        }
    }
    // 10. a failure.
    if (failure) {
        out.error = failure->display;
        out.incomplete = failure->runtime_limit();
    }
    // 11. assembly.
    for (auto& [position, text] : reports) out.errors.push_back(std::move(text));
    auto h = host::take(context);
    if (!h) return out;
    out.reset_limited = h->reset_limited;
    out.calculation_stopped = h->calculation_stopped;
    // The script's own error takes precedence over the stop message.
    if (out.calculation_stopped && !out.error) out.error = kCalculationStopped;
    const auto& list = *h->fields;
    for (std::size_t i : h->changed_fields)
        if (i < list.size()) out.changed.push_back(list[i]);
    for (std::size_t i : h->calculated_fields)
        if (i < list.size()) out.calculated_names.insert(list[i].name);
    out.messages = std::exchange(h->messages, {});
    out.console = std::exchange(h->console, {});
    out.requests = std::exchange(h->requests, {});
    if (h->dropped > 0) out.console.push_back(fmt::format(fmt::runtime(kDroppedLine), h->dropped));
    host::install(context, std::move(h));
    return out;
}

}  // namespace dovel_js::run
