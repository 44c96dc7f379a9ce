// Where links and bookmarks lead, in the JSON of tool results: destination
// views, link targets, outline items, the nested bookmark listing and the
// keys of the document-level attachments.
//
// Every coordinate written here is in points from the top-left corner of the
// page as displayed (rotation applied), x to the right and y downward;
// rectangles are [left, top, right, bottom]. A converted coordinate is
// rounded to hundredths in single precision (halves away from zero) and
// written as the double of that float, so 12.34 becomes 12.34000015258789.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/bookmarks.h"
#include "render/inspect.h"
#include "render/inspect/model.h"

namespace dovel_automation::json {

using dovel_engine::bookmarks::BookmarkRow;
using dovel_render::inspect::DocInfo;
using dovel_render::inspect::model::Attachment;
using dovel_render::inspect::model::DestView;
using dovel_render::inspect::model::Layer;
using dovel_render::inspect::model::LinkTarget;
using dovel_render::inspect::model::OutlineItem;
using dovel_render::inspect::model::PageInfo;
using dovel_render::inspect::model::Rect4;

// v * 100 rounded half away from zero, divided by 100, all in single
// precision.
float hundredths(float v);

// The JSON of a view on the page: {"fit": "XYZ", "left", "top", "zoom"},
// {"fit": "Fit"}, {"fit": "FitH", "left", "top"}, {"fit": "FitV", "left",
// "top"} or {"fit": "FitR", "rect"}; none for a view that names no place
// (callers leave their key out). Points are clamped to the page; a point
// the view does not give is null.
std::optional<nlohmann::json> destination(const DestView& view, const PageInfo& page);

// The JSON object of a link target: {"page"} (1-based), {"uri"},
// {"layers", "preserve_rb"} (layers named from `layers`, null when none
// matches), {"action", "destination", "new_window", "remote_document"} or
// {"other"}.
nlohmann::json link_target(const LinkTarget& target, const std::vector<Layer>& layers);

// The text of a view in PDF user space, as remote destinations report it:
// "Fit", "Xyz { left: None, top: Some(700.0), zoom: None }",
// "FitR { rect: [0.0, 0.0, 612.0, 792.0] }".
std::string view_text(const DestView& view);

// The array of outline items, each {"action", "children", "page", "title"},
// children recursively.
nlohmann::json outline(const DocInfo& model, const std::vector<OutlineItem>& items);

// The root bookmark nodes of one listing page built from its flat rows: each
// {"children", "open", "page", "path" (1-based), "title"} with "bold",
// "color", "destination" and "italic" only when they apply. A row deeper
// than the node before it becomes that node's child.
nlohmann::json nest_rows(std::span<const BookmarkRow> rows, std::span<const PageInfo> pages);

// The keys of the attachments that have one (the document-level ones), in
// their order.
std::vector<std::string> document_attachment_keys(const std::vector<Attachment>& attachments);

// A PDF rectangle of the 0-based page in view coordinates, corners ordered
// and rounded to hundredths; unchanged when the page is not in the list.
Rect4 view_rect(std::span<const PageInfo> pages, std::size_t page, const Rect4& rect);

}  // namespace dovel_automation::json
