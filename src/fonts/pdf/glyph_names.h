// Glyph names to text, and the assembly of a font's Unicode map from its
// base encoding, the glyph names of a symbolic TrueType program, its
// /Differences and its /ToUnicode CMap.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/pdf/metrics.h"

namespace dovel_fonts::pdf {

// The text of a glyph name (a.sc, f_f_i, uni0041, u1F600...), or none.
std::optional<std::string> glyph_text(std::string_view name);
// The single character of a glyph name's text, or none.
std::optional<char32_t> glyph_unicode(std::string_view name);
// The custom names of a version 2.0 post table (index = name index − 258).
std::vector<std::string_view> post_custom_names(ByteView post);
// The font's Unicode map (encoding texts for simple fonts, then ToUnicode).
Unicode unicode_map(const Document& doc, const Dict& font, bool composite, Reads& reads);

// Texts of codes 0-255 of a symbolic TrueType program: through its post
// table's glyph names, or through the Macintosh standard glyph order.
std::vector<std::pair<std::uint32_t, std::string>> symbolic_glyph_texts(ByteView program);
std::vector<std::pair<std::uint32_t, std::string>> symbolic_mac_roman_texts(ByteView program);

}  // namespace dovel_fonts::pdf
