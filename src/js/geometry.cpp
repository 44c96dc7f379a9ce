/*
 * Moves rectangles between page coordinates and the script's view by swapping and mirroring edges
 * against the crop box, one case per quarter turn; each case of unrotate_rect undoes the same case
 * of rotate_rect, so the two must change together.
 */
#include "js/geometry.h"

namespace dovel_js::geometry {

std::int64_t reduce_rotation(std::int64_t degrees) {
    std::int64_t r = degrees % 360;
    // The remainder keeps the sign of the dividend: -90 stays -90 and becomes 270 here.
    if (r < 0) r += 360;
    return r;
}

Rect rotate_rect(const Rect& r, const Rect& b, std::int64_t rotation) {
    const double x1 = r[0], y1 = r[1], x2 = r[2], y2 = r[3];
    const double bx1 = b[0], by1 = b[1], bx2 = b[2], by2 = b[3];
    switch (reduce_rotation(rotation)) {
        case 90:
            // With box 0, 0, 200, 100 the rectangle 10, 20, 30, 40 becomes 20, 190, 40, 170.
            return {y1 - by1, bx2 - x1, y2 - by1, bx2 - x2};
        case 180:
            return {bx2 - x2, by2 - y1, bx2 - x1, by2 - y2};
        case 270:
            return {by2 - y2, x2 - bx1, by2 - y1, x1 - bx1};
        // Angles that are no quarter turn are treated as 0.
        default:
            return {x1 - bx1, y2 - by1, x2 - bx1, y1 - by1};
    }
}

Rect unrotate_rect(const Rect& a, const Rect& b, std::int64_t rotation) {
    const double bx1 = b[0], by1 = b[1], bx2 = b[2], by2 = b[3];
    switch (reduce_rotation(rotation)) {
        case 90:
            return {bx2 - a[1], by1 + a[0], bx2 - a[3], by1 + a[2]};
        case 180:
            return {bx2 - a[2], by2 - a[1], bx2 - a[0], by2 - a[3]};
        case 270:
            return {bx1 + a[3], by2 - a[2], bx1 + a[1], by2 - a[0]};
        default:
            return {bx1 + a[0], by1 + a[3], bx1 + a[2], by1 + a[1]};
    }
}

}  // namespace dovel_js::geometry
