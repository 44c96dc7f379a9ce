// The 2D affine transform [a b c d e f] that content geometry follows: the
// current transformation matrix, "cm" operands, Form and image placement and
// page view matrices. A point (x, y) maps to (a x + c y + e, b x + d y + f).
#pragma once

#include <array>
#include <optional>
#include <span>

#include "cos/object.h"

namespace dovel_content {

// The relative singularity bound of `invert`: a determinant at most this
// times (|a d| + |b c|) counts as zero.
inline constexpr double kSingularRatio = 1e-12;

struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // Six Integer or Real operands in the order a to f; nothing otherwise.
    static std::optional<Matrix> from_operands(std::span<const dovel_cos::object::Object> operands);

    // This matrix followed by `next` (applies this one first): a "cm" with
    // matrix M under the current matrix C gives M.then(C).
    Matrix then(const Matrix& next) const;
    // The inverse, or nothing for a singular matrix or a non-finite inverse.
    std::optional<Matrix> invert() const;
    // The bounds (min x, min y, max x, max y) of the rectangle's four
    // transformed corners; NaN coordinates are ignored.
    std::array<double, 4> bbox(double x0, double y0, double x1, double y1) const;

    friend bool operator==(const Matrix&, const Matrix&) = default;
};

}  // namespace dovel_content
