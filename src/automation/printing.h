// The print-production colour tool: doc_convert_colours.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::printing {

Output doc_convert_colours(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::printing
