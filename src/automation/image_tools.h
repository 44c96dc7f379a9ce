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
// Checks "page" and "image", then waits for image extraction.
Output image_save(Automation& a, std::string_view tool, const nlohmann::json& args);
// Waits for the camera clean-up.
Output page_enhance_camera(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::image_tools
