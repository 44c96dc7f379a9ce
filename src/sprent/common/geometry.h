// Integer rectangles of the rasteriser.
#pragma once

#include <cstdint>

namespace sprent_common::geometry {

// A rectangle in pixels, right and bottom exclusive: the bounds of flattening
// and the box of a clip.
struct RectU16 {
    std::uint16_t x0 = 0;
    std::uint16_t y0 = 0;
    std::uint16_t x1 = 0;
    std::uint16_t y1 = 0;
    friend bool operator==(const RectU16&, const RectU16&) = default;
};

}  // namespace sprent_common::geometry
