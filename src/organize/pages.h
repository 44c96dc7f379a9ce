// The page tree: finding its root, walking it in page order with the four
// inheritable attributes, counting, rewriting it as one flat list, and
// recovering a missing tree from the page objects of the file.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"

namespace dovel_organize {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;

// A page: its reference and a dictionary holding only the effective values
// of Resources, MediaBox, CropBox and Rotate (as stored in the node that
// supplied them; references are not resolved).
using PageItem = std::pair<ObjRef, Dict>;

// References a walk follows at most; the walk ends quietly after that many.
inline constexpr std::size_t kMaxPageTreeNodes = 1000000;

std::expected<ObjRef, OrganizeError> pages_root(const Document& doc);

// The walker's state: a stack of frames over resolved /Kids arrays, each
// with the nearest node that supplies each inherited attribute, and every
// reference taken from a /Kids array so far. The first frame is a
// one-element array holding the root, so a root that is a page yields it.
class PageWalk {
public:
    using Shared = std::shared_ptr<const dovel_cos::object::Object>;
    struct Frame {
        Shared kids;  // the resolved /Kids value
        std::size_t next = 0;
        std::array<Shared, 4> holders;  // Resources, MediaBox, CropBox, Rotate
    };

    PageWalk(const Document& doc, ObjRef root);
    // The next page in page order; none when the walk has ended.
    std::optional<PageItem> next();
    // Whether the walk so far met a /Kids entry naming a node it had already
    // reached (a node among its own descendants, a page listed again): that
    // entry was passed over.
    bool repeated() const { return repeated_; }

private:
    const Document& doc_;
    std::vector<Frame> stack_;
    std::unordered_set<ObjRef> visited_;
    bool repeated_ = false;
};

// Page walks this thread has begun (each `PageWalk` made), for callers that
// check which of their steps walked a tree.
std::uint64_t page_walks_begun();

std::expected<std::vector<PageItem>, OrganizeError> walk(const Document& doc);
std::expected<std::uint64_t, OrganizeError> page_count(const Document& doc);
// The pages in page order up to and including index `last` (all of them
// when there are fewer): the walk stops there.
std::expected<std::vector<PageItem>, OrganizeError> walk_through(const Document& doc, std::uint64_t last);

// Makes the given pages, in the given order, the direct kids of the root.
// When the root is itself a page, the catalog gets a new /Pages root and the
// page keeps its own entries.
std::expected<void, OrganizeError> rebuild(Document& doc, const std::vector<PageItem>& pages);
// `rebuild` when only pages[first, first + count) are new to the list and
// every other page is already a direct kid of the root with its attributes
// in place (as `rebuild` leaves them): only the new pages and the root are
// rewritten, with the same result.
std::expected<void, OrganizeError> rebuild_with_new(Document& doc, const std::vector<PageItem>& pages,
                                                    std::size_t first, std::size_t count);

// Where the tree names a node twice (a node among its own descendants, a
// page listed again), the pages the walk yields (each once, in page order)
// become the root's direct kids, so that no writer writes the loop again.
// Answers whether the tree was rewritten; a sound tree is left untouched.
std::expected<bool, OrganizeError> untangle_page_tree(Document& doc);

// 0 when the tree yields pages or no page object exists; otherwise the
// number of /Type /Page objects put, in file order, under a new root.
std::expected<std::uint64_t, OrganizeError> recover_page_tree(Document& doc);

// The page-index check of page operations: the first index not below
// `count` fails.
std::expected<void, OrganizeError> check_pages(const std::vector<std::uint64_t>& indices,
                                               std::uint64_t count);

}  // namespace dovel_organize
