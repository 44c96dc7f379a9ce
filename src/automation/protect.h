// `doc_protect`: password security for an open document, applied as one
// undoable edit and written encrypted by the next save.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::protect {

Output doc_protect(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::protect
