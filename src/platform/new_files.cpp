/*
 * Creates files and folders under names that must not exist yet, flushes them to storage and moves
 * them into place without replacing anything. A typical path is create_temporary_in,
 * write_and_flush on its descriptor, move_no_replace_in to the final name, then flush_folder,
 * since syncing a file does not cover its folder entry. Functions taking folder_fd resolve
 * relative names against that open folder, so renaming the folder meanwhile does not redirect
 * them.
 */
#include "platform/new_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

namespace dovel_platform::new_files {

namespace {

constexpr const char* kScratchTemplate = ".tmpXXXXXX";
constexpr int kTemporaryTries = 16;

// The process's file-creation mask, read without changing it.
mode_t current_umask() {
    // umask() can report the mask only by setting a new one, which would briefly affect files
    // created by other threads. The value is octal: "Umask: 0027" gives 027, and 0666 & ~027 makes
    // a new file 0640. If the line is absent or unreadable, 022 is used.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            } catch (...) {
                break;
            }
        }
    }
    return 022;
}

}  // namespace

std::expected<std::filesystem::path, SystemError> make_scratch_folder(const std::filesystem::path& folder) {
    // mkdtemp writes the chosen letters over the six X's, so it needs a modifiable copy, which
    // then holds the real path.
    std::string name = (folder / kScratchTemplate).string();
    if (::mkdtemp(name.data()) == nullptr) return std::unexpected(SystemError::last());
    return std::filesystem::path(name);
}

std::expected<UniqueFd, SystemError> open_folder(const std::filesystem::path& folder) {
    // Opened for reading rather than with O_PATH, because flush_folder calls fsync on this
    // descriptor and fsync refuses O_PATH ones.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(SystemError::last());
    return fd;
}

std::expected<UniqueFd, SystemError> create_exclusive(int folder_fd, const std::filesystem::path& name) {
    UniqueFd fd(::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(SystemError::last());
    return fd;
}

void remove_in(int folder_fd, const std::filesystem::path& name) { (void)::unlinkat(folder_fd, name.c_str(), 0); }

void remove_tree(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

std::expected<TemporaryFile, SystemError> create_temporary_file(const std::filesystem::path& folder) {
    std::string name = (folder / kScratchTemplate).string();
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(SystemError::last());
    // mkostemp makes the file private; a published file gets what any new
    // file of this process would get.
    if (::fchmod(fd.get(), 0666 & ~current_umask()) != 0) {
        // Taken before the unlink, which could overwrite errno.
        const SystemError e = SystemError::last();
        ::unlink(name.c_str());
        return std::unexpected(e);
    }
    return TemporaryFile{std::filesystem::path(name), std::move(fd)};
}

// mkostemp takes a path and not a folder descriptor, so the name is built here. A taken name leads
// to a new try with fresh random bytes; after kTemporaryTries collisions the result is EEXIST,
// while other errors end the loop at once.
std::expected<TemporaryName, SystemError> create_temporary_in(int folder_fd) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < kTemporaryTries; ++attempt) {
        unsigned char noise[6];
        if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
            return std::unexpected(SystemError::last());
        }
        std::string name = ".tmp";
        // Subtracting 1 leaves out the string's terminating zero, so 62 characters remain: a byte
        // of 255 gives 255 % 62 = 7, the letter h.
        for (unsigned char n : noise) name += kLetters[n % (sizeof kLetters - 1)];
        auto fd = create_exclusive(folder_fd, name);
        if (!fd) {
            if (fd.error().code() == EEXIST) continue;
            return std::unexpected(fd.error());
        }
        if (::fchmod(fd->get(), 0666 & ~current_umask()) != 0) {
            const SystemError e = SystemError::last();
            remove_in(folder_fd, name);
            return std::unexpected(e);
        }
        return TemporaryName{std::move(name), std::move(*fd)};
    }
    return std::unexpected(SystemError::os(EEXIST));
}

std::expected<void, SystemError> write_and_flush(int fd, std::span<const std::uint8_t> bytes) {
    // This write_all returns an errno value, with 0 for success.
    if (int e = write_all(fd, bytes); e != 0) return std::unexpected(SystemError::os(e));
    if (::fsync(fd) != 0) return std::unexpected(SystemError::last());
    return {};
}

std::expected<void, SystemError> flush_folder(const std::filesystem::path& folder) {
    auto fd = open_folder(folder);
    if (!fd) return std::unexpected(fd.error());
    if (::fsync(fd->get()) != 0) return std::unexpected(SystemError::last());
    return {};
}

std::expected<void, SystemError> move_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) {
    return move_no_replace_in(AT_FDCWD, from, to);
}

std::expected<void, SystemError> move_no_replace_in(int folder_fd, const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
    if (::renameat2(folder_fd, from.c_str(), folder_fd, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int e = errno;
    // These codes are taken to mean that the call or its flag is unsupported. Others, such as
    // EEXIST for a taken name, are final and must not reach the fallback.
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return std::unexpected(SystemError::os(e));
    // A file system without the flag: a hard link fails on a taken name too.
    if (::linkat(folder_fd, from.c_str(), folder_fd, to.c_str(), 0) != 0) return std::unexpected(SystemError::last());
    (void)::unlinkat(folder_fd, from.c_str(), 0);
    return {};
}

}  // namespace dovel_platform::new_files
