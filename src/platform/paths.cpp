#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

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

std::expected<Entry, SystemError> examine_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(SystemError::last());
    return S_ISLNK(st.st_mode) ? Entry::Link : Entry::Other;
}

std::expected<std::filesystem::path, SystemError> current_folder() {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return std::unexpected(SystemError::last());
    return std::filesystem::path(cwd.get());
}

}  // namespace dovel_platform::paths
