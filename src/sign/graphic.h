// What a visible signature may draw besides its text: hand-drawn strokes, a
// typed signature already turned into closed outlines, or a picture.
//
// Points are in the graphic's own units with y growing upwards; an
// appearance scales and moves them but never mirrors them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace dovel_sign::graphic {

using Point = std::array<double, 2>;

// Strokes of a hand-drawn signature, each a list of points.
struct Strokes {
    std::vector<std::vector<Point>> strokes;
};

// Closed contours of a typed signature's glyph outlines.
struct Outlines {
    std::vector<std::vector<Point>> contours;
};

// A picture: 4 bytes a pixel (red, green, blue, alpha), rows top to bottom.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
};

using Graphic = std::variant<Strokes, Outlines, Image>;

}  // namespace dovel_sign::graphic
