// The document-level tools that the dispatch carries out itself on top of
// the session's edits and history: undo and redo, opening an earlier
// revision, removing security, converting an XFA form to a static one, setting a document information entry and
// removing a standards identification.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::edit_tools {

Output edit_undo(Automation& a, std::string_view tool, const nlohmann::json& args);
Output edit_redo(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_open_revision(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_unprotect(Automation& a, std::string_view tool, const nlohmann::json& args);
Output xfa_to_static(Automation& a, std::string_view tool, const nlohmann::json& args);
Output doc_set_info(Automation& a, std::string_view tool, const nlohmann::json& args);
Output standards_remove_id(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::edit_tools
