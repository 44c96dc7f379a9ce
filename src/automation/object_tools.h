// The object selection tools: listing a page's paragraphs, images, Forms and
// added items once, moving a selection of them by one displayed offset,
// copying (or cutting) a selection to the automation object's clipboard and
// pasting it onto a page of any open document. Objects are named by kind
// ("added", "text", "image") and 1-based index as object_list reports them,
// with the document's generation to refuse stale references.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "automation/automation.h"
#include "edit/objects/objects.h"

namespace dovel_automation::object_tools {

// The selection of "objects" or "all", after the "generation" check.
std::expected<std::vector<dovel_edit::objects::ObjectTarget>, ToolError> object_targets(Automation& a,
                                                                                      const nlohmann::json& args,
                                                                                      std::uint64_t page);

Output object_list(Automation& a, std::string_view tool, const nlohmann::json& args);
Output object_move(Automation& a, std::string_view tool, const nlohmann::json& args);
Output object_copy(Automation& a, std::string_view tool, const nlohmann::json& args);
Output object_paste(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::object_tools
