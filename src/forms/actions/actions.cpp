/*
 * Decodes, lists and rewrites the actions a form field's widgets run on mouse and focus triggers.
 * An action sits in the widget's AA dictionary under the trigger's key, but for mouse up the
 * widget's A entry comes first. read turns an action object into a FieldAction and write builds a
 * dictionary from one; set_field_actions uses both, so that it replaces only what differs.
 * widget_scripts skips that decoding and passes the raw entry on to the scripting code. Page
 * targets are indexes into the document's list of page references, which read and write must both
 * be given.
 */
#include "forms/actions/actions.h"

#include <fmt/format.h>

#include "cos/utf8.h"
#include "forms/read/actions.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/scripts.h"
#include "forms/values/objects.h"

namespace dovel_forms::actions {

namespace {

using dovel_cos::budget::DecodeBudget;
using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
namespace objects = values::objects;

constexpr std::int64_t kSubmitFlags = 4;  // ExportFormat: submit as HTML form data

struct TriggerInfo {
    std::string_view id;
    std::string_view key;  // in AA
    std::string_view event;
};

// Rows must follow the order of Trigger::Value, because info uses the value as an index. A new
// trigger needs its row here, or the lookup runs past the end.
constexpr TriggerInfo kInfo[] = {{"mouse_up", "U", "Mouse Up"},       {"mouse_down", "D", "Mouse Down"},
                                 {"mouse_enter", "E", "Mouse Enter"}, {"mouse_exit", "X", "Mouse Exit"},
                                 {"on_focus", "Fo", "Focus"},         {"on_blur", "Bl", "Blur"}};

const TriggerInfo& info(Trigger t) { return kInfo[static_cast<std::size_t>(t.value)]; }

// Follows a reference if there is one and returns a copy, which outlives the resolved object and
// can be edited freely. A missing value or one that is no dictionary gives an empty one.
Dict dict_copy(const Document& doc, const Object* value) {
    if (!value) return {};
    auto o = doc.resolve(*value);
    if (const Dict* d = read::dict_of(o.get())) return *d;
    return {};
}

// The entry a trigger's action is read from: A, else AA U, for mouse_up.
const Object* entry_of(Trigger t, const Dict& widget, const Dict& aa) {
    if (t == Trigger::MouseUp) {
        if (const Object* a = widget.get("A")) return a;
    }
    // The result points into widget or aa, so both must outlive it.
    return aa.get(info(t).key);
}

std::string resolved_text(const Document& doc, const Dict& d, std::string_view key) {
    auto v = read::resolved(doc, d, key);
    // s points into v, so v has to stay alive until the text is made. A missing entry and one that
    // is no string both give empty text.
    const PdfString* s = v ? v->as_string() : nullptr;
    return s ? s->to_text() : std::string();
}

Array text_array(const std::vector<std::string>& names) {
    Array out;
    for (const auto& n : names) out.emplace_back(PdfString::text(n));
    return out;
}

// The first field of that qualified name, byte for byte.
const Field* first_named(const std::vector<Field>& fields, const std::string& name) {
    // The result points into the caller's vector, which must be kept as long as the field is used.
    for (const Field& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

}  // namespace

std::optional<Trigger> Trigger::from_id(std::string_view id) {
    for (auto t : kTriggers)
        if (info(t).id == id) return Trigger(t);
    return std::nullopt;
}

std::string_view Trigger::id() const { return info(*this).id; }

std::string_view Trigger::event_name() const { return info(*this).event; }

// A missing or mistyped detail mostly becomes an empty value and still yields an action; only GoTo
// is dropped when its target can't be found. Next is not followed.
std::optional<FieldAction> read(const Document& doc, const Object& action, const std::vector<ObjRef>& pages,
                                DecodeBudget& budget) {
    auto o = doc.resolve(action);
    const Dict* d = read::dict_of(o.get());
    if (!d) return std::nullopt;
    const Object* s = d->get("S");
    auto type = s ? s->as_name() : std::nullopt;
    if (!type) return std::nullopt;
    // A script that can't be read still counts as a JavaScript action, with empty text. The budget
    // is the caller's, so one can span several reads.
    if (*type == "JavaScript") return FieldAction::JavaScript{read::script(doc, *o, budget).value_or("")};
    if (*type == "URI") return FieldAction::URI{resolved_text(doc, *d, "URI")};
    if (*type == "ResetForm") {
        const Object* fields = d->get("Fields");
        return FieldAction::ResetForm{fields ? read::action_fields(doc, *fields) : std::vector<std::string>{}};
    }
    if (*type == "Named") {
        const Object* n = d->get("N");
        auto name = n ? n->as_name() : std::nullopt;
        return FieldAction::Named{name ? dovel_cos::utf8::lossy(*name) : std::string()};
    }
    if (*type == "GoTo") {
        auto dest = read::resolved(doc, *d, "D");
        const Array* a = dest ? dest->as_array() : nullptr;
        // Only an explicit destination array that starts with a page reference is understood; a
        // named destination gives none.
        if (!a || a->empty()) return std::nullopt;
        auto page = a->front().as_ref();
        if (!page) return std::nullopt;
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (pages[i] == *page) return FieldAction::GoTo{i};
        return std::nullopt;
    }
    if (*type == "Hide") {
        const Object* t = d->get("T");
        auto h = read::resolved(doc, *d, "H");
        auto flag = h ? h->as_bool() : std::nullopt;
        return FieldAction::Hide{t ? read::action_fields(doc, *t) : std::vector<std::string>{}, flag.value_or(true)};
    }
    if (*type == "SubmitForm") {
        // F may be a plain string or a file specification dictionary, whose own F then holds the
        // address.
        auto f = read::resolved(doc, *d, "F");
        std::string address;
        if (const PdfString* str = f ? f->as_string() : nullptr) {
            address = str->to_text();
        } else if (const Dict* spec = read::dict_of(f.get())) {
            address = resolved_text(doc, *spec, "F");
        }
        return FieldAction::SubmitForm{std::move(address)};
    }
    // Only the type name survives decoding, which is why set_field_actions never rewrites such an
    // action.
    return FieldAction::Other{dovel_cos::utf8::lossy(*type)};
}

std::expected<TriggerActions, FormError> field_actions(const Document& doc, const std::string& name) {
    const auto fields = read::enumerate(doc).fields;
    const Field* field = first_named(fields, name);
    if (!field) return std::unexpected(FormError::no_such_field(name));
    const auto pages = read::page_refs(doc);
    TriggerActions out;
    // A field without widgets is no error; it just has no actions.
    if (field->widgets.empty()) return out;
    const ObjRef w = field->widgets.front().reference;
    const Dict widget = objects::dict_or_empty(doc, w);
    const Dict aa = dict_copy(doc, widget.get("AA"));
    // One budget covers all the triggers listed here.
    auto budget = read::form_budget();
    for (auto t : kTriggers) {
        const Object* entry = entry_of(t, widget, aa);
        if (!entry) continue;
        // An entry that can't be decoded is left out, so it looks the same as a trigger without an
        // action.
        if (auto action = read(doc, *entry, pages, budget)) out.emplace_back(t, std::move(*action));
    }
    return out;
}

std::vector<std::string> widget_scripts(const Document& doc, ObjRef widget, Trigger trigger) {
    auto o = doc.get(widget.num, widget.generation);
    const Dict* d = read::dict_of(o.get());
    if (!d) return {};
    const Dict aa = dict_copy(doc, d->get("AA"));
    const Object* entry = entry_of(trigger, *d, aa);
    // The entry is copied into an Object of its own, and a trigger without one is passed on as
    // nullopt.
    return scripting::chained_scripts(doc, entry ? std::optional<Object>(*entry) : std::nullopt);
}

std::expected<Dict, FormError> write(const FieldAction& action, const std::vector<ObjRef>& pages) {
    Dict d;
    d.set("Type", Object::name("Action"));
    // Visitor that fills the dictionary through its reference, which is why the operators can be
    // const. It has one overload per alternative of the variant, so a new action type won't
    // compile until it is handled here.
    struct Fill {
        Dict& d;
        const std::vector<ObjRef>& pages;
        std::expected<void, FormError> operator()(const FieldAction::JavaScript& a) const {
            d.set("S", Object::name("JavaScript"));
            d.set("JS", Object(PdfString::text(a.script)));
            return {};
        }
        std::expected<void, FormError> operator()(const FieldAction::URI& a) const {
            d.set("S", Object::name("URI"));
            // PDF keeps a URI as a byte string, so it doesn't go through PdfString::text as the
            // script does.
            d.set("URI", Object(PdfString::from_bytes(a.address)));
            return {};
        }
        std::expected<void, FormError> operator()(const FieldAction::ResetForm& a) const {
            d.set("S", Object::name("ResetForm"));
            // Without Fields the action resets the whole form, and read turns the missing entry
            // back into an empty list.
            if (!a.names.empty()) d.set("Fields", Object(text_array(a.names)));
            return {};
        }
        std::expected<void, FormError> operator()(const FieldAction::Named& a) const {
            d.set("S", Object::name("Named"));
            d.set("N", Object::name(a.name));
            return {};
        }
        std::expected<void, FormError> operator()(const FieldAction::GoTo& a) const {
            // The index is 0-based but the message counts from 1: page index 3 in a three-page
            // document is refused as page 4.
            if (a.page >= pages.size()) {
                return std::unexpected(FormError::invalid(fmt::format("the document has no page {}", a.page + 1)));
            }
            d.set("S", Object::name("GoTo"));
            d.set("D", Object(Array{Object(pages[a.page]), Object::name("Fit")}));
            return {};
        }
        std::expected<void, FormError> operator()(const FieldAction::Hide& a) const {
            d.set("S", Object::name("Hide"));
            d.set("T", Object(text_array(a.names)));
            d.set("H", Object(a.hide));
            return {};
        }
        std::expected<void, FormError> operator()(const FieldAction::SubmitForm& a) const {
            d.set("S", Object::name("SubmitForm"));
            // The address goes into a URL file specification, from whose inner F read gets it
            // back.
            Dict spec;
            spec.set("FS", Object::name("URL"));
            spec.set("F", Object(PdfString::from_bytes(a.address)));
            d.set("F", Object(std::move(spec)));
            d.set("Flags", Object(kSubmitFlags));
            return {};
        }
        std::expected<void, FormError> operator()(const FieldAction::Other& a) const {
            d.set("S", Object::name(a.type));
            return {};
        }
    };
    if (auto r = std::visit(Fill{d, pages}, action.v); !r) return std::unexpected(r.error());
    return d;
}

std::expected<void, FormError> set_field_actions(Document& doc, const std::string& name,
                                                 const TriggerActions& actions) {
    const auto fields = read::enumerate(doc).fields;
    const Field* field = first_named(fields, name);
    if (!field) return std::unexpected(FormError::no_such_field(name));
    const auto pages = read::page_refs(doc);
    auto budget = read::form_budget();
    // Each widget is compared and rewritten by itself, since widgets of one field may carry
    // different actions.
    for (const Widget& w : field->widgets) {
        const Dict widget = objects::dict_or_empty(doc, w.reference);
        // aa and a_slot are working copies: the trigger loop edits them, and the widget gets them
        // in a single change afterwards. Keys in AA that belong to none of the six triggers are
        // carried along untouched.
        Dict aa = dict_copy(doc, widget.get("AA"));
        std::optional<Object> a_slot;
        if (const Object* a = widget.get("A")) a_slot = *a;
        for (auto t : kTriggers) {
            const FieldAction* wanted = nullptr;
            for (const auto& [trigger, action] : actions) {
                if (trigger == Trigger(t)) {
                    wanted = &action;
                    break;
                }
            }
            // Must come before any edit: an Other holds just a type name, so writing it would lose
            // the rest of the existing action.
            if (wanted && std::holds_alternative<FieldAction::Other>(wanted->v)) continue;
            const std::string key(info(t).key);
            std::optional<Object> current;
            // Same precedence as entry_of, but on the working copies.
            if (t == Trigger::MouseUp && a_slot) {
                current = a_slot;
            } else if (const Object* e = aa.get(key)) {
                current = *e;
            }
            if (wanted && current) {
                auto now = read(doc, *current, pages, budget);
                // An equal action stays as it is, which keeps its object and any entries that
                // FieldAction doesn't carry.
                if (now && *now == *wanted) continue;
            }
            if (!wanted) {
                // Mouse up can be stored in two places. Clearing A alone would let an action under
                // AA U take over.
                if (t == Trigger::MouseUp) a_slot.reset();
                aa.remove(key);
                continue;
            }
            auto fresh = write(*wanted, pages);
            // This refuses a GoTo past the last page. read never returns such a page, so the
            // comparison above can't skip it, and the error comes at the first widget, before any
            // widget is altered.
            if (!fresh) return std::unexpected(fresh.error());
            if (current) {
                // The rest of the chain hangs on the old action's Next. It is moved to the
                // replacement, so only the first action of a chain changes.
                auto old = doc.resolve(*current);
                const Dict* od = read::dict_of(old.get());
                if (const Object* next = od ? od->get("Next") : nullptr) fresh->set("Next", *next);
            }
            // The new action becomes an object of its own, with generation 0, and the widget only
            // refers to it.
            const ObjRef ref{doc.add(Object(std::move(*fresh))), 0};
            if (t == Trigger::MouseUp) {
                // A new mouse up action goes into A even if the old one was under AA U; the U
                // entry is removed so that just one remains.
                a_slot = Object(ref);
                aa.remove("U");
            } else {
                aa.set(key, Object(ref));
            }
        }
        auto r = objects::change(doc, w.reference, [&](Dict& d) {
            if (a_slot) {
                d.set("A", *a_slot);
            } else {
                d.remove("A");
            }
            // An AA left without entries is removed instead of being written empty. Otherwise it
            // is stored directly in the widget, even if it was a separate object before.
            if (aa.empty()) {
                d.remove("AA");
            } else {
                d.set("AA", Object(aa));
            }
        });
        // Stops at the first widget that can't be changed; those before it already have their new
        // actions.
        if (!r) return r;
    }
    return {};
}

}  // namespace dovel_forms::actions
