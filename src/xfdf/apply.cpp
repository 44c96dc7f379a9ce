/*
 * Writes imported field entries into a document's form. apply_values reads the form once, finds
 * each entry's field by name, lets value_for turn the entry's texts into a value fitting the
 * field's kind, and passes that to set_value_in. Flags live both in the document and in the
 * NamedFields reading, so unlocking and relocking a read-only field has to change both.
 */
#include "xfdf/apply.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <unordered_map>

#include "forms/field.h"
#include "forms/read/lookups.h"
#include "forms/scripting.h"
#include "forms/values.h"

namespace dovel_xfdf {

using dovel_cos::object::Object;
using dovel_forms::Field;
using dovel_forms::FieldKind;
using dovel_forms::FieldValue;

namespace {

// Separator of the values of a multiple selection given as one text.
constexpr std::string_view kListSeparator = ", ";

// An empty text counts as no choice: a single empty value yields an empty list and so clears the
// selection.
std::vector<std::string> non_empty(const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& v : values)
        if (!v.empty()) out.push_back(v);
    return out;
}

// A multiple selection may arrive as one text. "Red, Blue" becomes two choices, unless an option's
// first member is exactly "Red, Blue", in which case it stays whole. Entries with several values
// are never split.
std::vector<std::string> list_choices(const Field& field, const FieldEntry& entry) {
    const bool multi = field.flags & dovel_forms::kFlagMultiSelect;
    if (multi && entry.values.size() == 1) {
        const std::string& whole = entry.values.front();
        const bool is_option = std::any_of(field.options.begin(), field.options.end(),
                                           [&](const auto& o) { return o.first == whole; });
        if (!is_option) {
            std::vector<std::string> pieces;
            std::size_t at = 0;
            // Empty pieces are dropped: "A, , B" yields A and B. The last piece has no separator
            // after it, so the exit test comes after the piece is stored.
            while (true) {
                const auto next = whole.find(kListSeparator, at);
                std::string piece = whole.substr(at, next == std::string::npos ? std::string::npos : next - at);
                if (!piece.empty()) pieces.push_back(std::move(piece));
                if (next == std::string::npos) break;
                at = next + kListSeparator.size();
            }
            return pieces;
        }
    }
    return non_empty(entry.values);
}

// No value means the kind cannot be filled in, and the caller then skips the entry without
// reporting it. An entry without values acts like an empty text, which empties a text field and
// deselects a radio group.
std::optional<FieldValue> value_for(const Field& field, const FieldEntry& entry) {
    const std::string first = entry.values.empty() ? std::string() : entry.values.front();
    switch (field.kind) {
        case FieldKind::Text: return FieldValue::Text{first};
        case FieldKind::CheckBox: return field.check_box_value(first);
        case FieldKind::Radio:
            if (first.empty() || first == "Off") return FieldValue::Radio{std::nullopt};
            return FieldValue::Radio{first};
        case FieldKind::Combo: return FieldValue::Choice{non_empty(entry.values)};
        case FieldKind::List: return FieldValue::Choice{list_choices(field, entry)};
        case FieldKind::PushButton:
        case FieldKind::Signature: return std::nullopt;
    }
    return std::nullopt;
}

// Stores `flags` as the field dictionary's Ff; nothing when it is not a
// dictionary. A failure to store is ignored: the value is still set.
void store_flags(dovel_cos::document::Document& doc, const Field& field, std::uint32_t flags) {
    const auto ref = field.reference;
    auto loaded = doc.try_get_reference(ref.num, ref.generation);
    if (!loaded || !*loaded) return;
    // Edits a copy and puts it back under the same number and generation. The field may also be a
    // stream, whose dictionary then takes the flags.
    Object copy = **loaded;
    dovel_cos::object::Dict* d = copy.as_dict_mut();
    if (!d) {
        if (auto* s = copy.as_stream_mut()) d = &s->dict;
    }
    if (!d) return;
    d->set("Ff", Object::integer(static_cast<std::int64_t>(flags)));
    (void)doc.set_existing(ref.num, ref.generation, std::move(copy));
}

}  // namespace

void apply_values(dovel_cos::document::Document& doc, const std::vector<FieldEntry>& entries, Report& report) {
    if (entries.empty()) return;
    auto named = dovel_forms::values::NamedFields::read(doc);
    // The form as read at the start: kinds, flags and options of the first
    // field of each name.
    std::unordered_map<std::string, Field> first;
    // try_emplace keeps the first field of a name. These are copies, so their flags still hold the
    // original bits after the flags in named.fields change, and the relocking below relies on
    // that.
    for (const auto& f : named.fields) first.try_emplace(f.name, f);
    dovel_forms::scripting::NoScripts none;
    for (const auto& entry : entries) {
        auto it = first.find(entry.name);
        if (it == first.end()) continue;
        const Field& field = it->second;
        if (entry.unreadable) {
            if (field.kind != FieldKind::PushButton && field.kind != FieldKind::Signature)
                report.not_set.push_back(fmt::format("{} is given a value that is not a text, a name or a list",
                                                     dovel_forms::quote(entry.name)));
            continue;
        }
        // A name that occurs twice is written twice: the later value is set over the earlier one,
        // and report.fields counts both writes.
        auto value = value_for(field, entry);
        if (!value) continue;
        const bool read_only = field.flags & dovel_forms::kFlagReadOnly;
        // set_value_in gets both doc and named, so the lock is lifted in both. Other fields of the
        // same name with a different reference keep theirs.
        if (read_only) {
            store_flags(doc, field, field.flags & ~dovel_forms::kFlagReadOnly);
            for (auto p : named.index[entry.name]) {
                if (named.fields[p].reference == field.reference) named.fields[p].flags &= ~dovel_forms::kFlagReadOnly;
            }
        }
        auto written = dovel_forms::values::set_value_in(doc, named, entry.name, *value, none);
        if (written) {
            ++report.fields;
        } else {
            report.refused.push_back(entry.name);
            report.not_set.push_back(written.error().message());
        }
        // Runs after a refusal as well as a success; an early exit between the unlocking and this
        // point would leave the field writable.
        if (read_only) {
            store_flags(doc, field, field.flags);
            for (auto p : named.index[entry.name]) {
                if (named.fields[p].reference == field.reference) named.fields[p].flags = field.flags;
            }
        }
    }
}

}  // namespace dovel_xfdf
