// The page tools that turn their arguments into one page edit: deleting,
// duplicating, moving, replacing, reversing, rotating and numbering pages, inserting pages
// of a file or a blank page, page boxes, page transitions and the opening view.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::page_tools {

Output page_delete(Automation& a, std::string_view tool, const nlohmann::json& args);
Output page_duplicate(Automation& a, std::string_view tool, const nlohmann::json& args);
Output page_move(Automation& a, std::string_view tool, const nlohmann::json& args);
Output page_replace(Automation& a, std::string_view tool, const nlohmann::json& args);
Output page_reverse(Automation& a, std::string_view tool, const nlohmann::json& args);
Output page_rotate(Automation& a, std::string_view tool, const nlohmann::json& args);
Output page_number(Automation& a, std::string_view tool, const nlohmann::json& args);
Output page_insert_file(Automation& a, std::string_view tool, const nlohmann::json& args);
Output page_insert_blank(Automation& a, std::string_view tool, const nlohmann::json& args);
Output page_set_box(Automation& a, std::string_view tool, const nlohmann::json& args);
Output page_transition_set(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_initial_view(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::page_tools
