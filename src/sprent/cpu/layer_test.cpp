// Layers of the render context: their wide-tile commands (buffers only where
// content lands, empty buffers removed, mask, opacity and blend at the pop),
// clip layers (zero clips, clip buffers, balanced counters), backdrop layers
// (non-isolated groups: a copy of what lies beneath, faded back towards it by
// mask and opacity), and their pixels against the same drawing composited by
// hand.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "sprent/common/fault.h"
#include "sprent/common/mask.h"
#include "sprent/cpu/dispatch/single_threaded.h"
#include "sprent/cpu/fine/highp.h"
#include "sprent/cpu/fine/lowp.h"
#include "sprent/cpu/render.h"

namespace sprent_cpu::render::layer_tests {
namespace {

namespace sc = sprent_common;
namespace coarse = sc::coarse;
using sc::flatten::PathEl;
using Disp = dispatch::single_threaded::SingleThreadedDispatcher;
using Px = std::array<std::uint8_t, 4>;

const Disp& disp(const RenderContext& c) { return dynamic_cast<const Disp&>(c.dispatcher()); }

std::vector<std::uint8_t> render(RenderContext& c) {
    std::vector<std::uint8_t> buf(std::size_t(c.width) * c.height * 4, 0xAA);
    c.render_to_buffer({}, buf, c.width, c.height, 0);
    return buf;
}

Px px(const std::vector<std::uint8_t>& buf, std::size_t w, std::size_t x, std::size_t y) {
    const auto* p = buf.data() + (y * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::vector<PathEl> rect_path(double x0, double y0, double x1, double y1) {
    return {PathEl::move_to(x0, y0), PathEl::line_to(x1, y0), PathEl::line_to(x1, y1), PathEl::line_to(x0, y1),
            PathEl::close()};
}

std::vector<PathEl> circle(double cx, double cy, double r) {
    const double k = 0.5522847498 * r;
    return {PathEl::move_to(cx + r, cy),
            PathEl::curve_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r),
            PathEl::curve_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy),
            PathEl::curve_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r),
            PathEl::curve_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy),
            PathEl::close()};
}

std::vector<PathEl> star(double cx, double cy, double r) {
    std::vector<PathEl> p;
    for (int i = 0; i < 5; ++i) {
        const double a = -std::numbers::pi / 2 + i * 4 * std::numbers::pi / 5;
        const double x = cx + r * std::cos(a), y = cy + r * std::sin(a);
        p.push_back(i == 0 ? PathEl::move_to(x, y) : PathEl::line_to(x, y));
    }
    p.push_back(PathEl::close());
    return p;
}

template <typename T>
std::size_t count_of(const coarse::WideTile& t) {
    std::size_t n = 0;
    for (const auto& c : t.cmds) n += std::holds_alternative<T>(c);
    return n;
}

void expect_balanced(const Disp& d, const char* name) {
    for (const auto& t : d.wide_.tiles) {
        EXPECT_EQ(t.n_zero_clip, 0u) << name;
        EXPECT_EQ(t.n_clip, 0u) << name;
        EXPECT_EQ(t.n_bufs, 0u) << name;
        EXPECT_EQ(t.layer_ids.size(), 1u) << name;
        EXPECT_EQ(count_of<coarse::CmdPushBuf>(t), count_of<coarse::CmdPopBuf>(t)) << name;
    }
    EXPECT_TRUE(d.wide_.clip_stack.empty()) << name;
    EXPECT_EQ(d.wide_.layers_needing_buf_stack.len, 0u) << name;
}

TEST(Layers, CommandsOfEachKindOfLayer) {
    // A 600 × 8 canvas: 3 × 2 wide tiles. Content lands in tile (0, 0) only.
    struct Case {
        const char* name;
        bool clip;
        sc::paint::BlendMode blend;
        float opacity;
        bool mask;
        bool draw;
        // Commands of tile (0, 0) after the layer, and of tile (2, 1).
        std::vector<std::size_t> kinds00;
        std::size_t cmds21;
    };
    const std::size_t F = 1, P = 2, Q = 3, CF = 4, CS = 5, B = 9, O = 10, M = 11;  // variant indexes
    const Case cases[] = {
        {"pure clip layer: clip commands only", true, {}, 1.0f, false, true, {P, F, CS, CF, CS, Q}, 0},
        {"no clip: a buffer of its own", false, {}, 1.0f, false, true, {P, F, B, Q}, 0},
        {"opacity before blend", false, {}, 0.5f, false, true, {P, F, O, B, Q}, 0},
        {"mask before opacity", false, {}, 0.5f, true, true, {P, F, M, O, B, Q}, 0},
        {"empty bounded layer leaves nothing", false, {0, 5 /*SrcIn*/ - 2}, 0.5f, true, false, {}, 0},
        {"empty dest-in layer still clears", false, {0, 6}, 1.0f, false, false, {P, B, Q}, 3},
    };
    for (const auto& c : cases) {
        RenderContext ctx(600, 8);
        auto m = sc::mask::Mask::from_parts(std::vector<std::uint8_t>(600 * 8, 200), 600, 8);
        const auto clip = rect_path(1.5, 0, 10.5, 4);
        ctx.push_layer(c.clip ? std::optional<std::span<const PathEl>>(clip) : std::nullopt, c.blend, c.opacity,
                       c.mask ? m : nullptr, nullptr);
        if (c.draw) ctx.fill_path(rect_path(0.5, 0, 20, 3));
        ctx.pop_layer();
        const auto& d = disp(ctx);
        std::vector<std::size_t> kinds;
        for (const auto& cmd : d.wide_.tiles[0].cmds) kinds.push_back(cmd.index());
        EXPECT_EQ(kinds, c.kinds00) << c.name;
        EXPECT_EQ(d.wide_.tiles[5].cmds.size(), c.cmds21) << c.name;
        expect_balanced(d, c.name);
    }
}

TEST(Layers, IdsBoxesAndBudget) {
    RenderContext ctx(1024, 64);
    ctx.push_blend_layer({1, 3});
    EXPECT_EQ(disp(ctx).wide_.layer_stack.back().layer_id, 1u);
    ctx.push_layer(std::nullopt, std::nullopt, 0.5f, nullptr, nullptr);
    EXPECT_EQ(disp(ctx).wide_.layer_stack.back().layer_id, 2u);
    ctx.fill_rect(600, 20, 700, 30);  // tiles 2 … 2, rows 5 … 7
    ctx.pop_layer();
    const auto box = disp(ctx).wide_.layer_stack.back().wtile_bbox;
    EXPECT_EQ(box, (coarse::WideTilesBbox{{2, 5, 3, 8}}));
    ctx.pop_layer();
    expect_balanced(disp(ctx), "nested");
    // Layers without filters leave the render graph with its root alone.
    EXPECT_EQ(disp(ctx).render_graph.execution_order(), (std::vector<std::size_t>{0}));
    // A mask of another size is dropped; the layer still balances.
    RenderContext small(100, 101);
    small.push_mask_layer(sc::mask::Mask::from_parts(std::vector<std::uint8_t>(100 * 100, 0), 100, 100));
    EXPECT_EQ(disp(small).wide_.layer_stack.back().mask, nullptr);
    small.fill_rect(0, 0, 100, 101);
    small.pop_layer();
    EXPECT_EQ(px(render(small), 100, 50, 50), (Px{0, 0, 0, 255}));
    // Past the budget a clip layer is pushed unclipped and pops balanced.
    RenderContext full(64, 64);
    full.set_max_coverage(0);
    const auto clip = rect_path(0, 0, 8, 8);
    full.push_clip_layer(clip);
    EXPECT_TRUE(full.coverage_full());
    EXPECT_FALSE(disp(full).wide_.layer_stack.back().clip);
    full.pop_layer();
    expect_balanced(disp(full), "budget");
    // Unpopped layers and pops without a layer are internal faults.
    RenderContext open(16, 16);
    open.push_blend_layer({});
    std::vector<std::uint8_t> buf(16 * 16 * 4);
    try {
        open.render_to_buffer({}, buf, 16, 16, 0);
        FAIL();
    } catch (const sc::InternalFault& f) {
        EXPECT_STREQ(f.what(), "some layers haven't been popped yet");
    }
    open.pop_layer();
    EXPECT_THROW(open.pop_layer(), sc::InternalFault);
}

TEST(Layers, ClipLayersBalanceAndCull) {
    // Clips of every shape on a canvas of several wide tiles: the counters
    // return to zero, and a clip outside the canvas (fewer than two strips)
    // lets nothing drawn inside it through.
    const std::vector<std::vector<PathEl>> clips = {
        rect_path(10, 3, 700, 13), circle(400, 20, 15), star(300, 20, 19), rect_path(-50, -50, -10, -10),
        rect_path(256, 4, 512, 8),
    };
    for (std::size_t i = 0; i < clips.size(); ++i) {
        RenderContext ctx(800, 40);
        ctx.set_fill_rule(i == 2 ? sc::strip::FillRule::EvenOdd : sc::strip::FillRule::NonZero);
        ctx.push_clip_layer(clips[i]);
        ctx.push_clip_layer(circle(380, 20, 30));
        ctx.set_paint(SolidBrush{{1, 0, 0, 1}});
        ctx.fill_rect(0, 0, 800, 40);
        ctx.pop_layer();
        ctx.pop_layer();
        expect_balanced(disp(ctx), "clips");
        const auto b = render(ctx);
        if (i == 3) {
            for (std::size_t k = 3; k < b.size(); k += 4) ASSERT_EQ(b[k], 0) << "outside clip";
        }
    }
}

// Coverage of a path as rendered alone in opaque white: its alpha bytes.
std::vector<std::uint8_t> coverage(std::uint16_t w, std::uint16_t h, std::span<const PathEl> path,
                                   sc::strip::FillRule rule) {
    RenderContext c(w, h);
    c.set_fill_rule(rule);
    c.set_paint(SolidBrush{{1, 1, 1, 1}});
    c.fill_path(path);
    const auto b = render(c);
    std::vector<std::uint8_t> a(std::size_t(w) * h);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = b[4 * i + 3];
    return a;
}

TEST(Layers, ClippedDrawingIsTheDrawingThroughTheClipCoverage) {
    // Drawing inside nested clip layers equals the unclipped drawing scaled
    // by the product of the clips' coverage, within rounding.
    const std::uint16_t w = 600, h = 48;
    struct Clip {
        std::vector<PathEl> path;
        sc::strip::FillRule rule;
    };
    const std::vector<std::vector<Clip>> cases = {
        {{rect_path(3.3, 2.7, 590.2, 45.1), sc::strip::FillRule::NonZero}},
        {{circle(300, 24, 22.5), sc::strip::FillRule::NonZero}},
        {{star(250, 24, 23), sc::strip::FillRule::EvenOdd}},
        {{rect_path(100.5, 0, 500.5, 40), sc::strip::FillRule::NonZero},
         {circle(260, 24, 20), sc::strip::FillRule::NonZero},
         {star(270, 24, 22), sc::strip::FillRule::EvenOdd}},
    };
    const auto drawing = circle(270, 26, 21);
    for (std::size_t ci = 0; ci < cases.size(); ++ci) {
        RenderContext ctx(w, h);
        for (const auto& c : cases[ci]) {
            ctx.set_fill_rule(c.rule);
            ctx.push_clip_layer(c.path);
        }
        ctx.set_fill_rule(sc::strip::FillRule::NonZero);
        ctx.set_paint(SolidBrush{{0, 0, 1, 1}});
        ctx.fill_path(drawing);
        for (std::size_t k = 0; k < cases[ci].size(); ++k) ctx.pop_layer();
        const auto got = render(ctx);
        auto want = coverage(w, h, drawing, sc::strip::FillRule::NonZero);
        for (const auto& c : cases[ci]) {
            const auto cov = coverage(w, h, c.path, c.rule);
            for (std::size_t i = 0; i < want.size(); ++i) want[i] = std::uint8_t((want[i] * cov[i] + 127) / 255);
        }
        std::size_t off = 0, worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const int d = std::abs(int(got[4 * i + 3]) - int(want[i]));
            worst = std::max<std::size_t>(worst, d);
            off += std::size_t(d) > 2 * cases[ci].size();
            EXPECT_EQ(got[4 * i + 2], got[4 * i + 3]);  // blue keeps its alpha
        }
        EXPECT_EQ(off, 0u) << "case " << ci << ", worst " << worst;
    }
}

TEST(Layers, OpacityAndBlendOfGroups) {
    struct Case {
        const char* name;
        std::optional<sc::paint::BlendMode> blend;
        float opacity;
        bool isolated_backdrop;
        Px want;
    };
    // Opaque red drawn in a group over opaque blue.
    const Case cases[] = {
        {"opacity 1", std::nullopt, 1.0f, true, {255, 0, 0, 255}},
        {"opacity 0.5", std::nullopt, 0.5f, true, {128, 0, 127, 255}},
        {"opacity NaN shows nothing", std::nullopt, std::nanf(""), true, {0, 0, 255, 255}},
        {"multiply", sc::paint::BlendMode{fine::highp::blend::Multiply, 3}, 1.0f, true, {0, 0, 0, 255}},
        {"screen at half", sc::paint::BlendMode{fine::highp::blend::Screen, 3}, 0.5f, true, {128, 0, 255, 255}},
        {"dest out", sc::paint::BlendMode{0, 8}, 1.0f, true, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        RenderContext ctx(300, 8);
        ctx.set_paint(SolidBrush{{0, 0, 1, 1}});
        ctx.fill_rect(0, 0, 300, 8);
        ctx.push_layer(std::nullopt, c.blend, c.opacity, nullptr, nullptr);
        ctx.set_paint(SolidBrush{{1, 0, 0, 1}});
        ctx.fill_rect(10, 0, 290, 8);
        ctx.pop_layer();
        const auto b = render(ctx);
        EXPECT_EQ(px(b, 300, 100, 3), c.want) << c.name;
        EXPECT_EQ(px(b, 300, 270, 7), c.want) << c.name;
        EXPECT_EQ(px(b, 300, 5, 3), (Px{0, 0, 255, 255})) << c.name;
    }
    // An empty source-in layer clears the backdrop everywhere; inside a clip
    // layer it opens its buffer only in the clip's box (two of three tile
    // columns) and clears the clip buffer there, not what lies under the clip.
    RenderContext ctx(600, 8);
    ctx.fill_rect(0, 0, 600, 8);
    ctx.push_blend_layer({0, 5});
    ctx.pop_layer();
    const auto b = render(ctx);
    EXPECT_EQ(px(b, 600, 10, 2), (Px{0, 0, 0, 0}));
    EXPECT_EQ(px(b, 600, 590, 6), (Px{0, 0, 0, 0}));
    RenderContext inner(600, 8);
    inner.fill_rect(0, 0, 600, 8);
    inner.push_clip_layer(rect_path(0, 0, 300, 8));
    inner.push_blend_layer({0, 5});
    inner.pop_layer();
    inner.pop_layer();
    EXPECT_EQ(count_of<coarse::CmdBlend>(disp(inner).wide_.tiles[2]), 0u);
    EXPECT_EQ(count_of<coarse::CmdBlend>(disp(inner).wide_.tiles[1]), 1u);
    EXPECT_EQ(px(render(inner), 600, 10, 2), (Px{0, 0, 0, 255}));
}

TEST(Layers, BackdropLayersBlendWithWhatLiesBeneathThem) {
    struct Case {
        const char* name;
        sc::paint::BlendMode blend;  // of the red fill inside the layer
        float opacity;
        bool mask;  // a mask of 128 over the left half, 255 over the right
        Px over_blue, over_green;
    };
    // The layer opens over opaque blue (x < 150) and over green at half
    // alpha (x ≥ 150); red fills columns 10 to 290. The page then holds the
    // backdrop moved towards the layer's content by mask × opacity.
    const sc::paint::BlendMode normal{}, screen{fine::highp::blend::Screen, 3},
        multiply{fine::highp::blend::Multiply, 3};
    const Case cases[] = {
        {"Normal content at opacity 1 replaces", normal, 1.0f, false, {255, 0, 0, 255}, {255, 0, 0, 255}},
        {"Normal content at opacity 0.5 fades", normal, 0.5f, false, {128, 0, 127, 255}, {128, 64, 0, 192}},
        {"Screen content lightens the backdrop", screen, 1.0f, false, {255, 0, 255, 255}, {255, 128, 0, 255}},
        {"Multiply content darkens the backdrop", multiply, 1.0f, false, {0, 0, 0, 255}, {128, 0, 0, 255}},
        {"Screen content under a mask", screen, 1.0f, true, {128, 0, 255, 255}, {255, 128, 0, 255}},
        {"opacity NaN leaves the backdrop", screen, std::nanf(""), false, {0, 0, 255, 255}, {0, 128, 0, 128}},
    };
    std::vector<std::uint8_t> half(300 * 8);
    for (std::size_t y = 0; y < 8; ++y)
        for (std::size_t x = 0; x < 300; ++x) half[y * 300 + x] = x < 150 ? 128 : 255;
    const auto mask = sc::mask::Mask::from_parts(half, 300, 8);
    for (const auto& c : cases) {
        RenderContext ctx(300, 8);
        ctx.set_paint(SolidBrush{{0, 0, 1, 1}});
        ctx.fill_rect(0, 0, 150, 8);
        ctx.set_paint(SolidBrush{{0, 1, 0, 0.5f}});
        ctx.fill_rect(150, 0, 300, 8);
        ctx.push_backdrop_layer(c.opacity, c.mask ? mask : nullptr);
        ctx.set_blend_mode(c.blend);
        ctx.set_paint(SolidBrush{{1, 0, 0, 1}});
        ctx.fill_rect(10, 0, 290, 8);
        ctx.set_blend_mode(normal);
        ctx.pop_layer();
        const auto b = render(ctx);
        const auto near = [](Px a, Px w) {
            for (int i = 0; i < 4; ++i)
                if (std::abs(int(a[i]) - int(w[i])) > 1) return false;
            return true;
        };
        EXPECT_PRED2(near, px(b, 300, 100, 3), c.over_blue) << c.name;
        EXPECT_PRED2(near, px(b, 300, 200, 6), c.over_green) << c.name;
        EXPECT_EQ(px(b, 300, 5, 3), (Px{0, 0, 255, 255})) << c.name;
        EXPECT_EQ(px(b, 300, 295, 3), (Px{0, 128, 0, 128})) << c.name;
    }
    // A backdrop layer inside another sees the page through both; a tile
    // the layers draw nothing in keeps its pixels.
    RenderContext ctx(600, 8);
    ctx.set_paint(SolidBrush{{0, 0, 1, 1}});
    ctx.fill_rect(0, 0, 600, 8);
    ctx.push_backdrop_layer(0.5f, nullptr);
    ctx.push_backdrop_layer(1.0f, nullptr);
    ctx.set_blend_mode(screen);
    ctx.set_paint(SolidBrush{{1, 0, 0, 1}});
    ctx.fill_rect(0, 0, 200, 8);
    ctx.set_blend_mode(normal);
    ctx.pop_layer();
    ctx.pop_layer();
    const auto b = render(ctx);
    EXPECT_EQ(px(b, 600, 100, 2), (Px{128, 0, 255, 255}));
    EXPECT_EQ(px(b, 600, 500, 2), (Px{0, 0, 255, 255}));
    EXPECT_EQ(count_of<coarse::CmdPushBuf>(disp(ctx).wide_.tiles[2]), 0u);
}

TEST(Layers, UnboundedLayersKeepOutsideTheClip) {
    // A clip of two small rectangles far apart: its box spans tiles the clip
    // does not touch. An empty source-in layer inside it must leave the page
    // alone there (it once opened its buffer in those tiles too and cleared
    // them), and clear a tile lying wholly inside the clip.
    RenderContext ctx(1024, 64);
    ctx.fill_rect(0, 0, 1024, 64);
    std::vector<PathEl> two = rect_path(0, 0, 768, 8);
    const auto second = rect_path(768, 40, 1024, 48);
    two.insert(two.end(), second.begin(), second.end());
    ctx.push_clip_layer(two);
    ctx.push_blend_layer({0, 5});
    ctx.pop_layer();
    ctx.pop_layer();
    expect_balanced(disp(ctx), "unbounded in a clip");
    const auto b = render(ctx);
    EXPECT_EQ(px(b, 1024, 500, 20), (Px{0, 0, 0, 255}));  // tile (1, 5): outside the clip
    EXPECT_EQ(px(b, 1024, 10, 20), (Px{0, 0, 0, 255}));
    EXPECT_EQ(px(b, 1024, 300, 2), (Px{0, 0, 0, 0}));     // tile (1, 0): inside the clip
}

TEST(Layers, HostileNestingStaysBounded) {
    // 10,000 nested empty layers leave no commands on a large canvas.
    RenderContext big(8000, 8000);
    for (int i = 0; i < 10000; ++i) big.push_layer(std::nullopt, std::nullopt, 0.5f, nullptr, nullptr);
    for (int i = 0; i < 10000; ++i) big.pop_layer();
    for (const auto& t : disp(big).wide_.tiles) ASSERT_TRUE(t.cmds.empty());
    // 100,000 nested full-canvas clip layers run into the budget and stay
    // balanced.
    RenderContext clips(1000, 1000);
    clips.set_max_coverage(std::uint64_t{1} << 25);
    const auto r = rect_path(0.5, 0.5, 999.5, 999.5);
    for (int i = 0; i < 100000; ++i) clips.push_clip_layer(r);
    EXPECT_TRUE(clips.coverage_full());
    clips.fill_rect(0, 0, 1000, 1000);
    for (int i = 0; i < 100000; ++i) clips.pop_layer();
    expect_balanced(disp(clips), "100,000 clips");
}

}  // namespace
}  // namespace sprent_cpu::render::layer_tests
