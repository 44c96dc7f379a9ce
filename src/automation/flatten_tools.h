// doc_flatten: the comments, the form fields or both of every page baked
// into the page content as one undoable edit.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::flatten_tools {

Output doc_flatten(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::flatten_tools
