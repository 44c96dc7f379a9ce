/*
 * Turns the JSON arguments of the form tools into edits or script runs on an open document, and
 * reports the outcome as JSON. A fill resolves each name and converts each value before a single
 * apply, so a bad entry stops the call while the document is still untouched; it then fetches the
 * document again to ask which new values overflow their boxes. A reset passes its names straight
 * to the engine, and a focus call goes through the session and collects what the scripts put out.
 * Errors travel up as ToolError values, and no state is kept here between calls.
 */
#include "automation/forms/form_fill.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "automation/args.h"
#include "automation/forms/js_tools.h"
#include "automation/json.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "js/model.h"

namespace dovel_automation::forms {

using dovel_forms::Field;
using dovel_forms::FieldKind;
using dovel_forms::FieldValue;
using Json = nlohmann::json;

namespace {

// A whole real at or above this magnitude keeps its JSON text.
constexpr double kExactWhole = 9007199254740992.0;

// The answer for a JSON type that does not suit the field kind: null outside a radio group, an
// array outside a choice field, an object outside a check box or radio group.
constexpr std::string_view kR1 =
    "use a string (text, radio option, choice), true/false (check box) or an array (multi-select list)";
constexpr std::string_view kR2 = "list values must be strings";
constexpr std::string_view kR3 = "use {\"widget\": n} with n from 1";

std::string json_text(const Json& value) {
    std::string out;
    json::append_compact(out, value);
    return out;
}

// The unexpected it returns converts to any expected with a ToolError error, so callers can return
// it directly. The field name goes in unquoted, as in "c: use ...".
std::unexpected<ToolError> refuse(const Field& field, std::string_view reason) {
    return std::unexpected(bad(fmt::format("{}: {}", field.name, reason)));
}

// Converts {"widget": n}, counted from 1, to a zero-based widget index. On a value that is not an
// object, find gives end(), which leads to the kR3 refusal.
std::expected<FieldValue, ToolError> widget_rule(const Field& field, const Json& value) {
    auto it = value.find("widget");
    if (it == value.end() || !(it->is_number_integer() || it->is_number_unsigned())) return refuse(field, kR3);
    // is_number_integer is also true for unsigned numbers. Testing the signed value first keeps -1
    // from being cast to 18446744073709551615 and quoted in the message below.
    if (it->is_number_integer() && it->get<std::int64_t>() < 1) return refuse(field, kR3);
    const auto n = it->is_number_unsigned() ? it->get<std::uint64_t>()
                                            : static_cast<std::uint64_t>(it->get<std::int64_t>());
    // n is at least 1 here, so n - 1 cannot wrap, and the size test has to come before the index.
    // A widget without an on state is refused too, since there is nothing to turn on.
    if (n > field.widgets.size() || !field.widgets[n - 1].on_state) {
        return refuse(field, fmt::format("there is no button {} with an on state (the field has {})", n,
                                         field.widgets.size()));
    }
    return FieldValue::Widget{n - 1};
}

// Tries the number against the field's states first, then its text against the export values. A
// number that matches neither is passed on as text, so 1.5 becomes the state "1.5" and applying
// the edit decides about it.
FieldValue radio_number(const Field& field, const Json& number) {
    if (auto state = field.state_for_number(number.get<double>())) return FieldValue::Radio{*state};
    const std::string text = number_option(number);
    auto state = field.state_for_export(text);
    return FieldValue::Radio{state ? *state : text};
}

std::string quote_name(std::string_view text) { return dovel_forms::quote(text); }

// Returns the first field of that name, or null when there is none or the document has no fields.
// The pointer refers into the document's own list, so use it before anything changes that list.
const Field* field_named(const dovel_engine::document::Document& doc, std::string_view name) {
    if (!doc.fields) return nullptr;
    for (const auto& f : *doc.fields)
        if (f.name == name) return &f;
    return nullptr;
}

}  // namespace

ToolError bad(std::string text) { return ToolError::argument(std::move(text)); }

std::string number_option(const Json& number) {
    if (number.is_number_float()) {
        const double x = number.get<double>();
        // The magnitude bound comes before the cast, because casting an out-of-range double to an
        // integer is undefined. The cast also drops the sign of zero: 3.0 gives "3" and -0.0 gives
        // "0".
        if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < kExactWhole) {
            return fmt::format("{}", static_cast<std::int64_t>(x));
        }
    }
    return json_text(number);
}

// Chooses by JSON type first and field kind second. Read-only fields and unknown options are not
// checked here; those refusals come when the edit is applied.
std::expected<FieldValue, ToolError> value_for(const Field& field, const Json& value) {
    const FieldKind kind = field.kind;
    const bool choice = kind == FieldKind::Combo || kind == FieldKind::List;
    if (value.is_null()) {
        if (kind == FieldKind::Radio) return FieldValue::Radio{std::nullopt};
        return refuse(field, kR1);
    }
    // Outside a check box a boolean becomes the word, even for a radio group, where false is the
    // text "false" and not a way to clear it.
    if (value.is_boolean()) {
        if (kind == FieldKind::CheckBox) return FieldValue::Check{value.get<bool>()};
        return FieldValue::Text{value.get<bool>() ? "true" : "false"};
    }
    if (value.is_number()) {
        // A radio group matches 1.0 as "1", while other kinds take the JSON text, so a text field
        // gets "1.0".
        if (kind == FieldKind::Radio) return radio_number(field, value);
        return FieldValue::Text{json_text(value)};
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (kind == FieldKind::Radio) {
            auto state = field.state_for_export(text);
            return FieldValue::Radio{state ? *state : text};
        }
        if (choice) {
            // An empty string clears the selection; without this case it would ask for an option
            // whose text is empty.
            if (text.empty()) return FieldValue::Choice{};
            return FieldValue::Choice{{text}};
        }
        return FieldValue::Text{text};
    }
    if (value.is_array()) {
        // An empty array passes for a choice field and selects nothing. The number of entries is
        // not checked against single selection here.
        if (!choice) return refuse(field, kR1);
        FieldValue::Choice out;
        for (const auto& e : value) {
            if (!e.is_string()) return refuse(field, kR2);
            out.choices.push_back(e.get<std::string>());
        }
        return out;
    }
    if (kind == FieldKind::CheckBox || kind == FieldKind::Radio) return widget_rule(field, value);
    return refuse(field, kR1);
}

Output form_fill(Automation& a, std::string_view, const Json& args) {
    auto found = a.doc(args);
    if (!found) return std::unexpected(found.error());
    const auto* values = args.is_object() && args.contains("values") ? &args["values"] : nullptr;
    if (!values || !values->is_object()) return std::unexpected(bad("values must be an object of field name → value"));
    if (values->empty()) return std::unexpected(bad("values is empty"));
    // The first field of each name, looked up once for all entries.
    std::unordered_map<std::string_view, const Field*> first;
    // emplace leaves an existing key alone, so the first of several fields with one name wins.
    // Keys and pointers refer into the document's fields, so the map is used only before the edits
    // are applied.
    if ((*found)->fields)
        for (const auto& f : *(*found)->fields) first.emplace(f.name, &f);
    std::vector<dovel_engine::edit::Edit> edits;
    std::vector<std::string> names;
    // A JSON object iterates in key order, so the edits, the names and the first error reported
    // follow the sorted names, not the order the caller wrote.
    for (auto it = values->begin(); it != values->end(); ++it) {
        const std::string name = it.key();
        const Json& value = it.value();
        auto named = first.find(name);
        const Field* field = named == first.end() ? nullptr : named->second;
        if (!field) return std::unexpected(error::failed(fmt::format("there is no field named {} (see form_fields)", quote_name(name))));
        auto converted = value_for(*field, value);
        if (!converted) return std::unexpected(converted.error());
        edits.emplace_back(dovel_engine::edit::FillField{name, std::move(*converted)});
        names.push_back(name);
    }
    // A batch makes several fields one undo step; a single edit needs no wrapper. The empty check
    // above guarantees that front() exists.
    auto applied = edits.size() == 1
                       ? a.apply(args, std::move(edits.front()))
                       : a.apply(args, dovel_engine::edit::Batch{"Fill in form", std::move(edits)});
    if (!applied) return std::unexpected(applied.error());
    Json result = std::move(*applied);
    result["filled"] = names.size();
    // Fetched again after the edit, because the overflow check must see the new values.
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    std::vector<std::string> warnings;
    // The result has one slot per name in the same order, empty where the value fits, so index i
    // pairs the two lists.
    const auto overflows = (*doc)->field_overflows(names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& name = names[i];
        const auto& over = overflows[i];
        if (!over) continue;
        const auto& [widget, overflow] = *over;
        const std::string page = widget.page ? fmt::format(" (page {})", *widget.page + 1) : "";
        warnings.push_back(fmt::format("form field {}{}: {}, so the box shows only part of it (the whole value is saved)",
                                       quote_name(name), page, overflow.display()));
    }
    if (!warnings.empty()) {
        // Warnings already returned by the edit are kept and the new ones follow them.
        if (!result.contains("warnings") || !result["warnings"].is_array()) result["warnings"] = Json::array();
        for (auto& w : warnings) result["warnings"].push_back(std::move(w));
    }
    return one(std::move(result));
}

// Without a fields argument names stays nullopt, which resets the whole form; an empty list is
// passed on as an empty vector, which is a different request.
Output form_reset(Automation& a, std::string_view, const Json& args) {
    std::optional<std::vector<std::string>> names;
    if (json::Args(args).get("fields")) {
        auto listed = json::Args(args).strs("fields");
        if (!listed) return std::unexpected(listed.error());
        names.emplace(listed->begin(), listed->end());
    }
    return one(a.apply(args, dovel_engine::edit::ResetFields{std::move(names)}));
}

Output form_focus(Automation& a, std::string_view, const Json& args) {
    const json::Args in(args);
    auto event = in.str("event");
    if (!event) return std::unexpected(event.error());
    if (*event != "enter" && *event != "exit") {
        return std::unexpected(bad(fmt::format("event must be enter or exit, not {}", quote_name(*event))));
    }
    auto name = in.str("field");
    if (!name) return std::unexpected(name.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const Field* field = field_named(**doc, *name);
    if (!field) return std::unexpected(error::failed(fmt::format("there is no field named {} (see form_fields)", quote_name(*name))));
    auto widget = in.opt_int("widget");
    if (!widget) return std::unexpected(widget.error());
    const std::int64_t w = widget->value_or(1);
    const auto n = static_cast<std::int64_t>(field->widgets.size());
    // With no widgets n is 0 and any number fails, so that case gets its own message instead of a
    // range "1 to 0".
    if (w < 1 || w > n) {
        if (n == 0) return std::unexpected(bad(fmt::format("{} has no widget to focus", quote_name(*name))));
        return std::unexpected(bad(fmt::format("widget must be 1 to {} for {}", n, quote_name(*name))));
    }
    const auto id = (*doc)->id;
    // The session counts widgets from 0, and its last argument is true for exit. The scripts may
    // change the document, so neither doc nor field is used after this call.
    auto changed = a.session().field_focus_target(id, *name, std::nullopt, static_cast<std::size_t>(w - 1),
                                                  *event == "exit");
    if (!changed) return std::unexpected(error::failed(changed.error()));
    auto output = a.session().take_js_output(id);
    Json alerts = Json::array(), requests = Json::array();
    for (const auto& m : output.alerts) alerts.push_back(alert_json(m));
    for (const auto& r : output.requests) requests.push_back(request_json(r));
    return one(Json{{"alerts", std::move(alerts)},
                    {"changed", *changed},
                    {"console", output.console},
                    {"errors", output.errors},
                    {"requests", std::move(requests)}});
}

}  // namespace dovel_automation::forms
