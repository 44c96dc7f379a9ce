// Shadings: the seven ShadingTypes read into an immutable `Shading` (its
// geometry, colour space, function or functions, BBox clip path, Background
// and a 128-bit cache key). Mesh shadings (types 4 to 7) are decoded here
// completely from their bit-packed data into triangles or patches, under the
// count caps below; their tessellation and sampling into pixels are the
// encode module's.
//
// Mapping of names: `Shading::new` is `Shading::make`. Reading is silent: a
// shading that cannot be built is nothing, and its caller draws nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "lurra/interpret/cache.h"
#include "lurra/interpret/color.h"
#include "lurra/interpret/function.h"
#include "lurra/interpret/types.h"
#include "lurra/syntax/bit_reader.h"
#include "lurra/syntax/object.h"

namespace lurra_interpret::shading {

using types::Affine;
using types::Point;
// Colour values of a vertex or a pixel: one parametric value when the
// shading has a function, else the colour components.
using Values = types::Components;

// Caps of one mesh: free-form triangles, lattice vertices, patches.
inline constexpr std::size_t MAX_FREE_FORM_TRIANGLES = 1'048'576;
inline constexpr std::size_t MAX_LATTICE_VERTICES = 524'288;
inline constexpr std::size_t MAX_PATCHES = 65'536;
// Decoded mesh data read at most.
inline constexpr std::uint64_t MESH_DATA_LIMIT = 268'435'456;
// Axial and radial ends closer than this (single precision, inclusive)
// collapse the shading; free-form vertices closer than this coincide.
inline constexpr float DEGENERATE_TOLERANCE = 0.00390625f;
// Reference chains followed for Extend and Background.
inline constexpr int MAX_FETCHES = 33;

// One PDF function, or one function per colour component.
class ShadingFunction {
  public:
    explicit ShadingFunction(function::Function single) : single_(std::move(single)) {}
    explicit ShadingFunction(std::vector<function::Function> multiple)
        : multiple_(std::move(multiple)) {}

    // The outputs; a list takes each function's first output. Nothing when
    // an evaluation fails or gives no value.
    std::optional<Values> eval(std::span<const float> inputs) const;
    // Every function's stitching points (unsorted).
    std::vector<float> stitching_bounds() const;
    bool is_multiple() const { return !single_; }
    // Whether any of the functions holds a PostScript calculator program.
    bool holds_calculator() const;
    const function::Function* single() const { return single_ ? &*single_ : nullptr; }
    std::size_t function_count() const { return single_ ? 1 : multiple_.size(); }

  private:
    std::optional<function::Function> single_;
    std::vector<function::Function> multiple_;
};

struct TriangleVertex {
    Point position;
    Values color;
    std::uint32_t flag = 0;
};

// A triangle's cached terms from its positions p0, p1, p2: the squared
// lengths of p1 - p0 and p2 - p0 and their dot product.
struct BarycentricTerms {
    double d00, d01, d11;
};
inline BarycentricTerms barycentric_terms(Point p0, Point p1, Point p2) {
    const double ax = p1.x - p0.x, ay = p1.y - p0.y;
    const double bx = p2.x - p0.x, by = p2.y - p0.y;
    return {ax * ax + ay * ay, ax * bx + ay * by, bx * bx + by * by};
}

// The barycentric weights of p0, p1, p2 at (x, y), in single precision, with
// the triangle's cached terms.
inline std::array<float, 3> barycentric_weights(Point p0, Point p1, Point p2, const BarycentricTerms& d, double x,
                                                double y) {
    const double px = x - p0.x, py = y - p0.y;
    const double e1 = px * (p1.x - p0.x) + py * (p1.y - p0.y);
    const double e2 = px * (p2.x - p0.x) + py * (p2.y - p0.y);
    const double den = d.d00 * d.d11 - d.d01 * d.d01;
    const double w2 = (d.d00 * e2 - d.d01 * e1) / den;
    const double w1 = (d.d11 * e1 - d.d01 * e2) / den;
    const double w0 = 1 - w1 - w2;
    return {static_cast<float>(w0), static_cast<float>(w1), static_cast<float>(w2)};
}

struct Triangle {
    TriangleVertex p0, p1, p2;
    std::array<Point, 3> corners{};
    double d00 = 0, d01 = 0, d11 = 0;

    Triangle() = default;
    Triangle(TriangleVertex a, TriangleVertex b, TriangleVertex c);
    // Corners and cached terms from the vertex positions.
    void place();
    // Barycentric colour at a point.
    Values interpolate(double x, double y) const;
};

// Grid points per side of a patch's tessellation, and triangles per patch.
inline constexpr int PATCH_GRID = 20;
inline constexpr std::size_t TRIANGLES_PER_PATCH = 722;
// Triangles of a patch pushed away from their centroid so neighbours overlap.
inline constexpr double PATCH_TRIANGLE_SPREAD = 1.025;
// Colour values a patch grid holds in place.
inline constexpr std::size_t PATCH_GRID_VALUES = 4;

// The colours of a patch's grid points, each computed when first asked for
// as `interpolate` computes it at that point: a patch a few pixels wide
// colours the pixels of a handful of its 722 triangles.
class GridColours {
  public:
    // False (and nothing set) when the colours have more than
    // PATCH_GRID_VALUES values or unequal counts.
    bool reset(const std::array<Values, 4>& c);
    // The colour of grid point g (i * PATCH_GRID + j), `count()` values.
    const float* at(int g) {
        if (!made_[static_cast<std::size_t>(g)]) make(g);
        return colours_[static_cast<std::size_t>(g)].data();
    }
    std::size_t count() const { return count_; }
    // Grid colours computed since the sampler was made.
    std::uint64_t made() const { return made_count_; }

  private:
    void make(int g);
    std::array<std::array<double, PATCH_GRID_VALUES>, 4> corners_{};
    std::array<std::array<float, PATCH_GRID_VALUES>, PATCH_GRID * PATCH_GRID> colours_;
    std::array<bool, PATCH_GRID * PATCH_GRID> made_{};
    std::size_t count_ = 0;
    std::uint64_t made_count_ = 0;
};

// The three positions of a grid triangle pushed away from their centroid
// by PATCH_TRIANGLE_SPREAD.
inline std::array<Point, 3> spread_triangle(Point a, Point b, Point c) {
    const double mx = (a.x + b.x + c.x) * 0.3333333333333333;
    const double my = (a.y + b.y + c.y) * 0.3333333333333333;
    auto out = [&](Point q) {
        return Point{mx + PATCH_TRIANGLE_SPREAD * (q.x - mx), my + PATCH_TRIANGLE_SPREAD * (q.y - my)};
    };
    return {out(a), out(b), out(c)};
}

// The grid indices of triangle n (0 to 721) of a patch, in `to_triangles`'
// order: cell (i, j) with j varying fastest, its first triangle
// g[i][j], g[i+1][j], g[i][j+1], its second g[i+1][j], g[i+1][j+1], g[i][j+1].
inline std::array<int, 3> grid_triangle(int n) {
    const int cell = n >> 1, i = cell / (PATCH_GRID - 1), j = cell % (PATCH_GRID - 1);
    const int at = i * PATCH_GRID + j;
    if ((n & 1) == 0) return {at, at + PATCH_GRID, at + 1};
    return {at + PATCH_GRID, at + PATCH_GRID + 1, at + 1};
}

struct CoonsPatch {
    std::array<Point, 12> p{};
    std::array<Values, 4> c{};

    Point map_coordinate(double u, double v) const;
    Values interpolate(double u, double v) const;
    // Appends the 722 triangles of the 20 x 20 grid.
    void to_triangles(std::vector<Triangle>& out) const;
    // The grid's points, point (i, j) (at u = i / 19, v = j / 19) at
    // [i * PATCH_GRID + j]: what `map_coordinate` gives there, computed with
    // the grid's Bernstein weights worked out once.
    void grid_points(std::array<Point, PATCH_GRID * PATCH_GRID>& out) const;
};

struct TensorProductPatch {
    std::array<Point, 16> p{};
    std::array<Values, 4> c{};

    Point map_coordinate(double u, double v) const;
    Values interpolate(double u, double v) const;
    void to_triangles(std::vector<Triangle>& out) const;
    void grid_points(std::array<Point, PATCH_GRID * PATCH_GRID>& out) const;
};

struct FunctionBased {
    std::array<float, 4> domain{0, 1, 0, 1};  // x0 x1 y0 y1
    Affine matrix;
    ShadingFunction function;
};

struct RadialAxial {
    ShadingFunction function;
    std::array<float, 6> coords{};  // axial: x0 y0 x1 y1 0 0; radial: x0 y0 r0 x1 y1 r1
    std::array<float, 2> domain{0, 1};
    std::array<bool, 2> extend{false, false};
    bool axial = true;
};

struct TriangleMesh {
    std::optional<ShadingFunction> function;
    std::vector<Triangle> triangles;
};

struct CoonsPatchMesh {
    std::optional<ShadingFunction> function;
    std::vector<CoonsPatch> patches;
};

struct TensorProductPatchMesh {
    std::optional<ShadingFunction> function;
    std::vector<TensorProductPatch> patches;
};

// An axial or radial shading whose ends coincide: paints nothing.
struct Dummy {};

using ShadingType = std::variant<FunctionBased, RadialAxial, TriangleMesh, CoonsPatchMesh,
                                 TensorProductPatchMesh, Dummy>;

class Shading;
using ShadingRef = std::shared_ptr<const Shading>;

class Shading {
  public:
    // `stream` is the shading object when it is a stream (`dict` is then its
    // dictionary). Built once per cache key when a cache is given.
    static std::optional<ShadingRef> make(const lurra_syntax::object::Dict& dict,
                                          const lurra_syntax::object::Stream* stream,
                                          cache::Cache* cache, color::DefaultColorSpaces& defaults);
    // The same from a resource object (a dictionary or a stream).
    static std::optional<ShadingRef> from_object(const lurra_syntax::object::Object& object,
                                                 cache::Cache* cache,
                                                 color::DefaultColorSpaces& defaults);

    std::optional<Values> background;
    cache::Key128 cache_key;
    std::optional<types::Path> clip_path;
    std::shared_ptr<const ShadingType> shading_type;
    color::ColorSpace color_space = color::ColorSpace::device_gray();
};

// The key of a shading's definition: its dictionary's source bytes, then,
// for a stream, its stored data, each length-prefixed.
cache::Key128 definition_key(const lurra_syntax::object::Dict& dict,
                             const lurra_syntax::object::Stream* stream);

std::optional<ShadingFunction> read_function(const lurra_syntax::object::Dict& dict,
                                             const color::ColorSpace& space, cache::Cache* cache);

// The decoding parameters of one mesh stream.
struct InterpolationHelpers {
    float coord_max = 0, comp_max = 0;
    float x_min = 0, x_max = 0, y_min = 0, y_max = 0;
    std::uint8_t bpc = 0, bpcomp = 0;

    InterpolationHelpers(std::uint8_t bits_per_coordinate, std::uint8_t bits_per_component,
                         std::span<const float> decode);
    std::optional<Point> read_point(lurra_syntax::bit_reader::BitReader& r) const;
    std::optional<Values> read_colors(lurra_syntax::bit_reader::BitReader& r, bool has_function,
                                      std::span<const function::F32Pair> ranges) const;
    std::optional<TriangleVertex> read_triangle_vertex(
        lurra_syntax::bit_reader::BitReader& r, std::uint8_t bits_per_flag, bool has_function,
        std::span<const function::F32Pair> ranges) const;
};

using Bytes = std::span<const std::uint8_t>;

std::optional<std::vector<Triangle>> read_free_form_triangles(Bytes data,
                                                              std::uint8_t bits_per_flag,
                                                              std::uint8_t bpc, std::uint8_t bpcomp,
                                                              bool has_function,
                                                              std::span<const float> decode);
std::optional<std::vector<Triangle>> read_lattice_triangles(Bytes data, std::uint8_t bpc,
                                                            std::uint8_t bpcomp, bool has_function,
                                                            std::uint32_t vertices_per_row,
                                                            std::span<const float> decode);
std::optional<std::vector<CoonsPatch>> read_coons_patch_mesh(Bytes data, std::uint8_t bits_per_flag,
                                                             std::uint8_t bpc, std::uint8_t bpcomp,
                                                             bool has_function,
                                                             std::span<const float> decode);
std::optional<std::vector<TensorProductPatch>> read_tensor_product_patch_mesh(
    Bytes data, std::uint8_t bits_per_flag, std::uint8_t bpc, std::uint8_t bpcomp,
    bool has_function, std::span<const float> decode);

}  // namespace lurra_interpret::shading
