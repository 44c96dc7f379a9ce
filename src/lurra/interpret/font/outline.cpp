/*
 * Measures and maps outline paths, visiting as many points of an element as its verb has, so
 * unused slots of `p` are neither read nor moved.
 */
#include "lurra/interpret/font/outline.h"

#include <algorithm>
#include <limits>

namespace lurra_interpret::font::outline {

Box OutlinePath::bounds() const {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Box b{inf, inf, -inf, -inf};
    bool any = false;
    for (const Element& e : els_) {
        for (int i = 0; i < point_count(e.verb); ++i) {
            b.x0 = std::min(b.x0, e.p[2 * i]);
            b.y0 = std::min(b.y0, e.p[2 * i + 1]);
            b.x1 = std::max(b.x1, e.p[2 * i]);
            b.y1 = std::max(b.y1, e.p[2 * i + 1]);
            any = true;
        }
    }
    // A path made only of closes has no points, so it gives the zero box too, not the infinities.
    return any ? b : Box{};
}

void OutlinePath::scale_translate(double sx, double sy, double dx, double dy) {
    for (Element& e : els_) {
        for (int i = 0; i < point_count(e.verb); ++i) {
            e.p[2 * i] = e.p[2 * i] * sx + dx;
            e.p[2 * i + 1] = e.p[2 * i + 1] * sy + dy;
        }
    }
}

}  // namespace lurra_interpret::font::outline
