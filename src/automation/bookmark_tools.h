// The tools that edit the outline one bookmark at a time (add, delete, move,
// rename, point to a page, style), each one undoable edit answered with the
// document summary, and the paged bookmark listing.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::bookmark_tools {

Output bookmark_add(Automation& a, std::string_view tool, const nlohmann::json& args);
Output bookmark_delete(Automation& a, std::string_view tool, const nlohmann::json& args);
Output bookmark_move(Automation& a, std::string_view tool, const nlohmann::json& args);
Output bookmark_rename(Automation& a, std::string_view tool, const nlohmann::json& args);
Output bookmark_set_page(Automation& a, std::string_view tool, const nlohmann::json& args);
Output bookmark_set_style(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::bookmark_tools
