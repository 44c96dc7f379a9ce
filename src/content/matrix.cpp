#include "content/matrix.h"

#include <cmath>
#include <limits>

namespace dovel_content {

using dovel_cos::object::Object;

std::optional<Matrix> Matrix::from_operands(std::span<const Object> operands) {
    if (operands.size() != 6) return std::nullopt;
    double v[6];
    for (std::size_t k = 0; k < 6; ++k) {
        auto kind = operands[k].kind();
        if (kind != Object::Kind::Integer && kind != Object::Kind::Real) return std::nullopt;
        v[k] = *operands[k].as_f64();
    }
    return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

Matrix Matrix::then(const Matrix& n) const {
    return Matrix{a * n.a + b * n.c,       a * n.b + b * n.d,       c * n.a + d * n.c,
                  c * n.b + d * n.d,       (e * n.a + f * n.c) + n.e, (e * n.b + f * n.d) + n.f};
}

std::optional<Matrix> Matrix::invert() const {
    const double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    if (std::fabs(det) <= kSingularRatio * (std::fabs(a * d) + std::fabs(b * c))) return std::nullopt;
    Matrix m;
    m.a = d / det;
    m.b = -b / det;
    m.c = -c / det;
    m.d = a / det;
    m.e = -(e * m.a + f * m.c);
    m.f = -(e * m.b + f * m.d);
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        if (!std::isfinite(v)) return std::nullopt;
    return m;
}

std::array<double, 4> Matrix::bbox(double x0, double y0, double x1, double y1) const {
    constexpr double kMax = std::numeric_limits<double>::max();
    std::array<double, 4> box{kMax, kMax, -kMax, -kMax};
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (const auto& p : corners) {
        const double x = a * p[0] + c * p[1] + e;
        const double y = b * p[0] + d * p[1] + f;
        box[0] = std::fmin(box[0], x);
        box[1] = std::fmin(box[1], y);
        box[2] = std::fmax(box[2], x);
        box[3] = std::fmax(box[3], y);
    }
    return box;
}

}  // namespace dovel_content
