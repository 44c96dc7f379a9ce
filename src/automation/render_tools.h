// The tools that draw pages for an agent: page_render (one page at a
// resolution) and render_preview (one page within a bound on its longer
// side), both through the document's cached page renderer.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::render_tools {

// The largest "dpi" page_render takes.
inline constexpr double kMaxDpi = 600;
// The default and largest "max_side" of render_preview, in pixels.
inline constexpr std::int64_t kPreviewSide = 1024;
inline constexpr std::int64_t kMaxPreviewSide = 4096;

Output page_render(Automation& a, std::string_view tool, const nlohmann::json& args);
Output render_preview(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::render_tools
