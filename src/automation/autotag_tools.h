// The tagging preview as a tool: what automatic tagging would propose for
// one page, as JSON. Changes nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"
#include "engine/autotag.h"

namespace dovel_automation::autotag_tools {

inline constexpr const char* kPreviewNote =
    "Text roles are proposals only. Review images, tables, lists, annotations and existing tags before applying "
    "structure.";

// {"candidates", "existing_structure", "note", "page", "unclassified_images",
// "unclassified_text_blocks"} for the 1-based `page`.
nlohmann::json preview_json(const dovel_engine::autotag::AutotagPreview& preview, std::uint64_t page);

Output accessibility_autotag_preview(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::autotag_tools
