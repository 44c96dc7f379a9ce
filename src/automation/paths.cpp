/*
 * Reads input files whole and puts output files in place so that a reader sees either the old
 * state or the finished file. The shorter `write_atomic` forms all end in the five-parameter one,
 * which judges the target first, makes folders next and hands the bytes to staging last.
 * `publish_new` rests on `publish_new_or_taken`, which goes through `publish_new_beneath` when a
 * root is held; this family yields to an existing name where `write_atomic` replaces it. `child`
 * and `lexical` work on text alone and never touch the disk. Nothing is kept between calls.
 */
#include "automation/paths.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "automation/json.h"
#include "engine/document.h"
#include "platform/new_files.h"
#include "platform/staging.h"

namespace dovel_automation::paths {

namespace {

// The last component's name, ignoring trailing separators; empty when the
// path names no file (a root, "." or "..").
std::string file_name_of(const std::string& path) {
    // The loop stops at one character so that "/" is not stripped to nothing. "a/b/" becomes "a/b"
    // and gives "b"; "/" leaves an empty name after its slash and gives "".
    std::string_view p(path);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const auto slash = p.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") return "";
    return std::string(name);
}

// Covers the C0 controls, DEL (0x7F) and the C1 range up to 0x9F, so U+00A0 is the first code
// point above them that passes.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

std::expected<std::vector<std::uint8_t>, dovel_platform::input::InputError> read_input_bytes(
    const std::filesystem::path& path) {
    return dovel_platform::input::read_input_bytes(path);
}

std::expected<SharedBytes, std::string> read_input(const std::filesystem::path& path) {
    auto bytes = read_input_bytes(path);
    if (!bytes) return std::unexpected(fmt::format("{}: {}", path.string(), bytes.error().message()));
    // The vector is moved, not copied, into shared const storage, so holders can pass the bytes
    // around without copying them and none of them can change them.
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes) {
    // The three-argument call picks the overload below, whose default flush is `Flush::Now`, so
    // this short form flushes before it returns.
    return write_atomic(path, bytes, dovel_platform::staging::Replacement{});
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes,
                                              const dovel_platform::staging::Replacement& replacement,
                                              dovel_platform::staging::Flush flush) {
    return write_atomic(path, bytes, replacement, flush, nullptr);
}

std::expected<void, std::string> check_file_target(const std::filesystem::path& path) {
    struct stat st {};
    // `stat` follows links, so a link to a folder is refused like the folder itself. Any failure
    // of `stat` passes, not just a missing name, so a pass does not promise that a later write
    // will succeed.
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{}: is a folder, not a file", path.string()));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(fmt::format("{}: {}", path.string(), dovel_platform::input::kNotRegularMessage));
    return {};
}

std::expected<void, std::string> make_folders(const std::filesystem::path& folder,
                                              const dovel_platform::beneath::Root* within) {
    if (within) {
        // Opening with `true` makes the missing folders. The descriptor is closed again when
        // `opened` goes out of scope, since the caller wants the folders and not a handle to them.
        auto opened = dovel_platform::beneath::open_folder(*within, folder, true);
        if (!opened) return std::unexpected(fmt::format("{}: {}", folder.string(), opened.error().message()));
        return {};
    }
    // An existing folder is no error for `create_directories`. The code it gives is turned into
    // text by `SystemError`, so the message has the same wording as in the confined branch.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(fmt::format(
            "{}: {}", folder.string(), dovel_platform::SystemError::os(ec.value()).message()));
    }
    return {};
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes,
                                              const dovel_platform::staging::Replacement& replacement,
                                              dovel_platform::staging::Flush flush,
                                              const dovel_platform::beneath::Root* within) {
    namespace staging = dovel_platform::staging;
    namespace beneath = dovel_platform::beneath;
    const auto suffixes = staging::staging_suffixes();
    const std::string shown = path.string();
    const std::string name = file_name_of(shown);
    // Trailing slashes have to go before the parent is taken: `parent_path` of "a/b/" is "a/b",
    // which would create a folder in the file's own place, while "a/b" gives "a".
    std::string trimmed = shown;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::filesystem::path target(trimmed);
    // A bare name such as "out.json" has no parent, so the current folder stands in and the steps
    // below need no special case.
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    dovel_platform::UniqueFd held_folder;
    struct stat st {};
    bool exists = false;
    if (within) {
        // The folder is opened (made where missing) beneath the root first;
        // everything after is relative to that descriptor.
        if (name.empty() && target == within->path()) {
            return std::unexpected(fmt::format("{}: is a folder, not a file", shown));
        }
        // A nameless path is refused before `open_folder`, which would otherwise make folders for
        // a write that cannot happen.
        if (name.empty()) return std::unexpected(fmt::format("{}: not a file path", shown));
        auto opened = beneath::open_folder(*within, folder, true);
        if (!opened) return std::unexpected(fmt::format("{}: {}", folder.string(), opened.error().message()));
        held_folder = std::move(*opened);
        // The entry itself is examined, so a link is seen as a link and is not followed out of the
        // root. Such a link passes the type and read-only tests below. A failed `fstatat` counts
        // as a target that does not exist yet.
        exists = ::fstatat(held_folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{}: is a folder, not a file", shown));
    } else {
        // The folder test comes before the name test here, so an existing "." is reported as a
        // folder, while "none/.." with no "none" on disk falls through to "not a file path".
        exists = ::stat(path.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{}: is a folder, not a file", shown));
        if (name.empty()) return std::unexpected(fmt::format("{}: not a file path", shown));
        // Folders are made only after the refusals above, so a path refused there leaves no new
        // folders behind.
        if (auto made = make_folders(folder, nullptr); !made) return std::unexpected(made.error());
    }
    // A FIFO, a device or a socket in the target's place is never replaced
    // by a file, nor written through.
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        return std::unexpected(fmt::format("{}: {}", shown, dovel_platform::input::kNotRegularMessage));
    }
    // Renaming over a file needs write access to its folder, not to the file, so without this test
    // a read-only file would be replaced. It asks for no write bit at all: 0444 is refused, 0644
    // keeps 0200 and passes.
    if (exists && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
        return std::unexpected(fmt::format("{}: {}", shown, staging::kReadOnlyMessage));
    }
    // The descriptor is valid only after the confined branch, so it also selects the form that
    // works relative to the held folder.
    auto r = held_folder.valid()
                 ? staging::write_atomically_in(held_folder.get(), name, bytes, suffixes, flush, replacement)
                 : staging::write_atomically(target, bytes, suffixes, flush, replacement);
    if (!r) return std::unexpected(fmt::format("{}: {}", shown, r.error().message()));
    return {};
}

std::filesystem::path child(const std::filesystem::path& folder, std::string_view name) {
    std::string safe;
    // The loop below depends on well-formed UTF-8 here: it takes each character's length from the
    // lead byte and reads the following byte without a bounds test.
    const std::string text = json::lossy_utf8(name);
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // One "_" replaces a whole character, not each byte. For C2 85 the length is 2 and the
        // code point is (0x02 << 6) | 0x05 = 0x85, a control, so both bytes become a single "_".
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t cp = b;
        if (len == 2) cp = ((b & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
        // A slash left in the name would do more than add a level: with a leading "/" the joined
        // path would drop the folder altogether.
        if (len == 1 && (b == '/' || b == '\\' || b == ':')) {
            safe += '_';
        } else if (len <= 2 && is_control(cp)) {
            safe += '_';
        } else {
            safe.append(text, i, len);
        }
        i += len;
    }
    // `npos` covers both the empty name and one made of dots. Without the prefix, ".." would lead
    // to the parent and "" or "." to the folder itself.
    if (safe.find_first_not_of('.') == std::string::npos) safe = "_" + safe;
    return folder / safe;
}

std::optional<std::filesystem::path> lexical(const std::filesystem::path& path) {
    const std::string text = path.string();
    const bool rooted = !text.empty() && text.front() == '/';
    std::vector<std::string> names;
    std::size_t start = 0;
    // After a trailing slash `start` equals the size; `substr` then yields an empty part, which is
    // dropped. The loop normally ends at the `break` after the last part.
    while (start <= text.size()) {
        const auto slash = text.find('/', start);
        const std::string part =
            text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            // This holds for rooted paths too: "/../x" gives nothing, although the system itself
            // would resolve it to "/x".
            if (names.empty()) return std::nullopt;
            names.pop_back();
        } else if (!part.empty() && part != ".") {
            names.push_back(part);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // "/a/./b/../c" goes through [a], [a, b], [a] and [a, c] and comes out as "/a/c". When the
    // parts cancel out, as in "a/b/../..", the result is an empty path, not ".".
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += '/';
        out += names[i];
    }
    return std::filesystem::path(out);
}

}  // namespace dovel_automation::paths

namespace dovel_automation::bates {

namespace {

std::expected<bool, error::ToolError> publish_new_beneath(const std::filesystem::path& target,
                                                          std::span<const std::uint8_t> bytes,
                                                          const dovel_platform::beneath::Root& within) {
    namespace nf = dovel_platform::new_files;
    // The `false` means that a missing folder is a failure here, whereas `write_atomic` would make
    // it.
    auto folder = dovel_platform::beneath::open_folder(within, target.parent_path(), false);
    if (!folder) return std::unexpected(error::failed(folder.error()));
    auto temp = nf::create_temporary_in(folder->get());
    if (!temp) return std::unexpected(error::failed(temp.error()));
    // Shared way out after the temporary file exists: it closes the file, removes it by its name
    // in the held folder and passes the first error on.
    const auto drop = [&](const dovel_platform::SystemError& e) {
        temp->fd.reset();
        nf::remove_in(folder->get(), temp->name);
        return std::unexpected(error::failed(e));
    };
    if (auto written = nf::write_and_flush(temp->fd.get(), bytes); !written) return drop(written.error());
    temp->fd.reset();
    // The move both tests and claims the name in one step. A separate look beforehand would leave
    // a gap in which another process could take it.
    if (auto moved = nf::move_no_replace_in(folder->get(), temp->name, target.filename()); !moved) {
        if (moved.error().code() == EEXIST) {
            nf::remove_in(folder->get(), temp->name);
            return false;
        }
        return drop(moved.error());
    }
    // Syncing the folder makes the new name itself durable. The result is dropped because the file
    // is already in place under its final name.
    dovel_platform::UniqueFd flush(::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (flush.valid()) (void)::fsync(flush.get());
    return true;
}

}  // namespace

std::expected<bool, error::ToolError> publish_new_or_taken(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes,
                                                  const dovel_platform::beneath::Root* within) {
    namespace nf = dovel_platform::new_files;
    const std::filesystem::path folder = target.parent_path();
    // A bare "x.pdf" is refused here, unlike in `write_atomic`, which falls back to the current
    // folder. "out/" is refused because it has no filename.
    if (folder.empty() || !target.has_filename()) {
        return std::unexpected(error::failed("output has no parent directory"));
    }
    if (within) return publish_new_beneath(target, bytes, *within);
    auto temp = nf::create_temporary_file(folder);
    if (!temp) return std::unexpected(error::failed(temp.error()));
    const auto drop = [&](const dovel_platform::SystemError& e) {
        temp->fd.reset();
        std::error_code ec;
        // The `error_code` form keeps a failed removal from throwing and hiding the error that led
        // here.
        std::filesystem::remove(temp->path, ec);
        return std::unexpected(error::failed(e));
    };
    // Contents are written and flushed before the move, so the target name cannot appear with part
    // of the data.
    if (auto written = nf::write_and_flush(temp->fd.get(), bytes); !written) return drop(written.error());
    temp->fd.reset();
    if (auto moved = nf::move_no_replace(temp->path, target); !moved) {
        if (moved.error().code() == EEXIST) {
            std::error_code ec;
            std::filesystem::remove(temp->path, ec);
            return false;
        }
        return drop(moved.error());
    }
    // The name is the file's now; a failed folder flush leaves it in place.
    (void)nf::flush_folder(folder);
    return true;
}

std::expected<void, error::ToolError> publish_new(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes,
                                                  const dovel_platform::beneath::Root* within) {
    auto published = publish_new_or_taken(target, bytes, within);
    if (!published) return std::unexpected(published.error());
    // Of the three outcomes below (error, taken, published), this caller has no other name to try,
    // so a taken name becomes an error.
    if (!*published) {
        return std::unexpected(error::failed(fmt::format("output appeared after preflight; refusing to replace it: {}",
                                                         dovel_engine::document::path_text(target))));
    }
    return {};
}

}  // namespace dovel_automation::bates
