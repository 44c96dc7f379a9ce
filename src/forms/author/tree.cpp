/*
 * Builds and edits the tree of form fields in a PDF document: the form dictionary, the nodes under
 * its Fields and Kids, and the widget entries on pages. Functions copy a dictionary out of the
 * document, change the copy and store it back under the same object number, so a change that is
 * not stored is lost. ensure_form gives callers the reference that check_place, attach and link
 * start from. attach runs check_place first, makes missing nodes, then lists the field through
 * link; detach takes it off the list again. inherited collects the values a field gets from its
 * ancestors, and own_inherited writes such values into the field itself.
 */
#include "forms/author/tree.h"

#include <fmt/format.h>

#include <unordered_set>

#include "forms/af/chars.h"
#include "forms/author.h"
#include "forms/read/lookups.h"
#include "forms/values/objects.h"

namespace dovel_forms::author::tree {

using dovel_cos::object::Array;
using dovel_cos::object::PdfString;
namespace objects = values::objects;
namespace chars = af::format::chars;

namespace {

// Hands back a copy, so the caller can edit it while the document changes. A missing key or a
// value that is no dictionary gives an empty dictionary, which ensure_form then fills as if it had
// been there.
Dict resolved_dict(const Document& doc, const Dict& holder, std::string_view key) {
    auto v = read::resolved(doc, holder, key);
    if (const Dict* d = read::dict_of(v.get())) return *d;
    return {};
}

// Stores `value` as the object `holder[key]` names, or directly there.
void put_back(Document& doc, Dict& holder, std::string_view key, Dict value) {
    // A reference in the holder is kept and the object behind it is rewritten, so other users of
    // that object see the new value too. Without a reference just the caller's copy of the holder
    // changes, and the caller must store it.
    if (auto ref = holder.reference(key)) {
        auto old = doc.get(ref->num, ref->generation);
        // A stream keeps its data; its dictionary alone is replaced.
        if (const auto* s = old->as_stream()) {
            auto stream = *s;
            stream.dict = std::move(value);
            doc.set(ref->num, ref->generation, Object(std::move(stream)));
        } else {
            doc.set(ref->num, ref->generation, Object(std::move(value)));
        }
        return;
    }
    holder.set(key, Object(std::move(value)));
}

// A key whose value is null, or a reference that resolves to null, counts as not set. Inheritance
// depends on this: a null V on a field does not hide its parent's V.
bool resolves_non_null(const Document& doc, const Dict& d, std::string_view key) {
    if (!d.contains(key)) return false;
    auto v = read::resolved(doc, d, key);
    return v && !v->is_null();
}

// A node's partial name: a string's text or a name's text.
std::optional<std::string> partial_name(const Document& doc, const Dict& node) {
    if (!node.contains("T")) return std::nullopt;
    auto t = read::resolved(doc, node, "T");
    if (!t) return std::nullopt;
    if (const auto* s = t->as_string()) return s->to_text();
    if (auto n = t->as_name()) return name_text(*n);
    return std::nullopt;
}

// Returns a copy, so callers can move elements out or rewrite the document while they loop. A
// missing key and a value that is no array both give an empty list, with no error.
std::vector<Object> array_elements(const Document& doc, const Dict& d, std::string_view key) {
    if (!d.contains(key)) return {};
    auto v = read::resolved(doc, d, key);
    if (const auto* a = v ? v->as_array() : nullptr) return *a;
    return {};
}

Object font_dict(std::string_view base) {
    Dict f;
    f.set("Type", Object::name("Font"));
    f.set("Subtype", Object::name("Type1"));
    f.set("BaseFont", Object::name(base));
    f.set("Encoding", Object::name("WinAnsiEncoding"));
    return Object(std::move(f));
}

// Puts the parts back together for messages: {"a", "b", "c"} gives "a.b.c".
std::string joined(const std::vector<std::string_view>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '.';
        out += parts[i];
    }
    return out;
}

// Removes every reference to `field` from the array `key` of `container`,
// written back as a direct array.
Result<> remove_from(Document& doc, ObjRef container, std::string_view key, ObjRef field) {
    Dict c = objects::dict_or_empty(doc, container);
    Array kept;
    for (auto& e : array_elements(doc, c, key)) {
        // Continues after a match, so a field listed twice goes away completely. Direct entries
        // have no reference to compare and are kept.
        if (auto r = e.as_ref(); r && *r == field) continue;
        kept.push_back(std::move(e));
    }
    // Written even when nothing matched, so a container without the key ends up with an empty
    // array there.
    c.set(key, Object(std::move(kept)));
    auto old = doc.get(container.num, container.generation);
    if (const auto* s = old->as_stream()) {
        auto stream = *s;
        stream.dict = std::move(c);
        doc.set(container.num, container.generation, Object(std::move(stream)));
    } else {
        doc.set(container.num, container.generation, Object(std::move(c)));
    }
    return {};
}

}  // namespace

// Settles first which object holds the form, then fills in what is missing on a copy and stores it
// at the end. Entries already there are kept, which is why a second call adds no objects.
Result<ObjRef> ensure_form(Document& doc) {
    auto root = doc.trailer.reference("Root");
    if (!root) return std::unexpected(FormError::no_fields());
    // Holds a copy of the entry, because the catalog handle and the pointers into it end with the
    // block below.
    std::optional<Object> value;
    {
        auto catalog = doc.get(root->num, root->generation);
        if (const Dict* c = catalog->as_dict()) {
            if (const Object* v = c->get("AcroForm")) value = *v;
        }
    }
    std::optional<ObjRef> form;
    if (value) {
        if (auto r = value->as_ref()) {
            auto target = doc.get(r->num, r->generation);
            // A reference counts just when its target is a dictionary; otherwise the form stays
            // unset and a new object replaces the entry.
            if (target->as_dict()) form = *r;
        }
    }
    if (!form) {
        Dict start;
        // A direct form dictionary moves into the new object with all its entries. Any other
        // value, such as a number, leaves the new form empty.
        if (value && value->as_dict()) start = *value->as_dict();
        const ObjRef made{doc.add(Object(std::move(start))), 0};
        auto catalog = doc.get(root->num, root->generation);
        if (!catalog->as_dict()) return std::unexpected(FormError(dovel_cos::CosError::not_dictionary(*root)));
        Dict c = *catalog->as_dict();
        c.set("AcroForm", Object(made));
        // The catalog must name the new object, or the form would exist in the document without
        // anything leading to it.
        if (auto r = doc.set_existing(root->num, root->generation, Object(std::move(c))); !r) {
            return std::unexpected(FormError(r.error()));
        }
        form = made;
    }
    Dict f = objects::dict_or_empty(doc, *form);
    if (!f.contains("Fields")) f.set("Fields", Object(Array{}));
    // Tests for the key alone, so an empty DA string counts as present and is left as it is.
    if (!f.contains("DA")) f.set("DA", Object(PdfString::text(kFormDa)));
    auto [dr, fonts] = form_fonts(doc, f);
    bool changed = inline_fonts_as_objects(doc, fonts);
    static constexpr std::pair<std::string_view, std::string_view> kStandard[] = {
        {"Helv", "Helvetica"}, {"TiRo", "Times-Roman"}, {"Cour", "Courier"}};
    for (const auto& [name, base] : kStandard) {
        // A font already listed under one of these names stays, whatever its base font is.
        if (fonts.contains(name)) continue;
        fonts.set(name, Object::reference(doc.add(font_dict(base)), 0));
        changed = true;
    }
    // Must come before the form is stored: with a direct DR this writes into f, and that change
    // would otherwise be lost. When no font changed, DR is not touched at all.
    if (changed) store_form_fonts(doc, f, std::move(dr), std::move(fonts));
    doc.set(form->num, form->generation, Object(std::move(f)));
    return *form;
}

// Looks at ancestors and not at the object itself, and stops at the first one that sets the key. A
// broken chain, a loop or too many ancestors gives false.
bool ancestor_sets(const Document& doc, ObjRef object, std::string_view key) {
    std::unordered_set<ObjRef> seen;
    auto current = doc.get(object.num, object.generation);
    const Dict* d = read::dict_of(current.get());
    if (!d) return false;
    auto parent = d->reference("Parent");
    while (parent) {
        // The set serves both limits: a Parent seen before means the chain loops, and its size
        // counts the ancestors visited, so at most kMaxAncestors are read.
        if (seen.size() >= kMaxAncestors || !seen.insert(*parent).second) return false;
        current = doc.get(parent->num, parent->generation);
        const Dict* pd = read::dict_of(current.get());
        if (!pd) return false;
        if (resolves_non_null(doc, *pd, key)) return true;
        parent = pd->reference("Parent");
    }
    return false;
}

std::pair<Dict, Dict> form_fonts(const Document& doc, const Dict& acroform) {
    Dict dr = resolved_dict(doc, acroform, "DR");
    // Font is looked up in the resolved DR, so either level may be direct or a reference.
    // store_form_fonts follows the same two levels on the way back.
    Dict fonts = resolved_dict(doc, dr, "Font");
    return {std::move(dr), std::move(fonts)};
}

bool inline_fonts_as_objects(Document& doc, Dict& fonts) {
    // Gathers the direct fonts first, because setting keys while looping over the same dictionary
    // could disturb the loop.
    std::vector<std::pair<std::string, Object>> moved;
    for (const auto& [key, value] : fonts) {
        if (value.as_dict()) moved.emplace_back(std::string(key), value);
    }
    for (auto& [key, value] : moved) {
        const std::uint32_t num = doc.add(std::move(value));
        fonts.set(key, Object::reference(num, 0));
    }
    return !moved.empty();
}

void store_form_fonts(Document& doc, Dict& acroform, Dict dr, Dict fonts) {
    // Fonts go first, since a direct Font entry is written into dr, and dr is then moved away by
    // the next call.
    put_back(doc, dr, "Font", std::move(fonts));
    put_back(doc, acroform, "DR", std::move(dr));
}

// The views point into the caller's text, so that text must outlive the result. Parts keep their
// spaces; trimming here just decides whether a part is empty.
Result<std::vector<std::string_view>> name_parts(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        // With the maximum already split off, the rest goes in as one unsplit part. A name of 33
        // parts thus reaches size 33 and is refused below, and a name with thousands of periods
        // costs no more; a name of exactly 32 ends through the branch without a period.
        if (parts.size() == kMaxNameParts) {
            parts.push_back(name.substr(start));
            break;
        }
        const auto dot = name.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(name.substr(start));
            break;
        }
        parts.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
    if (parts.size() > kMaxNameParts) {
        return std::unexpected(invalid(fmt::format("field names can have at most {} parts", kMaxNameParts)));
    }
    for (auto p : parts) {
        if (chars::trim(p).empty()) {
            return std::unexpected(invalid("field names can't be empty, or have an empty part between periods"));
        }
    }
    return parts;
}

// Compares full names, case included. A name may not equal another, nor lie above or below it,
// because a field with a value can't also be a node holding other fields.
std::optional<std::string> clash(std::string_view fresh, std::string_view existing) {
    if (fresh == existing) return fmt::format("a field named {} already exists", quote(fresh));
    auto under = [](std::string_view a, std::string_view b) {
        // Needs a period right after b and at least one character behind it: "a.b" is under "a",
        // while "abc" is not, as its second character is "b".
        return a.size() > b.size() + 1 && a.starts_with(b) && a[b.size()] == '.';
    };
    if (under(fresh, existing) || under(existing, fresh)) {
        return fmt::format("{} can't be used beside the field {}", quote(fresh), quote(existing));
    }
    return std::nullopt;
}

std::string free_name(std::string_view base, const std::vector<std::string>& top, const std::vector<Field>& fields) {
    // Every taken candidate starts with the base: gather the rest of each
    // such name once (whole names, and each prefix before a ".").
    std::unordered_set<std::string_view> taken;
    // The set holds views into top and fields, which stay unchanged while the function runs. Names
    // that don't start with the base can't equal a candidate and are left out.
    auto note = [&](std::string_view name) {
        if (!name.starts_with(base)) return;
        taken.insert(name);
    };
    auto note_prefixes = [&](std::string_view name) {
        note(name);
        // "Text2.x" notes "Text2.x" and "Text2", as a new top-level field "Text2" would collide
        // with the node of that name.
        for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
            note(name.substr(0, dot));
        }
    };
    for (const auto& t : top) note(t);
    for (const auto& f : fields) note_prefixes(f.name);
    std::string candidate;
    for (std::uint64_t n = 1;; ++n) {
        candidate = fmt::format("{}{}", base, n);
        // The second test ends the loop at the largest counter value instead of letting it wrap
        // round to 0.
        if (!taken.contains(candidate) || n == UINT64_MAX) return candidate;
    }
}

// Entries without a usable partial name are left out, so the result can be shorter than the list
// and its positions don't match. Entries are not limited to references here, unlike in
// child_named.
std::vector<std::string> top_names(const Document& doc, const std::vector<Object>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        auto node = doc.resolve(e);
        const Dict* d = read::dict_of(node.get());
        if (!d) continue;
        if (auto t = partial_name(doc, *d)) out.push_back(std::move(*t));
    }
    return out;
}

std::vector<std::string> form_top_names(const Document& doc) {
    // Declared outside the call so that what it holds lives as long as form is used.
    dovel_cos::document::SharedObject keep;
    const Dict* form = read::acroform_in(doc, keep);
    if (!form) return {};
    return top_names(doc, array_elements(doc, *form, "Fields"));
}

// The list is a copy; changing it has no effect until it is written back, as link does.
std::vector<Object> list_of(const Document& doc, ObjRef node, std::string_view key) {
    auto o = doc.get(node.num, node.generation);
    const Dict* d = read::dict_of(o.get());
    if (!d) return {};
    return array_elements(doc, *d, key);
}

// Searches one level: the parent's Kids, or the form's Fields without a parent. The first
// reference with exactly this name wins, and kids with no name of their own, such as plain
// widgets, never match.
std::optional<ObjRef> child_named(const Document& doc, ObjRef form, std::optional<ObjRef> parent,
                                  std::string_view part) {
    for (const auto& e : parent ? list_of(doc, *parent, "Kids") : list_of(doc, form, "Fields")) {
        auto r = e.as_ref();
        if (!r) continue;
        auto o = doc.get(r->num, r->generation);
        const Dict* d = read::dict_of(o.get());
        if (!d) continue;
        if (auto t = partial_name(doc, *d); t && *t == part) return *r;
    }
    return std::nullopt;
}

// Changes nothing, so it can be asked before any edit. It walks down the existing nodes and
// refuses when one would pass a value on to the field, or when the last name is taken.
Result<> check_place(const Document& doc, ObjRef form, ObjRef field, const std::vector<std::string_view>& parts,
                     const Entries& entries) {
    if (parts.empty()) return std::unexpected(invalid("field names can't be empty"));
    Dict moved = objects::dict_or_empty(doc, field);
    // The entries are laid over a copy of the field, so the check sees the field as it would be
    // once they are written. A null entry hides the field's own value and makes it count as
    // missing.
    for (const auto& [k, v] : entries) moved.set(k, v);
    std::optional<ObjRef> parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto child = child_named(doc, form, parent, parts[i]);
        // Where a node is missing, nothing can exist below it, so neither a clash nor an inherited
        // value is possible from there on.
        if (!child) return {};
        auto o = doc.get(child->num, child->generation);
        if (const Dict* d = read::dict_of(o.get())) {
            for (std::string_view key : {"V", "DV", "MaxLen"}) {
                if (!resolves_non_null(doc, *d, key)) continue;
                // A field with its own value for the key does not take the node's value, so the
                // node does no harm.
                if (!resolves_non_null(doc, moved, key)) {
                    return std::unexpected(
                        invalid(fmt::format("{} holds a value for the fields under it, so {} can't be put there",
                                            quote(parts[i]), quote(joined(parts)))));
                }
            }
        }
        parent = child;
    }
    if (child_named(doc, form, parent, parts.back())) {
        return std::unexpected(invalid(fmt::format("a field named {} already exists", quote(joined(parts)))));
    }
    return {};
}

Result<> attach(Document& doc, ObjRef form, ObjRef field, const std::vector<std::string_view>& parts) {
    if (parts.empty()) return std::unexpected(invalid("field names can't be empty"));
    // Checked before the first write, so a refused name leaves no half-built nodes behind. A field
    // still listed under the same name counts as a clash with itself, so it has to be detached
    // first.
    if (auto r = check_place(doc, form, field, parts, {}); !r) return r;
    std::optional<ObjRef> parent;
    bool flagged = false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (auto child = child_named(doc, form, parent, parts[i])) {
            auto o = doc.get(child->num, child->generation);
            if (const Dict* d = read::dict_of(o.get())) {
                // Remembers that an existing node on the path passes on Ff or Q. Nodes made below
                // never set either key.
                if (resolves_non_null(doc, *d, "Ff") || resolves_non_null(doc, *d, "Q")) flagged = true;
            }
            parent = child;
            continue;
        }
        Dict node;
        node.set("T", objects::text(parts[i]));
        node.set("Kids", Object(Array{}));
        if (parent) node.set("Parent", Object(*parent));
        const ObjRef made{doc.add(Object(std::move(node))), 0};
        // Linked at once, before its children exist. The next round searches the new node's empty
        // Kids, finds nothing, and so makes the rest of the path too.
        if (auto r = link(doc, form, parent, made); !r) return r;
        parent = made;
    }
    auto o = objects::editable(doc, field);
    if (!o) return std::unexpected(o.error());
    Dict& d = objects::dict_in(*o);
    d.set("T", objects::text(parts.back()));
    if (parent) d.set("Parent", Object(*parent));
    else d.remove("Parent");
    if (flagged) {
        // An own 0 stops the flags or alignment of the nodes above from changing the field. Values
        // the field already has are kept.
        if (!d.contains("Ff")) d.set("Ff", Object::integer(0));
        if (!d.contains("Q")) d.set("Q", Object::integer(0));
    }
    if (auto r = objects::store(doc, field, std::move(*o)); !r) return r;
    return link(doc, form, parent, field);
}

// Adds the child to the list and nothing more: the child's own Parent must be set by the caller,
// as attach does. It does not look for duplicates.
Result<> link(Document& doc, ObjRef form, std::optional<ObjRef> parent, ObjRef child) {
    if (parent) {
        auto kids = list_of(doc, *parent, "Kids");
        kids.emplace_back(child);
        return objects::change(doc, *parent, [&](Dict& d) { d.set("Kids", Object(std::move(kids))); });
    }
    Dict f = objects::dict_or_empty(doc, form);
    // A direct Fields array, the usual case, takes the child in place
    // rather than through a second copy of a list that can be long.
    if (Object* v = f.get_mut("Fields"); v && v->as_array()) {
        v->as_array_mut()->emplace_back(child);
    } else {
        // Fields is missing or behind a reference here. Its elements are copied into a direct
        // array in the form, and a referenced array object stays as it was.
        auto fields = array_elements(doc, f, "Fields");
        fields.emplace_back(child);
        f.set("Fields", Object(std::move(fields)));
    }
    doc.set(form.num, form.generation, Object(std::move(f)));
    return {};
}

namespace {

// The catalog's /AcroForm entry when it is a dictionary or a reference.
std::optional<Object> form_entry(const Document& doc, ObjRef root) {
    auto catalog = doc.get(root.num, root.generation);
    const Dict* c = catalog->as_dict();
    if (!c) return std::nullopt;
    const Object* f = c->get("AcroForm");
    if (!f || (!f->as_dict() && !f->as_ref())) return std::nullopt;
    return *f;
}

}  // namespace

// Takes the field off its list but leaves the field object, its Parent entry and the emptied
// parent node in place.
Result<> detach(Document& doc, ObjRef field) {
    {
        auto o = doc.get(field.num, field.generation);
        if (const Dict* d = read::dict_of(o.get())) {
            // A field with a Parent is looked for in that parent's Kids alone; Fields is not
            // searched.
            if (auto parent = d->reference("Parent")) return remove_from(doc, *parent, "Kids", field);
        }
    }
    auto root = doc.trailer.reference("Root");
    if (!root) return std::unexpected(FormError::no_fields());
    const std::optional<Object> form = form_entry(doc, *root);
    if (!form) return {};
    if (auto r = form->as_ref()) return remove_from(doc, *r, "Fields", field);
    // A direct form has no object of its own, so the changed copy has to go back through the
    // catalog.
    Dict f = *form->as_dict();
    Array kept;
    for (auto& e : array_elements(doc, f, "Fields")) {
        if (auto r = e.as_ref(); r && *r == field) continue;
        kept.push_back(std::move(e));
    }
    f.set("Fields", Object(std::move(kept)));
    return objects::change(doc, *root, [&](Dict& c) { c.set("AcroForm", Object(std::move(f))); });
}

Result<> unlist_widgets(Document& doc, const std::unordered_set<ObjRef>& widgets) {
    if (widgets.empty()) return {};
    auto root = doc.trailer.reference("Root");
    if (!root) return {};
    const std::optional<Object> form = form_entry(doc, *root);
    if (!form) return {};
    Dict f = form->as_ref() ? objects::dict_or_empty(doc, *form->as_ref()) : *form->as_dict();
    Array kept;
    bool removed = false;
    for (auto& e : array_elements(doc, f, "Fields")) {
        if (auto r = e.as_ref(); r && widgets.contains(*r)) {
            removed = true;
            continue;
        }
        kept.push_back(std::move(e));
    }
    // Without a match nothing is written, whereas detach writes the list in any case.
    if (!removed) return {};
    if (auto r = form->as_ref()) {
        return objects::change(doc, *r, [&](Dict& d) { d.set("Fields", Object(std::move(kept))); });
    }
    f.set("Fields", Object(std::move(kept)));
    return objects::change(doc, *root, [&](Dict& c) { c.set("AcroForm", Object(std::move(f))); });
}

// Returns just what the field lacks: a key it sets itself is left out. Values are copied as the
// ancestor holds them, so a reference stays a reference.
Dict inherited(const Document& doc, ObjRef field) {
    const Dict own = objects::dict_or_empty(doc, field);
    Dict result;
    std::unordered_set<ObjRef> seen;
    auto parent = own.reference("Parent");
    while (parent) {
        if (seen.size() >= kMaxAncestors || !seen.insert(*parent).second) break;
        auto o = doc.get(parent->num, parent->generation);
        const Dict* d = read::dict_of(o.get());
        if (!d) break;
        for (std::string_view key : kInheritable) {
            // The walk goes from the nearest ancestor upwards, so a key already in the result came
            // from closer by and must not be overwritten.
            if (!resolves_non_null(doc, *d, key) || resolves_non_null(doc, own, key) || result.contains(key)) continue;
            result.set(key, *d->get(key));
        }
        parent = d->reference("Parent");
    }
    // Finds the value in force for the field: its own first, else the one just collected. Type and
    // flags can come from different levels.
    auto pick = [&](std::string_view key) -> dovel_cos::document::SharedObject {
        if (resolves_non_null(doc, own, key)) return read::resolved(doc, own, key);
        if (result.contains(key)) return read::resolved(doc, result, key);
        return nullptr;
    };
    auto ft = pick("FT");
    auto ff = pick("Ff");
    // Opt is passed on to buttons other than push buttons; for a choice field or a missing type it
    // is dropped.
    bool keep_opt = ft && ft->is_name("Btn");
    if (keep_opt && ff) {
        std::optional<std::int64_t> flags = ff->as_int();
        if (!flags) {
            // Accepts flags written as a real number when they are whole, such as 65536.0. The
            // bound lies below the largest 64-bit integer, so the cast is defined.
            if (auto r = ff->as_f64(); r && std::isfinite(*r) && std::floor(*r) == *r && std::abs(*r) < 9.2e18) {
                flags = static_cast<std::int64_t>(*r);
            }
        }
        if (flags && *flags >= 0 && *flags <= UINT32_MAX && (*flags & kFlagPushButton)) keep_opt = false;
    }
    if (!keep_opt) result.remove("Opt");
    return result;
}

// Overwrites keys the field already has. With no entries the field is not rewritten at all.
Result<> own_inherited(Document& doc, ObjRef field, const Entries& entries) {
    if (entries.empty()) return {};
    return objects::change(doc, field, [&](Dict& d) {
        for (const auto& [k, v] : entries) d.set(k, v);
    });
}

std::unordered_set<ObjRef> shared_annots(const Document& doc, const std::vector<ObjRef>& pages) {
    std::unordered_set<ObjRef> seen, shared;
    for (ObjRef page : pages) {
        // Read in place: a page's own Annots array can be long.
        auto o = doc.get(page.num, page.generation);
        const Dict* p = o->as_dict() ? o->as_dict() : o->as_stream() ? &o->as_stream()->dict : nullptr;
        if (!p) continue;
        // The first page naming an array puts it in seen, and a second one finds it there and
        // moves it to shared: pages 3 and 4 both naming 8 0 R give {8 0 R}. Direct arrays belong
        // to one page and are not counted.
        if (auto ref = p->reference("Annots"); ref && !seen.insert(*ref).second) shared.insert(*ref);
    }
    return shared;
}

// The set can be worked out once for many widgets. An array that has since stopped being shared
// just gives one more page an array of its own.
Result<> add_to_page(Document& doc, ObjRef page, std::uint32_t widget, const std::unordered_set<ObjRef>& shared) {
    const Object ref = Object::reference(widget, 0);
    Dict p = objects::dict_or_empty(doc, page);
    Array fresh;
    if (auto annots = p.reference("Annots")) {
        auto target = doc.get(annots->num, annots->generation);
        if (const auto* a = target ? target->as_array() : nullptr) {
            Array copy = *a;
            copy.push_back(ref);
            if (!shared.contains(*annots)) {
                doc.set(annots->num, annots->generation, Object(std::move(copy)));
                return {};
            }
            // The page gets a copy of the shared list plus the widget, so its earlier annotations
            // stay and the other pages' list does not grow.
            fresh = std::move(copy);
        } else {
            fresh.push_back(ref);
        }
    } else {
        if (const Object* a = p.get("Annots"); a && a->as_array()) fresh = *a->as_array();
        fresh.push_back(ref);
    }
    return objects::change(doc, page, [&](Dict& d) { d.set("Annots", Object(std::move(fresh))); });
}

// Goes through all pages on each call; for many widgets, pass one set to the other overload.
Result<> add_to_page(Document& doc, ObjRef page, std::uint32_t widget) {
    return add_to_page(doc, page, widget, shared_annots(doc, read::page_refs(doc)));
}

}  // namespace dovel_forms::author::tree
