#include "forms/read/actions.h"

#include <algorithm>

#include "forms/af/chars.h"
#include "forms/af/script.h"
#include "forms/field.h"
#include "forms/read/lookups.h"

#include <span>

#include "cos/utf8.h"
#include "xfa/pdf/markers.h"

namespace dovel_forms::read {

using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::document::SharedObject;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

namespace {

std::optional<std::string> one_name(const Document& doc, const Object& element) {
    if (auto ref = element.as_ref()) {
        if (auto name = qualified_name(doc, *ref)) return name;
        auto object = doc.resolve(element);
        if (!object) return std::nullopt;
        if (const auto* s = object->as_string()) return s->to_text();
        if (auto n = object->as_name()) return name_text(*n);
        return std::nullopt;
    }
    if (const auto* s = element.as_string()) return s->to_text();
    if (auto n = element.as_name()) return name_text(*n);
    return std::nullopt;
}

// The dictionary an entry resolves to (a stream's dictionary too), kept alive.
struct Resolved {
    SharedObject keep;
    const Dict* dict = nullptr;
};

Resolved resolved_dict(const Document& doc, const Dict& d, std::string_view key) {
    Resolved r;
    r.keep = resolved(doc, d, key);
    r.dict = dict_of(r.keep.get());
    return r;
}

bool boolean_or_true(const Document& doc, const Dict& d, std::string_view key) {
    auto v = resolved(doc, d, key);
    auto b = v ? v->as_bool() : std::nullopt;
    return b.value_or(true);
}

// An action entry of a dictionary: A as stored, else AA's U.
std::optional<Object> action_entry(const Document& doc, const Dict& d) {
    if (const Object* a = d.get("A")) return *a;
    auto aa = resolved_dict(doc, d, "AA");
    if (aa.dict) {
        if (const Object* u = aa.dict->get("U")) return *u;
    }
    return std::nullopt;
}

std::optional<std::string> text_value(const Document& doc, const Object* value) { return text_of(doc, value); }

}  // namespace

std::vector<std::string> action_fields(const Document& doc, const Object& value) {
    std::vector<std::string> out;
    auto object = doc.resolve(value);
    if (object) {
        if (const auto* array = object->as_array()) {
            for (const auto& element : *array)
                if (auto name = one_name(doc, element)) out.push_back(std::move(*name));
            return out;
        }
    }
    if (auto name = one_name(doc, value)) out.push_back(std::move(*name));
    return out;
}

af::Actions actions_of(const Document& doc, const Dict& field, const std::vector<ObjRef>& widgets,
                       DecodeBudget& budget) {
    af::Actions out;
    out.xfa_date = dovel_xfa::pdf::markers::is_date(doc, field);
    Resolved aa = resolved_dict(doc, field, "AA");
    SharedObject widget_keep;
    if (!aa.dict && widgets.size() == 1) {
        widget_keep = doc.get(widgets[0].num, widgets[0].generation);
        if (const Dict* w = dict_of(widget_keep.get())) aa = resolved_dict(doc, *w, "AA");
    }
    if (!aa.dict) return out;
    auto script_of = [&](std::string_view key) -> std::optional<std::string> {
        const Object* entry = aa.dict->get(key);
        if (!entry) return std::nullopt;
        return script(doc, *entry, budget);
    };
    auto blank = [](const std::optional<std::string>& s) { return !s || af::format::chars::blank(*s); };
    // A script is read as a standard call only when it is that call alone;
    // one that does more runs as a custom script.
    if (auto f = script_of("F")) {
        if (auto format = af::script::parse_format(*f, true)) {
            out.format = std::move(*format);
        } else if (!blank(f)) {
            out.unrecognised.emplace_back("format");
            out.format_text = std::move(*f);
        }
    }
    // Only the keystroke script checks typed values; a field whose format
    // script stands alone takes what is typed.
    if (auto k = script_of("K")) {
        if (auto typed = af::script::parse_keystroke(*k)) {
            if (out.format.is_none() && std::holds_alternative<af::Format::Mask>(typed->v)) out.format = *typed;
            out.typed = std::move(*typed);
        } else if (!blank(k)) {
            out.unrecognised.emplace_back("keystroke");
            out.keystroke_text = std::move(*k);
        }
    }
    if (auto v = script_of("V")) {
        if (auto range = af::script::parse_validate(*v, true)) {
            out.range = std::move(*range);
        } else if (!blank(v)) {
            out.unrecognised.emplace_back("validate");
            out.validate_text = std::move(*v);
        }
    }
    if (auto c = script_of("C")) {
        if (auto calculation = af::script::parse_calculate(*c)) {
            out.calculation = std::move(*calculation);
        } else if (!blank(c)) {
            out.unrecognised.emplace_back("calculate");
            out.calculate_text = std::move(*c);
        }
    }
    return out;
}

std::optional<af::ButtonAction> button_action(const Document& doc, const Dict& field,
                                              const std::vector<ObjRef>& widgets, DecodeBudget& budget,
                                              const std::vector<ObjRef>* pages) {
    std::optional<Object> entry = action_entry(doc, field);
    if (!entry) {
        for (const auto& w : widgets) {
            auto object = doc.get(w.num, w.generation);
            const Dict* d = dict_of(object.get());
            if (!d) continue;
            entry = action_entry(doc, *d);
            if (entry) break;
        }
    }
    if (!entry) return std::nullopt;
    auto action_object = doc.resolve(*entry);
    const Dict* action = dict_of(action_object.get());
    if (!action) return std::nullopt;
    auto s = action->name("S");
    if (!s || s->size() < 3 || s->size() > 11) return std::nullopt;
    if (*s == "URI") {
        auto uri = text_value(doc, action->get("URI"));
        if (!uri) return std::nullopt;
        return af::ButtonAction::URI{std::move(*uri)};
    }
    if (*s == "GoTo") {
        auto d = resolved(doc, *action, "D");
        const auto* array = d ? d->as_array() : nullptr;
        if (!array || array->empty()) return std::nullopt;
        auto target = (*array)[0].as_ref();
        if (!target) return std::nullopt;
        std::vector<ObjRef> walked;
        if (!pages) walked = page_refs(doc), pages = &walked;
        auto it = std::find(pages->begin(), pages->end(), *target);
        if (it == pages->end()) return std::nullopt;
        return af::ButtonAction::GoTo{static_cast<std::uint64_t>(it - pages->begin())};
    }
    if (*s == "Hide") {
        af::ButtonAction::Hide hide;
        if (const Object* t = action->get("T")) hide.fields = action_fields(doc, *t);
        hide.hide = boolean_or_true(doc, *action, "H");
        return hide;
    }
    if (*s == "Named") {
        auto n = action->name("N");
        if (!n) return std::nullopt;
        std::string text;
        std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(n->data()), n->size());
        while (!rest.empty()) {
            auto step = dovel_cos::utf8::step(rest);
            dovel_cos::utf8::append(step.c, text);
            rest = rest.subspan(step.used);
        }
        return af::ButtonAction::Named{std::move(text)};
    }
    if (*s == "ResetForm") {
        af::ButtonAction::ResetForm reset{};
        if (const Object* f = action->get("Fields")) reset.fields = action_fields(doc, *f);
        auto flags = number_entry(doc, *action, "Flags");
        reset.exclude = flags && (*flags & 1);
        return reset;
    }
    if (*s == "JavaScript") {
        auto text = script(doc, *action_object, budget);
        if (!text) return std::nullopt;
        return af::button_script(*text);
    }
    if (*s == "SubmitForm") {
        std::string address;
        auto f = resolved(doc, *action, "F");
        if (const Dict* file_dict = dict_of(f.get())) {
            address = text_value(doc, file_dict->get("F")).value_or("");
        } else if (f) {
            address = text_value(doc, f.get()).value_or("");
        }
        return af::ButtonAction::SubmitForm{std::move(address)};
    }
    if (*s == "SetOCGState") {
        af::ButtonAction::SetOCGState state;
        auto list = resolved(doc, *action, "State");
        if (const auto* array = list ? list->as_array() : nullptr) {
            // The operation that references take; none after any other name.
            bool have_op = false;
            af::LayerOp op = af::LayerOp::On;
            const std::size_t count = std::min(array->size(), kMaxLayerStates);
            for (std::size_t i = 0; i < count; ++i) {
                const Object& element = (*array)[i];
                if (auto name = element.as_name()) {
                    have_op = true;
                    if (*name == "ON") op = af::LayerOp::On;
                    else if (*name == "OFF") op = af::LayerOp::Off;
                    else if (*name == "Toggle") op = af::LayerOp::Toggle;
                    else have_op = false;
                } else if (auto ref = element.as_ref()) {
                    if (have_op) state.states.emplace_back(op, *ref);
                }
            }
        }
        state.preserve_radio_buttons = boolean_or_true(doc, *action, "PreserveRB");
        return state;
    }
    return std::nullopt;
}

}  // namespace dovel_forms::read
