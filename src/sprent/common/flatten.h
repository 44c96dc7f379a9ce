// Path flattening: a path of moves, lines, quadratics, cubics and closes in
// user space becomes straight lines in device pixels (32-bit floats), every
// subpath closed, curves within 0.25 pixel. Curves wholly outside the bounds
// are dropped or reduced to one line; a path with a coordinate that is not a
// number is dropped whole with a warning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sprent/common/geometry.h"
#include "sprent/common/simd.h"

namespace sprent_common::flatten {

// A point in device pixels, y down.
struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// One segment; its direction gives the winding sign.
struct Line {
    Point p0;
    Point p1;
    friend bool operator==(const Line&, const Line&) = default;
};

// A point of a path in user space.
struct PathPoint {
    double x = 0;
    double y = 0;
};

enum class PathVerb : std::uint8_t { MoveTo, LineTo, QuadTo, CubicTo, ClosePath };

// One path element; `p` holds 1 (move, line), 2 (quadratic) or 3 (cubic)
// points, none for a close.
struct PathEl {
    PathVerb verb = PathVerb::MoveTo;
    std::array<PathPoint, 3> p{};

    static PathEl move_to(double x, double y) { return {PathVerb::MoveTo, {{{x, y}}}}; }
    static PathEl line_to(double x, double y) { return {PathVerb::LineTo, {{{x, y}}}}; }
    static PathEl quad_to(double x1, double y1, double x2, double y2) {
        return {PathVerb::QuadTo, {{{x1, y1}, {x2, y2}}}};
    }
    static PathEl curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
        return {PathVerb::CubicTo, {{{x1, y1}, {x2, y2}, {x3, y3}}}};
    }
    static PathEl close() { return {PathVerb::ClosePath, {}}; }
};

// Affine [a b c d e f]: (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
struct Affine {
    std::array<double, 6> m{1, 0, 0, 1, 0, 0};
    PathPoint apply(PathPoint p) const {
        return {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]};
    }
};

inline constexpr double kTolerance = 0.25;
inline constexpr double kSqrtTolerance = 0.5;
inline constexpr double kQuadNearLine = 0.25;
inline constexpr double kCubicNearLine = 0.1111111111111111;
inline constexpr double kCubicErrDivisor = 0.2700000080466271;
inline constexpr float kPieceTolRoot = 0.47434163f;
// Bound on the lines one curve yields: a half turn across the largest canvas
// needs under 2,000, so visible curves never reach it (coordinates of 10^30
// would otherwise ask for billions of lines).
inline constexpr std::size_t kMaxCurveLines = 1u << 12;
// Bound on the lines of one path (16 bytes each): a hostile path of many huge
// curves stops growing here; drawn pages stay far below it.
inline constexpr std::size_t kMaxPathLines = 1u << 24;
// The log target of flattening's warnings.
inline constexpr const char* kLogTarget = "sprent_common::flatten";
inline constexpr const char* kNanWarning = "A path contains NaN, ignoring it.";

}  // namespace sprent_common::flatten

namespace sprent_common::flatten_simd {

struct Point32 {
    float x = 0;
    float y = 0;
};

// Reusable scratch state of cubic flattening.
struct FlattenCtx {
    std::array<Point32, 20> even_pts{};
    std::array<Point32, 16> odd_pts{};
    std::array<float, 16> a0{};
    std::array<float, 16> da{};
    std::array<float, 16> a2{};
    std::array<float, 16> val{};
    std::size_t n_quads = 0;
    std::vector<Point32> flattened_cubics;
};

}  // namespace sprent_common::flatten_simd

namespace sprent_common::flatten {

// Flattens `path` under `transform` into `lines` (emptied first) within
// `bounds`. The level selects the build; all builds give the same lines.
void fill(Level level, std::span<const PathEl> path, const Affine& transform,
          std::vector<Line>& lines, flatten_simd::FlattenCtx& ctx, geometry::RectU16 bounds);

// The number of quadratic pieces a cubic with the given error estimate uses.
std::size_t cubic_pieces(double err);

namespace testing_hooks {
// Quadratic pieces of cubics flattened on this thread whose arc-length map
// was made: only pieces that a line's end lands inside need one.
std::uint64_t pieces_mapped();
// Control points of curves on this thread left unmeasured by the near-line
// test because an earlier control point already lay past its limit.
std::uint64_t near_line_points_skipped();
}  // namespace testing_hooks

}  // namespace sprent_common::flatten
