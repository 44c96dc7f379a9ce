/*
 * Builds affine matrices from operands, composes and inverts them, and bounds transformed
 * rectangles; failures come back as an empty optional, and no method changes its matrix.
 */
#include "content/matrix.h"

#include "content/corner_bounds.h"

#include <cmath>

namespace dovel_content {

using dovel_cos::object::Object;

std::optional<Matrix> Matrix::from_operands(std::span<const Object> operands) {
    if (operands.size() != 6) return std::nullopt;
    double v[6];
    for (std::size_t k = 0; k < 6; ++k) {
        auto kind = operands[k].kind();
        // Checked before the dereference below, so a name operand ends in nullopt.
        if (kind != Object::Kind::Integer && kind != Object::Kind::Real) return std::nullopt;
        v[k] = *operands[k].as_f64();
    }
    return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

Matrix Matrix::then(const Matrix& n) const {
    // This translation passes through n's linear part before n's own is added: (10, 20) then scale
    // 2 gives (20, 40).
    return Matrix{a * n.a + b * n.c,       a * n.b + b * n.d,       c * n.a + d * n.c,
                  c * n.b + d * n.d,       (e * n.a + f * n.c) + n.e, (e * n.b + f * n.d) + n.f};
}

std::optional<Matrix> Matrix::invert() const {
    const double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    // Relative, so a uniform scale of 1e-7 (determinant 1e-14) still inverts.
    if (std::fabs(det) <= kSingularRatio * (std::fabs(a * d) + std::fabs(b * c))) return std::nullopt;
    Matrix m;
    m.a = d / det;
    m.b = -b / det;
    m.c = -c / det;
    m.d = a / det;
    // Uses the inverted a to d, so those must be set first.
    m.e = -(e * m.a + f * m.c);
    m.f = -(e * m.b + f * m.d);
    // A finite determinant can still overflow here: scale 1e-150 with e = 1e300 needs 1e450.
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        if (!std::isfinite(v)) return std::nullopt;
    return m;
}

std::array<double, 4> Matrix::bbox(double x0, double y0, double x1, double y1) const {
    // The corners in the order (x0, y0), (x1, y0), (x0, y1), (x1, y1); each
    // product is shared by the two corners that use it.
    const double ax0 = a * x0, ax1 = a * x1, cy0 = c * y0, cy1 = c * y1;
    const double bx0 = b * x0, bx1 = b * x1, dy0 = d * y0, dy1 = d * y1;
    // Translation is added last, matching the rounding the bit-for-bit test compares.
    const double px0 = ax0 + cy0 + e, px1 = ax1 + cy0 + e, px2 = ax0 + cy1 + e,
                 px3 = ax1 + cy1 + e;
    const double py0 = bx0 + dy0 + f, py1 = bx1 + dy0 + f, py2 = bx0 + dy1 + f,
                 py3 = bx1 + dy1 + f;
    return corner_bounds(px0, py0, px1, py1, px2, py2, px3, py3);
}

}  // namespace dovel_content
