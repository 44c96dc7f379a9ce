// The change kind of one object that differs between the signed version and
// the current document.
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
using Kind = Object::Kind;

constexpr std::array<std::string_view, 1> kAnnots = {"Annots"};
// How a stream's data is encoded, not what it holds.
constexpr std::array<std::string_view, 4> kEncoding = {"Length", "Filter", "DecodeParms", "DL"};

bool is_signature_type(std::optional<std::string_view> type) {
    return type == "Sig" || type == "SigRef" || type == "DocTimeStamp" || type == "TransformParams";
}


bool has(const NumberSet& set, std::uint32_t n) { return set.contains(n); }

// A developer extension: which base version and level of a vendor's
// extensions the file uses, nothing that is drawn.
bool is_developer_extension(const Dict& d) {
    static constexpr std::array<std::string_view, 5> kKeys = {"Type", "BaseVersion", "ExtensionLevel", "URL",
                                                              "ExtensionRevision"};
    if (!d.contains("BaseVersion")) return false;
    for (const auto& [key, value] : d) {
        if (std::find(kKeys.begin(), kKeys.end(), key.view()) == kKeys.end()) return false;
    }
    return true;
}

// A document information dictionary: texts, names and numbers only (what
// holds a reference, an array or a dictionary is something else).
bool is_information(const Dict& d) {
    for (const auto& [key, value] : d) {
        const Kind kind = value.kind();
        if (kind == Kind::Array || kind == Kind::Dictionary || kind == Kind::Stream || value.as_ref()) return false;
    }
    return true;
}

// The catalog's /Extensions: every entry a developer extension, an array of
// them, or a reference (judged as its own object).
bool is_extensions(const Dict& d) {
    const auto fits = [](const Object& v) {
        if (v.as_ref()) return true;
        const Dict* e = load::plain_dict(&v);
        return e && is_developer_extension(*e);
    };
    for (const auto& [key, value] : d) {
        if (const auto* list = value.as_array()) {
            if (!std::all_of(list->begin(), list->end(), fits)) return false;
        } else if (!fits(value)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string_view> ChangedObjectClassifier::annots_of(const Object* old_value,
                                                                   const Object* now_value) const {
    auto had = annot_refs(signed_, old_value, budget_);
    if (!had) return kOtherChanges;
    auto has_now = annot_refs(current_, now_value, budget_);
    if (!has_now) return kOtherChanges;
    return annots_change(*had, *has_now);
}

bool ChangedObjectClassifier::same_decoded(const dovel_cos::object::Stream& old,
                                           const dovel_cos::object::Stream& now) const {
    if (!same_entries(old.dict, now.dict, kEncoding)) return false;
    auto take = [&](const dovel_cos::object::Stream& s) -> std::optional<std::vector<std::uint8_t>> {
        if (decode_budget_ == 0) return std::nullopt;
        auto decoded = s.decoded_within(decode_budget_);
        if (!decoded) return std::nullopt;
        decode_budget_ -= std::min<std::uint64_t>(decode_budget_, decoded->size());
        return std::move(*decoded);
    };
    auto a = take(old);
    if (!a) return false;
    auto b = take(now);
    return b && *a == *b;
}

std::optional<std::string_view> ChangedObjectClassifier::change_kind(std::uint32_t n,
                                                                     const Object& now,
                                                                     const Object* old) const {
    const Dict* old_dict = load::dict_of(old);
    if (auto it = inv_.resources.find(n); it != inv_.resources.end()) {
        const Dict* now_dict = load::plain_dict(&now);
        bool only_added = it->second && now_dict && old_dict;
        // Compared by value: a font written again under another number
        // with an identical value is the same font.
        if (only_added) {
            for (const auto& [key, value] : *old_dict) {
                const Object* mine = now_dict->get(key.view());
                if (!mine || !same_value(current_, signed_, *mine, value)) {
                    only_added = false;
                    break;
                }
            }
        }
        if (!only_added) return kPageContent;
        if (now_dict->size() == old_dict->size()) return std::nullopt;
    }
    if (has(inv_.accepted_dss, n)) return kDocumentSecurityStore;
    // The catalog's developer extensions, new or raised: what a signer
    // writing validation data declares the file to use.
    if (has(inv_.extensions, n) && !has(inv_.pages, n)) {
        const Dict* d = load::plain_dict(&now);
        if (d && (is_developer_extension(*d) || is_extensions(*d))) return kMetadata;
    }
    // The form's default resources that only gained entries (the font of a
    // new field's appearance): form fill.
    if (has(inv_.form_resources, n) && old_dict && load::plain_dict(&now) &&
        only_grew(current_, signed_, *old, now))
        return kFormFill;
    switch (now.kind()) {
        case Kind::Array:
            if (old && has(inv_.kids_arrays, n)) return kPagesAddedOrRemoved;
            // The form's field list, held by reference: judged as the form.
            if (old && inv_.fields == n)
                return acroform_kind(current_, signed_, acroform(current_).value_or(Dict{}),
                                     std::nullopt);
            if (has(inv_.annots_arrays, n)) {
                if (!old) return std::nullopt;
                if (!old->as_array()) return kOtherChanges;
                return annots_of(old, &now);
            }
            return old ? std::optional(kOtherChanges) : std::nullopt;
        case Kind::Stream: {
            const bool content = has(inv_.contents, n);
            if (!old) return content ? std::optional(kPageContent) : std::nullopt;
            if (const auto* s = old->as_stream()) {
                auto type = s->dict.name("Type");
                if (type == "XRef" || type == "ObjStm")
                    return content ? std::optional(kPageContent) : std::nullopt;
                // Written again with other bytes but the same content.
                if (same_decoded(*s, *now.as_stream())) return std::nullopt;
            }
            if (content) return kPageContent;
            if (now.as_stream()->dict.name("Type") == "Metadata" && inv_.metadata == n) return kMetadata;
            if (has(inv_.xfa, n)) return kFormFill;
            return kOtherChanges;
        }
        case Kind::Dictionary:
            return dictionary_kind(n, *now.as_dict(), old_dict);
        default:
            return old ? std::optional(kOtherChanges) : std::nullopt;
    }
}

std::optional<std::string_view> ChangedObjectClassifier::dictionary_kind(std::uint32_t n,
                                                                         const Dict& now,
                                                                         const Dict* old) const {
    if (has(inv_.pages, n)) {
        if (!old || !same_entries_by_value(current_, signed_, now, *old, kAnnots)) return kPageContent;
        return annots_of(old->get("Annots"), now.get("Annots"));
    }
    // The catalog written again under another number: compared by value
    // with the signed catalog.
    if (current_root_ == n && signed_root_ && *signed_root_ != n) {
        if (auto catalog = load::catalog(signed_)) {
            if (same_entries(now, *catalog)) return std::nullopt;
            return catalog_kind(current_, signed_, now, *catalog);
        }
    }
    // The information dictionary the current trailer names, new or written
    // again under another number: metadata.
    if (inv_.current_info == n && is_information(now)) return kMetadata;
    if (!old) return type_kind(now, nullptr, true);
    if (has(inv_.tree_nodes, n)) return kPagesAddedOrRemoved;
    if (signed_root_ == n) return catalog_kind(current_, signed_, now, *old);
    if (inv_.form == n) return acroform_kind(current_, signed_, now, *old);
    if (inv_.info == n) return kMetadata;
    const bool sig = is_signature_type(old->name("Type")) || old->name("FT") == "Sig";
    const bool old_widget = old->name("Subtype") == "Widget";
    if (old_widget && old->name("FT") == "Sig") {
        SharedObject v = old->get("V") ? signed_.resolve(*old->get("V")) : nullptr;
        if (load::dict_of(v.get()) && !same_entries(now, *old)) return kPageContent;
    }
    if (old_widget || old->contains("FT")) {
        if (now.name("Subtype") != old->name("Subtype")) return kOtherChanges;
        if (now.name("FT") != old->name("FT")) return kOtherChanges;
    }
    if (old_widget) {
        if (!load::same_entry(now, *old, "Rect")) return kPageContent;
        if (!load::same_entry(now, *old, "F")) return kPageContent;
    }
    if (structure_grew(n, now, *old)) return kSignature;
    return type_kind(now, old, sig);
}

bool ChangedObjectClassifier::structure_grew(std::uint32_t n, const Dict& now, const Dict& old) const {
    // What a signer writing its field into the structure tree of a tagged
    // document changes: the tree's root and elements gain kids, the parent
    // tree gains entries, and the next key moves on. Nothing else may
    // change (an element's /Alt or /ActualText is what it says).
    auto grew_except = [&](std::span<const std::string_view> free) {
        if (!same_entries(now, old, free)) return false;
        for (std::string_view key : free) {
            const Object* had = old.get(key);
            const Object* has = now.get(key);
            if (!had) continue;
            if (!has) return false;
            if (key == "ParentTreeNextKey") {
                if (!(had->as_int() && has->as_int() && *has->as_int() >= *had->as_int())) return false;
                continue;
            }
            if (same_object(*had, *has)) continue;
            SharedObject was = signed_.resolve(*had);
            SharedObject is = current_.resolve(*has);
            if (!was || !is || !only_grew(current_, signed_, *was, *is)) return false;
        }
        return true;
    };
    static constexpr std::array<std::string_view, 3> kRootGrows = {"K", "ParentTree", "ParentTreeNextKey"};
    static constexpr std::array<std::string_view, 1> kElementGrows = {"K"};
    static constexpr std::array<std::string_view, 1> kNumbersGrow = {"Nums"};
    const auto type = old.name("Type");
    if (type == "StructTreeRoot") return grew_except(kRootGrows);
    if (type == "StructElem") return grew_except(kElementGrows);
    if (inv_.parent_tree == n) return grew_except(kNumbersGrow);
    return false;
}

std::optional<std::string_view> ChangedObjectClassifier::type_kind(const Dict& now, const Dict* old,
                                                                   bool sig) const {
    auto type = now.name("Type");
    if (is_signature_type(type)) return old ? default_kind(now, old, sig) : kSignature;
    if (!old && is_signature_dictionary(now)) return kSignature;
    if (type == "Page") {
        if (!old) return kComments;
        if (!same_entries_by_value(current_, signed_, now, *old, kAnnots)) return kPageContent;
        const std::vector<ObjRef> had = refs(signed_, old->get("Annots"));
        const RefSet had_set(had.begin(), had.end());
        std::vector<ObjRef> added;
        for (const ObjRef& r : refs(current_, now.get("Annots"))) {
            if (!had_set.contains(r)) added.push_back(r);
        }
        return added_annots(current_, added);
    }
    if (type == "Pages") return old ? kPagesAddedOrRemoved : kDocumentStructure;
    if (type == "Catalog") return old ? catalog_kind(current_, signed_, now, *old) : kFormFill;
    return default_kind(now, old, sig);
}

std::optional<std::string_view> ChangedObjectClassifier::default_kind(const Dict& now,
                                                                      const Dict* old,
                                                                      bool sig) const {
    if (old && now.name("Subtype") != old->name("Subtype")) return kOtherChanges;
    const Dict& k = old ? *old : now;
    auto subtype = k.name("Subtype");
    if (subtype == "Widget") return now.name("FT") == "Sig" && sig ? kSignature : kFormFill;
    if (subtype == "Link") return kLinks;
    if (k.name("Type") == "Annot" || k.contains("Rect")) return kComments;
    if (k.name("FT") == "Sig" && sig) return kSignature;
    if (k.contains("Fields"))
        return acroform_kind(current_, signed_, now, old ? std::optional<Dict>(*old) : std::nullopt);
    if (k.contains("FT")) return kFormFill;
    if (k.contains("T") && k.contains("Kids")) return kFormFill;
    if (!old) return kFormFill;
    return k.contains("DR") ? kFormFill : kOtherChanges;
}

}  // namespace dovel_sign::pdf::changes
