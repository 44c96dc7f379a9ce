// Opening files that must stay inside a folder.
//
// Checking a path by name and then opening it by name again loses to a
// process that swaps a folder on the way for a link between the two steps.
// These calls open relative to a descriptor of the folder held open, in one
// resolution that cannot leave it: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS where the kernel has it, otherwise a walk that opens
// each component with openat(O_NOFOLLOW) relative to the one before and
// resolves every link itself, within the folder. A way out (a ".." above the
// folder, a link leading elsewhere, a /proc link) fails with
// kOutsideMessage; nothing outside the folder is ever opened.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "platform/error.h"
#include "platform/fd.h"

namespace dovel_platform::beneath {

// Links a single resolution may pass through.
inline constexpr int kMaxLinks = 40;

inline constexpr const char* kOutsideMessage = "the path leads outside its root (it changed while it was opened)";

// A folder held open, with the canonical path it had when it was opened.
class Root {
public:
    // Opens the folder (O_PATH | O_DIRECTORY); `canonical` is its resolved path.
    static std::expected<std::shared_ptr<const Root>, SystemError> open(const std::filesystem::path& canonical);

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

    Root(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

private:
    UniqueFd fd_;
    std::filesystem::path path_;
};

// How a resolution is made: the kernel's own where it has it (the default),
// or always the walk (for tests of the walk on kernels that have both).
enum class Resolution { Kernel, Walk };

// Opens `target` with the open(2) `flags` (O_CLOEXEC is added). `target` is
// an absolute path below (or equal to) the root's path, or a path relative to
// the root. A link in the last component is followed within the root unless
// `flags` holds O_NOFOLLOW. Fails with the system's error, or kOutsideMessage
// (code EXDEV) for a way out.
std::expected<UniqueFd, SystemError> open(const Root& root, const std::filesystem::path& target,
                                          int flags, Resolution how = Resolution::Kernel);

// Opens the folder `folder` (below or equal to the root) for creating names
// in it, creating the folders that are missing (mode 0777 less the umask)
// when `create` is set. The descriptor is O_PATH | O_DIRECTORY.
std::expected<UniqueFd, SystemError> open_folder(const Root& root, const std::filesystem::path& folder,
                                                 bool create, Resolution how = Resolution::Kernel);

// Removes the name `target` (a file, or an empty folder when `folder`) from
// its folder opened beneath the root: the name itself goes, a link in its
// place included, and nothing outside the root is touched.
std::expected<void, SystemError> remove(const Root& root, const std::filesystem::path& target, bool folder,
                                        Resolution how = Resolution::Kernel);

// The path relative to the root of an absolute `target` below it (empty for
// the root itself), or nothing when it is not below the root.
std::optional<std::filesystem::path> relative_to(const Root& root, const std::filesystem::path& target);

}  // namespace dovel_platform::beneath
