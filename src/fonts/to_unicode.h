// ToUnicode CMaps of the fonts this layer writes: codes of one or two bytes
// mapped to the text each shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dovel_fonts {

// Most UTF-16 units one code's text carries in a ToUnicode map.
inline constexpr std::size_t kMaxTextUnits = 256;
// Entries per bfchar block of a ToUnicode map.
inline constexpr std::size_t kBfcharBlock = 100;

// Appends the text as UTF-16BE in upper-case hexadecimal (at most
// kMaxTextUnits units).
void append_utf16_hex(std::string& out, std::string_view text);

// A ToUnicode CMap for codes of `code_bytes` bytes (1 or 2) from (code,
// text) pairs in code order; entries with empty text or a code too wide
// are left out.
std::string to_unicode_cmap(const std::vector<std::pair<std::uint32_t, std::string>>& entries,
                            std::size_t code_bytes = 2);

// The text with the Latin ligatures U+FB00..U+FB06 spelled out as their
// letters ("ﬁ" as "fi"), as text extraction reads a ligature glyph.
std::string ligature_letters(std::string_view text);

}  // namespace dovel_fonts
