// Warning texts added to a tool's result object.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace dovel_automation::a11y {

// The value with the texts in its "warnings" array (appended to one it
// holds, else a new one); unchanged when there are none or the value is no
// object.
nlohmann::json with_warnings(nlohmann::json value, const std::vector<std::string>& warnings);

}  // namespace dovel_automation::a11y
