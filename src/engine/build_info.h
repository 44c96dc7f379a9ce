// The engine's version.
#pragma once

#include <string_view>

namespace dovel_engine::build_info {

inline constexpr std::string_view kVersion = "0.21.1";

inline std::string_view version() { return kVersion; }

}  // namespace dovel_engine::build_info
