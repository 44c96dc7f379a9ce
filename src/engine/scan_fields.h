// How a rendered page image maps to its page: rectangles of the page's user
// space taken into the displayed page's frame (points, origin at its lower
// left corner, the page's rotation applied) and back.
#pragma once

#include <array>
#include <optional>
#include <span>

namespace dovel_engine::scan_fields {

struct Frame {
    std::array<double, 2> origin{};  // lower-left corner of the source rectangle
    std::array<double, 2> size{};    // its width and height
    double width = 0;                // the target's width and height
    double height = 0;
    int rotation = 0;  // 0, 90, 180 or 270 (clockwise, as a page's /Rotate)

    // The box [x0 y0 x1 y1] of the points after the mapping: each point is
    // normalised to the source rectangle (y from its top), turned by the
    // rotation, scaled to the target and given with y from the bottom.
    // Nothing when a value is not finite.
    std::optional<std::array<double, 4>> user_box(std::span<const std::array<double, 2>> points) const;
    // The corners of a user-space rectangle the same way.
    std::optional<std::array<double, 4>> rect_box(const std::array<double, 4>& rect) const;
    // The inverse: a target rectangle back in the source's coordinates,
    // corners ordered. A target side below 0.001 counts as 0.001.
    std::array<double, 4> back(const std::array<double, 4>& rect) const;
};

}  // namespace dovel_engine::scan_fields
