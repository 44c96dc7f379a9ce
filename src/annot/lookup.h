// Finding pages and comments: the page walk, comments addressed by 0-based
// page and 0-based position in the page's /Annots, reading and rewriting
// /Annots, copying an annotation dictionary, and recognising Fill & Sign
// items and picture signatures.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "annot/error.h"
#include "cos/document/document.h"

namespace dovel_annot::lookup {

using dovel_cos::object::ObjRef;

// Kids elements one walk examines at most.
inline constexpr std::uint64_t kMaxWalkSteps = 4'000'000;
// References one walk visits at most (the walk ends once the visited set
// holds more).
inline constexpr std::size_t kMaxWalkVisited = 999'999;

// The dictionary of a dictionary or a stream object; null for anything else.
const dovel_cos::object::Dict* dict_of(const dovel_cos::object::Object* o);

// The set of references a walk has visited: open addressing with linear
// probing over a power-of-two table kept at most half full, a reference's
// slot mixed from it and `seed` (a seed drawn per run keeps numbers chosen
// in a file from piling onto one run of slots). One flat table, where a
// node per reference would be spread over all the memory a long walk writes.
class VisitedRefs {
public:
    explicit VisitedRefs(std::uint64_t seed = 0) : seed_(seed) {}
    // False when the reference was present already.
    bool insert(ObjRef ref);
    bool contains(ObjRef ref) const;
    std::size_t size() const { return size_; }

private:
    std::size_t slot_of(std::uint64_t key, std::size_t mask) const;
    void grow();
    std::vector<std::uint64_t> slots_;  // num << 16 | generation, plus one; 0 is free
    std::uint64_t seed_ = 0;
    std::size_t size_ = 0;
};

// Depth-first walk of a page tree in document order. A node is walked once
// however often it is named; the limits end the walk quietly, keeping what
// was yielded.
class PageWalk {
public:
    PageWalk(const dovel_cos::document::Document& doc, ObjRef root);
    // The next page, or none once the walk has ended.
    std::optional<ObjRef> next();

private:
    struct Entry {
        dovel_cos::document::SharedObject array;
        std::size_t next = 0;
    };
    const dovel_cos::document::Document& doc_;
    std::vector<Entry> stack_;
    VisitedRefs visited_;
    std::uint64_t steps_ = 0;
};

// The document's pages in page-tree order; NoPageTree unless the trailer's
// Root and the catalog's Pages are references and the catalog a dictionary.
std::expected<std::vector<ObjRef>, AnnotError> page_refs(
    const dovel_cos::document::Document& doc);

// Page `index` (0-based) of `page_refs`, the walk stopping there: NoPageTree
// as `page_refs` gives it, NoPage past the last page.
std::expected<ObjRef, AnnotError> page_at(const dovel_cos::document::Document& doc, std::uint64_t index);

// The root of the page tree: the catalog's Pages, where the trailer's Root
// and Pages are references and the catalog a dictionary (as `page_refs`).
std::optional<ObjRef> page_tree(const dovel_cos::document::Document& doc);

// The page's /Annots items as stored (references or direct values).
std::vector<dovel_cos::object::Object> annots(const dovel_cos::document::Document& doc,
                                              ObjRef page);

// Hands `take` every page in page-tree order with its /Annots items (as
// `annots` reads them), each list read as soon as the walk yields its page,
// while the page's object is still at hand: a page tree larger than the
// object cache would otherwise be read from the file twice. False without a
// page tree.
template <typename Take>
bool each_page_annots(const dovel_cos::document::Document& doc, Take&& take) {
    auto tree = page_tree(doc);
    if (!tree) return false;
    PageWalk walk(doc, *tree);
    while (auto page = walk.next()) take(*page, annots(doc, *page));
    return true;
}

// Whether the page node's /Annots (a direct array, read where it lies, or
// an array it refers to) holds the reference. The answer is a plain scan's;
// what a scan of the same stored list found last is kept per thread, so a
// list that has only grown since (append_annots) is read from where that
// scan stopped when no entry before it can name the reference.
bool node_lists(const dovel_cos::document::Document& doc, const dovel_cos::document::SharedObject& node,
                ObjRef annot);
// `node_lists` of the page the reference resolves to.
bool page_lists(const dovel_cos::document::Document& doc, ObjRef page, ObjRef annot);

// `annots` (above), with room reserved for `room` more items.
std::vector<dovel_cos::object::Object> annots(const dovel_cos::document::Document& doc,
                                              ObjRef page, std::size_t room);

// The page and the comment at `position` of page `page`. A comment stored
// directly in /Annots becomes an object of its own and /Annots names it.
std::expected<std::pair<ObjRef, ObjRef>, AnnotError> annot_ref(
    dovel_cos::document::Document& doc, std::uint64_t page, std::uint64_t position);

// The comment's object as annot_ref found it: `stored` as the document
// holds it under its number, `resolved` what that leads to (`stored` itself
// unless it is a reference).
struct ReadComment {
    dovel_cos::document::SharedObject stored;
    dovel_cos::document::SharedObject resolved;
};
// annot_ref for a caller that replaces the comment right after: its object
// is read once, without being kept in the shared object cache, and handed
// over in `read`.
std::expected<std::pair<ObjRef, ObjRef>, AnnotError> annot_ref(dovel_cos::document::Document& doc,
                                                               std::uint64_t page, std::uint64_t position,
                                                               ReadComment& read);

// A copy of the annotation's dictionary (a stream's dictionary); empty when
// it is neither.
dovel_cos::object::Dict annot_dict(const dovel_cos::document::Document& doc, ObjRef annot);

// Stores the page's /Annots items as given.
std::expected<void, AnnotError> set_annots(dovel_cos::document::Document& doc, ObjRef page,
                                           const std::vector<dovel_cos::object::Object>& items);
// The same, taking the items over instead of copying them.
std::expected<void, AnnotError> set_annots(dovel_cos::document::Document& doc, ObjRef page,
                                           std::vector<dovel_cos::object::Object>&& items);

// set_annots after a comment change: Apple Markup's private copies of the
// page's annotations go first, with one repair note.
std::expected<void, AnnotError> change_annots(dovel_cos::document::Document& doc, ObjRef page,
                                              std::vector<dovel_cos::object::Object> items);
// The same, told that the first `as_stored` items are the page's list as it
// is stored now, read with `annots` and unchanged.
std::expected<void, AnnotError> change_annots(dovel_cos::document::Document& doc, ObjRef page,
                                              std::vector<dovel_cos::object::Object> items,
                                              std::size_t as_stored);

// change_annots of the page's list read with `annots` followed by `added`:
// the position of the first added item. While this handle alone holds the
// stored list (the page's own array or the list's object), the list is
// extended where it lies instead of being copied.
std::expected<std::size_t, AnnotError> append_annots(dovel_cos::document::Document& doc, ObjRef page,
                                                     std::vector<dovel_cos::object::Object> added);

bool is_fill_sign(const dovel_cos::document::Document& doc, const dovel_cos::object::Dict& annot);
// Whether any page holds a Fill & Sign item that is neither hidden nor
// NoView.
bool has_visible_fill_sign(const dovel_cos::document::Document& doc);

// The picture of a signature or initials stamp at the address.
std::expected<std::optional<ObjRef>, AnnotError> signature_image(
    const dovel_cos::document::Document& doc, std::uint64_t page, std::uint64_t position);
// The turn of a picture stamp's picture: 0, 90, 180 or 270.
std::expected<std::int64_t, AnnotError> picture_rotation(const dovel_cos::document::Document& doc,
                                                         std::uint64_t page,
                                                         std::uint64_t position);

}  // namespace dovel_annot::lookup
