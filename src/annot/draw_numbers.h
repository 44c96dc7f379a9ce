// Small readers shared by the drawing routines: numbers of values and keys,
// and point arithmetic.
#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "cos/object.h"

namespace dovel_annot::appearance::detail {

// An Integer (converted) or a Real.
inline std::optional<double> number_of(const dovel_cos::object::Object* o) {
    if (!o) return std::nullopt;
    using K = dovel_cos::object::Object::Kind;
    if (o->kind() == K::Integer || o->kind() == K::Real) return o->as_f64();
    return std::nullopt;
}

inline std::optional<double> number_at(const dovel_cos::object::Dict& d, std::string_view key) {
    return number_of(d.get(key));
}

// max(v, 0) that reads NaN as 0.
inline double non_negative(double v) { return v > 0 ? v : 0; }

inline bool all_finite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// A rotation in degrees reduced to 0, 90, 180 or 270: an Integer, or a Real
// that is a whole number (any other value counts as 0).
int quarter_turns(const dovel_cos::object::Object* o);

// The matrix turning a drawing of the area rotated by `rotation` (90, 180
// or 270) counter-clockwise into the rectangle; without `placed` only the
// turn, no translation.
dovel_cos::object::Array turn_matrix(int rotation, const std::array<double, 4>& rect,
                                     bool placed = true);

}  // namespace dovel_annot::appearance::detail
