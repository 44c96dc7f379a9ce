// TrueType and OpenType files installed on this computer that may be used in
// documents: a walk of a few folders within fixed budgets of entries, depth
// and bytes that keeps the files the font layer accepts for document use,
// drops duplicate files and lists the rest by font name.
//
// Symbolic links are never followed, so a cycle can't be walked, and every
// name is opened relative to the folder it was listed in, held open: a
// folder swapped for a link during the walk can't lead it elsewhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "platform/fd.h"

namespace dovel_engine::text_fonts {

inline constexpr std::size_t kFontRootLimit = 16;
// Entries taken from the walk (examined plus pending never exceed it).
inline constexpr std::uint64_t kFontEntryLimit = 4096;
// Folders of this depth below a root are still listed.
inline constexpr std::uint64_t kFontFolderDepth = 3;
inline constexpr std::uint64_t kFontFileMax = 16777216;
inline constexpr std::uint64_t kFontDefaultBudget = 67108864;

struct FontFile {
    std::filesystem::path path;
    std::string family;
    std::string font;
    bool operator==(const FontFile&) const = default;
};

// (length, SipHash-1-3 of the bytes with a zero key): equal keys are taken
// to be the same file.
std::pair<std::uint64_t, std::uint64_t> font_content_key(std::span<const std::uint8_t> bytes);

// The system font folders, the local one and the user's (XDG data home,
// then ~/.fonts), each only when its variable is set and the folder exists.
std::vector<std::filesystem::path> installed_directories();

// The accepted fonts of the folders, sorted by font name then path; never
// fails (unreadable folders and files are passed over).
std::vector<FontFile> discover_budgeted(const std::vector<std::filesystem::path>& directories,
                                        std::uint64_t budget);
std::vector<FontFile> discover(const std::vector<std::filesystem::path>& directories);

// A folder already open (readable, O_DIRECTORY) and the path its fonts are
// listed under.
struct FontFolder {
    dovel_platform::UniqueFd fd;
    std::filesystem::path path;
};
// The same walk from folders opened by the caller (beneath a confinement
// root, say): nothing is looked up by its path.
std::vector<FontFile> discover_open(std::vector<FontFolder> folders, std::uint64_t budget);

}  // namespace dovel_engine::text_fonts
