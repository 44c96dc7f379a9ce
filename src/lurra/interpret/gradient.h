// Axial and radial shadings as encoded for painting, and their gradient
// descriptions: colour stops placed adaptively within a colour tolerance,
// with the gradient's geometry and its transform back to the painted area.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "lurra/interpret/shading.h"

namespace lurra_interpret::gradient {

// An axial or radial shading in gradient space: axial along x from 0 (t0)
// to 1 (t1); radial from the circle of radius r0 around the origin (t0) to
// the circle of radius r1 around (cx, cy) (t1).
struct EncodedRadialAxialShading {
    shading::ShadingFunction function;
    bool radial = false;
    double cx = 0, cy = 0;
    double r0 = 0, r1 = 0;
    float t0 = 0, t1 = 1;
    bool extend_before = false, extend_after = false;

    // The gradient parameter at a point of gradient space (single
    // precision), clamped into 0 to 1 where the ends extend; nothing where
    // the shading paints its background.
    std::optional<float> parameter(double x, double y) const;
};

struct SvgGradientStop {
    std::array<float, 4> color{};
    float offset = 0;
};

// Kind 0 axial, 1 radial.
struct SvgGradient {
    std::vector<SvgGradientStop> stops;
    std::uint32_t kind = 0;
    float r0 = 0, r1 = 0;
    double end_x = 1;
    double cx = 0, cy = 0;
    types::Affine transform;  // gradient space to the area's coordinates
};

// Subdivision depth of one interval of stops.
inline constexpr int GRADIENT_MAX_DEPTH = 10;
// Offsets closer than this are one; a shorter domain has no inner offsets.
inline constexpr float GRADIENT_OFFSET_EPSILON = 1.1920929e-7f;

}  // namespace lurra_interpret::gradient
