/*
 * Answers the form_fields tool by turning the document's field list into JSON, without changing
 * the document. form_fields looks up the document and passes each field to field_json, which
 * writes the common keys, adds others only where the field has something to report, and ends with
 * a switch for the keys of its kind. The small helpers before it translate enums, formats and
 * values. Pages, widgets and selected options are numbered from 1 in the output, though they are
 * indexed from 0 inside.
 */
#include "automation/forms/form_fields.h"

#include <cmath>

#include "automation/view.h"
#include "engine/document.h"
#include "forms/af/date.h"
#include "forms/author/look.h"
#include "forms/field.h"

namespace dovel_automation::forms {

using dovel_forms::Field;
using dovel_forms::FieldKind;
using Json = nlohmann::json;

namespace {

// Bit masks for Field::flags, tested with &, as are the kFlag constants from the forms library.
constexpr std::uint32_t kRequired = 2;
constexpr std::uint32_t kMultiline = 4096;

// The switch has no default, so a compiler can warn when a new kind lacks a name here. A value
// outside the enum ends up as "text".
std::string_view type_name(FieldKind kind) {
    switch (kind) {
        case FieldKind::Text: return "text";
        case FieldKind::CheckBox: return "checkbox";
        case FieldKind::Radio: return "radio";
        case FieldKind::PushButton: return "button";
        case FieldKind::Combo: return "combo";
        case FieldKind::List: return "list";
        case FieldKind::Signature: return "signature";
    }
    return "text";
}

std::string_view op_name(dovel_forms::af::CalcOp op) {
    switch (op) {
        case dovel_forms::af::CalcOp::Sum: return "sum";
        case dovel_forms::af::CalcOp::Product: return "product";
        case dovel_forms::af::CalcOp::Average: return "average";
        case dovel_forms::af::CalcOp::Minimum: return "min";
        case dovel_forms::af::CalcOp::Maximum: return "max";
    }
    return "sum";
}

// A missing limit and an infinite or NaN one both become null, as JSON has no such numbers. A
// range with only a lower limit of 0 thus gives "min" 0 and "max" null.
Json bound(const std::optional<double>& v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return *v;
}

// Each alternative of the variant picks its branch at compile time. Alternatives without a branch
// give null.
Json format_json(const dovel_forms::af::Format& format) {
    using F = dovel_forms::af::Format;
    return std::visit(
        [](const auto& f) -> Json {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, F::Number>) {
                return {{"currency", f.currency}, {"decimals", f.decimals}, {"type", "number"}};
            } else if constexpr (std::is_same_v<T, F::Percent>) {
                return {{"decimals", f.decimals}, {"type", "percent"}};
            } else if constexpr (std::is_same_v<T, F::Date>) {
                return {{"pattern", f.pattern}, {"type", "date"}};
            } else if constexpr (std::is_same_v<T, F::Time>) {
                return {{"pattern", f.pattern}, {"type", "time"}};
            } else if constexpr (std::is_same_v<T, F::Special>) {
                static constexpr const char* kNames[] = {"zip", "zip4", "phone"};
                // Index 1 gives "zip4"; 3 or more gives "ssn", so the array is not read past its
                // end.
                return {{"type", f.index < 3 ? kNames[f.index] : "ssn"}};
            } else if constexpr (std::is_same_v<T, F::Mask>) {
                return {{"mask", f.mask}, {"type", "mask"}};
            } else {
                return nullptr;
            }
        },
        format.v);
}

// The JSON type depends on the kind: true or false for a check box, an array for a multi-select
// list, otherwise a string, or null when there is no value.
Json value_of(const Field& f) {
    switch (f.kind) {
        case FieldKind::CheckBox: return !f.values.empty();
        case FieldKind::Radio: {
            if (f.values.empty()) return nullptr;
            const std::string& v = f.values.front();
            // The stored value is the on-state name of a widget, and the option at that widget's
            // position is what gets reported. With states "0" and "1", options "Yes" and "No" and
            // the value "1", the result is "No". If the counts differ or no widget matches, the
            // stored value is returned as it is.
            for (std::size_t i = 0; i < f.widgets.size(); ++i) {
                if (f.widgets[i].on_state == v) {
                    if (f.options.size() == f.widgets.size()) return f.options[i].first;
                    break;
                }
            }
            return v;
        }
        case FieldKind::List:
            // A multi-select list gives an array even when nothing is selected; a single-select
            // one falls through and reports its first value or null.
            if (f.flags & dovel_forms::kFlagMultiSelect) {
                Json out = Json::array();
                for (const auto& v : f.values) out.push_back(v);
                return out;
            }
            [[fallthrough]];
        default: return f.values.empty() ? Json(nullptr) : Json(f.values.front());
    }
}

// The export value of widget i: the option at i when the option list has
// one entry per widget, else its on-state name.
Json widget_export(const Field& f, std::size_t i) {
    // A widget without an on state has no export value, even if the option list has an entry at
    // its position.
    if (!f.widgets[i].on_state) return nullptr;
    if (f.options.size() == f.widgets.size()) return f.options[i].first;
    return *f.widgets[i].on_state;
}

// Adds "options" and "checked" only when the widgets have at least two different on states; an
// ordinary check box gets neither key.
void check_box_options(const Field& f, Json& out) {
    std::vector<std::string> states;
    for (const auto& w : f.widgets)
        if (w.on_state && std::find(states.begin(), states.end(), *w.on_state) == states.end())
            states.push_back(*w.on_state);
    if (states.size() < 2) return;
    const bool per_widget = !f.options.empty() && f.options.size() == f.widgets.size();
    // Export values are shown only if each is unique and state_for leads from it back to the same
    // state. One failure switches the whole list to state names: states "0" and "1" that both
    // export "Yes" are listed as "0" and "1", so that every choice can be told apart.
    bool by_export = true;
    std::vector<std::string> candidates;
    for (const auto& s : states) {
        // The search needs no bounds check, since s was collected from one of these widgets.
        std::size_t first = 0;
        while (f.widgets[first].on_state != s) ++first;
        std::string candidate = per_widget ? f.options[first].first : s;
        if (std::find(candidates.begin(), candidates.end(), candidate) != candidates.end() ||
            f.state_for(candidate) != std::optional<std::string>(s)) {
            by_export = false;
            break;
        }
        candidates.push_back(std::move(candidate));
    }
    auto shown = [&](const std::string& s) { return by_export ? f.export_for_state(s) : s; };
    Json options = Json::array();
    for (const auto& s : states) options.push_back(shown(s));
    out["options"] = std::move(options);
    Json checked = nullptr;
    // The first widget that is on decides. If it has no on state, "checked" stays null and later
    // widgets are not tried.
    for (std::size_t i = 0; i < f.widgets.size(); ++i) {
        if (f.widget_on(i)) {
            if (f.widgets[i].on_state) checked = shown(*f.widgets[i].on_state);
            break;
        }
    }
    out["checked"] = std::move(checked);
}

Json field_json(const Field& f, const dovel_engine::document::Document& doc) {
    Json out = Json::object();
    out["name"] = f.name;
    // Widened to 64 bits before multiplying: object 70,000 gives 4,587,520,000, which 32 bits
    // cannot hold.
    out["field_id"] = static_cast<std::uint64_t>(f.reference.num) * 65536u + f.reference.generation;
    out["type"] = type_name(f.kind);
    out["value"] = value_of(f);
    // Page, rect and rotation describe the first widget only. A field without widgets gets null,
    // null and 0.
    const dovel_forms::Widget* first = f.widgets.empty() ? nullptr : &f.widgets.front();
    out["page"] = first && first->page ? Json(*first->page + 1) : Json(nullptr);
    Json rect = nullptr;
    // A page index beyond the document's pages leaves the rect null, while "page" still reports
    // the number.
    if (first && first->page && *first->page < doc.info().pages.size()) {
        const auto& page = doc.info().pages[*first->page];
        const dispatch::Rect4 user{static_cast<float>(first->rect[0]), static_cast<float>(first->rect[1]),
                               static_cast<float>(first->rect[2]), static_cast<float>(first->rect[3])};
        // Widget rects are in the page's user space; callers get the view's coordinates, which
        // differ on turned pages.
        const auto r = dispatch::user_rect_to_view(page, user);
        rect = Json::array();
        for (float v : r) rect.push_back(rounded_f32(v));
    }
    out["rect"] = std::move(rect);
    out["rotation"] = first ? first->rotation : 0;
    out["read_only"] = (f.flags & dovel_forms::kFlagReadOnly) != 0;
    out["required"] = (f.flags & kRequired) != 0;
    if (f.tooltip) out["tooltip"] = *f.tooltip;
    // The style is read from the editor's objects, so the key is left out when the document has no
    // editor.
    if (doc.editor && doc.fields) {
        const auto& fields = *doc.fields;
        auto same = std::find_if(fields.begin(), fields.end(), [&](const Field& g) { return g.name == f.name; });
        if (same != fields.end() && (same->kind == FieldKind::CheckBox || same->kind == FieldKind::Radio))
            out["check_style"] = dovel_forms::author::look::style_name(
                dovel_forms::author::look::check_style(doc.editor->cos, *same));
    }
    if (!f.actions.format.is_none()) {
        out["format"] = format_json(f.actions.format);
        // "display" accompanies any format and is null when there is no value or formatting yields
        // an empty string.
        Json display = nullptr;
        if (!f.values.empty()) {
            const auto names = dovel_forms::af::format::DATE_NAMES.copy();
            std::string shown = f.actions.format_value_in(f.values.front(), names);
            if (!shown.empty()) display = std::move(shown);
        }
        out["display"] = std::move(display);
    }
    if (f.actions.range) {
        // Any kind of validation other than a range adds no "validate" key.
        if (const auto* range = std::get_if<dovel_forms::af::Validate::Range>(&f.actions.range->v))
            out["validate"] = {{"max", bound(range->upper)}, {"min", bound(range->lower)}};
    }
    if (auto calc = calculate_json(f.actions)) out["calculate"] = std::move(*calc);
    if (!f.actions.unrecognised.empty()) out["unsupported_scripts"] = f.actions.unrecognised;
    if (f.kind == FieldKind::CheckBox || f.kind == FieldKind::Radio) {
        // One entry per widget, null included, so the position tells the widget. The "options" of
        // a radio field skip widgets without an on state and can therefore be shorter.
        Json exports = Json::array();
        for (std::size_t i = 0; i < f.widgets.size(); ++i) exports.push_back(widget_export(f, i));
        out["export_values"] = std::move(exports);
    }
    switch (f.kind) {
        case FieldKind::Text:
            out["multiline"] = (f.flags & kMultiline) != 0;
            // A password field's typed value is never written to the file.
            out["password"] = (f.flags & dovel_forms::kFlagPassword) != 0;
            if (f.max_len) out["max_length"] = *f.max_len;
            break;
        case FieldKind::CheckBox: check_box_options(f, out); break;
        case FieldKind::Radio: {
            Json options = Json::array(), on = Json::array();
            for (std::size_t i = 0; i < f.widgets.size(); ++i) {
                if (f.widgets[i].on_state) options.push_back(widget_export(f, i));
                // A list, because several widgets of one field can be on together.
                if (f.widget_on(i)) on.push_back(i + 1);
            }
            out["options"] = std::move(options);
            out["on_widgets"] = std::move(on);
            break;
        }
        case FieldKind::PushButton: {
            // "caption" is the first widget's; "captions" below has one entry per widget, with an
            // empty string where none is set.
            out["caption"] = first && first->caption ? *first->caption : "";
            Json captions = Json::array();
            for (std::size_t i = 0; i < f.widgets.size(); ++i)
                captions.push_back({{"caption", f.widgets[i].caption.value_or("")}, {"widget", i + 1}});
            out["captions"] = std::move(captions);
            break;
        }
        case FieldKind::Combo:
        case FieldKind::List: {
            Json options = Json::array(), selected = Json::array();
            for (const auto& [value, label] : f.options) options.push_back({{"label", label}, {"value", value}});
            for (auto i : f.selected) selected.push_back(i + 1);
            out["options"] = std::move(options);
            out["selected"] = std::move(selected);
            out["multi_select"] = (f.flags & dovel_forms::kFlagMultiSelect) != 0;
            out["editable"] = (f.flags & dovel_forms::kFlagEdit) != 0;
            break;
        }
        case FieldKind::Signature: break;
    }
    return out;
}

}  // namespace

// Rounds to hundredths in float, so 10.456 becomes the float nearest 10.46. NaN, infinity and
// values so large that multiplying by 100 overflows become null.
Json rounded_f32(float v) {
    const float scaled = v * 100.0f;
    const float rounded = std::round(scaled) / 100.0f;
    if (!std::isfinite(rounded)) return nullptr;
    return static_cast<double>(rounded);
}

// Prefers the recognised forms, from field names with an operation to notation to script, and
// falls back on the raw calculation text. Without any of them the result is empty and field_json
// leaves out the key.
std::optional<Json> calculate_json(const dovel_forms::af::Actions& actions) {
    using C = dovel_forms::af::Calculate;
    if (const auto* simple = std::get_if<C::Simple>(&actions.calculation.v))
        return Json{{"fields", simple->names}, {"op", op_name(simple->op)}};
    if (const auto* notation = std::get_if<C::Notation>(&actions.calculation.v))
        return Json{{"notation", notation->text}};
    if (const auto* script = std::get_if<C::Script>(&actions.calculation.v)) return Json{{"script", script->text}};
    if (actions.calculate_text) return Json{{"script", *actions.calculate_text}};
    return std::nullopt;
}

Output form_fields(Automation& a, std::string_view, const Json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const auto& doc = **found;
    Json fields = Json::array();
    std::size_t count = 0;
    // A document without a field list is no error: the count is 0 and the array empty.
    if (doc.fields) {
        for (const auto& f : *doc.fields) fields.push_back(field_json(f, doc));
        count = doc.fields->size();
    }
    return std::vector<Content>{Json{{"count", count}, {"fields", std::move(fields)}}};
}

}  // namespace dovel_automation::forms
