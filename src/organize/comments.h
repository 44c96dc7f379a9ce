// Importing the comments (markup annotations) of another PDF onto the pages
// of a document: pages paired by position, replies kept only with their
// whole chain, existing comments of the same unique name replaced in place
// when they may be, pop-ups brought along by /Popup and by /Parent.
//
// `PageAnnots` is the merge state of one target page; `push` appends an
// annotation reference to its new /Annots list (the list is `annots`, the
// references to move to the end when pushed again are `removed`).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"

namespace dovel_organize::comments {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

// Loads made following an /IRT chain; a reference found after the last one
// is taken as it is.
inline constexpr int kMaxIrtLoads = 8;

struct PageAnnots {
    std::vector<Object> annots;              // the page's new /Annots, in order
    std::unordered_set<ObjRef> present;      // references in `annots` that stay
    std::unordered_map<std::string, std::vector<ObjRef>> by_name;    // /NM text → annotations
    std::unordered_map<ObjRef, std::vector<ObjRef>> popups_of;       // /Parent → pop-ups
    std::unordered_set<ObjRef> removed;      // left out when written; moved to the end if pushed
    std::unordered_set<ObjRef> replaced;     // existing comments replaced in this call
    std::unordered_set<std::string> names_used;  // /NM texts of incoming comments handled

    // Appends `ref` unless it is listed already. A reference in `removed` is
    // taken out of it and every listing of it dropped first, so it ends up
    // once, at the end.
    void push(ObjRef ref);
};

// One comment chosen from a source page: a copy of its dictionary (/IRT
// pointing straight at the parent) and the /Annots element as it stood.
struct Incoming {
    Dict dict;
    std::variant<ObjRef, Dict> entry;
};

struct NoParent {};
struct InvalidParent {};
using Parent = std::variant<NoParent, InvalidParent, ObjRef>;

// The annotation `dict` replies to, read in `doc`.
Parent irt_parent(const Document& doc, const Dict& dict);

// The comments on one source page, in /Annots order.
std::vector<Incoming> page_comments(const Document& source, ObjRef page);

// The page's pop-ups that name a parent: (pop-up, parent), in /Annots order.
std::vector<std::pair<ObjRef, ObjRef>> page_popups(const Document& source, ObjRef page);

// Imports the comments of `source` onto the pages of `target` paired by
// position; the number of comments imported (pop-ups not counted).
std::expected<std::uint64_t, OrganizeError> import_comments(Document& target, const Document& source);

}  // namespace dovel_organize::comments
