#include "automation/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "automation/assemble.h"
#include "automation/json.h"
#include "platform/new_files.h"

namespace dovel_automation::batch {

namespace {

namespace nf = dovel_platform::new_files;
using dovel_platform::SystemError;

// The target's folder, made with every missing ancestor and opened for
// creating names in it.
std::expected<dovel_platform::UniqueFd, SystemError> made_folder(const std::filesystem::path& folder,
                                                                 const dovel_platform::beneath::Root* within) {
    if (within) return dovel_platform::beneath::open_folder(*within, folder, true);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(SystemError::os(ec.value()));
    return nf::open_folder(folder);
}

// Whether anything (a link included) has the name in the folder.
bool taken(int folder, const std::filesystem::path& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string stem(const std::filesystem::path& target) {
    return dovel_automation::json::lossy_utf8(assemble::stem_of(target.filename().string()));
}

}  // namespace

std::filesystem::path candidate(const std::filesystem::path& target, std::uint32_t n) {
    if (n <= 1) return target;
    return target.parent_path() / fmt::format("{} ({}).pdf", stem(target), n);
}

std::expected<std::filesystem::path, error::ToolError> publish(const std::filesystem::path& target,
                                                               std::span<const std::uint8_t> bytes,
                                                               const dovel_platform::beneath::Root* within) {
    const std::filesystem::path folder = target.parent_path();
    if (folder.empty()) return std::unexpected(error::failed("output has no parent"));
    auto opened = made_folder(folder, within);
    if (!opened) return std::unexpected(error::failed(opened.error()));
    const int dir = opened->get();
    auto temp = nf::create_temporary_in(dir);
    if (!temp) return std::unexpected(error::failed(temp.error()));
    const auto drop = [&](error::ToolError e) {
        temp->fd.reset();
        nf::remove_in(dir, temp->name);
        return std::unexpected(std::move(e));
    };
    if (auto written = nf::write_and_flush(temp->fd.get(), bytes); !written)
        return drop(error::failed(written.error()));
    temp->fd.reset();
    if (!target.has_filename() || stem(target).empty()) return drop(error::failed("output has no stem"));
    for (std::uint32_t n = 1; n <= kMaxCandidates; ++n) {
        const std::filesystem::path path = candidate(target, n);
        const std::filesystem::path name = path.filename();
        auto moved = nf::move_no_replace_in(dir, temp->name, name);
        if (!moved) {
            if (moved.error().code() == EEXIST || taken(dir, name)) continue;
            return drop(error::failed(moved.error()));
        }
        // The name is the file's now; a failed folder flush leaves it there.
        dovel_platform::UniqueFd flush(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (flush.valid()) (void)::fsync(flush.get());
        return path;
    }
    return drop(error::failed(fmt::format("all {} output names are occupied", kMaxCandidates)));
}

}  // namespace dovel_automation::batch
