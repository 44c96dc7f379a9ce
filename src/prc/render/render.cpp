/*
 * Draws triangle meshes into an RGBA picture in software, and measures the visible model so that a
 * camera can be framed around it. Measuring and drawing share colour_at() and corners(), so a
 * triangle that is fully transparent or has a bad index or coordinate counts in neither.
 * render_within() shades each remaining triangle, moves it into camera space with Camera::basis(),
 * clips it in perspective, and passes screen triangles to fill(). The Target carries the pixels,
 * the depths and the remaining work budget from one fill() to the next.
 */
#include "prc/render/render.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace dovel_prc_render::render {

using namespace vec;

namespace {

RenderError camera_error(const char* reason) { return RenderError::invalid_camera(reason); }

// A triangle's own colour wins over the mesh colour, and an empty entry or a colour list that is
// too short falls back to the latter. Null means no colour was given. The pointer refers into the
// mesh, so it lasts only as long as the mesh is unchanged.
const Colour* colour_at(const WorldMesh& m, std::size_t t) {
    if (m.triangle_colours && t < m.triangle_colours->size() && (*m.triangle_colours)[t])
        return &*(*m.triangle_colours)[t];
    if (m.mesh_colour) return &*m.mesh_colour;
    return nullptr;
}

// The three corners of triangle t when its indices are valid and its
// coordinates finite.
std::optional<std::array<Vec3, 3>> corners(const WorldMesh& m, std::size_t t) {
    // The triangle number itself is not checked here; callers loop below triangles.size().
    const auto& tri = m.mesh.triangles[t];
    std::array<Vec3, 3> out;
    for (int k = 0; k < 3; ++k) {
        if (tri[k] >= m.mesh.points.size()) return std::nullopt;
        out[k] = m.mesh.points[tri[k]];
        for (double v : out[k])
            if (!std::isfinite(v)) return std::nullopt;
    }
    return out;
}

// Calls f once per corner of each usable triangle, so a point shared by several triangles is
// passed several times and a point used by none is never passed. All three corners are checked
// first, so a bad triangle contributes nothing.
template <class F>
void each_visible_vertex(const std::vector<WorldMesh>& meshes, F&& f) {
    for (const auto& m : meshes) {
        for (std::size_t t = 0; t < m.mesh.triangles.size(); ++t) {
            if (!visible(m, t)) continue;
            auto c = corners(m, t);
            if (!c) continue;
            for (const auto& p : *c) f(p);
        }
    }
}

}  // namespace

std::int64_t total_order_key(double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    // Negative doubles grow as integers with their magnitude, so flipping all bits but the sign
    // reverses their order: −2 then sorts below −1, and −0 (key −1) just below +0 (key 0).
    if (bits < 0) bits ^= std::numeric_limits<std::int64_t>::max();
    return bits;
}

// Only alpha 0 hides a triangle. One without a colour is visible, since render_within() gives it
// the model colour at full alpha.
bool visible(const WorldMesh& mesh, std::size_t triangle) {
    const Colour* c = colour_at(mesh, triangle);
    return !c || (*c)[3] != 0;
}

std::vector<Vec3> vertices(const std::vector<WorldMesh>& meshes) {
    std::vector<Vec3> out;
    each_visible_vertex(meshes, [&](const Vec3& p) { out.push_back(p); });
    return out;
}

// Empty when no usable visible triangle exists. The first vertex seeds both corners, so min never
// exceeds max on any coordinate.
std::optional<Bounds> Bounds::of(const std::vector<WorldMesh>& meshes) {
    std::optional<Bounds> b;
    each_visible_vertex(meshes, [&](const Vec3& p) {
        if (!b) {
            b = Bounds{p, p};
            return;
        }
        for (int k = 0; k < 3; ++k) {
            b->min[k] = std::min(b->min[k], p[k]);
            b->max[k] = std::max(b->max[k], p[k]);
        }
    });
    return b;
}

// Halving before adding keeps the sum finite for coordinates such as 1.5e308, whose plain sum
// would overflow.
Vec3 Bounds::centre() const { return add(scale(min, 0.5), scale(max, 0.5)); }

// The result is positive and finite in every case, so callers may divide by it. A box from (0, 0,
// 0) to (2, 2, 1) gives 1.5. If the difference overflows, the corners are halved first, and a
// single point or a still unusable result gives 1.
double Bounds::half_diagonal() const {
    Vec3 d = sub(max, min);
    double h = length(d) / 2;
    if (!std::isfinite(h)) h = length(sub(scale(max, 0.5), scale(min, 0.5)));
    return h > 0 && std::isfinite(h) ? h : 1;
}

// The largest distance from the bounds' centre to a visible vertex, which does not depend on the
// view direction. Vertices at ±1 on each axis give 1, while the half-diagonal of their box is
// about 1.73.
double reach(const std::vector<WorldMesh>& meshes, const Bounds& bounds) {
    const Vec3 c = bounds.centre();
    double r = 0;
    each_visible_vertex(meshes, [&](const Vec3& p) {
        const double d = length(sub(p, c));
        // std::max could drop a NaN distance silently. Infinity survives the later steps instead,
        // and Orbit::camera() refuses it when it has no anchor.
        r = std::isnan(d) ? std::numeric_limits<double>::infinity() : std::max(r, d);
    });
    return r > 0 ? r : bounds.half_diagonal();
}

// The view direction comes first, then right, then a true up perpendicular to both. The camera's
// own up may therefore lean towards the view direction, but must not be zero or parallel to it.
std::expected<Camera::Basis, RenderError> Camera::basis() const {
    const auto f = unit(sub(target, eye));
    if (!f) return std::unexpected(camera_error("the eye and the target coincide"));
    const auto r = unit(cross(*f, up));
    if (!r) return std::unexpected(camera_error("the up direction is zero or parallel to the view direction"));
    return Basis{*r, cross(*r, *f), *f};
}

// Looks along `direction` and centres the projected extent of the visible vertices, not the box
// centre. The size or distance is then found from the vertices themselves, so the framing is
// tighter than one by a sphere but holds for this direction only.
std::expected<Camera, RenderError> Camera::fit_meshes(const std::vector<WorldMesh>& meshes, Vec3 direction, Vec3 up,
                                                      bool perspective, double aspect) {
    const auto bounds = Bounds::of(meshes);
    if (!bounds) return std::unexpected(camera_error("the model has no vertex"));
    if (!(aspect > 0) || !std::isfinite(aspect)) return std::unexpected(camera_error("the aspect ratio is not positive"));
    const auto d = unit(direction);
    if (!d) return std::unexpected(camera_error("the view direction is zero"));
    const double r = bounds->half_diagonal();
    const auto right = unit(cross(*d, up));
    if (!right) return std::unexpected(camera_error("the up direction is zero or parallel to the view direction"));
    const Vec3 v = cross(*right, *d);
    const Vec3 c = bounds->centre();
    const auto pts = vertices(meshes);
    // Starting from opposite infinities lets the first vertex set both ends. There is at least
    // one, because the bounds above were built from the same vertices.
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, ymin = xmin, ymax = -xmin;
    for (const auto& p : pts) {
        const Vec3 q = sub(p, c);
        const double x = dot(q, *right), y = dot(q, v);
        xmin = std::min(xmin, x), xmax = std::max(xmax, x);
        ymin = std::min(ymin, y), ymax = std::max(ymax, y);
    }
    const Vec3 target = add(c, add(scale(*right, (xmin + xmax) / 2), scale(v, (ymin + ymax) / 2)));
    // Serves as a lower limit for the height and the distance, so a model seen as a single point
    // still gets a usable camera.
    const double near = 0.001 * r;
    Camera cam;
    cam.target = target;
    cam.up = up;
    if (!perspective) {
        // The larger need of height and width decides, plus a tenth: an extent 4 wide and 1 tall
        // at aspect 2 needs max(1, 2) * 1.1 = 2.2.
        const double height = std::max(1.1 * std::max(ymax - ymin, (xmax - xmin) / aspect), near);
        cam.projection = Orthographic{height};
        cam.eye = sub(target, scale(*d, 2 * r));
    } else {
        constexpr double sv = 0.24359017493738425;
        const double sh = aspect * sv;
        double distance = near;
        for (const auto& p : pts) {
            const Vec3 q = sub(p, target);
            const double x = dot(q, *right), y = dot(q, v), z = dot(q, *d);
            // A vertex at depth distance + z fits when |y| <= sv * (distance + z), which is solved
            // here for the distance; y = 1 at z = 0 needs about 4.11. The last term keeps every
            // vertex at least `near` in front of the eye. Since sv is below the half-angle tangent
            // of the 30 degree view, about 0.268, a margin remains.
            distance = std::max({distance, std::max(std::fabs(x) / sh, std::fabs(y) / sv) - z, near - z});
        }
        cam.projection = Perspective{30};
        cam.eye = sub(target, scale(*d, distance));
    }
    // Rounding can make eye and target coincide for a small model far from the origin, so the
    // finished camera is tested too.
    if (auto b = cam.basis(); !b) return std::unexpected(b.error());
    return cam;
}

namespace {

struct Corner {
    double x, y, z;  // camera space
    double shade;
};

// A larger depth is nearer to the eye. It holds −z for orthographic views and 1/z for perspective,
// both of which vary linearly across the screen.
struct ScreenCorner {
    double x, y, depth, shade;
};

// Whether camera-space corner a comes before b by x, then y, then z in the
// floats' total order.
bool before(const Corner& a, const Corner& b) {
    const auto ka = std::array{total_order_key(a.x), total_order_key(a.y), total_order_key(a.z)};
    const auto kb = std::array{total_order_key(b.x), total_order_key(b.y), total_order_key(b.z)};
    return ka < kb;
}

// Finds where an edge meets the near plane. Two triangles sharing an edge may walk it in opposite
// directions, so the ends are sorted first and both compute identical positions; otherwise
// rounding could open a crack. The ends must lie on different sides of the plane, which also keeps
// the divisor from being zero. With near 1 and depths 0 and 4, t is 0.25.
Corner crossing(const Corner& p, const Corner& q, double near) {
    const Corner& a = before(p, q) ? p : q;
    const Corner& b = before(p, q) ? q : p;
    const double t = (near - a.z) / (b.z - a.z);
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z), a.shade + t * (b.shade - a.shade)};
}

std::uint8_t to_byte(double v) {
    // Clamping does not remove a NaN, and converting one to an integer is undefined.
    if (std::isnan(v)) return 0;
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

struct Target {
    std::uint32_t width, height;
    std::vector<std::uint8_t> rgba;  // the picture itself
    // Holds the nearest opaque depth per pixel, row by row; translucent triangles read it but do
    // not write it.
    std::vector<double> depth;
    // Pixel tests still allowed. fill() takes its cost from this before drawing, so the total work
    // is bounded across all triangles.
    std::uint64_t budget = kPixelTestBudget;
    bool perspective;
};

// Fills one screen triangle; false when the work ceiling is reached.
bool fill(Target& out, const ScreenCorner (&c)[3], const Colour& colour) {
    using raster::ScreenPoint;
    const ScreenPoint p0{c[0].x, c[0].y}, p1{c[1].x, c[1].y}, p2{c[2].x, c[2].y};
    const double area = raster::edge(p0, p1, p2.x, p2.y);
    // The weights below are divided by this area, so a triangle seen edge-on or with overflowing
    // coordinates is skipped. That counts as success and costs no budget.
    if (!std::isfinite(area) || std::fabs(area) < 1e-12) return true;
    const double s = area > 0 ? 1 : -1;
    const double minx = std::min({c[0].x, c[1].x, c[2].x}), maxx = std::max({c[0].x, c[1].x, c[2].x});
    const double miny = std::min({c[0].y, c[1].y, c[2].y}), maxy = std::max({c[0].y, c[1].y, c[2].y});
    const double wlast = out.width - 1.0, hlast = out.height - 1.0;
    // Clamping comes before the conversion to integers, because converting a double outside the
    // integer's range is undefined.
    const double x0 = std::clamp(std::floor(minx), 0.0, wlast), x1 = std::clamp(std::ceil(maxx), 0.0, wlast);
    const double y0 = std::clamp(std::floor(miny), 0.0, hlast), y1 = std::clamp(std::ceil(maxy), 0.0, hlast);
    // Tests the unclamped box: after clamping, a triangle wholly off the picture would seem to
    // touch its border row or column.
    if (std::floor(minx) > wlast || std::ceil(maxx) < 0 || std::floor(miny) > hlast || std::ceil(maxy) < 0) return true;
    if (x1 < x0 || y1 < y0) return true;
    const auto bx0 = static_cast<std::uint32_t>(x0), bx1 = static_cast<std::uint32_t>(x1);
    const auto by0 = static_cast<std::uint32_t>(y0), by1 = static_cast<std::uint32_t>(y1);
    // The whole box is charged, including pixels outside the triangle: columns 2 to 5 and rows 1
    // to 3 cost 12. A refused triangle draws nothing and leaves the budget as it was.
    const std::uint64_t tests = std::uint64_t{bx1 - bx0 + 1} * (by1 - by0 + 1);
    if (tests > out.budget) return false;
    out.budget -= tests;
    // Each edge (i → j) with the weight of its opposite corner.
    const ScreenPoint pts[3] = {p0, p1, p2};
    // A pixel centre exactly on an edge counts for one direction of that edge only. Neighbours
    // with the same winding walk a shared edge in opposite directions, so just one of them takes
    // the pixel; without this a translucent seam would blend twice. The factor s gives the same
    // outcome when the winding is reversed.
    auto inside = [&](double lambda, int i, int j) {
        if (lambda > 0) return true;
        if (lambda != 0) return false;
        const double dy = pts[j].y - pts[i].y;
        if (-dy * s > 0) return true;
        return dy == 0 && (pts[j].x - pts[i].x) * s > 0;
    };
    const bool flat = c[0].shade == c[1].shade && c[1].shade == c[2].shade;
    const bool opaque = colour[3] == 255;
    const double a = colour[3] / 255.0;
    for (std::uint32_t y = by0; y <= by1; ++y) {
        const double py = y + 0.5;
        for (std::uint32_t x = bx0; x <= bx1; ++x) {
            const double px = x + 0.5;
            // Dividing by the signed area makes the weights positive inside for either winding.
            // Each weight belongs to the corner opposite its edge, and together they sum to 1
            // apart from rounding.
            const double l2 = raster::edge(p0, p1, px, py) / area;
            const double l0 = raster::edge(p1, p2, px, py) / area;
            const double l1 = raster::edge(p2, p0, px, py) / area;
            if (!inside(l2, 0, 1) || !inside(l0, 1, 2) || !inside(l1, 2, 0)) continue;
            const double depth = l0 * c[0].depth + l1 * c[1].depth + l2 * c[2].depth;
            const std::size_t at = std::size_t{y} * out.width + x;
            // At equal depth the earlier opaque triangle stays. Written this way, the test also
            // rejects a NaN depth.
            if (!(depth > out.depth[at])) continue;
            double shade;
            if (flat) {
                shade = c[0].shade;
            } else if (out.perspective && depth > 0) {
                // Shade is not linear on the screen in perspective, but shade / z is, so that is
                // interpolated and divided by the interpolated 1/z. Halfway between shade 1 at z =
                // 1 and shade 0.3 at z = 4 this gives 0.86, where plain weights would give 0.65.
                shade = (l0 * c[0].shade * c[0].depth + l1 * c[1].shade * c[1].depth + l2 * c[2].shade * c[2].depth) /
                        depth;
            } else {
                shade = l0 * c[0].shade + l1 * c[1].shade + l2 * c[2].shade;
            }
            const std::uint8_t r = to_byte(colour[0] * shade), g = to_byte(colour[1] * shade),
                               b = to_byte(colour[2] * shade);
            std::uint8_t* q = out.rgba.data() + 4 * at;
            if (opaque) {
                out.depth[at] = depth;
                q[0] = r, q[1] = g, q[2] = b, q[3] = 255;
                continue;
            }
            // k is the share of the old pixel that still shows through. Colours are stored without
            // being multiplied by alpha, hence the division by o. Alpha 51 (0.2) with value 200
            // over an opaque 100 gives k = 0.8, o = 1 and 100 * 0.8 + 200 * 0.2 = 120.
            const double k = q[3] / 255.0 * (1 - a);
            const double o = a + k;
            if (o > 0) {
                const std::uint8_t nr = to_byte((q[0] * k + r * a) / o), ng = to_byte((q[1] * k + g * a) / o),
                                   nb = to_byte((q[2] * k + b * a) / o);
                q[0] = nr, q[1] = ng, q[2] = nb, q[3] = to_byte(o * 255);
            }
        }
    }
    return true;
}

// p1 − p0, halved first when the difference overflows.
Vec3 difference(const Vec3& p1, const Vec3& p0) {
    Vec3 d = sub(p1, p0);
    // Halving is harmless because the caller normalises the result and uses its direction alone.
    for (double v : d)
        if (!std::isfinite(v)) return sub(scale(p1, 0.5), scale(p0, 0.5));
    return d;
}

}  // namespace

std::expected<Image, RenderError> render(const std::vector<WorldMesh>& meshes, const Camera& camera,
                                         const RenderOptions& options) {
    return render_within(meshes, camera, options, kPixelTestBudget);
}

// Checks the size, the projection and the basis before allocating the picture. Reaching the work
// ceiling returns an error and no partial picture, and `tests_made` is written only on success.
std::expected<Image, RenderError> render_within(const std::vector<WorldMesh>& meshes, const Camera& camera,
                                                const RenderOptions& options, std::uint64_t pixel_tests,
                                                std::uint64_t* tests_made) {
    // Multiplying in 64 bits keeps a size such as 65536 by 65536 from wrapping to 0 and passing
    // the check.
    const std::uint64_t pixels = std::uint64_t{options.width} * options.height;
    if (pixels < 1 || pixels > kMaxPixels) return std::unexpected(RenderError::image_size(options.width, options.height));
    const bool perspective = std::holds_alternative<Perspective>(camera.projection);
    double h = 0, f = 0, near = 0;
    if (!perspective) {
        const double height = std::get<Orthographic>(camera.projection).height;
        if (!(height > 0) || !std::isfinite(height))
            return std::unexpected(camera_error("the orthographic height is not positive"));
        h = height / 2;
    } else {
        const double fov = std::get<Perspective>(camera.projection).fov_degrees;
        if (!(fov > 0 && fov < 180))
            return std::unexpected(camera_error("the field of view is not between 0 and 180 degrees"));
        // Scales y / z so that the picture's upper edge falls at 1; a 90 degree view gives 1.
        f = 1 / std::tan(fov * std::numbers::pi / 360);
        if (!std::isfinite(f)) return std::unexpected(camera_error("the field of view is too small"));
        // Follows the viewing distance, 0.001 for a target 10 away, with a positive floor so that
        // the later division by z has no zero to meet.
        near = std::max(0.0001 * length(sub(camera.target, camera.eye)), 2.2250738585072014e-308);
    }
    const double aspect = static_cast<double>(options.width) / options.height;
    const auto basis = camera.basis();
    if (!basis) return std::unexpected(basis.error());
    const auto [R, U, F] = *basis;

    Target out{options.width, options.height, std::vector<std::uint8_t>(pixels * 4),
               std::vector<double>(pixels, -std::numeric_limits<double>::infinity()), pixel_tests, perspective};
    for (std::size_t i = 0; i < pixels; ++i) std::copy(options.background.begin(), options.background.end(), out.rgba.begin() + static_cast<std::ptrdiff_t>(4 * i));
    const Colour model{options.model_colour[0], options.model_colour[1], options.model_colour[2], 255};
    const double W = options.width, H = options.height;

    // Opaque triangles come first, so that translucent ones are tested against finished depths and
    // blend over finished colours. Within a pass the order is that of the input.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& m : meshes) {
            const auto& mesh = m.mesh;
            for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
                const Colour* own = colour_at(m, t);
                const Colour colour = own ? *own : model;
                if (colour[3] == 0 || (pass == 0) != (colour[3] == 255)) continue;
                const auto p = corners(m, t);
                if (!p) continue;
                // The edges are normalised before their cross product, which would otherwise
                // vanish for tiny triangles: two edges of length 1e-200 give 1e-400, below the
                // range of a double. A triangle without a usable normal is skipped.
                const auto e1 = unit(difference((*p)[1], (*p)[0]));
                const auto e2 = unit(difference((*p)[2], (*p)[0]));
                if (!e1 || !e2) continue;
                const auto n = unit(cross(*e1, *e2));
                if (!n) continue;
                // The light sits at the eye, or shines along the view direction in orthographic
                // views. The absolute value lights both faces alike, so winding does not matter.
                // Shade runs from 0.3 to 1, and a normal 60 degrees off the light gives 0.3 + 0.7
                // * 0.5 = 0.65.
                auto shade_at = [&](const Vec3& normal, const Vec3& corner) {
                    if (options.unlit) return 1.0;
                    Vec3 light = scale(F, -1);
                    if (perspective) {
                        const auto l = unit(sub(camera.eye, corner));
                        if (!l) return 1.0;
                        light = *l;
                    }
                    return 0.3 + 0.7 * std::min(std::fabs(dot(normal, light)), 1.0);
                };
                std::array<double, 3> shade;
                if (t < mesh.normal_triangles.size()) {
                    for (int k = 0; k < 3; ++k) {
                        const auto idx = mesh.normal_triangles[t][k];
                        std::optional<Vec3> cn;
                        if (idx < mesh.normals.size()) cn = unit(mesh.normals[idx]);
                        // A missing or zero corner normal falls back to the face normal for that
                        // corner alone.
                        shade[k] = shade_at(cn ? *cn : *n, (*p)[k]);
                    }
                } else {
                    // One shade for all corners makes fill() take its flat path.
                    shade.fill(shade_at(*n, (*p)[0]));
                }
                Corner cam[3];
                for (int k = 0; k < 3; ++k) {
                    const Vec3 q = sub((*p)[k], camera.eye);
                    cam[k] = {dot(q, R), dot(q, U), dot(q, F), shade[k]};
                }
                if (!perspective) {
                    ScreenCorner sc[3];
                    // Maps x from ±h * aspect onto 0 to W, and y = h onto row 0, since rows run
                    // downwards. Nothing is clipped by depth here, so geometry behind the eye is
                    // drawn too.
                    for (int k = 0; k < 3; ++k)
                        sc[k] = {(cam[k].x / h / aspect + 1) * 0.5 * W, (1 - cam[k].y / h) * 0.5 * H, -cam[k].z,
                                 cam[k].shade};
                    if (!fill(out, sc, colour)) return std::unexpected(RenderError::work_ceiling());
                    continue;
                }
                Corner poly[4];
                int count = 0;
                // Walks the edges in order, keeping corners in front of the near plane and adding
                // a point where an edge crosses it. One corner in front yields three points, two
                // yield four, and none yields an empty polygon, so four slots suffice.
                for (int k = 0; k < 3; ++k) {
                    const Corner& a = cam[k];
                    const Corner& b = cam[(k + 1) % 3];
                    const bool ain = a.z >= near, bin = b.z >= near;
                    if (ain) poly[count++] = a;
                    if (ain != bin) poly[count++] = crossing(a, b, near);
                }
                if (count < 3) continue;
                ScreenCorner sc[4];
                for (int k = 0; k < count; ++k)
                    sc[k] = {(poly[k].x / poly[k].z * f / aspect + 1) * 0.5 * W,
                             (1 - poly[k].y / poly[k].z * f) * 0.5 * H, 1 / poly[k].z, poly[k].shade};
                const ScreenCorner first[3] = {sc[0], sc[1], sc[2]};
                if (!fill(out, first, colour)) return std::unexpected(RenderError::work_ceiling());
                if (count == 4) {
                    // The polygon keeps its order, so the four-sided case splits along the
                    // diagonal from corner 0 to corner 2, and the edge rule in fill() gives pixels
                    // on that diagonal to one half only.
                    const ScreenCorner second[3] = {sc[0], sc[2], sc[3]};
                    if (!fill(out, second, colour)) return std::unexpected(RenderError::work_ceiling());
                }
            }
        }
    }
    if (tests_made) *tests_made = pixel_tests - out.budget;
    out.depth = {};
    return Image{options.width, options.height, std::move(out.rgba)};
}

}  // namespace dovel_prc_render::render
