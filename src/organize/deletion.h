// Deleting pages and cleaning up what the document keeps about them: the
// page tree, page-label ranges, widgets in the field tree, destinations to
// them (named destinations, bookmarks, links, the opening action).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cos/document/document.h"
#include "organize/error.h"
#include "organize/pages.h"

namespace dovel_organize {

using dovel_cos::object::Array;
using dovel_cos::object::Object;
using RefSet = std::unordered_set<ObjRef>;

std::expected<void, OrganizeError> delete_pages(Document& doc, const std::vector<std::uint64_t>& indices);

// The array without the direct references equal to `widget`; none when the
// value is no array or holds no such reference.
std::optional<Array> drop_widgets(const Object* value, ObjRef widget);

// Removes every destination kept by the document that goes to one of the
// deleted pages.
std::expected<void, OrganizeError> drop_destinations_to(Document& doc, const std::vector<ObjRef>& deleted,
                                                        const std::vector<PageItem>& kept);

namespace destinations {

using Dropped = std::unordered_set<std::string>;

// An explicit destination (or a dictionary with /D holding one) whose page
// is one of `deleted`.
bool goes_to(const Document& doc, const Object& value, const RefSet& deleted);
bool prune_legacy(const Document& doc, Dict& dests, const RefSet& deleted, Dropped& dropped);
bool prune_tree_node(const Document& doc, Dict& node, const RefSet& deleted, Dropped& dropped,
                     std::vector<ObjRef>& stack);
std::expected<std::optional<Dict>, OrganizeError> prune_tree_slot(Document& doc, const Object& slot,
                                                                  const RefSet& deleted, Dropped& dropped);

}  // namespace destinations

}  // namespace dovel_organize
