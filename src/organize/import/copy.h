// Copying objects from one COS document (the source) into another (the
// target): every indirect object once, under a fresh number reserved before
// its contents are copied (so cycles come out as cycles), with the rules that
// keep copied annotations, form fields, form actions and destinations
// consistent in the target. Stream bytes are shared, never decoded.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"
#include "organize/import/name_tree.h"

namespace dovel_organize::import {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using RefMap = std::unordered_map<ObjRef, ObjRef>;
using RefSet = std::unordered_set<ObjRef>;

// kMaxNameTreeDepth (levels a name tree is searched below its root) comes
// from name_tree.h.

// The entries of a document's /Names /Dests tree by key, read once: each key
// keeps the first value a search of the tree in order finds.
struct DestIndex {
    bool built = false;
    std::unordered_map<std::string, Object> entries;  // stored values, unresolved
};

// The destination stored under a name in the catalog's /Dests dictionary or
// /Names /Dests tree, resolved; none when absent. With `index`, the tree is
// read into it on the first lookup and later lookups use it (the same
// results, without searching the whole tree for each name).
std::optional<Object> named_dest(const Document& doc, std::span<const std::uint8_t> name,
                                 DestIndex* index = nullptr);

// The value stored under `key` in the name tree at `node` (resolved), or none.
std::optional<Object> name_tree_lookup(const Document& doc, const Object& node,
                                       std::span<const std::uint8_t> key, std::uint8_t level,
                                       RefSet& visited);

}  // namespace dovel_organize::import

namespace dovel_organize::import::copy {

// Container levels one copy may nest (arrays, dictionaries, streams and
// references, each counting one).
inline constexpr std::uint64_t kMaxCopyDepth = 256;
// Steps a destination is followed through /D, names and references.
inline constexpr std::uint8_t kMaxDestLevel = 4;

class Copier {
public:
    explicit Copier(Document source);

    Document source;
    RefMap object_map;  // source reference → target reference
    RefMap page_map;    // source page → new target page
    // When set, pages are looked up here instead of in `page_map`: copiers
    // working for another one share its map rather than copy it.
    const RefMap* shared_pages = nullptr;
    std::uint64_t depth = 0;
    // Annotations on the copied pages and the fields above their widgets;
    // absent, nothing is filtered.
    std::shared_ptr<const RefSet> page_fields;
    std::vector<ObjRef> annots;  // annotations copied under their own number
    std::vector<ObjRef> fields;  // copied top-level fields
    std::vector<std::pair<ObjRef, ObjRef>> layers;  // (source, copy) of optional-content groups
    // In imports: a reference to a source page or page-tree node is never
    // copied; it becomes the page's copy from `page_map`, else Null.
    bool pages_by_map = false;
    // The source's listed layers, read on first need.
    std::shared_ptr<const RefSet> listed_layers;
    // The source's named destinations; copiers that work for this one share it.
    std::shared_ptr<DestIndex> dest_index = std::make_shared<DestIndex>();

    std::expected<Object, OrganizeError> copy_value(Document& target, const Object& value,
                                                    std::optional<ObjRef> context);
    std::expected<ObjRef, OrganizeError> copy_ref(Document& target, std::uint32_t num,
                                                  std::uint16_t generation);
    std::expected<Dict, OrganizeError> copy_dict(Document& target, const Dict& dict,
                                                 std::optional<ObjRef> context);
    // A reference as `copy_value` copies it: the target reference, or Null for
    // a page that `pages_by_map` keeps out.
    std::expected<Object, OrganizeError> copy_reference(Document& target, ObjRef ref);

    // Whether the source object is one of the source's layers: typed /OCG,
    // or listed in the source's /OCProperties /OCGs (some files leave the
    // type out).
    bool is_layer(ObjRef ref, const Object& loaded);

    // A SubmitForm or ResetForm action that acts on no copied field.
    bool acts_on_none(const Object& value) const;
    // An explicit destination on a copied page, or none.
    std::optional<Object> map_dest_depth(const Object& dest, std::uint8_t level) const;
    // Sets /P of the copied annotations and re-points or drops their /Dest
    // and /A; `annots` is emptied.
    std::expected<void, OrganizeError> fix_annotations(Document& target, const RefMap& annot_pages);

private:
    const RefMap& pages() const { return shared_pages ? *shared_pages : page_map; }
    std::expected<Object, OrganizeError> copy_container(Document& target, const Object& value,
                                                        std::optional<ObjRef> context);
    std::expected<ObjRef, OrganizeError> copy_loaded(Document& target, ObjRef ref,
                                                     const Object& loaded);
    // Maps or drops /Dest and /A of a copied annotation; other actions are
    // copied by `via`.
    std::expected<void, OrganizeError> finish_links(Document& target, Dict& annot, Copier& via) const;
    static bool is_page_node(const Object& loaded);
};

}  // namespace dovel_organize::import::copy
