// Three-component vectors of the camera and renderer, with normalisation
// and lengths that scale by the largest component first so that large
// coordinates never overflow.
#pragma once

#include <array>
#include <cmath>
#include <optional>

namespace dovel_prc_render::vec {

using Vec3 = std::array<double, 3>;

inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 scale(const Vec3& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
inline Vec3 divide(const Vec3& a, double k) { return {a[0] / k, a[1] / k, a[2] / k}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double largest(const Vec3& a) {
    double m = 0;
    for (double v : a) {
        if (std::isnan(v)) return v;
        m = std::fmax(m, std::fabs(v));
    }
    return m;
}

// The unit vector along `a`, or none when it counts as zero.
inline std::optional<Vec3> unit(const Vec3& a) {
    const double m = largest(a);
    if (!(m > 0) || !std::isfinite(m)) return std::nullopt;
    const Vec3 s = divide(a, m);
    const double l2 = dot(s, s);
    if (!(l2 > 0)) return std::nullopt;
    const double l = std::sqrt(l2);
    if (!std::isfinite(l)) return std::nullopt;
    return divide(s, l);
}

// The length of `a` (infinite or NaN when a component is).
inline double length(const Vec3& a) {
    const double m = largest(a);
    if (m == 0 || !std::isfinite(m)) return m;
    const Vec3 s = divide(a, m);
    return m * std::sqrt(dot(s, s));
}

}  // namespace dovel_prc_render::vec
