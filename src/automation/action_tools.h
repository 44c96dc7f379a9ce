// The action wizard tools: `action_list` (the built-in actions and the step
// kinds an action may use) and `action_run` (one built-in action, or steps
// given inline, run over PDF files, each result written into a folder under
// a name that never replaces an existing file).
//
// Each file of a run is opened in a session of its own, dropped once its
// output is written, so the documents open in the automation object are not
// touched; a file that fails is reported and the run goes on.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::action_tools {

Output action_list(Automation& a, std::string_view tool, const nlohmann::json& args);
Output action_run(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::action_tools
