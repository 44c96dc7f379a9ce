// The form tools over orders and stored scripts: form_tab_order reads and
// changes page tab orders, form_calculation_order reports and changes the
// calculation order, js_document_scripts lists the document-level scripts
// and js_set_document_script adds, replaces or deletes one. No script runs.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::forms {

Output form_tab_order(Automation& a, std::string_view tool, const nlohmann::json& args);
Output form_calculation_order(Automation& a, std::string_view tool, const nlohmann::json& args);
Output js_document_scripts(Automation& a, std::string_view tool, const nlohmann::json& args);
Output js_set_document_script(Automation& a, std::string_view tool, const nlohmann::json& args);

// The field names in tab order over the whole document (a field whose
// widgets follow one another once), and every page's rule by name.
std::expected<nlohmann::json, ToolError> tab_sequence(const Automation& a, const nlohmann::json& args);
std::expected<nlohmann::json, ToolError> page_tabs(const Automation& a, const nlohmann::json& args);

}  // namespace dovel_automation::forms
