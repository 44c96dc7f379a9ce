/*
 * Walks a path once, transforms its points to device space and appends 32-bit lines to the
 * caller's vector. `fill` drives a `Walker`, which holds the subpath start and the current point;
 * curves pass `cull` first, and those it does not settle go to `quad` or `cubic`. Both space their
 * points evenly along a parabola integral, so lines get shorter where a curve bends more. `cubic`
 * keeps its pieces in the caller's `FlattenCtx`, so concurrent calls need separate contexts. A NaN
 * is only noted during the walk and empties the result at the end.
 */
#include "sprent/common/flatten.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sprent/common/fault.h"

namespace sprent_common::flatten {
namespace {

using flatten_simd::FlattenCtx;
using flatten_simd::Point32;

// Both counters only grow and are not reset here, so a reader compares values from before and
// after a call.
thread_local std::uint64_t t_pieces_mapped = 0;
thread_local std::uint64_t t_near_line_points_skipped = 0;

// Parabola integral and its inverse, in 64 bits (quadratic elements).
double integral64(double x) {
    return x / (0.32999999999999996 + std::sqrt(std::sqrt(0.20151121000000008 + 0.25 * x * x)));
}
// Only an approximate inverse, which is why callers rescale its results by the values at both ends
// to make t run from 0 to 1.
double inverse64(double a) { return a * (0.61 + std::sqrt(0.1521 + 0.25 * a * a)); }

// The same in 32 bits (the quadratic pieces of cubics).
float integral32(float x) {
    return x / (0.32999998f + std::sqrt(std::sqrt(0.2015112f + 0.25f * x * x)));
}
float inverse32(float a) { return a * (0.61f + std::sqrt(0.15209998f + 0.25f * a * a)); }

// A float count as an unsigned number: negative and NaN give 0, huge values
// saturate.
std::size_t to_count(double v) {
    if (!(v > 0)) return 0;
    // The bound is 2^64; casting a value that large would be undefined, so this test must come
    // before the cast.
    if (v >= 1.8446744073709552e19) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

Point to32(PathPoint p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }

// The pen position is held twice: `cur` in 64 bits, from which the next curve is computed, and
// `cur32`, where the next line starts. Code that moves one must move the other, or lines stop
// joining.
struct Walker {
    std::vector<Line>& lines;
    FlattenCtx& ctx;
    double bx0, by0, bx1, by1;
    PathPoint start{}, cur{};
    Point cur32{};
    bool nan = false;

    bool full() const { return lines.size() >= kMaxPathLines; }
    void check(double x, double y) {
        if (std::isnan(x) || std::isnan(y)) nan = true;
    }
    // Appends a line from the current point to p (32-bit conversion), which
    // becomes the current point.
    void line_to32(Point p) {
        // Tested again in 32 bits, because float arithmetic in `cubic` can overflow and produce a
        // NaN from finite input.
        if (std::isnan(p.x) || std::isnan(p.y)) nan = true;
        // Past the cap the line is dropped but the pen still moves, so the walk stays consistent.
        if (lines.size() < kMaxPathLines) lines.push_back({cur32, p});
        cur32 = p;
    }
    void line_to(PathPoint p) {
        check(p.x, p.y);
        line_to32(to32(p));
        cur = p;
    }
    void close_subpath() {
        // A subpath that already ends at its start gets no extra line. `start` is kept, so
        // elements after a close continue from there.
        if (!(cur.x == start.x && cur.y == start.y)) line_to(start);
        cur = start;
        cur32 = to32(start);
    }
    void move_to(PathPoint p) {
        // The previous subpath has to be closed before `start` is overwritten, since its closing
        // line leads back there.
        close_subpath();
        check(p.x, p.y);
        start = cur = p;
        cur32 = to32(p);
    }

    // Culling and the near-line test; true when the curve was handled.
    template <std::size_t N>
    bool cull(const std::array<PathPoint, N>& q) {
        auto all = [&](auto pred) { return std::all_of(q.begin(), q.end(), pred); };
        if (all([&](const PathPoint& p) { return p.x > bx1; })) return true;
        if (all([&](const PathPoint& p) { return p.y < by0; })) return true;
        if (all([&](const PathPoint& p) { return p.y > by1; })) return true;
        // A curve wholly to the right, above or below yields nothing, but one wholly to the left
        // still yields a line to its end, which keeps its vertical extent and direction for the
        // winding.
        if (all([&](const PathPoint& p) { return p.x < bx0; })) {
            line_to(q[N - 1]);
            return true;
        }
        const PathPoint a = q[0], b = q[N - 1];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len2 = dx * dx + dy * dy;
        // The limits apply to squared distances. For a quadratic, 0.25 allows a control point 0.5
        // pixel off the chord, and the curve strays at most half of that; for a cubic, 1/9 allows
        // 1/3 pixel, of which the curve reaches at most 3/4. Both come to 0.25 pixel.
        const double limit = N == 3 ? kQuadNearLine : kCubicNearLine;
        double worst = 0;
        bool any = false;
        for (std::size_t i = 1; i + 1 < N; ++i) {
            double t = 0;
            // With coinciding ends t stays 0 and the distance is taken to that point, so a loop is
            // not mistaken for a flat curve.
            if (len2 != 0) {
                t = ((q[i].x - a.x) * dx + (q[i].y - a.y) * dy) / len2;
                if (std::isnan(t)) t = 0;
                // Clamping measures to the chord itself, not its extension: on a chord from 0 to
                // 10, a control point at 14 is 4 away and fails the test. NaN is replaced
                // beforehand because clamp would let it through.
                t = std::clamp(t, 0.0, 1.0);
            }
            const double ex = q[i].x - (a.x + t * dx), ey = q[i].y - (a.y + t * dy);
            const double d = ex * ex + ey * ey;
            if (std::isnan(d)) continue;
            // The worst distance only grows: one control point past the
            // limit settles the test.
            if (d > limit) {
                if (i + 2 < N) ++t_near_line_points_skipped;
                return false;
            }
            worst = any ? std::max(worst, d) : d;
            any = true;
        }
        // If every distance was NaN, `any` is still false and the curve is not reduced to a line.
        if (any && worst <= limit) {
            line_to(b);
            return true;
        }
        return false;
    }

    // Treats the curve as a stretch of a parabola from x0 to x2, enlarged by `scale`, and derives
    // the line count from the integral between them. For (0,0), (50,50), (100,0): x0 = 0.5, x2 =
    // -0.5, scale = 100, `val` is about 9.6, so 10 lines.
    void quad(PathPoint p0, PathPoint p1, PathPoint p2) {
        const double d01x = p1.x - p0.x, d01y = p1.y - p0.y;
        const double d12x = p2.x - p1.x, d12y = p2.y - p1.y;
        const double ddx = d01x - d12x, ddy = d01y - d12y;
        const double cross = (p2.x - p0.x) * ddy - (p2.y - p0.y) * ddx;
        const double x0 = (d01x * ddx + d01y * ddy) / cross;
        const double x2 = (d12x * ddx + d12y * ddy) / cross;
        const double scale = std::abs(cross / (std::sqrt(ddx * ddx + ddy * ddy) * (x2 - x0)));
        const double a0 = integral64(x0), a2 = integral64(x2);
        double val = 0;
        // Collinear points make `cross` zero, and the divisions then give infinity or NaN. `val`
        // ends as 0 or NaN, `to_count` makes it 0, and one line is drawn.
        if (std::isfinite(scale)) {
            const double ss = std::sqrt(scale);
            const bool same = !std::isnan(x0) && !std::isnan(x2) &&
                              std::signbit(x0) == std::signbit(x2);
            // A stretch across the vertex uses the second form. It nearly equals the first when
            // `ss` is large, but asks for more lines when `ss` is small, where the turn is sharp.
            val = same ? std::abs(a2 - a0) * ss
                       : 0.5 * std::abs(a2 - a0) / integral64(0.5 / ss);
        }
        const std::size_t n = std::min(to_count(std::ceil(val)), kMaxCurveLines);
        if (n < 2) {
            line_to(p2);
            return;
        }
        const double u0 = inverse64(a0), u2 = inverse64(a2);
        const double step = 1.0 / static_cast<double>(n);
        for (std::size_t i = 1; i < n; ++i) {
            const double a = a0 + (static_cast<double>(i) * step) * (a2 - a0);
            const double t = (inverse64(a) - u0) / (u2 - u0);
            const double mt = 1 - t;
            const PathPoint p{mt * mt * p0.x + 2 * t * mt * p1.x + t * t * p2.x,
                              mt * mt * p0.y + 2 * t * mt * p1.y + t * t * p2.y};
            check(p.x, p.y);
            line_to32(to32(p));
        }
        // The end is taken as given rather than evaluated, so rounding cannot open a gap to the
        // next element.
        line_to(p2);
    }

    void cubic(PathPoint q0, PathPoint q1, PathPoint q2, PathPoint q3);
};

}  // namespace

// Returns the smallest n whose sixth power reaches the error, at most 16: an error of 100 passes 1
// and 64 and stops at 729, so 3. NaN fails each comparison and gives 16, the most that the arrays
// of `FlattenCtx` can hold.
std::size_t cubic_pieces(double err) {
    for (std::size_t n = 1; n <= 15; ++n) {
        const double b = static_cast<double>(n * n * n * n * n * n);
        if (err <= b) return n;
    }
    return 16;
}

namespace {

// Works in three passes: split the cubic into n quadratics over equal parameter spans, measure
// each in `val`, then spread m lines over the summed measure as if the pieces were one curve.
void Walker::cubic(PathPoint q0, PathPoint q1, PathPoint q2, PathPoint q3) {
    const double ex = (3 * q2.x - q3.x) - (3 * q1.x - q0.x);
    const double ey = (3 * q2.y - q3.y) - (3 * q1.y - q0.y);
    const double err = (ex * ex + ey * ey) / kCubicErrDivisor;
    const std::size_t n = cubic_pieces(err);
    ctx.n_quads = n;

    const Point32 p0{float(q0.x), float(q0.y)}, p1{float(q1.x), float(q1.y)};
    const Point32 p2{float(q2.x), float(q2.y)}, p3{float(q3.x), float(q3.y)};
    const float px = 3 * (p1.x - p0.x), py = 3 * (p1.y - p0.y);
    const float ox = 3 * ((p0.x - 2 * p1.x) + p2.x), oy = 3 * ((p0.y - 2 * p1.y) + p2.y);
    const float nx = (p3.x - p0.x) + 3 * (p1.x - p2.x), ny = (p3.y - p0.y) + 3 * (p1.y - p2.y);
    // Half a piece per sample: even samples are the ends of pieces, odd ones their midpoints.
    const float dt = 0.5f / static_cast<float>(n);
    for (std::size_t k = 0; k <= 2 * n; ++k) {
        const float t = static_cast<float>(k) * dt;
        const Point32 c{p0.x + t * (px + t * (ox + t * nx)), p0.y + t * (py + t * (oy + t * ny))};
        if (k % 2 == 0)
            ctx.even_pts[k / 2] = c;
        else
            ctx.odd_pts[k / 2] = c;
    }
    // Replaces the computed last point by the exact end and pads three entries beyond it; with n =
    // 16 this fills all 20.
    for (std::size_t k = n; k < n + 4; ++k) ctx.even_pts[k] = p3;

    for (std::size_t k = 0; k < n; ++k) {
        const Point32 e0 = ctx.even_pts[k], e1 = ctx.even_pts[k + 1];
        const Point32 o = ctx.odd_pts[k];
        // Solves for the control point that makes the quadratic pass through the sampled midpoint:
        // ends at height 0 and a midpoint at 5 give a control point at 10.
        const Point32 c{2 * o.x - 0.5f * e0.x - 0.5f * e1.x, 2 * o.y - 0.5f * e0.y - 0.5f * e1.y};
        ctx.odd_pts[k] = c;
        const float d01x = c.x - e0.x, d01y = c.y - e0.y;
        const float d12x = e1.x - c.x, d12y = e1.y - c.y;
        const float ddx = d01x - d12x, ddy = d01y - d12y;
        const float cross = (e1.x - e0.x) * ddy - (e1.y - e0.y) * ddx;
        const float x0 = (d01x * ddx + d01y * ddy) / cross;
        const float x2 = (d12x * ddx + d12y * ddy) / cross;
        const float scale = std::abs(cross / (std::sqrt(ddx * ddx + ddy * ddy) * (x2 - x0)));
        const float a0 = integral32(x0), a2 = integral32(x2);
        const float da = a2 - a0;
        ctx.a0[k] = a0;
        ctx.da[k] = da;
        ctx.a2[k] = a2;
        const float ss = std::sqrt(scale);
        float val = (!std::signbit(x0) && !std::signbit(x2))
                        ? std::abs(da) * ss
                        : kPieceTolRoot * std::abs(da) / integral32(kPieceTolRoot / ss);
        // A straight or degenerate piece counts as zero length, so it places no inner points and
        // does not spoil the sum.
        if (!std::isfinite(val)) val = 0;
        ctx.val[k] = val;
    }

    float sum = -0.0f;
    for (std::size_t k = 0; k < n; ++k) sum += ctx.val[k];
    std::size_t m = to_count(std::ceil(0.5f * sum / kPieceTolRoot));
    // At least one line, so a cubic whose pieces all measure 0 still reaches its end.
    m = std::clamp<std::size_t>(m, 1, kMaxCurveLines);
    auto& out = ctx.flattened_cubics;
    if (out.size() < m + 4) out.resize(m + 4, Point32{});
    const float step = sum / static_cast<float>(m);
    const float recip = 1.0f / step;

    float s_prev = 0;
    std::size_t c_prev = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const float s = s_prev + ctx.val[k];
        // `c` is the index of the first point beyond this piece. With measures 3 and 2, m is 6 and
        // a step 0.833: the first piece ends at 3.6 steps, so c = 4 and it places points 1 to 3;
        // the second places 4 and 5.
        std::size_t c = to_count(std::floor(s * recip) + 1.0f);
        c = std::clamp(c, c_prev, m + 1);
        // The points this piece places: of them only the inner ones are
        // drawn, from 1 to m - 1 (the start is the current point, point m
        // the curve's end). A piece placing none needs no arc-length map.
        const std::size_t lo = std::max<std::size_t>(c_prev, 1), hi = std::min(c, m);
        if (lo >= hi) {
            c_prev = c;
            s_prev = s;
            continue;
        }
        ++t_pieces_mapped;
        const float u0 = inverse32(ctx.a0[k]);
        const float uscale = 1.0f / (inverse32(ctx.a2[k]) - u0);
        // The part of a step left before the next point falls due. In the example above the second
        // piece starts at 3.6 steps, so r = 0.4, du = 0.417, and point 4 lies at u = 0.167.
        const float r = k == 0 ? 0.0f : (std::floor(s_prev / step) + 1.0f) - s_prev / step;
        const float du = step / ctx.val[k];
        const float u_first = r * du;
        const Point32 e0 = ctx.even_pts[k], e1 = ctx.even_pts[k + 1], cc = ctx.odd_pts[k];
        const float bx = 2 * (cc.x - e0.x), by = 2 * (cc.y - e0.y);
        const float qx = (e0.x - 2 * cc.x) + e1.x, qy = (e0.y - 2 * cc.y) + e1.y;
        for (std::size_t i = lo; i < hi; ++i) {
            const float u = u_first + static_cast<float>(i - c_prev) * du;
            const float a = ctx.a0[k] + ctx.da[k] * u;
            const float t = (inverse32(a) - u0) * uscale;
            out[i] = {e0.x + t * (bx + t * qx), e0.y + t * (by + t * qy)};
        }
        c_prev = c;
        s_prev = s;
    }
    out[m] = ctx.even_pts[n];
    // Starts at 1 because entry 0 is not written; the first line begins at `cur32`.
    for (std::size_t i = 1; i <= m; ++i) line_to32({out[i].x, out[i].y});
    cur = q3;
    check(q3.x, q3.y);
}

}  // namespace

void fill(Level, std::span<const PathEl> path, const Affine& transform, std::vector<Line>& lines,
          flatten_simd::FlattenCtx& ctx, geometry::RectU16 bounds) {
    lines.clear();
    ctx.flattened_cubics.clear();
    // A path that does not open with a move has no current point and yields no lines.
    if (path.empty() || path[0].verb != PathVerb::MoveTo) return;
    // The top bound is rounded down to a multiple of 4, for example 10 to 8, so curves in the rows
    // between are kept.
    Walker w{lines, ctx, double(bounds.x0), double(bounds.y0 / 4 * 4), double(bounds.x1),
             double(bounds.y1)};
    const PathPoint first = transform.apply(path[0].p[0]);
    w.check(first.x, first.y);
    w.start = w.cur = first;
    w.cur32 = to32(first);
    for (std::size_t i = 1; i < path.size(); ++i) {
        const PathEl& el = path[i];
        switch (el.verb) {
            case PathVerb::MoveTo: w.move_to(transform.apply(el.p[0])); break;
            case PathVerb::LineTo: w.line_to(transform.apply(el.p[0])); break;
            case PathVerb::QuadTo: {
                const std::array<PathPoint, 3> q{w.cur, transform.apply(el.p[0]),
                                                 transform.apply(el.p[1])};
                // Control points are checked before `cull`, which skips NaN distances and might
                // otherwise hide one.
                w.check(q[1].x, q[1].y);
                w.check(q[2].x, q[2].y);
                if (!w.cull(q) && !w.full()) w.quad(q[0], q[1], q[2]);
                // Set even when the curve was dropped, so that the next element and the closing
                // line start from its true end.
                w.cur = q[2];
                w.cur32 = to32(q[2]);
                break;
            }
            case PathVerb::CubicTo: {
                const std::array<PathPoint, 4> q{w.cur, transform.apply(el.p[0]),
                                                 transform.apply(el.p[1]),
                                                 transform.apply(el.p[2])};
                for (std::size_t k = 1; k < 4; ++k) w.check(q[k].x, q[k].y);
                if (!w.cull(q) && !w.full()) w.cubic(q[0], q[1], q[2], q[3]);
                w.cur = q[3];
                w.cur32 = to32(q[3]);
                break;
            }
            case PathVerb::ClosePath: w.close_subpath(); break;
        }
    }
    // The last subpath is closed even without an explicit close.
    w.close_subpath();
    if (w.nan) {
        log::warn(kLogTarget, kNanWarning);
        lines.clear();
    }
}

namespace testing_hooks {
std::uint64_t pieces_mapped() { return t_pieces_mapped; }
std::uint64_t near_line_points_skipped() { return t_near_line_points_skipped; }
}  // namespace testing_hooks

}  // namespace sprent_common::flatten
