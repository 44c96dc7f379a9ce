// The glyph layout of the THSarabunPSK family and the CID scan that rebuilds
// a Type 0 Identity-H font's character → glyph and glyph → CID maps from its
// Unicode map and its program's outlines.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "fonts/pdf/metrics.h"

namespace dovel_fonts::pdf::thai {

// Variant glyphs 342 + i stand for U+F700 + i, forms of kVariantBase[i].
inline constexpr std::uint32_t kFirstVariantGlyph = 342;
inline constexpr std::uint32_t kVariantCount = 27;
inline constexpr char32_t kFirstVariantChar = 0xF700;
inline constexpr std::array<char32_t, kVariantCount> kVariantBase = {
    0x0E10, 0x0E34, 0x0E35, 0x0E36, 0x0E37, 0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C,
    0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C, 0x0E0D, 0x0E31, 0x0E4D, 0x0E47, 0x0E48,
    0x0E49, 0x0E4A, 0x0E4B, 0x0E4C, 0x0E38, 0x0E39, 0x0E3A};
// CIDs the scan visits.
inline constexpr std::uint32_t kCidScanEnd = 65536;

// The nominal glyph of a Thai character in the family's layout, or none.
std::optional<std::uint32_t> nominal_glyph(char32_t c);
// True when the part of the name after its last "+" begins with "THSarabunPSK".
bool thsarabun_name(std::string_view name);

struct GlyphMaps {
    std::map<std::uint32_t, std::uint32_t> char_to_glyph;
    std::map<std::uint32_t, std::uint16_t> glyph_to_cid;
};

std::optional<GlyphMaps> composite_glyph_maps(const Document& doc, const Dict& font, ByteView program,
                                              const Metrics& metrics, DecodeBudget& budget);

}  // namespace dovel_fonts::pdf::thai
