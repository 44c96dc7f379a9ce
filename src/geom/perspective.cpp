/*
 * Solves and checks the perspective transform between two quadrilaterals, and sorts loose corners
 * into a fixed order. from_points turns the four point pairs into eight linear equations,
 * eliminate reduces them, and reaches_targets maps the source points again to reject an inaccurate
 * solution. order_quad works on coordinates scaled to the range 0 to 1 but returns the input
 * points themselves. Many comparisons are written as !(a > b), so that a NaN ends in refusal.
 */
#include "geom/perspective.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace dovel_geom::perspective {
namespace {

using Row = std::array<double, 9>;  // eight coefficients and the right-hand side

bool all_finite(const Quad& q) {
    return std::all_of(q.begin(), q.end(),
                       [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// Gauss-Jordan elimination with partial pivoting; the last row of equal
// magnitude wins the pivot. Leaves the system diagonal.
bool eliminate(std::array<Row, 8>& m) {
    for (int i = 0; i < 8; ++i) {
        int pivot = i;
        // Starts below any magnitude, so a column of zeros still picks a row. If every entry is
        // NaN it stays -1 and the test below refuses the system.
        double best = -1;
        for (int r = i; r < 8; ++r) {
            double mag = std::fabs(m[r][i]);
            if (mag >= best) {
                best = mag;
                pivot = r;
            }
        }
        if (!(best >= kSingular)) return false;
        std::swap(m[i], m[pivot]);
        // Rows above the pivot are cleared too, which is why no back substitution follows: each
        // unknown is one division. The factor is taken before the inner loop overwrites m[r][i].
        for (int r = 0; r < 8; ++r) {
            if (r == i) continue;
            double factor = m[r][i] / m[i][i];
            if (factor == 0) continue;
            for (int c = 0; c < 9; ++c) m[r][c] -= factor * m[i][c];
        }
    }
    return true;
}

bool reaches_targets(const Homography& hg, const Quad& source, const Quad& target) {
    for (int k = 0; k < 4; ++k) {
        const auto& h = hg.h;
        double x = source[k].x, y = source[k].y;
        double w = h[6] * x + h[7] * y + h[8];
        // Tested before map() divides by the same w.
        if (!std::isfinite(w) || std::fabs(w) < kSingular) return false;
        Point p = hg.map(source[k]);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
        double u = target[k].x, v = target[k].y;
        // For a target at (2e9, 1e9) this allows about 2000 units, for one at the origin 1e-6.
        double tol = kTolerance * (1 + std::max(std::fabs(u), std::fabs(v)));
        if (!(std::fabs(p.x - u) <= tol) || !(std::fabs(p.y - v) <= tol)) return false;
    }
    return true;
}

// Total order of doubles (as the IEEE totalOrder predicate).
std::int64_t total_key(double d) {
    // Read as signed integers, negative doubles sort backwards: -2.0 comes out above -1.0.
    // Flipping all bits but the sign reverses them, and puts -0.0 (key -1) just below +0.0 (key
    // 0).
    std::int64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

// With y pointing down, a positive result is a clockwise turn on screen.
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }

}  // namespace

Point Homography::map(Point p) const {
    double w = h[6] * p.x + h[7] * p.y + h[8];
    return {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

std::optional<Homography> Homography::from_points(const Quad& source, const Quad& target) {
    if (!all_finite(source) || !all_finite(target)) return std::nullopt;
    std::array<Row, 8> m{};
    for (int k = 0; k < 4; ++k) {
        // Multiplying u = (h0 x + h1 y + h2) / w by w, with h8 = 1, gives h0 x + h1 y + h2 - u x
        // h6 - u y h7 = u. That is the first row of the pair; the second is the same for v.
        double x = source[k].x, y = source[k].y, u = target[k].x, v = target[k].y;
        m[2 * k] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        m[2 * k + 1] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
    }
    if (!eliminate(m)) return std::nullopt;
    Homography hg;
    for (int k = 0; k < 8; ++k) {
        hg.h[k] = m[k][8] / m[k][k];
        if (!std::isfinite(hg.h[k])) return std::nullopt;
    }
    hg.h[8] = 1;
    if (!reaches_targets(hg, source, target)) return std::nullopt;
    return hg;
}

std::optional<Quad> order_quad(const Quad& points) {
    if (!all_finite(points)) return std::nullopt;
    double min_x = points[0].x, max_x = min_x, min_y = points[0].y, max_y = min_y;
    for (Point p : points) {
        min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
    }
    double width = max_x - min_x, height = max_y - min_y;
    // One scale for both axes keeps the shape, and makes the fixed limits further down independent
    // of the size of the picture. The extent itself can overflow: -1e308 to 1e308 is infinite and
    // refused.
    double s = std::max(width, height);
    if (!(width > 0) || !(height > 0) || !std::isfinite(s)) return std::nullopt;

    Quad norm;
    Point centre{0, 0};
    for (int k = 0; k < 4; ++k) {
        norm[k] = {(points[k].x - min_x) / s, (points[k].y - min_y) / s};
        centre.x += norm[k].x / 4;
        centre.y += norm[k].y / 4;
    }
    std::array<int, 4> order{0, 1, 2, 3};
    std::array<std::int64_t, 4> angle;
    for (int k = 0; k < 4; ++k)
        angle[k] = total_key(std::atan2(norm[k].y - centre.y, norm[k].x - centre.x));
    // Growing angles run clockwise on screen, from -135 degrees at the top left of a square to 135
    // at its bottom left. Points at equal angles keep their input order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return angle[a] < angle[b]; });

    auto at = [&](int i) { return norm[order[(i % 4 + 4) % 4]]; };
    int first = 0;
    double best = 0;
    for (int i = 0; i < 4; ++i) {
        // Adds the x of the left edge's two ends and the y of the top edge's two ends, as if
        // corner i were the top left. For the unit square the scores are 0, 2, 4 and 2, so the
        // true top left wins; on a tie the first in angle order does.
        double score = at(i - 1).x + at(i).x + at(i).y + at(i + 1).y;
        if (i == 0 || score < best) best = score, first = i;
    }
    Quad p, result;
    for (int k = 0; k < 4; ++k) {
        p[k] = at(first + k);
        result[k] = points[order[(first + k) % 4]];
    }
    // Each entry is twice the area of a triangle of three neighbouring corners. A dent gives a
    // negative value and three corners in a line give 0; both fail the limit below. Half the sum
    // is twice the quadrilateral's area, 2 for a unit square.
    std::array<double, 4> turns{cross(sub(p[1], p[0]), sub(p[2], p[0])),
                                cross(sub(p[2], p[1]), sub(p[3], p[1])),
                                cross(sub(p[0], p[3]), sub(p[1], p[3])),
                                cross(sub(p[3], p[2]), sub(p[0], p[2]))};
    for (double t : turns)
        if (!(t > 1e-9)) return std::nullopt;
    if (!(std::accumulate(turns.begin(), turns.end(), 0.0) / 2 > 1e-6)) return std::nullopt;
    return result;
}

}  // namespace dovel_geom::perspective
