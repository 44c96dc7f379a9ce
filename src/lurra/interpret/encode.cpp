#include "lurra/interpret/encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lurra/interpret/color/icc.h"
#include "lurra/interpret/context.h"
#include "lurra/interpret/function/kinds.h"
#include "lurra/interpret/function/type0.h"
#include "lurra/interpret/function/type2.h"

namespace lurra_interpret::encode {

using types::Point;

// ---- The colour map ----

const ColorMap::Cell* ColorMap::cell(std::uint16_t x, std::uint16_t y) const {
    auto it = tiles_.find(tile_key(x, y));
    return it == tiles_.end() ? nullptr : &it->second->cells[index(x, y)];
}

std::optional<Values> ColorMap::find(std::uint16_t x, std::uint16_t y) const {
    const Cell* c = cell(x, y);
    if (!c || c->n == 0) return std::nullopt;
    if (c->n == WIDE) return wide_.at((std::uint32_t(y) << 16) | x);
    Values v;
    for (int k = 0; k + 1 < c->n; ++k) v.push_back(c->v[k]);
    return v;
}

void ColorMap::set(std::uint16_t x, std::uint16_t y, const Values& v) {
    const std::uint32_t key = tile_key(x, y);
    if (key != last_key_) {
        auto& t = tiles_[key];
        if (!t) t = std::make_unique<Tile>();
        last_key_ = key;
        last_ = t.get();
    }
    Cell& c = last_->cells[index(x, y)];
    if (c.n == 0) ++size_;
    const std::uint32_t pixel = (std::uint32_t(y) << 16) | x;
    if (c.n == WIDE) wide_.erase(pixel);
    if (v.size() > 4) {
        c.n = WIDE;
        wide_[pixel] = v;
        return;
    }
    c.n = static_cast<std::uint8_t>(v.size() + 1);
    for (std::size_t k = 0; k < v.size(); ++k) c.v[k] = v[k];
}

// ---- Converted colours ----

namespace {

// The cell of an opaque colour whose channels are whole bytes (k / 255, as
// the conversions compute them), or nothing.
std::optional<std::uint32_t> byte_cell(const Rgba& c) {
    if (c[3] != 1.0f) return std::nullopt;
    std::uint32_t cell = 0;
    for (int k = 0; k < 3; ++k) {
        const float v = c[k];
        if (!(v >= 0.0f && v <= 1.0f) || std::signbit(v)) return std::nullopt;
        const int b = static_cast<int>(v * 255.0f + 0.5f);
        if (static_cast<float>(b) / 255.0f != v) return std::nullopt;
        cell |= std::uint32_t(b) << (8 * k);
    }
    return cell;
}

}  // namespace

bool PixelColours::contains(std::uint16_t x, std::uint16_t y) const {
    const Tile* t = tile(x, y);
    return t && (t->cells[index(x, y)] >> 24) != UNSET;
}

std::optional<std::optional<Rgba>> PixelColours::find(std::uint16_t x, std::uint16_t y) const {
    const Tile* t = tile(x, y);
    if (!t) return std::nullopt;
    const std::size_t i = index(x, y);
    const std::uint32_t cell = t->cells[i];
    switch (cell >> 24) {
        case UNSET:
            return std::nullopt;
        case NONE:
            return std::optional<Rgba>();
        case ASIDE:
            return std::optional<Rgba>((*t->aside)[i]);
        default:
            return std::optional<Rgba>(Rgba{static_cast<float>(cell & 0xFF) / 255.0f,
                                            static_cast<float>((cell >> 8) & 0xFF) / 255.0f,
                                            static_cast<float>((cell >> 16) & 0xFF) / 255.0f, 1.0f});
    }
}

std::uint32_t& PixelColours::cell_for_set(std::uint16_t x, std::uint16_t y) {
    const std::uint32_t key = tile_key(x, y);
    if (key != last_key_) {
        const std::size_t ty = y >> TILE_SHIFT, tx = x >> TILE_SHIFT;
        if (ty >= rows_.size()) rows_.resize(ty + 1);
        auto& row = rows_[ty];
        if (tx >= row.size()) row.resize(tx + 1);
        auto& t = row[tx];
        if (!t) t = std::make_unique<Tile>();
        last_key_ = key;
        last_ = t.get();
    }
    std::uint32_t& cell = last_->cells[index(x, y)];
    if ((cell >> 24) == UNSET) ++size_;
    return cell;
}

void PixelColours::set_bytes(std::uint16_t x, std::uint16_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    cell_for_set(x, y) = (BYTES << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(g) << 8) | r;
}

void PixelColours::set_kept(std::uint16_t x, std::uint16_t y, std::uint32_t triangle) {
    cell_for_set(x, y) = (KEPT << 24) | (triangle & 0xFFFFFF);
}

void PixelColours::set(std::uint16_t x, std::uint16_t y, const std::optional<Rgba>& colour) {
    std::uint32_t& cell = cell_for_set(x, y);
    const std::size_t i = index(x, y);
    if (!colour) {
        cell = NONE << 24;
        return;
    }
    if (auto bytes = byte_cell(*colour)) {
        cell = (BYTES << 24) | *bytes;
        return;
    }
    if (!last_->aside) last_->aside = std::make_unique<std::array<Rgba, TILE * TILE>>();
    (*last_->aside)[i] = *colour;
    cell = ASIDE << 24;
}

// ---- Sampling ----

bool TriangleSampler::take_page_budget(std::uint64_t n) {
    return context::take_mesh_triangles(n);
}

std::optional<std::array<std::uint16_t, 4>> TriangleSampler::sampled_bounds() const {
    if (!sampled_) return std::nullopt;
    return std::array<std::uint16_t, 4>{min_x_, min_y_, max_x_, max_y_};
}

namespace {

std::uint16_t clamp_pixel(double v) {
    if (!(v > 0)) return 0;
    if (v >= 65535) return 65535;
    return static_cast<std::uint16_t>(v);
}

// clamp_pixel(std::floor(v)) and clamp_pixel(std::ceil(v)), without a call
// into the maths library: floor(v) is above 0 from v = 1 on, ceil(v) from
// any v above 0, and both are the truncation (ceil plus one when v is not
// whole) where v is positive.
inline std::uint16_t clamp_floor(double v) {
    if (!(v >= 1)) return 0;
    if (v >= 65535) return 65535;
    return static_cast<std::uint16_t>(v);
}
inline std::uint16_t clamp_ceil(double v) {
    if (!(v > 0)) return 0;
    if (v > 65534) return 65535;
    const auto t = static_cast<std::uint16_t>(v);
    return static_cast<std::uint16_t>(t + (static_cast<double>(t) < v ? 1 : 0));
}

// -1 for negative values and -0, +1 otherwise; 0 for NaN.
int sign_of(double v) {
    if (std::isnan(v)) return 0;
    return std::signbit(v) ? -1 : 1;
}

// std::fmin and std::fmax (a NaN gives way to the other value) without a
// call into the maths library; which zero of two comes out is immaterial
// to the bounds they make.
inline double least(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}
inline double greatest(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b > a ? b : a;
}

// A triangle's corners and positions, for the sampling shared by free-form
// triangles and the triangles of a patch grid.
const Point& corner(const Triangle& t, int k) { return t.corners[static_cast<std::size_t>(k)]; }
const Point& corner(const TriangleSampler::GridTriangle& t, int k) { return t.q[static_cast<std::size_t>(k)]; }
const Point& position(const Triangle& t, int k) { return k == 0 ? t.p0.position : k == 1 ? t.p1.position : t.p2.position; }
const Point& position(const TriangleSampler::GridTriangle& t, int k) { return t.q[static_cast<std::size_t>(k)]; }

// Sets what a triangle needs once its bounds hold pixels: a grid
// triangle's cached terms (a placed triangle has its own).
inline void complete(const Triangle&) {}
inline void complete(const TriangleSampler::GridTriangle& t) {
    const shading::BarycentricTerms d = shading::barycentric_terms(t.q[0], t.q[1], t.q[2]);
    t.d00 = d.d00;
    t.d01 = d.d01;
    t.d11 = d.d11;
}

// The barycentric colour at (x, y) of the triangle (p0, p1, p2) with the
// cached terms d00, d01, d11, as Triangle::interpolate computes it: `count`
// values from the vertex colours c0, c1, c2 (each `count` long) into `out`.
inline void interpolate_into(const Point& p0, const Point& p1, const Point& p2, double d00, double d01, double d11,
                             const float* c0, const float* c1, const float* c2, std::size_t count, double x,
                             double y, float* out) {
    const auto [f0, f1, f2] = shading::barycentric_weights(p0, p1, p2, {d00, d01, d11}, x, y);
    for (std::size_t k = 0; k < count; ++k) out[k] = c0[k] * f0 + c1[k] * f1 + c2[k] * f2;
}

}  // namespace

template <class T>
[[gnu::noinline]] bool TriangleSampler::accept(const T& t, std::uint16_t x, std::uint16_t y, bool inside) {
    bool more = true;
    if (inside) {
        const std::size_t before = stored_count();
        store(t, x, y);
        if (stored_count() == before) {
            if (recolour_left_ == 0)
                more = false;
            else
                --recolour_left_;
        }
    } else if (!stored(x, y)) {
        store(t, x, y);
    }
    if (!sampled_) {
        sampled_ = true;
        min_x_ = max_x_ = x;
        min_y_ = max_y_ = y;
        return more;
    }
    min_x_ = std::min(min_x_, x), max_x_ = std::max(max_x_, x);
    min_y_ = std::min(min_y_, y), max_y_ = std::max(max_y_, y);
    return more;
}

template <class T>
[[gnu::always_inline]] inline bool TriangleSampler::test_pixel(const T& t, std::uint16_t x, std::uint16_t y) {
    const Point &q0 = corner(t, 0), &q1 = corner(t, 1), &q2 = corner(t, 2);
    const double fx = x, fy = y;
    const int s0 = sign_of((fy - q0.y) * (q1.x - q0.x) - (fx - q0.x) * (q1.y - q0.y));
    if (s0 != 0 && s0 == sign_of((fy - q1.y) * (q2.x - q1.x) - (fx - q1.x) * (q2.y - q1.y)) &&
        s0 == sign_of((fy - q2.y) * (q0.x - q2.x) - (fx - q2.x) * (q0.y - q2.y)))
        return accept(t, x, y, true);
    const Point &p0 = position(t, 0), &p1 = position(t, 1), &p2 = position(t, 2);
    const double px = fx + 0.5 - p0.x, py = fy + 0.5 - p0.y;
    const double e1 = px * (p1.x - p0.x) + py * (p1.y - p0.y);
    const double e2 = px * (p2.x - p0.x) + py * (p2.y - p0.y);
    const double den = t.d00 * t.d11 - t.d01 * t.d01;
    const double n2 = t.d00 * e2 - t.d01 * e1, n1 = t.d11 * e1 - t.d01 * e2;
    // A weight whose quotient lies surely below -2 * WEIGHT_SLACK fails
    // without the division: with a normal, positive denominator the
    // bound's own rounding is far inside that margin.
    if (den >= CLEAR_DENOMINATOR) {
        const double bound = den * (2 * WEIGHT_SLACK);
        if (n2 < -bound || n1 < -bound) return true;
    }
    const double w2 = n2 / den;
    const double w1 = n1 / den;
    if (!(w2 >= -WEIGHT_SLACK && w1 >= -WEIGHT_SLACK && w1 + w2 <= 1 + WEIGHT_SLACK)) return true;
    return accept(t, x, y, false);
}

[[gnu::always_inline]] inline void TriangleSampler::credit(std::uint64_t& page_tests) {
    keeping_.reset();
    keep_pending_ = space_ && kept_count_ < KEPT_TRIANGLES;
    work_left_ = work_left_ > std::numeric_limits<std::uint64_t>::max() - WORK_PER_TRIANGLE
                     ? std::numeric_limits<std::uint64_t>::max()
                     : work_left_ + WORK_PER_TRIANGLE;
    page_tests = page_tests > std::numeric_limits<std::uint64_t>::max() - WORK_PER_TRIANGLE
                     ? std::numeric_limits<std::uint64_t>::max()
                     : page_tests + WORK_PER_TRIANGLE;
}

template <class T>
bool TriangleSampler::sample_placed(const T& t, std::uint64_t& page_tests) {
    const Point &c0 = corner(t, 0), &c1 = corner(t, 1), &c2 = corner(t, 2);
    Point lo, hi;
    // A sum that is not a number when any corner is not (or when infinities
    // of both signs meet, which the careful bounds take too).
    if (std::isnan(c0.x + c1.x + c2.x + c0.y + c1.y + c2.y)) {
        lo = {least(least(c0.x, c1.x), c2.x), least(least(c0.y, c1.y), c2.y)};
        hi = {greatest(greatest(c0.x, c1.x), c2.x), greatest(greatest(c0.y, c1.y), c2.y)};
        lo = {greatest(lo.x, lower_.x), greatest(lo.y, lower_.y)};
        hi = {greatest(least(hi.x, upper_.x), lo.x), greatest(least(hi.y, upper_.y), lo.y)};
    } else {
        // The same bounds with every value a number but perhaps the area's
        // (which then gives way, as `least` and `greatest` let it).
        auto low = [](double a, double b) { return b < a ? b : a; };
        auto high = [](double a, double b) { return b > a ? b : a; };
        lo = {low(low(c0.x, c1.x), c2.x), low(low(c0.y, c1.y), c2.y)};
        hi = {high(high(c0.x, c1.x), c2.x), high(high(c0.y, c1.y), c2.y)};
        lo = {high(lo.x, lower_.x), high(lo.y, lower_.y)};
        hi = {high(low(hi.x, upper_.x), lo.x), high(low(hi.y, upper_.y), lo.y)};
    }
    if (!(hi.x - lo.x > 0) || !(hi.y - lo.y > 0)) return true;
    complete(t);
    credit(page_tests);
    const auto spend = [&] {
        if (work_left_ == 0 || page_tests == 0) return false;
        --page_tests;
        --work_left_;
        return true;
    };
    const std::uint16_t y0 = clamp_floor(lo.y), y1 = clamp_ceil(hi.y);
    const std::uint16_t x0 = clamp_floor(lo.x), x1 = clamp_ceil(hi.x);
    const int width = x1 > x0 ? x1 - x0 : 0;
    const Point* c[3] = {&c0, &c1, &c2};
    for (std::uint32_t y = y0; y < y1; ++y) {
        const auto row = static_cast<std::uint16_t>(y);
        if (width == 0) {
            if (!spend()) return false;
            continue;
        }
        if (width < 3) {
            for (std::uint32_t x = x0; x < x1; ++x) {
                if (!spend()) return false;
                if (!test_pixel(t, static_cast<std::uint16_t>(x), row)) return false;
            }
            continue;
        }
        std::uint16_t xs = x0, xe = x1;
        {
            const double yl = y - ROW_SLACK, yh = y + 0.5 + ROW_SLACK;
            double mn = std::numeric_limits<double>::infinity(), mx = -mn;
            bool any = false;
            auto take = [&](double x) {
                any = true;
                mn = least(mn, x);
                mx = greatest(mx, x);
            };
            for (int k = 0; k < 3; ++k) {
                const Point a = *c[k], b = *c[(k + 1) % 3];
                if (a.y != b.y) {
                    for (double line : {yl, yh}) {
                        const double s = (line - a.y) / (b.y - a.y);
                        if (s >= 0 && s <= 1) take(a.x + s * (b.x - a.x));
                    }
                }
                if (a.y >= yl && a.y <= yh) take(a.x);
            }
            if (any) {
                xs = std::max(x0, clamp_floor(mn - 0.5 - ROW_SLACK));
                const std::uint16_t f = clamp_floor(mx + ROW_SLACK);
                xe = std::min<std::uint16_t>(x1, f == 65535 ? 65535 : f + 1);
            }
            if (!any || xs >= xe) {
                if (!spend()) return false;
                continue;
            }
        }
        for (std::uint32_t x = xs; x < xe; ++x) {
            if (!spend()) return false;
            if (!test_pixel(t, static_cast<std::uint16_t>(x), row)) return false;
        }
    }
    return true;
}

[[gnu::always_inline]] inline bool TriangleSampler::sample_grid_triangle(const GridTriangle& t,
                                                                      std::uint64_t& page_tests) {
    const Point &c0 = t.q[0], &c1 = t.q[1], &c2 = t.q[2];
    if (std::isnan(c0.x + c1.x + c2.x + c0.y + c1.y + c2.y)) return sample_placed(t, page_tests);
    // The bounds of `sample_placed` with every corner a number.
    auto low = [](double a, double b) { return b < a ? b : a; };
    auto high = [](double a, double b) { return b > a ? b : a; };
    const double lx = high(low(low(c0.x, c1.x), c2.x), lower_.x), ly = high(low(low(c0.y, c1.y), c2.y), lower_.y);
    const double hx = high(low(high(high(c0.x, c1.x), c2.x), upper_.x), lx);
    const double hy = high(low(high(high(c0.y, c1.y), c2.y), upper_.y), ly);
    if (!(hx - lx > 0) || !(hy - ly > 0)) return true;
    const std::uint16_t x0 = clamp_floor(lx), x1 = clamp_ceil(hx);
    if (x1 <= x0 || x1 - x0 > 2) return sample_placed(t, page_tests);
    // One or two columns: every pixel of the bounds is tested.
    const std::uint16_t y0 = clamp_floor(ly), y1 = clamp_ceil(hy);
    complete(t);
    credit(page_tests);
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            if (work_left_ == 0 || page_tests == 0) return false;
            --page_tests;
            --work_left_;
            if (!test_pixel(t, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y))) return false;
        }
    return true;
}

bool TriangleSampler::sample_one(const Triangle& t) { return sample_placed(t, context::PAGE_BUDGETS.mesh_tests_left); }

bool TriangleSampler::sample_owned(std::vector<Triangle>& triangles, const Affine& transform) {
    if (!take_page_budget(triangles.size())) return false;
    bool ok = true;
    for (Triangle& t : triangles) {
        for (auto* v : {&t.p0, &t.p1, &t.p2}) v->position = transform.apply(v->position);
        t.place();
        if (!sample_one(t)) {
            ok = false;
            break;
        }
    }
    triangles.clear();
    return ok;
}

namespace {

// A triangle's credit and its n tests (at most its credit) on the copies of
// the work and the page's tests: what `credit` and the tests' spending
// leave, the copies lying far below the saturating end.
[[gnu::always_inline]] inline bool spend_quickly(std::uint64_t n, std::uint64_t& work, std::uint64_t& tests) {
    if (work < n || tests < n) return false;
    work += WORK_PER_TRIANGLE - n;
    tests += WORK_PER_TRIANGLE - n;
    return true;
}

// Whether (x, y) lies outside an edge of the triangle q (`turn` its
// orientation's sign) by more than `reach`.
bool outside_by(const Point* q, double turn, double reach, double x, double y) {
    for (int k = 0; k < 3; ++k) {
        const Point &p = q[k], &n = q[(k + 1) % 3];
        const double ex = n.x - p.x, ey = n.y - p.y;
        const double f = (ex * (y - p.y) - ey * (x - p.x)) * turn;
        if (f < 0 && f * f > reach * reach * (ex * ex + ey * ey)) return true;
    }
    return false;
}

}  // namespace

bool TriangleSampler::pass_over_pixels(const Point* q, Point lo, Point hi, double e, double cross,
                                       std::uint64_t& work, std::uint64_t& tests) {
    // The pixel range: the first row and column from the truncations of
    // the lower ends (which agree within the rounding), the ends from those
    // of the upper ends (which agree, neither a whole number).
    const auto agree = [&](double lower_end, double upper_end, std::int32_t& from, std::int32_t& to) {
        from = static_cast<std::int32_t>(lower_end - e);
        to = static_cast<std::int32_t>(upper_end + e);
        return from == static_cast<std::int32_t>(lower_end + e) && to == static_cast<std::int32_t>(upper_end - e) &&
               upper_end - e > to && to - from <= 1;
    };
    std::int32_t x0, x1, y0, y1;
    if (!agree(lo.x, hi.x, x0, x1) || !agree(lo.y, hi.y, y0, y1)) return false;
    const double size = (hi.x - lo.x) + (hi.y - lo.y);
    const double reach = QUICK_REACH * size + 2 * e;
    const double turn = cross > 0 ? 1 : -1;
    double ex[3], ey[3], bound[3];
    for (int k = 0; k < 3; ++k) {
        const Point &p = q[k], &n = q[(k + 1) % 3];
        ex[k] = n.x - p.x, ey[k] = n.y - p.y;
        bound[k] = reach * reach * (ex[k] * ex[k] + ey[k] * ey[k]);
    }
    // Beyond the reach from the bounds, or outside an edge by more.
    const auto far = [&](double x, double y) {
        if (lo.x - x > reach || x - hi.x > reach || lo.y - y > reach || y - hi.y > reach) return true;
        for (int k = 0; k < 3; ++k) {
            const double f = (ex[k] * (y - q[k].y) - ey[k] * (x - q[k].x)) * turn;
            if (f < 0 && f * f > bound[k]) return true;
        }
        return false;
    };
    for (std::int32_t y = y0; y <= y1; ++y)
        for (std::int32_t x = x0; x <= x1; ++x)
            if (!far(x, y) || !far(x + 0.5, y + 0.5)) return false;
    return spend_quickly(std::uint64_t(x1 - x0 + 1) * std::uint64_t(y1 - y0 + 1), work, tests);
}

[[gnu::always_inline]] inline bool TriangleSampler::pass_quickly(const Point& a, const Point& b, const Point& c,
                                                               double rounding, bool inside, std::uint64_t& work,
                                                               std::uint64_t& tests) {
#if defined(__SSE2__)
    // x and y in the two lanes of one register. The spread corners as
    // placed from the device grid: within `rounding` of the ones
    // `sample_grid` places.
    const __m128d pa = _mm_loadu_pd(&a.x), pb = _mm_loadu_pd(&b.x), pc = _mm_loadu_pd(&c.x);
    const __m128d mid = _mm_mul_pd(_mm_add_pd(_mm_add_pd(pa, pb), pc), _mm_set1_pd(0.3333333333333333));
    const __m128d s = _mm_set1_pd(shading::PATCH_TRIANGLE_SPREAD);
    const __m128d q0 = _mm_add_pd(mid, _mm_mul_pd(s, _mm_sub_pd(pa, mid)));
    const __m128d q1 = _mm_add_pd(mid, _mm_mul_pd(s, _mm_sub_pd(pb, mid)));
    const __m128d q2 = _mm_add_pd(mid, _mm_mul_pd(s, _mm_sub_pd(pc, mid)));
    const __m128d lo = _mm_min_pd(_mm_min_pd(q0, q1), q2), hi = _mm_max_pd(_mm_max_pd(q0, q1), q2);
    const __m128d e = _mm_set1_pd(rounding);
    const __m128d lo_e = _mm_sub_pd(lo, e), hi_e = _mm_add_pd(hi, e);
    // The bounds inside the area, above 0 and below the last pixel, with
    // room for the rounding (sure for every triangle of `inside`'s patch):
    // `sample_placed`'s bounds are then the corners' own, and one pixel
    // holds them when the truncations of their ends agree.
    __m128d sure = _mm_cmpgt_pd(_mm_sub_pd(hi, lo), _mm_add_pd(e, e));
    if (!inside) {
        const __m128d lower = _mm_loadu_pd(&lower_.x), upper = _mm_loadu_pd(&upper_.x);
        sure = _mm_and_pd(sure, _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(lo_e, lower), _mm_cmpge_pd(lo_e, _mm_setzero_pd())),
                                           _mm_and_pd(_mm_cmplt_pd(hi_e, upper),
                                                      _mm_cmple_pd(hi_e, _mm_set1_pd(65534)))));
    }
    if (_mm_movemask_pd(sure) != 3) return false;
    // The triangle's shape: its edges from the first corner, the sine
    // between them and its area clear of the rounding.
    const __m128d u = _mm_sub_pd(q1, q0), v = _mm_sub_pd(q2, q0);
    const __m128d uu = _mm_mul_pd(u, u), vv = _mm_mul_pd(v, v);
    const double d00 = _mm_cvtsd_f64(uu) + _mm_cvtsd_f64(_mm_unpackhi_pd(uu, uu));
    const double d11 = _mm_cvtsd_f64(vv) + _mm_cvtsd_f64(_mm_unpackhi_pd(vv, vv));
    const __m128d uv = _mm_mul_pd(u, _mm_shuffle_pd(v, v, 1));
    const double cross = _mm_cvtsd_f64(uv) - _mm_cvtsd_f64(_mm_unpackhi_pd(uv, uv));
    const __m128d span = _mm_sub_pd(hi, lo);
    const double size = _mm_cvtsd_f64(span) + _mm_cvtsd_f64(_mm_unpackhi_pd(span, span));
    if (!(d00 >= QUICK_MIN_EDGE2 && d11 >= QUICK_MIN_EDGE2 && cross * cross >= QUICK_SHAPE * d00 * d11 &&
          std::fabs(cross) > size * (10 * rounding + 1e-10)))
        return false;
    const __m128i cell = _mm_cvttpd_epi32(lo_e);
    if ((_mm_movemask_epi8(_mm_cmpeq_epi32(cell, _mm_cvttpd_epi32(hi_e))) & 0xFF) != 0xFF) {
        Point q[3], low, high;
        _mm_storeu_pd(&q[0].x, q0);
        _mm_storeu_pd(&q[1].x, q1);
        _mm_storeu_pd(&q[2].x, q2);
        _mm_storeu_pd(&low.x, lo);
        _mm_storeu_pd(&high.x, hi);
        return pass_over_pixels(q, low, high, rounding, cross, work, tests);
    }
    // The one pixel's integer point (below and left of the triangle) and
    // centre both far from it.
    const double reach = QUICK_REACH * size + 2 * rounding;
    const __m128d point = _mm_cvtepi32_pd(cell);
    const __m128d from_point = _mm_sub_pd(lo, point);
    const __m128d centre = _mm_add_pd(point, _mm_set1_pd(0.5));
    const __m128d from_centre = _mm_max_pd(_mm_sub_pd(lo, centre), _mm_sub_pd(centre, hi));
    const __m128d r = _mm_set1_pd(reach);
    if (_mm_movemask_pd(_mm_cmpgt_pd(from_point, r)) == 0 || _mm_movemask_pd(_mm_cmpgt_pd(from_centre, r)) == 0) {
        // Nearer than that to the bounds: far from the triangle when
        // outside one of its edges by more than the reach.
        Point q[3];
        _mm_storeu_pd(&q[0].x, q0);
        _mm_storeu_pd(&q[1].x, q1);
        _mm_storeu_pd(&q[2].x, q2);
        const double turn = cross > 0 ? 1 : -1;
        const auto outside = [&](double x, double y) { return outside_by(q, turn, reach, x, y); };
        const double px = _mm_cvtsd_f64(point), py = _mm_cvtsd_f64(_mm_unpackhi_pd(point, point));
        if (!outside(px, py) || !outside(px + 0.5, py + 0.5)) return false;
    }
    return spend_quickly(1, work, tests);
#else
    (void)a, (void)b, (void)c, (void)rounding, (void)inside, (void)work, (void)tests;
    return false;
#endif
}

template <class Patch>
bool TriangleSampler::sample_grid(const Patch& patch, const Affine& transform) {
    if (!grid_colours_.reset(patch.c)) {
        std::vector<Triangle> batch;
        patch.to_triangles(batch);
        return sample_owned(batch, transform);
    }
    if (!take_page_budget(shading::TRIANGLES_PER_PATCH)) return false;
    patch.grid_points(grid_points_);
    const auto& g = grid_points_;
    std::uint64_t& page_tests = context::PAGE_BUDGETS.mesh_tests_left;
    // The grid placed on the device for the quick pass, and the bound of
    // its corners' rounding; no quick pass where a coordinate is not a
    // number or far out.
    const auto& m = transform.m;
    double largest = 0, placed = 0;
    // The placed grid's bounds.
    Point grid_low{0, 0}, grid_high{-1, -1};
#if defined(__SSE2__)
    {
        // `Affine::apply` with x and y in the two lanes of one register.
        const __m128d ac = _mm_set_pd(m[1], m[0]), bd = _mm_set_pd(m[3], m[2]), ef = _mm_set_pd(m[5], m[4]);
        const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
        const __m128d limit = _mm_set1_pd(QUICK_COORDINATE_LIMIT);
        __m128d grid_top = _mm_setzero_pd(), placed_top = _mm_setzero_pd(), near = _mm_cmpeq_pd(limit, limit);
        __m128d least = _mm_set1_pd(std::numeric_limits<double>::infinity());
        __m128d most = _mm_set1_pd(-std::numeric_limits<double>::infinity());
        for (int k = 0; k < shading::PATCH_GRID * shading::PATCH_GRID; ++k) {
            const __m128d p = _mm_loadu_pd(&g[k].x);
            const __m128d d = _mm_add_pd(
                _mm_add_pd(_mm_mul_pd(ac, _mm_unpacklo_pd(p, p)), _mm_mul_pd(bd, _mm_unpackhi_pd(p, p))), ef);
            _mm_storeu_pd(&device_points_[k].x, d);
            const __m128d size = _mm_and_pd(d, magnitude);
            grid_top = _mm_max_pd(grid_top, _mm_and_pd(p, magnitude));
            placed_top = _mm_max_pd(placed_top, size);
            near = _mm_and_pd(near, _mm_cmple_pd(size, limit));
            least = _mm_min_pd(least, d);
            most = _mm_max_pd(most, d);
        }
        _mm_storeu_pd(&grid_low.x, least);
        _mm_storeu_pd(&grid_high.x, most);
        largest = std::max(_mm_cvtsd_f64(grid_top), _mm_cvtsd_f64(_mm_unpackhi_pd(grid_top, grid_top)));
        placed = std::max(_mm_cvtsd_f64(placed_top), _mm_cvtsd_f64(_mm_unpackhi_pd(placed_top, placed_top)));
        if (_mm_movemask_pd(near) != 3) largest = NAN;
    }
#else
    for (int k = 0; k < shading::PATCH_GRID * shading::PATCH_GRID; ++k) {
        const Point d = transform.apply(g[k]);
        device_points_[k] = d;
        largest = std::max({largest, std::fabs(g[k].x), std::fabs(g[k].y)});
        placed = std::max({placed, std::fabs(d.x), std::fabs(d.y)});
        if (!(std::fabs(d.x) <= QUICK_COORDINATE_LIMIT && std::fabs(d.y) <= QUICK_COORDINATE_LIMIT)) largest = NAN;
    }
#endif
    const double magnitude =
        largest * (std::fabs(m[0]) + std::fabs(m[1]) + std::fabs(m[2]) + std::fabs(m[3])) + std::fabs(m[4]) +
        std::fabs(m[5]) + placed;
    const double rounding = QUICK_ROUNDING * magnitude;
    const bool quick = rounding <= QUICK_ROUNDING_LIMIT && std::isfinite(lower_.x + lower_.y + upper_.x + upper_.y) &&
                       work_left_ <= QUICK_COUNT_LIMIT && page_tests <= QUICK_COUNT_LIMIT;
    // Whether every spread corner (within 2.5% of its triangle's size, and
    // its rounding, of the grid's bounds) surely lies inside the area, above
    // 0 and below the last pixel.
    const double reach_x = 0.03 * (grid_high.x - grid_low.x) + 3 * rounding;
    const double reach_y = 0.03 * (grid_high.y - grid_low.y) + 3 * rounding;
    const bool inside = quick && grid_low.x - reach_x > lower_.x && grid_low.y - reach_y > lower_.y &&
                        grid_low.x - reach_x >= 0 && grid_low.y - reach_y >= 0 &&
                        grid_high.x + reach_x < upper_.x && grid_high.y + reach_y < upper_.y &&
                        grid_high.x + reach_x <= 65534 && grid_high.y + reach_y <= 65534;
    const auto& dev = device_points_;
    // The work and the page's tests as triangles passed over leave them,
    // written back before any other triangle is sampled.
    std::uint64_t work = work_left_, tests = page_tests, passed = 0;
    const auto pass = [&](int a, int b, int c) __attribute__((always_inline)) {
        if (!quick || !pass_quickly(dev[a], dev[b], dev[c], rounding, inside, work, tests)) return false;
        ++passed;
        return true;
    };
    const auto write_back = [&] {
        work_left_ = work;
        page_tests = tests;
        quick_triangles_ += passed;
        passed = 0;
    };
    GridTriangle t;
    t.colours = &grid_colours_;
#if defined(__SSE2__)
    // `spread_triangle` and `Affine::apply` with x and y in the two lanes
    // of one register: the same products and sums, in the same order.
    const __m128d ac = _mm_set_pd(m[1], m[0]), bd = _mm_set_pd(m[3], m[2]), ef = _mm_set_pd(m[5], m[4]);
    const __m128d third = _mm_set1_pd(0.3333333333333333), spread = _mm_set1_pd(shading::PATCH_TRIANGLE_SPREAD);
    const auto place = [&](__m128d q, __m128d mid, Point& out) {
        const __m128d p = _mm_add_pd(mid, _mm_mul_pd(spread, _mm_sub_pd(q, mid)));
        const __m128d r = _mm_add_pd(
            _mm_add_pd(_mm_mul_pd(ac, _mm_unpacklo_pd(p, p)), _mm_mul_pd(bd, _mm_unpackhi_pd(p, p))), ef);
        _mm_storeu_pd(&out.x, r);
    };
    const auto place_corners = [&](int a, int b, int c) __attribute__((always_inline)) {
        const __m128d qa = _mm_loadu_pd(&g[a].x), qb = _mm_loadu_pd(&g[b].x), qc = _mm_loadu_pd(&g[c].x);
        const __m128d mid = _mm_mul_pd(_mm_add_pd(_mm_add_pd(qa, qb), qc), third);
        place(qa, mid, t.q[0]);
        place(qb, mid, t.q[1]);
        place(qc, mid, t.q[2]);
    };
#else
    const auto place_corners = [&](int a, int b, int c) __attribute__((always_inline)) {
        const auto spread = shading::spread_triangle(g[a], g[b], g[c]);
        t.q = {transform.apply(spread[0]), transform.apply(spread[1]), transform.apply(spread[2])};
    };
#endif
    const auto sample = [&](int a, int b, int c) __attribute__((always_inline)) {
        if (pass(a, b, c)) return true;
        write_back();
        place_corners(a, b, c);
        t.g = {a, b, c};
        const bool more = sample_grid_triangle(t, page_tests);
        work = work_left_;
        tests = page_tests;
        return more;
    };
    // Cell after cell with j varying fastest, the two triangles of each in
    // `grid_triangle`'s order.
    for (int i = 0; i + 1 < shading::PATCH_GRID; ++i)
        for (int j = 0; j + 1 < shading::PATCH_GRID; ++j) {
            const int at = i * shading::PATCH_GRID + j;
            if (!sample(at, at + shading::PATCH_GRID, at + 1) ||
                !sample(at + shading::PATCH_GRID, at + shading::PATCH_GRID + 1, at + 1)) {
                write_back();
                return false;
            }
        }
    write_back();
    return true;
}

bool TriangleSampler::sample_patch(const shading::CoonsPatch& patch, const Affine& transform) {
    return sample_grid(patch, transform);
}
bool TriangleSampler::sample_patch(const shading::TensorProductPatch& patch, const Affine& transform) {
    return sample_grid(patch, transform);
}

TriangleSampler::Kept& TriangleSampler::add_kept() {
    if (kept_count_ % KEPT_CHUNK == 0) kept_.push_back(std::make_unique<std::array<Kept, KEPT_CHUNK>>());
    keeping_ = static_cast<std::uint32_t>(kept_count_);
    return kept(static_cast<std::uint32_t>(kept_count_++));
}

void TriangleSampler::keep(const Triangle& t) {
    const std::size_t count = t.p0.color.size();
    // A triangle of more values is coloured as its pixels are found.
    if (count > shading::PATCH_GRID_VALUES) return;
    Kept& k = add_kept();
    k.p = {t.p0.position, t.p1.position, t.p2.position};
    k.d00 = t.d00, k.d01 = t.d01, k.d11 = t.d11;
    k.count = count;
    const Values* colours[3] = {&t.p0.color, &t.p1.color, &t.p2.color};
    for (int v = 0; v < 3; ++v)
        for (std::size_t j = 0; j < count; ++j) k.c[v][j] = j < colours[v]->size() ? (*colours[v])[j] : 0.0f;
}

void TriangleSampler::keep(const GridTriangle& t) {
    Kept& k = add_kept();
    k.p = t.q;
    k.d00 = t.d00, k.d01 = t.d01, k.d11 = t.d11;
    k.count = t.colours->count();
    for (int v = 0; v < 3; ++v) std::copy_n(t.colours->at(t.g[static_cast<std::size_t>(v)]), k.count, k.c[v].begin());
}

// ---- Evaluation ----

namespace gradient_detail {

// Sentinel of "no parameter".
constexpr float NO_T = std::numeric_limits<float>::lowest();

// The terms of a radial shading's quadratic that do not depend on the
// point, in single precision as `radial_t` forms them.
struct RadialTerms {
    float cx, cy, r0, dr, a, r0_dr, r0_r0, four_a, two_a;
    bool extend_before, extend_after;

    explicit RadialTerms(const gradient::EncodedRadialAxialShading& g)
        : cx(static_cast<float>(g.cx)), cy(static_cast<float>(g.cy)), r0(static_cast<float>(g.r0)),
          dr(static_cast<float>(g.r1) - r0), a(cx * cx + cy * cy - dr * dr), r0_dr(r0 * dr), r0_r0(r0 * r0),
          four_a(4.0f * a), two_a(2.0f * a), extend_before(g.extend_before), extend_after(g.extend_after) {}
};

[[gnu::always_inline]] inline float radial_t(const RadialTerms& g, float x, float y) {
    const float cx = g.cx, cy = g.cy, r0 = g.r0, dr = g.dr, a = g.a;
    auto r = [&](float s) { return r0 + dr * s; };
    const float b = -2.0f * (x * cx + y * cy + g.r0_dr);
    const float c = x * x + y * y - g.r0_r0;
    const float d = b * b - g.four_a * c;
    if (d < 0) return NO_T;
    if (std::fabs(a) < 1e-6f) {
        if (std::fabs(b) < 1e-6f) return NO_T;
        const float t = -c / b;
        if ((t < 0 && !g.extend_before) || (t > 1 && !g.extend_after) || r(t) < 0) return NO_T;
        return t;
    }
    const float sq = std::sqrt(d);
    const float first = (-b - sq) / g.two_a, second = (-b + sq) / g.two_a;
    float hi = first, lo = first;
    if (!std::isnan(second)) {
        hi = std::max(first, second);
        lo = std::min(first, second);
    }
    const bool lo_usable = (lo >= 0 || g.extend_before) && r(lo) >= 0;
    if (!lo_usable) {
        if (hi > 1 && !g.extend_after) return NO_T;
        if (r(hi) < 0) return NO_T;
        return hi;
    }
    if (hi > 1 && !g.extend_after) return lo;
    return r(hi) >= 0 ? hi : lo;
}

// The parameter at (x, y), clamped to [0, 1] where the shading extends and
// NO_T where it leaves the point unpainted.
[[gnu::always_inline]] inline float clamped_t(const gradient::EncodedRadialAxialShading& g, const RadialTerms& terms,
                                              double x, double y) {
    float t = g.radial ? radial_t(terms, static_cast<float>(x), static_cast<float>(y)) : static_cast<float>(x);
    if (t == NO_T) return NO_T;
    if (t < 0) {
        if (!g.extend_before) return NO_T;
        t = 0;
    } else if (t > 1) {
        if (!g.extend_after) return NO_T;
        t = 1;
    }
    return t;
}

// `clamped_t` at `count` points of a radial shading, the first (x, y) and
// each the last plus (dx, dy), into `ts`: the points are stepped as a
// caller stepping them one by one would, and four at a time take the very
// steps of `radial_t` and `clamped_t` on four lanes (each product, sum,
// root and quotient rounded alike; the comparisons and choices made by
// masks), where SSE2 is at hand and the quadratic is not of the near-linear
// kind. Points are taken at most PARAMETER_BLOCK at a time.
inline constexpr std::size_t PARAMETER_BLOCK = 64;
inline void radial_ts(const gradient::EncodedRadialAxialShading& g, const RadialTerms& terms, double x, double y,
                      double dx, double dy, std::size_t count, float* ts) {
    std::size_t i = 0;
#if defined(__SSE2__)
    if (!(std::fabs(terms.a) < 1e-6f)) {
        const __m128 cx = _mm_set1_ps(terms.cx), cy = _mm_set1_ps(terms.cy), r0 = _mm_set1_ps(terms.r0);
        const __m128 dr = _mm_set1_ps(terms.dr), r0_dr = _mm_set1_ps(terms.r0_dr), r0_r0 = _mm_set1_ps(terms.r0_r0);
        const __m128 four_a = _mm_set1_ps(terms.four_a), two_a = _mm_set1_ps(terms.two_a);
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), minus_two = _mm_set1_ps(-2.0f);
        const __m128 no_t = _mm_set1_ps(NO_T), sign = _mm_set1_ps(-0.0f);
        const __m128 before = _mm_castsi128_ps(_mm_set1_epi32(g.extend_before ? -1 : 0));
        const __m128 after = _mm_castsi128_ps(_mm_set1_epi32(g.extend_after ? -1 : 0));
        const auto pick = [](__m128 mask, __m128 yes, __m128 no) {
            return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
        };
        for (; i + 4 <= count; i += 4) {
            alignas(16) float xs[4], ys[4];
            for (int k = 0; k < 4; ++k, x += dx, y += dy) xs[k] = static_cast<float>(x), ys[k] = static_cast<float>(y);
            const __m128 px = _mm_load_ps(xs), py = _mm_load_ps(ys);
            const __m128 b =
                _mm_mul_ps(minus_two, _mm_add_ps(_mm_add_ps(_mm_mul_ps(px, cx), _mm_mul_ps(py, cy)), r0_dr));
            const __m128 c = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(px, px), _mm_mul_ps(py, py)), r0_r0);
            const __m128 d = _mm_sub_ps(_mm_mul_ps(b, b), _mm_mul_ps(four_a, c));
            const __m128 no_root = _mm_cmplt_ps(d, zero);
            const __m128 sq = _mm_sqrt_ps(d);
            const __m128 minus_b = _mm_xor_ps(b, sign);
            const __m128 first = _mm_div_ps(_mm_sub_ps(minus_b, sq), two_a);
            const __m128 second = _mm_div_ps(_mm_add_ps(minus_b, sq), two_a);
            // std::max(first, second) and std::min(first, second), or both
            // first where second is NaN.
            const __m128 second_nan = _mm_cmpunord_ps(second, second);
            const __m128 hi = pick(second_nan, first, pick(_mm_cmplt_ps(first, second), second, first));
            const __m128 lo = pick(second_nan, first, pick(_mm_cmplt_ps(second, first), second, first));
            const __m128 r_lo = _mm_add_ps(_mm_mul_ps(dr, lo), r0), r_hi = _mm_add_ps(_mm_mul_ps(dr, hi), r0);
            const __m128 lo_usable = _mm_and_ps(_mm_or_ps(_mm_cmpge_ps(lo, zero), before), _mm_cmpge_ps(r_lo, zero));
            const __m128 hi_past = _mm_andnot_ps(after, _mm_cmpgt_ps(hi, one));
            const __m128 without_lo = pick(_mm_or_ps(hi_past, _mm_cmplt_ps(r_hi, zero)), no_t, hi);
            const __m128 with_lo = pick(hi_past, lo, pick(_mm_cmpge_ps(r_hi, zero), hi, lo));
            const __m128 t = pick(no_root, no_t, pick(lo_usable, with_lo, without_lo));
            // The clamps of `clamped_t`.
            const __m128 none = _mm_cmpeq_ps(t, no_t);
            const __m128 below = _mm_cmplt_ps(t, zero), above = _mm_cmpgt_ps(t, one);
            __m128 clamped = pick(above, pick(after, one, no_t), t);
            clamped = pick(below, pick(before, zero, no_t), clamped);
            _mm_storeu_ps(ts + i, pick(none, no_t, clamped));
        }
    }
#endif
    for (; i < count; ++i, x += dx, y += dy) ts[i] = clamped_t(g, terms, x, y);
}

}  // namespace gradient_detail

}  // namespace lurra_interpret::encode

namespace lurra_interpret::gradient {

std::optional<float> EncodedRadialAxialShading::parameter(double x, double y) const {
    const float t = encode::gradient_detail::clamped_t(*this, encode::gradient_detail::RadialTerms(*this), x, y);
    if (t == encode::gradient_detail::NO_T) return std::nullopt;
    return t;
}

}  // namespace lurra_interpret::gradient

namespace lurra_interpret::encode {

namespace {

// The first `count` values of one exponential function at `t`, as its eval
// computes them (Domain and Range clamps included); the number of values.
[[gnu::always_inline]] inline std::size_t exponential_into(const function::type2::Type2& e, float t, float* out,
                                                           std::size_t count) {
    float x = t;
    e.clamper.clamp_input({&x, 1});
    const float p = e.n == 1.0f ? x : std::pow(x, e.n);
    const std::size_t k = std::min({e.c0.size(), e.c1.size(), count});
    const auto& range = e.clamper.range;
    const std::size_t clamped = range ? std::min(k, range->size()) : 0;
    for (std::size_t j = 0; j < k; ++j) {
        float v = e.c0[j] + p * (e.c1[j] - e.c0[j]);
        if (j < clamped) {
            v = function::clamp_to_range(v, (*range)[j].first, (*range)[j].second);
        }
        out[j] = v;
    }
    return k;
}

// ColorSpace::to_rgba at opacity 1 of one tint of a Separation (or a
// DeviceN of one colorant) whose tint transform is one exponential function
// into a device space: the alternate's components computed in place and
// converted as the general path converts them. Nothing for other spaces.
// The exponential tint transform of a Separation (or a DeviceN of one
// colorant) and the working space of its alternate; nulls for other spaces
// and other transforms.
[[gnu::always_inline]] inline std::pair<const function::type2::Type2*, const color::ColorSpace*> exponential_tint_parts(
    const color::ColorSpace& space) {
    const function::Function* transform = nullptr;
    const color::ColorSpace* alternate = nullptr;
    if (space.kind() == color::ColorSpaceKind::Separation) {
        const auto& s = std::get<color::Separation>(space.type().payload);
        if (s.all || s.none || !s.tint) return {};
        transform = &*s.tint, alternate = &s.alternate;
    } else if (space.kind() == color::ColorSpaceKind::DeviceN) {
        const auto& d = std::get<color::DeviceN>(space.type().payload);
        if (d.all_none || d.colorants != 1 || !d.tint) return {};
        transform = &*d.tint, alternate = &d.alternate;
    } else {
        return {};
    }
    const auto* e = std::get_if<function::type2::Type2>(&transform->type().value);
    if (!e) return {};
    return {e, &alternate->working()};
}

// The transform of a tint `exponential_tint` converts into DeviceCMYK; null
// for any other space.
const function::type2::Type2* cmyk_exponential_tint(const color::ColorSpace& space) {
    const auto [e, device] = exponential_tint_parts(space);
    return e && device->kind() == color::ColorSpaceKind::DeviceCMYK ? e : nullptr;
}

std::optional<Rgba> exponential_tint(const color::ColorSpace& space, float tint) {
    const auto [e, working] = exponential_tint_parts(space);
    if (!e) return std::nullopt;
    const color::ColorSpace& device = *working;
    const auto kind = device.kind();
    const std::size_t ac = kind == color::ColorSpaceKind::DeviceCMYK  ? 4
                           : kind == color::ColorSpaceKind::DeviceRGB ? 3
                           : kind == color::ColorSpaceKind::DeviceGray ? 1
                                                                       : 0;
    if (ac == 0) return std::nullopt;
    float values[4] = {0, 0, 0, 0};
    exponential_into(*e, tint, values, ac);
    std::uint8_t bytes[4], rgb[3];
    for (std::size_t j = 0; j < ac; ++j) bytes[j] = color::to_byte(values[j]);
    if (ac == 4) {
        if (!color::icc::cmyk_transform().convert_single(bytes, rgb)) return Rgba{0, 0, 0, 1};
    } else if (ac == 3) {
        rgb[0] = bytes[0], rgb[1] = bytes[1], rgb[2] = bytes[2];
    } else {
        rgb[0] = rgb[1] = rgb[2] = bytes[0];
    }
    return Rgba{rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f};
}

// ColorSpace::to_rgba at opacity 1 of a Separation or DeviceN colour. Kept
// out of line and reached by a tail call, so the device spaces' conversions
// in `opaque_rgba` need no frame of their own.
[[gnu::noinline]] Rgba tint_rgba(const color::ColorSpace& space, std::span<const float> v) {
    if (v.size() == 1)
        if (auto tinted = exponential_tint(space, v[0])) return *tinted;
    return space.to_rgba(v, 1.0f, false);
}

// ColorSpace::to_rgba at opacity 1, with the device grey and RGB spaces
// (whose conversion quantises each component to a byte) done inline and
// DeviceCMYK through the CMYK transform's shading table.
Rgba opaque_rgba(const color::ColorSpace& space, std::span<const float> v) {
    const auto kind = space.kind();
    if (kind == color::ColorSpaceKind::DeviceCMYK && v.size() == 4) {
        const std::uint8_t inks[4] = {color::to_byte(v[0]), color::to_byte(v[1]), color::to_byte(v[2]),
                                      color::to_byte(v[3])};
        std::uint8_t rgb[3];
        color::icc::cmyk_transform().convert_shading_colour(inks, rgb);
        return {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f};
    }
    if (kind == color::ColorSpaceKind::DeviceRGB && v.size() == 3)
        return {color::to_byte(v[0]) / 255.0f, color::to_byte(v[1]) / 255.0f,
                color::to_byte(v[2]) / 255.0f, 1.0f};
    if (kind == color::ColorSpaceKind::DeviceGray && v.size() == 1) {
        const float g = color::to_byte(v[0]) / 255.0f;
        return {g, g, g, 1.0f};
    }
    // Separation and DeviceN are the last kinds, told by one comparison
    // (tint_rgba gives any other kind to to_rgba as it is).
    if (kind >= color::ColorSpaceKind::Separation) return tint_rgba(space, v);
    return space.to_rgba(v, 1.0f, false);
}
Rgba opaque_rgba(const color::ColorSpace& space, const Values& v) { return opaque_rgba(space, v.span()); }

// The colour of one exponential function in a device grey or RGB space,
// computed as Function::eval and to_rgba compute it but without building
// their lists: nothing when the shading is not of that form. Inlined into
// each caller: it runs once a pixel.
[[gnu::always_inline]] inline std::optional<Rgba> direct_exponential(const shading::ShadingFunction& f, float t,
                                                              const color::ColorSpace& space) {
    const auto* single = f.single();
    const auto* e = single ? std::get_if<function::type2::Type2>(&single->type().value) : nullptr;
    if (!e) return std::nullopt;
    const auto kind = space.kind();
    const std::size_t k = std::min(e->c0.size(), e->c1.size());
    const bool rgb = kind == color::ColorSpaceKind::DeviceRGB && k == 3;
    if (!rgb && !(kind == color::ColorSpaceKind::DeviceGray && k == 1)) return std::nullopt;
    float x = t;
    e->clamper.clamp_input({&x, 1});
    const float p = e->n == 1.0f ? x : std::pow(x, e->n);
    Rgba out{0, 0, 0, 1};
    for (std::size_t j = 0; j < k; ++j) {
        float v = e->c0[j] + p * (e->c1[j] - e->c0[j]);
        if (e->clamper.range && j < e->clamper.range->size()) {
            v = function::clamp_to_range(v, (*e->clamper.range)[j].first, (*e->clamper.range)[j].second);
        }
        out[j] = color::to_byte(v) / 255.0f;
    }
    if (!rgb) out[1] = out[2] = out[0];
    return out;
}

// The colour of a mesh pixel's values: through the mesh's function when it
// has one, converted in its space.
std::optional<Rgba> mesh_colour(const std::optional<shading::ShadingFunction>& function,
                                const color::ColorSpace& space, std::span<const float> v) {
    if (!function) return opaque_rgba(space, v);
    if (v.size() == 1)
        if (auto direct = direct_exponential(*function, v[0], space)) return direct;
    auto out = function->eval(v);
    if (!out) return std::nullopt;
    return opaque_rgba(space, *out);
}

}  // namespace

void TriangleSampler::store(const Triangle& t, std::uint16_t x, std::uint16_t y) {
    if (!space_) {
        map_.set(x, y, t.interpolate(x, y));
        return;
    }
    if (keep_pending_) {
        keep_pending_ = false;
        keep(t);
    }
    if (keeping_) {
        colours_.set_kept(x, y, *keeping_);
        return;
    }
    const Values v = t.interpolate(x, y);
    colour(v.span(), x, y);
}

void TriangleSampler::store(const GridTriangle& t, std::uint16_t x, std::uint16_t y) {
    if (space_ && keep_pending_) {
        keep_pending_ = false;
        keep(t);
    }
    if (space_ && keeping_) {
        colours_.set_kept(x, y, *keeping_);
        return;
    }
    const std::size_t count = t.colours->count();
    float v[shading::PATCH_GRID_VALUES];
    interpolate_into(t.q[0], t.q[1], t.q[2], t.d00, t.d01, t.d11, t.colours->at(t.g[0]), t.colours->at(t.g[1]),
                     t.colours->at(t.g[2]), count, x, y, v);
    if (!space_) {
        Values values;
        for (std::size_t k = 0; k < count; ++k) values.push_back(v[k]);
        map_.set(x, y, values);
        return;
    }
    colour(std::span<const float>(v, count), x, y);
}

PixelColours TriangleSampler::take_colours() {
    colours_.for_each_kept([&](std::uint16_t x, std::uint16_t y, std::uint32_t triangle) {
        const Kept& k = kept(triangle);
        float v[shading::PATCH_GRID_VALUES];
        interpolate_into(k.p[0], k.p[1], k.p[2], k.d00, k.d01, k.d11, k.c[0].data(), k.c[1].data(), k.c[2].data(),
                         k.count, x, y, v);
        colour(std::span<const float>(v, k.count), x, y);
    });
    kept_.clear();
    kept_count_ = 0;
    keeping_.reset();
    return std::move(colours_);
}

void TriangleSampler::colour(std::span<const float> v, std::uint16_t x, std::uint16_t y) {
    if (!*function_) {
        // The device spaces' bytes, as opaque_rgba computes them.
        const auto kind = space_->kind();
        if (kind == color::ColorSpaceKind::DeviceRGB && v.size() == 3) {
            colours_.set_bytes(x, y, color::to_byte(v[0]), color::to_byte(v[1]), color::to_byte(v[2]));
            return;
        }
        if (kind == color::ColorSpaceKind::DeviceGray && v.size() == 1) {
            const std::uint8_t g = color::to_byte(v[0]);
            colours_.set_bytes(x, y, g, g, g);
            return;
        }
        if (kind == color::ColorSpaceKind::DeviceCMYK && v.size() == 4) {
            const std::uint8_t inks[4] = {color::to_byte(v[0]), color::to_byte(v[1]), color::to_byte(v[2]),
                                          color::to_byte(v[3])};
            std::uint8_t rgb[3];
            color::icc::cmyk_transform().convert_shading_colour(inks, rgb);
            colours_.set_bytes(x, y, rgb[0], rgb[1], rgb[2]);
            return;
        }
    }
    colours_.set(x, y, mesh_colour(*function_, *space_, v));
}

std::optional<Rgba> EncodedShadingType::eval(double x, double y, const Rgba& background,
                                             const color::ColorSpace& space,
                                             function::type0::SmallRowCache* cache,
                                             ParameterColours* colours) const {
    auto convert = [&](const Values& v) { return opaque_rgba(space, v); };
    if (const auto* f = std::get_if<EncodedFunctionBased>(&v)) {
        if (!(f->x0 <= x && x < f->x1 && f->y0 <= y && y < f->y1)) return background;
        const float in[2] = {static_cast<float>(x), static_cast<float>(y)};
        // A sampled function of two inputs into a fixed array, as its eval
        // computes it.
        const auto* single = f->function.single();
        const auto* sampled = single ? std::get_if<function::type0::Type0>(&single->type().value) : nullptr;
        if (sampled && sampled->evaluates_small(2)) {
            float values[function::type0::SMALL_OUTPUTS];
            const int k = cache ? sampled->eval_small_into(in, values, *cache) : sampled->eval_small_into(in, values);
            if (k < 0) return std::nullopt;
            return opaque_rgba(space, std::span<const float>(values, static_cast<std::size_t>(k)));
        }
        auto out = f->function.eval(in);
        if (!out) return std::nullopt;
        return convert(*out);
    }
    if (const auto* g = std::get_if<gradient::EncodedRadialAxialShading>(&v)) {
        auto t = g->parameter(x, y);
        if (!t) return background;
        const float in[1] = {g->t0 + (g->t1 - g->t0) * *t};
        if (colours)
            if (const auto* kept = colours->find(in[0])) return *kept;
        std::optional<Rgba> c = direct_exponential(g->function, in[0], space);
        if (!c)
            if (auto out = g->function.eval(in)) c = convert(*out);
        if (colours) colours->keep(in[0], c);
        return c;
    }
    if (const auto* s = std::get_if<EncodedSampled>(&v)) {
        if (!s->map || s->map->empty()) return background;
        const auto found = s->map->find(clamp_pixel(x), clamp_pixel(y));
        if (!found) return background;
        return *found;
    }
    return Rgba{0, 0, 0, 0};
}

namespace {

// `color::to_byte` of four values: the same bytes, the four at once where
// SSE2 is at hand (the same product and sum per value; a value not above 0
// gives 0, a sum at 255 or more 255, any other the sum truncated).
inline void four_bytes(const float* v, std::uint8_t* out) {
#if defined(__SSE2__)
    const __m128 x = _mm_loadu_ps(v);
    const __m128 top = _mm_set1_ps(255.0f);
    const __m128 sum = _mm_add_ps(_mm_mul_ps(x, top), _mm_set1_ps(0.5f));
    const __m128i positive = _mm_castps_si128(_mm_cmpgt_ps(x, _mm_setzero_ps()));
    const __m128i full = _mm_castps_si128(_mm_cmpge_ps(sum, top));
    const __m128i whole = _mm_cvttps_epi32(sum);
    const __m128i capped = _mm_or_si128(_mm_and_si128(full, _mm_set1_epi32(255)), _mm_andnot_si128(full, whole));
    const __m128i bytes = _mm_and_si128(positive, capped);
    const __m128i words = _mm_packs_epi32(bytes, bytes);
    const std::uint32_t four = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    std::memcpy(out, &four, sizeof four);
#else
    for (int c = 0; c < 4; ++c) out[c] = color::to_byte(v[c]);
#endif
}

}  // namespace

namespace {

// `exponential_into(e, t, out, 4)` with the function's entries read once,
// for the points of a row: the same steps on the same values.
class RowExponential {
  public:
    explicit RowExponential(const function::type2::Type2& e) : e_(e) {
        clamps_ = !e.clamper.domain.empty();
        if (clamps_) domain_lo_ = e.clamper.domain[0].first, domain_hi_ = e.clamper.domain[0].second;
        linear_ = e.n == 1.0f;
        k_ = std::min({e.c0.size(), e.c1.size(), std::size_t{4}});
        const auto& range = e.clamper.range;
        clamped_ = range ? std::min(k_, range->size()) : 0;
        flat_ = k_ != 0;
        for (std::size_t j = 0; j < k_; ++j) {
            c0_[j] = e.c0[j];
            span_[j] = e.c1[j] - e.c0[j];
            flat_ = flat_ && span_[j] == 0.0f;
            if (j < clamped_) lo_[j] = (*range)[j].first, hi_[j] = (*range)[j].second;
        }
    }

    // The Domain clamp of `Clamper::clamp_input` (a NaN becomes the max).
    float clamped(float t) const {
        return clamps_ ? (std::isnan(t) ? domain_hi_ : std::max(domain_lo_, std::min(t, domain_hi_))) : t;
    }

    // Whether the values at the clamped input `x` are C0 as they are at
    // every other such input: the ends are equal, so each value is C0 plus
    // x^N times 0, which is C0 (give or take the sign of a zero, which no
    // byte and no Range clamp tells apart) wherever x^N is finite; it is for
    // a finite x when N is 1, and for x within 0 to 1 when N is above 0.
    bool flat_at(float x) const {
        if (!flat_) return false;
        return linear_ ? std::isfinite(x) : e_.n > 0.0f && x >= 0.0f && x <= 1.0f;
    }

    // Whether `flat_at` holds at every clamped input: the Domain's ends are
    // finite (a NaN or infinite input is clamped to one of them), and for N
    // other than 1 within 0 to 1 in order.
    bool flat_everywhere() const {
        if (!flat_ || !clamps_ || !std::isfinite(domain_lo_) || !std::isfinite(domain_hi_)) return false;
        return linear_ || (e_.n > 0.0f && 0.0f <= domain_lo_ && domain_lo_ <= domain_hi_ && domain_hi_ <= 1.0f);
    }

    void into(float t, float* out) const {
        const float x = clamped(t);
        const float p = linear_ ? x : std::pow(x, e_.n);
        for (std::size_t j = 0; j < k_; ++j) {
            float v = c0_[j] + p * span_[j];
            if (j < clamped_) {
                v = function::clamp_to_range(v, lo_[j], hi_[j]);
            }
            out[j] = v;
        }
    }

  private:
    const function::type2::Type2& e_;
    bool clamps_ = false, linear_ = false, flat_ = false;
    float domain_lo_ = 0, domain_hi_ = 0;
    std::size_t k_ = 0, clamped_ = 0;
    float c0_[4] = {}, span_[4] = {}, lo_[4] = {}, hi_[4] = {};
};

}  // namespace

bool EncodedShadingType::evaluates_gradient_rows() const {
    return std::holds_alternative<gradient::EncodedRadialAxialShading>(v);
}

void EncodedShadingType::eval_gradient_row(double x, double y, double dx, double dy, std::size_t count,
                                           const Rgba& background, const color::ColorSpace& space,
                                           ParameterColours* colours, std::optional<Rgba>* out) const {
    const auto& g = std::get<gradient::EncodedRadialAxialShading>(v);
    const gradient_detail::RadialTerms terms(g);
    const float t0 = g.t0, span = g.t1 - g.t0;
    // One exponential function into device grey or RGB, as
    // `direct_exponential` finds it.
    const auto* single = g.function.single();
    const auto* e = single ? std::get_if<function::type2::Type2>(&single->type().value) : nullptr;
    std::optional<RowExponential> direct;
    bool rgb = false;
    if (e) {
        const auto kind = space.kind();
        const std::size_t k = std::min(e->c0.size(), e->c1.size());
        rgb = kind == color::ColorSpaceKind::DeviceRGB && k == 3;
        if (rgb || (kind == color::ColorSpaceKind::DeviceGray && k == 1)) direct.emplace(*e);
    }
    // A function of equal ends gives one colour at the inputs `flat_at`
    // accepts: it is worked out at the first of them and given to the rest.
    std::optional<Rgba> flat;
    const bool flat_everywhere = direct && direct->flat_everywhere();
    // The parameters of a block of points of a radial shading, found
    // together.
    float ts[gradient_detail::PARAMETER_BLOCK];
    std::size_t block_end = 0;
    for (std::size_t i = 0; i < count; ++i, x += dx, y += dy) {
        if (g.radial && i == block_end) {
            block_end = std::min(count, i + gradient_detail::PARAMETER_BLOCK);
            gradient_detail::radial_ts(g, terms, x, y, dx, dy, block_end - i, ts);
        }
        const float t = g.radial ? ts[i % gradient_detail::PARAMETER_BLOCK] : gradient_detail::clamped_t(g, terms, x, y);
        if (t == gradient_detail::NO_T) {
            out[i] = background;
            continue;
        }
        if (flat && flat_everywhere) {
            out[i] = flat;
            continue;
        }
        const float in[1] = {t0 + span * t};
        const bool flat_here = direct && direct->flat_at(direct->clamped(in[0]));
        if (flat_here && flat) {
            out[i] = flat;
            continue;
        }
        if (colours)
            if (const auto* kept = colours->find(in[0])) {
                out[i] = *kept;
                if (flat_here) flat = *kept;
                continue;
            }
        std::optional<Rgba> c;
        if (direct) {
            float values[4];
            direct->into(in[0], values);
            Rgba to{0, 0, 0, 1};
            for (int j = 0; j < (rgb ? 3 : 1); ++j) to[j] = color::to_byte(values[j]) / 255.0f;
            if (!rgb) to[1] = to[2] = to[0];
            c = to;
        } else if (auto values = g.function.eval(in)) {
            c = opaque_rgba(space, *values);
        }
        if (colours) colours->keep(in[0], c);
        if (flat_here) flat = c;
        out[i] = c;
    }
}

bool EncodedShadingType::evaluates_rows(const color::ColorSpace& space) const {
    const auto* f = std::get_if<EncodedFunctionBased>(&v);
    if (!f || (space.kind() != color::ColorSpaceKind::DeviceCMYK && !cmyk_exponential_tint(space))) return false;
    const auto* single = f->function.single();
    const auto* sampled = single ? std::get_if<function::type0::Type0>(&single->type().value) : nullptr;
    return sampled && sampled->evaluates_small(2);
}

void EncodedShadingType::eval_row(double x, double y, double dx, double dy, std::size_t count,
                                  const Rgba& background, const color::ColorSpace& space,
                                  function::type0::SmallRowCache* cache, RowScratch& scratch,
                                  std::optional<Rgba>* out, bool leave_converted) const {
    const auto& f = std::get<EncodedFunctionBased>(v);
    const auto& sampled = std::get<function::type0::Type0>(f.function.single()->type().value);
    scratch.inks.resize(count * 4);
    scratch.rgb.resize(count * 3);
    scratch.at.resize(count);
    // A tint of one exponential function into DeviceCMYK: its inks as
    // `exponential_tint` computes them, converted through the direct link.
    const function::type2::Type2* tint =
        space.kind() == color::ColorSpaceKind::DeviceCMYK ? nullptr : cmyk_exponential_tint(space);
    const std::size_t values_per_ink = tint ? 1 : 4;
    std::optional<RowExponential> row_tint;
    if (tint) row_tint.emplace(*tint);
    // As `eval` computes each point, the ink bytes set aside for one
    // conversion of the row.
    std::size_t n = 0;
    // Points given a colour in `out`.
    std::size_t given = 0;
    // Point i's answer of the function: `k` values at `values`.
    const auto take = [&](std::size_t i, int k, float* values) {
        if (k < 0) {
            out[i] = std::nullopt;
            return;
        }
        if (static_cast<std::size_t>(k) != values_per_ink) {
            out[i] = opaque_rgba(space, std::span<const float>(values, static_cast<std::size_t>(k)));
            ++given;
            return;
        }
        if (tint) {
            float cmyk[4] = {0, 0, 0, 0};
            row_tint->into(values[0], cmyk);
            std::memcpy(values, cmyk, sizeof cmyk);
        }
        four_bytes(values, scratch.inks.data() + n * 4);
        scratch.at[n++] = static_cast<std::uint32_t>(i);
        if (leave_converted) out[i] = std::nullopt;
    };
    if (cache && dy == 0 && f.y0 <= y && y < f.y1) {
        // One second input for the whole row: the points inside the domain
        // go to the function together.
        scratch.xs.resize(count);
        scratch.inside.resize(count);
        std::size_t m = 0;
        for (std::size_t i = 0; i < count; ++i, x += dx) {
            if (!(f.x0 <= x && x < f.x1)) {
                out[i] = background;
                ++given;
                continue;
            }
            scratch.xs[m] = static_cast<float>(x);
            scratch.inside[m++] = static_cast<std::uint32_t>(i);
        }
        scratch.values.resize(m * function::type0::SMALL_OUTPUTS);
        scratch.counts.resize(m);
        sampled.eval_small_row(scratch.xs.data(), m, static_cast<float>(y), scratch.values.data(),
                               scratch.counts.data(), *cache);
        for (std::size_t j = 0; j < m; ++j)
            take(scratch.inside[j], scratch.counts[j], scratch.values.data() + j * function::type0::SMALL_OUTPUTS);
    } else {
        for (std::size_t i = 0; i < count; ++i, x += dx, y += dy) {
            if (!(f.x0 <= x && x < f.x1 && f.y0 <= y && y < f.y1)) {
                out[i] = background;
                ++given;
                continue;
            }
            const float in[2] = {static_cast<float>(x), static_cast<float>(y)};
            float values[function::type0::SMALL_OUTPUTS];
            const int k = cache ? sampled.eval_small_into(in, values, *cache) : sampled.eval_small_into(in, values);
            take(i, k, values);
        }
    }
    const auto& cmyk = color::icc::cmyk_transform();
    if (tint)
        cmyk.convert_singles(scratch.inks.data(), scratch.rgb.data(), n);
    else
        cmyk.convert_shading_colours(scratch.inks.data(), scratch.rgb.data(), n);
    scratch.converted = leave_converted ? n : 0;
    scratch.given = given;
    if (leave_converted) return;
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint8_t* c = scratch.rgb.data() + j * 3;
        out[scratch.at[j]] = Rgba{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f};
    }
}

// ---- Gradient descriptions ----

namespace {

float finite_min(float a, float b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
}
float finite_max(float a, float b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
}

}  // namespace

std::optional<gradient::SvgGradient> EncodedShadingPattern::as_svg_gradient(const Rect& area,
                                                                            float tolerance) const {
    const auto* g = std::get_if<gradient::EncodedRadialAxialShading>(&shading_type.v);
    if (!g) return std::nullopt;
    const Point corners[4] = {
        transform.apply({area.x0, area.y0}), transform.apply({area.x1, area.y0}),
        transform.apply({area.x1, area.y1}), transform.apply({area.x0, area.y1})};
    double bx0 = corners[0].x, by0 = corners[0].y, bx1 = corners[0].x, by1 = corners[0].y;
    for (const Point& p : corners) {
        bx0 = finite_min(bx0, p.x), bx1 = finite_max(bx1, p.x);
        by0 = finite_min(by0, p.y), by1 = finite_max(by1, p.y);
    }
    if (!g->radial) {
        if (std::isnan(bx0) || std::isnan(bx1)) {
            if (!(g->extend_before && g->extend_after)) return std::nullopt;
        } else if ((bx0 < 0 && !g->extend_before) || (bx1 > 1 && !g->extend_after)) {
            return std::nullopt;
        }
    } else {
        auto within = [&](double cx, double cy, double r) {
            if (!(r >= 0)) return false;
            for (const Point& p : corners) {
                const double dx = p.x - cx, dy = p.y - cy;
                if (!(dx * dx + dy * dy <= r * r)) return false;
            }
            return true;
        };
        if (std::fabs(g->cx) > 1e-6 || std::fabs(g->cy) > 1e-6) {
            const bool end_covers = within(g->cx, g->cy, g->r1);
            if (g->extend_before) {
                if (!(g->extend_after || end_covers)) return std::nullopt;
            } else if (!(std::fabs(g->r0) <= 1e-6 && (g->extend_after || end_covers))) {
                return std::nullopt;
            }
        } else {
            const bool start_larger = g->r0 > g->r1;
            const double large = start_larger ? g->r0 : g->r1, small = start_larger ? g->r1 : g->r0;
            const bool large_extended = start_larger ? g->extend_before : g->extend_after;
            const bool small_extended = start_larger ? g->extend_after : g->extend_before;
            const bool large_covers = within(0, 0, large);
            const double nx = std::clamp(0.0, bx0, bx1), ny = std::clamp(0.0, by0, by1);
            const bool nan_box =
                std::isnan(bx0) || std::isnan(bx1) || std::isnan(by0) || std::isnan(by1);
            const bool small_clear = !nan_box && std::sqrt(nx * nx + ny * ny) >= small;
            const bool ok = (small <= 1e-6 || small_extended)
                                ? (large_extended || large_covers)
                                : (small_clear && (large_extended || large_covers));
            if (!ok) return std::nullopt;
        }
        if (background[3] > 0) return std::nullopt;
    }
    // Offsets: the ends and the function's stitching points between them.
    std::vector<float> offsets{0};
    if (std::fabs(g->t1 - g->t0) > gradient::GRADIENT_OFFSET_EPSILON) {
        auto points = g->function.stitching_bounds();
        std::sort(points.begin(), points.end(), [](float a, float b) {
            auto key = [](float v) {
                std::int32_t i;
                std::memcpy(&i, &v, 4);
                return i ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
            };
            return key(a) < key(b);
        });
        std::vector<float> kept;
        for (float b : points)
            if (kept.empty() || !(std::fabs(b - kept.back()) <= gradient::GRADIENT_OFFSET_EPSILON))
                kept.push_back(b);
        std::vector<float> inner;
        for (float b : kept) {
            const float o = (b - g->t0) / (g->t1 - g->t0);
            if (o > 0 && o < 1) inner.push_back(o);
        }
        if (g->t1 < g->t0) std::reverse(inner.begin(), inner.end());
        offsets.insert(offsets.end(), inner.begin(), inner.end());
    }
    offsets.push_back(1);
    auto color_at = [&](float s) -> Rgba {
        const float in[1] = {g->t0 + s * (g->t1 - g->t0)};
        auto out = g->function.eval(in);
        if (!out) return Rgba{0, 0, 0, 0};
        Rgba c = color_space.to_rgba(out->span(), 1.0f, false);
        c[3] *= opacity;
        if (transfer_function) c = transfer_function->apply(c);
        return c;
    };
    const float tol = std::isnan(tolerance) || tolerance < 0 ? 0.0f : tolerance;
    gradient::SvgGradient out;
    for (std::size_t k = 0; k + 1 < offsets.size(); ++k) {
        const float p = offsets[k], q = offsets[k + 1];
        const Rgba cp = color_at(p);
        out.stops.push_back({cp, p});
        approximate_gradient_interval(out.stops, cp, p, color_at(q), q, tol, color_at);
    }
    out.kind = g->radial ? 1 : 0;
    out.r0 = static_cast<float>(g->r0);
    out.r1 = static_cast<float>(g->r1);
    out.end_x = g->radial ? 0 : 1;
    if (g->radial) out.cx = g->cx, out.cy = g->cy;
    const auto& m = transform.m;
    const double det = m[0] * m[3] - m[1] * m[2];
    out.transform = Affine{{m[3] / det, -m[1] / det, -m[2] / det, m[0] / det,
                            (m[2] * m[5] - m[3] * m[4]) / det, (m[1] * m[4] - m[0] * m[5]) / det}};
    return out;
}

}  // namespace lurra_interpret::encode
