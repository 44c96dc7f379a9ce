// Declarations of the tables that gen/gen_tables.cpp writes at build time.
// Internal to dovel_font_tables: callers use tables.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "fonts/tables/name_hash.h"

namespace dovel_fonts::tables::gen {

inline constexpr int kEncodingCount = 7;
inline constexpr int kFaceCount = 14;

extern const NameTable kGlyphList;
// Per glyph-list entry: (offset into kGlyphTextPool << 3) | code point count.
extern const std::uint32_t kGlyphListText[];
extern const char32_t kGlyphTextPool[];
extern const std::uint32_t kGlyphListAglCount;

// Reverse list: code points in ascending order, each with the index of its
// name in kGlyphList.
extern const std::uint32_t kReverseCount;
extern const std::uint32_t kReverseCodePoints[];
extern const std::uint16_t kReverseNames[];

// Per encoding, the name of each of the 256 codes (empty where none).
extern const NamePool kEncodingNames[kEncodingCount];
extern const NameTable kEncodingInverse[kEncodingCount];
extern const std::uint8_t* const kEncodingInverseCodes[kEncodingCount];

extern const NameTable kFaceWidthNames[kFaceCount];
extern const std::uint16_t* const kFaceWidths[kFaceCount];

extern const std::string_view kMacGlyphNames[258];

}  // namespace dovel_fonts::tables::gen
