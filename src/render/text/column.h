// A selection of page text laid out as it stands: line pieces in bands from
// the top down, pieces of a band left to right (right to left in a band of
// right-to-left text).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/text.h"

namespace dovel_render::text::column {

// A new piece starts at a gap of at least this many times the larger
// glyph height.
inline constexpr float kPieceGap = 3;
// Text whose writing direction leans more than this off the horizontal is
// rotated: its pieces are joined by line feeds only.
inline constexpr float kRotated = 0.15f;

struct Piece {
    std::vector<std::size_t> glyphs;
    Rect box{};
};

// By vertical centre, top first (IEEE total order).
std::partial_ordering band_order(std::size_t p, std::size_t q, const std::vector<Piece>& pieces);
// By left edge, ascending, or descending when `rtl`.
std::partial_ordering piece_order(std::size_t p, std::size_t q, const std::vector<Piece>& pieces, bool rtl);
// The piece's glyph texts; a space where the flag asks for one or the
// index jumps.
std::string piece_text(const PageText& page, const std::vector<std::size_t>& glyphs);
// Whether the character is in a right-to-left block.
bool is_rtl_char(char32_t c);
bool has_rtl_text(std::string_view text);
// Least and greatest of two values, a NaN ignored.
float column_min(float a, float b);
float column_max(float a, float b);
// The greater height of two boxes, a NaN ignored.
float max_nan_height(const Rect& a, const Rect& b);

}  // namespace dovel_render::text::column
