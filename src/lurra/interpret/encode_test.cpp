#include "lurra/interpret/encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "lurra/interpret/color/icc.h"
#include "lurra/interpret/context.h"
#include "lurra/interpret/function/type0.h"
#include "lurra/interpret/pattern.h"
#include "lurra/interpret/test_objects.h"
#include "testing/heap/heap_count.h"

namespace lurra_interpret::encode {
namespace {

namespace obj = lurra_syntax::object;
using shading::CoonsPatch;
using shading::TensorProductPatch;
using shading::TriangleVertex;
using types::Point;

context::Context fresh_page() {
    return context::Context::new_page(Affine::identity(), Rect{0, 0, 100, 100},
                                      cache::InterpreterCache(), nullptr,
                                      interpret::InterpreterSettings());
}

Triangle triangle(Point a, Point b, Point c, float ca = 0, float cb = 1, float cc = 0.5f) {
    return Triangle(TriangleVertex{a, Values{ca}, 0}, TriangleVertex{b, Values{cb}, 0},
                    TriangleVertex{c, Values{cc}, 0});
}

TEST(PatchTessellation, CornersAndGrid) {
    CoonsPatch c;
    for (int k = 0; k < 12; ++k) c.p[k] = {double(k * 3 + 1), double(k * k % 17)};
    for (int k = 0; k < 4; ++k) c.c[k] = Values{float(k) / 4};
    const std::pair<double, double> uv[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int k = 0; k < 4; ++k) {
        const Point p = c.map_coordinate(uv[k].first, uv[k].second);
        EXPECT_NEAR(p.x, c.p[k * 3].x, 1e-12) << k;
        EXPECT_NEAR(p.y, c.p[k * 3].y, 1e-12) << k;
        EXPECT_FLOAT_EQ(c.interpolate(uv[k].first, uv[k].second)[0], float(k) / 4) << k;
    }
    TensorProductPatch t;
    for (int k = 0; k < 16; ++k) t.p[k] = {double(k * 5 - 3), double((k * 11) % 13)};
    for (int k = 0; k < 4; ++k) {
        const Point p = t.map_coordinate(uv[k].first, uv[k].second);
        EXPECT_NEAR(p.x, t.p[k * 3].x, 1e-12) << k;
        EXPECT_NEAR(p.y, t.p[k * 3].y, 1e-12) << k;
    }
    std::vector<Triangle> out;
    c.to_triangles(out);
    t.to_triangles(out);
    EXPECT_EQ(out.size(), 2 * shading::TRIANGLES_PER_PATCH);
    // A patch of one point: 722 triangles of no area, which sample nothing.
    CoonsPatch point;
    for (auto& p : point.p) p = {0, 0};
    for (auto& v : point.c) v = Values{1};
    std::vector<Triangle> flat;
    point.to_triangles(flat);
    ASSERT_EQ(flat.size(), 722u);
    TriangleSampler s({0, 0}, {100, 100}, 1000);
    for (const auto& tri : flat) EXPECT_TRUE(s.sample_one(tri));
    EXPECT_TRUE(s.map().empty());
    EXPECT_EQ(s.work_left(), 1000u);
}

// Patches of every shape the sampler meets: curved, folded over
// themselves, of one point, far out, with NaN points; colours of one to
// five values.
struct PatchCase {
    std::string name;
    CoonsPatch coons;
    TensorProductPatch tensor;
};

std::vector<PatchCase> patch_cases() {
    std::vector<PatchCase> out;
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xFFFF) / 65536.0;
    };
    const struct {
        const char* name;
        double scale, offset;
        std::size_t values;
    } shapes[] = {{"small", 3, 10, 1},   {"pixel", 0.7, 40.2, 4}, {"page", 90, 0, 3},
                  {"folded", 60, -20, 4}, {"far", 9000, -4000, 2}, {"five values", 30, 5, 5}};
    for (const auto& shape : shapes) {
        PatchCase c{shape.name, {}, {}};
        for (auto& p : c.coons.p) p = {shape.offset + shape.scale * next(), shape.offset + shape.scale * next()};
        for (auto& p : c.tensor.p) p = {shape.offset + shape.scale * next(), shape.offset + shape.scale * next()};
        for (int k = 0; k < 4; ++k) {
            Values v;
            for (std::size_t j = 0; j < shape.values; ++j) v.push_back(float(next()));
            c.coons.c[k] = v;
            c.tensor.c[k] = v;
        }
        out.push_back(c);
    }
    PatchCase point{"one point", {}, {}};
    for (auto& p : point.coons.p) p = {20, 20};
    for (auto& p : point.tensor.p) p = {20, 20};
    for (int k = 0; k < 4; ++k) point.coons.c[k] = point.tensor.c[k] = Values{0.5f};
    out.push_back(point);
    PatchCase nan = out[0];
    nan.name = "NaN point";
    nan.coons.p[5].x = NAN;
    nan.tensor.p[13].y = NAN;
    out.push_back(nan);
    return out;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A patch's grid points and grid colours are what `map_coordinate` and
// `interpolate` give at its points, to the bit.
TEST(PatchTessellation, GridAsTheSurfaceAndColoursAtItsPoints) {
    auto check = [](const auto& patch, const std::string& name) {
        shading::GridColours colours;
        if (!colours.reset(patch.c)) {
            EXPECT_GT(patch.c[0].size(), shading::PATCH_GRID_VALUES) << name;
            return;
        }
        ASSERT_EQ(colours.count(), patch.c[0].size()) << name;
        std::array<Point, shading::PATCH_GRID * shading::PATCH_GRID> points;
        patch.grid_points(points);
        for (int i = 0; i < shading::PATCH_GRID; ++i)
            for (int j = 0; j < shading::PATCH_GRID; ++j) {
                const double u = double(i) / 19, v = double(j) / 19;
                const Point p = patch.map_coordinate(u, v);
                const Point g = points[i * shading::PATCH_GRID + j];
                EXPECT_TRUE(same_bits(p.x, g.x) && same_bits(p.y, g.y)) << name << " " << i << " " << j;
                const Values c = patch.interpolate(u, v);
                const float* made = colours.at(i * shading::PATCH_GRID + j);
                for (std::size_t k = 0; k < colours.count(); ++k)
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(c[k]), std::bit_cast<std::uint32_t>(made[k]))
                        << name << " " << i << " " << j;
            }
    };
    for (const PatchCase& c : patch_cases()) {
        check(c.coons, c.name + " coons");
        check(c.tensor, c.name + " tensor");
    }
}

// Samples the patch from its grid and as the list of its triangles, each
// on a fresh page, and checks that both colour the same pixels with the
// same values or colours, with the same bounds, work and budgets; the
// pixels set, and the grid's triangles passed over without being placed,
// are added to `set` and `quick`.
template <class Patch>
void compare_grid_and_list(const Patch& patch, const std::string& name, const Affine& m, std::uint64_t work,
                           bool colours, std::size_t& set, std::uint64_t& quick) {
    static const color::ColorSpace cmyk = color::ColorSpace::device_cmyk();
    static const color::ColorSpace gray = color::ColorSpace::device_gray();
    static const std::optional<shading::ShadingFunction> none;
    auto page = fresh_page();
    const color::ColorSpace& space = patch.c[0].size() == 4 ? cmyk : gray;
    TriangleSampler list({0, 0}, {200, 200}, work), grid({0, 0}, {200, 200}, work);
    if (colours) {
        list.convert_with(none, space);
        grid.convert_with(none, space);
    }
    std::vector<Triangle> batch;
    patch.to_triangles(batch);
    const bool list_done = list.sample_owned(batch, m);
    const std::uint64_t list_tests = context::PAGE_BUDGETS.mesh_tests_left;
    const std::uint64_t list_triangles = context::PAGE_BUDGETS.mesh_triangles_left;
    auto again = fresh_page();
    EXPECT_EQ(grid.sample_patch(patch, m), list_done) << name;
    quick += grid.quick_triangles();
    EXPECT_EQ(context::PAGE_BUDGETS.mesh_tests_left, list_tests) << name;
    EXPECT_EQ(context::PAGE_BUDGETS.mesh_triangles_left, list_triangles) << name;
    EXPECT_EQ(grid.work_left(), list.work_left()) << name;
    EXPECT_EQ(grid.sampled_bounds(), list.sampled_bounds()) << name;
    if (colours) {
        const PixelColours a = list.take_colours(), b = grid.take_colours();
        ASSERT_EQ(a.size(), b.size()) << name;
        for (std::uint16_t y = 0; y < 200; ++y)
            for (std::uint16_t x = 0; x < 200; ++x) {
                const auto ca = a.find(x, y), cb = b.find(x, y);
                ASSERT_EQ(ca.has_value(), cb.has_value()) << name << " " << x << " " << y;
                if (!ca) continue;
                ++set;
                ASSERT_EQ(*ca, *cb) << name << " " << x << " " << y;
            }
    } else {
        ASSERT_EQ(list.map().size(), grid.map().size()) << name;
        for (std::uint16_t y = 0; y < 200; ++y)
            for (std::uint16_t x = 0; x < 200; ++x) {
                const auto va = list.map().find(x, y), vb = grid.map().find(x, y);
                ASSERT_EQ(va.has_value(), vb.has_value()) << name << " " << x << " " << y;
                if (!va) continue;
                ++set;
                ASSERT_EQ(va->size(), vb->size()) << name;
                for (std::size_t k = 0; k < va->size(); ++k)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>((*va)[k]), std::bit_cast<std::uint32_t>((*vb)[k]))
                        << name << " " << x << " " << y;
            }
    }
}

// `compare_grid_and_list` for the case's Coons and tensor patches under each
// transform, with work enough and with `short_work`, colours off and on.
void compare_case_grid_and_list(const PatchCase& c, std::span<const Affine> transforms, std::uint64_t short_work,
                                std::size_t& set, std::uint64_t& quick) {
    for (const Affine& m : transforms)
        for (std::uint64_t work : {std::uint64_t{8 * 200 * 200}, short_work})
            for (bool colours : {false, true}) {
                const std::string name = fmt::format("{} work {} colours {}", c.name, work, colours);
                compare_grid_and_list(c.coons, name + " coons", m, work, colours, set, quick);
                compare_grid_and_list(c.tensor, name + " tensor", m, work, colours, set, quick);
            }
}

// A patch sampled from its grid colours the pixels its 722 triangles do
// when sampled as a list: the same values or colours at the same pixels,
// the same bounds, work and budgets, also where the work runs out midway.
TEST(PatchTessellation, SampledFromItsGridAsItsTriangles) {
    const Affine transforms[] = {Affine::identity(), Affine{{1.3333, 0.2, -0.1, -1.3333, 7.5, 180.25}}};
    std::size_t set = 0;
    std::uint64_t quick = 0;
    for (const PatchCase& c : patch_cases()) compare_case_grid_and_list(c, transforms, 300, set, quick);
    EXPECT_GT(set, 50'000u);
}

// Patches a pixel wide or less, whose triangles mostly test a pixel they
// cannot colour, passed over without being placed: the same pixels, values,
// bounds, work and budgets as their triangles' list, for patches at whole
// and half pixels, folded, thin as slivers, of two coinciding corners, and
// of triangles meeting pixel centres and corners within rounding.
TEST(PatchTessellation, PixelWidePatchesFromTheirGridAsTheirTriangles) {
    std::uint32_t seed = 777;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xFFFF) / 65536.0;
    };
    const Affine transforms[] = {Affine::identity(), Affine{{1.3333, 0.2, -0.1, -1.3333, 7.5, 180.25}},
                                 Affine{{0.75, 0, 0, 0.75, 0.5, 0.5}}};
    std::size_t set = 0;
    std::uint64_t quick = 0;
    for (int n = 0; n < 96; ++n) {
        PatchCase c{fmt::format("patch {}", n), {}, {}};
        const double scale = n % 4 == 0 ? 0.05 : n % 4 == 1 ? 0.4 : n % 4 == 2 ? 1.5 : 4.0;
        // Whole pixels, half pixels or anywhere.
        const double ox = 20 + (n % 3 == 0 ? 7.0 : n % 3 == 1 ? 7.5 : 7 + next()) + n;
        const double oy = 60 + (n % 5 == 0 ? 0.0 : n % 5 == 1 ? 0.5 : next());
        auto place = [&](auto& points) {
            for (auto& p : points) p = {ox + scale * next(), oy + scale * next()};
            if (n % 6 == 1)  // a sliver: every point near one line
                for (auto& p : points) p.y = oy + (p.x - ox) * 0.37 + scale * 1e-4 * next();
            if (n % 6 == 2) points[3] = points[0];  // two corners coincide
            if (n % 6 == 3) std::reverse(points.begin(), points.end());  // folded
        };
        place(c.coons.p);
        place(c.tensor.p);
        const std::size_t values = 1 + n % 4;
        for (int k = 0; k < 4; ++k) {
            Values v;
            for (std::size_t j = 0; j < values; ++j) v.push_back(float(next()));
            c.coons.c[k] = v;
            c.tensor.c[k] = v;
        }
        compare_case_grid_and_list(c, transforms, 40, set, quick);
    }
    EXPECT_GT(set, 2'000u);
    // Most of these triangles test a pixel that no test could colour.
    EXPECT_GT(quick, 96u * 3 * 2 * 2 * 2 * 722 / 4) << quick;
}

// A patch a fraction of a pixel wide places, keeps and colours only the
// few triangles that colour a pixel: its other triangles are passed over
// unplaced, its grid colours are made only at their corners.
TEST(PatchTessellation, ASpeckOfAPatchWorksOnlyWhereItColours) {
    TensorProductPatch patch;
    for (int k = 0; k < 16; ++k) patch.p[k] = {10.3 + 0.4 * (k % 4) / 3, 10.3 + 0.4 * (k / 4) / 3};
    for (int k = 0; k < 4; ++k) patch.c[k] = Values{0.1f * k, 0.2f, 0.3f, 0.4f};
    auto page = fresh_page();
    static const color::ColorSpace cmyk = color::ColorSpace::device_cmyk();
    static const std::optional<shading::ShadingFunction> none;
    TriangleSampler s({0, 0}, {100, 100}, 8 * 100 * 100);
    s.convert_with(none, cmyk);
    ASSERT_TRUE(s.sample_patch(patch, Affine::identity()));
    // The pixel centre (10.5, 10.5) lies in one or two of the 722.
    EXPECT_GE(s.kept_count(), 1u);
    EXPECT_LE(s.kept_count(), 4u);
    EXPECT_LE(s.grid_colours_made(), 12u);
    EXPECT_GT(s.quick_triangles(), 600u) << s.quick_triangles();
    const PixelColours colours = s.take_colours();
    EXPECT_EQ(colours.size(), 1u);
    EXPECT_TRUE(colours.find(10, 10));
}

TEST(TriangleSampling, AreaWorkAndOverlap) {
    {  // entirely outside: nothing changes, not even the work left
        TriangleSampler s({0, 0}, {10, 10}, 7);
        EXPECT_TRUE(s.sample_one(triangle({20, 20}, {30, 20}, {20, 30})));
        EXPECT_EQ(s.work_left(), 7u);
        EXPECT_FALSE(s.sampled_bounds());
    }
    {  // no work: the triangle's credit of 4 tests, then false
        TriangleSampler s({0, 0}, {100, 100}, 0);
        EXPECT_FALSE(s.sample_one(triangle({0, 0}, {50, 0}, {0, 50})));
        EXPECT_LE(s.map().size(), 4u);
    }
    {  // a NaN coordinate stores nothing
        TriangleSampler s({0, 0}, {100, 100}, 100000);
        EXPECT_TRUE(s.sample_one(triangle({0, 0}, {NAN, 0}, {0, 50})));
        EXPECT_TRUE(s.map().empty());
    }
    {  // a later triangle covering a pixel's integer point strictly wins
        TriangleSampler s({0, 0}, {100, 100}, 1'000'000);
        EXPECT_TRUE(s.sample_one(triangle({0, 0}, {40, 0}, {0, 40}, 0.25f, 0.25f, 0.25f)));
        EXPECT_TRUE(s.sample_one(triangle({2, 2}, {30, 2}, {2, 30}, 0.75f, 0.75f, 0.75f)));
        ASSERT_TRUE(s.map().find(5, 5));
        EXPECT_FLOAT_EQ((*s.map().find(5, 5))[0], 0.75f);
        EXPECT_FLOAT_EQ((*s.map().find(35, 1))[0], 0.25f);
        auto b = s.sampled_bounds();
        ASSERT_TRUE(b);
        EXPECT_EQ((*b)[0], 0);
        EXPECT_EQ((*b)[1], 0);
    }
}

TEST(TriangleSampling, ColorMapKeepsEveryValueCount) {
    ColorMap m;
    const Values cases[] = {Values{}, Values{0.5f}, Values{1, 2, 3, 4},
                            Values{1, 2, 3, 4, 5, 6, 7, 8}};
    std::uint16_t x = 0;
    for (const auto& v : cases) m.set(x++, 65535, v);
    m.set(3, 65535, Values{9});  // a wide pixel set again narrows
    m.set(65535, 0, Values{7, 8, 9, 10, 11});
    EXPECT_EQ(m.size(), 5u);
    EXPECT_EQ(*m.find(0, 65535), Values{});
    EXPECT_EQ(*m.find(1, 65535), Values{0.5f});
    EXPECT_EQ(*m.find(2, 65535), (Values{1, 2, 3, 4}));
    EXPECT_EQ(*m.find(3, 65535), Values{9});
    EXPECT_EQ(*m.find(65535, 0), (Values{7, 8, 9, 10, 11}));
    EXPECT_FALSE(m.find(4, 65535));
    EXPECT_FALSE(m.contains(65534, 0));
}

TEST(MeshBudget, PageBudgetRequests) {
    auto page = fresh_page();
    context::PAGE_BUDGETS.mesh_triangles_left = 700;
    EXPECT_FALSE(TriangleSampler::take_page_budget(722));
    EXPECT_EQ(context::PAGE_BUDGETS.mesh_triangles_left, 0u);
    EXPECT_FALSE(TriangleSampler::take_page_budget(1));
    auto again = fresh_page();
    EXPECT_EQ(context::PAGE_BUDGETS.mesh_triangles_left, context::MESH_TRIANGLE_ALLOWANCE);
    std::vector<Triangle> batch{triangle({0, 0}, {10, 0}, {0, 10})};
    TriangleSampler s({0, 0}, {100, 100}, 10000);
    EXPECT_TRUE(s.sample_owned(batch, Affine{{2, 0, 0, 2, 10, 10}}));
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(s.map().find(12, 12));
    EXPECT_FALSE(s.map().find(5, 5));
}

// Triangles piled over one another stop once about every pixel of the
// painted area was coloured again, whatever the work allowance left; the
// meshes of one page test at most eight pixels per pixel of its canvas
// (with each triangle's credit) however many there are, and a new page
// has its full count again.
TEST(MeshBudget, PiledTrianglesAndManyMeshesAreBoundedByThePixels) {
    auto page = fresh_page();  // 100 x 100 pixels
    EXPECT_EQ(context::PAGE_BUDGETS.mesh_tests_left, 8u * 100 * 100);
    const Triangle over = triangle({-10, -10}, {300, -10}, {-10, 300});
    TriangleSampler piled({0, 0}, {100, 100}, 8 * 100 * 100, 100 * 100);
    std::uint64_t sampled = 0;
    while (sampled < 50 && piled.sample_one(over)) ++sampled;
    EXPECT_EQ(sampled, 2u);
    EXPECT_EQ(piled.map().size(), 100u * 100);
    EXPECT_LE(8u * 100 * 100 + 4 * (sampled + 1) - piled.work_left(), 2u * 100 * 100 + 8);
    // Triangles meeting at an edge colour few pixels twice: both halves of
    // the square are sampled whole with a small allowance to colour again.
    TriangleSampler halves({0, 0}, {100, 100}, 8 * 100 * 100, 200);
    EXPECT_TRUE(halves.sample_one(triangle({0, 0}, {100, 0}, {0, 100})));
    EXPECT_TRUE(halves.sample_one(triangle({100, 0}, {100, 100}, {0, 100})));
    EXPECT_EQ(halves.map().size(), 100u * 100);

    auto again = fresh_page();
    TriangleSampler first({0, 0}, {100, 100}, 1'000'000);
    sampled = 0;
    while (sampled < 50 && first.sample_one(over)) ++sampled;
    EXPECT_LT(sampled, 9u);
    EXPECT_EQ(context::PAGE_BUDGETS.mesh_tests_left, 0u);
    TriangleSampler second({0, 0}, {100, 100}, 1'000'000);
    EXPECT_FALSE(second.sample_one(over));
    EXPECT_LE(second.map().size(), 4u);

    auto next = context::Context::new_page(Affine::identity(), Rect{0, 0, 300, 200}, cache::InterpreterCache(),
                                           nullptr, interpret::InterpreterSettings());
    EXPECT_EQ(context::PAGE_BUDGETS.mesh_tests_left, 8u * 300 * 200);
    TriangleSampler fresh({0, 0}, {100, 100}, 8 * 100 * 100);
    EXPECT_TRUE(fresh.sample_one(over));
    EXPECT_EQ(fresh.map().size(), 100u * 100);
}

// Shadings built from text for the encoding tests.
struct Fixture {
    testing::Objects o;
    shading::ShadingRef shading;

    explicit Fixture(const std::string& body, const std::vector<std::string>& extra = {}) {
        o.obj(1, body);
        for (std::size_t k = 0; k < extra.size(); ++k) o.obj(int(k) + 2, extra[k]);
        color::DefaultColorSpaces defaults(nullptr, nullptr);
        auto s = shading::Shading::from_object(o.get(1), nullptr, defaults);
        EXPECT_TRUE(s) << body;
        if (s) shading = *s;
    }
    pattern::ShadingPattern pattern(Affine m = Affine::identity()) const {
        return {std::nullopt, shading, m, 1.0f};
    }
};

const std::string GRAY =
    "/ColorSpace /DeviceGray /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";

float gray_at(const EncodedShadingPattern& e, double x, double y) {
    auto c = e.eval_at_device(x, y);
    EXPECT_TRUE(c);
    return c ? (*c)[0] : -1;
}

TEST(ShadingEvaluation, AxialRadialFunctionBasedAndDummy) {
    Fixture axial("<< /ShadingType 2 " + GRAY + " /Coords [0 0 100 0] >>");
    auto e = axial.pattern().encode_within(std::nullopt);
    EXPECT_NEAR(gray_at(e, 50, 7), 0.5f, 1.0f / 255);
    EXPECT_EQ(*e.eval_at_device(-10, 0), (Rgba{0, 0, 0, 0}));
    Fixture extended("<< /ShadingType 2 " + GRAY +
                     " /Coords [0 0 100 0] /Extend [true false] /Background [1] >>");
    auto x = extended.pattern().encode_within(std::nullopt);
    EXPECT_EQ(gray_at(x, -10, 0), 0.0f);
    EXPECT_EQ(*x.eval_at_device(110, 0), (Rgba{1, 1, 1, 1}));
    // Placed by a pattern matrix: device (150, 0) is shading (50, 0).
    auto moved = axial.pattern(Affine{{1, 0, 0, 1, 100, 0}}).encode_within(std::nullopt);
    EXPECT_NEAR(gray_at(moved, 150, 0), 0.5f, 1.0f / 255);

    Fixture radial("<< /ShadingType 3 " + GRAY + " /Coords [0 0 0 0 0 100] >>");
    EXPECT_NEAR(gray_at(radial.pattern().encode_within(std::nullopt), 50, 0), 0.5f, 1.0f / 255);
    Fixture tangent("<< /ShadingType 3 " + GRAY + " /Coords [0 0 0 50 0 50] >>");
    EXPECT_NEAR(gray_at(tangent.pattern().encode_within(std::nullopt), 25, 0), 0.25f, 1.0f / 255);

    Fixture fb2(
        "<< /ShadingType 1 /ColorSpace /DeviceGray /Function 2 0 R /Background [0.2] >>",
        {testing::stream_body("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{ add 2 div }")});
    auto f = fb2.pattern().encode_within(std::nullopt);
    EXPECT_NEAR(gray_at(f, 0.5, 0.5), 0.5f, 1.0f / 255);
    EXPECT_NEAR(gray_at(f, 1, 0.5), 0.2f, 1.0f / 255);

    Fixture dummy("<< /ShadingType 2 " + GRAY + " /Coords [5 5 5 5] /Background [1] >>");
    EXPECT_EQ(*dummy.pattern().encode_within(std::nullopt).eval_at_device(3, 3),
              (Rgba{0, 0, 0, 0}));
}

TEST(ShadingEvaluation, ExponentialColoursAsTheGeneralConversion) {
    // The in-place exponential path gives what Function::eval and to_rgba
    // give, clamps, NaN and out-of-range outputs included.
    const char* functions[] = {
        "/ColorSpace /DeviceRGB /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.2 0] /C1 [0 "
        "0.3 1] /N 1 >>",
        "/ColorSpace /DeviceRGB /Function << /FunctionType 2 /Domain [0.2 0.9] /C0 [-1 0.2 2] /C1 "
        "[3 0.3 1] /N 2.5 "
        "/Range [0 1 0.25 0.5 0 0.7] >>",
        "/ColorSpace /DeviceGray /Function << /FunctionType 2 /Domain [0 1] /C0 [0.1] /C1 [0.9] /N "
        "0.5 >>",
        "/ColorSpace /DeviceGray /Function << /FunctionType 2 /Domain [0 1] /C0 [0.1 0.5] /C1 "
        "[0.9] /N 1 >>",
    };
    for (const char* f : functions) {
        Fixture axial(std::string("<< /ShadingType 2 ") + f +
                      " /Coords [0 0 100 0] /Extend [true true] >>");
        const auto e = axial.pattern().encode_within(std::nullopt);
        const auto& g = std::get<gradient::EncodedRadialAxialShading>(e.shading_type.v);
        for (double x = -20; x <= 120; x += 0.37) {
            const auto q = e.transform.apply({x, 0});
            const float t = *g.parameter(q.x, q.y);
            const float in[1] = {g.t0 + (g.t1 - g.t0) * t};
            const auto general =
                axial.shading->color_space.to_rgba(g.function.eval(in)->span(), 1.0f, false);
            EXPECT_EQ(*e.eval_at_device(x, 0), general) << f << " at " << x;
        }
    }
}

TEST(ShadingEvaluation, ExponentialTintsAsTheGeneralConversion) {
    // One-component spaces whose tint transform is one exponential function
    // into a device space are converted in place: the colours must be what
    // to_rgba gives through the tint transform, with clamps, powers, too few
    // and too many tint outputs, and the spaces that keep the general path.
    const char* spaces[] = {
        "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.1 0.9 0.8 0.05] /N 1 "
        "/Range [0 1 0 1 0 1 0 1] >>]",
        "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0.2 0.7] /C0 [1 -0.5 0.3 0] /C1 [0 1.5 0.3 1] "
        "/N 2.2 /Range [0 1 0.2 0.6 0 1] >>]",
        "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0.5 0.5] /C1 [0 1] /N 1 >>]",
        "[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 0.2 0 0.5 0.5] /C1 [0 0.3 1 0 0] /N "
        "0.5 >>]",
        "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [0.9] /C1 [0.1] /N 3 >>]",
        "[/DeviceN [/Spot] /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.7 0.1 0.2 0.3] /N 1 >>]",
        "[/DeviceN [/A /B] /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>]",
        "[/Separation /All /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>]",
        "[/Separation /None /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>]",
        "[/Separation /Spot /DeviceRGB 2 0 R]",
    };
    const std::vector<std::string> sampled = {
        testing::stream_body("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8",
                             std::string("\x00\x40\x80\xff\xc0\x10", 6))};
    const char* tints[] = {
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>",
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [-0.2] /C1 [1.3] /N 1 >>",
    };
    for (const char* space : spaces)
        for (const char* tint : tints) {
            Fixture axial(std::string("<< /ShadingType 2 /ColorSpace ") + space + " " + tint +
                          " /Coords [0 0 100 0] /Extend [true true] >>",
                          sampled);
            ASSERT_TRUE(axial.shading) << space;
            const auto e = axial.pattern().encode_within(std::nullopt);
            const auto* g = std::get_if<gradient::EncodedRadialAxialShading>(&e.shading_type.v);
            ASSERT_TRUE(g) << space;
            for (double x = -20; x <= 120; x += 0.37) {
                const auto q = e.transform.apply({x, 0});
                const float t = *g->parameter(q.x, q.y);
                const float in[1] = {g->t0 + (g->t1 - g->t0) * t};
                const auto general = e.color_space.to_rgba(g->function.eval(in)->span(), 1.0f, false);
                EXPECT_EQ(*e.eval_at_device(x, 0), general) << space << " " << tint << " at " << x;
            }
        }
}

TEST(ShadingEvaluation, SampledFunctionColoursAsTheGeneralEvaluation) {
    // Function-based shadings of two-input sampled functions are evaluated
    // into a fixed array: the colours must be Function::eval's through the
    // space's conversion (DeviceCMYK through the CMYK transform's shading
    // table), with clamped Domains, Encode, Decode and Range, 16-bit samples
    // and points where the evaluation fails (a table too short for its Size).
    struct Case {
        const char* space;
        std::string entries;
        std::string samples;
    };
    const std::string ramp("\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x40", 16);
    const Case cases[] = {
        {"/DeviceCMYK", "/Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8", ramp},
        {"/DeviceCMYK",
         "/Domain [0.2 0.8 0 1] /Range [0 1 0.1 0.9 0 1 0 0.5] /Size [2 2] /BitsPerSample 8 /Encode [1 0 0 1] "
         "/Decode [0 1 1 0 0 2 0 1]",
         ramp},
        {"/DeviceRGB", "/Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [3 2] /BitsPerSample 16",
         std::string("\x00\x00\x10\x00\xff\xff\x20\x00\x30\x00\x40\x00\x80\x00\x90\x00\xa0\x00"
                     "\xff\xff\x00\x00\x12\x34\x56\x78\x9a\xbc\xde\xf0\x00\x01\x02\x03\x04\x05",
                     36)},
        {"/DeviceGray", "/Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", std::string("\x00\x80\xc0\xff", 4)},
        {"/DeviceGray", "/Domain [0 1 0 1] /Range [0 1] /Size [3 3] /BitsPerSample 8", std::string("\x00\x80\xc0\xff", 4)},
    };
    for (const Case& c : cases) {
        Fixture fb(std::string("<< /ShadingType 1 /ColorSpace ") + c.space + " /Domain [0 1 0 1] /Function 2 0 R >>",
                   {testing::stream_body("/FunctionType 0 " + c.entries, c.samples)});
        const auto e = fb.pattern().encode_within(std::nullopt);
        const auto* f = std::get_if<EncodedFunctionBased>(&e.shading_type.v);
        ASSERT_TRUE(f) << c.entries;
        const bool cmyk = e.color_space.kind() == color::ColorSpaceKind::DeviceCMYK;
        std::size_t failed = 0, points = 0;
        for (double y = 0; y < 1; y += 0.0371)
            for (double x = 0; x < 1; x += 0.0293, ++points) {
                const float in[2] = {float(x), float(y)};
                const auto v = f->function.eval(in);
                const auto got = e.eval_at_device(x, y);
                ASSERT_EQ(bool(v), bool(got)) << c.entries << " at " << x << ", " << y;
                if (!v) {
                    ++failed;
                    continue;
                }
                Rgba want;
                if (cmyk) {
                    ASSERT_EQ(v->size(), 4u);
                    const std::uint8_t inks[4] = {color::to_byte((*v)[0]), color::to_byte((*v)[1]),
                                                  color::to_byte((*v)[2]), color::to_byte((*v)[3])};
                    std::uint8_t rgb[3];
                    ASSERT_TRUE(color::icc::cmyk_transform().convert_shading_colour(inks, rgb));
                    want = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f};
                } else {
                    want = e.color_space.to_rgba(v->span(), 1.0f, false);
                }
                EXPECT_EQ(*got, want) << c.entries << " at " << x << ", " << y;
            }
        // Only the short table fails, and only where it reads past its end.
        if (c.entries.find("/Size [3 3]") != std::string::npos)
            EXPECT_GT(failed, 0u);
        else
            EXPECT_EQ(failed, 0u) << c.entries;
        EXPECT_LT(failed, points);
    }
}

// A row of a function-based CMYK shading (or of a tint into DeviceCMYK
// through one exponential function) evaluated at once, its inks converted
// together, gives at every point what `eval` gives there: the background
// outside the Domain, nothing where the function fails (a table too short),
// a colour of other than four values (of a tint: other than one) through
// the general conversion, clamps and powers of the tint transform, rows
// longer than one conversion batch, with the row cache and without, along
// device rows and slanted ones. Other tints keep the point-by-point path.
TEST(ShadingEvaluation, RowsAsPointByPoint) {
    std::string noisy;
    std::uint32_t seed = 99;
    for (int i = 0; i < 40 * 30 * 4 * 2; ++i) {
        seed = seed * 1103515245u + 12345u;
        noisy.push_back(static_cast<char>(seed >> 16));
    }
    const std::string ramp("\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x40", 16);
    const std::string spot =
        "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.1 0.9 0.8 0.05] /N 1 "
        "/Range [0 1 0 1 0 1 0 1] >>]";
    struct Case {
        std::string space;
        const char* domain;
        std::string entries;
        std::string samples;
        bool rows;
    };
    const Case cases[] = {
        {"/DeviceCMYK", "[0.2 0.8 0.1 0.9]", "/Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8",
         ramp, true},
        {"/DeviceCMYK", "[0 1 0 1]", "/Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [40 30] /BitsPerSample 16",
         noisy, true},
        {"/DeviceCMYK", "[0 1 0 1]", "/Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8", ramp, true},
        {"/DeviceCMYK", "[0 1 0 1]",
         "/Domain [0 1 0 1] /Range [-1 2 -1 2 -1 2 -10000000000 10000000000] "
         "/Decode [-0.7 1.9 1.6 -0.2 -0.01 1.01 -4000000000 4000000000] /Size [40 30] /BitsPerSample 16",
         noisy, true},
        {"/DeviceCMYK", "[0 1 0 1]", "/Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Size [3 3] /BitsPerSample 8",
         ramp + ramp.substr(0, 12), true},
        {"/DeviceCMYK", "[0 1 0 1]", "/Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2] /BitsPerSample 8", ramp, false},
        {spot, "[0.1 0.9 0 1]", "/Domain [0 1 0 1] /Range [0 1] /Size [40 30] /BitsPerSample 16", noisy, true},
        {"[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0.2 0.7] /C0 [1 -0.5 0.3 0] /C1 [0 1.5 0.3 1] "
         "/N 2.2 /Range [0 1 0.2 0.6 0 1] >>]",
         "[0 1 0 1]", "/Domain [0 1 0 1] /Range [0 1] /Size [40 30] /BitsPerSample 8 /Decode [-0.3 1.4]", noisy, true},
        {"[/DeviceN [/Spot] /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.7 0.1 0.2 0.3] /N 1 >>]",
         "[0 1 0 1]", "/Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", ramp, true},
        {spot, "[0 1 0 1]", "/Domain [0 1 0 1] /Range [0 1 0 1] /Size [2 2] /BitsPerSample 8", ramp, true},
        {"[/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 0.2 0] /C1 [0 0.3 1] /N 1 >>]",
         "[0 1 0 1]", "/Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", ramp, false},
        {"[/Separation /All /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>]",
         "[0 1 0 1]", "/Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", ramp, false},
    };
    for (const Case& c : cases) {
        Fixture fb("<< /ShadingType 1 /ColorSpace " + c.space + " /Domain " + c.domain + " /Function 2 0 R >>",
                   {testing::stream_body("/FunctionType 0 " + c.entries, c.samples)});
        const auto e = fb.pattern().encode_within(std::nullopt);
        ASSERT_EQ(e.shading_type.evaluates_rows(e.color_space), c.rows) << c.space << " " << c.entries;
        if (!c.rows) continue;
        struct Walk {
            double x, y, dx, dy;
            std::size_t count;
            bool cached;
        };
        const Walk walks[] = {{-0.1, 0.5, 0.0007, 0, 1700, true},  {0.05, 0.3, 0.013, 0, 90, false},
                              {-0.05, 0.95, 0.0009, -0.0005, 1400, false}, {0.5, 0.2, 0, 0.01, 60, false},
                              {0.999, 0.7, 0.00001, 0, 300, true}};
        std::size_t nothing = 0, background = 0, colours = 0;
        for (double row_y = 0; row_y < 1; row_y += 0.113)
            for (const Walk& w : walks) {
                std::vector<std::optional<Rgba>> got(w.count, Rgba{-1, -1, -1, -1});
                RowScratch scratch;
                function::type0::SmallRowCache cache;
                e.shading_type.eval_row(w.x, w.y + row_y * (w.dy == 0), w.dx, w.dy, w.count, e.background,
                                        e.color_space, w.cached ? &cache : nullptr, scratch, got.data());
                // The same row with the converted colours left as bytes.
                std::vector<std::optional<Rgba>> left(w.count, Rgba{-1, -1, -1, -1});
                RowScratch bytes;
                function::type0::SmallRowCache cache2;
                e.shading_type.eval_row(w.x, w.y + row_y * (w.dy == 0), w.dx, w.dy, w.count, e.background,
                                        e.color_space, w.cached ? &cache2 : nullptr, bytes, left.data(), true);
                ASSERT_LE(bytes.converted, w.count);
                for (std::size_t k = 0; k < bytes.converted; ++k) {
                    const std::uint8_t* rgb = bytes.rgb.data() + 3 * k;
                    ASSERT_FALSE(left[bytes.at[k]]);
                    left[bytes.at[k]] = Rgba{rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f};
                }
                ASSERT_TRUE(left == got) << c.space << " " << c.entries;
                double x = w.x, y = w.y + row_y * (w.dy == 0);
                for (std::size_t i = 0; i < w.count; ++i, x += w.dx, y += w.dy) {
                    const auto want = e.shading_type.eval(x, y, e.background, e.color_space);
                    ASSERT_EQ(got[i], want) << c.space << " " << c.entries << " at " << x << ", " << y;
                    if (!want) ++nothing;
                    else if (*want == e.background) ++background;
                    else ++colours;
                }
            }
        EXPECT_GT(colours, 0u) << c.entries;
        if (std::string(c.domain) != "[0 1 0 1]") {
            EXPECT_GT(background, 0u);
        }
        if (c.entries.find("/Size [3 3]") != std::string::npos) {
            EXPECT_GT(nothing, 0u);
        }
    }
}

TEST(ShadingEvaluation, MeshColoursThroughAnExponentialAsThroughSeparateFunctions) {
    // A mesh whose colours are parameters of one exponential function takes
    // the in-place exponential path; split into one function per component
    // it takes the general one. Both must give the same colour everywhere.
    std::string tri;
    for (int v : {0, 0, 0, 0, 0, 250, 0, 255, 0, 0, 250, 128, 1, 250, 250, 40})
        tri.push_back(char(v));
    const std::string mesh =
        "/ShadingType 4 /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 100 0 100 -0.2 1.3] ";
    const struct {
        const char* space;
        std::string one, split;
    } cases[] = {
        {"/DeviceRGB", "<< /FunctionType 2 /Domain [0 1] /C0 [1 0.2 0] /C1 [0 0.3 1] /N 2.2 >>",
         "[<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 2.2 >> << /FunctionType 2 /Domain [0 1] /C0 [0.2] "
         "/C1 [0.3] /N 2.2 >> << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2.2 >>]"},
        {"/DeviceGray", "<< /FunctionType 2 /Domain [0.1 0.9] /C0 [0.1] /C1 [0.9] /N 1 /Range [0.2 0.7] >>",
         "[<< /FunctionType 2 /Domain [0.1 0.9] /C0 [0.1] /C1 [0.9] /N 1 /Range [0.2 0.7] >>]"},
    };
    for (const auto& c : cases) {
        Fixture one(testing::stream_body(mesh + "/ColorSpace " + c.space + " /Function " + c.one, tri));
        Fixture split(testing::stream_body(mesh + "/ColorSpace " + c.space + " /Function " + c.split, tri));
        const auto a = one.pattern().encode_within(Rect{0, 0, 100, 100});
        const auto b = split.pattern().encode_within(Rect{0, 0, 100, 100});
        std::size_t painted = 0;
        for (double y = 0.5; y < 100; y += 3)
            for (double x = 0.5; x < 100; x += 3) {
                const auto ca = a.eval_at_device(x, y), cb = b.eval_at_device(x, y);
                ASSERT_EQ(bool(ca), bool(cb)) << c.space << " at " << x << ", " << y;
                if (!ca) continue;
                EXPECT_EQ(*ca, *cb) << c.space << " at " << x << ", " << y;
                painted += (*ca)[3] > 0;
            }
        EXPECT_GT(painted, 100u) << c.space;
    }
}

TEST(ShadingEvaluation, BadMatricesDomainsAndFunctions) {
    auto page = fresh_page();
    // A pattern matrix without an inverse paints nothing.
    Fixture axial("<< /ShadingType 2 " + GRAY + " /Coords [0 0 100 0] /Extend [true true] >>");
    const auto flat = axial.pattern(Affine{{0, 0, 0, 0, 5, 5}}).encode_within(std::nullopt);
    EXPECT_EQ(*flat.eval_at_device(5, 5), (Rgba{0, 0, 0, 0}));
    EXPECT_FALSE(flat.as_svg_gradient(Rect{0, 0, 10, 10}, 0.01f));
    // An empty or inverted Domain gives the background everywhere.
    Fixture empty(
        "<< /ShadingType 1 /ColorSpace /DeviceGray /Domain [1 0 0 1] /Background [0.2] /Function 2 "
        "0 R >>",
        {testing::stream_body("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{ add 2 div }")});
    EXPECT_NEAR(gray_at(empty.pattern().encode_within(std::nullopt), 0.5, 0.5), 0.2f, 1.0f / 255);
    // A function that fails: no colour from eval, transparent stops.
    Fixture failing(
        "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function 2 0 R >>",
        {testing::stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ pop pop }")});
    const auto f = failing.pattern().encode_within(std::nullopt);
    EXPECT_FALSE(f.eval_at_device(50, 0));
    auto g = f.as_svg_gradient(Rect{0, 0, 100, 10}, 0.01f);
    ASSERT_TRUE(g);
    for (const auto& stop : g->stops) EXPECT_EQ(stop.color, (Rgba{0, 0, 0, 0}));
    // Decode ranges past single precision: infinite positions sample nothing.
    std::string tri;
    for (int v : {0, 0, 0, 0, 0, 200, 0, 255, 0, 0, 200, 128}) tri.push_back(char(v));
    Fixture huge(testing::stream_body(
        "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
        "/BitsPerFlag 8 /Decode [0 1000000000000000000000000000000000000000 0 "
        "1000000000000000000000000000000000000000 0 1]",
        tri));
    const auto h = huge.pattern().encode_within(Rect{0, 0, 100, 100});
    for (double x = 0.5; x < 100; x += 9.5)
        if (auto c = h.eval_at_device(x, x)) {
            EXPECT_EQ(*c, (Rgba{0, 0, 0, 0}));
        }
}

// A Coons mesh of `n` patches over (0, 0) to (w, w), one colour value.
std::string coons_mesh(int n, int w, const std::string& extra = "") {
    std::string data;
    for (int k = 0; k < n; ++k) {
        data.push_back(0);
        const int pts[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
        for (const auto& p : pts) data += {char(p[0] * w / 3), char(p[1] * w / 3)};
        data += {char(0), char(85), char(170), char(255)};
    }
    return testing::stream_body(
        "/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
        "/BitsPerFlag 8 /Decode [0 255 0 255 0 1] " +
            extra,
        data);
}

// A lattice of two triangles over (0, 0) to (side, side) in `space`, with
// `components` 8-bit values a vertex.
std::string square_lattice(int side, const std::string& space, int components) {
    std::string data;
    const int corners[4][2] = {{0, 0}, {255, 0}, {0, 255}, {255, 255}};
    for (int k = 0; k < 4; ++k) {
        data += {char(corners[k][0]), char(corners[k][1])};
        for (int c = 0; c < components; ++c) data.push_back(char((k * 70 + c * 40) & 0xFF));
    }
    std::string decode = fmt::format("[0 {} 0 {}", side, side);
    for (int c = 0; c < components; ++c) decode += " 0 1";
    return testing::stream_body("/ShadingType 5 /VerticesPerRow 2 /BitsPerCoordinate 8 /BitsPerComponent 8 " +
                                    space + " /Decode " + decode + "]",
                                data);
}

// A mesh keeps each sampled pixel's converted colour in four bytes (plus
// the tiles' share): a page-sized mesh costs about what the page's own
// pixels cost, whatever its space, where its values took 20 bytes a pixel.
TEST(MeshBudget, SampledColoursTakeFourBytesAPixel) {
    constexpr int side = 1024;
    struct Case {
        const char* name;
        std::string space;
        int components;
    };
    const Case cases[] = {
        {"rgb", "/ColorSpace /DeviceRGB", 3},
        {"cmyk", "/ColorSpace /DeviceCMYK", 4},
        {"gray", "/ColorSpace /DeviceGray", 1},
        {"function", GRAY, 1},
    };
    for (const Case& c : cases) {
        auto page = context::Context::new_page(Affine::identity(), Rect{0, 0, side, side}, cache::InterpreterCache(),
                                               nullptr, interpret::InterpreterSettings());
        Fixture mesh(square_lattice(side, c.space, c.components));
        dovel_testing::heap::PeakMeter meter;
        const auto e = mesh.pattern().encode_within(Rect{0, 0, side, side});
        const std::int64_t peak = meter.peak();
        const auto& sampled = std::get<EncodedSampled>(e.shading_type.v);
        EXPECT_GT(sampled.map->size(), std::size_t(side) * side * 9 / 10) << c.name;
        EXPECT_LE(peak, std::int64_t(side) * side * 5) << c.name;
        // The colours are opaque and within range.
        auto at = e.eval_at_device(side / 2 + 0.5, side / 3 + 0.5);
        ASSERT_TRUE(at) << c.name;
        EXPECT_EQ((*at)[3], 1.0f) << c.name;
    }
}

// A patch mesh of many small CMYK patches holds, beside its pixels' colours,
// only the triangles it keeps to colour at the end, each in about an eighth
// of a kilobyte: no list of a patch's triangles, no copy of a list of kept
// triangles as it grows.
TEST(MeshBudget, APatchMeshHoldsLittleBesideItsPixels) {
    constexpr int patches = 40;  // 28,880 triangles, more than are kept
    std::string data;
    for (int k = 0; k < patches; ++k) {
        data.push_back(0);
        const int pts[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
        const int x = (k % 8) * 12, y = (k / 8) * 12;
        for (const auto& p : pts) data += {char(x + p[0] * 4), char(y + p[1] * 4)};
        for (int c = 0; c < 4; ++c) data += {char(c * 60), char(k * 5), char(255 - c * 60), char(k)};
    }
    Fixture mesh(testing::stream_body(
        "/ShadingType 6 /ColorSpace /DeviceCMYK /BitsPerCoordinate 8 /BitsPerComponent 8 "
        "/BitsPerFlag 8 /Decode [0 255 0 255 0 1 0 1 0 1 0 1]",
        data));
    auto page = fresh_page();
    dovel_testing::heap::PeakMeter meter;
    const auto e = mesh.pattern().encode_within(Rect{0, 0, 100, 100});
    const std::int64_t peak = meter.peak();
    const auto& sampled = std::get<EncodedSampled>(e.shading_type.v);
    EXPECT_GT(sampled.map->size(), 4000u);
    EXPECT_LE(peak, std::int64_t(KEPT_TRIANGLES) * 136 + 200'000);

    // One patch: its pixels, one chunk of kept triangles and no list of its
    // 722 triangles (about 200 KB as whole triangles).
    Fixture one(coons_mesh(1, 60));
    auto again = fresh_page();
    dovel_testing::heap::PeakMeter one_meter;
    const auto single = one.pattern().encode_within(Rect{0, 0, 100, 100});
    const std::int64_t one_peak = one_meter.peak();
    EXPECT_GT(std::get<EncodedSampled>(single.shading_type.v).map->size(), 3000u);
    EXPECT_LE(one_peak, 240'000) << one_peak;
}

// The colours a mesh keeps are its values at each pixel through its
// function, as a sampler of the values alone finds them: the values of a
// grey ramp k / 255 give the grey k.
TEST(MeshBudget, SampledColoursAreTheValuesThroughTheFunction) {
    constexpr int side = 256;
    auto page = context::Context::new_page(Affine::identity(), Rect{0, 0, side, side}, cache::InterpreterCache(),
                                           nullptr, interpret::InterpreterSettings());
    Fixture mesh(square_lattice(side, GRAY, 1));
    const auto e = mesh.pattern().encode_within(Rect{0, 0, side, side});
    TriangleSampler values({0, 0}, {side, side}, 8 * side * side);
    for (Triangle t : std::get<shading::TriangleMesh>(*mesh.shading->shading_type).triangles) {
        t.place();
        ASSERT_TRUE(values.sample_one(t));
    }
    int checked = 0;
    for (std::uint16_t y = 0; y < side; y += 17)
        for (std::uint16_t x = 0; x < side; x += 13) {
            const auto v = values.map().find(x, y);
            const auto c = e.eval_at_device(x + 0.5, y + 0.5);
            ASSERT_TRUE(c);
            if (!v) continue;
            const float g = color::to_byte((*v)[0]) / 255.0f;
            EXPECT_EQ(*c, (Rgba{g, g, g, 1})) << x << " " << y;
            ++checked;
        }
    EXPECT_GT(checked, 200);
}

TEST(ShadingEvaluation, MeshesSampledWithinBudgets) {
    auto page = fresh_page();
    Fixture mesh(coons_mesh(3, 60));
    auto e = mesh.pattern().encode_within(Rect{0, 0, 100, 100});
    EXPECT_TRUE(e.clip_to_sampled_rect);
    EXPECT_EQ(e.sampled_rect, (Rect{0, 0, 61, 61}));
    EXPECT_NEAR(gray_at(e, 1, 1), 0.022f, 0.004f);  // u = v = 1/60
    EXPECT_EQ(*e.eval_at_device(90, 90), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(context::PAGE_BUDGETS.mesh_triangles_left,
              context::MESH_TRIANGLE_ALLOWANCE - 3 * 722);
    // The lookup truncates after clamping.
    const auto& sampled = std::get<EncodedSampled>(e.shading_type.v);
    EXPECT_EQ(e.shading_type.eval(-3.7, 12.9, e.background, e.color_space),
              e.shading_type.eval(0, 12, e.background, e.color_space));
    EXPECT_TRUE(sampled.map->find(0, 12));

    // With a Background: no clip, unsampled pixels in the background.
    Fixture bg(coons_mesh(1, 30, "/Background [1]"));
    auto b = bg.pattern().encode_within(Rect{0, 0, 100, 100});
    EXPECT_FALSE(b.clip_to_sampled_rect);
    EXPECT_EQ(*b.eval_at_device(90, 90), (Rgba{1, 1, 1, 1}));

    // A patch mesh running out of budget midway keeps the patches before.
    context::PAGE_BUDGETS.mesh_triangles_left = 722 * 2 + 100;
    auto partial = mesh.pattern().encode_within(Rect{0, 0, 100, 100});
    EXPECT_FALSE(std::get<EncodedSampled>(partial.shading_type.v).map->empty());
    EXPECT_EQ(context::PAGE_BUDGETS.mesh_triangles_left, 0u);
    // Later meshes of the page sample nothing.
    auto none = mesh.pattern().encode_within(Rect{0, 0, 100, 100});
    EXPECT_TRUE(std::get<EncodedSampled>(none.shading_type.v).map->empty());
    EXPECT_EQ(none.sampled_rect, (Rect{}));

    // A triangle mesh takes its whole count at once, or nothing.
    auto page2 = fresh_page();
    std::string tri;
    for (int v : {0, 0, 0, 0, 0, 200, 0, 255, 0, 0, 200, 128}) tri.push_back(char(v));
    Fixture triangles(
        testing::stream_body("/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 "
                             "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 255 0 255 0 1]",
                             tri));
    context::PAGE_BUDGETS.mesh_triangles_left = 0;
    EXPECT_TRUE(
        std::get<EncodedSampled>(triangles.pattern().encode_within(std::nullopt).shading_type.v)
            .map->empty());
    auto page3 = fresh_page();
    auto whole = triangles.pattern().encode_within(std::nullopt);
    EXPECT_FALSE(std::get<EncodedSampled>(whole.shading_type.v).map->empty());
}

// Colours kept by their function input answer as the function does: for a
// calculator program (stripes), a failing one, an extended radial shading
// and the background, at points whose inputs repeat from row to row.
TEST(ShadingEvaluation, KeptParameterColoursAnswerAsTheFunction) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> shadings = {
        {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 40 0] /Function 2 0 R >>",
         {testing::stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]",
                               "{ dup 10 mul cvi 2 mod 0 eq { 1 exch } { 0 exch } ifelse dup 0.5 }")}},
        {"<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 40 0] /Function 2 0 R >>",
         {testing::stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1]", "{ pop pop }")}},
        {"<< /ShadingType 3 " + GRAY + " /Coords [20 20 0 20 20 15] /Extend [false true] /Background [0.3] >>",
         {}},
        {"<< /ShadingType 2 " + GRAY + " /Coords [0 0 30 30] /Background [0.7] >>", {}},
    };
    for (const auto& [body, extra] : shadings) {
        Fixture f(body, extra);
        const auto e = f.pattern().encode_within(std::nullopt);
        ParameterColours colours;
        for (int pass = 0; pass < 2; ++pass)
            for (double y = 0.5; y < 40; y += 1)
                for (double x = -4.5; x < 44; x += 0.5) {
                    const auto& m = e.transform.m;
                    const double sx = m[0] * x + m[2] * y + m[4], sy = m[1] * x + m[3] * y + m[5];
                    EXPECT_EQ(e.shading_type.eval(sx, sy, e.background, e.color_space, nullptr, &colours),
                              e.shading_type.eval(sx, sy, e.background, e.color_space))
                        << body << " at " << x << " " << y;
                }
    }
}

// Axial and radial shadings evaluated a row at a time give each point the
// colour `eval` gives it, with and without kept colours: exponential
// functions into grey and RGB (linear and not, with Domain and Range
// clamps), a calculator, a stitching function, two circles of every
// arrangement, extends on either side, rows along a turned matrix.
TEST(ShadingEvaluation, GradientRowsAsPointByPoint) {
    const std::string rgb =
        "/ColorSpace /DeviceRGB /Function << /FunctionType 2 /Domain [0.2 0.9] /C0 [1 0 0.5] /C1 [0 1 2] "
        "/N 2.2 /Range [0 1 0 0.8 0 1] >>";
    std::vector<std::pair<std::string, std::vector<std::string>>> shadings = {
        {"<< /ShadingType 3 " + GRAY + " /Coords [20 20 0 20 20 15] /Extend [false true] /Background [0.3] >>", {}},
        {"<< /ShadingType 3 " + GRAY + " /Coords [10 12 2 30 25 18] >>", {}},
        {"<< /ShadingType 3 " + rgb + " /Coords [5 5 0 30 30 6] /Extend [true true] >>", {}},
        {"<< /ShadingType 3 " + GRAY + " /Coords [0 0 0 50 0 50] /Extend [true false] >>", {}},
        {"<< /ShadingType 3 " + GRAY + " /Coords [20 20 18 22 21 3] /Domain [0.25 0.75] >>", {}},
        {"<< /ShadingType 3 " + GRAY + " /Coords [10 10 20 30 10 5] /Extend [false true] >>", {}},
        {"<< /ShadingType 3 " + GRAY + " /Coords [0 0 5 20 0 25] /Extend [true true] >>", {}},
        {"<< /ShadingType 3 " + GRAY + " /Coords [20 20 10 21 20 11] /Extend [true false] >>", {}},
        {"<< /ShadingType 3 " + GRAY + " /Coords [5 5 30 40 40 2] /Extend [true false] /Background [0.1] >>", {}},
        {"<< /ShadingType 3 " + rgb + " /Coords [25 20 12 15 22 0] /Extend [false false] >>", {}},
        {"<< /ShadingType 2 " + rgb + " /Coords [0 0 30 30] /Extend [true false] >>", {}},
        {"<< /ShadingType 2 " + GRAY + " /Coords [40 0 0 10] /Background [0.7] >>", {}},
        {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 40 0] /Function 2 0 R >>",
         {testing::stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]",
                               "{ dup 10 mul cvi 2 mod 0 eq { 1 exch } { 0 exch } ifelse dup 0.5 }")}},
        {"<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [20 20 0 20 20 25] /Function << /FunctionType 3 "
         "/Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [0] "
         "/C1 [1] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 3 >>] >> >>",
         {}},
    };
    // Functions of equal ends: one colour wherever x^N is finite, and
    // whatever the function gives where it is not (0 to a negative power, a
    // negative base to a fractional one, Range clamps of zero ends).
    for (const std::string& function : {
             std::string("/C0 [1 0.647059 0] /C1 [1 0.647059 0] /N 1 /Domain [0 1]"),
             std::string("/C0 [0.2 0.4 0.6] /C1 [0.2 0.4 0.6] /N 2.2 /Domain [0 1]"),
             std::string("/C0 [0.2 0 0.6] /C1 [0.2 0 0.6] /N -1 /Domain [0 1]"),
             std::string("/C0 [0 0.5 1] /C1 [0 0.5 1] /N 0.5 /Domain [-1 2] /Range [0 1 0 0.3 -1 0]"),
             std::string("/C0 [0.9 0.1 0.5] /C1 [0.9 0.1 0.5] /N 0 /Domain [0 1]"),
         }) {
        const std::string body = "/ColorSpace /DeviceRGB /Function << /FunctionType 2 " + function + " >>";
        shadings.push_back({"<< /ShadingType 3 " + body + " /Coords [20 20 0 20 20 15] /Extend [true true] >>", {}});
        shadings.push_back({"<< /ShadingType 3 " + body + " /Coords [10 12 2 30 25 18] /Domain [-1 1.5] >>", {}});
        shadings.push_back({"<< /ShadingType 2 " + body + " /Coords [0 0 30 30] /Extend [true false] >>", {}});
    }
    // Circles placed by a fixed sequence of numbers: centres within the
    // rows, radii up to 30, every pair of extends.
    std::uint32_t seed = 12345;
    const auto next = [&seed](int top) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(top));
    };
    for (int k = 0; k < 24; ++k) {
        const std::string coords = fmt::format("[{} {} {} {} {} {}]", next(50), next(45), next(30), next(50), next(45),
                                               next(30));
        const std::string extend = fmt::format("[{} {}]", k % 2 ? "true" : "false", k % 4 < 2 ? "true" : "false");
        shadings.push_back(
            {"<< /ShadingType 3 " + GRAY + " /Coords " + coords + " /Extend " + extend + " /Background [0.4] >>", {}});
    }
    const Affine matrices[] = {Affine::identity(), Affine{{0.8, 0.3, -0.25, 1.1, 3, -2}}};
    for (const auto& [body, extra] : shadings)
        for (const Affine& matrix : matrices) {
            Fixture f(body, extra);
            const auto e = f.pattern(matrix).encode_within(std::nullopt);
            ASSERT_TRUE(e.shading_type.evaluates_gradient_rows()) << body;
            const auto& m = e.transform.m;
            constexpr std::size_t count = 97;
            std::vector<std::optional<Rgba>> row(count), kept_row(count);
            ParameterColours colours;
            for (double dy = 0.5; dy < 45; dy += 1) {
                const double dx = -4.5;
                const double x = m[0] * dx + m[2] * dy + m[4], y = m[1] * dx + m[3] * dy + m[5];
                e.shading_type.eval_gradient_row(x, y, m[0], m[1], count, e.background, e.color_space, nullptr,
                                                 row.data());
                e.shading_type.eval_gradient_row(x, y, m[0], m[1], count, e.background, e.color_space, &colours,
                                                 kept_row.data());
                double px = x, py = y;
                for (std::size_t i = 0; i < count; ++i, px += m[0], py += m[1]) {
                    const auto want = e.shading_type.eval(px, py, e.background, e.color_space);
                    ASSERT_EQ(row[i], want) << body << " at " << i << " " << dy;
                    ASSERT_EQ(kept_row[i], want) << body << " at " << i << " " << dy;
                }
            }
        }
}

// A function of equal ends has its colour worked out once for a row: one
// input is kept, whereas a function whose ends differ keeps an input for
// each distinct parameter met.
TEST(ShadingEvaluation, FlatGradientRowWorksOutOneColour) {
    struct Case {
        std::string function;
        bool flat;
    };
    const Case cases[] = {
        {"/C0 [1 0.647059 0] /C1 [1 0.647059 0] /N 1", true},
        {"/C0 [0.2 0.4 0.6] /C1 [0.2 0.4 0.6] /N 2.2", true},
        {"/C0 [0.2 0.4 0.6] /C1 [0.2 0.4 0.7] /N 1", false},
    };
    for (const auto& c : cases) {
        Fixture f("<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [20 20 0 20 20 15] /Extend [true true] "
                  "/Function << /FunctionType 2 /Domain [0 1] " + c.function + " >> >>");
        const auto e = f.pattern().encode_within(std::nullopt);
        const auto& m = e.transform.m;
        constexpr std::size_t count = 40;
        std::vector<std::optional<Rgba>> row(count);
        ParameterColours colours;
        const double x = m[2] * 20.5 + m[4], y = m[3] * 20.5 + m[5];
        e.shading_type.eval_gradient_row(x, y, m[0], m[1], count, e.background, e.color_space, &colours, row.data());
        if (c.flat)
            EXPECT_EQ(colours.held(), 1u) << c.function;
        else
            EXPECT_GT(colours.held(), 10u) << c.function;
    }
}

TEST(GradientDescription, StopsAndCoverage) {
    auto page = fresh_page();
    Fixture axial("<< /ShadingType 2 " + GRAY + " /Coords [20 0 120 0] >>");
    // The area maps to t from -0.2 to 0.8.
    EXPECT_FALSE(
        axial.pattern().encode_within(std::nullopt).as_svg_gradient(Rect{0, 0, 100, 10}, 0.01f));
    Fixture ext("<< /ShadingType 2 " + GRAY + " /Coords [20 0 120 0] /Extend [true false] >>");
    auto g = ext.pattern().encode_within(std::nullopt).as_svg_gradient(Rect{0, 0, 100, 10}, 0.01f);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->stops.size(), 2u);  // a linear function: the two ends
    EXPECT_EQ(g->stops[0].offset, 0);
    EXPECT_EQ(g->stops[1].offset, 1);
    EXPECT_EQ(g->kind, 0u);
    EXPECT_NEAR(g->transform.apply({1, 0}).x, 120, 1e-9);

    // Stitching points become offsets of their own.
    Fixture stitched(
        "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function << /FunctionType "
        "3 /Domain [0 1] "
        "/Bounds [0.5] /Encode [0 1 0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 "
        "[1] /N 1 >> "
        "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] >> >>");
    auto s =
        stitched.pattern().encode_within(std::nullopt).as_svg_gradient(Rect{0, 0, 100, 10}, 0.01f);
    ASSERT_TRUE(s);
    std::vector<float> offsets;
    for (const auto& stop : s->stops) offsets.push_back(stop.offset);
    EXPECT_EQ(offsets, (std::vector<float>{0, 0.5f, 0.5f, 1}));
    // Reversed domain: offsets still increase.
    Fixture reversed(
        "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Domain [1 0] /Function << "
        "/FunctionType 3 "
        "/Domain [0 1] /Bounds [0.25 0.75] /Encode [0 1 0 1 0 1] /Functions [<< /FunctionType 2 "
        "/Domain [0 1] "
        "/C0 [0] /C1 [1] /N 1 >> << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> << "
        "/FunctionType 2 "
        "/Domain [0 1] /C0 [0] /C1 [1] /N 1 >>] >> >>");
    auto r =
        reversed.pattern().encode_within(std::nullopt).as_svg_gradient(Rect{0, 0, 100, 10}, 0.01f);
    ASSERT_TRUE(r);
    for (std::size_t k = 1; k < r->stops.size(); ++k)
        EXPECT_LE(r->stops[k - 1].offset, r->stops[k].offset);
    // A jump within an interval subdivides to depth 10 and no further.
    Fixture jump("<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0] /Function 2 0 R >>",
                 {testing::stream_body("/FunctionType 4 /Domain [0 1] /Range [0 1]",
                                       "{ 0.3 gt { 1 } { 0 } ifelse }")});
    auto j = jump.pattern().encode_within(std::nullopt).as_svg_gradient(Rect{0, 0, 100, 10}, 0.01f);
    ASSERT_TRUE(j);
    EXPECT_GT(j->stops.size(), 10u);
    EXPECT_LE(j->stops.size(), 1025u);
    // Radial: a Background forbids a description.
    Fixture radial("<< /ShadingType 3 " + GRAY +
                   " /Coords [0 0 0 0 0 500] /Extend [true true] /Background [0] >>");
    EXPECT_FALSE(
        radial.pattern().encode_within(std::nullopt).as_svg_gradient(Rect{0, 0, 10, 10}, 0.01f));
    Fixture covering("<< /ShadingType 3 " + GRAY + " /Coords [0 0 0 0 0 500] >>");
    auto c =
        covering.pattern().encode_within(std::nullopt).as_svg_gradient(Rect{0, 0, 10, 10}, 0.01f);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, 1u);
    EXPECT_EQ(c->r1, 500.0f);
    // Mesh and function-based shadings have none.
    Fixture mesh(coons_mesh(1, 30));
    EXPECT_FALSE(mesh.pattern()
                     .encode_within(Rect{0, 0, 10, 10})
                     .as_svg_gradient(Rect{0, 0, 10, 10}, 0.01f));
}

TEST(GradientDescription, ColoursMatchEvaluation) {
    // The stops approximate what eval gives within the tolerance.
    Fixture f(
        "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function << /FunctionType 2 "
        "/Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 2.2 >> >>");
    auto e = f.pattern().encode_within(std::nullopt);
    auto g = e.as_svg_gradient(Rect{0, 0, 200, 10}, 0.01f);
    ASSERT_TRUE(g);
    for (int x = 0; x <= 200; x += 5) {
        const float t = x / 200.0f;
        std::size_t k = 1;
        while (k + 1 < g->stops.size() && g->stops[k].offset < t) ++k;
        const auto& a = g->stops[k - 1];
        const auto& b = g->stops[k];
        const float u = b.offset > a.offset ? (t - a.offset) / (b.offset - a.offset) : 0;
        const auto c = *e.eval_at_device(x, 5);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(a.color[ch] + u * (b.color[ch] - a.color[ch]), c[ch], 0.02f)
                << x << " " << ch;
    }
}

}  // namespace
}  // namespace lurra_interpret::encode
