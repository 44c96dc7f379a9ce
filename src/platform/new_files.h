// File-system steps for writing files that must be new: scratch folders,
// exclusive creation, flushing and the move that never replaces a file.
//
// Linux form: scratch folders come from mkdtemp as "<folder>/.tmpXXXXXX";
// every exclusive creation is openat with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC
// and mode 0600; the move is renameat2 with RENAME_NOREPLACE, or link then
// unlink of the source where the file system refuses that flag.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fd.h"

namespace dovel_platform::new_files {

// A fresh, empty folder ".tmp" + 6 random letters or digits inside `folder`.
std::expected<std::filesystem::path, SystemError> make_scratch_folder(const std::filesystem::path& folder);

// An open folder, for creating names inside it.
std::expected<UniqueFd, SystemError> open_folder(const std::filesystem::path& folder);

// Creates `name` inside the open folder for writing; fails (EEXIST) when the
// name is taken, also by a link.
std::expected<UniqueFd, SystemError> create_exclusive(int folder_fd, const std::filesystem::path& name);

// Removes `name` inside the open folder; errors are ignored.
void remove_in(int folder_fd, const std::filesystem::path& name);

// Removes a folder with everything in it; errors are ignored.
void remove_tree(const std::filesystem::path& folder);

// A new temporary file ".tmp" + 6 random letters or digits inside `folder`,
// open for writing, with the usual permissions of a new file.
struct TemporaryFile {
    std::filesystem::path path;
    UniqueFd fd;
};
std::expected<TemporaryFile, SystemError> create_temporary_file(const std::filesystem::path& folder);

// The same inside an open folder (an O_PATH descriptor is enough): the
// temporary file's name in it.
struct TemporaryName {
    std::string name;
    UniqueFd fd;
};
std::expected<TemporaryName, SystemError> create_temporary_in(int folder_fd);

// Writes all bytes, then flushes the file to the storage device.
std::expected<void, SystemError> write_and_flush(int fd, std::span<const std::uint8_t> bytes);

// Flushes a folder's entries to the storage device.
std::expected<void, SystemError> flush_folder(const std::filesystem::path& folder);

// Moves `from` to `to` (same file system) without replacing a file at `to`:
// a taken name fails with EEXIST and leaves both names as they were.
std::expected<void, SystemError> move_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

// The same for two names inside one open folder.
std::expected<void, SystemError> move_no_replace_in(int folder_fd, const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

}  // namespace dovel_platform::new_files
