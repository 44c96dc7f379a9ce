// The camera of a 3D render and the software z-buffer renderer: cameras
// fitted around the visible triangles for a view direction, the bounds and
// reach of a model, and the render of world meshes into straight-alpha
// RGBA pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "prc/render/assemble.h"
#include "prc/render/vec.h"

namespace dovel_prc_render::render {

using vec::Vec3;

struct Perspective {
    double fov_degrees = 30;  // vertical
};
struct Orthographic {
    double height = 1;  // in world units
};

struct Camera {
    struct Basis {
        Vec3 right, up, forward;
    };

    std::variant<Perspective, Orthographic> projection;
    Vec3 eye{}, target{}, up{0, 0, 1};

    // Forward F = unit(target − eye), right R = unit(F × up), screen up R × F.
    std::expected<Basis, RenderError> basis() const;

    // A camera looking along `direction` that frames the visible triangles
    // tightly for a picture of width ÷ height = aspect.
    static std::expected<Camera, RenderError> fit_meshes(const std::vector<WorldMesh>& meshes, Vec3 direction, Vec3 up,
                                                         bool perspective, double aspect);
};

struct Bounds {
    Vec3 min{}, max{};
    // Of the vertices of the visible triangles; none without any.
    static std::optional<Bounds> of(const std::vector<WorldMesh>& meshes);
    Vec3 centre() const;
    // Half the diagonal, 1 when that is not a positive finite number.
    double half_diagonal() const;
};

// Whether a triangle's colour (its own, else the mesh's) is not fully
// transparent; a triangle without either is visible.
bool visible(const WorldMesh& mesh, std::size_t triangle);

// The corners of every visible triangle with valid indices and finite
// coordinates, three per triangle, in mesh and triangle order.
std::vector<Vec3> vertices(const std::vector<WorldMesh>& meshes);

// The largest distance from the bounds' centre to a visible vertex
// (infinite on overflow); the half diagonal when that is not positive.
double reach(const std::vector<WorldMesh>& meshes, const Bounds& bounds);

struct RenderOptions {
    std::uint32_t width = 512, height = 512;
    Colour background{255, 255, 255, 255};
    std::array<std::uint8_t, 3> model_colour{190, 192, 200};
    std::uint8_t unlit = 0;
};

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // straight alpha, rows from the top
};

inline constexpr std::uint64_t kMaxPixels = 16'777'216;
inline constexpr std::uint64_t kPixelTestBudget = 2'147'483'648;

std::expected<Image, RenderError> render(const std::vector<WorldMesh>& meshes, const Camera& camera,
                                         const RenderOptions& options);
// The same with a budget of `pixel_tests` instead of kPixelTestBudget; also
// reports how many tests were made.
std::expected<Image, RenderError> render_within(const std::vector<WorldMesh>& meshes, const Camera& camera,
                                                const RenderOptions& options, std::uint64_t pixel_tests,
                                                std::uint64_t* tests_made = nullptr);

// The total order of 64-bit floats as signed integers: the bits, with the
// lower 63 inverted for negative values.
std::int64_t total_order_key(double v);

}  // namespace dovel_prc_render::render

namespace dovel_prc_render::raster {

struct ScreenPoint {
    double x = 0, y = 0;
};

// (py − a.y)(b.x − a.x) − (px − a.x)(b.y − a.y), computed with a and b in
// their canonical order (by x, then y) and negated when swapped, so that two
// triangles sharing an edge get exactly opposite values along it.
inline double edge(ScreenPoint a, ScreenPoint b, double px, double py) {
    if (a.x > b.x || (a.x == b.x && a.y > b.y)) return -((py - b.y) * (a.x - b.x) - (px - b.x) * (a.y - b.y));
    return (py - a.y) * (b.x - a.x) - (px - a.x) * (b.y - a.y);
}

}  // namespace dovel_prc_render::raster
