/*
 * Translates field actions between JSON and the forms library, and runs the tools that read and
 * change them. Parsing and listing use the same keys, so a listed action can be sent back, except
 * for "other", which is only written. After its edit, form_set_actions goes through the same read
 * path as form_actions, so its answer shows what the document then holds and doesn't echo the
 * arguments. form_set_script applies its edit through the session instead, to return the console
 * output and errors that come with it.
 */
#include "automation/forms/action_tools.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/a11y_warnings.h"
#include "automation/args.h"
#include "automation/forms/form_fill.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "forms/author.h"

namespace dovel_automation::forms {

using Json = nlohmann::json;
namespace fa = dovel_forms::actions;

namespace {

// The strings of an array value, other elements skipped; empty for a value
// that is no array.
std::vector<std::string> action_names(const Json& value) {
    std::vector<std::string> out;
    // A bare string is no array, so {"reset": "a"} gives no names, while ["a", 3, "b"] gives a and
    // b.
    if (!value.is_array()) return out;
    for (const auto& v : value)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// The action of one element, from the first key that applies.
std::optional<fa::FieldAction> element_action(const Json& element) {
    // The pointer refers into element and is valid only as long as element is.
    const auto member = [&](const char* key) -> const Json* {
        auto it = element.find(key);
        return it == element.end() ? nullptr : &*it;
    };
    // The order of these tests decides when several keys are present: javascript wins over url. A
    // key with a value of the wrong type is passed over, so {"javascript": 5, "url": "x"} becomes
    // a URI action.
    if (const Json* v = member("javascript"); v && v->is_string()) return fa::FieldAction::JavaScript{v->get<std::string>()};
    if (const Json* v = member("url"); v && v->is_string()) return fa::FieldAction::URI{v->get<std::string>()};
    // Unlike the string kinds, reset, show and hide apply as soon as the key exists; a value that
    // is no array means an empty list of names.
    if (const Json* v = member("reset")) return fa::FieldAction::ResetForm{action_names(*v)};
    if (const Json* v = member("menu"); v && v->is_string()) return fa::FieldAction::Named{v->get<std::string>()};
    // Negative numbers and fractions fall through to the later keys. The signed test is there
    // because a JSON value built from an int is stored as signed even when it isn't negative.
    if (const Json* v = member("page");
        v && (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0))) {
        const auto page = v->get<std::uint64_t>();
        // Pages count from 1 in the JSON and from 0 in the action: 3 becomes 2. Zero stays 0,
        // since subtracting from it would wrap round to a huge unsigned number.
        return fa::FieldAction::GoTo{page == 0 ? 0 : page - 1};
    }
    if (const Json* v = member("show")) return fa::FieldAction::Hide{action_names(*v), false};
    if (const Json* v = member("hide")) return fa::FieldAction::Hide{action_names(*v), true};
    if (const Json* v = member("submit"); v && v->is_string()) return fa::FieldAction::SubmitForm{v->get<std::string>()};
    return std::nullopt;
}

// A failed document lookup, a document without an editor and a failed read of the field all give
// an empty array. A caller that has to report the document error must check for it first.
Json listed_actions(const Automation& a, const Json& args, const std::string& field) {
    Json list = Json::array();
    auto doc = a.doc(args);
    if (!doc || !(*doc)->editor) return list;
    auto pairs = fa::field_actions((*doc)->editor->cos, field);
    if (!pairs) return list;
    for (const auto& [trigger, action] : *pairs) list.push_back(trigger_action_json(trigger, action));
    return list;
}

std::expected<Json, ToolError> actions_result(const Automation& a, const Json& args) {
    auto doc = a.doc(args);
    // Checked here because listed_actions would turn the same failure into an empty list.
    if (!doc) return std::unexpected(doc.error());
    auto field = json::Args(args).str("field");
    if (!field) return std::unexpected(field.error());
    const std::string name(*field);
    return Json{{"actions", listed_actions(a, args, name)}, {"field", name}};
}

}  // namespace

// std::visit needs an overload for each alternative, so a new kind of action doesn't compile until
// it has a key here. element_action has no such check and must be extended by hand to accept that
// key.
Json trigger_action_json(const fa::Trigger& trigger, const fa::FieldAction& action) {
    struct Shown {
        Json& out;
        void operator()(const fa::FieldAction::JavaScript& v) const { out["javascript"] = v.script; }
        void operator()(const fa::FieldAction::URI& v) const { out["url"] = v.address; }
        void operator()(const fa::FieldAction::ResetForm& v) const { out["reset"] = v.names; }
        void operator()(const fa::FieldAction::Named& v) const { out["menu"] = v.name; }
        // Undoes the shift made in element_action: stored page 2 is shown as 3.
        void operator()(const fa::FieldAction::GoTo& v) const { out["page"] = v.page + 1; }
        void operator()(const fa::FieldAction::Hide& v) const { out[v.hide ? "hide" : "show"] = v.names; }
        void operator()(const fa::FieldAction::SubmitForm& v) const { out["submit"] = v.address; }
        void operator()(const fa::FieldAction::Other& v) const { out["other"] = v.type; }
    };
    Json out = Json{{"trigger", std::string(trigger.id())}};
    std::visit(Shown{out}, action.v);
    return out;
}

// The first bad element ends the parse, so a caller gets the whole list or an error, never a part.
// An empty array is valid and gives no pairs. Order is kept, and elements that repeat a trigger
// all stay in the result.
std::expected<fa::TriggerActions, ToolError> trigger_actions_arg(const Json& args) {
    const Json* list = args.is_object() && args.contains("actions") ? &args.at("actions") : nullptr;
    if (!list || !list->is_array()) return std::unexpected(bad("actions must be an array"));
    fa::TriggerActions out;
    out.reserve(list->size());
    for (const auto& element : *list) {
        // Stays empty when the element is no object or its trigger is missing or no string; a
        // refusal then quotes "".
        std::string id;
        if (element.is_object()) {
            if (auto it = element.find("trigger"); it != element.end() && it->is_string()) id = it->get<std::string>();
        }
        auto trigger = fa::Trigger::from_id(id);
        if (!trigger) return std::unexpected(bad(fmt::format("unknown trigger \"{}\"", id)));
        auto action = element.is_object() ? element_action(element) : std::nullopt;
        if (!action) {
            return std::unexpected(bad(
                fmt::format("{}: give one action (javascript, url, reset, menu, page, show, hide or submit)", id)));
        }
        out.emplace_back(*trigger, std::move(*action));
    }
    return out;
}

Output form_actions(Automation& a, std::string_view, const Json& args) { return one(actions_result(a, args)); }

// All arguments are parsed and the document is found before the edit is applied, so a bad element
// changes nothing.
Output form_set_actions(Automation& a, std::string_view, const Json& args) {
    auto pairs = trigger_actions_arg(args);
    if (!pairs) return std::unexpected(pairs.error());
    auto field = json::Args(args).str("field");
    if (!field) return std::unexpected(field.error());
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    auto props = std::make_shared<dovel_forms::author::FieldProps>();
    props->actions = std::move(*pairs);
    auto warnings = a.apply_with_warnings(
        (*doc)->id, dovel_engine::edit::SetFieldProperties{std::string(*field), std::nullopt, std::move(props)});
    if (!warnings) return std::unexpected(warnings.error());
    // Has to follow the edit, because it reads the actions back from the document.
    auto out = actions_result(a, args);
    if (!out) return std::unexpected(out.error());
    return one(a11y::with_warnings(std::move(*out), *warnings));
}

Output form_set_script(Automation& a, std::string_view, const Json& args) {
    const json::Args read(args);
    auto field = read.str("field");
    if (!field) return std::unexpected(field.error());
    auto event = read.str("event");
    if (!event) return std::unexpected(event.error());
    // Stays empty when no script is given, which the edit can tell apart from an empty string.
    std::optional<std::string> script;
    if (const Json* s = read.get("script")) {
        if (!s->is_string()) return std::unexpected(bad("script must be a string"));
        script = s->get<std::string>();
    }
    auto doc = a.doc(args);
    if (!doc) return std::unexpected(doc.error());
    const auto id = (*doc)->id;
    dovel_engine::edit::Edit edit(dovel_engine::edit::SetFieldScript{std::string(*field), std::string(*event), script});
    // Must be taken before the edit: certification_broken gets it afterwards as the earlier state.
    const auto before = a.signatures_of(id);
    // The lambda moves edit away, so it can be run only once.
    auto own = a.session().with_own_js_output(
        id, [&](dovel_engine::session::Session& s) { return s.apply(id, std::move(edit)); });
    if (!own) return std::unexpected(error::failed(own.error()));
    // Script errors are part of a successful result; only a failure of the call itself becomes a
    // ToolError.
    Json out{{"console", own->console},
             {"errors", own->errors},
             {"event", std::string(*event)},
             {"field", std::string(*field)}};
    if (auto broken = a.certification_broken(id, before); !broken.empty()) out["warnings"] = std::move(broken);
    return one(std::move(out));
}

}  // namespace dovel_automation::forms
