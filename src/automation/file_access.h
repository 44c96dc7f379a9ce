// Where a path lies, for the confinement of tool paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dovel_automation::file_access::foreign_share {

// The key of the network share or device a path lies on, compared between a
// path and its root. Linux paths have no share or device prefix (network
// file systems are mounted into the one tree), so there is never a key and
// containment is decided by the resolved paths alone.
std::optional<std::string> share(const std::filesystem::path& path);

}  // namespace dovel_automation::file_access::foreign_share
