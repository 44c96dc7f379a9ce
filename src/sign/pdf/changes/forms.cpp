// Annotation, catalog and form changes.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sign/pdf/changes.h"
#include "sign/pdf/changes/load.h"

namespace dovel_sign::pdf::changes {

namespace {

using dovel_cos::document::SharedObject;

// Catalog keys that may change without counting as structure.
// (/Version and /Extensions: what a signer writing validation data
// declares the file to need.)
constexpr std::array<std::string_view, 7> kCatalogFree = {"AcroForm", "DSS",        "Perms",
                                                          "Metadata", "NeedsRendering",
                                                          "Extensions", "Version"};
// Form keys that may change without counting as form filling: the fields
// growing by signature fields, the signature flags, and the default
// appearance and resources a signer sets for its own field.
constexpr std::array<std::string_view, 4> kFormFree = {"Fields", "SigFlags", "DA", "DR"};


}  // namespace

// Returns a copy, because the form may live in an object held only by a local shared pointer. No
// catalog, no entry and an entry that is not a dictionary all give an empty optional.
std::optional<Dict> acroform(const Document& doc) {
    auto catalog = load::catalog(doc);
    if (!catalog) return std::nullopt;
    const Object* entry = catalog->get("AcroForm");
    if (!entry) return std::nullopt;
    SharedObject form = doc.resolve(*entry);
    if (const Dict* d = load::dict_of(form.get())) return *d;
    return std::nullopt;
}

// /Type decides whenever it is present, so a dictionary of another type is not a signature even
// with the other keys. Only without it do /ByteRange and /Contents, with /Filter or /SubFilter,
// identify one.
bool is_signature_dictionary(const Dict& d) {
    auto type = d.name("Type");
    if (type == "Sig" || type == "DocTimeStamp") return true;
    if (d.contains("Type")) return false;
    return d.contains("ByteRange") && d.contains("Contents") &&
           (d.contains("Filter") || d.contains("SubFilter"));
}

std::string_view added_annots(const Document& doc, std::span<const ObjRef> refs) {
    // Both flags below start as true, so an empty list would otherwise come out as kSignature.
    if (refs.empty()) return kComments;
    bool all_widgets = true, all_signatures = true;
    for (const ObjRef& r : refs) {
        SharedObject o = load::get(doc, r);
        const Dict* d = load::dict_of(o.get());
        const bool widget = d && d->name("Subtype") == "Widget";
        // /FT is read from the widget itself and not from its parent. A signature widget that
        // inherits its type therefore counts as form filling, as does a mix of signature and text
        // widgets. An object that cannot be loaded makes the result kComments.
        const bool signature = d && d->name("FT") == "Sig";
        all_widgets = all_widgets && widget;
        all_signatures = all_signatures && widget && signature;
    }
    if (all_signatures) return kSignature;
    if (all_widgets) return kFormFill;
    return kComments;
}

// Compares a list of annotations by object number. From [4, 5] to [4, 5, 9] only 9 is added and
// added_annots names the kind; [5, 4] is a reordering and gives kComments. An empty optional means
// nothing changed.
std::optional<std::string_view> ChangedObjectClassifier::annots_change(
    std::span<const ObjRef> signed_refs, std::span<const ObjRef> current_refs) const {
    std::vector<std::uint32_t> signed_seq;
    NumberSet signed_numbers;
    for (const ObjRef& r : signed_refs) {
        SharedObject o = load::get(signed_, r);
        // References to missing or null objects are left out on both sides, so dropping or adding
        // a dead one is no change.
        if (!o || o->is_null()) continue;
        signed_seq.push_back(r.num);
        signed_numbers.insert(r.num);
    }
    std::vector<ObjRef> kept;
    NumberSet current_numbers;
    for (const ObjRef& r : current_refs) {
        SharedObject o = load::get(current_, r);
        if (!o || o->is_null()) continue;
        kept.push_back(r);
        current_numbers.insert(r.num);
    }
    std::vector<std::uint32_t> removed;
    for (std::uint32_t n : signed_seq) {
        if (!current_numbers.contains(n)) removed.push_back(n);
    }
    std::vector<ObjRef> added;
    std::vector<std::uint32_t> moved;
    std::vector<std::uint32_t> current_seq;
    for (const ObjRef& r : kept) {
        if (signed_numbers.contains(r.num)) {
            current_seq.push_back(r.num);
            continue;
        }
        added.push_back(r);
        // An annotation that is new to this list but already in the inventory was moved here, not
        // created, so it must not pass as an addition.
        if (inv_.annotations.contains(r.num)) moved.push_back(r.num);
    }
    const bool reordered = signed_seq != current_seq;
    auto was_widget = [&](std::uint32_t n) {
        // The subtype is read from the signed version, so rewriting a widget as another kind of
        // annotation does not hide that a widget was removed or moved.
        SharedObject o = load::by_number(signed_, n);
        const Dict* d = load::dict_of(o.get());
        return d && d->name("Subtype") == "Widget";
    };
    // Widgets are tested before the general case because losing or moving one is graded as
    // kOtherChanges, which is refused, while kComments may be permitted.
    if (std::any_of(removed.begin(), removed.end(), was_widget) ||
        std::any_of(moved.begin(), moved.end(), was_widget))
        return kOtherChanges;
    if (!removed.empty() || !moved.empty() || reordered) return kComments;
    if (added.empty()) return std::nullopt;
    return added_annots(current_, added);
}

std::string_view catalog_kind(const Document& current, const Document& signed_doc,
                              const Dict& current_catalog, const Dict& signed_catalog) {
    // This comes first because the later results are milder. A changed key outside the free list
    // is structure, even if the form or /Perms changed as well.
    if (!same_entries(current_catalog, signed_catalog, kCatalogFree)) return kDocumentStructure;
    auto extensions = [](const Document& doc, const Dict& catalog) -> std::optional<Dict> {
        const Object* e = catalog.get("Extensions");
        if (!e) return std::nullopt;
        SharedObject v = doc.resolve(*e);
        if (const Dict* d = load::dict_of(v.get())) return *d;
        return std::nullopt;
    };
    // Extensions may be added and raised (a developer extension's level),
    // not dropped.
    if (auto had = extensions(signed_doc, signed_catalog)) {
        auto has = extensions(current, current_catalog);
        if (!has) return kDocumentStructure;
        // Only the presence of the old keys is checked, not their values, which is what lets a
        // level be raised.
        for (const auto& [key, value] : *had) {
            if (!has->get(key.view())) return kDocumentStructure;
        }
    }
    // A changed form entry decides the kind by itself, so /Perms is looked at only when the form
    // entry is the same. Passing no signed form makes acroform_kind read it from the signed
    // document.
    if (!load::same_entry(current_catalog, signed_catalog, "AcroForm"))
        return acroform_kind(current, signed_doc, acroform(current).value_or(Dict{}), std::nullopt);
    if (load::same_entry(current_catalog, signed_catalog, "Perms")) return kMetadata;
    return kSignature;
}

// Grades the form from the gravest finding to the mildest: a lost field, then altered keys, then
// new fields. kSignature is the result when none of the checks objects, so the order of the
// returns matters.
std::string_view acroform_kind(const Document& current, const Document& signed_doc,
                               const Dict& current_form, const std::optional<Dict>& signed_form) {
    const Dict old = signed_form ? *signed_form : acroform(signed_doc).value_or(Dict{});
    const std::vector<ObjRef> now = refs(current, current_form.get("Fields"));
    NumberSet kept;
    for (const ObjRef& r : now) {
        SharedObject a = load::get(current, r);
        SharedObject b = load::get(signed_doc, r);
        // A field is kept only if its reference leads to a real object in both versions; a
        // reference left in /Fields to a deleted object counts as a loss.
        if (a && !a->is_null() && b && !b->is_null()) kept.insert(r.num);
    }
    const std::vector<ObjRef> had = refs(signed_doc, old.get("Fields"));
    for (const ObjRef& r : had) {
        SharedObject o = load::get(signed_doc, r);
        if (o && !o->is_null() && !kept.contains(r.num)) return kOtherChanges;
    }
    if (!same_entries(current_form, old, kFormFree)) return kFormFill;
    // A default appearance may be set where there was none, and the default
    // resources may only gain entries.
    if (const Object* da = old.get("DA"); da && !load::same_entry(current_form, old, "DA")) return kFormFill;
    // Each side is resolved in its own document. Resources that were removed or cannot be resolved
    // count as form filling, not as growth.
    if (const Object* dr = old.get("DR")) {
        const Object* now_dr = current_form.get("DR");
        SharedObject was = signed_doc.resolve(*dr);
        SharedObject is = now_dr ? current.resolve(*now_dr) : nullptr;
        if (!was || !is || !only_grew(current, signed_doc, *was, *is)) return kFormFill;
    }
    const RefSet had_set(had.begin(), had.end());
    std::vector<ObjRef> fresh;
    for (const ObjRef& r : now) {
        // Compared as whole references, generation included, unlike the kept fields, which are
        // matched by number.
        if (!had_set.contains(r)) fresh.push_back(r);
    }
    if (fresh.empty()) return kSignature;
    // New fields are harmless only if they are all signature widgets; one other field among them
    // turns the result into kFormFill.
    return added_annots(current, fresh) == kSignature ? kSignature : kFormFill;
}

}  // namespace dovel_sign::pdf::changes
