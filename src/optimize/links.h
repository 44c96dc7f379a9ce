// Links, bookmark targets and named destinations that lead nowhere.
//
// `remove_invalid` takes link annotations whose destination is not a page of
// the document out of their pages' /Annots and takes /Dest and /A off
// bookmarks whose destination is broken. `remove_unreferenced_dests` takes
// the named destinations nothing uses out of the catalog's name tree and its
// /Dests dictionary. Neither deletes an object: what is no longer referenced
// drops out of the caller's full save.
//
// A name tree that cannot be read whole (a node missing or of the wrong
// kind, a node deeper than 64 levels) is never judged by the part that was
// read: a name it may hold is not taken for broken, and the tree is not
// rebuilt from the readable nodes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/object.h"
#include "optimize/lib.h"

namespace dovel_optimize::links {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// Deepest name-tree level read (the root is level 0).
inline constexpr std::size_t kMaxTreeDepth = 64;
// Most outline items one walk examines.
inline constexpr std::size_t kMaxOutlineItems = 100000;

// One pair of a name tree: the name's bytes and the value as stored.
struct TreeEntry {
    std::string name;
    Object value;
};

struct TreeEntries {
    std::vector<TreeEntry> entries;
    // No node was skipped: none missing, of the wrong kind or too deep.
    bool complete = true;
};

using PageSet = std::unordered_set<ObjRef>;
using NameSet = std::unordered_set<std::string>;

// (link annotations removed, outline items cleared).
std::expected<std::pair<std::uint64_t, std::uint64_t>, CosError> remove_invalid(
    dovel_cos::document::Document& doc, const std::vector<ObjRef>& pages);
// The number of named destinations removed.
std::expected<std::uint64_t, CosError> remove_unreferenced_dests(dovel_cos::document::Document& doc);
// The walks over the document for the destination names in use that
// `remove_unreferenced_dests` has made in this process (none for a document
// without named destinations).
std::uint64_t used_name_walks();

// The catalog's /Names /Dests value as stored, if any.
std::optional<Object> names_tree(const dovel_cos::document::Document& doc, const Dict& catalog);
// The pairs of the name tree under `root`, breadth first.
TreeEntries tree_entries(const dovel_cos::document::Document& doc, const Object& root);
// The destination of a link annotation or outline item, resolved.
std::optional<Object> destination(const dovel_cos::document::Document& doc, const Dict& dict);
// Whether the object is an explicit destination leading to a page.
bool valid_explicit(const dovel_cos::document::Document& doc, const Object& object, const PageSet& pages,
                    std::size_t page_count);
// The bytes of a string or a name, the object taken as it is.
std::optional<std::string> dest_name(const Object& object);
// An explicit destination to a page, or a name among `valid_names`.
bool valid(const dovel_cos::document::Document& doc, const Object& object, const PageSet& pages,
           std::size_t page_count, const NameSet& valid_names);

}  // namespace dovel_optimize::links
