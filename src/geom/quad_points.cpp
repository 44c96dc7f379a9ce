/*
 * Cuts a flat list of optional numbers into groups of eight and keeps the complete, finite ones.
 */
#include "geom/quad_points.h"

#include <cmath>

namespace dovel_geom::quad_points {

std::vector<Quad> usable_quads(std::span<const std::optional<double>> values) {
    std::vector<Quad> quads;
    for (std::size_t start = 0; start + 8 <= values.size(); start += 8) {
        Quad quad;
        bool usable = true;
        for (std::size_t k = 0; k < 8 && usable; ++k) {
            const auto& v = values[start + k];
            if (!v) {
                usable = false;
                break;
            }
            quad[k] = static_cast<float>(*v);
            // Tested after narrowing, because a finite double such as 1e39 has no finite float.
            usable = std::isfinite(quad[k]);
        }
        if (usable) quads.push_back(quad);
    }
    return quads;
}

}  // namespace dovel_geom::quad_points
