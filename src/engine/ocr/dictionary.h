// OCR user dictionaries: plain UTF-8 text, one word per line, of the words
// a user confirmed while reviewing recognised text. Words are trimmed,
// checked and stored lower-case (full Unicode lower-casing), so comparison
// ignores letter case; written texts are sorted in byte order, one word
// and a line feed each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_engine::ocr::dictionary {

inline constexpr std::size_t kMaxWordBytes = 1024;
inline constexpr std::size_t kMaxWords = 65536;
inline constexpr std::uint64_t kMaxTextBytes = 4194304;

inline constexpr std::string_view kBadWord = "dictionary words must be nonempty single lines of at most 1024 bytes";
inline constexpr std::string_view kLongLowered = "normalized dictionary words must be at most 1024 bytes";
inline constexpr std::string_view kTooManyWords = "OCR dictionary exceeds 65536 words";
inline constexpr std::string_view kTooLarge = "OCR dictionary exceeds 4 MiB";
// Texts are UTF-8; other bytes are refused with this.
inline constexpr std::string_view kNotUtf8 = "OCR dictionary is not valid UTF-8";

// The word normalised, or why it can't be one.
std::expected<std::string, std::string> word(std::string_view text);
// The sorted words of a dictionary text.
std::expected<std::set<std::string>, std::string> words(std::string_view text);
// The new dictionary text: the removals first, then the additions.
std::expected<std::string, std::string> update(std::string_view current, const std::vector<std::string>& add,
                                               const std::vector<std::string>& remove);

// A dictionary file's text, read within the size limit (a file that does not
// exist yet is the empty dictionary), and the file replaced atomically.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace dovel_engine::ocr::dictionary
