// Running form JavaScript: the source pre-check every script text passes
// before the engine sees it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dovel_js::run {

// Bytes a script text may have.
inline constexpr std::size_t kMaxScriptBytes = 262144;

// Nothing when the text may be run, else the English refusal: "the script is
// too long ({} KiB; the limit is {} KiB)" or "the script is nested too deeply
// to run safely". Two scans, no parsing, no state kept.
std::optional<std::string> refuse(std::string_view text);

// The refusal texts.
std::string too_long_text(std::size_t bytes);
inline constexpr const char* kTooDeep = "the script is nested too deeply to run safely";

}  // namespace dovel_js::run
