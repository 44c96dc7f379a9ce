/*
 * Builds a `Shading` from a dictionary and, for meshes, its stream, and unpacks mesh data into
 * triangles or patches. `Shading::make` settles the colour space first, because its component
 * count decides how many functions an array must hold; `read_type` then reads the geometry, and
 * the result may be cached under a hash of its definition. The mesh readers share
 * `InterpolationHelpers`, which turns packed bits into points and colours through the Decode
 * ranges. Patches are evaluated on a fixed square grid whose weights are computed once per process
 * and shared by all of them.
 */
#include "lurra/interpret/shading.h"

#include <algorithm>

#include <bit>
#include <cmath>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lurra_interpret::shading {

namespace obj = lurra_syntax::object;
using lurra_syntax::bit_reader::BitReader;

// ---- Functions ----

std::optional<Values> ShadingFunction::eval(std::span<const float> inputs) const {
    // A single function receives all inputs and yields the whole colour. Otherwise each function
    // receives the same inputs and supplies one component, its first output, in array order. One
    // function that fails or returns nothing fails the whole colour.
    if (single_) return single_->eval(inputs);
    Values out;
    for (const auto& f : multiple_) {
        auto v = f.eval(inputs);
        if (!v || v->empty()) return std::nullopt;
        out.push_back((*v)[0]);
    }
    return out;
}

// With several functions, their bounds are joined in function order, neither sorted nor stripped
// of duplicates: two functions that both break at 0.5 give 0.5 twice.
std::vector<float> ShadingFunction::stitching_bounds() const {
    if (single_) return single_->stitching_bounds();
    std::vector<float> all;
    for (const auto& f : multiple_) {
        auto b = f.stitching_bounds();
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

// With several functions, one that holds a calculator is enough.
bool ShadingFunction::holds_calculator() const {
    if (single_) return single_->holds_calculator();
    return std::any_of(multiple_.begin(), multiple_.end(), [](const auto& f) { return f.holds_calculator(); });
}

std::optional<ShadingFunction> read_function(const obj::Dict& dict, const color::ColorSpace& space,
                                             cache::Cache* cache) {
    auto object = dict.get<obj::Object>("Function");
    if (!object) return std::nullopt;
    if (const auto* a = object->as<obj::Array>()) {
        std::vector<function::Function> fns;
        auto it = a->raw_iter();
        while (auto e = it.next()) {
            std::optional<obj::Object> el;
            // A reference is resolved through the array's own context; a direct value is moved out
            // of the iterator's entry. An element that can't be resolved or made into a function
            // rejects the whole array, since skipping it would shift later functions to the wrong
            // components.
            if (e->is_ref)
                el = lurra_syntax::reader::resolve<obj::Object>(e->ref.id(), a->context);
            else
                el = std::move(e->value);
            if (!el) return std::nullopt;
            auto f = function::Function::make(*el, cache);
            if (!f) return std::nullopt;
            fns.push_back(std::move(*f));
        }
        // An array needs one function per component, so three for an RGB space. A function given
        // without an array is not checked here for its number of outputs.
        if (fns.size() != space.num_components()) return std::nullopt;
        return ShadingFunction(std::move(fns));
    }
    auto f = function::Function::make(*object, cache);
    if (!f) return std::nullopt;
    return ShadingFunction(std::move(*f));
}

// ---- Vertex reading ----

namespace {

// Gives the largest value a field can hold, such as 255 for 8 bits. `ldexp` avoids a shift by 32,
// which a 32-bit integer can't do. For 32 bits the result rounds to 4294967296, as does the
// largest raw value when converted to float, so their ratio is still 1.
float power_minus_one(std::uint8_t bits) {
    return std::ldexp(1.0f, bits) - 1.0f;
}

// Maps raw 0 to `lo` and raw `max` to `hi`. With a range of -100 to 100 and 8 bits, raw 51 gives
// -100 + 200 * 51 / 255 = -60.
float decode_value(std::uint32_t raw, float lo, float hi, float max) {
    return lo + (hi - lo) * static_cast<float>(raw) / max;
}

void align_to_byte(BitReader& r) {
    // Rounds up to a multiple of 8: position 17 becomes 24, and 24 stays 24.
    r.pos = (r.pos + 7) / 8 * 8;
}

std::vector<function::F32Pair> color_ranges(std::span<const float> decode) {
    std::vector<function::F32Pair> ranges;
    // The first four entries are the x and y ranges, so colours start at index 4. Ten entries give
    // three colour ranges; an unpaired last entry is ignored.
    for (std::size_t k = 4; k + 1 < decode.size(); k += 2)
        ranges.push_back({decode[k], decode[k + 1]});
    return ranges;
}

// Compares each axis on its own, after narrowing to float, so differences lost in float precision
// count as none.
bool coincide(Point a, Point b) {
    const auto fa = [](double v) { return static_cast<float>(v); };
    return std::fabs(fa(a.x) - fa(b.x)) <= DEGENERATE_TOLERANCE &&
           std::fabs(fa(a.y) - fa(b.y)) <= DEGENERATE_TOLERANCE;
}

}  // namespace

// Missing Decode entries become 0 so that short input can't be read out of bounds; the mesh
// readers below refuse fewer than four entries before they get here.
InterpolationHelpers::InterpolationHelpers(std::uint8_t bits_per_coordinate,
                                           std::uint8_t bits_per_component,
                                           std::span<const float> decode)
    : coord_max(power_minus_one(bits_per_coordinate)),
      comp_max(power_minus_one(bits_per_component)),
      x_min(decode.size() > 0 ? decode[0] : 0),
      x_max(decode.size() > 1 ? decode[1] : 0),
      y_min(decode.size() > 2 ? decode[2] : 0),
      y_max(decode.size() > 3 ? decode[3] : 0),
      bpc(bits_per_coordinate),
      bpcomp(bits_per_component) {}

// Reads x and then y. Running out of data between the two gives nullopt, not half a point.
std::optional<Point> InterpolationHelpers::read_point(BitReader& r) const {
    auto x = r.read(bpc);
    if (!x) return std::nullopt;
    auto y = r.read(bpc);
    if (!y) return std::nullopt;
    return Point{decode_value(*x, x_min, x_max, coord_max),
                 decode_value(*y, y_min, y_max, coord_max)};
}

std::optional<Values> InterpolationHelpers::read_colors(
    BitReader& r, bool has_function, std::span<const function::F32Pair> ranges) const {
    Values out;
    // With a function, a vertex stores one function input in place of its colour, scaled by the
    // first range; further ranges are ignored. Without one, there is a value per range, so
    // Decode's length, not the colour space, sets how many components are read.
    if (has_function) {
        if (ranges.empty()) return std::nullopt;
        auto v = r.read(bpcomp);
        if (!v) return std::nullopt;
        out.push_back(decode_value(*v, ranges[0].first, ranges[0].second, comp_max));
        return out;
    }
    for (const auto& range : ranges) {
        auto v = r.read(bpcomp);
        if (!v) return std::nullopt;
        out.push_back(decode_value(*v, range.first, range.second, comp_max));
    }
    return out;
}

std::optional<TriangleVertex> InterpolationHelpers::read_triangle_vertex(
    BitReader& r, std::uint8_t bits_per_flag, bool has_function,
    std::span<const function::F32Pair> ranges) const {
    auto flag = r.read(bits_per_flag);
    if (!flag) return std::nullopt;
    auto p = read_point(r);
    if (!p) return std::nullopt;
    auto c = read_colors(r, has_function, ranges);
    if (!c) return std::nullopt;
    // Vertices start on byte boundaries. A 2-bit flag, two 16-bit coordinates and three 8-bit
    // components end at bit 58, so the next vertex starts at bit 64; without this step every later
    // vertex would be read shifted.
    align_to_byte(r);
    return TriangleVertex{*p, std::move(*c), *flag};
}

// ---- Triangles ----

Triangle::Triangle(TriangleVertex a, TriangleVertex b, TriangleVertex c)
    : p0(std::move(a)), p1(std::move(b)), p2(std::move(c)) {
    place();
}

// Caches the corner positions and the barycentric terms that `interpolate` uses. It must run again
// after a vertex position changes; a change of colour doesn't need it.
void Triangle::place() {
    corners = {p0.position, p1.position, p2.position};
    const BarycentricTerms d = barycentric_terms(p0.position, p1.position, p2.position);
    d00 = d.d00;
    d01 = d.d01;
    d11 = d.d11;
}

Values Triangle::interpolate(double x, double y) const {
    const auto [f0, f1, f2] = barycentric_weights(p0.position, p1.position, p2.position, {d00, d01, d11}, x, y);
    Values out;
    // The first vertex sets the number of components. Where another vertex has fewer, the missing
    // ones count as 0, and its extra ones are dropped.
    for (std::size_t k = 0; k < p0.color.size(); ++k) {
        const float c1 = k < p1.color.size() ? p1.color[k] : 0.0f;
        const float c2 = k < p2.color.size() ? p2.color[k] : 0.0f;
        out.push_back(p0.color[k] * f0 + c1 * f1 + c2 * f2);
    }
    return out;
}

std::optional<std::vector<Triangle>> read_free_form_triangles(Bytes data,
                                                              std::uint8_t bits_per_flag,
                                                              std::uint8_t bpc, std::uint8_t bpcomp,
                                                              bool has_function,
                                                              std::span<const float> decode) {
    if (decode.size() < 4) return std::nullopt;
    const InterpolationHelpers h(bpc, bpcomp, decode);
    const auto ranges = color_ranges(decode);
    BitReader r(data);
    std::vector<Triangle> out;
    // The corners of the latest triangle, kept between rounds because a vertex with flag 1 or 2
    // reuses two of them.
    std::optional<TriangleVertex> a, b, c;
    // Returns false only when the triangle limit is reached, which ends the reading and keeps what
    // was gathered. A degenerate triangle is left out but still returns true, and its corners stay
    // in place for the next vertex to build on.
    auto add = [&] {
        if (coincide(a->position, b->position) || coincide(b->position, c->position)) return true;
        if (out.size() >= MAX_FREE_FORM_TRIANGLES) return false;
        out.emplace_back(*a, *b, *c);
        return true;
    };
    while (true) {
        auto v = h.read_triangle_vertex(r, bits_per_flag, has_function, ranges);
        // Data ending before a new vertex is the normal end of the mesh. Data ending between the
        // three vertices of a fresh triangle, below, rejects the mesh instead.
        if (!v) break;
        // The first vertex must begin a fresh triangle, as there is no earlier edge to share.
        if (!a && v->flag != 0) return std::nullopt;
        if (v->flag == 0) {
            // The second and third vertices carry flags too; these are read to stay in step with
            // the data, but not used.
            auto v2 = h.read_triangle_vertex(r, bits_per_flag, has_function, ranges);
            if (!v2) return std::nullopt;
            auto v3 = h.read_triangle_vertex(r, bits_per_flag, has_function, ranges);
            if (!v3) return std::nullopt;
            a = std::move(v), b = std::move(v2), c = std::move(v3);
        } else if (v->flag == 1) {
            // Flag 1 keeps the edge from b to c: after (A, B, C), a new vertex D gives (B, C, D).
            // The moves run from a to c so that each source is read before it is overwritten.
            a = std::move(b), b = std::move(c), c = std::move(v);
        } else if (v->flag == 2) {
            // Flag 2 keeps the edge from a to c: after (A, B, C), a new vertex D gives (A, C, D).
            b = std::move(c), c = std::move(v);
        }
        if (!add()) break;
    }
    return out;
}

std::optional<std::vector<Triangle>> read_lattice_triangles(Bytes data, std::uint8_t bpc,
                                                            std::uint8_t bpcomp, bool has_function,
                                                            std::uint32_t vertices_per_row,
                                                            std::span<const float> decode) {
    // A row needs two vertices to form a cell. The upper bound also limits the `reserve` below,
    // which relies on a number taken from the document.
    if (vertices_per_row < 2 || vertices_per_row > MAX_LATTICE_VERTICES || decode.size() < 4)
        return std::nullopt;
    const InterpolationHelpers h(bpc, bpcomp, decode);
    const auto ranges = color_ranges(decode);
    BitReader r(data);
    std::vector<std::vector<TriangleVertex>> rows;
    std::size_t held = 0;
    // The limit is tested between rows, so the total may pass it by less than one row.
    while (held < MAX_LATTICE_VERTICES) {
        std::vector<TriangleVertex> row;
        row.reserve(vertices_per_row);
        for (std::uint32_t k = 0; k < vertices_per_row; ++k) {
            auto p = h.read_point(r);
            if (!p) break;
            auto c = h.read_colors(r, has_function, ranges);
            if (!c) break;
            align_to_byte(r);
            row.push_back({*p, std::move(*c), 0});
        }
        // A row cut short by the end of the data is dropped, and the complete rows before it are
        // kept.
        if (row.size() < vertices_per_row) break;
        held += row.size();
        rows.push_back(std::move(row));
    }
    std::vector<Triangle> out;
    for (std::size_t k = 0; k + 1 < rows.size(); ++k) {
        const auto& rr = rows[k];
        const auto& s = rows[k + 1];
        for (std::size_t i = 0; i + 1 < vertices_per_row; ++i) {
            // Each cell between two rows is split along the diagonal from `s[i]` to `rr[i + 1]`,
            // which both triangles share. Three rows of four vertices have six cells and give 12
            // triangles; fewer than two rows give an empty mesh, not a failure.
            out.emplace_back(rr[i], s[i], rr[i + 1]);
            out.emplace_back(s[i + 1], s[i], rr[i + 1]);
        }
    }
    return out;
}

// ---- Patches ----

namespace {

// The stream index of grid point (i, j) of a tensor patch.
constexpr int TENSOR_INDEX[4][4] = {{0, 1, 2, 3}, {11, 12, 13, 4}, {10, 15, 14, 5}, {9, 8, 7, 6}};

// The cubic Bernstein weights, which add up to 1: t = 0 gives {1, 0, 0, 0} and t = 0.5 gives
// {0.125, 0.375, 0.375, 0.125}.
std::array<double, 4> bernstein(double t) {
    const double s = 1 - t;
    return {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t};
}

// Takes ready-made weights, so that grid code can reuse one set for many curves; the overload
// below computes them from `t`.
Point bezier(Point q0, Point q1, Point q2, Point q3, const std::array<double, 4>& b) {
    return {b[0] * q0.x + b[1] * q1.x + b[2] * q2.x + b[3] * q3.x,
            b[0] * q0.y + b[1] * q1.y + b[2] * q2.y + b[3] * q3.y};
}

Point bezier(Point q0, Point q1, Point q2, Point q3, double t) {
    return bezier(q0, q1, q2, q3, bernstein(t));
}

// The bilinear weights of the four corner colours at (u, v).
std::array<double, 4> corner_weights(double u, double v) {
    // The order is that of the stored colours, round the patch: (0, 0), (0, 1), (1, 1), (1, 0). At
    // u = 0, v = 1 the weights are {0, 1, 0, 0}, so the second colour is taken alone.
    return {(1 - u) * (1 - v), (1 - u) * v, u * v, u * (1 - v)};
}

// The grid's parameters i / 19, their Bernstein weights, and the corner
// colours' weights at each grid point.
struct GridWeights {
    std::array<double, PATCH_GRID> t;
    std::array<std::array<double, 4>, PATCH_GRID> b;
    std::array<std::array<double, 4>, PATCH_GRID * PATCH_GRID> corners;
    // The tensor surface's weights b[i][k] * b[j][l] at grid point (i, j),
    // k * 4 + l, each twice (for the two lanes of a register).
    std::array<std::array<double, 32>, PATCH_GRID * PATCH_GRID> tensor;
};

// Made once, on the heap (about 115 KB: no stack of a worker holds it).
const GridWeights& grid_weights() {
    // A local static is initialised once even if several threads arrive together, and the others
    // wait for it. The returned reference stays valid while the program runs normally.
    static const std::unique_ptr<const GridWeights> w = [] {
        auto g = std::make_unique<GridWeights>();
        for (int i = 0; i < PATCH_GRID; ++i) {
            // Dividing by one less than the grid size makes the last parameter exactly 1, so the
            // grid reaches the far edges.
            g->t[i] = static_cast<double>(i) / (PATCH_GRID - 1);
            g->b[i] = bernstein(g->t[i]);
        }
        for (int i = 0; i < PATCH_GRID; ++i)
            for (int j = 0; j < PATCH_GRID; ++j) {
                // Grid points are stored by row, with i along u and j along v. The point arrays
                // and `GridColours` use the same index, so the layout must change everywhere or
                // nowhere.
                const int at = i * PATCH_GRID + j;
                g->corners[at] = corner_weights(g->t[i], g->t[j]);
                for (int k = 0; k < 4; ++k)
                    for (int l = 0; l < 4; ++l)
                        g->tensor[at][2 * (k * 4 + l)] = g->tensor[at][2 * (k * 4 + l) + 1] = g->b[i][k] * g->b[j][l];
            }
        return std::unique_ptr<const GridWeights>(std::move(g));
    }();
    return *w;
}

// Adds the surface blended between the curves `c1` and `c2` to the one blended between `d1` and
// `d2`, then subtracts the bilinear surface of the corners, which the sum counts twice. At u = v =
// 0 this is p[0] + p[0] - p[0]. The caller evaluates `c1` and `c2` at u, and `d1` and `d2` at v.
Point coons_point(const std::array<Point, 12>& p, double u, double v, Point c1, Point c2, Point d1, Point d2) {
    auto corner = [&](auto get) {
        return (1 - u) * (1 - v) * get(p[0]) + (1 - u) * v * get(p[3]) + u * v * get(p[6]) +
               u * (1 - v) * get(p[9]);
    };
    const double bx = corner([](Point q) { return q.x; });
    const double by = corner([](Point q) { return q.y; });
    return {(1 - v) * c1.x + v * c2.x + (1 - u) * d1.x + u * d2.x - bx,
            (1 - v) * c1.y + v * c2.y + (1 - u) * d1.y + u * d2.y - by};
}

// Here `bu` weighs the rows of the index table and `bv` its columns. The SSE2 loop in
// `tensor_grid_points` repeats this sum term by term, so a change in one needs the same change in
// the other.
Point tensor_point(const std::array<Point, 16>& p, const std::array<double, 4>& bu, const std::array<double, 4>& bv) {
    Point out{0, 0};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const Point q = p[TENSOR_INDEX[i][j]];
            const double w = bu[i] * bv[j];
            out.x += w * q.x;
            out.y += w * q.y;
        }
    return out;
}

// Works in double and leaves the rounding to float to the caller. `GridColours::make` adds the
// same terms in the same order, so keep the two in step.
double bilinear_value(const std::array<Values, 4>& c, std::size_t k, const std::array<double, 4>& w) {
    auto at = [&](int n) { return k < c[n].size() ? static_cast<double>(c[n][k]) : 0.0; };
    return w[0] * at(0) + w[1] * at(1) + w[2] * at(2) + w[3] * at(3);
}

Values bilinear(const std::array<Values, 4>& c, double u, double v) {
    Values out;
    const auto w = corner_weights(u, v);
    // The first corner decides how many components come out.
    for (std::size_t k = 0; k < c[0].size(); ++k) out.push_back(static_cast<float>(bilinear_value(c, k, w)));
    return out;
}

// The grid's points: `point(i, j)` at each.
template <class PointAt>
void grid_points(std::array<Point, PATCH_GRID * PATCH_GRID>& out, const PointAt& point) {
    for (int i = 0; i < PATCH_GRID; ++i)
        for (int j = 0; j < PATCH_GRID; ++j) out[i * PATCH_GRID + j] = point(i, j);
}

void coons_grid_points(const std::array<Point, 12>& p, std::array<Point, PATCH_GRID * PATCH_GRID>& out) {
    const GridWeights& w = grid_weights();
    // The boundary curves depend on one parameter each, so they are evaluated once per grid step:
    // 80 evaluations for a grid of 20 by 20, where doing it per point would take 1600.
    std::array<Point, PATCH_GRID> c1, c2, d1, d2;
    for (int i = 0; i < PATCH_GRID; ++i) {
        // The stored points run round the boundary, so this curve and `d2` go through them
        // backwards; that way all four curves run towards increasing u or v.
        c1[i] = bezier(p[0], p[11], p[10], p[9], w.b[i]);
        c2[i] = bezier(p[3], p[4], p[5], p[6], w.b[i]);
        d1[i] = bezier(p[0], p[1], p[2], p[3], w.b[i]);
        d2[i] = bezier(p[9], p[8], p[7], p[6], w.b[i]);
    }
    grid_points(out, [&](int i, int j) { return coons_point(p, w.t[i], w.t[j], c1[i], c2[i], d1[j], d2[j]); });
}

void tensor_grid_points(const std::array<Point, 16>& p, std::array<Point, PATCH_GRID * PATCH_GRID>& out) {
    const GridWeights& w = grid_weights();
#if defined(__SSE2__)
    // `tensor_point` with x and y in the two lanes of one register: the same
    // products and sums, in the same order.
    __m128d q[16];
    // Collects the control points in grid order before the loop, so the index table isn't
    // consulted for each grid point. Loading from the address of `x` takes `y` along, which relies
    // on the two being adjacent doubles in `Point`.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) q[i * 4 + j] = _mm_loadu_pd(&p[TENSOR_INDEX[i][j]].x);
    for (int g = 0; g < PATCH_GRID * PATCH_GRID; ++g) {
        const double* weight = w.tensor[g].data();
        __m128d acc = _mm_setzero_pd();
        // Each weight is stored twice, so loading two doubles at `weight + 2 * k` puts the same
        // weight in the x and y lanes.
        for (int k = 0; k < 16; ++k) acc = _mm_add_pd(acc, _mm_mul_pd(_mm_loadu_pd(weight + 2 * k), q[k]));
        _mm_storeu_pd(&out[g].x, acc);
    }
#else
    grid_points(out, [&](int i, int j) { return tensor_point(p, w.b[i], w.b[j]); });
#endif
}

// The four corner colours' values widened to doubles, as `bilinear_value`
// reads them (a missing value is 0).
void widen_corners(const std::array<Values, 4>& c, std::size_t count,
                   std::array<std::array<double, PATCH_GRID_VALUES>, 4>& out) {
    // `count` must not exceed PATCH_GRID_VALUES, the row length of `out`; `GridColours::reset`
    // checks this before calling.
    for (int n = 0; n < 4; ++n)
        for (std::size_t k = 0; k < count; ++k)
            out[n][k] = k < c[n].size() ? static_cast<double>(c[n][k]) : 0.0;
}

// Appends to `out`, so one vector can collect the triangles of many patches. Colours are computed
// for the whole grid first because neighbouring triangles share its points.
void tessellate(const std::array<Point, PATCH_GRID * PATCH_GRID>& g, const std::array<Values, 4>& c,
                std::vector<Triangle>& out) {
    const GridWeights& w = grid_weights();
    std::array<Values, PATCH_GRID * PATCH_GRID> k;
    for (int i = 0; i < PATCH_GRID; ++i)
        for (int j = 0; j < PATCH_GRID; ++j) k[i * PATCH_GRID + j] = bilinear(c, w.t[i], w.t[j]);
    out.reserve(out.size() + TRIANGLES_PER_PATCH);
    for (int n = 0; n < static_cast<int>(TRIANGLES_PER_PATCH); ++n) {
        const auto [a, b, d] = grid_triangle(n);
        // Only the positions pass through `spread_triangle`; the colours remain those of the
        // original grid points.
        const auto q = spread_triangle(g[a], g[b], g[d]);
        out.emplace_back(TriangleVertex{q[0], k[a], 0}, TriangleVertex{q[1], k[b], 0}, TriangleVertex{q[2], k[d], 0});
    }
}

}  // namespace

// Evaluates the four boundary curves for a single point. Whole grids go through
// `coons_grid_points`, which shares that work between points.
Point CoonsPatch::map_coordinate(double u, double v) const {
    return coons_point(p, u, v, bezier(p[0], p[11], p[10], p[9], u), bezier(p[3], p[4], p[5], p[6], u),
                       bezier(p[0], p[1], p[2], p[3], v), bezier(p[9], p[8], p[7], p[6], v));
}

Values CoonsPatch::interpolate(double u, double v) const {
    return bilinear(c, u, v);
}
void CoonsPatch::to_triangles(std::vector<Triangle>& out) const {
    std::array<Point, PATCH_GRID * PATCH_GRID> g;
    coons_grid_points(p, g);
    tessellate(g, c, out);
}

void CoonsPatch::grid_points(std::array<Point, PATCH_GRID * PATCH_GRID>& out) const { coons_grid_points(p, out); }

// Prepares for a new patch without computing any colour: clearing `made_` leaves each grid point
// to be filled by `make`. It returns false, with the previous state untouched, when the corners
// have different component counts or more values than the fixed arrays hold.
bool GridColours::reset(const std::array<Values, 4>& c) {
    const std::size_t count = c[0].size();
    if (count > PATCH_GRID_VALUES) return false;
    for (const Values& v : c)
        if (v.size() != count) return false;
    count_ = count;
    widen_corners(c, count, corners_);
    made_.fill(false);
    return true;
}

// `g` is a grid index, i * PATCH_GRID + j. `made_count_` is not cleared by `reset`, so it adds up
// over patches.
void GridColours::make(int g) {
    const auto& w = grid_weights().corners[static_cast<std::size_t>(g)];
    auto& out = colours_[static_cast<std::size_t>(g)];
    for (std::size_t k = 0; k < count_; ++k)
        out[k] = static_cast<float>(w[0] * corners_[0][k] + w[1] * corners_[1][k] + w[2] * corners_[2][k] +
                                    w[3] * corners_[3][k]);
    made_[static_cast<std::size_t>(g)] = true;
    ++made_count_;
}

// Computes the weights for one arbitrary point; grids take theirs from the shared table.
Point TensorProductPatch::map_coordinate(double u, double v) const {
    return tensor_point(p, bernstein(u), bernstein(v));
}

Values TensorProductPatch::interpolate(double u, double v) const {
    return bilinear(c, u, v);
}
void TensorProductPatch::to_triangles(std::vector<Triangle>& out) const {
    std::array<Point, PATCH_GRID * PATCH_GRID> g;
    tensor_grid_points(p, g);
    tessellate(g, c, out);
}
void TensorProductPatch::grid_points(std::array<Point, PATCH_GRID * PATCH_GRID>& out) const {
    tensor_grid_points(p, out);
}

namespace {

template <class Patch>
std::optional<std::vector<Patch>> read_patches(Bytes data, std::uint8_t bits_per_flag,
                                               std::uint8_t bpc, std::uint8_t bpcomp,
                                               bool has_function, std::span<const float> decode) {
    // The patch type's point array sets how many points are read: 12 for a Coons patch, 16 for a
    // tensor one.
    constexpr std::size_t points = std::tuple_size_v<decltype(Patch::p)>;
    if (decode.size() < 4) return std::nullopt;
    std::vector<Patch> out;
    // An unusable flag size or empty data gives an empty mesh, whereas a Decode array that is too
    // short is a failure.
    if (bits_per_flag < 1 || bits_per_flag > 32 || data.empty()) return out;
    const InterpolationHelpers h(bpc, bpcomp, decode);
    const auto ranges = color_ranges(decode);
    BitReader r(data);
    while (true) {
        // Fewer than 8 bits left are taken as padding and not as another patch: with 10 bytes and
        // position 73, 80 is less than 81 and reading stops.
        if (data.size() * 8 < r.pos + 8) break;
        auto flag = r.read(bits_per_flag);
        if (!flag) break;
        // The patch limit or an unknown flag ends the mesh and keeps the patches read so far. A
        // patch that breaks off part-way, below, rejects the whole mesh.
        if (out.size() >= MAX_PATCHES || *flag > 3) break;
        if (*flag != 0 && out.empty()) return std::nullopt;
        Patch patch;
        std::size_t first_point = 0, first_color = 0;
        if (*flag != 0) {
            const Patch& prev = out.back();
            // A nonzero flag names the edge of the previous patch that becomes this one's first
            // edge. Flag 1 copies points 3 to 6 and colours 1 and 2; flag 3 wraps round with
            // points 9, 10, 11, 0 and colours 3 and 0. The two tables must agree, since colours 0
            // to 3 belong to points 0, 3, 6 and 9.
            static constexpr std::array<std::array<int, 4>, 3> shared_points{
                {{3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}}};
            static constexpr std::array<std::array<int, 2>, 3> shared_colors{
                {{1, 2}, {2, 3}, {3, 0}}};
            for (int k = 0; k < 4; ++k) patch.p[k] = prev.p[shared_points[*flag - 1][k]];
            for (int k = 0; k < 2; ++k) patch.c[k] = prev.c[shared_colors[*flag - 1][k]];
            first_point = 4;
            first_color = 2;
        }
        // A patch with a shared edge stores four points and two colours fewer: 8 points for Coons
        // or 12 for tensor, and 2 colours.
        for (std::size_t k = first_point; k < points; ++k) {
            auto pt = h.read_point(r);
            if (!pt) return std::nullopt;
            patch.p[k] = *pt;
        }
        for (std::size_t k = first_color; k < 4; ++k) {
            auto c = h.read_colors(r, has_function, ranges);
            if (!c) return std::nullopt;
            patch.c[k] = std::move(*c);
        }
        out.push_back(std::move(patch));
    }
    return out;
}

}  // namespace

std::optional<std::vector<CoonsPatch>> read_coons_patch_mesh(Bytes data, std::uint8_t bits_per_flag,
                                                             std::uint8_t bpc, std::uint8_t bpcomp,
                                                             bool has_function,
                                                             std::span<const float> decode) {
    return read_patches<CoonsPatch>(data, bits_per_flag, bpc, bpcomp, has_function, decode);
}

std::optional<std::vector<TensorProductPatch>> read_tensor_product_patch_mesh(
    Bytes data, std::uint8_t bits_per_flag, std::uint8_t bpc, std::uint8_t bpcomp,
    bool has_function, std::span<const float> decode) {
    return read_patches<TensorProductPatch>(data, bits_per_flag, bpc, bpcomp, has_function, decode);
}

// ---- Shading::make ----

cache::Key128 definition_key(const obj::Dict& dict, const obj::Stream* stream) {
    // Covers the dictionary's text and the stream's stored bytes, so a cached mesh can be found
    // without decoding its data.
    cache::KeyHasher h;
    h.bytes(dict.text());
    if (stream) h.bytes(stream->data);
    return h.finish();
}

namespace {

// Mesh shadings whose stored data is at most this long are kept in the
// interpreter's cache.
constexpr std::size_t CACHED_MESH_DATA_LIMIT = 65'536;

types::Path rect_path(const obj::Rect& r) {
    using types::PathEl;
    return {PathEl::move_to({r.x0, r.y0}), PathEl::line_to({r.x1, r.y0}),
            PathEl::line_to({r.x1, r.y1}), PathEl::line_to({r.x0, r.y1}), PathEl::close()};
}

// `bpf` stays 0 for type 5, which has no flags, and `vertices_per_row` stays 0 for the other mesh
// types.
struct MeshParams {
    std::uint8_t bpc = 0, bpcomp = 0, bpf = 0;
    std::uint32_t vertices_per_row = 0;
    Values decode;
};

// Returns nullopt when a required entry is missing or unusable, while optional entries fall back
// to defaults. `Dummy` is different: it stands for a well-formed axial or radial shading whose
// geometry has collapsed.
std::optional<ShadingType> read_type(std::uint8_t type, const obj::Dict& dict,
                                     const obj::Stream* stream, const color::ColorSpace& space,
                                     cache::Cache* cache) {
    if (type == 1) {
        auto function = read_function(dict, space, cache);
        if (!function) return std::nullopt;
        // Without Domain and Matrix, the function covers the unit square, with no transform.
        FunctionBased f{{0, 1, 0, 1}, Affine::identity(), std::move(*function)};
        if (auto d = dict.get<std::array<float, 4>>("Domain")) f.domain = *d;
        if (auto m = dict.get<std::array<double, 6>>("Matrix")) f.matrix = Affine{*m};
        return f;
    }
    if (type == 2 || type == 3) {
        auto function = read_function(dict, space, cache);
        if (!function) return std::nullopt;
        RadialAxial ra{std::move(*function), {}, {0, 1}, {false, false}, type == 2};
        if (auto d = dict.get<std::array<float, 2>>("Domain")) ra.domain = *d;
        if (auto e = dict.get<std::array<bool, 2>>("Extend")) ra.extend = *e;
        const float t = DEGENERATE_TOLERANCE;
        if (type == 2) {
            auto c = dict.get<std::array<float, 4>>("Coords");
            if (!c) return std::nullopt;
            // The axial layout is x0, y0, x1, y1 and two zeros, while the radial one is x0, y0,
            // r0, x1, y1, r1. Index 2 is therefore an x in one and a radius in the other, so the
            // axial flag must be consulted before reading `coords`.
            ra.coords = {(*c)[0], (*c)[1], (*c)[2], (*c)[3], 0, 0};
            // Equal end points, such as (10, 20) and (10, 20), leave the axis without a direction
            // to measure colours along.
            if (std::fabs(ra.coords[0] - ra.coords[2]) <= t &&
                std::fabs(ra.coords[1] - ra.coords[3]) <= t)
                return Dummy{};
        } else {
            auto c = dict.get<std::array<float, 6>>("Coords");
            if (!c) return std::nullopt;
            ra.coords = *c;
            // Both the centres and the radii must match; circles with one centre and different
            // radii are kept.
            if (std::fabs(ra.coords[0] - ra.coords[3]) <= t &&
                std::fabs(ra.coords[1] - ra.coords[4]) <= t &&
                std::fabs(ra.coords[2] - ra.coords[5]) <= t)
                return Dummy{};
        }
        return ra;
    }
    // Meshes.
    if (!stream) return std::nullopt;
    MeshParams m;
    auto bpc = dict.get<std::uint8_t>("BitsPerCoordinate");
    auto bpcomp = dict.get<std::uint8_t>("BitsPerComponent");
    auto decode = dict.get<Values>("Decode");
    if (!bpc || !bpcomp || !decode) return std::nullopt;
    // Only the coordinate sizes a mesh may have: any other is a damaged
    // stream whose coordinates would be read at a size nothing wrote.
    if (!std::has_single_bit(*bpc) && *bpc != 12 && *bpc != 24) return std::nullopt;
    // The power-of-two test above also accepts 64 and 128, which fit the entry's 8-bit type, so
    // the upper bound is checked separately.
    if (*bpc > 32) return std::nullopt;
    m.bpc = *bpc, m.bpcomp = *bpcomp, m.decode = std::move(*decode);
    if (type != 5) {
        auto bpf = dict.get<std::uint8_t>("BitsPerFlag");
        if (!bpf) return std::nullopt;
        m.bpf = *bpf;
    } else {
        auto vpr = dict.get<std::uint32_t>("VerticesPerRow");
        if (!vpr) return std::nullopt;
        m.vertices_per_row = *vpr;
    }
    auto data = stream->decoded_within(MESH_DATA_LIMIT);
    if (!data) return std::nullopt;
    std::optional<ShadingFunction> function = read_function(dict, space, cache);
    // Decides how the vertex data is laid out: with 8-bit components, an RGB colour takes 24 bits
    // and a function input 8.
    const bool has_function = function.has_value();
    const Bytes bytes = data->bytes();
    const auto dec = m.decode.span();
    switch (type) {
        case 4:
        case 5: {
            auto tris = type == 4 ? read_free_form_triangles(bytes, m.bpf, m.bpc, m.bpcomp,
                                                             has_function, dec)
                                  : read_lattice_triangles(bytes, m.bpc, m.bpcomp, has_function,
                                                           m.vertices_per_row, dec);
            if (!tris) return std::nullopt;
            return TriangleMesh{std::move(function), std::move(*tris)};
        }
        case 6: {
            auto patches = read_coons_patch_mesh(bytes, m.bpf, m.bpc, m.bpcomp, has_function, dec);
            if (!patches) return std::nullopt;
            return CoonsPatchMesh{std::move(function), std::move(*patches)};
        }
        // Only type 7 gets here, because `Shading::make` admits types 1 to 7 and the rest are
        // handled above.
        default: {
            auto patches =
                read_tensor_product_patch_mesh(bytes, m.bpf, m.bpc, m.bpcomp, has_function, dec);
            if (!patches) return std::nullopt;
            return TensorProductPatchMesh{std::move(function), std::move(*patches)};
        }
    }
}

}  // namespace

std::optional<ShadingRef> Shading::make(const obj::Dict& dict, const obj::Stream* stream,
                                        cache::Cache* cache, color::DefaultColorSpaces& defaults) {
    auto type = dict.get<std::uint8_t>("ShadingType");
    if (!type) return std::nullopt;
    auto cs_object = dict.get<obj::Object>("ColorSpace");
    if (!cs_object) return std::nullopt;
    std::optional<color::ColorSpace> space;
    std::optional<cache::Key128> default_key;
    // A device colour space may be overridden by a default one. The override's key is kept with
    // it, since the dictionary alone no longer determines the result.
    if (auto family = color::device_family_of_object(*cs_object))
        if (auto d = defaults.get(*family)) {
            space = d->space;
            default_key = d->key;
        }
    if (!space) space = color::ColorSpace::within(*cs_object, cache, 0);
    if (!space || *type < 1 || *type > 7) return std::nullopt;

    cache::Key128 key = definition_key(dict, stream);
    // The same dictionary can give different shadings under different defaults. Without mixing in
    // the default's key, a cached shading could be returned in the wrong colour space.
    if (default_key)
        key = cache::KeyHasher()
                  .u64(key.lo)
                  .u64(key.hi)
                  .u64(default_key->lo)
                  .u64(default_key->hi)
                  .finish();

    // Used both with and without the cache, so both ways give the same shading. BBox and
    // Background are optional, and failing to read them doesn't reject the shading.
    auto build = [&]() -> std::optional<ShadingRef> {
        auto shading_type = read_type(*type, dict, stream, *space, cache);
        if (!shading_type) return std::nullopt;
        auto s = std::make_shared<Shading>();
        s->cache_key = key;
        s->color_space = *space;
        if (auto bbox = dict.get<obj::Rect>("BBox")) s->clip_path = rect_path(*bbox);
        if (auto bg = dict.get<Values>("Background")) s->background = std::move(*bg);
        s->shading_type = std::make_shared<const ShadingType>(std::move(*shading_type));
        return ShadingRef(std::move(s));
    };
    // Meshes stored in more than this are decoded per use, so the cache
    // stays small whatever a document holds.
    if (!cache || (stream && stream->data.size() > CACHED_MESH_DATA_LIMIT)) return build();
    // The "shading" prefix keeps these slots apart from other kinds of entry in the same cache.
    // The shading's own `cache_key` stays without it.
    const cache::Key128 slot = cache::KeyHasher().str("shading").u64(key.lo).u64(key.hi).finish();
    return cache->get_or_insert_with<ShadingRef>(slot, build);
}

std::optional<ShadingRef> Shading::from_object(const obj::Object& object, cache::Cache* cache,
                                               color::DefaultColorSpaces& defaults) {
    // A stream is passed along as the source of mesh data. A plain dictionary passes null, with
    // which `read_type` accepts types 1 to 3 only.
    if (const auto* s = object.as<obj::Stream>()) return make(s->dict, s, cache, defaults);
    if (const auto* d = object.as<obj::Dict>()) return make(*d, nullptr, cache, defaults);
    return std::nullopt;
}

}  // namespace lurra_interpret::shading
