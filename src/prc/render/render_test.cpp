/*
 * Checks the renderer on small scenes whose pixels can be worked out by hand. Most tests build
 * triangles with mesh_of, view them through down() or a perspective camera, render with unlit() so
 * that a pixel keeps its exact colour, and read the result through pixel() or histogram().
 * Failures are compared by message text, which error_of() turns into a plain string. The work
 * ceiling is tested through render_within, whose small budget makes the limit reachable with two
 * triangles.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "prc/render/assemble.h"
#include "prc/render/render.h"
#include "prc/render/test_meshes.h"

namespace render_tests {

using dovel_prc_render::Colour;
using dovel_prc_render::WorldMesh;
using dovel_prc_render::render::Camera;
using dovel_prc_render::render::Image;
using dovel_prc_render::render::Orthographic;
using dovel_prc_render::render::Perspective;
using dovel_prc_render::render::RenderOptions;
using dovel_prc_render::vec::Vec3;

using dovel_prc_render::test_meshes::mesh_of;

// Looking down −z at the square [0, n] × [0, n] from above, so that a world
// unit is a pixel: world (x, y) lands at pixel column x, row n − y.
Camera down(double n) {
    Camera c;
    // One unit per pixel holds only when the picture is also n × n, as unlit(n) makes it. With n =
    // 8 the pixel (3, 3) has its centre at world (3.5, 4.5).
    c.projection = Orthographic{n};
    c.eye = {n / 2, n / 2, 100};
    c.target = {n / 2, n / 2, 0};
    c.up = {0, 1, 0};
    return c;
}

// Without shading, a drawn pixel can be compared with the mesh colour exactly, whichever way the
// triangle faces.
RenderOptions unlit(std::uint32_t n) {
    RenderOptions o;
    o.width = o.height = n;
    o.unlit = 1;
    return o;
}

Colour pixel(const Image& im, std::uint32_t x, std::uint32_t y) {
    // Rows run from the top with four bytes per pixel, so (3, 2) in an 8 wide picture starts at
    // byte (2 × 8 + 3) × 4 = 76. The multiplication is done in size_t.
    const std::size_t at = (std::size_t{y} * im.width + x) * 4;
    return {im.rgba[at], im.rgba[at + 1], im.rgba[at + 2], im.rgba[at + 3]};
}

// Counts pixels per distinct colour. A map of size one means the whole picture is uniform, which
// catches gaps and double draws at once.
std::map<Colour, int> histogram(const Image& im) {
    std::map<Colour, int> h;
    for (std::uint32_t y = 0; y < im.height; ++y)
        for (std::uint32_t x = 0; x < im.width; ++x) ++h[pixel(im, x, y)];
    return h;
}

// Gives "ok" for success, so that accepted and refused cases can share one table column.
std::string error_of(const auto& r) { return r ? std::string("ok") : r.error().message(); }

// The scene is empty, so that only the size and the camera can cause a refusal.
TEST(PrcRender, SizeAndCameraRefusals) {
    const std::vector<WorldMesh> none;
    struct Case {
        const char* name;
        std::uint32_t width, height;
        Camera camera;
        std::string want;
    };
    auto persp = [](double fov) {
        Camera c = down(8);
        c.projection = Perspective{fov};
        return c;
    };
    auto ortho = [](double h) {
        Camera c = down(8);
        c.projection = Orthographic{h};
        return c;
    };
    Camera coincide = down(8);
    // With eye and target equal there is no direction to look along.
    coincide.eye = coincide.target;
    Camera parallel = down(8);
    // The camera looks along −z, so this up vector is parallel to the view and their cross
    // product, the right axis, would be zero.
    parallel.up = {0, 0, 1};
    const std::string p = "invalid camera: ";
    // The ceiling is on the product of the sides, 16,777,216 pixels: 4097 × 4096 is 16,781,312 and
    // fails, while 4097 × 1 passes though one side exceeds 4096. "size before camera" has both
    // faults and fixes which one is reported. The two tiny fields of view show that a value above
    // 0 can still be refused, with a message of its own.
    const std::vector<Case> cases{
        {"0 × 100", 0, 100, down(8), "a 0x100 image is empty or larger than the render ceiling"},
        {"5000 × 5000", 5000, 5000, down(8), "a 5000x5000 image is empty or larger than the render ceiling"},
        {"4097 × 4096", 4097, 4096, down(8), "a 4097x4096 image is empty or larger than the render ceiling"},
        {"size before camera", 0, 1, persp(180), "a 0x1 image is empty or larger than the render ceiling"},
        {"4097 × 1", 4097, 1, down(8), "ok"},
        {"field of view 180", 8, 8, persp(180), p + "the field of view is not between 0 and 180 degrees"},
        {"field of view 0", 8, 8, persp(0), p + "the field of view is not between 0 and 180 degrees"},
        {"field of view NaN", 8, 8, persp(std::nan("")), p + "the field of view is not between 0 and 180 degrees"},
        {"field of view subnormal", 8, 8, persp(1e-320), p + "the field of view is too small"},
        {"field of view tiny but usable", 8, 8, persp(1e-300), "ok"},
        {"height 0", 8, 8, ortho(0), p + "the orthographic height is not positive"},
        {"height infinite", 8, 8, ortho(std::numeric_limits<double>::infinity()),
         p + "the orthographic height is not positive"},
        {"eye at target", 8, 8, coincide, p + "the eye and the target coincide"},
        {"up along sight", 8, 8, parallel, p + "the up direction is zero or parallel to the view direction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderOptions o;
        o.width = c.width, o.height = c.height;
        EXPECT_EQ(error_of(dovel_prc_render::render::render(none, c.camera, o)), c.want);
    }
}

TEST(PrcRender, LargestPictureIsAccepted) {
    RenderOptions o;
    // 4096 × 4096 is exactly kMaxPixels, so the limit itself is allowed. Reading the last pixel
    // shows that the background reaches the end of the buffer.
    o.width = o.height = 4096;
    auto r = dovel_prc_render::render::render({}, down(8), o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rgba.size(), 4096u * 4096 * 4);
    EXPECT_EQ(pixel(*r, 4095, 4095), (Colour{255, 255, 255, 255}));
}

TEST(PrcRender, EdgeFunctionIsCanonical) {
    using dovel_prc_render::raster::edge;
    using dovel_prc_render::raster::ScreenPoint;
    // The pairs cover both orders by x, a vertical edge where the tie is decided by y, and a
    // horizontal edge with a very large coordinate.
    const std::vector<std::array<ScreenPoint, 2>> edges{
        {{{0.1, 0.7}, {3.3, 9.1}}}, {{{5, 1}, {5, -4}}}, {{{1e8, 0.3}, {-7.25, 0.3}}}, {{{0.3, 0.1}, {0.1, 0.3}}}};
    for (const auto& e : edges) {
        for (double px : {0.5, 1.5, 2.75, -3.0}) {
            for (double py : {0.5, 4.5, -1.0}) {
                // The comparison is exact on purpose. Two triangles sharing an edge walk it in
                // opposite directions, and any rounding difference could let both or neither claim
                // a pixel on it.
                EXPECT_EQ(edge(e[0], e[1], px, py), -edge(e[1], e[0], px, py));
            }
        }
    }
    // This fixes the sign: a point to the left of a → b, with y up, is positive. Here it is (1 −
    // 0)(1 − 0) − 0 = 1.
    EXPECT_EQ(edge({0, 0}, {1, 0}, 0, 1), 1);
    EXPECT_EQ(edge({1, 0}, {0, 0}, 0, 1), -1);
}

TEST(PrcRender, SharedEdgesColourEachPixelOnce) {
    // A square split along its diagonal, which runs through pixel centres;
    // translucent halves show a pixel drawn twice as a darker blend.
    const Colour half{0, 0, 0, 128};
    // The flipped split lists the corners clockwise instead of counter-clockwise, so coverage must
    // not depend on winding.
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        const Vec3 a{0, 0, 0}, b{8, 0, 0}, c{8, 8, 0}, d{0, 8, 0};
        auto m = flip ? mesh_of({{{a, c, b}}, {{a, d, c}}}, half) : mesh_of({{{a, b, c}}, {{c, d, a}}}, half);
        auto r = dovel_prc_render::render::render({m}, down(8), unlit(8));
        ASSERT_TRUE(r);
        const auto h = histogram(*r);
        ASSERT_EQ(h.size(), 1u);
        // All 64 pixels must share one colour. A gap on the diagonal would leave white, and a
        // second blend would give about 63 instead of 127.
        EXPECT_EQ(h.begin()->second, 64);
    }
    // The same in perspective with an off-axis eye: a fan of four triangles
    // about a centre.
    Camera p;
    // The eye is about 5.2 from the target, so the view is about 6 units high there and the fan, 4
    // units wide, leaves background around it. That is why white is accepted below.
    p.projection = Perspective{60};
    p.eye = {1.3, 0.7, 5};
    p.target = {0, 0, 0};
    p.up = {0, 1, 0};
    const Vec3 o{0.11, -0.07, 0};
    const std::vector<Vec3> ring{{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
    std::vector<std::array<Vec3, 3>> fan;
    for (int i = 0; i < 4; ++i) fan.push_back({o, ring[i], ring[(i + 1) % 4]});
    auto r = dovel_prc_render::render::render({mesh_of(fan, half)}, p, unlit(64));
    ASSERT_TRUE(r);
    // One layer of black at alpha 128 over white gives 255 × (1 − 128/255) = 127. A pixel claimed
    // by two neighbours would be darker and match neither colour.
    for (const auto& [colour, count] : histogram(*r))
        EXPECT_TRUE(colour == (Colour{255, 255, 255, 255}) || colour == (Colour{127, 127, 127, 255}))
            << int(colour[0]) << " × " << count;
}

TEST(PrcRender, DepthTranslucencyAndShading) {
    const Colour red{200, 0, 0, 255}, blue{0, 0, 200, 255};
    const Colour glass{0, 200, 0, 128};
    // Covers the whole 8 × 8 view at height z. The eye is at z = 100 looking down, so the larger z
    // is the nearer square.
    auto square = [](double z, std::optional<Colour> c) {
        return mesh_of({{{{0, 0, z}, {8, 0, z}, {8, 8, z}}}, {{{0, 0, z}, {8, 8, z}, {0, 8, z}}}}, c);
    };
    struct Case {
        const char* name;
        std::vector<WorldMesh> meshes;
        Colour want;
    };
    // k = 1 × (1 − 128/255); out = 128/255 + k = 1.
    const double a = 128.0 / 255, k = 1 - a;
    // The red behind keeps 200 × 127/255 = 99.6 and the glass adds 200 × 128/255 = 100.4, so both
    // channels round to 100.
    const Colour over_red{static_cast<std::uint8_t>(std::round(200 * k)),
                          static_cast<std::uint8_t>(std::round(200 * a)), 0, 255};
    const std::vector<Case> cases{
        {"nearer opaque wins, in either order", {square(1, red), square(2, blue)}, blue},
        {"nearer opaque wins, drawn first", {square(2, blue), square(1, red)}, blue},
        {"translucent in front blends", {square(2, glass), square(1, red)}, over_red},
        {"translucent behind leaves the opaque", {square(1, glass), square(2, red)}, red},
        {"alpha 0 is never drawn", {square(3, Colour{0, 0, 0, 0}), square(1, red)}, red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = dovel_prc_render::render::render(c.meshes, down(8), unlit(8));
        ASSERT_TRUE(r);
        EXPECT_EQ(pixel(*r, 3, 3), c.want);
        // The squares fill the view, so a second colour would mean a seam along the diagonal or a
        // pixel where depth was decided differently.
        EXPECT_EQ(histogram(*r).size(), 1u);
    }
    // Translucent layers never hide each other: both blend, farther first
    // or not.
    const Colour g1{0, 255, 0, 128}, g2{0, 0, 255, 128};
    // Both lists hold the same two layers in opposite order, and the results must differ: the
    // blend follows the list order. By the formula above, the first gives about (63, 127, 191) and
    // the second about (63, 191, 127).
    auto one = dovel_prc_render::render::render({square(2, g1), square(1, g2)}, down(8), unlit(8));
    auto two = dovel_prc_render::render::render({square(1, g2), square(2, g1)}, down(8), unlit(8));
    EXPECT_NE(pixel(*one, 2, 2), pixel(*two, 2, 2));
    EXPECT_GT(pixel(*one, 2, 2)[1], 0);
    EXPECT_GT(pixel(*one, 2, 2)[2], 0);

    // Headlight: a face turned to the light is full, one seen edge-on is
    // 0.3 of its colour; the model colour is used without any colour.
    RenderOptions lit = unlit(8);
    lit.unlit = 0;
    auto facing = dovel_prc_render::render::render({square(1, std::nullopt)}, down(8), lit);
    EXPECT_EQ(pixel(*facing, 4, 4), (Colour{190, 192, 200, 255}));
    // Both triangles lie in the plane z = x, tilted 45° from the view, so the cosine between
    // normal and light is √0.5. Seen from above they still fill the 8 × 8 square.
    WorldMesh tilted = mesh_of({{{{0, 0, 0}, {8, 0, 8}, {8, 8, 8}}}, {{{0, 0, 0}, {8, 8, 8}, {0, 8, 0}}}},
                               Colour{100, 100, 100, 255});
    auto slope = dovel_prc_render::render::render({tilted}, down(8), lit);
    // 100 × (0.3 + 0.7 × 0.7071) = 79.5 before rounding, just under the half, so 79 is expected.
    const std::uint8_t want = static_cast<std::uint8_t>(std::round(100 * (0.3 + 0.7 * std::sqrt(0.5))));
    EXPECT_EQ(pixel(*slope, 4, 4), (Colour{want, want, want, 255}));
    // Corner normals shade per corner and blend across the triangle.
    WorldMesh smooth = square(1, Colour{100, 100, 100, 255});
    // Normal 0 faces the light and normal 1 is at right angles to it. The index triples give
    // normal 0 to the corners at x = 0 and normal 1 to those at x = 8, so brightness falls from
    // left to right.
    smooth.mesh.normals = {{0, 0, 1}, {1, 0, 0}};
    smooth.mesh.normal_triangles = {{0, 1, 1}, {0, 1, 0}};
    auto blended = dovel_prc_render::render::render({smooth}, down(8), lit);
    // Both pixels are in the bottom row, at x = 0.5 and x = 7.5. Linear blending gives about 96
    // and 34, and 30 is the floor for an edge-on normal.
    const auto near_full = pixel(*blended, 0, 7), dim = pixel(*blended, 7, 7);
    EXPECT_GT(near_full[0], dim[0]);
    EXPECT_GE(dim[0], 30);
}

TEST(PrcRender, ClippingAtTheNearPlane) {
    // A long strip running from in front of the eye to behind it.
    const Colour red{200, 0, 0, 255};
    // Two corners are 10 in front of the eye and the third is 20 behind it. Dividing by depth
    // would mirror the third through the centre, so the triangle has to be cut before projection.
    WorldMesh strip = mesh_of({{{{-1, -1, -10}, {1, -1, -10}, {0, 1, 20}}}}, red);
    Camera p;
    p.projection = Perspective{90};
    p.eye = {0, 0, 0};
    p.target = {0, 0, -1};
    p.up = {0, 1, 0};
    auto r = dovel_prc_render::render::render({strip}, p, unlit(32));
    ASSERT_TRUE(r);
    // Indexing the temporary map gives 0 when red is absent, so an undrawn strip fails the next
    // check instead of crashing.
    const int drawn = histogram(*r)[red];
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, 32 * 32);
    // Orthographic: drawn whole, behind the eye or not.
    Camera o = p;
    // A parallel projection does not divide by depth, so a corner behind the eye needs no cut.
    o.projection = Orthographic{4};
    auto whole = dovel_prc_render::render::render({strip}, o, unlit(32));
    ASSERT_TRUE(whole);
    EXPECT_GT(histogram(*whole)[red], 0);
    // Entirely behind the eye: nothing.
    WorldMesh behind = mesh_of({{{{-1, -1, 5}, {1, -1, 5}, {0, 1, 5}}}}, red);
    auto none = dovel_prc_render::render::render({behind}, p, unlit(32));
    EXPECT_EQ(histogram(*none).count(red), 0u);
}

TEST(PrcRender, SkippedTrianglesAndTheWorkCeiling) {
    const Colour red{200, 0, 0, 255};
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<std::array<Vec3, 3>> triangles;
        bool drawn;
    };
    // The cases lie on both sides of what can be drawn. A width of 2e308 overflows to infinity,
    // while at 1e150 the products stay near 4e300 and the triangle is drawn. The last case has
    // area in space but projects to a line.
    const std::vector<Case> cases{
        {"one point", {{{{4, 4, 0}, {4, 4, 0}, {4, 4, 0}}}}, false},
        {"on a line", {{{{0, 0, 0}, {4, 4, 0}, {8, 8, 0}}}}, false},
        {"NaN corner", {{{{nan, 0, 0}, {8, 0, 0}, {8, 8, 0}}}}, false},
        {"a sliver", {{{{0, 0, 0}, {8, 8, 0}, {8, 8.0000001, 0}}}}, false},
        {"1e308 corners: the area overflows", {{{{-1e308, -1e308, 0}, {1e308, -1e308, 0}, {0, 1e308, 0}}}}, false},
        {"1e150 corners", {{{{-1e150, -1e150, 0}, {1e150, -1e150, 0}, {0, 1e150, 0}}}}, true},
        {"edge on to the view", {{{{0, 0, 0}, {8, 8, 0}, {8, 8, 5}}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t tests = 0;
        // The budget of 1000 is far above the 64 pixels of the picture, so the 1e150 triangle
        // passes only if its box is cut to the picture before it is charged.
        auto r = dovel_prc_render::render::render_within({mesh_of(c.triangles, red)}, down(8), unlit(8), 1000, &tests);
        ASSERT_TRUE(r);
        EXPECT_EQ(histogram(*r).count(red) > 0, c.drawn);
    }
    // A coincident-corner triangle costs no pixel tests; an index past the
    // points is skipped.
    std::uint64_t tests = 99;
    // The counter starts at 99 so that the expected 0 proves it was written.
    WorldMesh bad = mesh_of({{{{4, 4, 0}, {4, 4, 0}, {4, 4, 0}}}}, red);
    // The mesh has points 0 to 2, so index 9 is out of range. The render must still succeed.
    bad.mesh.triangles.push_back({0, 1, 9});
    ASSERT_TRUE(dovel_prc_render::render::render_within({bad}, down(8), unlit(8), 1000, &tests));
    EXPECT_EQ(tests, 0u);
    // Each triangle is charged its box before any pixel: 64 for the square
    // half, so a budget of 100 takes one and refuses the second.
    WorldMesh two = mesh_of({{{{0, 0, 0}, {8, 0, 0}, {8, 8, 0}}}, {{{0, 0, 0}, {8, 8, 0}, {0, 8, 0}}}}, red);
    // A budget used up exactly is accepted: 64 + 64 = 128.
    ASSERT_TRUE(dovel_prc_render::render::render_within({two}, down(8), unlit(8), 128, &tests));
    EXPECT_EQ(tests, 128u);
    // After the first box 36 tests remain, fewer than the 64 the second needs.
    EXPECT_EQ(error_of(dovel_prc_render::render::render_within({two}, down(8), unlit(8), 100)),
              "the render would test more pixels than the work ceiling");
    // Unlit: every drawn pixel has exactly the colour.
    auto flat = dovel_prc_render::render::render({two}, down(8), unlit(8));
    // The count of 64 also shows that no background is left between the halves.
    EXPECT_EQ(histogram(*flat), (std::map<Colour, int>{{red, 64}}));
}

TEST(PrcRender, TotalOrderOfFloats) {
    using dovel_prc_render::render::total_order_key;
    // The list includes both zeros, which compare equal as doubles but need different keys: −0.0
    // has only the sign bit set, and inverting the lower 63 bits gives −1, while 0.0 gives 0. The
    // subnormal 1e-320 must still come above zero.
    const std::vector<double> ascending{-std::numeric_limits<double>::infinity(), -1e308, -1, -0.0, 0.0, 1e-320, 1,
                                        std::numeric_limits<double>::infinity()};
    for (std::size_t i = 1; i < ascending.size(); ++i)
        EXPECT_LT(total_order_key(ascending[i - 1]), total_order_key(ascending[i])) << i;
}

}  // namespace render_tests
