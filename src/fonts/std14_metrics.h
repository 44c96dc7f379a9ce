// The 14 standard PDF faces: their PostScript names and glyph widths.
// WIDTHS is a view of the shared generated table (fonts/tables/widths.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "fonts/tables/widths.h"

namespace dovel_fonts::std14_metrics {

inline constexpr std::array<std::string_view, 14> BASE_FONTS = {
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Symbol",      "ZapfDingbats"};

// 14 rows of 256 advance widths in thousandths of an em.
inline const std::array<tables::WidthRow, 14>& WIDTHS = tables::STD14_WIDTHS;

}  // namespace dovel_fonts::std14_metrics
