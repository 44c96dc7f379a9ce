// Base encodings and glyph names as Unicode: StandardEncoding,
// WinAnsiEncoding and MacRomanEncoding (0 = no text), the glyph-name table
// of the names the base encodings use, and the 258 standard Macintosh glyph
// names of the TrueType post table.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace dovel_fonts::pdf {

extern const std::array<char32_t, 256> kStandardEncoding;
extern const std::array<char32_t, 256> kWinAnsiEncoding;
extern const std::array<char32_t, 256> kMacRomanEncoding;
// (name, Unicode scalar) sorted by the bytes of the name.
std::span<const std::pair<std::string_view, char32_t>> glyph_name_table();
extern const std::array<std::string_view, 258> kMacGlyphNames;

}  // namespace dovel_fonts::pdf
