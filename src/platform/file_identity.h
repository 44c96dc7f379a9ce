// Which file a descriptor or path names, and the state of its content as the
// file system reports it, so that a later look can tell whether the file is
// still the one seen before.
//
// Linux form: device and inode number from `fstat`/`stat`, the size, and the
// modification time in nanoseconds.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/error.h"

namespace dovel_platform {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // since 1970-01-01 00:00 UTC

    bool operator==(const FileIdentity&) const = default;
    // The same file object, whatever its content now.
    bool same_file(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};

// The identity of an open descriptor.
std::expected<FileIdentity, SystemError> identity_of(int fd);

// The identity of the file a path names, links followed; a missing file is
// the error with code ENOENT.
std::expected<FileIdentity, SystemError> identity_of(const std::filesystem::path& path);

// The wall clock in nanoseconds since 1970-01-01 00:00 UTC, the scale of
// `FileIdentity::modified_ns`.
std::int64_t wall_clock_ns();

}  // namespace dovel_platform
