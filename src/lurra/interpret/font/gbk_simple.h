// Simple fonts whose strings are GBK: some writers name a Chinese face in
// GBK (/BaseFont /#CB#CE#CC#E5, "宋体"), give it a single-byte encoding and
// neither a program nor a ToUnicode map, and write each Chinese character
// as its two GBK bytes. Read byte by byte such text is Latin-1 noise; read
// as the face's own character set says, it is the Chinese it shows.
#pragma once

#include <optional>
#include <string_view>

#include "lurra/interpret/font/cid.h"

namespace lurra_interpret::font::cid {

// The encoding CMap and the collection's Unicode map such a font is read
// through.
inline constexpr std::string_view GBK_ENCODING = "GBK-EUC-H";
inline constexpr std::string_view GB1_UNICODE = "Adobe-GB1-UCS2";

// Whether a name is written in GBK: it holds two-byte GBK characters (lead
// 0x81-0xFE, trail 0x40-0xFE but 0x7F) among ASCII bytes, and is not UTF-8.
bool is_gbk_name(std::string_view name);

// Whether a simple (Type 1 or TrueType) font dictionary is such a font: its
// /BaseFont is written in GBK, no program is embedded, there is no
// ToUnicode map and no Differences.
bool is_gbk_simple_font(const lurra_syntax::object::dict::Dict& font_dict);

// Such a font as a CID font: codes split and mapped by GBK-EUC-H, text from
// the Adobe-GB1 Unicode map, a substitute program, and widths that keep the
// simple font's advances (a character's two bytes advance as far as the
// two single-byte codes did). Nothing when the dictionary is not such a
// font or a map or the substitute cannot be had.
std::optional<Type0Font> gbk_simple_font(const lurra_syntax::object::dict::Dict& font_dict,
                                         const FontResolver& resolver, const cmap::Loader& loader);

}  // namespace lurra_interpret::font::cid
