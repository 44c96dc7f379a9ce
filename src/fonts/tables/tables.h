// Constant font tables shared by the content interpreter and the font
// readers: the glyph list (Adobe Glyph List 2.0 plus 138 TeX names) and its
// reverse, the base encodings and their inverses, the widths of the 14
// standard faces by glyph name, and the 258 Macintosh glyph names.
//
// Generated at build time (gen/gen_tables.cpp) from the lists in data/, from
// ICU's windows-1252 converter and from the AFM files of fonts-urw-base35;
// nothing generated is committed. Lookups hash the name once and compare one
// candidate per probe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dovel_fonts::tables {

// ---- glyph list ----
inline constexpr std::size_t kGlyphListSize = 4419;
inline constexpr std::size_t kAglSize = 4281;
inline constexpr std::size_t kReverseSize = 3699;

// The Unicode text of a glyph name (1 to 4 code points), by exact name.
std::optional<std::u32string_view> glyph_list_text(std::string_view name) noexcept;
// Entry i (0 <= i < kGlyphListSize; the first kAglSize are the AGL's).
std::string_view glyph_list_name_at(std::size_t i) noexcept;
std::u32string_view glyph_list_text_at(std::size_t i) noexcept;
// The canonical glyph name of a code point.
std::optional<std::string_view> glyph_list_reverse(char32_t cp) noexcept;
std::size_t glyph_list_reverse_size() noexcept;

// ---- base encodings ----
enum class Table : std::uint8_t {
  Standard = 0,
  WinAnsi = 1,
  MacRoman = 2,     // the 208 codes of the PDF MacRomanEncoding
  MacOsRoman = 3,   // the 16 further codes of the Mac OS Roman character set
  MacExpert = 4,    // the 165 codes of the PDF MacExpertEncoding
  Symbol = 5,       // built-in encoding of the standard Symbol font
  ZapfDingbats = 6  // built-in encoding of the standard ZapfDingbats font
};

// The glyph name a table gives a code, or nothing.
std::optional<std::string_view> encoding_name(Table t, std::uint8_t code) noexcept;
// The (lowest) code of a glyph name in a table, or nothing.
std::optional<std::uint8_t> encoding_code(Table t, std::string_view name) noexcept;
// Number of codes a table names.
std::size_t encoding_size(Table t) noexcept;

// ---- standard face widths ----
// Faces numbered as the content interpreter's standard faces: 0-3 Helvetica
// (regular, bold, oblique, bold oblique), 4-7 Courier, 8-11 Times (roman,
// bold, italic, bold italic), 12 ZapfDingbats, 13 Symbol. Every glyph named in
// the face's metrics file has its width (the URW Latin files name 854 glyphs,
// more than the 315 of the published core-font metrics).
inline constexpr std::size_t kStandardFaces = 14;
std::optional<std::uint16_t> face_width(std::size_t face, std::string_view name) noexcept;
std::size_t face_glyph_count(std::size_t face) noexcept;

// ---- Macintosh glyph names (TrueType 'post' format 1 order) ----
std::span<const std::string_view, 258> mac_glyph_names() noexcept;

}  // namespace dovel_fonts::tables
