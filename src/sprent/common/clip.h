// Clip intersection: two strip lists (each with its own coverage bytes) meet
// row by row in their sparse form: partial coverage multiplies, a solid run
// passes the other side's bytes through, and two solid runs stay a solid
// gap. The bounding box of a path's control points bounds a clip path.
#pragma once

#include <cstdint>
#include <span>

#include "sprent/common/flatten.h"
#include "sprent/common/simd.h"
#include "sprent/common/strip.h"

namespace sprent_common::strip_generator {
struct StripStorage;
}

namespace sprent_common::clip {

// A strip list whose alpha indexes count into `alphas`; it ends with an end
// strip.
struct StripsRef {
    std::span<const strip::Strip> strips;
    std::span<const std::uint8_t> alphas;
};

// Appends the intersection of `a` and `b` to `target`, its alpha indexes
// counting into the target's coverage bytes.
void intersect(Level level, StripsRef a, StripsRef b, strip_generator::StripStorage& target);

// Appends to `target` what `intersect(level, a, b, target)` appends, when
// every run of `a` lies in one solid run of `b`'s row (a glyph inside a
// rectangular clip): `a`'s strips and bytes unchanged but for its end strips.
// False, with nothing appended, when `a` is not such a list: a strip list of
// rows in order, each row's first strip opening no gap, one end strip last
// and no other, its bytes whole columns in strip order.
bool pass_inside_solid(StripsRef a, StripsRef b, strip_generator::StripStorage& target);

struct RectF64 {
    double x0, y0, x1, y1;
};

// Bounding box of every control point of `path` under `t`; coordinates that
// are not numbers are passed over; an empty path gives (+inf, +inf, −inf, −inf).
RectF64 control_point_bbox(std::span<const flatten::PathEl> path, const flatten::Affine& t);

}  // namespace sprent_common::clip
