// Filter layers of the render context: their render-graph nodes, boxes and
// `Filter` commands, and their pixels against the layer's content rendered
// alone, cut to the layer's box, filtered by the filter stage and composited
// by hand; clipped filter layers filter unclipped content and clip the
// result.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sprent/common/fault.h"
#include "sprent/common/filter.h"
#include "sprent/cpu/dispatch/single_threaded.h"
#include "sprent/cpu/filter.h"
#include "sprent/cpu/fine/lowp.h"
#include "sprent/cpu/render.h"

namespace sprent_cpu::render::filter_layer_tests {
namespace {

namespace sc = sprent_common;
namespace sf = sc::filter;
namespace coarse = sc::coarse;
using sc::flatten::PathEl;
using Disp = dispatch::single_threaded::SingleThreadedDispatcher;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kW = 600, kH = 80;

const Disp& disp(const RenderContext& c) { return dynamic_cast<const Disp&>(c.dispatcher()); }

Bytes render(RenderContext& c) {
    Bytes buf(std::size_t(c.width) * c.height * 4, 0xAA);
    c.render_to_buffer({}, buf, c.width, c.height, 0);
    return buf;
}

std::vector<PathEl> rect_path(double x0, double y0, double x1, double y1) {
    return {PathEl::move_to(x0, y0), PathEl::line_to(x1, y0), PathEl::line_to(x1, y1), PathEl::line_to(x0, y1),
            PathEl::close()};
}

coarse::FilterRef make_filter(sf::FilterPrimitive p, sc::rect::RectF64 expansion, std::size_t copies = 1) {
    auto g = std::make_shared<sf::FilterGraph>();
    for (std::size_t i = 0; i < copies; ++i) g->primitives.push_back(p);
    g->expansion_rect = expansion;
    return std::make_shared<const sf::Filter>(sf::Filter{g});
}

sf::FilterPrimitive primitive(sf::PrimitiveKind kind, float sd, float dx, float dy, std::array<float, 4> color,
                              sf::EdgeMode edge) {
    sf::FilterPrimitive p;
    p.kind = kind;
    p.std_deviation = sd;
    p.dx = dx;
    p.dy = dy;
    p.color = color;
    p.edge_mode = edge;
    return p;
}

// The layer's content: a translucent rectangle with soft edges and an
// opaque one across a wide-tile boundary.
void draw_content(RenderContext& c) {
    c.set_paint(SolidBrush{{0.9f, 0.2f, 0.1f, 0.8f}});
    c.fill_rect(230.5, 10.25, 300.75, 29.5);
    c.set_paint(SolidBrush{{0.1f, 0.3f, 0.9f, 1}});
    c.fill_path(rect_path(280, 14, 330.5, 22.5));
}

void draw_backdrop(RenderContext& c) {
    c.set_paint(SolidBrush{{1, 1, 0.8f, 1}});
    c.fill_rect(0, 0, kW, kH);
}

Bytes content_alone() {
    RenderContext c(kW, kH);
    draw_content(c);
    return render(c);
}

std::uint16_t side(int tiles, std::uint32_t per) { return tiles > 0 ? std::uint16_t(std::uint32_t(tiles) * per) : 0; }

// A canvas-sized picture of the layer after its filter: `content` cut to the
// box's pixels, filtered, put back; transparent outside the box.
Bytes filtered(const Bytes& content, coarse::WideTilesBbox box, const sf::Filter& f, float opacity = 1) {
    sc::pixmap::Pixmap p(side(int(box.x1()) - box.x0(), 256), side(int(box.y1()) - box.y0(), 4));
    const std::size_t ox = std::size_t(box.x0()) * 256, oy = std::size_t(box.y0()) * 4;
    for (std::size_t y = 0; y < p.height; ++y)
        for (std::size_t x = 0; x < p.width; ++x)
            if (ox + x < kW && oy + y < kH)
                for (std::size_t ch = 0; ch < 4; ++ch)
                    p.data[y * p.width + x][ch] = content[((oy + y) * kW + ox + x) * 4 + ch];
    std::optional<sc::pixmap::Pixmap> scratch;
    filter::filter_lowp(f, p, scratch, {});
    fine::lowp::U8Kernel::apply_opacity(p.data_as_u8_slice_mut(), opacity);
    Bytes out(std::size_t(kW) * kH * 4, 0);
    for (std::size_t y = 0; y < p.height; ++y)
        for (std::size_t x = 0; x < p.width; ++x)
            if (ox + x < kW && oy + y < kH)
                for (std::size_t ch = 0; ch < 4; ++ch)
                    out[((oy + y) * kW + ox + x) * 4 + ch] = p.data[y * p.width + x][ch];
    return out;
}

// Source-over of `src` onto `dest`, as the 8-bit pipeline does it.
Bytes over(Bytes dest, const Bytes& src) {
    for (std::size_t p = 0; p < dest.size(); p += 4) {
        const std::uint32_t inv = 255u - src[p + 3];
        for (std::size_t ch = 0; ch < 4; ++ch)
            dest[p + ch] = std::uint8_t(src[p + ch] + ((std::uint32_t(dest[p + ch]) * inv + 255) >> 8));
    }
    return dest;
}

Bytes backdrop_alone() {
    RenderContext c(kW, kH);
    draw_backdrop(c);
    return render(c);
}

const sf::FilterPrimitive kBlur2 = primitive(sf::PrimitiveKind::GaussianBlur, 2, 0, 0, {}, sf::EdgeMode::None);

TEST(FilterLayers, PixelsAreTheFilteredContentOverTheBackdrop) {
    struct Case {
        const char* name;
        sf::FilterPrimitive p;
        sc::rect::RectF64 expansion;
        float opacity;
        coarse::WideTilesBbox box;  // content in columns 0 … 1, rows 2 … 7
    };
    const Case cases[] = {
        {"blur of deviation 2, edges transparent", kBlur2, {-6, -6, 6, 6}, 1, {{0, 0, 3, 10}}},
        {"blur of deviation 3, one halving, edges duplicated",
         primitive(sf::PrimitiveKind::GaussianBlur, 3, 0, 0, {}, sf::EdgeMode::Duplicate), {-9, -9, 9, 9}, 1,
         {{0, 0, 3, 11}}},
        {"blur of deviation 9 at opacity 0.5, two halvings, mirrored",
         primitive(sf::PrimitiveKind::GaussianBlur, 9, 0, 0, {}, sf::EdgeMode::Mirror), {-27, -27, 27, 27}, 0.5f,
         {{0, 0, 3, 15}}},
        {"offset right and up", primitive(sf::PrimitiveKind::Offset, 0, 5.5f, -3, {}, sf::EdgeMode::None),
         {0, -3, 6, 0}, 1, {{0, 1, 3, 8}}},
        {"drop shadow", primitive(sf::PrimitiveKind::DropShadow, 1.5f, 4, 6, {0, 0.2f, 0, 0.6f}, sf::EdgeMode::None),
         {-5, -5, 9, 11}, 1, {{0, 0, 3, 11}}},
        {"flood fills the layer's box",
         primitive(sf::PrimitiveKind::Flood, 0, 0, 0, {0.2f, 0.4f, 0.6f, 0.5f}, sf::EdgeMode::None), {0, 0, 0, 0},
         1, {{0, 2, 2, 8}}},
    };
    const Bytes content = content_alone(), backdrop = backdrop_alone();
    for (const auto& c : cases) {
        RenderContext ctx(kW, kH);
        draw_backdrop(ctx);
        const auto f = make_filter(c.p, c.expansion);
        ctx.push_layer(std::nullopt, std::nullopt, c.opacity, nullptr, f);
        draw_content(ctx);
        ctx.pop_layer();
        const auto& graph = disp(ctx).render_graph;
        ASSERT_EQ(graph.execution_order(), (std::vector<std::size_t>{1, 0})) << c.name;
        const auto& node = std::get<sc::render_graph::FilterLayer>(graph.nodes[1].kind);
        EXPECT_EQ(node.layer_id, 1u) << c.name;
        EXPECT_EQ(node.wtile_bbox, c.box) << c.name;
        const Bytes want = over(backdrop, filtered(content, c.box, *f, c.opacity));
        const Bytes got = render(ctx);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i];
        EXPECT_EQ(differ, 0u) << c.name;
    }
}

TEST(FilterLayers, NestedFilterLayersRunInnerFirst) {
    // An offset layer holding a blurred layer: the blur's pixmap is what the
    // offset layer draws.
    const auto blur = make_filter(kBlur2, {-6, -6, 6, 6});
    const auto shift = make_filter(primitive(sf::PrimitiveKind::Offset, 0, 300, 20, {}, sf::EdgeMode::None),
                                   {0, 0, 300, 20});
    RenderContext ctx(kW, kH);
    draw_backdrop(ctx);
    ctx.push_layer(std::nullopt, std::nullopt, std::nullopt, nullptr, shift);
    ctx.push_layer(std::nullopt, std::nullopt, std::nullopt, nullptr, blur);
    draw_content(ctx);
    ctx.pop_layer();
    ctx.pop_layer();
    const auto& graph = disp(ctx).render_graph;
    ASSERT_EQ(graph.nodes.size(), 3u);
    EXPECT_EQ(graph.execution_order(), (std::vector<std::size_t>{2, 1, 0}));
    ASSERT_EQ(graph.edges.size(), 2u);
    EXPECT_EQ(graph.edges[0].from, 1u);
    EXPECT_EQ(graph.edges[0].to, 0u);
    EXPECT_EQ(graph.edges[1].from, 2u);
    EXPECT_EQ(graph.edges[1].to, 1u);
    EXPECT_EQ(graph.edges[1].kind.layer_id, 2u);
    const auto inner = std::get<sc::render_graph::FilterLayer>(graph.nodes[2].kind).wtile_bbox;
    const auto outer = std::get<sc::render_graph::FilterLayer>(graph.nodes[1].kind).wtile_bbox;
    EXPECT_EQ(inner, (coarse::WideTilesBbox{{0, 0, 3, 10}}));
    EXPECT_EQ(outer, (coarse::WideTilesBbox{{0, 0, 3, 15}}));
    const Bytes blurred = filtered(content_alone(), inner, *blur);
    const Bytes want = over(backdrop_alone(), filtered(blurred, outer, *shift));
    EXPECT_EQ(render(ctx), want);
    // The same filters on sibling layers run in the order they were popped.
    RenderContext two(kW, kH);
    for (const auto& f : {blur, shift}) {
        two.push_layer(std::nullopt, std::nullopt, std::nullopt, nullptr, f);
        draw_content(two);
        two.pop_layer();
    }
    EXPECT_EQ(disp(two).render_graph.execution_order(), (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(disp(two).render_graph.edges[1].to, 0u);
}

TEST(FilterLayers, DrawingInsideInnerLayersIsTheFilterLayersContent) {
    // Content drawn through a clip layer that covers it whole (tiles fully
    // inside the clip get no buffer of their own) or inside a plain layer is
    // filtered like content drawn straight into the filter layer.
    const auto blur = make_filter(kBlur2, {-6, -6, 6, 6});
    const Bytes want = over(backdrop_alone(), filtered(content_alone(), {{0, 0, 3, 10}}, *blur));
    for (const bool clip : {true, false}) {
        RenderContext ctx(kW, kH);
        draw_backdrop(ctx);
        ctx.push_layer(std::nullopt, std::nullopt, std::nullopt, nullptr, blur);
        const auto whole = rect_path(-10, -10, kW + 10, kH + 10);
        if (clip)
            ctx.push_clip_layer(whole);
        else
            ctx.push_layer(std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr);
        draw_content(ctx);
        ctx.pop_layer();
        ctx.pop_layer();
        EXPECT_EQ(render(ctx), want) << (clip ? "clip layer" : "plain layer");
    }
}

TEST(FilterLayers, ClippedFilterLayersClipTheFilteredPixels) {
    // The blur reads the content outside the clip; only its result is cut to
    // the clip, a pixel-aligned rectangle across two wide tiles.
    const auto blur = make_filter(kBlur2, {-6, -6, 6, 6});
    const auto clip = rect_path(250, 12, 320, 40);
    for (const bool nested : {false, true}) {
        RenderContext ctx(kW, kH);
        draw_backdrop(ctx);
        ctx.push_layer(clip, std::nullopt, std::nullopt, nullptr, blur);
        // A layer inside that changes nothing, and a pure clip layer.
        if (nested) ctx.push_layer(std::nullopt, std::nullopt, 1.0f, nullptr, nullptr);
        draw_content(ctx);
        if (nested) ctx.pop_layer();
        ctx.push_clip_layer(rect_path(0, 0, 20, 4));
        ctx.fill_rect(0, 0, kW, kH);
        ctx.pop_layer();
        ctx.pop_layer();
        const auto& d = disp(ctx);
        for (const auto& t : d.wide_.tiles) {
            std::size_t push = 0, pop = 0;
            for (const auto& cmd : t.cmds) {
                push += std::holds_alternative<coarse::CmdPushZeroClip>(cmd);
                pop += std::holds_alternative<coarse::CmdPopZeroClip>(cmd);
            }
            EXPECT_EQ(push, pop) << "zero clips of tile " << t.x << ", " << t.y << (nested ? " nested" : "");
            EXPECT_FALSE(t.in_clipped_filter_layer);
        }
        EXPECT_EQ(d.wide_.clipped_filter_layer_depth, 0u);
        const auto box = std::get<sc::render_graph::FilterLayer>(d.render_graph.nodes[1].kind).wtile_bbox;
        EXPECT_EQ(box, (coarse::WideTilesBbox{{0, 0, 3, 20}}));
        // The layer's unclipped content: the clip layer's black corner too.
        RenderContext alone(kW, kH);
        draw_content(alone);
        alone.set_paint(SolidBrush{});
        alone.fill_rect(0, 0, 20, 4);
        Bytes layer = filtered(render(alone), box, *blur);
        for (std::size_t y = 0; y < kH; ++y)
            for (std::size_t x = 0; x < kW; ++x)
                if (!(x >= 250 && x < 320 && y >= 12 && y < 40))
                    for (std::size_t ch = 0; ch < 4; ++ch) layer[(y * kW + x) * 4 + ch] = 0;
        const Bytes got = render(ctx), want = over(backdrop_alone(), layer);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[i] && differ++ < 5)
                ADD_FAILURE() << "pixel " << (i / 4) % kW << ", " << (i / 4) / kW << " channel " << i % 4 << ": "
                              << int(got[i]) << " for " << int(want[i]);
        EXPECT_EQ(differ, 0u) << (nested ? "nested" : "plain");
    }
}

TEST(FilterLayers, ClipLayersAroundAFilterLayerHoldItsResult) {
    // A clip layer around a clipped filter layer: nothing reaches the tiles
    // the outer clip leaves out, not even the blur's spread.
    const auto blur = make_filter(primitive(sf::PrimitiveKind::GaussianBlur, 6, 0, 0, {}, sf::EdgeMode::None),
                                  {-18, -18, 18, 18});
    RenderContext ctx(kW, kH);
    ctx.push_clip_layer(rect_path(0, 0, 256, 40));
    ctx.push_layer(rect_path(0, 0, kW, kH), std::nullopt, std::nullopt, nullptr, blur);
    ctx.set_paint(SolidBrush{{1, 0, 0, 1}});
    ctx.fill_rect(200, 0, 500, 80);
    ctx.pop_layer();
    ctx.pop_layer();
    const Bytes got = render(ctx);
    for (std::size_t y = 0; y < kH; ++y)
        for (std::size_t x = 0; x < kW; ++x) {
            const bool inside = x < 256 && y < 40;
            if (!inside) {
                ASSERT_EQ(got[(y * kW + x) * 4 + 3], 0) << x << ", " << y;
            }
        }
    EXPECT_GT(got[(20 * kW + 250) * 4 + 3], 240);
}

TEST(FilterLayers, EdgeCases) {
    // Nothing drawn: the box is empty both ways, a 0 × 0 pixmap is filtered
    // without effect and nothing is composited.
    {
        RenderContext ctx(kW, kH);
        draw_backdrop(ctx);
        ctx.push_layer(std::nullopt, std::nullopt, std::nullopt, nullptr,
                       make_filter(primitive(sf::PrimitiveKind::GaussianBlur, 3, 0, 0, {}, sf::EdgeMode::Duplicate),
                                   {-9, -9, 9, 9}));
        ctx.pop_layer();
        const auto box = std::get<sc::render_graph::FilterLayer>(disp(ctx).render_graph.nodes[1].kind).wtile_bbox;
        EXPECT_FALSE(box.x0() < box.x1() && box.y0() < box.y1());
        EXPECT_EQ(render(ctx), backdrop_alone());
    }
    // A blur reaching 3 pixels widens the box by one tile column on each
    // side and one tile row above and below, within the grid; the layer
    // around it grows by the widened box.
    {
        RenderContext ctx(1024, 64);
        ctx.push_layer(std::nullopt, std::nullopt, 0.5f, nullptr, nullptr);
        ctx.push_layer(std::nullopt, std::nullopt, std::nullopt, nullptr, make_filter(kBlur2, {-3, -3, 3, 3}));
        ctx.fill_rect(600, 20, 700, 30);  // column 2, rows 5 … 7
        ctx.pop_layer();
        EXPECT_EQ(disp(ctx).wide_.layer_stack.back().wtile_bbox, (coarse::WideTilesBbox{{1, 4, 4, 9}}));
        ctx.pop_layer();
        const auto& d = disp(ctx);
        EXPECT_EQ(std::get<sc::render_graph::FilterLayer>(d.render_graph.nodes[1].kind).wtile_bbox,
                  (coarse::WideTilesBbox{{1, 4, 4, 9}}));
        std::size_t filters = 0;
        for (const auto& t : d.wide_.tiles)
            for (const auto& cmd : t.cmds) filters += std::holds_alternative<coarse::CmdFilter>(cmd);
        EXPECT_EQ(filters, 3u * 5u);
        // A flip turns the reach to the left into a reach to the right.
        RenderContext flip(1024, 8);
        flip.transform = {{-1, 0, 0, 1, 1024, 0}};
        flip.push_layer(std::nullopt, std::nullopt, std::nullopt, nullptr, make_filter(kBlur2, {-300, 0, 0, 0}));
        flip.fill_rect(724, 0, 800, 4);  // device 224 … 300: column 0 … 1
        flip.pop_layer();
        EXPECT_EQ(std::get<sc::render_graph::FilterLayer>(disp(flip).render_graph.nodes[1].kind).wtile_bbox,
                  (coarse::WideTilesBbox{{0, 0, 4, 1}}));
    }
    // Graphs that do not prepare end at rasterisation in an internal fault.
    struct Bad {
        sf::FilterPrimitive p;
        std::size_t copies;
        const char* message;
    };
    const Bad bad[] = {
        {kBlur2, 2, "not implemented: Multi-primitive filter graphs are not yet supported"},
        {primitive(sf::PrimitiveKind::ColorMatrix, 0, 0, 0, {}, sf::EdgeMode::None), 1,
         "not implemented: Other filter primitives not yet implemented"},
    };
    for (const auto& b : bad) {
        RenderContext ctx(64, 8);
        ctx.push_layer(std::nullopt, std::nullopt, std::nullopt, nullptr, make_filter(b.p, {}, b.copies));
        ctx.fill_rect(0, 0, 8, 8);
        ctx.pop_layer();
        Bytes buf(64 * 8 * 4);
        try {
            ctx.render_to_buffer({}, buf, 64, 8, 0);
            ADD_FAILURE() << b.message;
        } catch (const sc::InternalFault& f) {
            EXPECT_STREQ(f.what(), b.message);
        }
    }
}

}  // namespace
}  // namespace sprent_cpu::render::filter_layer_tests
