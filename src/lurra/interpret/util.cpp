/*
 * Measures paths by their points, recognises plain rectangles, and builds substitute outlines for
 * figures that have no area or no length. The two substitutes share one walk that cuts a path into
 * subpaths, and each subpath is judged and replaced on its own. Fills turn a flat subpath into a
 * closed quadrilateral in device space, while strokes swap a zero-length subpath for a tiny line
 * in the path's own space. An empty optional tells the caller that there is nothing to substitute.
 */
#include "lurra/interpret/util.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace lurra_interpret::util {

using types::PathEl;
using types::PathVerb;
using types::Point;

namespace {

void add_point(Rect& b, Point p) {
    // Plain comparisons are false for NaN, so such a coordinate changes no side.
    if (p.x < b.x0) b.x0 = p.x;
    if (p.y < b.y0) b.y0 = p.y;
    if (p.x > b.x1) b.x1 = p.x;
    if (p.y > b.y1) b.y1 = p.y;
}

Rect bounds_of(std::span<const PathEl> els) {
    // The box starts inside out, so the first point sets both sides; if x0 is still above x1 at
    // the end, no x was taken in.
    Rect b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const PathEl& el : els)
        for (std::size_t k = 0; k < el.point_count(); ++k) add_point(b, el.p[k]);
    if (els.empty() || b.x0 > b.x1) return {};
    return b;
}

// Subpaths as [begin, end) index ranges: each move-to starts one; elements
// before the first move-to form one of their own.
template <class F>
void for_each_subpath(const Path& path, F f) {
    std::size_t start = 0;
    for (std::size_t i = 1; i <= path.size(); ++i) {
        // Running `i` up to path.size() flushes the last subpath. Move, line, move, line, close
        // yields [0, 2) and [2, 5); an empty path yields no call.
        if (i == path.size() || path[i].verb == PathVerb::MoveTo) {
            if (i > start) f(start, i);
            start = i;
        }
    }
}

// Exactly one of width and height is zero.
bool one_side_zero(const Rect& b) {
    const bool w0 = b.x1 - b.x0 == 0;
    const bool h0 = b.y1 - b.y0 == 0;
    return w0 != h0;
}

}  // namespace

Rect fast_bounding_box(const Path& path) { return bounds_of(path); }

std::optional<Rect> path_as_rect(const Path& path) {
    if (path.size() != 5) return std::nullopt;
    if (path[0].verb != PathVerb::MoveTo && path[0].verb != PathVerb::LineTo) return std::nullopt;
    for (std::size_t k = 1; k < 4; ++k)
        if (path[k].verb != PathVerb::LineTo) return std::nullopt;
    const Point p[4] = {path[0].p[0], path[1].p[0], path[2].p[0], path[3].p[0]};
    if (path[4].verb != PathVerb::ClosePath && !(path[4].verb == PathVerb::LineTo && path[4].p[0] == p[0]))
        return std::nullopt;
    // Needed besides the edge test below: (0, 0), (10, 0), (0, 0), (0, 5) has only horizontal and
    // vertical edges but folds back on itself.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (p[i] == p[j]) return std::nullopt;
    for (int i = 0; i < 4; ++i) {
        const Point a = p[i], b = p[(i + 1) % 4];
        const bool hx = a.x == b.x, hy = a.y == b.y;
        // Equal flags mean a slanted edge (neither coordinate shared) or one without length (both
        // shared).
        if (hx == hy) return std::nullopt;
    }
    return bounds_of(path);
}

std::optional<Path> degenerate_fill_area(const Path& path, const Affine& t) {
    if (!one_side_zero(bounds_of(path))) return std::nullopt;
    Path out;
    for_each_subpath(path, [&](std::size_t begin, std::size_t end) {
        const Rect bs = bounds_of(std::span(path).subspan(begin, end - begin));
        if (!one_side_zero(bs)) return;
        // One side of the box is zero, so its two corners are the ends of the line the subpath
        // covers, whichever way it was drawn.
        const Point p0 = t.apply({bs.x0, bs.y0});
        const Point p1 = t.apply({bs.x1, bs.y1});
        if (!std::isfinite(p0.x) || !std::isfinite(p0.y) || !std::isfinite(p1.x) || !std::isfinite(p1.y)) return;
        const double dx = p1.x - p0.x, dy = p1.y - p0.y;
        const double sq = dx * dx + dy * dy;
        // The transform can shrink the line to a point; leaving here also keeps `len` from being a
        // zero divisor below.
        if (sq == 0) return;
        const double len = std::sqrt(sq);
        if (!std::isfinite(len)) return;
        Point lo{std::min(p0.x, p1.x), std::min(p0.y, p1.y)};
        Point hi{std::max(p0.x, p1.x), std::max(p0.y, p1.y)};
        auto squeeze = [](double& l, double& h) {
            const float extent = std::abs(static_cast<float>(h - l));
            // Keeps a nearly level line from straddling two pixel rows: y from 2.998 to 3.001
            // becomes 2.9995 and snaps to row 2 to 3, where the raw values would span 2 to 4.
            if (!(extent > 1.0f / 256.0f)) {
                const double mid = l + (h - l) / 2;
                l = h = mid;
            }
        };
        squeeze(lo.x, hi.x);
        squeeze(lo.y, hi.y);
        const Point a{std::floor(lo.x), std::floor(lo.y)};
        const Point b{std::max(std::ceil(hi.x), a.x + 1), std::max(std::ceil(hi.y), a.y + 1)};
        Point q[4];
        // A box one pixel wide or high is filled as whole pixels: (0.3, 2.4) to (9.6, 2.4) becomes
        // (0, 2) to (10, 3).
        if (b.x - a.x <= 1 || b.y - a.y <= 1) {
            q[0] = {a.x, a.y};
            q[1] = {b.x, a.y};
            q[2] = {b.x, b.y};
            q[3] = {a.x, b.y};
        } else {
            // `n` is the line's normal at half a unit, which makes the band one unit wide. From
            // (0, 0) to (30, 40), len is 50, s is 0.01 and n is (-0.4, 0.3).
            const double s = 0.5 / len;
            const Point n{-dy * s, dx * s};
            q[0] = {p0.x + n.x, p0.y + n.y};
            q[1] = {p1.x + n.x, p1.y + n.y};
            q[2] = {p1.x - n.x, p1.y - n.y};
            q[3] = {p0.x - n.x, p0.y - n.y};
        }
        double area = 0;
        for (int i = 0; i < 4; ++i) {
            const Point u = q[i], v = q[(i + 1) % 4];
            // Sums to twice the signed area. A negative sum makes the corners go out in reverse,
            // since overlapping pieces of opposite winding would cancel under the non-zero rule.
            area += u.x * v.y - u.y * v.x;
        }
        if (area >= 0) {
            out.push_back(PathEl::move_to(q[0]));
            out.push_back(PathEl::line_to(q[1]));
            out.push_back(PathEl::line_to(q[2]));
            out.push_back(PathEl::line_to(q[3]));
        } else {
            out.push_back(PathEl::move_to(q[3]));
            out.push_back(PathEl::line_to(q[2]));
            out.push_back(PathEl::line_to(q[1]));
            out.push_back(PathEl::line_to(q[0]));
        }
        out.push_back(PathEl::close());
    });
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<Path> resolve_degenerate_subpaths(const Path& path, LineCap cap, float width) {
    auto degenerate = [&](std::size_t begin, std::size_t end) {
        // A lone move-to is not degenerate, but a move-to followed by a close is, as the close
        // carries no points to differ.
        if (path[begin].verb != PathVerb::MoveTo || end - begin < 2) return false;
        const Point m = path[begin].p[0];
        for (std::size_t i = begin + 1; i < end; ++i)
            for (std::size_t k = 0; k < path[i].point_count(); ++k)
                if (!(path[i].p[k] == m)) return false;
        return true;
    };
    bool any = false;
    for_each_subpath(path, [&](std::size_t b, std::size_t e) { any = any || degenerate(b, e); });
    if (!any) return std::nullopt;
    Path out;
    for_each_subpath(path, [&](std::size_t b, std::size_t e) {
        if (!degenerate(b, e)) {
            out.insert(out.end(), path.begin() + static_cast<std::ptrdiff_t>(b),
                       path.begin() + static_cast<std::ptrdiff_t>(e));
            return;
        }
        // Dropping every subpath leaves an empty path, which is a result distinct from nullopt:
        // there is nothing to stroke.
        if (cap != LineCap::Round) return;
        const Point m = path[b].p[0];
        const double t = std::clamp(static_cast<double>(width) * 0.0005, 0.00005, 0.5);
        out.push_back(PathEl::move_to({m.x - t, m.y}));
        out.push_back(PathEl::line_to({m.x + t, m.y}));
    });
    return out;
}

Rect intersect_boxes(const Rect& a, const Rect& b) {
    Rect r;
    r.x0 = std::max(a.x0, b.x0);
    r.y0 = std::max(a.y0, b.y0);
    // The outer max keeps the far side from passing the near one: 0 to 10 against 20 to 40 gives
    // x0 = 20 and min(10, 40) = 10, raised to 20.
    r.x1 = std::max(std::min(a.x1, b.x1), r.x0);
    r.y1 = std::max(std::min(a.y1, b.y1), r.y0);
    return r;
}

}  // namespace lurra_interpret::util
