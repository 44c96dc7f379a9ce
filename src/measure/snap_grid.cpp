// The grid of a collected geometry and the snapping queries on it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "measure/snap.h"

namespace dovel_measure::snap {

namespace {

// Both ends of each range are inclusive, so columns 2 to 4 in row 1 make 3 cells. The ranges must
// be in order, because the unsigned subtraction in cells() would wrap otherwise.
struct Box {
    std::uint64_t c0, c1, r0, r1;
    std::uint64_t cells() const { return (c1 - c0 + 1) * (r1 - r0 + 1); }
};

// The corners may come in any order. Taking min and max first keeps c0 <= c1 and r0 <= r1.
Box box_of(const Grid& g, float x0, float y0, float x1, float y1) {
    return {g.column_of(std::min(x0, x1)), g.column_of(std::max(x0, x1)), g.row_of(std::min(y0, y1)),
            g.row_of(std::max(y0, y1))};
}

Box segment_box(const Grid& g, const Segment& s) { return box_of(g, s[0], s[1], s[2], s[3]); }

std::uint64_t clamp_cell(float v, std::uint64_t count) {
    // The negated test also catches NaN, which must not reach the cast to an unsigned integer. The
    // upper bound is tested before the cast for the same reason, so infinity ends in the last
    // cell. A count of 0 would wrap in count - 1.
    if (!(v > 0)) return 0;
    if (v >= static_cast<float>(count - 1)) return count - 1;
    return static_cast<std::uint64_t>(v);
}

// The sorted distinct cells of a target's three points.
std::array<std::uint64_t, 3> target_cells(const Grid& g, const Target& t, std::size_t& distinct) {
    std::uint64_t a = g.row_of(t[1]) * g.columns + g.column_of(t[0]);
    std::uint64_t b = g.row_of(t[3]) * g.columns + g.column_of(t[2]);
    std::uint64_t c = g.row_of(t[5]) * g.columns + g.column_of(t[4]);
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    std::array<std::uint64_t, 3> cells{a, b, c};
    distinct = 1;
    // Only the first `distinct` entries are meaningful. Sorted cells 5, 5, 9 give 5, 9 and
    // distinct = 2, and the third entry is a leftover.
    if (b != a) cells[distinct++] = b;
    if (c != b) cells[distinct++] = c;
    return cells;
}

std::vector<std::uint32_t> every(std::size_t n) {
    std::vector<std::uint32_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint32_t>(i);
    return out;
}

Candidates everything(const Geometry& geo) { return {every(geo.segments.size()), every(geo.targets.size())}; }

// An item filed in several cells is gathered once per cell. Ascending order matters too: ties in
// Best and the cap on nearby segments both go to the lower index.
void sort_unique(std::vector<std::uint32_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The point of the segment nearest to p, and its distance.
std::pair<Point, double> nearest_on(const Segment& s, const Point& p) {
    const Point a{s[0], s[1]};
    const double dx = static_cast<double>(s[2]) - a[0], dy = static_cast<double>(s[3]) - a[1];
    const double len2 = dx * dx + dy * dy;
    Point q = a;
    // A segment shorter than about 1e-9 counts as its start point, which avoids dividing by almost
    // zero. Otherwise t is the projection of p, held to the segment: from (0, 0) to (100, 0) with
    // p = (30, 2), t is 3000 / 10000 = 0.3, so q is (30, 0) at distance 2.
    if (len2 >= 1e-18) {
        const double t = std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2, 0.0, 1.0);
        q = {a[0] + t * dx, a[1] + t * dy};
    }
    return {q, std::hypot(q[0] - p[0], q[1] - p[1])};
}

// Keeps the closest point offered so far. A later offer must be closer by more than 1e-9 to
// replace it, so the order of the offers decides ties. A distance equal to the tolerance is
// accepted, a NaN distance is not.
struct Best {
    std::optional<Snap> snap;
    double tolerance;
    Point at;
    void offer(const Point& q, SnapKind kind) {
        const double d = std::hypot(q[0] - at[0], q[1] - at[1]);
        if (!(d <= tolerance)) return;
        if (!snap || d < snap->distance - 1e-9) snap = Snap{q, d, kind};
    }
};

}  // namespace

// Coordinates outside the grid land in a border cell. Filing and searching share this mapping, so
// both round a coordinate in the same way.
std::uint64_t Grid::column_of(float x) const { return clamp_cell(std::floor((x - origin[0]) / cell), columns); }
std::uint64_t Grid::row_of(float y) const { return clamp_cell(std::floor((y - origin[1]) / cell), rows); }

// Running sums turn counts into ranges: the items of cell k lie from out[k] up to, not including,
// out[k + 1]. The sum is taken in 64 bits and held at UINT32_MAX instead of wrapping. The cursors
// are a second copy of the range starts, which the filling pass moves forward.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> Grid::starts(std::span<const std::uint32_t> counts) {
    std::vector<std::uint32_t> out(counts.size() + 1, 0);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const std::uint64_t sum = static_cast<std::uint64_t>(out[k]) + counts[k];
        out[k + 1] = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX));
    }
    std::vector<std::uint32_t> cursors(out.begin(), out.end() - 1);
    return {std::move(out), std::move(cursors)};
}

// Files items in two passes: count the entries per cell, turn the counts into ranges, then write
// each index into its range. Both passes must choose the same cells, or one cell's entries would
// run into the next. Needs to run again after segments or targets change.
void Geometry::build_grid() {
    grid = Grid{};
    if (segments.empty() && targets.empty()) return;
    const std::uint64_t n = std::max<std::uint64_t>({segments.size(), targets.size(), 1});
    // Aims at about 8 items per cell if they are spread evenly: 1001 items give sqrt(125.1),
    // rounded up to 12 cells along the longer side.
    const auto d = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(std::sqrt(n / 8.0))), 1, kMaxGridSide);
    float lo[2] = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    float hi[2] = {-lo[0], -lo[1]};
    const auto take = [&](float x, float y) {
        lo[0] = std::min(lo[0], x), lo[1] = std::min(lo[1], y);
        hi[0] = std::max(hi[0], x), hi[1] = std::max(hi[1], y);
    };
    for (const auto& s : segments) take(s[0], s[1]), take(s[2], s[3]);
    for (const auto& t : targets) take(t[0], t[1]), take(t[2], t[3]), take(t[4], t[5]);
    Grid& g = grid;
    g.origin = {lo[0], lo[1]};
    const float ex = hi[0] - lo[0], ey = hi[1] - lo[1];
    // The floor of 0.001 keeps the cell size above zero when all points coincide.
    const float size = std::max({ex, ey, 0.001f});
    g.cell = size / static_cast<float>(d);
    // The extra column holds points on the far edge, where ex / cell is about d. A flat extent of
    // 0 still gets one row or column.
    g.columns = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(ex / g.cell)) + 1, kMaxGridSide);
    g.rows = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(ey / g.cell)) + 1, kMaxGridSide);
    const std::uint64_t cells = g.columns * g.rows;

    // Adds up, for each limit, the entries needed if segments over more cells than that are kept
    // out. A segment over 10 cells counts 10 towards limits 64 and 16 and nothing towards 4. The
    // largest limit whose total fits is taken, and limit 1 is the fallback, with at most one entry
    // per segment.
    std::uint64_t totals[3] = {0, 0, 0};
    constexpr std::uint64_t kLimits[3] = {64, 16, 4};
    for (const auto& s : segments) {
        const std::uint64_t k = segment_box(g, s).cells();
        for (int i = 0; i < 3; ++i)
            if (k <= kLimits[i]) totals[i] += k;
    }
    std::uint64_t limit = 1;
    for (int i = 0; i < 3; ++i)
        if (totals[i] <= kMaxCellEntries) {
            limit = kLimits[i];
            break;
        }

    std::vector<std::uint32_t> counts(cells, 0);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Box b = segment_box(g, segments[i]);
        // Long segments go to a separate list that a search returns wherever the point is, so
        // leaving them out of the cells loses nothing.
        if (b.cells() > limit) {
            g.long_segments.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        for (std::uint64_t r = b.r0; r <= b.r1; ++r)
            for (std::uint64_t c = b.c0; c <= b.c1; ++c) ++counts[r * g.columns + c];
    }
    auto [seg_starts, seg_cursors] = Grid::starts(counts);
    g.segment_items.assign(seg_starts.back(), 0);
    // The cursor is taken by reference, so the next item of the same cell lands in the next slot.
    const auto put = [](std::vector<std::uint32_t>& items, std::uint32_t& cursor, std::size_t i) {
        if (cursor < items.size()) items[cursor++] = static_cast<std::uint32_t>(i);
    };
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Box b = segment_box(g, segments[i]);
        if (b.cells() > limit) continue;
        for (std::uint64_t r = b.r0; r <= b.r1; ++r)
            for (std::uint64_t c = b.c0; c <= b.c1; ++c) put(g.segment_items, seg_cursors[r * g.columns + c], i);
    }
    g.segment_starts = std::move(seg_starts);

    // The same counters now serve the targets, so the segment counts must be cleared first.
    std::fill(counts.begin(), counts.end(), 0);
    std::size_t distinct = 0;
    for (const auto& t : targets) {
        // A target is filed under the cells of its two ends and its middle point, not under all
        // the cells between, since snapping offers only those points.
        const auto tc = target_cells(g, t, distinct);
        for (std::size_t k = 0; k < distinct; ++k) ++counts[tc[k]];
    }
    auto [tar_starts, tar_cursors] = Grid::starts(counts);
    g.target_items.assign(tar_starts.back(), 0);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto tc = target_cells(g, targets[i], distinct);
        for (std::size_t k = 0; k < distinct; ++k) put(g.target_items, tar_cursors[tc[k]], i);
    }
    g.target_starts = std::move(tar_starts);
}

// Returns a superset of the items within the tolerance; the callers measure the exact distances. A
// grid without cells makes each item a candidate.
Candidates Grid::near(const Geometry& geo, const Point& point, double tolerance) const {
    if (columns == 0 || rows == 0) return everything(geo);
    // Widens the box to cover rounding from double to float. At (400.5, 400) with tolerance 1 the
    // addition is 401.5 * 2^-22, about 0.0001.
    const double pad64 = tolerance + 2 * std::ldexp(1.0, -23) * (std::max(std::fabs(point[0]), std::fabs(point[1])) + tolerance);
    const float pad = static_cast<float>(pad64);
    const float x = static_cast<float>(point[0]), y = static_cast<float>(point[1]);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(pad)) return everything(geo);
    const float lox = x - pad, loy = y - pad, hix = x + pad, hiy = y + pad;
    const Box b{column_of(lox), column_of(hix), row_of(loy), row_of(hiy)};
    if (b.cells() > kMaxSearchCells) return everything(geo);
    Candidates out;
    out.segments = long_segments;
    // Without this test a point far off the grid would be clamped to a border cell and collect
    // that cell's items.
    const bool misses = origin[0] > hix || origin[1] > hiy ||
                        lox > origin[0] + static_cast<float>(columns) * cell ||
                        loy > origin[1] + static_cast<float>(rows) * cell;
    if (!misses) {
        const auto take = [](const std::vector<std::uint32_t>& starts, const std::vector<std::uint32_t>& items,
                             std::uint64_t k, std::vector<std::uint32_t>& into) {
            if (k + 1 >= starts.size()) return;
            const std::uint32_t from = starts[k], to = starts[k + 1];
            if (from > to || to > items.size()) return;
            into.insert(into.end(), items.begin() + from, items.begin() + to);
        };
        for (std::uint64_t r = b.r0; r <= b.r1; ++r)
            for (std::uint64_t c = b.c0; c <= b.c1; ++c) {
                take(segment_starts, segment_items, r * columns + c, out.segments);
                take(target_starts, target_items, r * columns + c, out.targets);
            }
    }
    sort_unique(out.segments);
    sort_unique(out.targets);
    return out;
}

std::expected<std::optional<Snap>, MeasureError> Geometry::snap(const Point& point, double tolerance,
                                                                const SnapOptions& options) const {
    // The finite checks come before the grid search, and a tolerance of 0 is allowed. An error
    // means bad input, while an empty optional means nothing was close enough.
    if (!usable_point(point)) return std::unexpected(invalid(kGeometryMessage));
    if (!std::isfinite(tolerance) || tolerance < 0 || tolerance > kMaxTolerance)
        return std::unexpected(invalid(kToleranceMessage));
    const Candidates near = grid.near(*this, point, tolerance);
    Best best{std::nullopt, tolerance, point};
    const auto each_target = [&](auto&& f) {
        for (std::uint32_t i : near.targets)
            if (i < targets.size()) f(targets[i]);
    };
    // Endpoints are offered first, then midpoints, then intersections, and this order is their
    // rank at equal distance.
    if (options.endpoints)
        each_target([&](const Target& t) {
            best.offer({t[0], t[1]}, SnapKind::Endpoint);
            best.offer({t[2], t[3]}, SnapKind::Endpoint);
        });
    if (options.midpoints) each_target([&](const Target& t) { best.offer({t[4], t[5]}, SnapKind::Midpoint); });
    if (options.intersections) {
        std::vector<std::uint32_t> nearby;
        for (std::uint32_t i : near.segments) {
            if (nearby.size() >= kMaxNearby) break;
            // A crossing within the tolerance lies on both segments, so both pass this test. The
            // cap bounds the pair loop below and keeps the lowest indices.
            if (i < segments.size() && nearest_on(segments[i], point).second <= tolerance) nearby.push_back(i);
        }
        for (std::size_t i = 0; i < nearby.size(); ++i) {
            const Segment& si = segments[nearby[i]];
            const double ax = si[0], ay = si[1];
            const double dax = static_cast<double>(si[2]) - ax, day = static_cast<double>(si[3]) - ay;
            for (std::size_t j = i + 1; j < nearby.size(); ++j) {
                const Segment& sj = segments[nearby[j]];
                const double bx = sj[0], by = sj[1];
                const double dbx = static_cast<double>(sj[2]) - bx, dby = static_cast<double>(sj[3]) - by;
                const double denom = dax * dby - day * dbx;
                // Parallel and collinear pairs have a zero cross product and yield no crossing.
                if (!std::isfinite(denom) || std::fabs(denom) < 1e-12) continue;
                const double wx = bx - ax, wy = by - ay;
                // Solves a + t * da = b + u * db. For (0, 0)-(100, 100) and (0, 90)-(60, 30),
                // denom is -12000, t = 0.45 and u = 0.75, which meet at (45, 45). The inclusive
                // ranges let segments that only touch at their ends count.
                const double t = (wx * dby - wy * dbx) / denom;
                const double u = (wx * day - wy * dax) / denom;
                if (t >= 0 && t <= 1 && u >= 0 && u <= 1) best.offer({ax + t * dax, ay + t * day}, SnapKind::Intersection);
            }
        }
    }
    // Path points are a last resort. Offered together with the others they would often win, as a
    // segment's nearest point is at least as close as its ends.
    if (options.paths && !best.snap)
        for (std::uint32_t i : near.segments)
            if (i < segments.size()) best.offer(nearest_on(segments[i], point).first, SnapKind::Path);
    return best.snap;
}

// Repeats the candidate search and distance test of snap(), so it tells whether the cap there left
// segments out. Exactly kMaxNearby segments is not limited. A negative or NaN tolerance gives
// false, not an error.
bool Geometry::intersection_limited(const Point& point, double tolerance) const {
    if (!(tolerance >= 0)) return false;
    const Candidates near = grid.near(*this, point, tolerance);
    std::size_t count = 0;
    for (std::uint32_t i : near.segments) {
        if (i >= segments.size()) continue;
        if (nearest_on(segments[i], point).second <= tolerance && ++count > kMaxNearby) return true;
    }
    return false;
}

}  // namespace dovel_measure::snap
