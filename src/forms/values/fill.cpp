// Filling fields by name: the field that takes the value, the form's
// default fonts made indirect, and the namesakes kept in step.
#include <algorithm>

#include "forms/appearance/toolkit.h"
#include "forms/calc_order.h"
#include "forms/author/tree.h"
#include "forms/read/lookups.h"
#include "forms/read/reader.h"
#include "forms/read/values.h"
#include "forms/values.h"
#include "forms/values/objects.h"

namespace dovel_forms::values {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

namespace {

// Dictionaries of one Parent chain a signature test looks at.
constexpr std::size_t kMaxSignedChain = 65;

// Walks from the field up its Parent chain and answers true at the first dictionary whose V is
// there and not null, so a value held by a parent counts for the field too. The bound on the steps
// makes a chain that loops come to an end, with false.
bool signed_field(const Document& doc, const Field& field) {
    ObjRef at = field.reference;
    for (std::size_t n = 0; n < kMaxSignedChain; ++n) {
        auto o = doc.get(at.num, at.generation);
        const Dict* d = read::dict_of(o.get());
        if (!d) return false;
        // A V that resolves to null counts as absent, and the search goes on with the parent.
        if (auto v = read::resolved(doc, *d, "V"); v && !v->is_null()) return true;
        auto parent = d->reference("Parent");
        if (!parent) return false;
        at = *parent;
    }
    return false;
}

// The written text of a Text or Radio value, when it has one.
std::optional<std::string> given_text(const FieldValue& value) {
    // A value of another alternative gives nullopt, and `fill_among` then keeps the first field of
    // the name as its target.
    if (const auto* t = std::get_if<FieldValue::Text>(&value.v)) return t->text;
    if (const auto* r = std::get_if<FieldValue::Radio>(&value.v)) return r->state;
    return std::nullopt;
}

// Whether the DR fonts of the form dictionary hold a font dictionary given
// directly: the one case in which `inline_fonts_as_objects` changes
// anything, looked at without copying the form dictionary.
bool inline_form_font(const Document& doc, const Dict& acroform) {
    auto dr = read::resolved(doc, acroform, "DR");
    const Dict* dr_dict = read::dict_of(dr.get());
    if (!dr_dict) return false;
    auto fonts = read::resolved(doc, *dr_dict, "Font");
    const Dict* font_dict = read::dict_of(fonts.get());
    if (!font_dict) return false;
    // An entry that refers to a font object holds no direct dictionary, so `as_dict` is null for
    // it. One direct entry among many is enough, and an empty Font dictionary gives false.
    return std::any_of(font_dict->begin(), font_dict->end(), [](const auto& entry) { return entry.second.as_dict(); });
}

// Returns success with nothing written where there is no catalog, no form or no direct font. The
// form may sit in the catalog itself or be an object of its own, and the edited copy goes back to
// wherever it came from.
Written normalise_form_fonts(Document& doc) {
    auto root = doc.trailer.reference("Root");
    if (!root) return {};
    auto catalog = doc.get(root->num, root->generation);
    const Dict* cat = read::dict_of(catalog.get());
    const Object* form = cat ? cat->get("AcroForm") : nullptr;
    if (!form) return {};
    if (const auto* direct = form->as_dict()) {
        // The look comes before the copy, so a form whose fonts are objects already is not copied.
        if (!inline_form_font(doc, *direct)) return {};
        Dict acroform = *direct;
        auto [dr, fonts] = author::tree::form_fonts(doc, acroform);
        if (!author::tree::inline_fonts_as_objects(doc, fonts)) return {};
        author::tree::store_form_fonts(doc, acroform, std::move(dr), std::move(fonts));
        // A direct form has no object number of its own, so the edited copy goes back by way of
        // the catalog, which is the object rewritten.
        return objects::change(doc, *root, [&](Dict& c) { c.set("AcroForm", Object(std::move(acroform))); });
    }
    auto ref = form->as_ref();
    if (!ref) return {};
    auto o = doc.get(ref->num, ref->generation);
    const Dict* stored = read::dict_of(o.get());
    if (!stored || !inline_form_font(doc, *stored)) return {};
    // Copies the whole object and not just its dictionary, so a form kept as a stream is stored
    // back as one; `dict_in` gives the dictionary inside the copy for editing.
    Object copy = *o;
    Dict& acroform = objects::dict_in(copy);
    auto [dr, fonts] = author::tree::form_fonts(doc, acroform);
    if (!author::tree::inline_fonts_as_objects(doc, fonts)) return {};
    author::tree::store_form_fonts(doc, acroform, std::move(dr), std::move(fonts));
    return objects::store(doc, *ref, std::move(copy));
}

// Brings one namesake to the value the target now holds. It must run after the target was written,
// since it reads the target's stored dictionary. `written` holds the values as read back from the
// document; empty means no value or, for a button, off.
Written sync_namesake(Document& doc, const Field& target, const Field& other, const std::vector<std::string>& written,
                      Scripts& scripts) {
    switch (other.kind) {
        case FieldKind::Text:
        case FieldKind::Combo:
        case FieldKind::List: {
            // Held as a copy, because the lambda below reads it while the document is being
            // changed.
            const Dict stored = objects::dict_or_empty(doc, target.reference);
            std::optional<std::vector<std::uint64_t>> mapped;
            if (other.kind != FieldKind::Text) {
                if (auto listed = read::listed_indices(doc, stored, target.options.size())) {
                    mapped = option_positions_in(*listed, target.options, other.options);
                    if (mapped) std::sort(mapped->begin(), mapped->end());
                }
            }
            auto r = objects::change(doc, other.reference, [&](Dict& d) {
                // V is copied as stored, whatever its type, and its absence is copied too, so
                // clearing the target clears the namesake.
                if (const Object* v = stored.get("V")) d.set("V", *v);
                else d.remove("V");
                if (mapped) {
                    Array a;
                    for (auto p : *mapped) a.push_back(Object::integer(static_cast<std::int64_t>(p)));
                    d.set("I", Object(std::move(a)));
                } else {
                    d.remove("I");
                }
                // RV holds the rich text of the old value and would contradict the new V.
                d.remove("RV");
            });
            if (!r) return r;
            // `other` still carries the values from before the write, so the drawing works from a
            // copy with the new values and selection filled in.
            Field shown = other;
            shown.values = written;
            if (other.kind != FieldKind::Text) shown.selected = read::selected_options(other.options, written, mapped);
            return redraw(doc, shown, written, scripts);
        }
        case FieldKind::CheckBox: {
            // An empty state turns the box off. To turn it on, the box takes the first on state
            // among its own widgets, since namesakes may call theirs differently; "Yes" serves
            // when no widget has one.
            std::optional<std::string> state;
            if (!written.empty()) {
                state = "Yes";
                for (const auto& w : other.widgets) {
                    if (w.on_state) {
                        state = *w.on_state;
                        break;
                    }
                }
            }
            return set_states(doc, other, state, std::nullopt);
        }
        case FieldKind::Radio: {
            const bool has = !written.empty() && std::any_of(other.widgets.begin(), other.widgets.end(),
                                                             [&](const Widget& w) { return w.on_state == written[0]; });
            if (auto r = set_states(doc, other, has ? std::optional(written[0]) : std::nullopt, std::nullopt); !r) {
                return r;
            }
            // V is written even when no button of this group matches: with b written, a group that
            // has just the state a goes off, yet its V becomes /b. With nothing written, the
            // states set above are all that changes.
            if (written.empty()) return {};
            const Object name = Object::name(name_bytes(written[0]));
            return objects::change(doc, other.reference, [&](Dict& d) { d.set("V", name); });
        }
        case FieldKind::PushButton:
        case FieldKind::Signature: return {};
    }
    return {};
}

// The signature fields of a field list, whose signing `fill` looks at on
// every write.
std::vector<const Field*> signature_fields(const std::vector<Field>& fields) {
    // The pointers lead into `fields`, so that list has to outlive the result and must not be
    // resized meanwhile.
    std::vector<const Field*> out;
    for (const auto& f : fields)
        if (f.kind == FieldKind::Signature) out.push_back(&f);
    return out;
}

// Declared here because its callers come before the definition. The unnamed namespace reopened
// below is the same one, so both name one function.
Written fill_among(Document& doc, const std::vector<Field>& fields, const std::vector<const Field*>& signatures,
                   const std::vector<std::size_t>& positions, const std::string& name, const FieldValue& value,
                   Scripts& scripts);

}  // namespace

NamedFields NamedFields::read(const Document& doc) {
    NamedFields out;
    out.fields = read::fields(doc);
    out.reindex();
    return out;
}

// Rebuilds every lookup from `fields`. They hold positions in that vector, so this must run again
// after fields are added, removed, reordered or renamed. A change of values alone, as
// `refresh_values` makes, leaves them valid.
void NamedFields::reindex() {
    index.clear();
    table.clear();
    by_ref.clear();
    signatures.clear();
    table.reserve(fields.size());
    calculated = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].kind == FieldKind::Signature) signatures.push_back(i);
        // Namesakes share one entry whose positions rise in form order, so its front is the form's
        // first field of that name.
        index[fields[i].name].push_back(i);
        table.emplace_back(fields[i].name, i);
        by_ref.emplace(fields[i].reference, i);
        if (calc_order::has_calculation(fields[i])) calculated = true;
    }
    // Sorting by name puts names with the same beginning, such as in.x and in.y, side by side.
    std::sort(table.begin(), table.end());
}

// Brings a field read earlier up to date with what the document stores now: its values, its
// selection and the state of its widgets. Kind, flags and options are used as they are and not
// read again.
void refresh_values(const Document& doc, Field& field) {
    const Dict own = objects::dict_or_empty(doc, field.reference);
    // V is inherited along the Parent chain, as the reader takes it.
    std::optional<Object> v;
    for (const ObjRef at : field_chain(doc, field.reference)) {
        auto o = doc.get(at.num, at.generation);
        const Dict* d = read::dict_of(o.get());
        if (!d) break;
        // The nearest dictionary with a V entry decides. The value is copied because `o` goes away
        // at the end of the step.
        if (const Object* found = d->get("V")) {
            v = *found;
            break;
        }
    }
    auto budget = read::form_budget();
    field.values = read::values_of(doc, v ? &*v : nullptr, budget);
    // A list box without the multi-select flag keeps one choice at most, so values after the first
    // are cut. `value_array` still records the stored form: a V of [(a) (c)] leaves the value a
    // and the flag true.
    const bool single_list = field.kind == FieldKind::List && !(field.flags & kFlagMultiSelect);
    if (single_list) {
        field.value_array = false;
        if (v) {
            auto resolved = doc.resolve(*v);
            field.value_array = resolved && resolved->as_array();
        }
        if (field.values.size() > 1) field.values.erase(field.values.begin() + 1, field.values.end());
    }
    if (field.kind == FieldKind::Combo || field.kind == FieldKind::List) {
        field.selected = read::selected_options(field.options, field.values,
                                                read::listed_indices(doc, own, field.options.size()));
        if (single_list && field.selected.size() > 1) field.selected.erase(field.selected.begin() + 1, field.selected.end());
    }
    for (auto& w : field.widgets) {
        const Dict d = objects::dict_or_empty(doc, w.reference);
        auto as = d.name("AS");
        w.state = as ? std::optional<std::string>(name_text(*as)) : std::nullopt;
        // A list box's widget keeps its scroll position (TI) in step.
        if (field.kind == FieldKind::List) w.list_rows = appearance::list_rows_of(doc, field.da, &own, d);
    }
}

// Writes one value through an index the caller keeps, so a run of writes need not read the form
// afresh each time. The fill comes first, then the refresh of the fields of that name, then the
// recalculation, which a refused write does not reach.
Written set_value_in(Document& doc, NamedFields& named, const std::string& name, const FieldValue& value,
                     Scripts& scripts) {
    const appearance::FontCacheScope fonts;
    if (named.fields.empty()) return std::unexpected(FormError::no_fields());
    // A name the index lacks gets this empty list, and `fill_among` then answers that there is no
    // such field.
    static const std::vector<std::size_t> kNone;
    auto it = named.index.find(name);
    const auto& positions = it == named.index.end() ? kNone : it->second;
    // The signature fields from the index: gathering them from the whole
    // form on every write made n writes cost n² field visits.
    std::vector<const Field*> signatures;
    signatures.reserve(named.signatures.size());
    for (auto p : named.signatures) signatures.push_back(&named.fields[p]);
    auto r = fill_among(doc, named.fields, signatures, positions, name, value, scripts);
    // A refused write may still have changed part of the field.
    for (auto p : positions) refresh_values(doc, named.fields[p]);
    if (!r) return r;
    // The pass is handed `named`, so the refresh above has to come first for it to see the new
    // value.
    auto n = recalculate_in(doc, named, scripts);
    if (!n) return std::unexpected(n.error());
    return {};
}

// For callers that have a field list but no list of signature fields; it scans all the fields for
// them on each call. Recalculating is left to the caller.
Written fill(Document& doc, const std::vector<Field>& fields, const std::vector<std::size_t>& positions,
             const std::string& name, const FieldValue& value, Scripts& scripts) {
    return fill_among(doc, fields, signature_fields(fields), positions, name, value, scripts);
}

namespace {

// The path the writes of this namespace share: it picks the target, refuses a read-only one,
// writes, and then sees to the form's fonts, the namesakes and the other radio dictionaries. An
// error in a later step leaves the changes of the earlier ones in the document.
Written fill_among(Document& doc, const std::vector<Field>& fields, const std::vector<const Field*>& signatures,
                   const std::vector<std::size_t>& positions, const std::string& name, const FieldValue& value,
                   Scripts& scripts) {
    std::vector<std::size_t> inside;
    // Positions past the end of the list are dropped; if none is left, the name counts as unknown.
    for (auto p : positions)
        if (p < fields.size()) inside.push_back(p);
    if (inside.empty()) return std::unexpected(FormError::no_such_field(name));
    const Field& first = fields[inside.front()];
    const Field* target = &first;
    // Radio groups may share a name yet have different states. The first group with a button for
    // the text takes the value: if the first has a and the second b, writing b goes to the second.
    // If none has it, the first field stays the target.
    if (auto text = given_text(value); text && first.kind == FieldKind::Radio) {
        for (auto p : inside) {
            if (fields[p].kind == FieldKind::Radio && fields[p].state_for(*text)) {
                target = &fields[p];
                break;
            }
        }
    }
    bool read_only = (target->flags & kFlagReadOnly) || (first.flags & kFlagReadOnly);
    // One read-only group is enough to refuse the write, because a radio write reaches all the
    // groups of the name.
    if (target->kind == FieldKind::Radio) {
        for (auto p : inside)
            if (fields[p].kind == FieldKind::Radio && (fields[p].flags & kFlagReadOnly)) read_only = true;
    }
    if (read_only) return std::unexpected(FormError::read_only(name));
    if (auto r = write_value_impl(doc, *target, value, scripts, false); !r) return r;
    // This follows the write, so a refused value leaves the form's fonts as they were. Once a
    // signature field holds a value, the fonts are not touched; a form without signature fields
    // passes the test.
    if (std::none_of(signatures.begin(), signatures.end(), [&](const Field* f) { return signed_field(doc, *f); })) {
        if (auto r = normalise_form_fonts(doc); !r) return r;
    }
    std::vector<const Field*> namesakes;
    // Only fields of the target's kind are kept in step: a check box that shares its name with a
    // text field is left as it was.
    for (auto p : inside)
        if (fields[p].reference != target->reference && fields[p].kind == target->kind) namesakes.push_back(&fields[p]);
    if (!namesakes.empty()) {
        Field now = *target;
        // The values are read back and not taken from `value`, so the namesakes get what was in
        // fact stored.
        refresh_values(doc, now);
        const std::vector<std::string> written = std::move(now.values);
        for (const Field* other : namesakes)
            if (auto r = sync_namesake(doc, *target, *other, written, scripts); !r) return r;
    }
    if (target->kind == FieldKind::Radio) {
        std::vector<ObjRef> refs;
        for (auto p : inside) refs.push_back(fields[p].reference);
        const Dict stored = objects::dict_or_empty(doc, target->reference);
        if (const Object* v = stored.get("V")) {
            const Object copy = *v;
            for (const ObjRef parent : read::listing_fields_named(doc, name, refs)) {
                if (auto r = objects::change(doc, parent, [&](Dict& d) { d.set("V", copy); }); !r) return r;
            }
        }
    }
    return {};
}

}  // namespace

// Reads the form afresh and looks through all its fields for the name, which suits a single write;
// `set_value_in` does the same work with an index that is kept.
Written set_value_with(Document& doc, const std::string& name, const FieldValue& value, Scripts& scripts) {
    const appearance::FontCacheScope fonts;
    const auto fields = read::fields(doc);
    if (fields.empty()) return std::unexpected(FormError::no_fields());
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == name) positions.push_back(i);
    if (auto r = fill(doc, fields, positions, name, value, scripts); !r) return r;
    auto n = recalculate_values(doc, scripts, nullptr);
    if (!n) return std::unexpected(n.error());
    return {};
}

Written set_value(Document& doc, const std::string& name, const FieldValue& value) {
    scripting::NoScripts none;
    return set_value_with(doc, name, value, none);
}

namespace {

// Fills the pairs in order through one name index, read again only when a
// pair names a field an earlier pair wrote; with `stop`, the first refusal
// ends the run. The results, one per pair filled.
std::vector<Written> fill_pairs(Document& doc, const std::vector<std::pair<std::string, FieldValue>>& pairs,
                                Scripts& scripts, bool stop, bool& calculates) {
    NamedFields named = NamedFields::read(doc);
    auto signatures = signature_fields(named.fields);
    RefSet written;
    std::vector<Written> out;
    for (const auto& [name, value] : pairs) {
        if (named.fields.empty()) {
            out.emplace_back(std::unexpected(FormError::no_fields()));
            if (stop) break;
            continue;
        }
        // Looks in the index as it stands at the time of the call. It has to be called again after
        // a new read, since the earlier pointer led into the replaced index.
        auto found = [&]() -> const std::vector<std::size_t>* {
            auto it = named.index.find(name);
            return it == named.index.end() ? nullptr : &it->second;
        };
        const auto* positions = found();
        // Fields in `named` are not refreshed after a write, so a second write to one would start
        // from its old values. For the names a, b, a the third pair causes one read; a, b, c cause
        // none.
        if (positions && std::any_of(positions->begin(), positions->end(), [&](std::size_t p) {
                return written.contains(named.fields[p].reference);
            })) {
            named = NamedFields::read(doc);
            // The assignment replaced the field list, so the old pointers no longer lead anywhere
            // valid.
            signatures = signature_fields(named.fields);
            written.clear();
            positions = found();
        }
        static const std::vector<std::size_t> kNone;
        auto r = fill_among(doc, named.fields, signatures, positions ? *positions : kNone, name, value, scripts);
        // Noted before `r` is moved into the results.
        const bool refused = !r;
        out.push_back(std::move(r));
        if (refused && stop) break;
        // When the run goes on after a refusal, the refused field is marked as well, as part of it
        // may have changed.
        if (positions)
            for (auto p : *positions) written.insert(named.fields[p].reference);
    }
    calculates = named.calculated;
    return out;
}

// Whether the recalculation after a run of fills can change anything. Values
// written without scripts never add a calculation, so a form in which no
// field calculated before the writes has nothing to recalculate after them
// (the pass would read the form again only to find that). A script host may
// change more than values, so with one the pass always runs.
bool needs_recalculation(bool calculates, Scripts& scripts) {
    return calculates || dynamic_cast<scripting::NoScripts*>(&scripts) == nullptr;
}

}  // namespace

// A refusal does not end the run, so the results match the pairs one to one. When no pair
// succeeded, nothing is recalculated. If the recalculation fails, its error takes the place of the
// results, though the values are in the document by then.
std::expected<std::vector<Written>, FormError> set_values(
    Document& doc, const std::vector<std::pair<std::string, FieldValue>>& pairs) {
    const appearance::FontCacheScope fonts;
    scripting::NoScripts none;
    bool calculates = true;
    auto out = fill_pairs(doc, pairs, none, false, calculates);
    if (calculates && std::any_of(out.begin(), out.end(), [](const Written& w) { return w.has_value(); })) {
        auto n = recalculate_values(doc, none, nullptr);
        if (!n) return std::unexpected(n.error());
    }
    return out;
}

// Pairs before the first refusal stay written, but no recalculation follows them in that case. An
// empty list succeeds without a look at the form.
Written set_values_in_order(Document& doc, const std::vector<std::pair<std::string, FieldValue>>& pairs,
                            Scripts& scripts) {
    if (pairs.empty()) return {};
    const appearance::FontCacheScope fonts;
    bool calculates = true;
    auto out = fill_pairs(doc, pairs, scripts, true, calculates);
    // The run ends at its first refusal, so a refusal can only be the last result.
    if (!out.empty() && !out.back()) return std::unexpected(out.back().error());
    if (!needs_recalculation(calculates, scripts)) return {};
    auto n = recalculate_values(doc, scripts, nullptr);
    if (!n) return std::unexpected(n.error());
    return {};
}

}  // namespace dovel_forms::values
