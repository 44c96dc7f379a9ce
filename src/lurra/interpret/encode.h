// Shadings prepared for painting: `EncodedShadingPattern` with its
// device-to-shading transform and an evaluable `EncodedShadingType`;
// meshes sampled once into per-pixel converted colours by `TriangleSampler`
// under a work allowance and the page's triangle budget (the thread's
// `MESH_TRIANGLES_LEFT`, kept with the page allowances).
#pragma once

#include <algorithm>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "lurra/interpret/color.h"
#include "lurra/interpret/gradient.h"
#include "lurra/interpret/interpret/state.h"
#include "lurra/interpret/shading.h"
#include "lurra/interpret/types.h"

namespace lurra_interpret::function::type0 {
struct SmallRowCache;
}

namespace lurra_interpret::encode {

using shading::Triangle;
using shading::Values;
using types::Affine;
using types::Point;
using types::Rect;

using Rgba = std::array<float, 4>;

// Work units of a sampler without a painted area, per pixel of a painted
// area, and the credit of each triangle.
inline constexpr std::uint64_t UNBOUNDED_WORK = 16'777'216;
inline constexpr std::uint64_t WORK_PER_PIXEL = 8;
inline constexpr std::uint64_t WORK_PER_TRIANGLE = 4;
// The area of a sampler without a painted area.
inline constexpr double UNBOUNDED_AREA = 65536;
// Pixels a mesh may colour again (a later triangle covering a pixel an
// earlier one coloured), per pixel it can cover: triangles piled over one
// another stop after about one more pass over the pixels, while a mesh
// whose triangles meet at their edges colours few pixels twice.
inline constexpr std::uint64_t RECOLOURED_PER_PIXEL = 1;
// Triangles a sampler with colours keeps to colour their pixels at the end.
inline constexpr std::size_t KEPT_TRIANGLES = 16384;
// A grid triangle is passed over without being placed when its bounds, its
// pixel range and the distance of every tested point from it are sure from
// the patch's grid placed on the device (each corner within the patch's
// rounding bound of the placed one). A tested point farther from it than
// QUICK_REACH times its width plus height has a barycentric weight below
// -QUICK_REACH / 3, so its edge values have both signs and its centre
// weights fail, far beyond the tests' own rounding for a triangle whose
// edges from its first corner are at least sqrt(QUICK_MIN_EDGE2) long,
// whose sine between them squared is at least QUICK_SHAPE and whose area
// is clear of its corners' rounding.
inline constexpr double QUICK_REACH = 0.03;
inline constexpr double QUICK_MIN_EDGE2 = 1e-8;
inline constexpr double QUICK_SHAPE = 1e-4;
inline constexpr double QUICK_COORDINATE_LIMIT = 131072;
// The rounding bound of a grid corner, per unit of the patch's magnitude
// (its grid's largest coordinate times the transform's scale, plus the
// transform's offsets and the largest placed coordinate: some forty times
// the two placings' difference), and the largest bound the quick pass takes.
inline constexpr double QUICK_ROUNDING = 1e-13;
inline constexpr double QUICK_ROUNDING_LIMIT = 1e-8;
// The work and page's tests below which triangles passed over keep their
// counts in copies (written back before any other triangle is sampled): far
// from the saturating end, whatever a patch adds.
inline constexpr std::uint64_t QUICK_COUNT_LIMIT = std::uint64_t{1} << 62;
// Slack of the row band and of the centre test.
inline constexpr double ROW_SLACK = 0.001;
inline constexpr double WEIGHT_SLACK = 1e-9;
// Denominators of the centre test from which a weight far below the slack
// is told without dividing (far from the subnormal numbers).
inline constexpr double CLEAR_DENOMINATOR = 1e-200;

// Pixel to colour values, in square tiles of pixels allocated as pixels
// are first set (about 20 bytes a pixel); a pixel with more than four values
// keeps them aside.
class ColorMap {
  public:
    std::optional<Values> find(std::uint16_t x, std::uint16_t y) const;
    bool contains(std::uint16_t x, std::uint16_t y) const {
        const Cell* c = cell(x, y);
        return c && c->n != 0;
    }
    void set(std::uint16_t x, std::uint16_t y, const Values& v);
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

  private:
    static constexpr int TILE_SHIFT = 6;  // 64 x 64 pixels
    static constexpr int TILE = 1 << TILE_SHIFT;
    // n: 0 unset, 1 to 5 for 0 to 4 values, WIDE for more (kept aside).
    static constexpr std::uint8_t WIDE = 255;
    struct Cell {
        std::array<float, 4> v;
        std::uint8_t n;
    };
    struct Tile {
        std::array<Cell, TILE * TILE> cells{};
    };
    static std::uint32_t tile_key(std::uint16_t x, std::uint16_t y) {
        return (std::uint32_t(y >> TILE_SHIFT) << 16) | (x >> TILE_SHIFT);
    }
    static std::size_t index(std::uint16_t x, std::uint16_t y) {
        return std::size_t(y & (TILE - 1)) * TILE + (x & (TILE - 1));
    }
    const Cell* cell(std::uint16_t x, std::uint16_t y) const;

    std::unordered_map<std::uint32_t, std::unique_ptr<Tile>> tiles_;
    std::unordered_map<std::uint32_t, Values> wide_;
    std::size_t size_ = 0;
    // The tile `set` wrote last.
    std::uint32_t last_key_ = 0xFFFFFFFF;
    Tile* last_ = nullptr;
};

// Converted colours of sampled pixels, in square tiles allocated as pixels
// are first set: 4 bytes a pixel for an opaque colour of whole bytes (what
// the device spaces' conversions give), a tile's other colours kept aside
// in it at 16 bytes each.
class PixelColours {
  public:
    // Nothing for a pixel not sampled; else its colour, or nothing where
    // the colour could not be computed.
    std::optional<std::optional<Rgba>> find(std::uint16_t x, std::uint16_t y) const;
    bool contains(std::uint16_t x, std::uint16_t y) const;
    void set(std::uint16_t x, std::uint16_t y, const std::optional<Rgba>& colour);
    // The opaque colour of the bytes (r, g, b) / 255.
    void set_bytes(std::uint16_t x, std::uint16_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b);
    // Marks the pixel as the kept triangle `triangle`'s (below
    // KEPT_TRIANGLES), to be coloured later: the pixel must be given its
    // colour before the colours are looked up.
    void set_kept(std::uint16_t x, std::uint16_t y, std::uint32_t triangle);
    // Calls `f(x, y, triangle)` for every pixel marked with a kept triangle;
    // `f` may set that pixel.
    template <class F>
    void for_each_kept(F&& f) const {
        for (std::size_t ty = 0; ty < rows_.size(); ++ty)
            for (std::size_t tx = 0; tx < rows_[ty].size(); ++tx) {
                const Tile* t = rows_[ty][tx].get();
                if (!t) continue;
                for (std::size_t i = 0; i < t->cells.size(); ++i) {
                    const std::uint32_t cell = t->cells[i];
                    if ((cell >> 24) != KEPT) continue;
                    f(static_cast<std::uint16_t>(tx * TILE + (i & (TILE - 1))),
                      static_cast<std::uint16_t>(ty * TILE + (i >> TILE_SHIFT)), cell & 0xFFFFFF);
                }
            }
    }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

  private:
    static constexpr int TILE_SHIFT = 6;  // 64 x 64 pixels
    static constexpr int TILE = 1 << TILE_SHIFT;
    // The top byte of a cell: unset, three colour bytes below, no colour,
    // or the colour kept aside.
    static constexpr std::uint32_t UNSET = 0, BYTES = 1, NONE = 2, ASIDE = 3, KEPT = 4;
    struct Tile {
        std::array<std::uint32_t, TILE * TILE> cells{};
        std::unique_ptr<std::array<Rgba, TILE * TILE>> aside;
    };
    static std::uint32_t tile_key(std::uint16_t x, std::uint16_t y) {
        return (std::uint32_t(y >> TILE_SHIFT) << 16) | (x >> TILE_SHIFT);
    }
    static std::size_t index(std::uint16_t x, std::uint16_t y) {
        return std::size_t(y & (TILE - 1)) * TILE + (x & (TILE - 1));
    }
    const Tile* tile(std::uint16_t x, std::uint16_t y) const {
        const std::size_t ty = y >> TILE_SHIFT, tx = x >> TILE_SHIFT;
        if (ty >= rows_.size() || tx >= rows_[ty].size()) return nullptr;
        return rows_[ty][tx].get();
    }
    // The pixel's cell, its tile made and the pixel counted when new.
    std::uint32_t& cell_for_set(std::uint16_t x, std::uint16_t y);

    // Tiles by row and column of tiles, each row as long as its last tile
    // set: a lookup is two indexings.
    std::vector<std::vector<std::unique_ptr<Tile>>> rows_;
    std::size_t size_ = 0;
    // The tile `set` wrote last.
    std::uint32_t last_key_ = 0xFFFFFFFF;
    Tile* last_ = nullptr;
};

class TriangleSampler {
  public:
    // `recolour`: the pixels it may colour again (no bound when not given).
    TriangleSampler(types::Point lower, types::Point upper, std::uint64_t work,
                    std::uint64_t recolour = std::numeric_limits<std::uint64_t>::max())
        : lower_(lower), upper_(upper), work_left_(work), recolour_left_(recolour) {}

    // False when the work allowance ran out.
    bool sample_one(const Triangle& t);
    // Shading-space triangles placed by `transform`; false when the page
    // budget refused them or the work ran out. Emptied when granted.
    bool sample_owned(std::vector<Triangle>& triangles, const Affine& transform);
    // The patch's 722 triangles placed by `transform`, as `sample_owned`
    // samples its `to_triangles`, made one at a time from its grid.
    bool sample_patch(const shading::CoonsPatch& patch, const Affine& transform);
    bool sample_patch(const shading::TensorProductPatch& patch, const Affine& transform);
    static bool take_page_budget(std::uint64_t n);

    // From now on each pixel keeps its colour, converted as it is coloured
    // (the values through `function` when given, into `space`), in
    // `colours()` instead of its values in `map()`: both must outlive the
    // sampling.
    void convert_with(const std::optional<shading::ShadingFunction>& function, const color::ColorSpace& space) {
        function_ = &function;
        space_ = &space;
    }

    const ColorMap& map() const { return map_; }
    ColorMap take_map() { return std::move(map_); }
    // The colours, the pixels of kept triangles coloured first.
    PixelColours take_colours();
    std::uint64_t work_left() const { return work_left_; }
    // Accepted pixels: smallest x, y and largest x, y; nothing when none.
    std::optional<std::array<std::uint16_t, 4>> sampled_bounds() const;

    // A placed triangle of a patch grid (its corners are its positions):
    // its grid points, whose colours (PATCH_GRID_VALUES values at most) are
    // made when a pixel needs them; its cached terms are made once its
    // bounds hold pixels.
    struct GridTriangle {
        std::array<Point, 3> q;
        mutable double d00, d01, d11;
        std::array<int, 3> g;
        shading::GridColours* colours;
    };
    // Grid colours the patches sampled have computed, and the triangles
    // kept for colouring at the end (the ones that coloured a pixel).
    std::uint64_t grid_colours_made() const { return grid_colours_.made(); }
    std::size_t kept_count() const { return kept_count_; }
    // Grid triangles passed over without being placed, their pixels sure
    // to be untouched.
    std::uint64_t quick_triangles() const { return quick_triangles_; }
    // A kept triangle: what its pixels' colours are computed from.
    struct Kept {
        std::array<Point, 3> p;
        double d00, d01, d11;
        std::array<std::array<float, shading::PATCH_GRID_VALUES>, 3> c;
        std::size_t count;
    };

  private:
    // `page_tests`: the page's mesh pixel tests left.
    template <class T>
    bool sample_placed(const T& t, std::uint64_t& page_tests);
    template <class Patch>
    bool sample_grid(const Patch& patch, const Affine& transform);
    // The grid triangle of device grid points a, b, c passed over as
    // `sample_placed` would sample it when it is sure to colour no pixel
    // (see QUICK_REACH), `rounding` the bound of its corners, its credit
    // and tests counted on `work` and `tests`, copies of the work and the
    // page's tests; false, with nothing changed, when that is not sure.
    // `inside`: every triangle of the patch is surely inside the area.
    bool pass_quickly(const Point& a, const Point& b, const Point& c, double rounding, bool inside,
                      std::uint64_t& work, std::uint64_t& tests);
    // `pass_quickly` of a triangle of corners q, bounds lo, hi and shape
    // checked (`cross` the cross product of its edges from q[0]) over two
    // pixels or four.
    bool pass_over_pixels(const Point* q, Point lo, Point hi, double rounding, double cross, std::uint64_t& work,
                          std::uint64_t& tests);
    // `sample_placed` of a grid triangle, a triangle one or two columns
    // wide sampled in line.
    bool sample_grid_triangle(const GridTriangle& t, std::uint64_t& page_tests);
    // The credit of a triangle about to be sampled, on the sampler's work
    // and the page's tests.
    void credit(std::uint64_t& page_tests);
    // False when the pixel was coloured again with nothing of that left.
    template <class T>
    bool test_pixel(const T& t, std::uint16_t x, std::uint16_t y);
    // The pixel accepted: its colour stored (replacing any when `inside`),
    // the bounds widened; false as `test_pixel`.
    template <class T>
    bool accept(const T& t, std::uint16_t x, std::uint16_t y, bool inside);
    // The pixel's colour (or values) from the triangle at its point, or the
    // mark of the triangle being sampled when it is kept.
    void store(const Triangle& t, std::uint16_t x, std::uint16_t y);
    void store(const GridTriangle& t, std::uint16_t x, std::uint16_t y);
    // Keeps the triangle about to be sampled when it may be kept.
    void keep(const Triangle& t);
    void keep(const GridTriangle& t);
    Kept& kept(std::uint32_t n) { return (*kept_[n / KEPT_CHUNK])[n % KEPT_CHUNK]; }
    Kept& add_kept();
    void colour(std::span<const float> values, std::uint16_t x, std::uint16_t y);
    bool stored(std::uint16_t x, std::uint16_t y) const {
        return space_ ? colours_.contains(x, y) : map_.contains(x, y);
    }
    std::size_t stored_count() const { return space_ ? colours_.size() : map_.size(); }

    ColorMap map_;
    PixelColours colours_;
    const std::optional<shading::ShadingFunction>* function_ = nullptr;
    const color::ColorSpace* space_ = nullptr;
    // The first triangles sampled with colours (those of at most
    // PATCH_GRID_VALUES values), kept so that their pixels are coloured once
    // when sampling ends, however often piled triangles colour them again,
    // in chunks of KEPT_CHUNK; the number of the one being sampled, if kept.
    static constexpr std::size_t KEPT_CHUNK = 1024;
    std::vector<std::unique_ptr<std::array<Kept, KEPT_CHUNK>>> kept_;
    std::size_t kept_count_ = 0;
    std::optional<std::uint32_t> keeping_;
    // The triangle being sampled is kept when it first colours a pixel.
    bool keep_pending_ = false;
    // The grid of the patch being sampled.
    std::array<Point, shading::PATCH_GRID * shading::PATCH_GRID> grid_points_;
    // The same placed on the device, for the quick pass.
    std::array<Point, shading::PATCH_GRID * shading::PATCH_GRID> device_points_;
    std::uint64_t quick_triangles_ = 0;
    shading::GridColours grid_colours_;
    types::Point lower_, upper_;
    std::uint64_t work_left_;
    std::uint64_t recolour_left_;
    bool sampled_ = false;
    std::uint16_t min_x_ = 0, min_y_ = 0, max_x_ = 0, max_y_ = 0;
};

struct EncodedFunctionBased {
    shading::ShadingFunction function;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct EncodedSampled {
    std::optional<shading::ShadingFunction> function;
    // The pixels' colours, converted as they were sampled.
    std::shared_ptr<const PixelColours> map;
};

struct EncodedDummy {};

// Scratch of `EncodedShadingType::eval_row`, kept between rows. After a
// row evaluated with `leave_converted`, the first `converted` entries of `at`
// are the points whose colours are the RGB bytes at `rgb` (three each, in
// the same order), opaque, and `given` points got a colour in `out`.
struct RowScratch {
    std::vector<std::uint8_t> inks, rgb;
    std::vector<std::uint32_t> at;
    std::size_t converted = 0, given = 0;
    // A row of one second input: the first inputs of the points inside the
    // domain, their places in the row, and the function's answers.
    std::vector<float> xs, values;
    std::vector<std::uint32_t> inside;
    std::vector<int> counts;
};

// The colours of an axial or radial shading at the function inputs met
// before, kept by the input's exact bits in PARAMETER_COLOURS slots (a later
// input in a slot replaces the earlier one). Lent to `eval` by a caller
// evaluating many points of one shading (rows of pixels share their inputs
// from row to row); the answers are the same.
inline constexpr std::size_t PARAMETER_COLOURS = 1024;
class ParameterColours {
  public:
    ParameterColours() : slots_(PARAMETER_COLOURS) {}
    // The colour kept for `in`, when one is.
    const std::optional<Rgba>* find(float in) const {
        const Slot& s = slots_[slot_of(in)];
        return s.held && s.bits == bits_of(in) ? &s.colour : nullptr;
    }
    void keep(float in, const std::optional<Rgba>& colour) { slots_[slot_of(in)] = {bits_of(in), true, colour}; }
    // The slots holding a colour.
    std::size_t held() const {
        return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.held; }));
    }

  private:
    struct Slot {
        std::uint32_t bits = 0;
        bool held = false;
        std::optional<Rgba> colour;
    };
    static std::uint32_t bits_of(float in) { return std::bit_cast<std::uint32_t>(in); }
    static std::size_t slot_of(float in) { return (bits_of(in) * 2654435761u) >> 22; }
    std::vector<Slot> slots_;
};
static_assert(PARAMETER_COLOURS == std::size_t{1} << 10, "slot_of keeps the top 10 bits");

class EncodedShadingType {
  public:
    using Variant = std::variant<EncodedFunctionBased, gradient::EncodedRadialAxialShading,
                                 EncodedSampled, EncodedDummy>;
    Variant v = EncodedDummy{};

    // The colour at a point already mapped by the encoded transform, or
    // nothing when the function fails. A caller evaluating many points (a
    // row after another) may lend `cache`, which a sampled function of a
    // function-based shading reuses its work in, and `colours`, which an
    // axial or radial one keeps its colours in; the answers are the same.
    std::optional<Rgba> eval(double x, double y, const Rgba& background, const color::ColorSpace& space,
                             function::type0::SmallRowCache* cache = nullptr,
                             ParameterColours* colours = nullptr) const;
    // Whether `eval_gradient_row` applies: an axial or radial shading.
    bool evaluates_gradient_rows() const;
    // `eval` at `count` points, the first (x, y) and each the last plus
    // (dx, dy), into `out`, with the gradient's constants and its function's
    // set-up worked out once for the row: the same colours as `eval` gives
    // one by one (with the same `colours`). Only where
    // `evaluates_gradient_rows()`.
    void eval_gradient_row(double x, double y, double dx, double dy, std::size_t count, const Rgba& background,
                           const color::ColorSpace& space, ParameterColours* colours,
                           std::optional<Rgba>* out) const;
    // Whether `eval_row` applies: a function-based shading through one
    // sampled function of two inputs, of DeviceCMYK or of a tint whose
    // transform is one exponential function into DeviceCMYK.
    bool evaluates_rows(const color::ColorSpace& space) const;
    // `eval` at `count` points, the first (x, y) and each the last plus
    // (dx, dy), into `out`, with the inks of the row converted together;
    // the same colours as `eval` gives one by one. With `leave_converted`
    // the converted colours are left as bytes in `scratch` (see RowScratch)
    // and their points get nothing in `out`. Only where
    // `evaluates_rows(space)`.
    void eval_row(double x, double y, double dx, double dy, std::size_t count, const Rgba& background,
                  const color::ColorSpace& space, function::type0::SmallRowCache* cache, RowScratch& scratch,
                  std::optional<Rgba>* out, bool leave_converted = false) const;
};

struct EncodedShadingPattern {
    std::optional<interpret::state::ActiveTransferFunction> transfer_function;
    bool clip_to_sampled_rect = false;
    Rect sampled_rect;
    EncodedShadingType shading_type;
    color::ColorSpace color_space = color::ColorSpace::device_gray();
    Affine transform;  // device space to the space `eval` is called in
    Rgba background{0, 0, 0, 0};
    float opacity = 1;

    // The gradient of an axial or radial encoding when it is exact within
    // `tolerance` per channel over `area` (in device space); nothing else.
    std::optional<gradient::SvgGradient> as_svg_gradient(const Rect& area, float tolerance) const;
    // Evaluates at a device point (the transform applied first).
    std::optional<Rgba> eval_at_device(double x, double y) const {
        const auto p = transform.apply({x, y});
        return shading_type.eval(p.x, p.y, background, color_space);
    }
};

// Appends the stops from (c0, p) to (c1, q) after the first; `color_at`
// gives the colour at an offset.
template <class ColorAt>
void approximate_gradient_interval(std::vector<gradient::SvgGradientStop>& stops, const Rgba& c0,
                                   float p, const Rgba& c1, float q, float tolerance,
                                   const ColorAt& color_at, int depth = 0);

}  // namespace lurra_interpret::encode

namespace lurra_interpret::encode {

template <class ColorAt>
void approximate_gradient_interval(std::vector<gradient::SvgGradientStop>& stops, const Rgba& c0,
                                   float p, const Rgba& c1, float q, float tolerance,
                                   const ColorAt& color_at, int depth) {
    const float d = q - p;
    const float m = p + 0.5f * d;
    const Rgba mid = color_at(m);
    bool flat = true;
    for (float f : {0.25f, 0.5f, 0.75f}) {
        const Rgba c = f == 0.5f ? mid : color_at(p + f * d);
        float err = 0;
        for (int k = 0; k < 4; ++k) {
            const float diff = std::fabs(c[k] - (c0[k] + f * (c1[k] - c0[k])));
            if (!std::isnan(diff)) err = std::max(err, diff);
        }
        if (err > tolerance) flat = false;
    }
    if (depth >= gradient::GRADIENT_MAX_DEPTH || flat) {
        stops.push_back({c1, q});
        return;
    }
    approximate_gradient_interval(stops, c0, p, mid, m, tolerance, color_at, depth + 1);
    approximate_gradient_interval(stops, mid, m, c1, q, tolerance, color_at, depth + 1);
}

}  // namespace lurra_interpret::encode
