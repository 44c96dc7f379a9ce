// The page tree: finding its root, walking it in page order with the four
// inheritable attributes, counting, rewriting it as one flat list, and
// recovering a missing tree from the page objects of the file.
#pragma once

#include <cstdint>
#include <expected>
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
std::expected<std::vector<PageItem>, OrganizeError> walk(const Document& doc);
std::expected<std::uint64_t, OrganizeError> page_count(const Document& doc);

// Makes the given pages, in the given order, the direct kids of the root.
std::expected<void, OrganizeError> rebuild(Document& doc, const std::vector<PageItem>& pages);

// 0 when the tree yields pages or no page object exists; otherwise the
// number of /Type /Page objects put, in file order, under a new root.
std::expected<std::uint64_t, OrganizeError> recover_page_tree(Document& doc);

// The page-index check of page operations: the first index not below
// `count` fails.
std::expected<void, OrganizeError> check_pages(const std::vector<std::uint64_t>& indices,
                                               std::uint64_t count);

}  // namespace dovel_organize
