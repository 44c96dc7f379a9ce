/*
 * Returns an empty optional without looking at the path it is given.
 */
#include "automation/file_access.h"

namespace dovel_automation::file_access::foreign_share {

std::optional<std::string> share(const std::filesystem::path&) { return std::nullopt; }

}  // namespace dovel_automation::file_access::foreign_share
