// The usable quadrilaterals of a /QuadPoints array.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

namespace dovel_geom::quad_points {

// One quadrilateral: x1 y1 x2 y2 x3 y3 x4 y4, its four points in /QuadPoints
// order, at single precision.
using Quad = std::array<float, 8>;

// Groups the values by eight in order (a trailing group of fewer than eight is
// dropped) and keeps, in order, each group whose eight values are all present
// and stay finite when narrowed to 32-bit floats. Absent values are the
// array's elements that were not numbers.
std::vector<Quad> usable_quads(std::span<const std::optional<double>> values);

}  // namespace dovel_geom::quad_points
