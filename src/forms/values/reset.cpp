// Reset: fields back to their defaults, written quietly, one recalculation,
// then the changed text and choice fields redrawn.
#include <algorithm>
#include <unordered_set>

#include "forms/appearance/toolkit.h"
#include "forms/read/reader.h"
#include "forms/values.h"

namespace dovel_forms::values {

namespace {

// True when a reset would change the field. With a default, that means the values read differ from
// it, or V is held in a non-empty stream, which is rewritten even when the values compare equal.
bool needs_reset(const Document& doc, const Field& field) {
    if (!field.defaults.empty()) {
        if (field.values != field.defaults) return true;
        return unread_stream(doc, field.reference, "V");
    }
    // No default was read, yet DV is a non-empty stream. The field is left alone, because
    // default_of would take the default as empty and clear it.
    if (unread_stream(doc, field.reference, "DV")) return false;
    // With no default at all, a reset is needed only if there is something to clear.
    return !field.values.empty() || unread_stream(doc, field.reference, "V");
}

// Text, check box and radio fields use the first default; choice fields take them all. Without a
// default the result is empty text, no radio state or no choices, which the writer stores as a
// cleared field.
std::optional<FieldValue> default_of(const Field& field) {
    const std::optional<std::string> first =
        field.defaults.empty() ? std::nullopt : std::optional<std::string>(field.defaults.front());
    switch (field.kind) {
        case FieldKind::Text: return FieldValue::Text{first.value_or("")};
        case FieldKind::CheckBox: return field.check_box_value(first);
        case FieldKind::Radio: return FieldValue::Radio{first};
        case FieldKind::Combo:
        case FieldKind::List: return FieldValue::Choice{field.defaults};
        case FieldKind::PushButton:
        case FieldKind::Signature: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::pair<std::uint64_t, std::uint64_t>, FormError> reset_with_formatting(
    Document& doc, const std::optional<std::vector<std::string>>& names, Scripts& scripts,
    bool calculate_with_scripts) {
    const appearance::FontCacheScope fonts;
    const auto fields = read::fields(doc);
    if (fields.empty()) return std::unexpected(FormError::no_fields());
    std::unordered_set<std::string> wanted;
    if (names) {
        std::unordered_set<std::string_view> known;
        for (const auto& f : fields) known.insert(f.name);
        // Names are checked before the first write, so one unknown name ends the call with no
        // field reset.
        for (const auto& n : *names) {
            if (!known.contains(n)) return std::unexpected(FormError::no_such_field(n));
            wanted.insert(n);
        }
    }
    scripting::NoScripts none;
    RefSet redraw_set;
    std::uint64_t count = 0;
    for (const Field& field : fields) {
        if (names && !wanted.contains(field.name)) continue;
        if (field.kind == FieldKind::PushButton || field.kind == FieldKind::Signature) continue;
        // A read-only field keeps its value, whatever its kind.
        if (field.flags & kFlagReadOnly) continue;
        if (!needs_reset(doc, field)) continue;
        auto value = default_of(field);
        if (!value) continue;
        Field copy = field;
        // radio_path refuses to clear a selected group that has this flag. Dropping it from the
        // copy lets a group without a default go back to no selection.
        copy.flags &= ~kFlagNoToggleToOff;
        auto r = write_value_impl(doc, copy, *value, scripts, true);
        if (!r) {
            // A radio group gives this error when a read-only button would have to change. It is
            // skipped and not counted; other errors end the reset with earlier fields already
            // written.
            if (r.error().is<FormError::ReadOnly>()) continue;
            return std::unexpected(r.error());
        }
        ++count;
        // Check boxes and radio groups are left out because set_states has already switched their
        // appearance states.
        if (field.kind == FieldKind::Text || field.kind == FieldKind::Combo || field.kind == FieldKind::List) {
            redraw_set.insert(field.reference);
        }
    }
    auto recalculated = recalculate_values(doc, calculate_with_scripts ? scripts : none, &redraw_set);
    if (!recalculated) return std::unexpected(recalculated.error());
    if (!redraw_set.empty()) {
        // Read again, since the first list still holds the values from before the reset and the
        // recalculation.
        for (const Field& field : read::fields(doc)) {
            if (!redraw_set.contains(field.reference)) continue;
            Scripts& hook = scripts.stopped() ? static_cast<Scripts&>(none) : scripts;
            if (auto r = redraw(doc, field, field.values, hook); !r) return std::unexpected(r.error());
        }
    }
    // First the number of fields reset, then what the recalculation returned.
    return std::pair{count, *recalculated};
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, FormError> reset_with_counts(
    Document& doc, const std::optional<std::vector<std::string>>& names) {
    scripting::NoScripts none;
    return reset_with_formatting(doc, names, none, true);
}

std::expected<std::uint64_t, FormError> reset(Document& doc, const std::optional<std::vector<std::string>>& names) {
    auto r = reset_with_counts(doc, names);
    if (!r) return std::unexpected(r.error());
    return r->first;
}

}  // namespace dovel_forms::values
