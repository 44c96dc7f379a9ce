/*
 * Answers questions about paths with direct POSIX calls. `canonical` and `is_folder` follow links,
 * while the two no-follow queries and `list_folder` describe the last component itself.
 * `attributes_of` classifies a stat record for both the single query and the listing, so the two
 * agree on what an entry is. Failures come back as the system's error, except in `is_folder`,
 * which answers false.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <cstdlib>
#include <memory>

namespace dovel_platform::paths {

std::expected<std::filesystem::path, SystemError> canonical(const std::filesystem::path& path) {
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::unexpected(SystemError::last());
    return std::filesystem::path(resolved.get());
}

bool is_folder(const std::filesystem::path& path) {
    struct stat st {};
    // A missing path, a dangling link and a folder that can't be reached all give false.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<Entry, SystemError> examine_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(SystemError::last());
    return S_ISLNK(st.st_mode) ? Entry::Link : Entry::Other;
}

namespace {

Attributes attributes_of(const struct stat& st) {
    Attributes a;
    // A regular file matches no branch and keeps the default kind, File.
    if (S_ISLNK(st.st_mode))
        a.kind = Attributes::Kind::Link;
    else if (S_ISDIR(st.st_mode))
        a.kind = Attributes::Kind::Folder;
    else if (!S_ISREG(st.st_mode))
        a.kind = Attributes::Kind::Special;
    a.identity.device = static_cast<std::uint64_t>(st.st_dev);
    a.identity.inode = static_cast<std::uint64_t>(st.st_ino);
    a.identity.size = static_cast<std::uint64_t>(st.st_size);
    // Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2,000,000,005.
    a.identity.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return a;
}

}  // namespace

std::expected<Attributes, SystemError> attributes_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(SystemError::last());
    return attributes_of(st);
}

std::expected<std::optional<std::vector<FolderEntry>>, SystemError> list_folder(const std::filesystem::path& folder,
                                                                               std::size_t most) {
    std::unique_ptr<DIR, decltype(&::closedir)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return std::unexpected(SystemError::last());
    // The descriptor belongs to the open folder stream and is closed with it, so it must not be
    // closed separately.
    const int fd = ::dirfd(dir.get());
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on every round because calls made for the previous entry may have set it.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return std::unexpected(SystemError::last());
            return entries;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // Checked before adding: with `most` at 2, a folder of two entries is listed and a third
        // gives the empty optional. With 0, only an empty folder yields a list.
        if (entries.size() >= most) return std::optional<std::vector<FolderEntry>>();
        using Kind = Attributes::Kind;
        // A type known from the listing saves a system call per entry. Each `continue` moves on to
        // the next entry; only DT_UNKNOWN leaves the switch for the lookup below.
        switch (entry->d_type) {
            case DT_REG: entries.push_back({std::string(name), Kind::File}); continue;
            case DT_DIR: entries.push_back({std::string(name), Kind::Folder}); continue;
            case DT_LNK: entries.push_back({std::string(name), Kind::Link}); continue;
            case DT_UNKNOWN: break;
            default: entries.push_back({std::string(name), Kind::Special}); continue;
        }
        struct stat st {};
        // The name is looked up relative to the open folder, so the result holds even if the
        // folder's path changes meanwhile. A failure, such as an entry deleted since it was read,
        // is stored with that entry and the listing goes on.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            entries.push_back({std::string(name), attributes_of(st).kind});
        else
            entries.push_back({std::string(name), std::unexpected(SystemError::last())});
    }
}

std::expected<std::filesystem::path, SystemError> current_folder() {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return std::unexpected(SystemError::last());
    return std::filesystem::path(cwd.get());
}

}  // namespace dovel_platform::paths
