#include "platform/paths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace dovel_platform::paths {

std::expected<std::filesystem::path, SystemError> canonical(const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::unexpected(SystemError::last());
    return std::filesystem::path(resolved.get());
}

bool is_folder(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace dovel_platform::paths
