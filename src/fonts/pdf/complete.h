// Completing a font's `Metrics`: its name, the outline set of subset
// composite fonts, the Unicode map, widths from an embedded program, the
// character-to-code map and legacy Hindi recognition.
#pragma once

#include <string>
#include <vector>

#include "fonts/pdf/metrics.h"

namespace dovel_fonts::pdf {

// Largest CID the outline set covers.
inline constexpr std::uint32_t kMaxOutlineCid = 65535;

// The font's name: a direct /BaseFont, else a Type 3 descriptor's direct
// /FontName; empty when it has none.
std::string base_font_name(const Document& doc, const Dict& font);
// The CIDs of a Type 0 font whose glyphs have outlines (a bit set).
std::vector<std::uint64_t> cids_with_outlines(const Document& doc, const Dict& font, DecodeBudget& budget);
std::vector<std::uint64_t> bit_set_below_64k(std::span<const std::uint32_t> ids);
// True when the name has a subset tag: six upper-case letters and "+".
bool has_subset_tag(std::string_view name);

}  // namespace dovel_fonts::pdf
