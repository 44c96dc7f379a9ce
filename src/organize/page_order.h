// The edits that change which pages a document has, their order and their
// rotation: move, reverse, duplicate, insert a blank page, rotate, read a
// rotation, replace pages with another document's pages.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"

namespace dovel_organize {

using dovel_cos::document::Document;
using dovel_cos::object::ObjRef;

std::expected<void, OrganizeError> move_pages(Document& doc, const std::vector<std::uint64_t>& indices,
                                              std::uint64_t target);
std::expected<void, OrganizeError> reverse_pages(Document& doc, const std::vector<std::uint64_t>& indices);
// Copies the pages (once each, in page order) to `position`, after the last
// of them when none. A signature that signed the document belongs to the
// revision it signed, not to a copy: the copies leave off the widgets of
// signed signature fields (a copy would claim a signature that signs
// nothing of its own). Gives the full names of those fields, once each.
std::expected<std::vector<std::string>, OrganizeError> duplicate_pages(Document& doc,
                                                                       const std::vector<std::uint64_t>& indices,
                                                                       std::optional<std::uint64_t> position);
std::expected<ObjRef, OrganizeError> insert_blank_page(Document& doc, std::uint64_t position, double width,
                                                       double height);
std::expected<void, OrganizeError> rotate_pages(Document& doc, const std::vector<std::uint64_t>& indices,
                                                std::int64_t degrees);
std::expected<std::int64_t, OrganizeError> page_rotation(const Document& doc, std::uint64_t index);
std::expected<void, OrganizeError> replace_pages(Document& doc, const std::vector<std::uint64_t>& targets,
                                                 const Document& source,
                                                 const std::vector<std::uint64_t>& source_pages);

}  // namespace dovel_organize
