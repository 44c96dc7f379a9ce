// Stroke expansion: a path and a stroke style (width, joins, miter limit,
// caps, dash pattern and offset) become an outline path in user space whose
// non-zero fill is the stroke. Curves are flattened at the given tolerance,
// dashes are cut by arc length, then each piece is offset: one quadrilateral
// per segment and one polygon per join and cap, all wound the same way, so
// their non-zero union is the stroke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sprent/common/flatten.h"

namespace sprent_common::flatten {

enum class Join : std::uint8_t { Bevel, Miter, Round };
enum class Cap : std::uint8_t { Butt, Square, Round };

struct StrokeStyle {
    double width = 1;
    Join join = Join::Miter;
    double miter_limit = 4;
    Cap start_cap = Cap::Butt;
    Cap end_cap = Cap::Butt;
    std::vector<double> dash_pattern;
    double dash_offset = 0;
};

// Reusable stroker state; `output` holds the outline of the last expansion.
struct StrokeCtx {
    std::vector<PathEl> output;
    std::vector<PathPoint> poly;   // scratch: one flattened subpath
    std::vector<PathPoint> piece;  // scratch: one dash
};

// Bounds of the work one stroke may cost.
inline constexpr std::size_t kMaxStrokeDashes = 1u << 20;  // dashes cut from one path
inline constexpr std::size_t kMaxArcSegments = 256;        // segments of one round join or cap
inline constexpr std::size_t kMaxStrokeCurveSegments = 1u << 12;
inline constexpr std::size_t kMaxStrokeOutputElements = 1u << 21;  // about 120 MB of outline

void expand_stroke(std::span<const PathEl> path, const StrokeStyle& style, double tolerance, StrokeCtx& ctx);

bool near_segment(PathPoint p, PathPoint s0, PathPoint s1, double tolerance);
PathPoint open_zero_end_handle(PathPoint start, PathPoint c1, PathPoint c2, PathPoint end, double tolerance);

}  // namespace sprent_common::flatten
