/*
 * Opens, creates and removes names relative to a folder held open as a descriptor. A target is
 * first turned into text relative to the root by comparing names. With Resolution::Kernel openat2
 * is tried next, and where kernel_open gives no answer, Walk resolves the same text one component
 * at a time. remove opens the parent through open_folder and unlinks the name relative to that
 * descriptor. A Walk serves one resolution; the state shared between calls is the kernel_missing
 * flag.
 */
#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

namespace dovel_platform::beneath {

namespace {

// Times openat2 is asked again after it saw a rename race (EAGAIN) before the
// walk takes over.
constexpr int kKernelRetries = 4;

// Set after ENOSYS and never reset. Relaxed order is enough, since no other data hangs on it: a
// thread that sees the old value only makes one more call in vain.
std::atomic<bool> kernel_missing{false};

SystemError outside() { return SystemError::text(kOutsideMessage, EXDEV); }

std::vector<std::string> names_of(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto slash = text.find('/');
        const std::string_view part = text.substr(0, slash);
        if (!part.empty()) out.emplace_back(part);
        if (slash == std::string_view::npos) break;
        text.remove_prefix(slash + 1);
    }
    return out;
}

// The path relative to the root for either form of `target`.
std::expected<std::string, SystemError> relative_text(const Root& root, const std::filesystem::path& target) {
    // A ".." is not judged here: a relative target and the rest of an absolute one keep it, and
    // the resolution that follows refuses a way out.
    if (!target.is_absolute()) return target.string();
    auto rel = relative_to(root, target);
    if (!rel) return std::unexpected(outside());
    return rel->string();
}

// openat2 beneath the root; nothing when the kernel lacks it or keeps seeing
// races, so the walk is to be used.
std::optional<std::expected<UniqueFd, SystemError>> kernel_open(const Root& root, const std::string& rel,
                                                                int flags) {
    if (kernel_missing.load(std::memory_order_relaxed)) return std::nullopt;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // openat2 refuses an empty name, so the root itself is asked for as ".".
    const char* name = rel.empty() ? "." : rel.c_str();
    for (int attempt = 0; attempt < kKernelRetries; ++attempt) {
        const long fd = ::syscall(SYS_openat2, root.fd(), name, &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        const int err = errno;
        if (err == EINTR || err == EAGAIN) continue;
        // Only ENOSYS is remembered. EPERM can also concern a single file, so later calls still
        // try openat2.
        if (err == ENOSYS || err == EPERM || err == E2BIG) {
            // No openat2 here (or a filter refuses it): the walk serves.
            if (err == ENOSYS) kernel_missing.store(true, std::memory_order_relaxed);
            return std::nullopt;
        }
        // The kernel refuses every absolute link; the walk decides whether
        // one leads back inside.
        if (err == EXDEV) return std::nullopt;
        return std::unexpected(SystemError::os(err));
    }
    return std::nullopt;
}

// The walk: every component opened relative to the folder before it without
// following links; a link met on the way is read and its text walked in its
// place, from the root for an absolute one.
class Walk {
public:
    explicit Walk(const Root& root) : root_(root) {}

    std::expected<UniqueFd, SystemError> run(const std::string& rel, int flags, bool create) {
        for (auto& n : names_of(rel)) pending_.push_back(std::move(n));
        const bool follow_last = (flags & O_NOFOLLOW) == 0;
        while (!pending_.empty()) {
            std::string name = std::move(pending_.front());
            pending_.pop_front();
            const bool last = pending_.empty();
            if (name == "." || name == "..") {
                // ".." is answered from the stack of open folders and not asked of the system, so
                // a folder moved meanwhile cannot lead higher. An empty stack means the walk
                // stands at the root. For sub/../in.txt, sub is pushed and popped, and in.txt is
                // opened at the root.
                if (name == "..") {
                    if (folders_.empty()) return std::unexpected(outside());
                    folders_.pop_back();
                }
                if (last) return reopen_current(flags);
                continue;
            }
            const int step_flags = last ? (flags | O_NOFOLLOW) : (O_PATH | O_DIRECTORY | O_NOFOLLOW);
            int fd = ::openat(current(), name.c_str(), step_flags | O_CLOEXEC);
            // Missing folders are made on the way, but the last name only when a folder is asked
            // for. EEXIST means another process was faster; the second open has the same flags, so
            // a link put there is not followed by the system.
            if (fd < 0 && errno == ENOENT && create && (!last || (flags & O_DIRECTORY) != 0)) {
                if (::mkdirat(current(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                    return std::unexpected(SystemError::last());
                }
                fd = ::openat(current(), name.c_str(), step_flags | O_CLOEXEC);
            }
            if (fd >= 0) {
                UniqueFd opened(fd);
                if (last) return is_link(opened, step_flags, name, follow_last);
                folders_.push_back(std::move(opened));
                continue;
            }
            const int err = errno;
            // Both codes may mean a link: ENOTDIR comes from O_DIRECTORY, ELOOP from O_NOFOLLOW.
            // splice_link finds out, and its EINVAL brings back the first error. For in.txt/x,
            // opening in.txt gives ENOTDIR, reading it as a link gives EINVAL, and ENOTDIR is
            // returned.
            if (err != ELOOP && err != ENOTDIR) return std::unexpected(SystemError::os(err));
            if (last && !follow_last) return std::unexpected(SystemError::os(err));
            if (auto followed = splice_link(name); !followed) {
                if (followed.error().code() == EINVAL) return std::unexpected(SystemError::os(err));
                return std::unexpected(followed.error());
            }
        }
        // Reached when no name is left to open: for the root itself, or after a link whose text is
        // the root's path.
        return reopen_current(flags);
    }

private:
    int current() const { return folders_.empty() ? root_.fd() : folders_.back().get(); }

    // The folders held are O_PATH descriptors, which cannot be read, so the current one is opened
    // anew with the caller's flags.
    std::expected<UniqueFd, SystemError> reopen_current(int flags) {
        const int fd = ::openat(current(), ".", flags | O_CLOEXEC);
        if (fd < 0) return std::unexpected(SystemError::last());
        return UniqueFd(fd);
    }

    // An O_PATH | O_NOFOLLOW open of a link gives the link itself: resolve
    // it when links are followed, refuse it when not.
    std::expected<UniqueFd, SystemError> is_link(UniqueFd& opened, int step_flags, const std::string& name,
                                                 bool follow_last) {
        // Without O_PATH a link has already failed with ELOOP, and with O_DIRECTORY it has failed
        // with ENOTDIR, so only the remaining case needs fstat.
        if ((step_flags & O_PATH) == 0 || (step_flags & O_DIRECTORY) != 0) return std::move(opened);
        struct stat st {};
        if (::fstat(opened.get(), &st) != 0) return std::unexpected(SystemError::last());
        if (!S_ISLNK(st.st_mode)) return std::move(opened);
        if (!follow_last) return std::unexpected(SystemError::os(ELOOP));
        if (auto followed = splice_link(name); !followed) return std::unexpected(followed.error());
        // The step added O_NOFOLLOW; it is taken off so that run follows a further link. links_
        // goes on counting, so the limit holds across both runs.
        return run_rest(step_flags & ~O_NOFOLLOW);
    }

    std::expected<UniqueFd, SystemError> run_rest(int flags) { return run("", flags, false); }

    // Reads the link `name` in the current folder and puts its components
    // before the ones left; EINVAL when it is not a link.
    std::expected<void, SystemError> splice_link(const std::string& name) {
        // The 41st link fails with ELOOP, which also ends a link to itself.
        if (++links_ > kMaxLinks) return std::unexpected(SystemError::os(ELOOP));
        std::string text(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(current(), name.c_str(), text.data(), text.size());
        if (n < 0) return std::unexpected(SystemError::last());
        // readlinkat cuts a long text without an error, so a full buffer counts as too long.
        if (static_cast<std::size_t>(n) >= text.size()) return std::unexpected(SystemError::os(ENAMETOOLONG));
        text.resize(static_cast<std::size_t>(n));
        std::vector<std::string> parts;
        if (!text.empty() && text.front() == '/') {
            auto rel = relative_to(root_, std::filesystem::path(text));
            if (!rel) return std::unexpected(outside());
            folders_.clear();
            parts = names_of(rel->string());
        } else {
            parts = names_of(text);
        }
        // With deep.txt pending, a link to sub makes the queue sub, deep.txt. A relative text goes
        // on from the link's folder, which is still the current one; an absolute one has emptied
        // the stack and starts at the root.
        pending_.insert(pending_.begin(), parts.begin(), parts.end());
        return {};
    }

    const Root& root_;
    std::vector<UniqueFd> folders_;
    std::deque<std::string> pending_;
    int links_ = 0;
};

}  // namespace

std::expected<std::shared_ptr<const Root>, SystemError> Root::open(const std::filesystem::path& canonical) {
    const int fd = ::open(canonical.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(SystemError::last());
    return std::make_shared<const Root>(UniqueFd(fd), canonical);
}

std::optional<std::filesystem::path> relative_to(const Root& root, const std::filesystem::path& target) {
    const auto have = names_of(target.string());
    const auto base = names_of(root.path().string());
    if (base.size() > have.size()) return std::nullopt;
    for (std::size_t i = 0; i < base.size(); ++i) {
        if (have[i] != base[i]) return std::nullopt;
    }
    std::filesystem::path rel;
    for (std::size_t i = base.size(); i < have.size(); ++i) rel /= have[i];
    return rel;
}

std::expected<UniqueFd, SystemError> open(const Root& root, const std::filesystem::path& target, int flags,
                                          Resolution how) {
    auto rel = relative_text(root, target);
    if (!rel) return std::unexpected(rel.error());
    if (how == Resolution::Kernel) {
        if (auto done = kernel_open(root, *rel, flags)) return std::move(*done);
    }
    return Walk(root).run(*rel, flags, false);
}

std::expected<UniqueFd, SystemError> open_folder(const Root& root, const std::filesystem::path& folder,
                                                 bool create, Resolution how) {
    constexpr int kFolder = O_PATH | O_DIRECTORY;
    auto rel = relative_text(root, folder);
    if (!rel) return std::unexpected(rel.error());
    if (how == Resolution::Kernel) {
        if (auto done = kernel_open(root, *rel, kFolder)) {
            // ENOENT with create set goes on to the walk, which starts again from the root and
            // makes what is missing. Any other outcome is final.
            if (*done || !create || done->error().code() != ENOENT) return std::move(*done);
        }
    }
    return Walk(root).run(*rel, kFolder, create);
}

std::expected<void, SystemError> remove(const Root& root, const std::filesystem::path& target, bool folder,
                                        Resolution how) {
    const std::string name = target.filename().string();
    // unlinkat needs a plain name. An absolute target equal to the root is refused too: its parent
    // is not below the root, so open_folder fails.
    if (name.empty() || name == "." || name == "..") return std::unexpected(SystemError::os(EINVAL));
    auto parent = open_folder(root, target.parent_path(), false, how);
    if (!parent) return std::unexpected(parent.error());
    if (::unlinkat(parent->get(), name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
        return std::unexpected(SystemError::last());
    }
    return {};
}

}  // namespace dovel_platform::beneath
