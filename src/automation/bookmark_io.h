// Bookmark trees as JSON: the node object, the bookmark file that carries a
// list of them, and the tools that export, import and copy trees by page
// number (`bookmark_export`, `bookmark_import`, `bookmark_copy`).
//
// Two readers accept the same lists with the same checks, messages and
// order of checks: `list_of` over a parsed JSON value (the inline argument)
// and `read_file` over the bytes of a bookmark file, which it reads as a
// stream straight into nodes, never building the whole JSON tree, so a file
// of hundreds of megabytes is read in memory proportional to the nodes kept
// (at most `kMaxNodes`).
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/automation.h"
#include "organize/outline_io.h"

namespace dovel_automation::bookmark_io {

using dovel_organize::outline_io::OutlineNode;
// 1-based positions from the top of the list being read.
using NodePath = std::vector<std::uint64_t>;
using View = std::pair<std::string, std::vector<std::optional<double>>>;

// Bookmarks one read may hold, and the deepest owner path that may still
// hold nodes (so nodes stand at most 33 levels deep).
inline constexpr std::uint64_t kMaxNodes = 100000;
inline constexpr std::size_t kMaxOwnerDepth = 32;
inline constexpr std::uint64_t kMaxLevels = 33;

// The argument error "bookmark {path}: {message}", or "bookmarks: {message}"
// for the empty path.
ToolError bad(const NodePath& path, std::string_view message);

// One bookmark as a node object; never fails.
nlohmann::json node_json(const OutlineNode& node);

// The nodes of the JSON list `value`, whose owner is the node at `owner`
// (empty for the top level); `count` is the running number of nodes of the
// whole read. The first error ends the read.
std::expected<std::vector<OutlineNode>, ToolError> list_of(const nlohmann::json& value,
                                                           const NodePath& owner,
                                                           std::uint64_t& count);

// A node's view object: (kind, values).
std::expected<View, ToolError> view_of(const nlohmann::json& value, const NodePath& path);

// ---- bookmark files ----------------------------------------------------------

struct BookmarkFile {
    std::vector<OutlineNode> nodes;
    bool truncated = false;
};

// The file for a list: {"bookmarks": [...]} plus "truncated": true when set,
// indented by two spaces, keys sorted, no line feed after the last brace.
std::string file_text(const std::vector<OutlineNode>& nodes, bool truncated);

// Reads a bookmark file. Not JSON: the failure "not a bookmark file:
// {reason}"; no "bookmarks" member in an outer object: the failure
// "not a bookmark file: it has no \"bookmarks\" list"; otherwise the
// argument errors of `list_of`, in its order, for the last "bookmarks"
// member. "truncated" counts only when it is exactly true.
std::expected<BookmarkFile, ToolError> read_file(std::string_view text);

// ---- tools -------------------------------------------------------------------

Output bookmark_export(Automation& a, std::string_view tool, const nlohmann::json& args);
Output bookmark_import(Automation& a, std::string_view tool, const nlohmann::json& args);
Output bookmark_copy(Automation& a, std::string_view tool, const nlohmann::json& args);

// "there is no bookmark at [..]" with the 0-based path written 1-based, in
// place of the same text with the path as it was given to the edit.
ToolError one_based_refusal(ToolError error, const std::vector<std::uint64_t>& zero_based);

}  // namespace dovel_automation::bookmark_io
