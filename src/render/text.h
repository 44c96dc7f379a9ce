// The text of one page in reading order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dovel_render::text {

// x0, y0, x1, y1 in the page's view (top-left origin, as rendered at scale 1).
using Rect = std::array<float, 4>;

struct Glyph {
    std::string text;
    Rect box{};
};

struct PageText {
    std::vector<Glyph> glyphs;             // reading order
    std::vector<std::uint32_t> line_of;    // line number of each glyph
    std::vector<std::uint8_t> space_before;  // 1 when a space precedes the glyph

    // One rectangle per text line of the glyphs [first, end), in line order:
    // the union of the boxes of that line's glyphs.
    std::vector<Rect> line_rects(std::size_t first, std::size_t end) const;
};

}  // namespace dovel_render::text
