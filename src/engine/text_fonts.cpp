/*
 * Finds usable fonts by a depth-first walk over a stack of pending entries. The path-based entry
 * points open the root folders and hand them to discover_open, which loads the stack and runs the
 * walk; a folder taken from it pushes its children, a regular file goes through the font checks.
 * All roots share one set of entry and byte budgets. The result is sorted at the end, but the walk
 * order still decides which copy of a duplicate is kept and which fonts fit the budget.
 */
#include "engine/text_fonts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "fonts/embedding.h"
#include "platform/fd.h"
#include "platform/siphash.h"

namespace dovel_engine::text_fonts {

namespace {

namespace fs = std::filesystem;

// Accepts ttf and otf in any mix of case, so "Beta.Otf" passes while "Beta.ttc" and a bare ".ttf"
// don't.
bool font_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (ext.size() != 3) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    const char l[3] = {lower(ext[0]), lower(ext[1]), lower(ext[2])};
    return (l[0] == 't' || l[0] == 'o') && l[1] == 't' && l[2] == 'f';
}

// The bytes of the file open at `fd` when exactly `size` of them can be read.
std::optional<std::vector<std::uint8_t>> read_font_file(int fd, std::uint64_t size) {
    // The spare byte reveals a file that has grown: if 100 bytes were expected and 150 are there,
    // 101 are read and the size check below fails. A file that has shrunk ends early and fails the
    // same check.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            // A signal cut the read short before any data came; that is no reason to drop the
            // file.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != size) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

using SharedFd = std::shared_ptr<const dovel_platform::UniqueFd>;

// An entry of the walk: a name in a folder held open (or a root folder
// itself, open already), and the path it is listed under.
struct Entry {
    // Shared by the entries listed from that folder, so its descriptor stays open until the last
    // of them is done.
    SharedFd folder;  // the folder holding `name`; for a root, the root itself
    std::string name;  // empty for a root
    fs::path path;
    std::uint64_t depth = 0;
};

// Every name is looked up and opened relative to the descriptor of the
// folder it was listed in, never by its path again, so a folder swapped for
// a link during the walk can't lead it elsewhere.
struct FontWalk {
    std::vector<Entry> pending;
    // Device and inode of what was already met, so overlapping roots and hard links are handled
    // once. Separate copies have other inodes and are caught by `seen`, through font name, length
    // and digest.
    std::set<std::pair<dev_t, ino_t>> visited;
    std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>> seen;
    std::uint64_t examined = 0;
    // Bytes of accepted fonts still allowed; `read_budget` counts the bytes of every file tried,
    // accepted or not.
    std::uint64_t font_budget = 0;
    std::uint64_t read_budget = 0;
    std::vector<FontFile> found;

    void list_folder(const SharedFd& folder, const fs::path& dir, std::uint64_t depth) {
        // Counts the pending entries, the folder being listed and those examined before it. run()
        // has already raised `examined`, so the subtraction can't wrap. With 86 pending and
        // `examined` at 10, 96 are used and 4000 names may be added.
        const std::uint64_t used = pending.size() + 1 + (examined - 1);
        const std::uint64_t room = used >= kFontEntryLimit ? 0 : kFontEntryLimit - used;
        // Opening "." gives the listing its own descriptor and read position. closedir closes that
        // one, while `folder` stays open for looking up the children.
        const int listing = ::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) return;
        DIR* d = ::fdopendir(listing);
        if (!d) {
            ::close(listing);
            return;
        }
        std::vector<std::string> names;
        while (names.size() < room) {
            errno = 0;
            const dirent* e = ::readdir(d);
            if (!e) break;
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            names.emplace_back(name);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        // Pushed in reverse because the stack hands back the last one first: a, b, c go in as c,
        // b, a and are examined in ascending order.
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            // Must be built before the name is moved into the entry on the next line.
            fs::path path = dir / *it;
            pending.push_back(Entry{folder, std::move(*it), std::move(path), depth + 1});
        }
    }

    void consider_file(const Entry& entry, std::uint64_t size) {
        if (size > kFontFileMax || !font_extension(entry.name)) return;
        // A file too big for what is left is passed over without ending the walk, so a smaller one
        // may still fit.
        if (size > font_budget || size > read_budget) return;
        // Charged before the file is opened and never given back, which bounds the reading spent
        // on files that turn out to be unusable.
        read_budget -= size;
        // The name may have changed since it was examined: O_NOFOLLOW refuses a link, and
        // O_NONBLOCK keeps the open from hanging on a FIFO.
        dovel_platform::UniqueFd fd(
            ::openat(entry.folder->get(), entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) return;
        struct stat st {};
        // Checked again on the open descriptor, since the earlier answer was about the name and
        // the budgets were checked against that size.
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size)
            return;
        auto bytes = read_font_file(fd.get(), size);
        if (!bytes) return;
        if (!dovel_fonts::embedding::validate_document_input(*bytes)) return;
        auto names = dovel_fonts::embedding::names(*bytes);
        if (!names) return;
        const auto [length, digest] = font_content_key(*bytes);
        // A duplicate has used up read budget by now but takes nothing from the font budget. Fonts
        // with the same name but different bytes are both kept.
        if (!seen.emplace(names->postscript, length, digest).second) return;
        found.push_back(FontFile{entry.path, names->family, names->postscript});
        font_budget -= size;
    }

    void run() {
        while (!pending.empty()) {
            if (font_budget == 0 || examined >= kFontEntryLimit || read_budget == 0) break;
            Entry entry = std::move(pending.back());
            pending.pop_back();
            ++examined;
            struct stat st {};
            if (entry.name.empty()) {
                if (::fstat(entry.folder->get(), &st) != 0) continue;
            } else if (::fstatat(entry.folder->get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            if (S_ISLNK(st.st_mode)) continue;
            if (!visited.emplace(st.st_dev, st.st_ino).second) continue;
            if (S_ISDIR(st.st_mode)) {
                // Roots have depth 0. A folder at depth 3 is listed and its files, at depth 4, are
                // still considered; a folder at depth 4 is not opened.
                if (entry.depth > kFontFolderDepth) continue;
                if (entry.name.empty()) {
                    list_folder(entry.folder, entry.path, entry.depth);
                    continue;
                }
                const int fd = ::openat(entry.folder->get(), entry.name.c_str(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) continue;
                list_folder(std::make_shared<const dovel_platform::UniqueFd>(fd), entry.path, entry.depth);
                continue;
            }
            if (S_ISREG(st.st_mode) && !entry.name.empty()) consider_file(entry, static_cast<std::uint64_t>(st.st_size));
        }
    }
};

}  // namespace

// Keeping the length beside the digest means that files of different sizes never share a key.
std::pair<std::uint64_t, std::uint64_t> font_content_key(std::span<const std::uint8_t> bytes) {
    dovel_platform::siphash::Sip13 h;
    h.write(bytes);
    return {static_cast<std::uint64_t>(bytes.size()), h.finish()};
}

// Order matters: the walk takes the last root first, so for identical files the copy in a user's
// folder is listed rather than the system one.
std::vector<fs::path> installed_directories() {
    std::vector<fs::path> out;
    auto add = [&](const fs::path& p) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) out.push_back(p);
    };
    add("/usr/share/fonts");
    add("/usr/local/share/fonts");
    const char* home = std::getenv("HOME");
    // An empty variable counts as unset. A set one replaces ~/.local/share/fonts even when it has
    // no fonts folder.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        add(fs::path(xdg) / "fonts");
    } else if (home && *home) {
        add(fs::path(home) / ".local/share/fonts");
    }
    if (home && *home) add(fs::path(home) / ".fonts");
    return out;
}

std::vector<FontFile> discover_budgeted(const std::vector<fs::path>& directories, std::uint64_t budget) {
    std::vector<FontFolder> folders;
    try {
        const std::size_t roots = std::min(directories.size(), kFontRootLimit);
        for (std::size_t i = 0; i < roots; ++i) {
            std::error_code ec;
            // Resolves links in the given root path, so a root may itself be a link although links
            // met during the walk are skipped.
            fs::path canonical = fs::canonical(directories[i], ec);
            if (ec) continue;
            dovel_platform::UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.valid()) continue;
            folders.push_back(FontFolder{std::move(fd), std::move(canonical)});
        }
    } catch (...) {
        return {};
    }
    return discover_open(std::move(folders), budget);
}

std::vector<FontFile> discover_open(std::vector<FontFolder> folders, std::uint64_t budget) {
    FontWalk walk;
    walk.font_budget = budget;
    // Four times the font budget, held at the maximum where the product would overflow: the
    // default 67108864 allows 268435456 bytes of reading.
    walk.read_budget =
        budget > std::numeric_limits<std::uint64_t>::max() / 4 ? std::numeric_limits<std::uint64_t>::max() : budget * 4;
    try {
        const std::size_t roots = std::min(folders.size(), kFontRootLimit);
        for (std::size_t i = 0; i < roots; ++i) {
            auto held = std::make_shared<const dovel_platform::UniqueFd>(std::move(folders[i].fd));
            walk.pending.push_back(Entry{std::move(held), std::string(), std::move(folders[i].path), 0});
        }
        walk.run();
    } catch (...) {
        // Out of memory mid-walk: what was found so far is the answer.
    }
    std::stable_sort(walk.found.begin(), walk.found.end(), [](const FontFile& a, const FontFile& b) {
        if (a.font != b.font) return a.font < b.font;
        return a.path < b.path;
    });
    // A member of a local object is not moved implicitly on return, so without std::move the list
    // would be copied.
    return std::move(walk.found);
}

std::vector<FontFile> discover(const std::vector<fs::path>& directories) {
    return discover_budgeted(directories, kFontDefaultBudget);
}

}  // namespace dovel_engine::text_fonts
