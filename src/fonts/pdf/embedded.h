// The embedded TrueType/OpenType program of a PDF font, with a cmap table
// appended when its own character map can't take text to its glyphs.
#pragma once

#include <optional>

#include "fonts/pdf/metrics.h"

namespace dovel_fonts::pdf {

// Mappings of a program's own character map merged into a rebuilt one.
inline constexpr std::size_t kMaxMergedMappings = 65537;

std::optional<Bytes> embedded_sfnt(const Document& doc, const Dict& font);
std::optional<Bytes> embedded_sfnt_within(const Document& doc, const Dict& font, DecodeBudget& budget);

}  // namespace dovel_fonts::pdf
