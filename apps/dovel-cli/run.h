// The automation commands: tools, run and mcp, and the root folder they share.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "cli.h"

namespace dovel_cli::run {

Outcome tools();
Outcome run(const Args& args);
Outcome mcp(const Args& args);

// The canonical folder named by the first `--root` that has a value, or
// nothing without one. Errors: "--root {}: {}".
std::expected<std::optional<std::filesystem::path>, CliError> root_folder(const Args& args);

// Splits "key=value" arguments into a JSON object: the key is the text
// before the first "=", the value is JSON when it reads as JSON and a string
// otherwise; a later key replaces an earlier one. An argument without "="
// fails with "{command}: expected key=value, got {quoted argument}".
std::expected<nlohmann::json, CliError> key_value_object(std::string_view command,
                                                         std::span<const std::string> pairs);

}  // namespace dovel_cli::run
