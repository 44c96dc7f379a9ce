/*
 * Turns a path into filled outline polygons for its stroke. Curves are first flattened to
 * polylines; each polyline is optionally cut into dashes, and each resulting piece becomes
 * separate closed polygons for its segments, joins and caps, all appended to the output of the
 * caller's StrokeCtx. The polygons overlap freely and are wound the same way, so under a non-zero
 * fill their windings add up instead of cancelling. The context's scratch buffers carry the piece
 * being stroked, so one context serves one expansion at a time.
 */
#include "sprent/common/stroke.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sprent_common::flatten {
namespace {

using Pt = PathPoint;

Pt operator+(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
Pt operator-(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
Pt operator*(Pt a, double k) { return {a.x * k, a.y * k}; }
double dot(Pt a, Pt b) { return a.x * b.x + a.y * b.y; }
double cross(Pt a, Pt b) { return a.x * b.y - a.y * b.x; }
double len(Pt a) { return std::hypot(a.x, a.y); }
// Exact comparison without a tolerance; a point with a NaN coordinate is not even equal to itself.
bool same(Pt a, Pt b) { return a.x == b.x && a.y == b.y; }

// A quadratic with second difference D strays at most D / (4n²) from n equal-parameter chords,
// which solved for n gives the root below. Deviation 16 at tolerance 0.25 gives sqrt(16 / 1) = 4
// segments. A zero or NaN deviation yields one segment.
std::size_t curve_segments(double deviation, double tolerance) {
    if (!(deviation > 0) || !(tolerance > 0)) return 1;
    const double n = std::ceil(std::sqrt(deviation / (4 * tolerance)));
    // Tested before the cast, since converting an infinite or oversized double to an integer is
    // undefined; the negated form sends NaN to the bound too.
    if (!(n < double(kMaxStrokeCurveSegments))) return kMaxStrokeCurveSegments;
    return std::max<std::size_t>(1, static_cast<std::size_t>(n));
}

// Holds references to the style and the context, so both must outlive it. The dash phase restarts
// on each subpath, while the dash count runs on across them.
class Stroker {
public:
    Stroker(const StrokeStyle& s, double tol, StrokeCtx& c) : style_(s), tol_(tol > 0 ? tol : 0.25), ctx_(c) {
        hw_ = std::abs(s.width) / 2;
        // Called from the body because it also writes dash_sum_, which is declared after dashing_:
        // from the initializer list its result would be overwritten by the default 0.
        dashing_ = dash_usable();
    }

    void subpath(const std::vector<Pt>& pts, bool closed) {
        if (pts.empty()) return;
        if (!dashing_) {
            piece(pts, closed);
            return;
        }
        dash(pts, closed);
    }

private:
    const StrokeStyle& style_;
    double tol_;
    StrokeCtx& ctx_;
    double hw_ = 0;
    bool dashing_ = false;
    double dash_sum_ = 0;
    std::size_t dashes_ = 0;

    bool dash_usable() {
        const auto& d = style_.dash_pattern;
        if (d.empty()) return false;
        double sum = 0;
        for (double v : d) {
            if (!std::isfinite(v) || v < 0) return false;
            sum += v;
        }
        // With an odd count, on and off swap roles on every second pass, so the full period is two
        // passes: {1, 2, 3} runs on 1, off 2, on 3, off 1, on 2, off 3, a period of 12.
        if (d.size() % 2 == 1) sum *= 2;
        dash_sum_ = sum;
        return sum > 0 && std::isfinite(sum);
    }

    double dash_len(std::size_t i) const { return style_.dash_pattern[i % style_.dash_pattern.size()]; }

    // Cuts the polyline into dashes by arc length.
    void dash(const std::vector<Pt>& pts, bool closed) {
        std::vector<Pt> poly = pts;
        // Repeats the first point so that the closing edge is dashed like the others.
        if (closed && !same(poly.front(), poly.back())) poly.push_back(poly.front());
        double total = 0;
        for (std::size_t i = 1; i < poly.size(); ++i) total += len(poly[i] - poly[i - 1]);
        if (!std::isfinite(total)) return;
        // Too many dashes for the bound: the stroke is drawn solid.
        if (total / dash_sum_ * double(style_.dash_pattern.size() + 1) > double(kMaxStrokeDashes)) {
            piece(pts, closed);
            return;
        }
        const std::size_t n = style_.dash_pattern.size() % 2 ? 2 * style_.dash_pattern.size()
                                                             : style_.dash_pattern.size();
        // Brings the offset into one period. With {4, 2} and offset -1, fmod leaves -1, adding 6
        // gives 5, the loop below takes off the 4, and the path starts in the gap with 1 unit
        // left. An infinite offset gives NaN here and counts as 0.
        double off = std::fmod(style_.dash_offset, dash_sum_);
        if (!std::isfinite(off)) off = 0;
        if (off < 0) off += dash_sum_;
        std::size_t idx = 0;
        // The off > 0 test keeps a leading zero-length dash from being skipped when the offset is
        // 0.
        while (off > 0 && off >= dash_len(idx)) {
            off -= dash_len(idx);
            idx = (idx + 1) % n;
        }
        double remaining = dash_len(idx) - off;
        bool on = idx % 2 == 0;
        auto& cur = ctx_.piece;
        cur.clear();
        if (on) cur.push_back(poly[0]);
        for (std::size_t i = 1; i < poly.size(); ++i) {
            Pt a = poly[i - 1];
            const Pt b = poly[i];
            double seg = len(b - a);
            // Strictly greater, so seg is above 0 in the division below and a dash ending exactly
            // on the last point leaves no empty dash behind. A zero-length dash puts the same
            // point in twice, which piece() reduces to a dot: {0, 5} on a line of length 12 gives
            // dots at 0, 5 and 10.
            while (seg > remaining) {
                const Pt p = a + (b - a) * (remaining / seg);
                if (on) {
                    cur.push_back(p);
                    emit_dash();
                } else {
                    cur.clear();
                    cur.push_back(p);
                }
                seg -= remaining;
                a = p;
                on = !on;
                idx = (idx + 1) % n;
                remaining = dash_len(idx);
                // Counts dash and gap boundaries alike, over all subpaths.
                if (++dashes_ > kMaxStrokeDashes) return;
            }
            remaining -= seg;
            if (on) cur.push_back(b);
        }
        if (on && !cur.empty()) emit_dash();
    }

    // Strokes each dash as an open piece, so even on a closed subpath it gets caps, not a join, at
    // the starting point.
    void emit_dash() {
        std::vector<Pt> d = ctx_.piece;
        piece(d, false);
        ctx_.piece.clear();
    }

    // Offsets one open or closed polyline.
    void piece(const std::vector<Pt>& in, bool closed) {
        // Must not be the buffer that `in` refers to, as it is cleared before `in` is read.
        // Repeated points are dropped because normal() divides by the segment length. Callers pass
        // at least one point.
        auto& pts = ctx_.poly;
        pts.clear();
        for (const Pt& p : in)
            if (pts.empty() || !same(pts.back(), p)) pts.push_back(p);
        if (closed && pts.size() > 1 && same(pts.front(), pts.back())) pts.pop_back();
        if (pts.size() == 1) {
            dot_at(pts[0]);
            return;
        }
        if (hw_ == 0) return;
        const std::size_t n = pts.size();
        const std::size_t segs = closed ? n : n - 1;
        for (std::size_t i = 0; i < segs; ++i) segment(pts[i], pts[(i + 1) % n]);
        // An open piece has joins at its inner points only; a closed one has a join at every
        // point, with the neighbours wrapping round.
        const std::size_t first_join = closed ? 0 : 1;
        const std::size_t last_join = closed ? n : n - 1;
        for (std::size_t i = first_join; i < last_join; ++i)
            join(pts[(i + n - 1) % n], pts[i], pts[(i + 1) % n]);
        if (!closed) {
            cap(pts[0], pts[1], style_.start_cap);
            cap(pts[n - 1], pts[n - 2], style_.end_cap);
        }
    }

    // A zero-length subpath: round and square caps draw a dot.
    void dot_at(Pt p) {
        if (hw_ == 0) return;
        // Without a direction the square is aligned to the axes, and the start cap alone decides
        // the shape.
        const Cap c = style_.start_cap;
        if (c == Cap::Round) {
            circle(p);
        } else if (c == Cap::Square) {
            polygon({{p.x - hw_, p.y - hw_}, {p.x + hw_, p.y - hw_}, {p.x + hw_, p.y + hw_}, {p.x - hw_, p.y + hw_}});
        }
    }

    // The direction a to b turned by +90° and scaled to the half width: (10, 0) at half width 2
    // gives (0, 2). The points must differ.
    Pt normal(Pt a, Pt b) const {
        const Pt d = b - a;
        const double l = len(d);
        return Pt{-d.y / l, d.x / l} * hw_;
    }

    void segment(Pt a, Pt b) {
        const Pt nrm = normal(a, b);
        polygon({a + nrm, b + nrm, b - nrm, a - nrm});
    }

    // Fills the gap on the outer side of a corner. An exact reversal also has cr == 0 but a
    // negative dot product, so it passes the first test and a round join gives it a half disc.
    void join(Pt prev, Pt p, Pt next) {
        const Pt d0 = p - prev, d1 = next - p;
        const double cr = cross(d0, d1);
        if (cr == 0 && dot(d0, d1) >= 0) return;  // straight on
        const Pt n0 = normal(prev, p), n1 = normal(p, next);
        // The outer side is away from the turn.
        const double side = cr > 0 ? -1 : 1;
        const Pt o0 = p + n0 * side, o1 = p + n1 * side;
        if (style_.join == Join::Round) {
            // The wedge between the two legs' ends, closed by the arc: it
            // meets each leg along its end edge instead of overlapping it.
            const double turn = std::atan2(std::abs(cr), dot(d0, d1));
            std::vector<Pt> pts{p, o0};
            arc(p, n0 * side, turn, cross(n0 * side, d0) >= 0 ? 1 : -1, pts);  // turning past the end
            pts.push_back(o1);
            polygon(std::move(pts));
            return;
        }
        if (style_.join == Join::Miter) {
            const Pt u0 = d0 * (1 / len(d0)), u1 = d1 * (1 / len(d1));
            const double cos_theta = std::clamp(-dot(u0, u1), -1.0, 1.0);  // angle between the segments
            const double sin_half = std::sqrt((1 - cos_theta) / 2);
            // The ratio is miter length over stroke width. Legs (10, 0) then (0, 10) at half width
            // 2 have sin_half 0.707 and ratio 1.414; the tip then lies 2.83 from the corner, at p
            // + (2, -2). Beyond the limit, or on a reversal where sin_half is 0, the join falls
            // through to the bevel.
            if (sin_half > 0 && 1 / sin_half <= style_.miter_limit) {
                const Pt bis = (n0 + n1) * side;
                const double bl = len(bis);
                if (bl > 0) {
                    const Pt tip = p + bis * (hw_ / sin_half / bl);
                    polygon({p, o0, tip, o1});
                    return;
                }
            }
        }
        polygon({p, o0, o1});
    }

    // `inner` is the neighbouring point, so end - inner points out of the stroke at either end.
    void cap(Pt end, Pt inner, Cap c) {
        if (c == Cap::Butt) return;
        const Pt d = end - inner;
        const Pt u = d * (1 / len(d));
        const Pt nrm = normal(inner, end);
        if (c == Cap::Round) {
            // A half disc beyond the end edge, sharing it with the segment.
            std::vector<Pt> pts{end + nrm};
            arc(end, nrm, std::numbers::pi, cross(nrm, u) >= 0 ? 1 : -1, pts);
            pts.push_back(end - nrm);
            polygon(std::move(pts));
            return;
        }
        const Pt ext = u * hw_;
        polygon({end + nrm, end + nrm + ext, end - nrm + ext, end - nrm});
    }

    // Segments of a full circle of the stroke's half width.
    double circle_segments() const {
        // A chord spanning 2π/n lies hw·(1 − cos(π/n)) inside the circle at its middle; this is
        // the smallest n keeping that within the tolerance. Half width 10 at tolerance 0.25 gives
        // acos(0.975) = 0.224 and 15 segments.
        double n = std::ceil(std::numbers::pi / std::acos(std::max(-1.0, 1 - tol_ / hw_)));
        if (!(n >= 8)) n = 8;
        return std::min(n, double(kMaxArcSegments));
    }

    // Appends the inner vertices of the arc around `c` that starts at c + r0
    // (r0 of length hw_) and turns by `angle` (0 to π) in the direction
    // `sign`; the caller adds both end points. Inner vertices lie on the
    // radius that gives the polygon through them, the end points and `c`
    // the sector's area.
    void arc(Pt c, Pt r0, double angle, double sign, std::vector<Pt>& out) const {
        const double full = circle_segments();
        // At least two segments give one inner vertex and keep the step at or below π/2, where its
        // sine is positive.
        const double segs = std::max(2.0, std::ceil(full * angle / (2 * std::numbers::pi)));
        const double step = angle / segs;
        if (!(step > 0)) return;
        // The polygon's area, ½·hw²·sin(step)·(2k + (segs − 2)k²) with both
        // end points on the radius hw_, equals the sector's ½·hw²·angle.
        const double want = angle / std::sin(step);
        const double m = segs - 2;
        // Positive root of m·k² + 2k = want, which is linear when m is 0. A half disc in 4
        // segments has want 4.443 and m 2, so k is about 1.072.
        const double k = m == 0 ? want / 2 : (std::sqrt(1 + m * want) - 1) / m;
        for (double i = 1; i < segs; ++i) {
            const double a = sign * step * i;
            const double ca = std::cos(a), sa = std::sin(a);
            out.push_back(c + Pt{r0.x * ca - r0.y * sa, r0.x * sa + r0.y * ca} * k);
        }
    }

    void circle(Pt c) {
        const auto segs = static_cast<std::size_t>(circle_segments());
        // Vertices on the radius that gives the polygon the circle's area.
        const double step = 2 * std::numbers::pi / double(segs);
        // For 8 segments the factor is sqrt(0.785 / 0.707), about 1.054.
        const double r = hw_ * std::sqrt(step / std::sin(step));
        std::vector<Pt> pts(segs);
        for (std::size_t i = 0; i < segs; ++i) {
            const double a = step * double(i);
            pts[i] = {c.x + r * std::cos(a), c.y + r * std::sin(a)};
        }
        polygon(pts);
    }

    // Appends a closed polygon wound positively (the shoelace sum ≥ 0).
    void polygon(std::vector<Pt> pts) {
        // Room is needed for one element per point plus the close. A polygon that does not fit is
        // left out whole, so the output never holds an unclosed outline.
        if (ctx_.output.size() + pts.size() + 1 > kMaxStrokeOutputElements) return;
        double area = 0;
        for (std::size_t i = 0; i < pts.size(); ++i) area += cross(pts[i], pts[(i + 1) % pts.size()]);
        if (area < 0) std::reverse(pts.begin(), pts.end());
        ctx_.output.push_back(PathEl::move_to(pts[0].x, pts[0].y));
        for (std::size_t i = 1; i < pts.size(); ++i) ctx_.output.push_back(PathEl::line_to(pts[i].x, pts[i].y));
        ctx_.output.push_back(PathEl::close());
    }
};

// Flattens one path into open or closed polylines at the tolerance.
template <typename F>
void polylines(std::span<const PathEl> path, double tol, std::vector<Pt>& pts, F&& emit) {
    // The buffer is reused, so emit must finish with the points before it returns. A lone MoveTo
    // is emitted as a single point, which the stroker may draw as a dot.
    pts.clear();
    Pt cur{}, start{};
    bool closed = false;
    auto flush = [&] {
        if (!pts.empty()) emit(pts, closed);
        pts.clear();
        closed = false;
    };
    for (const PathEl& el : path) {
        switch (el.verb) {
            case PathVerb::MoveTo:
                flush();
                cur = start = el.p[0];
                pts.push_back(cur);
                break;
            case PathVerb::LineTo:
                // Right after a ClosePath the buffer is empty and cur is back at the subpath's
                // start, so drawing on without a MoveTo begins there.
                if (pts.empty()) pts.push_back(cur);
                cur = el.p[0];
                pts.push_back(cur);
                break;
            case PathVerb::QuadTo: {
                if (pts.empty()) pts.push_back(cur);
                const Pt p0 = cur, p1 = el.p[0], p2 = el.p[1];
                const std::size_t n = curve_segments(len((p0 - p1 * 2) + p2), tol);
                for (std::size_t i = 1; i <= n; ++i) {
                    const double t = double(i) / double(n), mt = 1 - t;
                    pts.push_back(p0 * (mt * mt) + p1 * (2 * t * mt) + p2 * (t * t));
                }
                // Ends on the exact control point, free of rounding, because same() later compares
                // coordinates exactly.
                pts.back() = p2;
                cur = p2;
                break;
            }
            case PathVerb::CubicTo: {
                if (pts.empty()) pts.push_back(cur);
                const Pt p0 = cur, p1 = el.p[0], p2 = el.p[1], p3 = el.p[2];
                const double dev = 0.75 * std::max(len((p0 - p1 * 2) + p2), len((p1 - p2 * 2) + p3));
                const std::size_t n = curve_segments(dev * 4 / 3, tol);
                for (std::size_t i = 1; i <= n; ++i) {
                    const double t = double(i) / double(n), mt = 1 - t;
                    pts.push_back(p0 * (mt * mt * mt) + p1 * (3 * t * mt * mt) + p2 * (3 * t * t * mt) +
                                  p3 * (t * t * t));
                }
                pts.back() = p3;
                cur = p3;
                break;
            }
            case PathVerb::ClosePath:
                if (!pts.empty()) {
                    closed = true;
                    flush();
                }
                cur = start;
                break;
        }
    }
    flush();
}

}  // namespace

// Replaces whatever the context's output held.
void expand_stroke(std::span<const PathEl> path, const StrokeStyle& style, double tolerance, StrokeCtx& ctx) {
    ctx.output.clear();
    Stroker s(style, tolerance, ctx);
    std::vector<Pt> pts;
    polylines(path, tolerance > 0 ? tolerance : 0.25, pts,
              [&](const std::vector<Pt>& p, bool closed) { s.subpath(p, closed); });
}

// Measures to the closest point of the segment, ends included: for (0, 0) to (10, 0) and p = (13,
// 4), t is 1.3, clamped to 1, and the distance is 5. Equal end points leave t at 0, the distance
// to s0. A NaN distance compares false.
bool near_segment(PathPoint p, PathPoint s0, PathPoint s1, double tolerance) {
    const Pt d = s1 - s0;
    const double dd = dot(d, d);
    double t = 0;
    if (dd > 0) {
        t = dot(p - s0, d) / dd;
        if (std::isnan(t)) t = 0;
        t = std::clamp(t, 0.0, 1.0);
    }
    const double dist = len(p - (s0 + d * t));
    return dist <= tolerance;
}

// A cubic whose second handle sits on its end point has no derivative there. The handle is moved
// `tolerance` away from the end, towards c1, or towards the start if c1 is itself within
// tolerance: end (0, 0), c1 (10, 0) and tolerance 0.25 give (0.25, 0). If both are that close, c2
// stays as it is.
PathPoint open_zero_end_handle(PathPoint start, PathPoint c1, PathPoint c2, PathPoint end, double tolerance) {
    if (!(c2.x == end.x && c2.y == end.y)) return c2;
    const double l1 = len(c1 - end);
    if (l1 > tolerance) return end + (c1 - end) * (tolerance / l1);
    const double l0 = len(start - end);
    if (l0 > tolerance) return end + (start - end) * (tolerance / l0);
    return c2;
}

}  // namespace sprent_common::flatten
