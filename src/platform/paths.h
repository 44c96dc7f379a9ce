// Canonical paths and file-system queries.
//
// Linux form: "/" is the only separator (a backslash is an ordinary name
// byte); the canonical form comes from realpath, which resolves every link.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/error.h"

namespace dovel_platform::paths {

// The absolute path with every link, "." and ".." resolved; the path must exist.
std::expected<std::filesystem::path, SystemError> canonical(const std::filesystem::path& path);

// True when the path leads (following links) to a folder.
bool is_folder(const std::filesystem::path& path);

}  // namespace dovel_platform::paths
