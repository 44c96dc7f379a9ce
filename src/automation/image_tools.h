// The page image tools: listing a page's images and Form artwork, finding
// those under a point, and changing one as an undoable edit. Positions are
// points of the displayed page from its top-left corner; the tools convert
// them into the page's user space with its inspection entry.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::image_tools {

// {"page", "count", "images": [rows]}: number, rectangles, kind, pixels, name.
Output page_images(Automation& a, std::string_view tool, const nlohmann::json& args);
// {"page", "images": [numbers]} of the images whose placement and clips hold "point".
Output image_hit(Automation& a, std::string_view tool, const nlohmann::json& args);
// One change of image "image" by "action", answered with the document summary.
Output image_edit(Automation& a, std::string_view tool, const nlohmann::json& args);
// Writes image "image" of "page" to "path" as a file of its own type.
Output image_save(Automation& a, std::string_view tool, const nlohmann::json& args);
// Straightens the photographed sheet inside "corners" (found when omitted)
// in place of the page: the summary with "corners" and "detected".
Output page_enhance_camera(Automation& a, std::string_view tool, const nlohmann::json& args);
// Cleans the scanned pictures of "pages" (all when omitted) in place: the
// summary with "pages_cleaned", "images", "not_scanned" and "skipped".
Output page_enhance_scan(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::image_tools
