// Read-only views of a document's bookmarks: the paged listing and the
// split points of its top-level bookmarks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/inspect/model.h"

namespace dovel_engine::bookmarks {

struct BookmarkRow {
    std::optional<std::uint64_t> page;  // 0-based
    std::vector<std::uint64_t> path;    // positions from the top level down
    std::string title;
    std::optional<std::array<float, 3>> colour;
    std::optional<dovel_render::inspect::model::DestView> view;
    bool open = false;
    bool italic = false;
    bool bold = false;
};

struct BookmarkPage {
    std::optional<std::uint64_t> next;
    std::vector<BookmarkRow> rows;
    bool truncated = false;  // the recorded outline is incomplete
};

// Where a document is cut by its top-level bookmarks: (0-based page, title).
using SplitPoint = std::pair<std::uint64_t, std::string>;

// Top-level (page, title) entries in outline order reduced to split points:
// entries without a page dropped, stably sorted by page, the first of each
// page kept.
std::vector<SplitPoint> split_points(std::vector<std::pair<std::optional<std::uint64_t>, std::string>> entries);

}  // namespace dovel_engine::bookmarks
