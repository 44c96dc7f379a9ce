// The desktop editor's commands as tools: `command_list` shows every command of the engine's
// command table with its current label, enablement, menu, shortcut and the catalogue tool
// that performs it; `command_run` runs one command id through that tool with the ordinary
// tool call; `command_batch` runs up to 1000 such steps in order and reports each.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "automation/automation.h"

namespace dovel_automation::command_tools {

// Steps one batch may hold.
inline constexpr std::size_t kMaxBatchSteps = 1000;

Output command_list(Automation& a, std::string_view tool, const nlohmann::json& args);
Output command_run(Automation& a, std::string_view tool, const nlohmann::json& args);
Output command_batch(Automation& a, std::string_view tool, const nlohmann::json& args);

// Puts warnings into the first JSON object of a tool's output under "warnings": an array
// there is extended, another value becomes the first element of a new array; without a
// JSON object, {"warnings": [...]} is appended after the other items.
void add_warnings(std::vector<Content>& output, std::vector<std::string> warnings);

// Full Unicode lower-casing of UTF-8 text (invalid sequences become U+FFFD).
std::string lower(std::string_view text);

}  // namespace dovel_automation::command_tools
