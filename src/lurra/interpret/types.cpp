/*
 * Maps paths through affine matrices, inverts those matrices and measures the tight box around a
 * path's curves. The measuring walks the elements with a current point, finds where a curve's x or
 * y derivative vanishes, and adds the curve's points there to a running box along with its end
 * point. Quadratics are first raised to cubics so that one solver and one evaluator serve both.
 */
#include "lurra/interpret/types.h"

#include <algorithm>
#include <cmath>

namespace lurra_interpret::types {

std::optional<Affine> Affine::inverse() const {
    const double det = determinant();
    // Only an exact zero or a non-finite determinant is refused. [2 0 0 4 6 8] has determinant 8
    // and gives [0.5 0 0 0.25 -3 -2], which takes (6, 8) back to the origin.
    if (det == 0 || !std::isfinite(det)) return std::nullopt;
    const auto& a = m;
    const double inv = 1.0 / det;
    return Affine{{a[3] * inv, -a[1] * inv, -a[2] * inv, a[0] * inv, (a[2] * a[5] - a[3] * a[4]) * inv,
                   (a[1] * a[4] - a[0] * a[5]) * inv}};
}

Path transform_path(const Path& path, const Affine& t) {
    Path out;
    out.reserve(path.size());
    for (PathEl el : path) {
        // Slots beyond the element's own points stay as they are; mapping them too would write the
        // translation there and upset PathEl's equality, which compares all three.
        for (std::size_t k = 0; k < el.point_count(); ++k) el.p[k] = t.apply(el.p[k]);
        out.push_back(el);
    }
    return out;
}

namespace {

struct Bounds {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    void add(Point p) {
        // The stored bound goes first because std::min and std::max return their first argument
        // when the other is NaN, so a NaN coordinate leaves the box alone.
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
};

// Parameters in (0, 1) where the derivative of one coordinate of a cubic
// vanishes.
void cubic_extrema(double p0, double p1, double p2, double p3, double* ts, int& n) {
    // Coefficients of a third of the derivative, a*t^2 + b*t + c; the dropped factor does not move
    // the roots.
    const double a = -p0 + 3 * p1 - 3 * p2 + p3;
    const double b = 2 * (p0 - 2 * p1 + p2);
    const double c = p1 - p0;
    auto keep = [&](double t) {
        if (t > 0 && t < 1) ts[n++] = t;
    };
    if (std::abs(a) < 1e-12) {
        // Raised quadratics come here, as their cubic term cancels: heights 0, 2, 2, 0 give a = 0,
        // b = -4, c = 2 and the single root 0.5.
        if (std::abs(b) > 1e-12) keep(-c / b);
        return;
    }
    const double disc = b * b - 4 * a * c;
    if (disc < 0) return;
    const double s = std::sqrt(disc);
    keep((-b + s) / (2 * a));
    keep((-b - s) / (2 * a));
}

Point cubic_at(Point p0, Point p1, Point p2, Point p3, double t) {
    const double u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

}  // namespace

Rect exact_bounds(const Path& path) {
    Bounds b;
    Point cur;
    bool any = false;
    for (const PathEl& el : path) {
        switch (el.verb) {
            case PathVerb::MoveTo:
            case PathVerb::LineTo:
                b.add(el.p[0]);
                cur = el.p[0];
                any = true;
                break;
            case PathVerb::QuadTo: {
                // As a cubic with the same shape.
                const Point c1{cur.x + 2.0 / 3 * (el.p[0].x - cur.x), cur.y + 2.0 / 3 * (el.p[0].y - cur.y)};
                const Point c2{el.p[1].x + 2.0 / 3 * (el.p[0].x - el.p[1].x),
                               el.p[1].y + 2.0 / 3 * (el.p[0].y - el.p[1].y)};
                double ts[4];
                int n = 0;
                cubic_extrema(cur.x, c1.x, c2.x, el.p[1].x, ts, n);
                cubic_extrema(cur.y, c1.y, c2.y, el.p[1].y, ts, n);
                // Before a first point `cur` is only the default origin, so just the end point is
                // counted.
                if (any)
                    for (int k = 0; k < n; ++k) b.add(cubic_at(cur, c1, c2, el.p[1], ts[k]));
                b.add(el.p[1]);
                cur = el.p[1];
                any = true;
                break;
            }
            case PathVerb::CurveTo: {
                double ts[4];
                int n = 0;
                cubic_extrema(cur.x, el.p[0].x, el.p[1].x, el.p[2].x, ts, n);
                cubic_extrema(cur.y, el.p[0].y, el.p[1].y, el.p[2].y, ts, n);
                if (any)
                    for (int k = 0; k < n; ++k) b.add(cubic_at(cur, el.p[0], el.p[1], el.p[2], ts[k]));
                b.add(el.p[2]);
                cur = el.p[2];
                any = true;
                break;
            }
            case PathVerb::ClosePath: break;
        }
    }
    if (!any || !(b.x0 <= b.x1) || !(b.y0 <= b.y1)) return {};
    return {b.x0, b.y0, b.x1, b.y1};
}

}  // namespace lurra_interpret::types
