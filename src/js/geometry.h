// Rectangles between PDF user space and the orientation scripts see: the
// displayed (rotated) page with the displayed crop box's lower-left corner
// as origin, given as upper-left x, upper-left y, lower-right x, lower-right y.
#pragma once

#include <array>
#include <cstdint>

namespace dovel_js::geometry {

using Rect = std::array<double, 4>;

// The rotation reduced to 0..359.
std::int64_t reduce_rotation(std::int64_t degrees);
// PDF [x1, y1, x2, y2] on a page with `box` and `rotation` → script rect.
Rect rotate_rect(const Rect& rect, const Rect& box, std::int64_t rotation);
// The inverse of rotate_rect.
Rect unrotate_rect(const Rect& rect, const Rect& box, std::int64_t rotation);

}  // namespace dovel_js::geometry
