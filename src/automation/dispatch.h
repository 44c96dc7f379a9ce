// The dispatch of a tool call: the structural checks against the catalogue
// (argument kind, known names, required names) and the table that holds one
// arm for every catalogue tool. `Automation::call` is defined here.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "automation/automation.h"

namespace dovel_automation::dispatch {

using Handler = Output (*)(Automation& automation, std::string_view tool,
                           const nlohmann::json& args);

struct Arm {
    std::string_view name;
    Handler handler;
};

// Every arm, in ascending byte order of the tool names.
std::span<const Arm> arms();

// The arm of the tool, or nullptr.
const Arm* find_arm(std::string_view name);

}  // namespace dovel_automation::dispatch
