/*
 * Reads a file only if it is a regular file that belongs to the effective user and gives no
 * permission bits to group or others. read_owner_only opens the path once and does the checks and
 * the read on that one descriptor, so the file checked is the file read even if the path is
 * changed meanwhile. Refusals come back as an OwnerOnlyError whose message is worded for a person,
 * with account and group names where they can be looked up.
 */
#include "platform/owner_only.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd.h"

namespace dovel_platform::owner_only {

namespace {

std::optional<std::string> user_name(uid_t uid) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // An unknown uid returns 0 with found left null, so both are tested. The strings in pw point
    // into buf, which is why the name is copied out before returning.
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_name);
}

std::optional<std::string> group_name(gid_t gid) {
    std::vector<char> buf(16384);
    struct group gr {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return std::string(found->gr_name);
}

std::string a_group(gid_t gid) {
    if (auto name = group_name(gid)) return fmt::format("the group {} (gid {})", *name, gid);
    return fmt::format("the group with gid {}", gid);
}

OwnerOnlyError cant_check(int err) {
    return OwnerOnlyError{OwnerOnlyError::Kind::CantCheck, SystemError::os(err).message()};
}

std::expected<std::vector<std::uint8_t>, OwnerOnlyError> read_capped(int fd, std::size_t cap) {
    // One byte more than the limit is requested so that the caller can tell a file that fits from
    // a longer one: with a cap of 100 below kMaxCap, a 100-byte file gives 100 bytes and a
    // 5000-byte file gives 101. Exceeding the cap is not an error here.
    const std::size_t want = std::min(cap, kMaxCap) + 1;
    std::vector<std::uint8_t> bytes(want);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, bytes.data() + got, want - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(cant_check(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace

std::string OwnerOnlyError::message() const {
    switch (kind) {
        // Link and NotRegular errors are created with empty text, so their wording comes from
        // here.
        case Kind::Link: return "is a symbolic link";
        case Kind::NotRegular: return "not a regular file";
        default: return text;
    }
}

std::string another_account(uid_t uid) {
    if (auto name = user_name(uid)) return fmt::format("another account, {} (uid {})", *name, uid);
    return fmt::format("another account (uid {})", uid);
}

// Returns the first reason found, in the order owner, group, others: mode 0644 is reported for the
// group, 0604 for other users, and 0600 passes.
std::optional<std::string> foreign_access(const struct stat& st, uid_t user) {
    if (st.st_uid != user) return fmt::format("it is owned by {}", another_account(st.st_uid));
    if ((st.st_mode & S_IRWXG) != 0) return fmt::format("{} has access to it", a_group(st.st_gid));
    if ((st.st_mode & S_IRWXO) != 0) return std::string("every other user has access to it");
    return std::nullopt;
}

std::expected<Checked, OwnerOnlyError> read_owner_only(const std::filesystem::path& path,
                                                       std::size_t cap) {
    // O_NOFOLLOW makes a link as the last path component fail with ELOOP. O_NONBLOCK keeps the
    // open from hanging on a FIFO without a writer, which the S_ISREG test then refuses.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        if (errno == ELOOP) return std::unexpected(OwnerOnlyError{OwnerOnlyError::Kind::Link, ""});
        return std::unexpected(cant_check(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(cant_check(errno));
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(OwnerOnlyError{OwnerOnlyError::Kind::NotRegular, ""});
    }
    if (auto reason = foreign_access(st, ::geteuid())) {
        return std::unexpected(OwnerOnlyError{OwnerOnlyError::Kind::Foreign, std::move(*reason)});
    }
    auto bytes = read_capped(fd.get(), cap);
    if (!bytes) return std::unexpected(bytes.error());
    return Checked{std::move(*bytes)};
}

}  // namespace dovel_platform::owner_only
