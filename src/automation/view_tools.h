// The display-only view tools: showing or hiding a layer and setting the
// reading colours. Neither changes the file nor makes an undo step.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::view_tools {

// {"layers": [{"name", "visible"}...]}: every layer after the change. The
// layers a name or a 1-based position selects are switched together, with
// one restart of the document's render pool.
Output layer_set(Automation& a, std::string_view tool, const nlohmann::json& args);

// {"mode", "text", "background", "only_black", "line_art"}: the resulting
// setting.
Output view_reading_colors(Automation& a, std::string_view tool, const nlohmann::json& args);

}  // namespace dovel_automation::view_tools
