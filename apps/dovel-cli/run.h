// The automation commands: tools, run and mcp, and the root folder they share.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "automation/automation.h"
#include "cli.h"

namespace dovel_automation::mcp {
class McpServer;
}

namespace dovel_cli::run {

// The whole catalogue, or with a tool's name that tool's entry alone.
Outcome tools(const Args& args);
// `run TOOL --help`: the tool's title, description and arguments as text.
Outcome tool_help(const std::string& name);
Outcome run(const Args& args);
Outcome mcp(const Args& args);

// The `mcp` loop's answer to one request line (its line ending removed):
// -32700 for a line that is not UTF-8, nothing for a blank line, otherwise
// the server's response to it, if any.
std::optional<std::string> mcp_answer(dovel_automation::mcp::McpServer& server,
                                      std::string_view line);

// The canonical folder named by the first `--root` that has a value, or
// nothing without one. Errors: "--root {}: {}".
std::expected<std::optional<std::filesystem::path>, CliError> root_folder(const Args& args);

// The automation object of `run`, `batch` and `mcp`, with the root folder of
// the first `--root` that has a value.
std::expected<dovel_automation::Automation, CliError> automation(const Args& args);

// Prints a tool's output items: JSON pretty, images written to `out` (a
// saved-image record) or summarised.
Outcome print_output(dovel_automation::Automation& automation,
                     const std::vector<dovel_automation::Content>& items,
                     const std::optional<std::string>& out);

// {"bytes", "height", "hint": "pass --out file.png to save it", "image": "png", "width"}
nlohmann::json png_summary(std::uint32_t width, std::uint32_t height, std::size_t bytes);

// Splits "key=value" arguments into a JSON object: the key is the text
// before the first "=", the value is JSON when it reads as JSON and a string
// otherwise; a later key replaces an earlier one. An argument without "="
// fails with "{command}: expected key=value, got {quoted argument}".
std::expected<nlohmann::json, CliError> key_value_object(std::string_view command,
                                                         std::span<const std::string> pairs);

}  // namespace dovel_cli::run
