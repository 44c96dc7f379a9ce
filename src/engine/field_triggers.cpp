// The widget triggers of AcroForm fields played on an open document (mouse
// up, down, enter and exit, focus and blur), and the signature events of
// XFA forms.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/js.h"
#include "engine/session.h"
#include "engine/xfa/runner.h"
#include "forms/actions/actions.h"
#include "xfa/script.h"

namespace dovel_engine::session {

namespace {

using error::EditError;

// The first field of the name (and identity, when given).
const dovel_forms::Field* trigger_field(const document::Document& doc, std::string_view name,
                                     std::optional<std::uint64_t> identity) {
    // A document may have no field list at all, which callers see just as they see a missing name.
    if (!doc.fields) return nullptr;
    for (const auto& f : *doc.fields) {
        // Names may repeat in the list; the identity then picks one of them by its packed
        // reference. Without it the first match wins.
        if (f.name == name && (!identity || js::packed_ref(f.reference) == *identity)) return &f;
    }
    return nullptr;
}

// What a pressed trigger's run said, every request kept: its error and
// notes become error lines.
js::JsOutput pressed_output(dovel_js::model::Outcome outcome) {
    js::JsOutput out;
    out.alerts = std::move(outcome.messages);
    out.console = std::move(outcome.console);
    out.requests = std::move(outcome.requests);
    // The run's own error goes in ahead of its notes, so it is the first error line.
    if (outcome.error) out.errors.push_back(std::move(*outcome.error));
    for (auto& note : outcome.errors) out.errors.push_back(std::move(note));
    return out;
}

// Whether the document's XFA form plays focus changes itself: it has enter
// or exit scripts somewhere.
bool xfa_focus_road(const document::Document& doc) {
    // Asked of the template as a whole, not of one field: a single focus script anywhere sends
    // every field's focus changes down the XFA road.
    return doc.xfa_template && dovel_xfa::script::has_focus_scripts(*doc.xfa_template);
}

// Whether the live form has a script of the activity for the node.
bool has_form_script(const dovel_cos::document::Document& cos, const dovel_xfa::model::Template& form,
                     std::string_view som, std::string_view activity) {
    // Kept in a local because the form tree call below takes its address; a document without data
    // passes null.
    const auto data = dovel_xfa::script::data_of(cos);
    const auto live = dovel_xfa::script::form_tree_paged(form.root, data ? &*data : nullptr,
                                                         dovel_xfa::script::overrides(cos),
                                                         dovel_xfa::script::page_area_uses(cos, form.root));
    // Both the node and the activity must match, so an exit script on the same node does not count
    // as an enter script.
    return std::any_of(live.events.begin(), live.events.end(),
                       [&](const auto& e) { return e.som == som && e.activity == activity; });
}

}  // namespace

// Returns true when the scripts changed the display generation, and false when nothing was played
// or nothing changed. An unknown document or field name is an error, but with JavaScript off the
// answer is false before either is looked up.
std::expected<bool, EditError> Session::field_trigger_target(DocId id, std::string_view name,
                                                             std::optional<std::uint64_t> identity, std::size_t widget,
                                                             dovel_forms::actions::Trigger trigger) {
    // 1-3.
    if (javascript_off_) return false;
    const document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    // A document with an XFA entry never plays its AcroForm triggers here.
    if (!doc->editor || js::has_xfa_entry(doc->editor->cos)) return false;
    // 4-5.
    const dovel_forms::Field* field = trigger_field(*doc, name, identity);
    if (!field) return std::unexpected(EditError::message(fmt::format("there is no field named {}", dovel_forms::quote(name))));
    if (widget >= field->widgets.size()) return false;
    const auto scripts = dovel_forms::actions::widget_scripts(doc->editor->cos, field->widgets[widget].reference, trigger);
    if (scripts.empty()) return false;
    // 6-7: the field list may be replaced by the runs' edits; what is needed
    // of the field is copied first.
    const ScriptTarget target{std::string(name), js::packed_ref(field->reference)};
    // Taken before the first script, as the baseline for the result: 7 before and 9 after gives
    // true.
    const std::uint64_t generation = doc->display_generation;
    const std::string_view event = trigger.event_name();
    js::JsOutput out;
    // A script that fails to run adds an error line and the next one still plays. The doc and
    // field pointers must not be used from here on.
    for (const auto& script : scripts) {
        auto ran = run_javascript_job(id, script, target, {}, event, false);
        if (!ran) {
            out.add_error(ran.error().message());
        } else if (trigger.pressed()) {
            out.append(pressed_output(std::move(*ran)));
        } else {
            out.absorb(*ran);
        }
    }
    // 8.
    document::Document* now = get(id);
    if (!now) return std::unexpected(EditError::NoSuchDocument{});
    now->js_output.append(std::move(out));
    return now->display_generation != generation;
}

// Picks one of two roads for a focus change. The XFA road answers false for a missing field or
// widget, while the AcroForm road reports a missing field as an error.
std::expected<bool, EditError> Session::field_focus_target(DocId id, std::string_view name,
                                                           std::optional<std::uint64_t> identity, std::size_t widget,
                                                           bool blur) {
    if (javascript_off_) return false;
    const document::Document* doc = get(id);
    if (!doc) return std::unexpected(EditError::NoSuchDocument{});
    if (xfa_focus_road(*doc)) {
        // The form's own enter and exit scripts; never the AcroForm triggers.
        if (!doc->editor) return false;
        const dovel_forms::Field* field = trigger_field(*doc, name, identity);
        if (!field || widget >= field->widgets.size()) return false;
        const auto& cos = doc->editor->cos;
        // The widget's own reference is tried first, then the field's; with neither mapped to a
        // form node there is nothing to play.
        auto som = xfa::widget_som(cos, field->widgets[widget].reference);
        if (!som) som = xfa::widget_som(cos, field->reference);
        if (!som) return false;
        const char* activity = blur ? "exit" : "enter";
        // The earlier check covered the whole template; this one keeps an edit from being applied
        // for a node without a script of this activity.
        if (!has_form_script(cos, *doc->xfa_template, *som, activity)) return false;
        const std::uint64_t generation = doc->display_generation;
        if (auto applied = apply(id, edit::Edit{edit::RunXfaEvent{*som, activity}}); !applied)
            return std::unexpected(std::move(applied.error()));
        // The edit has already succeeded, so a document that is gone by now gives false rather
        // than an error.
        const document::Document* now = get(id);
        return now && now->display_generation != generation;
    }
    using dovel_forms::actions::Trigger;
    return field_trigger_target(id, name, identity, widget, blur ? Trigger::OnBlur : Trigger::OnFocus);
}

// Only looks the script up and runs nothing. An empty result covers an unknown document, a missing
// field and JavaScript being off alike.
std::optional<std::string> Session::sign_event_som(DocId id, std::string_view field, bool post) const {
    if (javascript_off_) return std::nullopt;
    const document::Document* doc = get(id);
    if (!doc || !doc->xfa_template || !doc->editor || !doc->fields) return std::nullopt;
    auto it = std::find_if(doc->fields->begin(), doc->fields->end(), [&](const auto& f) { return f.name == field; });
    if (it == doc->fields->end()) return std::nullopt;
    return xfa::scripted_som(doc->editor->cos, *doc->xfa_template, it->reference, post ? "postSign" : "preSign");
}

std::expected<bool, EditError> Session::run_sign_event(DocId id, std::string_view field, bool post) {
    // Checked here because the lookup below gives the same empty answer for an unknown document as
    // for a field without a script.
    if (!get(id)) return std::unexpected(EditError::NoSuchDocument{});
    auto som = sign_event_som(id, field, post);
    if (!som) return false;
    auto applied = apply_reporting(id, edit::Edit{edit::RunXfaEvent{*som, post ? "postSign" : "preSign"}});
    if (!applied) return std::unexpected(std::move(applied.error()));
    // True means that the event was applied, whether or not the display changed, unlike the
    // results of the trigger and focus methods.
    return true;
}

}  // namespace dovel_engine::session
