/*
 * Replaces a file by building the new version beside it and renaming it over the target. The
 * write_atomically overloads fill in defaults and open the folder, write_atomically_in takes one
 * already open, and both end in replace_in, which works relative to that descriptor. The order
 * there matters: look at the old file, create, fill, set owner and mode, flush, close, run the
 * caller's checks, rename. Between calls the code keeps just a per-thread random pair, from which
 * the temporary names are derived.
 */
#include "platform/staging.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <array>
#include <string>
#include <string_view>

#include "platform/fd.h"

namespace dovel_platform::staging {

namespace {

std::array<std::uint64_t, 2> random_pair() {
    std::array<std::uint64_t, 2> pair{};
    auto* p = reinterpret_cast<unsigned char*>(pair.data());
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so it is called
    // until all 16 are there.
    while (got < sizeof pair) {
        const ssize_t n = ::getrandom(p + got, sizeof pair - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No system randomness: mix what the process has; the exclusive
            // create still keeps the replacement safe.
            pair[0] ^= static_cast<std::uint64_t>(::getpid()) << 32 ^
                       static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&pair));
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return pair;
}

// Takes a character's length from its lead byte and checks that so many bytes are left; the caller
// checks the bytes that follow. 0xE2 >> 4 is 0xE, so len is 3. A continuation byte such as 0x80
// gives len 0 and false.
bool is_valid_utf8_prefix_char(const std::string& s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    return len != 0 && i + len <= s.size();
}

// The file mode a new file gets from the process umask, read without
// changing it. Read with plain calls: a stream here would set up the C++
// library's locales, whose code and tables every file write would then map.
mode_t default_new_file_mode() {
    UniqueFd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    if (!status.valid()) return 0600;
    std::array<char, 4096> text{};
    std::size_t held = 0;
    // A read may return less than asked, so this goes on to the end of the file, an error or 4095
    // bytes; what is held by then is still searched.
    while (held < text.size() - 1) {
        const ssize_t n = ::read(status.get(), text.data() + held, text.size() - 1 - held);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        held += static_cast<std::size_t>(n);
    }
    const std::string_view lines(text.data(), held);
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = std::min(lines.find('\n', at), lines.size());
        if (lines.substr(at, end - at).starts_with("Umask:")) {
            const std::string field(lines.substr(at + 6, end - at - 6));
            // From "Umask:\t0022" the field is "\t0022"; strtoul skips the tab and reads octal
            // 022, and 0666 & ~022 is 0644.
            const auto mask = std::strtoul(field.c_str(), nullptr, 8);
            return static_cast<mode_t>(0666 & ~mask);
        }
        at = end + 1;
    }
    return 0600;
}

// What the new file takes over from the old one. While exists is false the other fields are not
// used.
struct Remembered {
    bool exists = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Gives the temporary file the old file's permission bits and owner. When the
// group can't be carried over, the group's permission bits are dropped so the
// file never becomes readable by a group that could not read it before.
std::expected<void, SystemError> carry_over(int fd, const Remembered& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return std::unexpected(SystemError::last());
    // Set-user-ID and set-group-ID are not passed on to the new content: 04755 becomes 0755.
    mode_t mode = old.exists ? (old.mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID))
                             : default_new_file_mode();
    if (old.exists && (now.st_uid != old.uid || now.st_gid != old.gid)) {
        // An unprivileged process usually can't give a file away, so the second call leaves the
        // owner alone (-1) and sets just the group. If that fails too, 0640 becomes 0600.
        if (::fchown(fd, old.uid, old.gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), old.gid) != 0) {
            mode &= ~static_cast<mode_t>(S_IRWXG);
        }
    }
    // The mode is set after the owner: until here the file is 0600, so no group gets access before
    // the group is settled.
    if (::fchmod(fd, mode) != 0) return std::unexpected(SystemError::last());
    return {};
}

std::expected<void, SystemError> write_whole(int fd, std::span<const std::uint8_t> bytes) {
    if (const int err = write_all(fd, bytes); err != 0) return std::unexpected(SystemError::os(err));
    return {};
}

// A bare file name has an empty parent, which open would reject, so it becomes the current folder.
std::filesystem::path folder_of(const std::filesystem::path& target) {
    auto parent = target.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Closing fd does not remove the file: the holder has to rename or unlink name.
struct Created {
    UniqueFd fd;
    std::string name;
};

std::expected<Created, SystemError> create_temporary(int folder, const std::string& base,
                                                     const StagingSuffixes& suffixes) {
    for (int n = 0; n < kStagingTries; ++n) {
        auto name = temporary_name(base, suffixes.suffix(static_cast<std::uint64_t>(n)));
        // With O_EXCL the open fails with EEXIST if anything has the name, even a dangling link,
        // so nothing existing is opened or truncated.
        const int fd = ::openat(folder, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return Created{UniqueFd(fd), std::move(name)};
        // Saved now, because the fstatat below can overwrite errno.
        const int err = errno;
        struct stat st {};
        // EACCES on a name that exists means this name is taken, so the next is tried. If the name
        // is absent, the error is returned at once.
        if (err == EEXIST || (err == EACCES && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)) {
            continue;
        }
        return std::unexpected(SystemError::os(err));
    }
    return std::unexpected(SystemError::text(kNamesTakenMessage));
}

// Declared here for the public functions below; the later unnamed namespace that defines it is the
// same namespace as this one.
std::expected<void, SystemError> replace_in(int folder, const std::filesystem::path& name,
                                            std::span<const std::uint8_t> bytes,
                                            const StagingSuffixes& suffixes, Flush flush,
                                            const Replacement& replacement, int stat_flags);

void sync_folder(int folder) {
    // Opened again for reading, because fsync fails on an O_PATH descriptor, which folder may be.
    UniqueFd dir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

std::string StagingSuffixes::suffix(std::uint64_t n) const {
    std::array<std::uint8_t, 8> bytes{};
    // The number goes in lowest byte first: 258 becomes 02 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    return fmt::format("{:016x}", siphash13(key_, bytes));
}

StagingSuffixes staging_suffixes() {
    // Drawn once per thread and then counted up, so later calls get a new key without a system
    // call or a lock.
    thread_local std::array<std::uint64_t, 2> pair = random_pair();
    const auto key = pair;
    pair[0] += 1;
    return StagingSuffixes(key);
}

std::string staging_base_name(const std::filesystem::path& target) {
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return "save";
    std::size_t i = 0;
    // The whole name is checked before it is cut, so a malformed byte beyond the limit also gives
    // "save".
    while (i < name.size()) {
        std::size_t len = 0;
        if (!is_valid_utf8_prefix_char(name, i, len)) return "save";
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return "save";
        }
        i += len;
    }
    std::size_t cut = 0;
    while (cut < name.size()) {
        std::size_t len = 0;
        // The result can be ignored: the loop above proved the characters whole, so len is 1 to 4
        // and cut moves on.
        is_valid_utf8_prefix_char(name, cut, len);
        if (cut + len > kMaxBaseNameBytes) break;
        cut += len;
    }
    return name.substr(0, cut);
}

std::string temporary_name(const std::string& base, const std::string& suffix) {
    return fmt::format(".{}.{}.dovel-tmp", base, suffix);
}

std::expected<void, SystemError> write_atomically(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes) {
    return write_atomically(target, bytes, staging_suffixes());
}

std::expected<void, SystemError> write_atomically(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes,
                                                  const StagingSuffixes& suffixes) {
    return write_atomically(target, bytes, suffixes, Flush::Now);
}

std::expected<void, SystemError> flush_written(const std::filesystem::path& folder) {
    // syncfs, like fsync, needs a real open, not O_PATH.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::unexpected(SystemError::last());
    if (::syncfs(dir.get()) != 0) return std::unexpected(SystemError::last());
    return {};
}

std::expected<void, SystemError> write_atomically(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes,
                                                  const StagingSuffixes& suffixes, Flush flush) {
    return write_atomically(target, bytes, suffixes, flush, Replacement{});
}

std::expected<void, SystemError> write_atomically(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes,
                                                  const StagingSuffixes& suffixes, Flush flush,
                                                  const Replacement& replacement) {
    const auto folder = folder_of(target);
    // O_PATH needs no read permission on the folder, and later steps stay in this folder even if
    // it is renamed meanwhile.
    UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::unexpected(SystemError::last());
    return replace_in(dir.get(), target.filename(), bytes, suffixes, flush, replacement, 0);
}

std::expected<void, SystemError> write_atomically_in(int folder, const std::filesystem::path& name,
                                                     std::span<const std::uint8_t> bytes,
                                                     const StagingSuffixes& suffixes, Flush flush,
                                                     const Replacement& replacement) {
    return replace_in(folder, name, bytes, suffixes, flush, replacement, AT_SYMLINK_NOFOLLOW);
}

namespace {

// The replacement in an open folder; `stat_flags` says whether a link in the
// target's place lends its target's permissions (0) or is replaced as any
// other non-file (AT_SYMLINK_NOFOLLOW).
std::expected<void, SystemError> replace_in(int folder, const std::filesystem::path& name,
                                            std::span<const std::uint8_t> bytes,
                                            const StagingSuffixes& suffixes, Flush flush,
                                            const Replacement& replacement, int stat_flags) {
    if (name.empty()) return std::unexpected(SystemError::os(EISDIR));
    Remembered old;
    struct stat st {};
    // If the name is missing, can't be looked at or is no regular file, old.exists stays false and
    // the new file gets the default mode.
    if (::fstatat(folder, name.c_str(), &st, stat_flags) == 0 && S_ISREG(st.st_mode)) {
        // A rename needs write permission on the folder, not on the file, so it would replace a
        // read-only target. The bits themselves are tested (0444 & 0222 is 0), which stops root
        // too.
        if ((st.st_mode & 0222) == 0) return std::unexpected(SystemError::text(kReadOnlyMessage));
        old = Remembered{true, st.st_mode, st.st_uid, st.st_gid};
    }
    auto created = create_temporary(folder, staging_base_name(name), suffixes);
    if (!created) return std::unexpected(created.error());
    // Failures between creation and rename leave through here, or the temporary file would stay
    // behind. SystemError::last() is evaluated as the argument, before close and unlink can change
    // errno.
    auto fail = [&](SystemError e) -> std::expected<void, SystemError> {
        created->fd.reset();
        ::unlinkat(folder, created->name.c_str(), 0);
        return std::unexpected(std::move(e));
    };
    if (auto w = replacement.write ? replacement.write(created->fd.get()) : write_whole(created->fd.get(), bytes); !w) {
        return fail(w.error());
    }
    if (auto c = carry_over(created->fd.get(), old); !c) return fail(c.error());
    // Flushed before the rename, so that after a power loss the target's name does not lead to
    // content that never reached the disk.
    if (flush == Flush::Now && ::fsync(created->fd.get()) != 0) return fail(SystemError::last());
    // Filled in before the rename, so it keeps this value even if a later step fails.
    if (replacement.written) {
        auto identity = identity_of(created->fd.get());
        if (!identity) return fail(identity.error());
        *replacement.written = *identity;
    }
    // close can report a delayed write error, so its result is checked. The descriptor is released
    // first so that it is not closed a second time.
    if (::close(created->fd.release()) != 0) return fail(SystemError::last());
    if (replacement.staged) {
        if (auto looked = replacement.staged(folder, created->name); !looked) return fail(looked.error());
    }
    if (replacement.before_replace) {
        if (auto still = replacement.before_replace(); !still) return fail(still.error());
    }
    // Within one folder the rename is atomic. A link at name is replaced itself; the file it leads
    // to is untouched.
    if (::renameat(folder, created->name.c_str(), folder, name.c_str()) != 0) return fail(SystemError::last());
    if (flush == Flush::Now) sync_folder(folder);
    return {};
}

}  // namespace

}  // namespace dovel_platform::staging
