// What changed in a document after a signature.
//
// `classify_changes` compares the signed version (the file cut at the end of
// a signature's byte range, opened as its own document) with the current
// document object by object, names each kind of change it finds and decides
// with the signature's certification level which of them are permitted.
//
// The pieces it is built from are here too: structural comparison of objects
// (differences of form ignored, references never followed), the readers of
// reference lists, the stock taken of the signed version once (which
// objects drew its pages, held its annotations, formed its page tree,
// carried its resources, XFA data and validation data), the judgement of
// annotation, catalog and form changes, and the change kind of one object.
//
// Every walk is bounded (the limits below); a bound reached degrades into a
// change kind, never into a failure. Neither document is changed.
//
// C++ spellings: `same_entries::sorted` is `same_entries_sorted` and
// `signed_page_resources::reach` is `signed_page_resources_reach` (a name
// can't be both a function and a scope).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/error.h"
#include "sign/pdf/types.h"

namespace dovel_sign::pdf::changes {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// The signed version as opening it gave it.
using SignedVersion = std::expected<Document, dovel_cos::CosError>;

// The change kinds.
inline constexpr std::string_view kPageContent = "page content";
inline constexpr std::string_view kPagesAddedOrRemoved = "pages added or removed";
inline constexpr std::string_view kDocumentStructure = "document structure";
inline constexpr std::string_view kOtherChanges = "other changes";
inline constexpr std::string_view kLinks = "links";
inline constexpr std::string_view kComments = "comments";
inline constexpr std::string_view kFormFill = "form fill";
inline constexpr std::string_view kSignature = "signature";
inline constexpr std::string_view kMetadata = "metadata";
inline constexpr std::string_view kDocumentSecurityStore = "document security store";
// New form fields or widgets (a signature field counts only when signed),
// which no certification level permits.
inline constexpr std::string_view kFieldsAdded = "form fields added";
// Bytes after the last revision the file's cross-reference data reaches
// (object bodies, or a trailer, appended without a cross-reference
// section): listed, as no reader of the file uses them.
inline constexpr std::string_view kUnusedAppendedData = "data appended after signing that no reader uses";
inline constexpr std::string_view kUnreadableSignedVersion = "the signed version could not be read";

// Array entries all annotation lists of one classification may read.
inline constexpr std::uint64_t kAnnotBudget = 4194304;

// Allowed (the permitted kinds found) or disallowed (the kinds that are not
// permitted); never none. `certified` and `level` are the signature's
// certification flag and DocMDP level.
types::Modification classify_changes(const Document& current, const SignedVersion& signed_version,
                                     bool certified, std::uint8_t level);

// ---- comparison ----

// Structural equality: 3 equals 3.0, a string's written form doesn't matter,
// dictionaries compare whatever their key order, streams by their stored
// bytes and dictionaries; references by number and generation only.
bool same_object(const Object& a, const Object& b);

using Entries = std::vector<std::pair<std::string_view, const Object*>>;
// The entries whose key is not ignored, sorted stably by key bytes.
Entries same_entries_sorted(const Dict& dict, std::span<const std::string_view> ignored);
// The same entries (keys not ignored) with `same_object` values.
bool same_entries(const Dict& a, const Dict& b, std::span<const std::string_view> ignored = {});

// Levels and values `same_value` compares before it answers "not the same".
inline constexpr std::uint8_t kMaxValueDepth = 16;
inline constexpr std::size_t kMaxValueObjects = 10000;
// The same value once references are followed (a reference of the current
// document resolved there, one of the signed version in it): an object
// written again under another number with an identical value is the same.
bool same_value(const Document& current, const Document& signed_doc, const Object& now,
                const Object& old);
// `same_entries`, values compared by `same_value`.
bool same_entries_by_value(const Document& current, const Document& signed_doc, const Dict& now,
                           const Dict& old, std::span<const std::string_view> ignored = {});

// Elements of an array matched element-wise (in any order) at most.
inline constexpr std::size_t kMaxMatchedElements = 10000;
// Levels `only_grew` descends through differing dictionary values.
inline constexpr std::uint8_t kMaxGrowthDepth = 4;
// The current object `now` keeps everything the signed object `old` had.
bool only_grew(const Document& current, const Document& signed_doc, const Object& old,
               const Object& now, std::uint8_t depth = 0);

struct RefHash {
    std::size_t operator()(const ObjRef& r) const noexcept {
        return static_cast<std::size_t>((std::uint64_t{r.num} << 16 | r.generation) *
                                        0x9E3779B97F4A7C15ULL);
    }
};
using RefSet = std::unordered_set<ObjRef, RefHash>;

namespace references {
inline constexpr std::uint8_t kMaxDepth = 64;
inline constexpr std::size_t kMaxReferences = 4194304;
// Adds every reference the object holds (not following them); false when
// the walk gave up (too deep, or too many references).
bool walk(const Object& object, std::uint8_t depth, RefSet& set);
// Every reference held by the document's objects and its trailer; none when
// an object can't be loaded or a walk gives up.
std::optional<RefSet> of_document(const Document& doc);
}  // namespace references

// The references of the array `value` resolves to, in order.
std::vector<ObjRef> refs(const Document& doc, const Object* value);
// The references of an /Annots value, charging its whole length to
// `budget`; none (the budget untouched) when the array is longer than what
// remains.
std::optional<std::vector<ObjRef>> annot_refs(const Document& doc, const Object* value,
                                              std::uint64_t& budget);

// ---- annotations, catalog and form ----

// A copy of the interactive form dictionary of the catalog.
std::optional<Dict> acroform(const Document& doc);
// "signature" when every reference is a signature widget, "form fill" when
// every one is a widget, else (and for none) "comments".
std::string_view added_annots(const Document& doc, std::span<const ObjRef> refs);
std::string_view catalog_kind(const Document& current, const Document& signed_doc,
                              const Dict& current_catalog, const Dict& signed_catalog);
std::string_view acroform_kind(const Document& current, const Document& signed_doc,
                               const Dict& current_form, const std::optional<Dict>& signed_form);
// A signature dictionary by its shape: /Type /Sig or /DocTimeStamp, or,
// without a /Type, a /ByteRange with /Contents and a /Filter or /SubFilter
// (writers often leave the optional /Type out).
bool is_signature_dictionary(const Dict& d);

// ---- the signed version's inventory ----

using NumberSet = std::unordered_set<std::uint32_t>;
// Object number → container flag: a resources or category dictionary held
// by reference and never reached as a resource itself.
using ResourceMap = std::unordered_map<std::uint32_t, bool>;

enum class DssRole : std::uint8_t { Dss, EvidenceArray, Item, Vri, VriEntry };

inline constexpr std::size_t kMaxDssSteps = 100000;
inline constexpr std::size_t kMaxTreeNodes = 999999;     // recorded page-tree nodes, then give up
inline constexpr std::size_t kMaxParentSearch = 65;      // the page and 63 ancestors
inline constexpr std::uint8_t kMaxReachDepth = 32;
inline constexpr std::size_t kMaxReachedResources = 50000;

// The indirect objects of the catalog's /DSS with their roles, in visiting order.
std::vector<std::pair<ObjRef, DssRole>> dss_walk(const Document& doc);

// Fills `map` with every object reachable from the resources of `pages`.
void signed_page_resources(const Document& doc, std::span<const ObjRef> pages, ResourceMap& map);
void signed_page_resources_reach(const Document& doc, const Object& object, std::uint8_t depth,
                                 const NumberSet& excluded, ResourceMap& map);

struct Inventory {
    NumberSet contents;       // content streams of the signed pages
    NumberSet xfa;            // XFA datasets and form packets
    NumberSet pages;
    NumberSet annots_arrays;  // /Annots arrays held by reference
    NumberSet annotations;    // every annotation a signed page lists
    bool annotations_complete = true;
    NumberSet tree_nodes;     // page-tree nodes with /Kids
    NumberSet kids_arrays;    // /Kids arrays held by reference
    bool tree_overflow = false;
    ResourceMap resources;
    std::optional<std::uint32_t> metadata;
    std::optional<std::uint32_t> form;
    std::optional<std::uint32_t> fields;  // the form's /Fields array held by reference
    NumberSet form_resources;  // the form's /DR and its category dictionaries held by reference
    std::optional<std::uint32_t> info;
    std::optional<std::uint32_t> current_info;  // the current trailer's /Info
    std::optional<std::uint32_t> parent_tree;  // the structure tree's /ParentTree held by reference
    NumberSet signed_dss;
    NumberSet accepted_dss;   // /DSS objects of the current document that are validation data
    // The catalog's /Extensions and its developer extensions held by
    // reference, in either version.
    NumberSet extensions;
};

// Takes stock of the signed version and of the current document's /DSS,
// charging annotation lists to `budget`.
Inventory take_inventory(const Document& current, const Document& signed_doc, std::uint64_t& budget);

// ---- the change kind of one object ----

// Decoded bytes one classification may take to compare streams written
// again with other bytes (recompressed): their decoded data, each stream at
// most the rest of the budget. Past it, streams compare by their bytes.
inline constexpr std::uint64_t kStreamDecodeBudget = 64u << 20;

class ChangedObjectClassifier {
public:
    ChangedObjectClassifier(const Document& current, const Document& signed_doc,
                            const Inventory& inventory, std::uint64_t& budget)
        : current_(current), signed_(signed_doc), inv_(inventory), budget_(budget) {
        if (auto root = signed_doc.trailer.get("Root"); root && root->as_ref())
            signed_root_ = root->as_ref()->num;
        if (auto root = current.trailer.get("Root"); root && root->as_ref())
            current_root_ = root->as_ref()->num;
    }

    // What differs between one page's (or one shared array's) annotation
    // references as signed and now; none when nothing relevant changed.
    std::optional<std::string_view> annots_change(std::span<const ObjRef> signed_refs,
                                                  std::span<const ObjRef> current_refs) const;
    // The change kind of object `n`, or none when it is harmless on its own.
    std::optional<std::string_view> change_kind(std::uint32_t n, const Object& now,
                                                const Object* old) const;

private:
    std::optional<std::string_view> dictionary_kind(std::uint32_t n, const Dict& now,
                                                    const Dict* old) const;
    std::optional<std::string_view> type_kind(const Dict& now, const Dict* old, bool sig) const;
    std::optional<std::string_view> default_kind(const Dict& now, const Dict* old, bool sig) const;
    std::optional<std::string_view> annots_of(const Object* old_value, const Object* now_value) const;
    // The structure tree only grew where a new field joins it.
    bool structure_grew(std::uint32_t n, const Dict& now, const Dict& old) const;
    bool same_decoded(const dovel_cos::object::Stream& old, const dovel_cos::object::Stream& now) const;

    const Document& current_;
    const Document& signed_;
    const Inventory& inv_;
    std::uint64_t& budget_;
    std::optional<std::uint32_t> signed_root_;
    std::optional<std::uint32_t> current_root_;
    // Decoded bytes the comparison of streams written again may still take.
    mutable std::uint64_t decode_budget_ = kStreamDecodeBudget;
};

inline std::optional<std::string_view> change_kind(const ChangedObjectClassifier& classifier,
                                                   std::uint32_t n, const Object& now,
                                                   const Object* old) {
    return classifier.change_kind(n, now, old);
}

}  // namespace dovel_sign::pdf::changes
