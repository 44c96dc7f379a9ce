// Glyph names and Unicode: the glyph list (Adobe Glyph List 2.0 plus 138 TeX
// names) and its reverse, the strict single-character rule, the full text
// rule, the lenient number reader, numbered names ("g65", "cid0032"), and the
// bytes of a font's /ToUnicode CMap.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lurra/syntax/object/dict.h"

namespace lurra_interpret::font {

// The longest name that gives text: PDF's name limit. Longer names (a
// Differences entry of "uni" and a megabyte of hex digits) give nothing.
inline constexpr std::size_t GLYPH_NAME_TEXT_LIMIT = 127;
// A /ToUnicode stream is decoded up to this many bytes and what came is
// parsed; real CMaps stay below 1 MB.
inline constexpr std::uint64_t TO_UNICODE_DECODE_LIMIT = 16'777'216;
inline constexpr int MAX_REFERENCE_FETCHES = 33;

namespace generated::glyph_names {
// The glyph list's text of an exact name (1 to 4 code points).
std::optional<std::u32string_view> get(std::string_view name);
// The canonical name of a code point.
std::optional<std::string_view> get_reverse(std::uint32_t cp);
}  // namespace generated::glyph_names

std::optional<char32_t> glyph_name_to_unicode(std::string_view name);
// Nothing, one character, or several (a ligature).
std::optional<std::u32string> glyph_name_to_text(std::string_view name);
// Names longer than GLYPH_NAME_TEXT_LIMIT give nothing here too.
std::optional<char32_t> unicode_from_name(std::string_view name);
std::optional<char32_t> numbered_glyph_name_at_its_code(std::string_view name, std::uint8_t code);

// The numbers a made-up name carries: for letter prefixes of 1 to 3 bytes
// followed by 1 to 6 hexadecimal digits, the decimal then the hexadecimal
// reading of the digits ("g65" gives 65 and 101).
std::vector<std::uint32_t> glyph_name_numbers(std::string_view name);
// Whether a font's made-up numbered names stand at their own codes; `names`
// gives the font's glyph name of each code (or nothing).
bool numbered_names_name_their_codes(
    const std::function<std::optional<std::string>(std::uint8_t)>& names);

// The predefined-CMap loader of the interpreter settings: name to bytes.
using CMapLoader = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view)>;

// The bytes of the font's /ToUnicode CMap, for the CMap parser: a stream's
// data decoded within TO_UNICODE_DECODE_LIMIT bytes (what came is kept; a
// stream that fails to decode gives nothing), or the loader's bytes for a
// predefined CMap name. Anything else gives nothing.
std::optional<std::vector<std::uint8_t>> read_to_unicode_data(const lurra_syntax::object::Dict& font_dict,
                                                              const CMapLoader& loader);

}  // namespace lurra_interpret::font
