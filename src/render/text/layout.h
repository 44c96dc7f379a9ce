// The order of a page's glyphs: glyphs by writing direction (`turn`), then in
// drawing order; a repeated drawing of one of the last few glyphs is
// dropped; a line breaks where the baseline jumps across or back; a word
// space goes where the gap is wide.
#pragma once

#include <vector>

#include "render/text.h"
#include "render/text/device.h"

namespace dovel_render::text::layout {

// A glyph repeating the previous one's text this close (times its height)
// is the same drawing again (fill then stroke, fake bold).
inline constexpr double REPEAT_DISTANCE = 0.2;
// …and within this share of its advance.
inline constexpr double REPEAT_ADVANCE = 0.5;
// How many glyphs back (in drawing order) a repeat is looked for.
inline constexpr std::size_t REPEAT_LOOKBACK = 4;
// A new line: the baseline moves across by more than this times the taller
// glyph's height…
inline constexpr double LINE_ACROSS = 0.5;
// …or back along by more than this times the height.
inline constexpr double LINE_BACK = 1.0;
// The share of a glyph cell's height below the baseline.
inline constexpr double CELL_DESCENT = 0.2;
// A word space: the gap exceeds this times the height.
inline constexpr double SPACE_GAP = 0.15;

// The page text of the glyphs (moved in), truncated flag unset.
PageText arrange(std::vector<device::GlyphEntry> entries);

}  // namespace dovel_render::text::layout
