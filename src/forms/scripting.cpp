#include "forms/scripting.h"

#include <algorithm>

#include <fmt/format.h>

#include <string_view>
#include <unordered_map>

#include "forms/author/look.h"
#include "forms/read/reader.h"
#include "forms/script_looks.h"
#include "forms/scripts.h"
#include "forms/values.h"
#include "forms/values/objects.h"

namespace dovel_forms::scripting {

std::string_view event_name(EventKind kind) {
    switch (kind) {
        case EventKind::Keystroke: return "Keystroke";
        case EventKind::Validate: return "Validate";
        case EventKind::Calculate: return "Calculate";
        case EventKind::Format: return "Format";
    }
    return "Keystroke";
}

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
namespace change_objects = values::objects;

// The fields of one call, found by reference or by first name.
struct ChangeTargets {
    std::vector<Field> fields;
    std::unordered_map<std::string_view, std::size_t> first_named;
    std::unordered_map<ObjRef, std::size_t> by_ref;

    void index() {
        first_named.clear();
        by_ref.clear();
        first_named.reserve(fields.size());
        by_ref.reserve(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            first_named.try_emplace(fields[i].name, i);
            by_ref.try_emplace(fields[i].reference, i);
        }
    }
    const Field* find(const FieldChange& c) const {
        if (c.field_ref) {
            auto it = by_ref.find(*c.field_ref);
            if (it == by_ref.end() || fields[it->second].name != c.name) return nullptr;
            return &fields[it->second];
        }
        auto it = first_named.find(c.name);
        return it == first_named.end() ? nullptr : &fields[it->second];
    }
};

std::expected<void, FormError> set_items(Document& doc, const Field& field,
                                         const std::vector<std::pair<std::string, std::string>>& items) {
    if (field.kind != FieldKind::Combo && field.kind != FieldKind::List) {
        return std::unexpected(
            FormError::invalid(fmt::format("{} is not a combo box or list box: it has no items to set", field.name)));
    }
    if (items.size() > kMaxScriptItems) {
        return std::unexpected(
            FormError::invalid(fmt::format("a script may give a field at most {} items", kMaxScriptItems)));
    }
    Array opt;
    opt.reserve(items.size());
    for (const auto& [exported, shown] : items) {
        if (exported == shown) {
            opt.push_back(change_objects::text(shown));
        } else {
            opt.push_back(Object(Array{change_objects::text(exported), change_objects::text(shown)}));
        }
    }
    auto stored = change_objects::change(doc, field.reference, [&](Dict& d) {
        d.set("Opt", Object(std::move(opt)));
        d.remove("I");
    });
    if (!stored) return stored;
    return author::look::redraw_widgets_target(doc, field.name, field.reference, std::nullopt);
}

// The action key of a widget trigger; none for a field script event.
std::optional<std::string_view> widget_trigger_key(std::string_view trigger) {
    if (trigger == "MouseDown") return "D";
    if (trigger == "MouseEnter") return "E";
    if (trigger == "MouseExit") return "X";
    if (trigger == "OnFocus") return "Fo";
    if (trigger == "OnBlur") return "Bl";
    return std::nullopt;
}

std::optional<std::string_view> field_event_of(std::string_view trigger) {
    if (trigger == "Keystroke") return "keystroke";
    if (trigger == "Format") return "format";
    if (trigger == "Validate") return "validate";
    if (trigger == "Calculate") return "calculate";
    if (trigger == "MouseUp") return "mouse_up";
    return std::nullopt;
}

std::expected<void, FormError> set_action(Document& doc, const Field& field, const std::string& trigger,
                                          const std::string& script) {
    if (auto event = field_event_of(trigger)) return set_script_of(doc, field, std::string(*event), script);
    const auto key = widget_trigger_key(trigger);
    if (!key) return std::unexpected(FormError::invalid(fmt::format("unknown action trigger {}", quote(trigger))));
    Dict action;
    action.set("S", Object::name("JavaScript"));
    action.set("JS", change_objects::text(script));
    const ObjRef made{doc.add(Object(std::move(action))), 0};
    for (const auto& w : field.widgets) {
        auto o = change_objects::editable(doc, w.reference);
        if (!o) return std::unexpected(o.error());
        Dict& d = change_objects::dict_in(*o);
        Dict aa;
        if (const Object* entry = d.get("AA")) {
            auto resolved = doc.resolve(*entry);
            if (const auto* ad = resolved->as_dict()) aa = *ad;
        }
        aa.set(*key, Object(made));
        d.set("AA", Object(std::move(aa)));
        if (auto r = change_objects::store(doc, w.reference, std::move(*o)); !r) return r;
    }
    return {};
}

bool is_source(const Field& field, const std::string& source, std::optional<ObjRef> source_ref) {
    return source_ref ? field.reference == *source_ref : field.name == source;
}

std::expected<void, FormError> set_values(Document& doc, const Field& field, const FieldChange& change,
                                          Scripts& scripts) {
    const auto& given = *change.values;
    if (given == field.values) return {};
    const auto first = [&]() -> std::optional<std::string_view> {
        if (given.empty()) return std::nullopt;
        return std::string_view(given.front());
    };
    FieldValue value;
    switch (field.kind) {
        case FieldKind::Text: value = FieldValue::Text{given.empty() ? std::string() : given.front()}; break;
        case FieldKind::CheckBox: value = field.check_box_value(first()); break;
        case FieldKind::Radio:
            value = FieldValue::Radio{given.empty() ? std::nullopt : std::optional<std::string>(given.front())};
            break;
        case FieldKind::Combo:
        case FieldKind::List: value = FieldValue::Choice{given}; break;
        case FieldKind::PushButton:
        case FieldKind::Signature: return {};
    }
    // Written as the script meant it: no checks of the field's own scripts
    // and no toggle-to-off rule in the way.
    Field plain = field;
    plain.flags &= ~kFlagNoToggleToOff;
    const bool xfa_date = plain.actions.xfa_date;
    plain.actions = af::Actions{};
    plain.actions.xfa_date = xfa_date;
    NoScripts none;
    if (auto r = values::write_value_impl(doc, plain, value, none, false); !r) return r;
    if (change.reformat) return values::redraw(doc, field, given, scripts);
    return {};
}

std::expected<void, FormError> set_flags(Document& doc, const Field& field, const FieldChange& change) {
    std::uint32_t flags = field.flags;
    const auto apply = [&](const std::optional<bool>& on, std::uint32_t bit) {
        if (!on) return;
        flags = *on ? (flags | bit) : (flags & ~bit);
    };
    apply(change.read_only, kFlagReadOnly);
    apply(change.required, kScriptFlagRequired);
    if (flags == field.flags) return {};
    return change_objects::change(doc, field.reference,
                                  [&](Dict& d) { d.set("Ff", Object::integer(static_cast<std::int64_t>(flags))); });
}

std::expected<void, FormError> set_display(Document& doc, const Field& field, std::uint32_t display) {
    constexpr std::int64_t kHidden = 0x2, kPrint = 0x4, kNoView = 0x20;
    for (const auto& w : field.widgets) {
        auto o = doc.get(w.reference.num, w.reference.generation);
        const Dict* d = o->as_dict() ? o->as_dict() : o->as_stream() ? &o->as_stream()->dict : nullptr;
        std::int64_t old = 0;
        if (d) {
            if (const Object* f = d->get("F")) old = f->as_int().value_or(0);
        }
        std::int64_t flags = old & ~(kHidden | kPrint | kNoView);
        switch (display) {
            case 1: flags |= kHidden | kPrint; break;
            case 2: break;
            case 3: flags |= kPrint | kNoView; break;
            default: flags |= kPrint; break;
        }
        if (flags == old) continue;
        if (auto r = change_objects::change(doc, w.reference, [&](Dict& wd) { wd.set("F", Object::integer(flags)); });
            !r) {
            return r;
        }
    }
    return {};
}

}  // namespace

std::expected<void, FormError> apply_changes(Document& doc, const std::vector<FieldChange>& changes,
                                             const std::string& source, std::optional<ObjRef> source_ref,
                                             Scripts& scripts) {
    if (changes.empty()) return {};
    if (auto r = check_script_colors(changes); !r) return r;
    ChangeTargets targets{read::fields(doc), {}, {}};
    if (targets.fields.empty()) return {};
    targets.index();
    MkShares shares;
    if (std::any_of(changes.begin(), changes.end(),
                    [](const FieldChange& c) { return c.border_color || c.fill_color; })) {
        shares = mk_shares(doc, targets.fields);
    }
    for (const auto& change : changes) {
        const Field* found = targets.find(change);
        if (!found) continue;
        Field field = *found;
        if (change.items) {
            if (auto r = set_items(doc, field, *change.items); !r) return r;
            targets.fields = read::fields(doc);
            targets.index();
            if (auto it = targets.by_ref.find(field.reference); it != targets.by_ref.end()) {
                field = targets.fields[it->second];
            }
        }
        for (const auto& [trigger, script] : change.actions) {
            if (auto r = set_action(doc, field, trigger, script); !r) return r;
        }
        if (change.values && !is_source(field, source, source_ref)) {
            if (auto r = set_values(doc, field, change, scripts); !r) return r;
        }
        if (auto r = set_flags(doc, field, change); !r) return r;
        if (change.display && !field.widgets.empty()) {
            if (auto r = set_display(doc, field, *change.display); !r) return r;
        }
        if (auto r = apply_looks(doc, field, change, shares); !r) return r;
    }
    return {};
}

std::expected<void, FormError> apply_script_changes(dovel_cos::document::Document& doc,
                                                    const std::vector<FieldChange>& changes, Scripts& scripts) {
    if (auto r = apply_changes(doc, changes, "", std::nullopt, scripts); !r) return r;
    if (std::any_of(changes.begin(), changes.end(), [](const FieldChange& c) { return c.values.has_value(); })) {
        auto n = values::recalculate_values(doc, scripts, nullptr);
        if (!n) return std::unexpected(n.error());
    }
    return {};
}

}  // namespace dovel_forms::scripting
