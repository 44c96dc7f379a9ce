// Filters: preparation in device pixels (σ through the transform's singular
// values, decimation, kernels, offsets, expansion) and their 8-bit execution
// (flood, offset, blur under each edge mode, drop shadow).
#include "sprent/cpu/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "sprent/common/fault.h"

namespace sprent_cpu::filter {
namespace {

namespace sf = sprent_common::filter;
using sprent_common::flatten::Affine;
using sprent_common::pixmap::Rgba8;

sf::Filter one(sf::FilterPrimitive p, sprent_common::rect::RectF64 expansion = {}) {
    auto g = std::make_shared<sf::FilterGraph>();
    g->primitives.push_back(p);
    g->expansion_rect = expansion;
    return {g};
}

sf::FilterPrimitive blur(float sd, sf::EdgeMode e = sf::EdgeMode::None) {
    sf::FilterPrimitive p;
    p.kind = sf::PrimitiveKind::GaussianBlur;
    p.std_deviation = sd;
    p.edge_mode = e;
    return p;
}

TEST(FilterPrepare, KernelsAndDecimation) {
    struct Case {
        const char* name;
        float sd;
        Affine t;
        std::size_t decimations;
        std::size_t taps;
    };
    const Case cases[] = {
        {"zero deviation", 0, {}, 0, 1},
        {"negative deviation", -1, {}, 0, 1},
        {"deviation 2: variance 4, no reduction", 2, {}, 0, 13},
        {"deviation 3: variance 9 to 1.5", 3, {}, 1, 9},
        {"deviation 1.5 scaled by 2 is 3", 1.5f, {{2, 0, 0, 2, 0, 0}}, 1, 9},
        {"a collapsed transform holds the singular values at 1e-6", 1, {{0, 0, 0, 0, 0, 0}}, 0, 3},
        {"deviation 40: variance 1600 halved five times to 0.5625", 40, {}, 5, 7},
    };
    for (const auto& c : cases) {
        const auto g = std::get<sf::GaussianBlur>(sf::prepare(one(blur(c.sd)), c.t));
        EXPECT_EQ(g.n_decimations, c.decimations) << c.name;
        EXPECT_EQ(g.kernel_size, c.taps) << c.name;
        const float sum = std::accumulate(g.kernel.begin(), g.kernel.begin() + g.kernel_size, 0.0f);
        EXPECT_NEAR(sum, 1.0f, 1e-5f) << c.name;
        for (std::size_t i = 0; i < g.kernel_size; ++i)
            EXPECT_FLOAT_EQ(g.kernel[i], g.kernel[g.kernel_size - 1 - i]) << c.name;
    }
    const auto tiny = std::get<sf::GaussianBlur>(sf::prepare(one(blur(1)), {{0, 0, 0, 0, 0, 0}}));
    EXPECT_NEAR(tiny.kernel[0], 0.0f, 1e-6f);
    EXPECT_NEAR(tiny.kernel[1], 1.0f, 1e-6f);
    // A rotation keeps σ and a shadow's offset length; a scale by 2 doubles both.
    sf::FilterPrimitive shadow = blur(2);
    shadow.kind = sf::PrimitiveKind::DropShadow;
    shadow.dx = 3;
    shadow.dy = 4;
    const double c = std::cos(0.7), s = std::sin(0.7);
    const auto rot = std::get<sf::DropShadow>(sf::prepare(one(shadow), {{c, s, -s, c, 10, 20}}));
    EXPECT_NEAR(rot.std_deviation, 2.0f, 1e-5f);
    EXPECT_NEAR(std::hypot(rot.dx, rot.dy), 5.0f, 1e-5f);
    const auto big = std::get<sf::DropShadow>(sf::prepare(one(shadow), {{2, 0, 0, 2, 0, 0}}));
    EXPECT_FLOAT_EQ(big.std_deviation, 4.0f);
    EXPECT_FLOAT_EQ(big.dx, 6.0f);
    EXPECT_FLOAT_EQ(big.dy, 8.0f);
}

TEST(FilterPrepare, GraphsThatDoNotPrepare) {
    auto two = std::make_shared<sf::FilterGraph>();
    two->primitives = {blur(1), blur(2)};
    try {
        sf::prepare({two}, {});
        FAIL();
    } catch (const sprent_common::InternalFault& f) {
        EXPECT_STREQ(f.what(), "not implemented: Multi-primitive filter graphs are not yet supported");
    }
    sf::FilterPrimitive m;
    m.kind = sf::PrimitiveKind::Morphology;
    try {
        sf::prepare(one(m), {});
        FAIL();
    } catch (const sprent_common::InternalFault& f) {
        EXPECT_STREQ(f.what(), "not implemented: Other filter primitives not yet implemented");
    }
    // The expansion through a flip: reaching left becomes reaching right.
    const auto e = sf::bounds_expansion(one(blur(1), {-3, -2, 0, 5}), {{-1, 0, 0, 1, 100, 100}});
    EXPECT_EQ(e.x0, 0);
    EXPECT_EQ(e.x1, 3);
    EXPECT_EQ(e.y0, -2);
    EXPECT_EQ(e.y1, 5);
}

Pixmap filled(std::uint16_t w, std::uint16_t h, Rgba8 px) {
    Pixmap p(w, h);
    std::fill(p.data.begin(), p.data.end(), px);
    return p;
}

TEST(FilterExecute, FloodAndOffset) {
    Pixmap p(4, 2);
    std::optional<Pixmap> scratch;
    execute_lowp(sf::Flood{{1, 0.5f, 0, 0.5f}}, p, scratch);
    EXPECT_EQ(p.data[7], (Rgba8{128, 64, 0, 128}));
    // Components past 0 … 1 are clamped before premultiplying: no colour
    // byte above the alpha byte.
    struct {
        std::array<float, 4> color;
        Rgba8 want;
    } const out_of_range[] = {
        {{1.275f, 0.5f, -1, 0.5f}, {128, 64, 0, 128}},
        {{2, 2, 2, 3}, {255, 255, 255, 255}},
        {{0.5f, 0.5f, 0.5f, -0.5f}, {0, 0, 0, 0}},
    };
    for (const auto& c : out_of_range) {
        execute_lowp(sf::Flood{c.color}, p, scratch);
        EXPECT_EQ(p.data[0], c.want);
    }
    // (0.4, −0.4) rounds to nothing; (1.5, 0) moves two pixels right.
    Pixmap q(5, 2);
    for (std::size_t i = 0; i < q.data.size(); ++i) q.data[i] = {std::uint8_t(i), 0, 0, 255};
    const auto before = q.data;
    offset_pixels(q, 0.4f, -0.4f);
    EXPECT_EQ(q.data, before);
    offset_pixels(q, 1.5f, 0);
    EXPECT_EQ(q.data[0], (Rgba8{0, 0, 0, 0}));
    EXPECT_EQ(q.data[1], (Rgba8{0, 0, 0, 0}));
    EXPECT_EQ(q.data[2], before[0]);
    EXPECT_EQ(q.data[9], before[7]);
    offset_pixels(q, -1, -1);  // up and left: the bottom row clears
    EXPECT_EQ(q.data[1], before[5]);
    EXPECT_EQ(q.data[5], (Rgba8{0, 0, 0, 0}));
    offset_pixels(q, std::nanf(""), 1e30f);  // NaN is 0, a huge shift clears
    for (const auto& px : q.data) EXPECT_EQ(px, (Rgba8{0, 0, 0, 0}));
}

TEST(FilterExecute, BlurEdgeModes) {
    struct Case {
        const char* name;
        float sd;
        sf::EdgeMode mode;
        bool uniform;
    };
    const Case cases[] = {
        {"duplicate, small", 1, sf::EdgeMode::Duplicate, true},
        {"duplicate, decimated", 9, sf::EdgeMode::Duplicate, true},
        {"wrap, decimated", 5, sf::EdgeMode::Wrap, true},
        {"mirror, decimated", 5, sf::EdgeMode::Mirror, true},
        {"none fades the border", 2, sf::EdgeMode::None, false},
    };
    for (const auto& c : cases) {
        auto p = filled(37, 23, {200, 100, 50, 255});
        std::optional<Pixmap> scratch;
        execute_lowp(sf::prepare(one(blur(c.sd, c.mode)), {}), p, scratch);
        if (c.uniform) {
            for (const auto& px : p.data) ASSERT_EQ(px, (Rgba8{200, 100, 50, 255})) << c.name;
        } else {
            EXPECT_LT(p.data[0][3], 255) << c.name;
            EXPECT_EQ(p.data[11 * 37 + 18][3], 255) << c.name;
            EXPECT_LT(p.data[0][3], p.data[11 * 37 + 1][3]) << c.name;
        }
        ASSERT_TRUE(scratch) << c.name;
    }
    // σ 0 leaves the image as it was; a single bright pixel spreads and
    // keeps most of its weight.
    auto dot = filled(9, 9, {0, 0, 0, 0});
    dot.data[40] = {255, 255, 255, 255};
    std::optional<Pixmap> scratch;
    auto same = dot;
    execute_lowp(sf::prepare(one(blur(0)), {}), same, scratch);
    EXPECT_EQ(same.data, dot.data);
    execute_lowp(sf::prepare(one(blur(1)), {}), dot, scratch);
    EXPECT_LT(dot.data[40][3], 255);
    EXPECT_GT(dot.data[40][3], dot.data[41][3]);
    EXPECT_EQ(dot.data[41][3], dot.data[39][3]);
    EXPECT_EQ(dot.data[31][3], dot.data[49][3]);
}

TEST(FilterExecute, DropShadow) {
    // σ 0: the layer over its shifted copy in the shadow colour.
    auto p = filled(6, 6, {0, 0, 0, 0});
    p.data[0] = {0, 0, 255, 255};
    sf::FilterPrimitive sh;
    sh.kind = sf::PrimitiveKind::DropShadow;
    sh.dx = 2;
    sh.dy = 1;
    sh.color = {1, 0, 0, 0.5f};
    std::optional<Pixmap> scratch;
    auto q = p;
    execute_lowp(sf::prepare(one(sh), {}), q, scratch);
    EXPECT_EQ(q.data[0], (Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(q.data[1 * 6 + 2], (Rgba8{128, 0, 0, 128}));
    EXPECT_EQ(q.data[1], (Rgba8{0, 0, 0, 0}));
    // A shadow of alpha 0 leaves the pixmap unchanged, blurred or not.
    sh.color[3] = 0;
    sh.std_deviation = 2;
    auto r = p;
    execute_lowp(sf::prepare(one(sh), {}), r, scratch);
    EXPECT_EQ(r.data, p.data);
}

// Values no caller should pass still end: an infinite deviation stops
// after the last decimation step a finite one can need, with the widest
// kernel; colour channels that are not numbers become 0, and a shadow's
// alpha that is not a number reaches its ceiling of 1.
TEST(FilterExecute, ValuesOutOfRangeStayBounded) {
    const auto g = sf::blur_kernel(std::numeric_limits<float>::infinity(), sf::EdgeMode::Duplicate);
    EXPECT_EQ(g.n_decimations, sf::kMaxDecimations);
    EXPECT_EQ(g.kernel_size, 13);
    EXPECT_EQ(sf::blur_kernel(std::nanf(""), sf::EdgeMode::None).kernel_size, 1);
    auto p = filled(7, 5, {0, 0, 200, 200});
    std::optional<Pixmap> scratch;
    execute_lowp(g, p, scratch);
    for (const auto& px : p.data) EXPECT_EQ(px, (Rgba8{0, 0, 200, 200}));
    const float nan = std::nanf("");
    sf::DropShadow shadow;
    shadow.color = {nan, nan, nan, nan};
    auto q = filled(3, 3, {10, 20, 30, 40});
    execute_lowp(shadow, q, scratch);
    for (const auto& px : q.data) EXPECT_EQ(px, (Rgba8{10, 20, 30, 255}));
    execute_lowp(sf::Flood{{nan, 1, 1, nan}}, q, scratch);
    for (const auto& px : q.data) EXPECT_EQ(px, (Rgba8{0, 0, 0, 0}));
}

}  // namespace
}  // namespace sprent_cpu::filter
