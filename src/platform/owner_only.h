// The owner-only check of a file that holds a secret: nobody but the current
// user may read or change it, and the bytes used are the bytes of the file
// that was checked.
//
// Linux form: one descriptor opened without following a link and without
// blocking; fstat on that descriptor (a regular file, owned by the effective
// user, no group or other permission bits); the content read from the same
// descriptor. POSIX ACL entries for other users or groups only take effect
// through the group bits (the ACL mask), so no group bits means no such access.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace dovel_platform::owner_only {

// The caller's cap is reduced to this; cap + 1 bytes are read at most.
inline constexpr std::size_t kMaxCap = 1'048'576;

struct OwnerOnlyError {
    enum class Kind {
        Link,        // the path is a symbolic link
        NotRegular,  // a folder, FIFO, socket or device
        CantCheck,   // the file could not be opened or examined
        Foreign,     // someone else can reach it; `text` is the reason
    };
    Kind kind;
    std::string text;  // the system error for CantCheck, the reason for Foreign

    // "is a symbolic link", "not a regular file", or the text.
    std::string message() const;
};

struct Checked {
    std::vector<std::uint8_t> bytes;  // at most cap + 1 bytes
};

// Opens, checks and reads the file in one go.
std::expected<Checked, OwnerOnlyError> read_owner_only(const std::filesystem::path& path,
                                                       std::size_t cap);

// The reason why a file with this status is reachable by someone other than
// `user`, or nothing when only the user (and root) can reach it.
std::optional<std::string> foreign_access(const struct stat& st, uid_t user);

// "another account, {name} (uid {})" or "another account (uid {})".
std::string another_account(uid_t uid);

}  // namespace dovel_platform::owner_only
