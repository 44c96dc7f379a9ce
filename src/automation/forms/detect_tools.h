// form_detect_fields: the blanks of printed and scanned forms found,
// reported and (by default) added as fields in one undoable step.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::forms {

Output form_detect_fields(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::forms
