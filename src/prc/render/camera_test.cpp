#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "prc/render/assemble.h"
#include "prc/render/nav.h"
#include "prc/render/render.h"
#include "prc/render/test_meshes.h"
#include "prc/render/vec.h"

namespace camera_tests {

using dovel_prc_render::Colour;
using dovel_prc_render::WorldMesh;
using dovel_prc_render::nav::Axis;
using dovel_prc_render::nav::NamedView;
using dovel_prc_render::nav::Orbit;
using dovel_prc_render::render::Bounds;
using dovel_prc_render::render::Camera;
using dovel_prc_render::render::Orthographic;
using dovel_prc_render::render::Perspective;
using dovel_prc_render::vec::Vec3;

using dovel_prc_render::test_meshes::mesh_of;

// The unit cube about the origin, as two triangles spanning its corners.
std::vector<WorldMesh> cube() {
    return {mesh_of({{{{-0.5, -0.5, -0.5}, {0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}}},
                     {{{-0.5, -0.5, -0.5}, {-0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}}}})};
}

std::string error_of(const auto& r) { return r ? std::string("ok") : r.error().message(); }

TEST(PrcCamera, VectorsScaleBeforeTheyNormalise) {
    using dovel_prc_render::vec::length;
    using dovel_prc_render::vec::unit;
    const auto big = unit({1e308, 1e308, 0});
    ASSERT_TRUE(big);
    EXPECT_NEAR((*big)[0], std::sqrt(0.5), 1e-15);
    EXPECT_FALSE(unit({0, 0, 0}));
    EXPECT_FALSE(unit({std::nan(""), 0, 0}));
    EXPECT_FALSE(unit({std::numeric_limits<double>::infinity(), 0, 0}));
    EXPECT_FALSE(unit({1e-320, 0, 0}) == std::nullopt);  // a subnormal still has a direction
    EXPECT_NEAR(length({1e308, 1e308, 0}), std::sqrt(2.0) * 1e308, 1e293);
    EXPECT_EQ(length({3, 4, 0}), 5);
}

TEST(PrcCamera, BoundsReachAndVisibility) {
    // Invisible (alpha 0) and broken triangles count for nothing.
    auto shown = mesh_of({{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}});
    auto hidden = mesh_of({{{{-9, -9, -9}, {9, 9, 9}, {0, 0, 9}}}}, Colour{1, 2, 3, 0});
    auto broken = mesh_of({{{{std::nan(""), 0, 0}, {50, 0, 0}, {0, 50, 0}}}});
    broken.mesh.triangles.push_back({0, 1, 7});
    // A triangle's own colour wins over the mesh colour.
    auto own = mesh_of({{{{0, 0, 0}, {0, 0, 4}, {0, 4, 0}}}}, Colour{0, 0, 0, 255});
    own.triangle_colours = std::vector<std::optional<Colour>>{Colour{0, 0, 0, 0}};
    const std::vector<WorldMesh> meshes{shown, hidden, broken, own};
    EXPECT_EQ(dovel_prc_render::render::vertices(meshes).size(), 3u);
    const auto b = Bounds::of(meshes);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->min, (Vec3{0, 0, 0}));
    EXPECT_EQ(b->max, (Vec3{2, 2, 0}));
    EXPECT_NEAR(dovel_prc_render::render::reach(meshes, *b), std::sqrt(2.0), 1e-12);

    // One point: the reach and the half diagonal are taken as 1.
    const std::vector<WorldMesh> point{mesh_of({{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}}})};
    const auto pb = Bounds::of(point);
    ASSERT_TRUE(pb);
    EXPECT_EQ(pb->half_diagonal(), 1);
    EXPECT_EQ(dovel_prc_render::render::reach(point, *pb), 1);
    // A distance that overflows makes the reach infinite.
    const double m = std::numeric_limits<double>::max();
    const std::vector<WorldMesh> huge{mesh_of({{{{-m, -m, -m}, {m, m, m}, {m, -m, m}}}})};
    EXPECT_EQ(dovel_prc_render::render::reach(huge, *Bounds::of(huge)), std::numeric_limits<double>::infinity());

    EXPECT_FALSE(Bounds::of({hidden}));
}

TEST(PrcCamera, FitRefusals) {
    const auto c = cube();
    struct Case {
        const char* name;
        std::vector<WorldMesh> meshes;
        Vec3 direction, up;
        double aspect;
        std::string want;
    };
    const std::string p = "invalid camera: ";
    const std::vector<Case> cases{
        {"only transparent triangles", {mesh_of({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}}, Colour{9, 9, 9, 0})},
         {0, 1, 0}, {0, 0, 1}, 1, p + "the model has no vertex"},
        {"aspect 0", c, {0, 1, 0}, {0, 0, 1}, 0, p + "the aspect ratio is not positive"},
        {"aspect NaN", c, {0, 1, 0}, {0, 0, 1}, std::nan(""), p + "the aspect ratio is not positive"},
        {"zero direction", c, {0, 0, 0}, {0, 0, 1}, 1, p + "the view direction is zero"},
        {"NaN direction", c, {std::nan(""), 0, 0}, {0, 0, 1}, 1, p + "the view direction is zero"},
        {"up along the view", c, {0, 0, -3}, {0, 0, 1}, 1,
         p + "the up direction is zero or parallel to the view direction"},
        {"zero up", c, {0, 1, 0}, {0, 0, 0}, 1, p + "the up direction is zero or parallel to the view direction"},
        {"fine", c, {-1, 1, -1}, {0, 0, 1}, 1, "ok"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        for (bool perspective : {true, false})
            EXPECT_EQ(error_of(Camera::fit_meshes(k.meshes, k.direction, k.up, perspective, k.aspect)), k.want);
    }
    Camera same;
    same.eye = same.target = {1, 2, 3};
    EXPECT_EQ(error_of(same.basis()), p + "the eye and the target coincide");
}

TEST(PrcCamera, FittedFraming) {
    // A model twice as wide as high, seen along +Y into a square picture.
    const std::vector<WorldMesh> wide{mesh_of({{{{-1, 0, -0.5}, {1, 0, -0.5}, {1, 0, 0.5}}},
                                               {{{-1, 0, -0.5}, {-1, 0, 0.5}, {1, 0, 0.5}}}})};
    auto ortho = Camera::fit_meshes(wide, {0, 1, 0}, {0, 0, 1}, false, 1);
    ASSERT_TRUE(ortho);
    EXPECT_NEAR(std::get<Orthographic>(ortho->projection).height, 2.2, 1e-12);
    const double r = std::sqrt(1.25);
    EXPECT_NEAR(ortho->eye[1], -2 * r, 1e-12);
    // A picture twice as wide fits the height instead.
    auto wide_picture = Camera::fit_meshes(wide, {0, 1, 0}, {0, 0, 1}, false, 2);
    EXPECT_NEAR(std::get<Orthographic>(wide_picture->projection).height, 1.1, 1e-12);

    // Perspective: 30°, every corner within the shrunk field, one touching.
    auto persp = Camera::fit_meshes(wide, {0, 1, 0}, {0, 0, 1}, true, 1);
    ASSERT_TRUE(persp);
    EXPECT_EQ(std::get<Perspective>(persp->projection).fov_degrees, 30);
    const double sv = 0.24359017493738425;
    EXPECT_NEAR(persp->target[0], 0, 1e-12);
    EXPECT_NEAR(-persp->eye[1], 1 / sv, 1e-9);
    // An off-centre model: the target follows the projected extents.
    const std::vector<WorldMesh> moved{mesh_of({{{{4, 0, 0}, {6, 0, 0}, {6, 0, 2}}}})};
    auto m = Camera::fit_meshes(moved, {0, 1, 0}, {0, 0, 1}, false, 1);
    EXPECT_NEAR(m->target[0], 5, 1e-12);
    EXPECT_NEAR(m->target[2], 1, 1e-12);
}

TEST(PrcOrbit, TokensAndNamedViews) {
    struct Case {
        const char* token;
        std::optional<int> axis;
    };
    for (const Case& c : std::vector<Case>{{"+x", 0}, {"+y", 1}, {"+z", 2}, {"-x", 3}, {"-y", 4}, {"-z", 5},
                                           {"+X", std::nullopt}, {"x", std::nullopt}, {"", std::nullopt},
                                           {"+z ", std::nullopt}}) {
        const auto a = Axis::from_token(c.token);
        EXPECT_EQ(a ? std::optional<int>(a->value) : std::nullopt, c.axis) << c.token;
    }
    EXPECT_EQ(Axis{Axis::MinusY}.vector(), (Vec3{0, -1, 0}));
    EXPECT_EQ(Axis{Axis::PlusY}.default_front().value, Axis::MinusZ);
    EXPECT_EQ(Axis{Axis::MinusX}.default_front().value, Axis::PlusY);
    EXPECT_FALSE(NamedView::from_token("ISO"));
    EXPECT_EQ(NamedView::from_token("top")->pitch, 1.5533430342749532);
    EXPECT_EQ(NamedView::from_token("back")->yaw, std::numbers::pi);
}

TEST(PrcOrbit, NamedViewsOfACube) {
    const auto c = cube();
    const auto b = *Bounds::of(c);
    const double reach = dovel_prc_render::render::reach(c, b);
    struct Case {
        const char* view;
        Vec3 side;  // signs the eye must have (0: about 0)
    };
    const std::vector<Case> cases{
        {"front", {0, -1, 0}}, {"right", {1, 0, 0}}, {"top", {0, 0, 1}}, {"back", {0, 1, 0}}, {"iso", {1, -1, 1}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.view);
        for (bool perspective : {true, false}) {
            Orbit o;
            const auto v = *NamedView::from_token(k.view);
            o.yaw = v.yaw, o.pitch = v.pitch, o.perspective = perspective;
            auto cam = o.camera(b, reach, 1);
            ASSERT_TRUE(cam);
            for (int i = 0; i < 3; ++i) {
                const double e = cam->eye[i];
                const double big = 0.5 * std::fabs(cam->eye[0]) + 0.5 * std::fabs(cam->eye[1]) +
                                   0.5 * std::fabs(cam->eye[2]);
                if (k.side[i] == 0) EXPECT_LT(std::fabs(e), 0.05 * big) << i;
                else EXPECT_GT(e * k.side[i], 0.3 * big) << i;
            }
            EXPECT_EQ(cam->target, (Vec3{0, 0, 0}));
            EXPECT_EQ(cam->up, (Vec3{0, 0, 1}));
        }
    }
}

TEST(PrcOrbit, TurnPanAndZoomSteps) {
    constexpr double deg = 0.017453292519943295;
    Orbit o;
    o.turn(370 * deg, 0);
    EXPECT_NEAR(o.yaw, 10 * deg, 1e-12);
    o.turn(-20 * deg, 0);
    EXPECT_NEAR(o.yaw, 2 * std::numbers::pi - 10 * deg, 1e-12);
    o.turn(0, 120 * deg);
    EXPECT_EQ(o.pitch, dovel_prc_render::nav::kMaxPitch);
    o.turn(std::nan(""), -1);
    EXPECT_EQ(o.pitch, dovel_prc_render::nav::kMaxPitch);
    o.turn(1e308, 0);  // finite: taken modulo 2π
    EXPECT_GE(o.yaw, 0);
    EXPECT_LT(o.yaw, 2 * std::numbers::pi);

    EXPECT_TRUE(o.pan_by(2000, -3));
    EXPECT_EQ(o.pan, (std::array<double, 2>{1000, -3}));
    EXPECT_FALSE(o.pan_by(std::nan(""), 0));
    EXPECT_FALSE(o.pan_by(std::numeric_limits<double>::infinity(), 0));

    const auto c = cube();
    const auto b = *Bounds::of(c);
    const double reach = dovel_prc_render::render::reach(c, b);
    Orbit z;
    z.zoom_at(b, reach, 1, 0, {0, 0});
    EXPECT_EQ(z.zoom, 1);
    z.zoom_at(b, reach, 1, -2, {0, 0});
    z.zoom_at(b, reach, 1, 2, {std::nan(""), 0});
    EXPECT_EQ(z.zoom, 1);
    z.zoom_at(b, reach, 1, 1000, {0, 0});
    EXPECT_EQ(z.zoom, 50);
    EXPECT_EQ(z.pan, (std::array<double, 2>{0, 0}));
    z.zoom_at(b, reach, 1, 1e-9, {0, 0});
    EXPECT_EQ(z.zoom, 0.05);
}

TEST(PrcOrbit, ZoomKeepsThePicturePointInPlace) {
    const auto c = cube();
    const auto b = *Bounds::of(c);
    const double reach = dovel_prc_render::render::reach(c, b);
    for (bool perspective : {true, false}) {
        SCOPED_TRACE(perspective);
        Orbit o;
        o.perspective = perspective;
        const auto before = *o.camera(b, reach, 1);
        // The world point under picture point (0.25, 0.1) in the target plane.
        const auto basis = *before.basis();
        auto height = [&](const Camera& cam) {
            if (const auto* p = std::get_if<Perspective>(&cam.projection))
                return 2 * std::tan(p->fov_degrees * std::numbers::pi / 360) *
                       dovel_prc_render::vec::length(dovel_prc_render::vec::sub(cam.target, cam.eye));
            return std::get<Orthographic>(cam.projection).height;
        };
        const double h0 = height(before);
        const Vec3 world = dovel_prc_render::vec::add(
            before.target, dovel_prc_render::vec::add(dovel_prc_render::vec::scale(basis.right, 0.25 * h0),
                                                      dovel_prc_render::vec::scale(basis.up, 0.1 * h0)));
        o.zoom_at(b, reach, 1, 4, {0.25, 0.1});
        const auto after = *o.camera(b, reach, 1);
        const double h1 = height(after);
        const Vec3 d = dovel_prc_render::vec::sub(world, after.target);
        EXPECT_NEAR(dovel_prc_render::vec::dot(d, basis.right) / h1, 0.25, 1e-9);
        EXPECT_NEAR(dovel_prc_render::vec::dot(d, basis.up) / h1, 0.1, 1e-9);
        EXPECT_NEAR(h1 * 4, h0, 1e-9);
    }
}

TEST(PrcOrbit, CameraFramingAndRefusals) {
    const auto c = cube();
    const auto b = *Bounds::of(c);
    const double reach = dovel_prc_render::render::reach(c, b);
    // Perspective at aspect 0.5: the horizontal half angle places the eye.
    Orbit o;
    o.yaw = 0, o.pitch = 0;
    auto narrow = o.camera(b, reach, 0.5);
    ASSERT_TRUE(narrow);
    const double t = std::atan(0.5 * std::tan(15 * std::numbers::pi / 180));
    EXPECT_NEAR(t * 180 / std::numbers::pi, 7.6, 0.05);
    EXPECT_NEAR(-narrow->eye[1], 1.05 * reach / std::sin(t), 1e-9);
    // A wide picture is held at 15°; a bad aspect counts as 1.
    auto wide = o.camera(b, reach, 4);
    EXPECT_NEAR(-wide->eye[1], 1.05 * reach / std::sin(15 * std::numbers::pi / 180), 1e-9);
    auto bad_aspect = o.camera(b, reach, std::nan(""));
    EXPECT_EQ(bad_aspect->eye, o.camera(b, reach, 1)->eye);
    // Orthographic: twice the framing radius, divided by a narrow aspect and
    // by the zoom.
    o.perspective = false;
    o.zoom = 2;
    auto ortho = o.camera(b, reach, 0.5);
    EXPECT_NEAR(std::get<Orthographic>(ortho->projection).height, 2 * 1.05 * reach / 0.5 / 2, 1e-12);
    // A pan moves the target by half diagonals along right and up.
    o.pan = {1, -1};
    auto panned = o.camera(b, reach, 1);
    EXPECT_NEAR(panned->target[0], b.half_diagonal(), 1e-12);
    EXPECT_NEAR(panned->target[2], -b.half_diagonal(), 1e-12);
    // An anchor frames about its own target and distance.
    Orbit anchored;
    anchored.perspective = false;
    anchored.anchor = Orbit::Anchor{1, 0, {0, 0, 0}, 10};
    auto a = anchored.camera(b, reach, 1);
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->target[0], -1, 1e-12);
    EXPECT_NEAR(a->eye[1], -10, 1e-12);
    EXPECT_NEAR(std::get<Orthographic>(a->projection).height, 20 * dovel_prc_render::nav::kTan15, 1e-12);

    const std::string p = "invalid camera: ";
    struct Case {
        const char* name;
        Orbit orbit;
        double reach;
        std::string want;
    };
    Orbit along;
    along.front = {0, 0, 1};  // the front on the up axis: the sight runs along up
    Orbit far;
    far.zoom = 1e-310;
    const std::vector<Case> cases{
        {"infinite reach", Orbit{}, std::numeric_limits<double>::infinity(), p + "the model's reach is out of range"},
        {"NaN reach", Orbit{}, std::nan(""), p + "the model's reach is out of range"},
        {"zero reach: the half diagonal", Orbit{}, 0, "ok"},
        {"looking along up", along, reach, p + "the view looks along its up axis"},
        {"a reach too large to frame", Orbit{}, 1e308, p + "the view is out of range"},
        {"a zoom that throws the eye away", far, reach, p + "the view is out of range"},
    };
    for (const auto& k : cases) EXPECT_EQ(error_of(k.orbit.camera(b, k.reach, 1)), k.want) << k.name;
}

}  // namespace camera_tests
