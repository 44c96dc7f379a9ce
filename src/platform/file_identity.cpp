/*
 * Descriptor and path lookups both convert through from_stat, so their results for one unchanged
 * file compare equal.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>
#include <time.h>

namespace dovel_platform {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

FileIdentity from_stat(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    // A negative size cast straight to unsigned would become an enormous length, so it counts as
    // 0.
    id.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    // Seconds are widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
    id.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanosPerSecond +
                     static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return id;
}

}  // namespace

std::expected<FileIdentity, SystemError> identity_of(int fd) {
    struct stat st {};
    // SystemError::last reads errno, so it must run before another call can overwrite it.
    if (::fstat(fd, &st) != 0) return std::unexpected(SystemError::last());
    return from_stat(st);
}

std::expected<FileIdentity, SystemError> identity_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(SystemError::last());
    return from_stat(st);
}

std::int64_t wall_clock_ns() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

}  // namespace dovel_platform
