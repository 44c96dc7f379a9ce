// Shared font tables: the advance widths of the 14 standard PDF faces, in
// thousandths of an em, one row of 256 entries per face in the order
// Helvetica, Helvetica-Bold, Helvetica-Oblique, Helvetica-BoldOblique,
// Times-Roman, Times-Bold, Times-Italic, Times-BoldItalic, Courier,
// Courier-Bold, Courier-Oblique, Courier-BoldOblique, Symbol, ZapfDingbats.
//
// Rows 0-11 are indexed by WinAnsiEncoding byte, rows 12 and 13 by the
// font's own built-in codes; a position without a glyph holds 0. The table is
// generated at build time from the metrics files of fonts-urw-base35, by the
// generator of the tables by glyph name (tables.h): a view of them through
// WinAnsiEncoding.
#pragma once

#include <array>
#include <cstdint>

namespace dovel_fonts::tables {

inline constexpr std::size_t kFaces = 14;
using WidthRow = std::array<std::uint16_t, 256>;

extern const std::array<WidthRow, kFaces> STD14_WIDTHS;

}  // namespace dovel_fonts::tables
