// Canonical paths and file-system queries.
//
// Linux form: "/" is the only separator (a backslash is an ordinary name
// byte); the canonical form comes from realpath, which resolves every link.
#pragma once

#include <expected>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file_identity.h"

namespace dovel_platform::paths {

// The rules by which the file specification of a link to another document
// becomes a path on this system (trelk_docpath's two forms).
enum class LinkPathRules { Windows, Posix };
#ifdef _WIN32
inline constexpr LinkPathRules kLinkPathRules = LinkPathRules::Windows;
#else
inline constexpr LinkPathRules kLinkPathRules = LinkPathRules::Posix;
#endif

// The absolute path with every link, "." and ".." resolved; the path must exist.
std::expected<std::filesystem::path, SystemError> canonical(const std::filesystem::path& path);

// True when the path leads (following links) to a folder.
bool is_folder(const std::filesystem::path& path);

// What a path's last component is, without following it: a symbolic link or
// anything else. Fails with the system's error (ENOENT when there is nothing).
enum class Entry { Link, Other };
std::expected<Entry, SystemError> examine_no_follow(const std::filesystem::path& path);

// A path's own attributes, its last component not followed: what it is and
// which file it names. "Special" is anything neither a regular file, a
// folder nor a link (devices, sockets, FIFOs).
struct Attributes {
    enum class Kind { File, Folder, Link, Special };
    Kind kind = Kind::File;
    FileIdentity identity;
};
std::expected<Attributes, SystemError> attributes_no_follow(const std::filesystem::path& path);

// The entries of a folder ("." and ".." left out), in the order the system
// gives them, each with what it is, its last component not followed (from
// the listing itself where the file system tells, else read as
// `attributes_no_follow` reads it); none when the folder holds more than
// `most` entries, found as soon as entry `most` + 1 is read.
struct FolderEntry {
    std::string name;
    std::expected<Attributes::Kind, SystemError> kind;
};
std::expected<std::optional<std::vector<FolderEntry>>, SystemError> list_folder(const std::filesystem::path& folder,
                                                                               std::size_t most);

// The process's current folder.
std::expected<std::filesystem::path, SystemError> current_folder();

}  // namespace dovel_platform::paths
