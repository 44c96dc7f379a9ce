/*
 * Turns a bitmap into a small brightness grid, looks for the four lines that best bound a sheet,
 * and maps their crossings back to pixels. detect_document drives the rest: it smooths the grid
 * twice, takes gradients once, and runs the same search over them with a strong limit and, where
 * that limit is above the floor, again with the lowest one. Each search thins the gradients to an
 * edge map, lets the edge cells vote for lines, scores the quadrilaterals those lines form against
 * the same map, and then refits the winner's sides. Positions stay in grid cells until the last
 * step. A step that fails hands back an empty optional: a failed refit keeps the unrefined
 * corners, while a search without a candidate yields nothing.
 */
#include "engine/camera_edges.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "geom/perspective.h"

namespace dovel_engine::camera_edges {

namespace {

using dovel_geom::perspective::order_quad;
using dovel_geom::perspective::Quad;

constexpr double kPi = std::numbers::pi;
// Angles either side of a cell's own that it votes for, in degrees; also
// the half-width of the window cleared around a peak.
constexpr int kSpread = 6;
// Weakest peak kept, as a share of the strongest.
constexpr double kPeakShare = 0.08;
// A parallel edge lies within this angle of a side's normal (radians).
constexpr float kParallel = 0.35f;
// A faint sheet is preferred to the strong quadrilateral it encloses only
// when it is this much larger.
constexpr double kFaintGain = 1.1;
// Cells a corner of the strong quadrilateral may lie outside the faint one.
constexpr double kEncloseSlack = 3.0;

// A grid with the luminance of the pixels as drawn on white paper.
LumaGrid luma_grid(std::span<const std::uint8_t> px, std::uint32_t width, std::uint32_t height) {
    // The block size is the longer side divided by kGridSide, rounded up. A 900 × 700 photo gives
    // step 3 and a grid of 300 × 234 cells; anything up to 400 pixels long keeps one cell per
    // pixel.
    const std::uint32_t longer = std::max(width, height);
    const std::uint32_t step = std::max<std::uint32_t>(1, (longer + kGridSide - 1) / kGridSide);
    LumaGrid g;
    g.columns = (width + step - 1) / step;
    g.rows = (height + step - 1) / step;
    std::vector<double> sums(std::size_t{g.columns} * g.rows, 0.0);
    // Pixels are counted per cell because the last row or column may be cut short: with 700 rows
    // and step 3, the bottom cells hold a single pixel row, and dividing by 9 would darken them
    // into a false edge.
    std::vector<std::uint32_t> counts(sums.size(), 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = px.data() + std::size_t{y} * width * 4;
        const std::size_t base = std::size_t{y / step} * g.columns;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + std::size_t{x} * 4;
            // The colours are premultiplied, so adding 255 minus alpha lays the pixel over white.
            // A fully transparent pixel (0, 0, 0, 0) thus counts as 255, not as black.
            const float k = 255.0f - static_cast<float>(p[3]);
            const float l = 0.299f * (static_cast<float>(p[0]) + k) + 0.587f * (static_cast<float>(p[1]) + k) +
                            0.114f * (static_cast<float>(p[2]) + k);
            sums[base + x / step] += l;
            counts[base + x / step] += 1;
        }
    }
    g.values.resize(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i)
        g.values[i] = counts[i] ? static_cast<float>(sums[i] / counts[i]) : 255.0f;
    return g;
}

// The value at (x, y) with the coordinates clamped into the grid.
float at(const LumaGrid& g, std::int64_t x, std::int64_t y) {
    // Callers ask for x - 1 at column 0, hence the signed coordinates. Repeating the border cell
    // keeps the rim of the picture from looking like an edge. The grid must not be empty, since
    // clamp needs its lower bound not above its upper one.
    x = std::clamp<std::int64_t>(x, 0, std::int64_t{g.columns} - 1);
    y = std::clamp<std::int64_t>(y, 0, std::int64_t{g.rows} - 1);
    return g.values[static_cast<std::size_t>(y) * g.columns + static_cast<std::size_t>(x)];
}

// Applies the Sobel kernels without dividing by their weight, so a straight vertical edge gives
// four times the difference between its left and right neighbours. kMinThreshold (24) therefore
// corresponds to a difference of 6 brightness levels.
std::vector<Edge> gradients(const LumaGrid& g) {
    std::vector<Edge> out(g.values.size());
    for (std::int64_t y = 0; y < g.rows; ++y) {
        for (std::int64_t x = 0; x < g.columns; ++x) {
            const float tl = at(g, x - 1, y - 1), t = at(g, x, y - 1), tr = at(g, x + 1, y - 1);
            const float l = at(g, x - 1, y), r = at(g, x + 1, y);
            const float bl = at(g, x - 1, y + 1), b = at(g, x, y + 1), br = at(g, x + 1, y + 1);
            const float gx = (tr + 2 * r + br) - (tl + 2 * l + bl);
            const float gy = (bl + 2 * b + br) - (tl + 2 * t + tr);
            out[static_cast<std::size_t>(y) * g.columns + static_cast<std::size_t>(x)] =
                Edge{std::hypot(gx, gy), std::atan2(gy, gx)};
        }
    }
    return out;
}

// A quarter of the 98th percentile of the gradient strengths, but at least kMinThreshold. If that
// percentile is 200 the limit is 50; if it is 60, the quarter is 15 and the floor of 24 applies.
// Non-finite values are dropped first because NaN would break the ordering nth_element relies on.
float threshold(const std::vector<Edge>& edges) {
    std::vector<float> finite;
    finite.reserve(edges.size());
    for (const Edge& e : edges)
        if (std::isfinite(e.magnitude)) finite.push_back(e.magnitude);
    if (finite.empty()) return kMinThreshold;
    const std::size_t at_index = finite.size() * 98 / 100;
    std::nth_element(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(at_index), finite.end());
    return std::max(finite[at_index] * 0.25f, kMinThreshold);
}

// The thin edges: strong cells at least as strong as both neighbours
// along their gradient, away from the grid's border.
std::vector<std::optional<Edge>> edge_map(const LumaGrid& g, const std::vector<Edge>& edges, float limit) {
    std::vector<std::optional<Edge>> map(edges.size());
    const std::int64_t cols = g.columns, rows = g.rows;
    auto magnitude = [&](std::int64_t x, std::int64_t y) {
        if (x < 0 || y < 0 || x >= cols || y >= rows) return 0.0f;
        return edges[static_cast<std::size_t>(y * cols + x)].magnitude;
    };
    // Two cells are left out on every side. The indices are signed, so a grid under five cells in
    // either direction just gives an empty map.
    for (std::int64_t y = 2; y + 3 <= rows; ++y) {
        for (std::int64_t x = 2; x + 3 <= cols; ++x) {
            const Edge& e = edges[static_cast<std::size_t>(y * cols + x)];
            // Written as a negation so that a NaN magnitude is skipped too.
            if (!(e.magnitude >= limit)) continue;
            // Rounding the direction picks one of the eight neighbours: 20° gives (1, 0), 45°
            // gives (1, 1).
            const auto dx = static_cast<std::int64_t>(std::round(std::cos(e.angle)));
            const auto dy = static_cast<std::int64_t>(std::round(std::sin(e.angle)));
            // Both comparisons accept equality. On an edge whose two middle cells are equally
            // strong both survive; a strict test would erase the edge altogether.
            if (e.magnitude >= magnitude(x + dx, y + dy) && e.magnitude >= magnitude(x - dx, y - dy))
                map[static_cast<std::size_t>(y * cols + x)] = e;
        }
    }
    return map;
}

// Sines and cosines for whole degrees 0 to 179, so that the voting loop looks them up instead of
// computing them for each vote.
struct Trig {
    std::array<double, 180> cos{}, sin{};
    Trig() {
        for (int t = 0; t < 180; ++t) {
            cos[t] = std::cos(t * kPi / 180.0);
            sin[t] = std::sin(t * kPi / 180.0);
        }
    }
};

// The table is built on the first call and shared from then on; the language guarantees a single
// initialisation even with several threads.
const Trig& trig() {
    static const Trig t;
    return t;
}

// The remainder keeps the sign of t in C++, hence the second step: -3 becomes 177, and 183 becomes
// 3.
int wrap180(int t) { return ((t % 180) + 180) % 180; }

// The strongest lines of the edge map. Each edge cell votes with its
// magnitude, held to `cap`: a cap lets a long faint line (a sheet's edge on
// a light scanner lid) outweigh short strong ones (lines of print).
std::vector<HoughLine> hough_lines(const LumaGrid& g, const std::vector<std::optional<Edge>>& map,
                                   double cap = std::numeric_limits<double>::infinity()) {
    const double diagonal = std::sqrt(static_cast<double>(g.columns) * g.columns + static_cast<double>(g.rows) * g.rows);
    // No cell is farther from the origin than the diagonal, so ρ runs from -r_max to r_max and is
    // stored shifted by r_max. A 300 × 234 grid gives r_max 381 and 763 bins for each of the 180
    // angles.
    const auto r_max = static_cast<std::int64_t>(std::ceil(diagonal));
    const std::int64_t width = 2 * r_max + 1;
    std::vector<double> acc(static_cast<std::size_t>(180 * width), 0.0);
    const Trig& tr = trig();
    for (std::int64_t y = 0; y < g.rows; ++y) {
        for (std::int64_t x = 0; x < g.columns; ++x) {
            const auto& e = map[static_cast<std::size_t>(y * g.columns + x)];
            if (!e) continue;
            // Folding the direction into half a turn makes dark-to-light and light-to-dark edges
            // vote for the same line angles. The rounding below can still yield 180, which wrap180
            // turns into 0.
            double deg = std::fmod(static_cast<double>(e->angle) * 180.0 / kPi, 180.0);
            if (deg < 0) deg += 180.0;
            const int t0 = static_cast<int>(std::round(deg));
            for (int t = t0 - kSpread; t <= t0 + kSpread; ++t) {
                const int tw = wrap180(t);
                // ρ is computed from the wrapped angle, not from t, so that its sign matches the
                // row it is stored in.
                const auto rho = static_cast<std::int64_t>(
                    std::round(tr.cos[tw] * static_cast<double>(x) + tr.sin[tw] * static_cast<double>(y)));
                const std::int64_t index = rho + r_max;
                if (index < 0 || index >= width) continue;
                acc[static_cast<std::size_t>(tw * width + index)] += std::min<double>(e->magnitude, cap);
            }
        }
    }
    double strongest = 0;
    for (double v : acc) strongest = std::max(strongest, v);
    std::vector<HoughLine> lines;
    // Takes the highest bin, then clears its surroundings so that the next pass finds a different
    // line and not a neighbour of the same peak. The order matters to best_quad only for ties. An
    // empty map leaves all bins at zero and ends the loop at once with no lines.
    while (lines.size() < kMaxLines) {
        std::size_t best = 0;
        for (std::size_t i = 0; i < acc.size(); ++i)
            if (acc[i] >= acc[best]) best = i;
        const double value = acc[best];
        if (!(value > 0) || value < kPeakShare * strongest) break;
        const auto angle = static_cast<int>(static_cast<std::int64_t>(best) / width);
        const std::int64_t index = static_cast<std::int64_t>(best) % width;
        lines.push_back(HoughLine{angle * kPi / 180.0, static_cast<double>(index - r_max)});
        for (int t = angle - kSpread; t <= angle + kSpread; ++t) {
            int row = t;
            std::int64_t centre = index;
            // Turning a line's normal by 180° negates ρ, so a window that crosses 0° or 180°
            // continues mirrored at the other end. With r_max 381, a peak at 178° and ρ = 50 has
            // index 431; for t = 181 the window moves to row 1 around index 331, which is ρ = -50.
            // Without this a near-vertical side could be reported twice.
            if (t < 0 || t > 179) {
                row = t < 0 ? t + 180 : t - 180;
                centre = 2 * r_max - index;
            }
            for (std::int64_t d = centre - kSpread; d <= centre + kSpread; ++d)
                if (d >= 0 && d <= 2 * r_max) acc[static_cast<std::size_t>(row * width + d)] = 0;
        }
    }
    return lines;
}

// Solves the two line equations by Cramer's rule. The determinant is the sine of the angle between
// the lines; angles are whole degrees, so different ones give at least sin 1° ≈ 0.017 and the
// limit rejects only parallel lines.
std::optional<Point> intersect(const HoughLine& a, const HoughLine& b) {
    const double det = std::cos(a.theta) * std::sin(b.theta) - std::sin(a.theta) * std::cos(b.theta);
    if (!(std::fabs(det) >= 1e-6)) return std::nullopt;
    const double x = (a.rho * std::sin(b.theta) - b.rho * std::sin(a.theta)) / det;
    const double y = (b.rho * std::cos(a.theta) - a.rho * std::cos(b.theta)) / det;
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    return Point{x, y};
}

Quad to_quad(const Corners& c) {
    Quad q;
    for (std::size_t i = 0; i < 4; ++i) q[i] = {c[i][0], c[i][1]};
    return q;
}

Corners from_quad(const Quad& q) {
    Corners c;
    for (std::size_t i = 0; i < 4; ++i) c[i] = {q[i].x, q[i].y};
    return c;
}

// Shoelace formula; the corners must follow one another around the outline, and the absolute value
// makes the direction irrelevant.
double area(const Corners& c) {
    double s = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& p = c[i];
        const auto& q = c[(i + 1) % 4];
        s += p[0] * q[1] - q[0] * p[1];
    }
    return std::fabs(s) / 2;
}

// Whether every corner of `inner` lies inside the convex quadrilateral
// `outer` (corners in order, either way round), or within `slack` cells of it.
bool encloses(const Corners& outer, const Corners& inner, double slack) {
    double signed_area = 0;
    for (std::size_t i = 0; i < 4; ++i)
        signed_area += outer[i][0] * outer[(i + 1) % 4][1] - outer[(i + 1) % 4][0] * outer[i][1];
    // The sign of the area tells which way round the corners run, so that below a positive
    // distance means inside for either direction.
    const double way = signed_area < 0 ? -1.0 : 1.0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& a = outer[i];
        const auto& b = outer[(i + 1) % 4];
        const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
        // A side without length has no direction to measure from, and the division below would
        // fail.
        if (!(length > 0)) return false;
        for (const auto& p : inner) {
            const double cross = (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
            // cross / length is the distance of the point from the side's line. For a top side
            // from (0, 0) to (10, 0), a point at (5, -2) gives -20 / 10 = -2 and passes with a
            // slack of 3; one at (5, -4) does not.
            if (way * cross / length < -slack) return false;
        }
    }
    return true;
}

// Whether an edge's angle runs along a side's normal φ, either way round.
bool parallel(float angle, float phi, bool inclusive) {
    // Compares the angles modulo π, so values near 0 and near π both mean a match: 0.1 against 3.0
    // differs by -2.9, which wraps to about 0.24 and lies within kParallel. `inclusive` only
    // decides whether the exact limit counts.
    float r = std::fmod(angle - phi, std::numbers::pi_v<float>);
    if (r < 0) r += std::numbers::pi_v<float>;
    const float far = std::numbers::pi_v<float> - kParallel;
    return inclusive ? (r <= kParallel || r >= far) : (r < kParallel || r > far);
}

// Side s runs from corner s to corner s + 1; (ux, uy) is its unit direction and stays zero when
// the side has no length.
struct Side {
    double dx = 0, dy = 0, length = 0, ux = 0, uy = 0;
};

Side side_of(const Corners& c, std::size_t s) {
    Side out;
    out.dx = c[(s + 1) % 4][0] - c[s][0];
    out.dy = c[(s + 1) % 4][1] - c[s][1];
    out.length = std::hypot(out.dx, out.dy);
    if (out.length > 0) {
        out.ux = out.dx / out.length;
        out.uy = out.dy / out.length;
    }
    return out;
}

// Holds references only, so the luminance grid and the edge map must outlive it; each search keeps
// both alive while it uses its Grid.
class Grid {
public:
    Grid(const LumaGrid& g, const std::vector<std::optional<Edge>>& map) : g_(g), map_(map) {}

    // A null pointer means outside the grid, an empty optional means a cell without an edge;
    // callers have to test both. The negated range check also turns away NaN before the conversion
    // to an index.
    const std::optional<Edge>* cell(double x, double y) const {
        const double rx = std::round(x), ry = std::round(y);
        if (!(rx >= 0 && ry >= 0 && rx < g_.columns && ry < g_.rows)) return nullptr;
        return &map_[static_cast<std::size_t>(ry) * g_.columns + static_cast<std::size_t>(rx)];
    }

    // The share of sample points along side s, from 0 to 1, that have an edge cell of fitting
    // direction close by.
    double support(const Corners& c, std::size_t s) const {
        const Side d = side_of(c, s);
        if (d.length < 1) return 0;
        const auto phi = static_cast<float>(std::atan2(d.ux, -d.uy));
        // One sample for every two cells of length, held between 8 and 200: a side of 120 cells
        // gets 60.
        const auto m = static_cast<std::size_t>(std::floor(std::min(std::max(d.length / 2, 8.0), 200.0)));
        std::size_t hits = 0;
        for (std::size_t k = 0; k < m; ++k) {
            // Samples cover the middle 90 % of the side, away from the corners where two edge
            // directions meet. With 8 samples they run from about 0.106 to 0.894 of its length.
            const double f = ((static_cast<double>(k) + 0.5) * 0.9) / static_cast<double>(m) + 0.05;
            const double px = c[s][0] + f * d.dx, py = c[s][1] + f * d.dy;
            // Looks up to two cells to either side, at right angles to the side, because
            // whole-degree lines can drift off the real edge. The break keeps a sample from
            // counting twice.
            for (int o = 2; o >= -2; --o) {
                const auto* e = cell(px + o * d.uy, py - o * d.ux);
                if (e && *e && parallel((*e)->angle, phi, false)) {
                    ++hits;
                    break;
                }
            }
        }
        return static_cast<double>(hits) / static_cast<double>(m);
    }

    const LumaGrid& g_;
    const std::vector<std::optional<Edge>>& map_;
};

// A line through the mean point (mx, my) with unit direction (cx, cy).
struct FitLine {
    double mx = 0, my = 0, cx = 0, cy = 0;
};

// Fits a line to the edge cells within 3 cells of side s. It refuses sides shorter than 4 cells or
// with fewer than 10 matching cells, as too few points give an unsteady direction.
std::optional<FitLine> fit_side(const Grid& grid, const Corners& c, std::size_t s) {
    const Side d = side_of(c, s);
    if (d.length < 4) return std::nullopt;
    const auto& a = c[s];
    const auto& b = c[(s + 1) % 4];
    const double rows = grid.g_.rows, cols = grid.g_.columns;
    // The box around the side is widened by the 3 cells of tolerance and cut to the grid, since
    // candidate corners may lie slightly outside it.
    const double r0 = std::max(std::floor(std::min(a[1], b[1])) - 3, 0.0);
    const double r1 = std::min(std::ceil(std::max(a[1], b[1])) + 3, rows - 1);
    const double c0 = std::max(std::floor(std::min(a[0], b[0])) - 3, 0.0);
    const double c1 = std::min(std::ceil(std::max(a[0], b[0])) + 3, cols - 1);
    if (!(r0 <= r1 && c0 <= c1)) return std::nullopt;
    const auto phi = static_cast<float>(std::atan2(d.ux, -d.uy));
    std::vector<Point> points;
    for (auto y = static_cast<std::int64_t>(r0); y <= static_cast<std::int64_t>(r1); ++y) {
        for (auto x = static_cast<std::int64_t>(c0); x <= static_cast<std::int64_t>(c1); ++x) {
            const auto& e = grid.map_[static_cast<std::size_t>(y) * grid.g_.columns + static_cast<std::size_t>(x)];
            if (!e || !parallel(e->angle, phi, true)) continue;
            const double fx = static_cast<double>(x) - a[0], fy = static_cast<double>(y) - a[1];
            if (std::fabs(fy * d.ux - d.uy * fx) > 3) continue;
            const double along = (fx * d.ux + fy * d.uy) / d.length;
            if (along < 0.05 || along > 0.95) continue;
            points.push_back({static_cast<double>(x), static_cast<double>(y)});
        }
    }
    if (points.size() < 10) return std::nullopt;
    FitLine f;
    for (const auto& p : points) {
        f.mx += p[0];
        f.my += p[1];
    }
    f.mx /= static_cast<double>(points.size());
    f.my /= static_cast<double>(points.size());
    double sxx = 0, sxy = 0, syy = 0;
    for (const auto& p : points) {
        const double ex = p[0] - f.mx, ey = p[1] - f.my;
        sxx += ex * ex;
        sxy += ex * ey;
        syy += ey * ey;
    }
    // The main axis of the point cloud, which minimises distances at right angles to the line.
    // Upright sides work as well as level ones: with sxx = 0, sxy = 0 and syy > 0, atan2 gives π
    // and psi is π/2.
    const double psi = std::atan2(2 * sxy, sxx - syy) / 2;
    f.cx = std::cos(psi);
    f.cy = std::sin(psi);
    return f;
}

// All or nothing: one side that can't be fitted, or one corner that moves too far, drops the whole
// refinement.
std::optional<Corners> refined(const Grid& grid, const Corners& best) {
    std::array<FitLine, 4> lines;
    for (std::size_t s = 0; s < 4; ++s) {
        auto f = fit_side(grid, best, s);
        if (!f) return std::nullopt;
        lines[s] = *f;
    }
    Quad next;
    for (std::size_t c = 0; c < 4; ++c) {
        const FitLine& p = lines[(c + 3) % 4];
        const FitLine& q = lines[c];
        const double cross = p.cx * q.cy - p.cy * q.cx;
        if (!(std::fabs(cross) >= 1e-6)) return std::nullopt;
        const double t = ((q.mx - p.mx) * q.cy - (q.my - p.my) * q.cx) / cross;
        const double x = p.mx + t * p.cx, y = p.my + t * p.cy;
        if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
        // A larger jump suggests that the fit caught some other edge. At 3 pixels per cell the
        // limit of 6 cells is 18 pixels.
        if (std::hypot(x - best[c][0], y - best[c][1]) > kMaxRefineShift) return std::nullopt;
        next[c] = {x, y};
    }
    auto ordered = order_quad(next);
    if (!ordered) return std::nullopt;
    return from_quad(*ordered);
}

std::optional<Corners> best_quad(const LumaGrid& g, const Grid& grid, const std::vector<HoughLine>& lines) {
    std::vector<HoughLine> across, down;
    // θ is the direction of the normal, so values around 90° belong to near-horizontal lines.
    for (const auto& l : lines) (std::fabs(l.theta * 180.0 / kPi - 90.0) <= 45.0 ? across : down).push_back(l);
    if (across.empty() || down.empty()) return std::nullopt;
    const double cols = g.columns, rows = g.rows;
    std::optional<Corners> best;
    double best_score = 0;
    // Tries each pair of one group with each pair of the other. With kMaxLines at 24 the worst
    // split is 12 and 12, giving 66 × 66 = 4356 candidates, so the cheap tests come before the
    // sampling in support.
    for (std::size_t i = 0; i < across.size(); ++i) {
        for (std::size_t j = i + 1; j < across.size(); ++j) {
            for (std::size_t k = 0; k < down.size(); ++k) {
                for (std::size_t l = k + 1; l < down.size(); ++l) {
                    // The crossings are taken around the outline, so consecutive corners share a
                    // line.
                    const auto a = intersect(across[i], down[k]);
                    const auto b = intersect(across[i], down[l]);
                    const auto c = intersect(across[j], down[l]);
                    const auto d = intersect(across[j], down[k]);
                    if (!a || !b || !c || !d) continue;
                    auto ordered = order_quad(to_quad({*a, *b, *c, *d}));
                    if (!ordered) continue;
                    const Corners q = from_quad(*ordered);
                    const bool inside = std::all_of(q.begin(), q.end(), [&](const Point& p) {
                        return p[0] >= -0.02 * cols && p[0] <= 1.02 * cols && p[1] >= -0.02 * rows &&
                               p[1] <= 1.02 * rows;
                    });
                    if (!inside) continue;
                    const double surface = area(q);
                    if (surface < kMinArea * cols * rows) continue;
                    double mean = 0;
                    bool accepted = true;
                    for (std::size_t s = 0; s < 4 && accepted; ++s) {
                        const double sup = grid.support(q, s);
                        accepted = sup >= kMinSupport;
                        mean += sup;
                    }
                    if (!accepted) continue;
                    mean /= 4;
                    // Squaring the support makes well-backed sides outweigh mere size: 30000 cells
                    // at 0.7 score 14700, while 20000 cells at 0.9 score 16200 and win.
                    const double score = surface * mean * mean;
                    if (!best || score > best_score) {
                        best = q;
                        best_score = score;
                    }
                }
            }
        }
    }
    return best;
}

}  // namespace

LumaGrid blur(const LumaGrid& g) {
    // The result goes to a separate grid because the kernel has to read unblurred neighbours
    // throughout.
    LumaGrid out{std::vector<float>(g.values.size()), g.columns, g.rows};
    for (std::int64_t y = 0; y < g.rows; ++y) {
        for (std::int64_t x = 0; x < g.columns; ++x) {
            const float sum = at(g, x - 1, y - 1) + 2 * at(g, x, y - 1) + at(g, x + 1, y - 1) +
                              2 * at(g, x - 1, y) + 4 * at(g, x, y) + 2 * at(g, x + 1, y) + at(g, x - 1, y + 1) +
                              2 * at(g, x, y + 1) + at(g, x + 1, y + 1);
            out.values[static_cast<std::size_t>(y) * g.columns + static_cast<std::size_t>(x)] = sum / 16;
        }
    }
    return out;
}

// The buffer must be exactly width × height × 4 bytes, with no padding between rows. Returned
// corners can lie slightly outside the bitmap, since best_quad accepts candidates up to 2 % beyond
// the grid.
std::optional<Corners> detect_document(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                       std::uint32_t height) {
    if (width < kMinSide || height < kMinSide) return std::nullopt;
    // The product of two 32-bit sides and 4 can need 66 bits; the wider type keeps it from
    // wrapping to a small number that happens to match the buffer.
    const unsigned __int128 wanted = static_cast<unsigned __int128>(width) * height * 4;
    if (wanted > UINT64_MAX || pixels.size() != static_cast<std::uint64_t>(wanted)) return std::nullopt;
    const LumaGrid smooth = blur(blur(luma_grid(pixels, width, height)));
    const auto edges = gradients(smooth);
    const float strong = threshold(edges);
    // The sheet as its strongest edges show it, and again with every edge
    // above the floor, each cell's vote held to the strong threshold. The
    // threshold follows the print on the page, so a sheet on a light lid
    // (a scan whose page edges show faintly) has no strong edges of its
    // own: the first search then finds nothing, or a box printed on the
    // page; the faint one finds the sheet around it.
    auto search = [&](float limit, double cap) -> std::optional<Corners> {
        const auto map = edge_map(smooth, edges, limit);
        const Grid grid(smooth, map);
        auto best = best_quad(smooth, grid, hough_lines(smooth, map, cap));
        if (best)
            if (auto better = refined(grid, *best)) best = better;
        return best;
    };
    auto best = search(strong, std::numeric_limits<double>::infinity());
    // At the floor the first search has already used every edge cell the second would see.
    if (strong > kMinThreshold) {
        const auto faint = search(kMinThreshold, strong);
        // Size alone isn't enough, or a larger shape elsewhere could replace a good result.
        // Against a strong quadrilateral of 20000 cells, the faint one must exceed 22000 and also
        // surround it.
        if (faint && (!best || (area(*faint) > kFaintGain * area(*best) && encloses(*faint, *best, kEncloseSlack)))) best = faint;
    }
    if (!best) return std::nullopt;
    // Uses the true ratio of the longer sides, which can be a little below the block size: 1000
    // pixels make 334 cells, or about 2.994 pixels each.
    const double s_px =
        static_cast<double>(std::max(width, height)) / static_cast<double>(std::max(smooth.columns, smooth.rows));
    Corners out;
    // Cell coordinates refer to cell centres, hence the half: at 3 pixels per cell, cell 10 covers
    // pixels 30 to 32 and maps to 31.5.
    for (std::size_t i = 0; i < 4; ++i) out[i] = {((*best)[i][0] + 0.5) * s_px, ((*best)[i][1] + 0.5) * s_px};
    return out;
}

}  // namespace dovel_engine::camera_edges
