// Four-point perspective geometry for straightening photographed documents:
// ordering four detected corners into a convex quadrilateral, and solving the
// projective transform (homography) that maps four points onto four others.
// Everything works on plain doubles and fails only by returning nothing.
#pragma once

#include <array>
#include <optional>

namespace dovel_geom::perspective {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

using Quad = std::array<Point, 4>;

// Pivots and w values below this magnitude count as degenerate.
inline constexpr double kSingular = 1e-12;
// A solved transform must map every source point within this relative
// distance of its target: kTolerance * (1 + max(|u|, |v|)).
inline constexpr double kTolerance = 1e-6;

// Nine coefficients h0..h8 in row-major order (h8 is always 1). A point (x, y)
// maps to ((h0 x + h1 y + h2) / w, (h3 x + h4 y + h5) / w), w = h6 x + h7 y + h8.
struct Homography {
    std::array<double, 9> h{};

    // The transform mapping each source point onto its target, or nothing for
    // non-finite input, a degenerate system or a result that misses a target.
    static std::optional<Homography> from_points(const Quad& source, const Quad& target);

    // The image of a point (no checks: w may be 0).
    Point map(Point p) const;
};

// The four points reordered around their centre, starting at the top-left
// corner in image coordinates (y down): top-left, top-right, bottom-right,
// bottom-left. Nothing when a coordinate is not finite, the points have no
// extent, or they do not form a strictly convex quadrilateral.
std::optional<Quad> order_quad(const Quad& points);

}  // namespace dovel_geom::perspective
