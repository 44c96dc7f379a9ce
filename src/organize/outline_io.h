// The bookmark tree in a nested form, exported from and imported into a
// document; a tree exported by `outline_tree` imports back as it was.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "organize/outline.h"

namespace dovel_organize::outline_io {

using dovel_cos::document::Document;
using outline::OutlineError;
using outline::Path;

// Bookmarks one import may add, and the deepest level it may reach.
inline constexpr std::uint64_t kMaxImportNodes = 100000;
inline constexpr std::uint64_t kMaxImportLevel = 33;
// Levels the export reads (1 to 33).
inline constexpr std::uint64_t kMaxExportPath = 32;

struct OutlineNode {
    std::string title;
    std::optional<std::uint64_t> page;
    std::optional<std::pair<std::string, std::vector<std::optional<double>>>> view;
    std::optional<std::array<float, 3>> colour;
    bool bold = false;
    bool italic = false;
    bool open = false;
    std::vector<OutlineNode> children;

    friend bool operator==(const OutlineNode&, const OutlineNode&) = default;
};

struct OutlineTree {
    std::vector<OutlineNode> nodes;
    bool truncated = false;  // a bookmark on level 33 has children left out
};

// The whole outline (empty path) or the subtree at the path.
std::expected<OutlineTree, OutlineError> outline_tree(const Document& doc, const Path& path);

// Writes the nodes under the parent at the position, or (replace) as the
// whole outline; the path of the first new bookmark. Every check comes
// before the first write.
std::expected<Path, OutlineError> import_outline(Document& doc, const Path& parent,
                                                 std::uint64_t position,
                                                 std::vector<OutlineNode> nodes, bool replace);

// The bookmarks written for the nodes, linked among themselves; the
// top-level references in order.
std::expected<std::vector<dovel_cos::object::ObjRef>, OutlineError> write_nodes(
    Document& doc, const std::vector<dovel_cos::object::ObjRef>& pages,
    const std::vector<OutlineNode>& nodes);

// Paths of the nodes whose page is at or past `page_count`.
std::vector<Path> unmapped(const std::vector<OutlineNode>& nodes, std::uint64_t page_count);

// Values the view kind takes (XYZ 3, Fit 0, FitH 1, FitV 1, FitR 4, FitB 0,
// FitBH 1, FitBV 1); none for another name.
std::optional<std::size_t> view_arity(std::string_view kind);

}  // namespace dovel_organize::outline_io
