#include "sprent/cpu/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "sprent/common/fault.h"
#include "sprent/cpu/dispatch/single_threaded.h"

namespace sprent_cpu::render {
namespace {

namespace sc = sprent_common;
using sc::flatten::PathEl;
using Disp = dispatch::single_threaded::SingleThreadedDispatcher;

const Disp& disp(const RenderContext& c) { return dynamic_cast<const Disp&>(c.dispatcher()); }

std::vector<std::uint8_t> render(RenderContext& c) {
    std::vector<std::uint8_t> buf(std::size_t(c.width) * c.height * 4, 0xAA);
    c.render_to_buffer({}, buf, c.width, c.height, 0);
    return buf;
}

std::array<std::uint8_t, 4> px(const std::vector<std::uint8_t>& buf, std::size_t w, std::size_t x, std::size_t y) {
    const auto* p = buf.data() + (y * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::vector<PathEl> rect_path(double x0, double y0, double x1, double y1) {
    return {PathEl::move_to(x0, y0), PathEl::line_to(x1, y0), PathEl::line_to(x1, y1), PathEl::line_to(x0, y1),
            PathEl::close()};
}

TEST(RenderContext, FreshContextRendersTransparentBlack) {
    RenderContext c(300, 7);
    const auto buf = render(c);
    for (auto v : buf) ASSERT_EQ(v, 0);
}

TEST(RenderContext, SolidColoursArePremultipliedAndPacked) {
    struct Case {
        const char* name;
        std::array<float, 4> rgba;
        std::uint32_t packed;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"half red", {1, 0, 0, 0.5f}, 0x80000080u},
        {"opaque white", {1, 1, 1, 1}, 0xffffffffu},
        {"NaN channel", {nan, 0.5f, 0, 1}, 0xff008000u},
        {"out of range", {2, -1, 0, 1}, 0xff0000ffu},
    };
    for (const auto& cs : cases) {
        RenderContext c(8, 8);
        c.set_paint(SolidBrush{cs.rgba});
        const auto p = c.encode_current_paint();
        EXPECT_EQ(std::get<sc::paint::PremulColor>(p).premul_u8, cs.packed) << cs.name;
        EXPECT_TRUE(c.encoded_paints.empty());
    }
    // A gradient without stops is opaque black and appends nothing; an image
    // brush with an opacity is refused before anything is appended.
    RenderContext c(8, 8);
    c.set_paint(GradientBrush{});
    EXPECT_EQ(std::get<sc::paint::PremulColor>(c.encode_current_paint()).premul_u8, 0xff000000u);
    EXPECT_TRUE(c.encoded_paints.empty());
    ImageBrush half;
    half.source = std::make_shared<const sc::pixmap::Pixmap>(2, 2);
    half.alpha = 0.5f;
    c.set_paint(half);
    try {
        c.encode_current_paint();
        FAIL();
    } catch (const sc::InternalFault& f) {
        EXPECT_STREQ(f.what(), "not implemented: Applying opacity to image commands");
    }
    EXPECT_TRUE(c.encoded_paints.empty());
}

TEST(RenderContext, FilledRectanglesOnAndOffThePixelGrid) {
    RenderContext c(300, 10);
    c.set_paint(SolidBrush{{1, 0, 0, 1}});
    c.fill_rect(2, 1, 290, 3);          // on the grid, across two wide tiles
    c.set_paint(SolidBrush{{0, 0, 1, 0.5f}});
    c.fill_rect(10.5, 5, 12, 6);        // half a pixel, then a whole one
    const auto b = render(c);
    EXPECT_EQ(px(b, 300, 2, 1), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(px(b, 300, 289, 2), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(px(b, 300, 1, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(px(b, 300, 290, 2), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(px(b, 300, 2, 3), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(px(b, 300, 10, 5), (std::array<std::uint8_t, 4>{0, 0, 64, 64}));
    EXPECT_EQ(px(b, 300, 11, 5), (std::array<std::uint8_t, 4>{0, 0, 128, 128}));
    EXPECT_EQ(px(b, 300, 12, 5), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    // The path road gives the same pixels as the fast road.
    RenderContext p(300, 10);
    p.set_paint(SolidBrush{{1, 0, 0, 1}});
    p.fill_path(rect_path(2, 1, 290, 3));
    p.set_paint(SolidBrush{{0, 0, 1, 0.5f}});
    p.fill_path(rect_path(10.5, 5, 12, 6));
    EXPECT_EQ(render(p), b);
}

TEST(RenderContext, RectangleRoads) {
    struct Case {
        const char* name;
        sc::flatten::Affine t;
        std::optional<std::uint8_t> threshold;
        bool fast;
    };
    const double r = std::sqrt(0.5), e = 1.0 / 4096;
    const Case cases[] = {
        {"identity", {}, std::nullopt, true},
        {"scale and translation", {{2, 0, 0, 3, 5, 7}}, std::nullopt, true},
        {"off-diagonal exactly 2^-12", {{1, e, e, 1, 0, 0}}, std::nullopt, true},
        {"off-diagonal past 2^-12", {{1, 2 * e, 0, 1, 0, 0}}, std::nullopt, false},
        {"45 degrees", {{r, r, -r, r, 50, 0}}, std::nullopt, false},
        {"aliasing threshold", {}, std::uint8_t{128}, false},
    };
    for (const auto& cs : cases) {
        RenderContext c(100, 100);
        c.set_transform(cs.t);
        c.set_aliasing_threshold(cs.threshold);
        c.fill_rect(10, 10, 20, 20);
        // The fast road never flattens.
        EXPECT_EQ(disp(c).strip_generator.line_buf.empty(), cs.fast) << cs.name;
    }
}

std::size_t command_count(const RenderContext& c) {
    std::size_t n = 0;
    for (const auto& t : disp(c).wide().tiles) n += t.cmds.size();
    return n;
}

// Distinct colours, so that a wrongly dropped or cut command shows.
SolidBrush paint(int i, float a = 1) { return SolidBrush{{float(i % 7) / 6, float(i % 5) / 4, float(i % 3) / 2, a}}; }

// Commands an opaque solid fill hides in part of a tile are dropped or cut
// back as it is recorded; the pixels are those of the whole list, which a
// context without the background shortcuts keeps.
TEST(RenderContext, CommandsHiddenUnderOpaqueFillsLeaveThePixelsAsTheyWere) {
    using Draw = void (*)(RenderContext&);
    struct Case {
        const char* name;
        Draw draw;
        bool fewer;  // whether commands must have been dropped
    };
    const Case cases[] = {
        {"nested shrinking rectangles off the grid",
         [](RenderContext& c) {
             for (int i = 0; i < 40; ++i) {
                 c.set_paint(paint(i));
                 c.fill_path(rect_path(0.3 + 0.7 * i, 0.2 + 0.3 * i, 299.6 - 0.6 * i, 39.7 - 0.2 * i));
             }
         },
         true},
        {"rectangles growing from the left over the tile edge",
         [](RenderContext& c) {
             for (int i = 0; i < 30; ++i) {
                 c.set_paint(paint(i));
                 c.fill_path(rect_path(5.5, 1, 20.25 + 9.1 * i, 38));
             }
         },
         true},
        {"rectangles growing from the right",
         [](RenderContext& c) {
             for (int i = 0; i < 30; ++i) {
                 c.set_paint(paint(i));
                 c.fill_path(rect_path(290.5 - 9.3 * i, 2.5, 299, 37));
             }
         },
         true},
        {"a narrow opaque fill inside a wide one, translucent ones between",
         [](RenderContext& c) {
             c.set_paint(paint(1));
             c.fill_path(rect_path(3, 0, 250, 40));
             c.set_paint(paint(2, 0.5f));
             c.fill_path(rect_path(40.5, 3, 120.5, 30));
             c.set_paint(paint(3));
             c.fill_path(rect_path(60, 0, 100, 40));
             c.set_paint(paint(4, 0.25f));
             c.fill_path(rect_path(10, 10, 280, 20));
             c.set_paint(paint(5));
             c.fill_path(rect_path(7.5, 0, 200.5, 40));
         },
         true},
        {"circles under an opaque band, a clip and a blended fill between",
         [](RenderContext& c) {
             for (int i = 0; i < 12; ++i) {
                 c.set_paint(paint(i, 0.75f));
                 const double cx = 20 + 23.5 * i, cy = 20, r = 9 + i % 4;
                 const double k = 0.5522847498 * r;
                 const std::vector<PathEl> circle = {
                     PathEl::move_to(cx + r, cy), PathEl::curve_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r),
                     PathEl::curve_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy),
                     PathEl::curve_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r),
                     PathEl::curve_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy), PathEl::close()};
                 c.fill_path(circle);
             }
             c.push_clip_path(rect_path(50.5, 5.5, 150.5, 35.5));
             c.set_paint(paint(8));
             c.fill_path(rect_path(0, 0, 300, 40));
             c.pop_clip_path();
             c.set_blend_mode(sc::paint::BlendMode{1, sc::paint::BlendMode{}.compose});
             c.set_paint(paint(9));
             c.fill_path(rect_path(100, 0, 140, 40));
             c.set_blend_mode(sc::paint::BlendMode{});
             c.set_paint(paint(10));
             c.fill_path(rect_path(30.5, 0, 230.5, 40));
         },
         true},
        {"a layer open under the opaque fill",
         [](RenderContext& c) {
             c.set_paint(paint(1, 0.5f));
             c.fill_path(rect_path(4, 4, 290, 36));
             c.push_layer(std::nullopt, std::nullopt, 0.5f, nullptr, nullptr);
             c.set_paint(paint(2));
             c.fill_path(rect_path(20.5, 0, 270.5, 40));
             c.pop_layer();
             c.set_paint(paint(3));
             c.fill_path(rect_path(24, 0, 260, 40));
         },
         false},
    };
    for (const auto& cs : cases) {
        RenderContext trimmed(300, 40), whole(300, 40);
        const_cast<sc::coarse::Wide&>(disp(whole).wide()).enable_bg_optimization = false;
        cs.draw(trimmed);
        cs.draw(whole);
        const std::size_t kept = command_count(trimmed), all = command_count(whole);
        EXPECT_EQ(render(trimmed), render(whole)) << cs.name;
        EXPECT_LE(kept, all) << cs.name;
        if (cs.fewer) {
            EXPECT_LT(kept, all) << cs.name;
        }
    }
}

TEST(RenderContext, CoverageBudget) {
    const std::vector<PathEl> square = rect_path(1.5, 1.5, 30.5, 30.5);
    // A budget of 0 drops every drawing; clip paths still push and pop.
    {
        RenderContext c(64, 64);
        c.set_max_coverage(0);
        c.fill_path(square);
        EXPECT_TRUE(c.coverage_full());
        c.stroke_path(square);
        c.fill_rect(0, 0, 10, 10);
        c.push_clip_path(square);
        c.pop_clip_path();
        EXPECT_TRUE(disp(c).strip_storage.alphas.empty());
        for (auto v : render(c)) ASSERT_EQ(v, 0);
    }
    // The limit counts 2·W·H plus stored bytes: room for one square's bytes,
    // then the next drawing is dropped; raising the budget lets drawing
    // resume but the flag stays until reset.
    {
        RenderContext c(64, 64);
        c.fill_path(square);
        const std::size_t one = disp(c).strip_storage.alphas.size();
        ASSERT_GT(one, 0u);
        RenderContext d(64, 64);
        d.set_max_coverage(2 * 64 * 64 + one);
        d.fill_path(square);
        EXPECT_FALSE(d.coverage_full());
        EXPECT_EQ(disp(d).strip_storage.alphas.size(), one);
        d.fill_path(square);
        EXPECT_TRUE(d.coverage_full());
        EXPECT_EQ(disp(d).strip_storage.alphas.size(), one);
        d.set_max_coverage(~std::uint64_t{0});
        d.fill_path(square);
        EXPECT_EQ(disp(d).strip_storage.alphas.size(), 2 * one);
        EXPECT_TRUE(d.coverage_full());
        auto& dd = const_cast<Disp&>(disp(d));
        dd.reset();
        EXPECT_FALSE(d.coverage_full());
        EXPECT_TRUE(dd.strip_storage.alphas.empty());
        EXPECT_EQ(dd.max_coverage, ~std::uint64_t{0});
    }
}

// Paths whose coverage is small but whose wide-tile commands are many (large
// translucent shapes, which no later shape hides) stop at the scene's budget
// too: the whole recorded scene stays near the budget, not only its coverage.
TEST(RenderContext, SceneBudgetCountsTheWholeScene) {
    using dispatch::single_threaded::kSceneMeasureInterval;
    const std::size_t budget = std::size_t{4} << 20;
    RenderContext c(1024, 1024);
    auto& d = const_cast<Disp&>(disp(c));
    d.max_scene_bytes = budget;
    c.set_paint(SolidBrush{{0.2f, 0.4f, 0.6f, 0.5f}});
    const std::vector<PathEl> big = rect_path(0.5, 0.5, 1023.5, 1023.5);
    int drawn = 0;
    for (int i = 0; i < 20000 && !c.coverage_full(); ++i, ++drawn) c.fill_path(big);
    EXPECT_TRUE(c.coverage_full());
    // The coverage alone was under the budget: the commands filled it.
    EXPECT_LT(d.strip_storage.alphas.capacity(), budget);
    // One measure's worth of drawing past the budget at most.
    const std::size_t held = d.scene_bytes() + d.strip_storage.alphas.capacity();
    const std::size_t per_path = held / std::size_t(drawn);
    EXPECT_LT(held, budget + 2 * kSceneMeasureInterval * per_path + (std::size_t{1} << 20)) << drawn;
    EXPECT_GT(drawn, 10);
    // What was recorded is drawn; a reset starts afresh.
    const auto pixels = render(c);
    EXPECT_GT(pixels[3], 0);
    d.reset();
    EXPECT_FALSE(c.coverage_full());
    c.fill_path(big);
    EXPECT_FALSE(c.coverage_full());
}

// A canvas takes address space for 2·W·H coverage bytes at once: coverage
// stored within it stays in one place (growing by an eighth at a time
// copied it to a new buffer, touching every page anew, at each step), and
// only the bytes stored count towards the scene's budget. Past the reserve
// the coverage grows as before and its capacity counts.
TEST(RenderContext, CoverageStaysInItsReserve) {
    struct Case {
        std::uint16_t w, h;
        int paths;
        bool past_reserve;
    };
    const Case cases[] = {
        {1024, 1024, 3000, false},  // 2 MiB reserved, some 400 KB stored
        {794, 1123, 2000, false},   // an A4 page at 96 dpi
        {64, 64, 3000, true},       // 8 KiB reserved, far more stored
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
        RenderContext c(k.w, k.h);
        const Disp& d = disp(c);
        EXPECT_EQ(d.coverage_reserved, 2 * std::size_t(k.w) * k.h);
        const std::uint8_t* const first = d.strip_storage.alphas.data();
        c.set_paint(SolidBrush{{0.1f, 0.2f, 0.3f, 1.0f}});
        for (int i = 0; i < k.paths; ++i) {
            const double x = (i * 37) % (k.w - 12) + 0.3 + 0.01 * (i % 7);
            const double y = (i * 53) % (k.h - 12) + 0.6 + 0.01 * (i % 5);
            c.fill_path(rect_path(x, y, x + 9.45, y + 7.7));
        }
        const auto& a = d.strip_storage.alphas;
        EXPECT_GT(a.size(), std::size_t{200000});
        EXPECT_EQ(a.size() > d.coverage_reserved, k.past_reserve);
        EXPECT_EQ(a.data() == first, !k.past_reserve);
        EXPECT_EQ(d.coverage_held(), k.past_reserve ? a.capacity() : a.size());
    }
}

TEST(RenderContext, BudgetOfLargeCanvases) {
    // 2·W·H alone reaches 2^31 at 32,768 × 32,768; at 32,768 × 32,767 the
    // room is 65,536 coverage bytes.
    sc::strip_generator::StripStorage s;
    const auto all = ~std::uint64_t{0};
    EXPECT_FALSE(s.room_for_path_within(32768, 32768, all));
    EXPECT_TRUE(s.room_for_path_within(32768, 32767, all));
    s.alphas.resize(65535);
    EXPECT_TRUE(s.room_for_path_within(32768, 32767, all));
    s.alphas.resize(65536);
    EXPECT_FALSE(s.room_for_path_within(32768, 32767, all));
}

TEST(RenderContext, ClipPathsClipAndBalance) {
    RenderContext c(64, 16);
    c.push_clip_path(rect_path(8, 0, 16, 16));
    c.set_paint(SolidBrush{{0, 1, 0, 1}});
    c.fill_rect(0, 4, 64, 8);
    c.fill_path(rect_path(0, 12, 64, 14));
    c.pop_clip_path();
    EXPECT_TRUE(disp(c).clip_context.storage.alphas.empty());
    EXPECT_TRUE(disp(c).clip_context.storage.strips.empty());
    c.fill_rect(40, 0, 44, 2);  // after the pop: unclipped
    const auto b = render(c);
    const std::array<std::uint8_t, 4> green{0, 255, 0, 255}, none{0, 0, 0, 0};
    EXPECT_EQ(px(b, 64, 7, 5), none);
    EXPECT_EQ(px(b, 64, 8, 5), green);
    EXPECT_EQ(px(b, 64, 15, 5), green);
    EXPECT_EQ(px(b, 64, 16, 5), none);
    EXPECT_EQ(px(b, 64, 10, 13), green);
    EXPECT_EQ(px(b, 64, 30, 13), none);
    EXPECT_EQ(px(b, 64, 41, 1), green);
    try {
        c.pop_clip_path();
        FAIL();
    } catch (const sc::InternalFault& f) {
        EXPECT_STREQ(f.what(), "clip stack underflowed");
    }
}

TEST(RenderContext, AliasingThresholdMakesCoverageAllOrNothing) {
    const double k = 0.5522847498 * 12.3;
    const std::vector<PathEl> circle = {PathEl::move_to(32.3, 16), PathEl::curve_to(32.3, 16 + k, 20 + k, 28.3, 20, 28.3),
                                        PathEl::curve_to(20 - k, 28.3, 7.7, 16 + k, 7.7, 16),
                                        PathEl::curve_to(7.7, 16 - k, 20 - k, 3.7, 20, 3.7),
                                        PathEl::curve_to(20 + k, 3.7, 32.3, 16 - k, 32.3, 16), PathEl::close()};
    std::size_t partial[2] = {0, 0};
    for (int with = 0; with < 2; ++with) {
        RenderContext c(40, 32);
        if (with) c.set_aliasing_threshold(128);
        c.fill_path(circle);
        const auto b = render(c);
        for (std::size_t i = 3; i < b.size(); i += 4) partial[with] += b[i] != 0 && b[i] != 255;
    }
    EXPECT_GT(partial[0], 20u);
    EXPECT_EQ(partial[1], 0u);
}

TEST(RenderContext, ClipBoxes) {
    // The box of a clip is its control points' box under the transform,
    // clamped to 0 … 65535 (rounded out at the far sides), cut to the canvas
    // or to the enclosing clip's box.
    struct Case {
        const char* name;
        std::vector<PathEl> path;
        sc::geometry::RectU16 box;
    };
    const Case cases[] = {
        {"inside", rect_path(10.5, 20.2, 30.7, 40.1), {10, 20, 31, 41}},
        {"left of and above the canvas", rect_path(-50, -60, 5, 6), {0, 0, 5, 6}},
        {"beyond the canvas", rect_path(90, 90, 1e6, 1e6), {90, 90, 100, 100}},
        {"NaN corner", {PathEl::move_to(std::nan(""), 5), PathEl::line_to(20, 30), PathEl::close()}, {20, 30, 20, 30}},
    };
    for (const auto& c : cases) {
        RenderContext ctx(100, 100);
        ctx.push_clip_path(c.path);
        EXPECT_EQ(disp(ctx).clip_context.clip_stack.back().bbox, c.box) << c.name;
        ctx.push_clip_path(rect_path(0, 0, 25, 35));
        const auto inner = disp(ctx).clip_context.clip_stack.back().bbox;
        EXPECT_EQ(inner, (sc::geometry::RectU16{c.box.x0, c.box.y0, std::min<std::uint16_t>(c.box.x1, 25),
                                                 std::min<std::uint16_t>(c.box.y1, 35)}))
            << c.name;
    }
}

TEST(RenderContext, NestedClipsPastTheBudgetBecomeEmpty) {
    // 4,000 nested clips of a whole 8,000 × 8,000 page, each a little off the
    // pixel grid so that its edges store coverage bytes. Past the budget a
    // clip is refused: it is pushed empty (nothing inside it shows), the
    // flag is set, pushes and pops stay balanced and nothing faults.
    const auto page = rect_path(0.5, 0.5, 7999.5, 7999.5);
    RenderContext one(8000, 8000);
    one.push_clip_path(page);
    const std::size_t per_clip = disp(one).clip_context.storage.alphas.size();
    ASSERT_GT(per_clip, 0u);
    RenderContext c(8000, 8000);
    c.set_max_coverage(2ull * 8000 * 8000 + (16u << 20));
    for (int i = 0; i < 4000; ++i) c.push_clip_path(page);
    EXPECT_TRUE(c.coverage_full());
    // The test comes before a clip is added: at most one clip past the limit.
    EXPECT_LE(disp(c).clip_context.storage.alphas.size(), (16u << 20) + per_clip);
    EXPECT_EQ(disp(c).clip_context.clip_stack.size(), 4000u);
    c.fill_rect(0, 0, 8000, 8000);
    EXPECT_TRUE(disp(c).strip_storage.strips.empty());
    for (int i = 0; i < 4000; ++i) c.pop_clip_path();
    EXPECT_TRUE(disp(c).clip_context.storage.alphas.empty());
    // The same clips within the budget: nothing refused.
    RenderContext d(8000, 8000);
    for (int i = 0; i < 50; ++i) d.push_clip_path(page);
    EXPECT_FALSE(d.coverage_full());
}

TEST(RenderContext, RenderingChecksItsBuffer) {
    RenderContext c(10, 10);
    std::vector<std::uint8_t> buf(10 * 10 * 4 - 1);
    try {
        c.render_to_buffer({}, buf, 10, 10, 0);
        FAIL();
    } catch (const sc::InternalFault& f) {
        EXPECT_STREQ(f.what(), "provided width (10) and height (10) do not match buffer size (399)");
    }
    auto& d = const_cast<Disp&>(disp(c));
    d.wide_.layer_stack.push_back({});
    buf.resize(400);
    try {
        c.render_to_buffer({}, buf, 10, 10, 0);
        FAIL();
    } catch (const sc::InternalFault& f) {
        EXPECT_STREQ(f.what(), "some layers haven't been popped yet");
    }
    d.wide_.layer_stack.clear();
    sc::pixmap::Pixmap pm(10, 10);
    c.set_paint(SolidBrush{{1, 1, 1, 1}});
    c.fill_rect(0, 0, 5, 10);
    c.render_to_pixmap({}, pm);
    EXPECT_EQ(pm.data[0], (sc::pixmap::Rgba8{255, 255, 255, 255}));
    EXPECT_EQ(pm.data[5], (sc::pixmap::Rgba8{0, 0, 0, 0}));
}

TEST(RenderContext, CompositingAtAnOffset) {
    RenderContext c(8, 8);
    c.set_paint(SolidBrush{{1, 0, 0, 0.5f}});
    c.fill_rect(0, 0, 8, 8);
    // Over opaque white, at (4, 2) in a 10 × 6 buffer: only the part inside.
    std::vector<std::uint8_t> buf(10 * 6 * 4, 255);
    c.dispatcher().composite_at_offset(buf, 8, 8, 4, 2, 10, 6, {}, nullptr);
    EXPECT_EQ(px(buf, 10, 3, 2), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(px(buf, 10, 4, 2), (std::array<std::uint8_t, 4>{255, 127, 127, 255}));
    EXPECT_EQ(px(buf, 10, 9, 5), (std::array<std::uint8_t, 4>{255, 127, 127, 255}));
    EXPECT_EQ(px(buf, 10, 4, 1), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    // An empty scene leaves the buffer unchanged; an offset past it renders nothing.
    RenderContext e(8, 8);
    std::vector<std::uint8_t> white(10 * 6 * 4, 255);
    e.dispatcher().composite_at_offset(white, 8, 8, 0, 0, 10, 6, {}, nullptr);
    c.dispatcher().composite_at_offset(white, 8, 8, 10, 0, 10, 6, {}, nullptr);
    for (auto v : white) ASSERT_EQ(v, 255);
}

TEST(RenderContext, StrokesAndUnsupportedOperations) {
    RenderContext c(40, 40);
    sc::flatten::StrokeStyle st;
    st.width = 4;
    c.set_stroke(st);
    c.set_paint(SolidBrush{{0, 0, 0, 1}});
    c.stroke_path(std::vector<PathEl>{PathEl::move_to(4, 20), PathEl::line_to(36, 20)});
    const auto b = render(c);
    EXPECT_EQ(px(b, 40, 20, 18), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(px(b, 40, 20, 21), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(px(b, 40, 20, 22), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    auto& d = const_cast<Disp&>(disp(c));
    EXPECT_THROW(d.pop_layer(), sc::InternalFault);  // no layer is open
    EXPECT_NE(d.debug().find("SingleThreadedDispatcher"), std::string::npos);
}

TEST(StrokeCleaning, NearlyStraightCurvesAndEndHandles) {
    using dispatch::single_threaded::clean_stroke_path;
    const std::vector<PathEl> path = {
        PathEl::move_to(0, 0),
        PathEl::quad_to(5, 0.1, 10, 0),                 // within 0.25: a line
        PathEl::quad_to(15, 3, 20, 0),                  // kept
        PathEl::curve_to(22, 0.1, 28, -0.1, 30, 0),     // both within: a line
        PathEl::curve_to(30, 10, 40, 0, 40, 0),         // p2 = p3: moved towards p1
        PathEl::close(),
    };
    const auto out = clean_stroke_path(path, 0.25);
    ASSERT_EQ(out.size(), path.size());
    EXPECT_EQ(out[1].verb, sc::flatten::PathVerb::LineTo);
    EXPECT_EQ(out[2].verb, sc::flatten::PathVerb::QuadTo);
    EXPECT_EQ(out[3].verb, sc::flatten::PathVerb::LineTo);
    ASSERT_EQ(out[4].verb, sc::flatten::PathVerb::CubicTo);
    const double l = std::hypot(30 - 40, 10 - 0);
    EXPECT_DOUBLE_EQ(out[4].p[1].x, 40 + 0.25 * (30 - 40) / l);
    EXPECT_DOUBLE_EQ(out[4].p[1].y, 0.25 * 10 / l);
    EXPECT_EQ(out[5].verb, sc::flatten::PathVerb::ClosePath);
}

}  // namespace
}  // namespace sprent_cpu::render

namespace sprent_cpu::render {
namespace {

TEST(RenderContext, HostileCanvasesAndInputsStayBounded) {
    const auto square = rect_path(1, 1, 3, 3);
    struct Case {
        const char* name;
        std::uint16_t w, h;
    };
    const Case canvases[] = {{"0 x 0", 0, 0}, {"0 x 10", 0, 10}, {"10 x 0", 10, 0}, {"65535 x 1", 65535, 1},
                             {"1 x 65535", 1, 65535}};
    for (const auto& c : canvases) {
        RenderContext ctx(c.w, c.h);
        ctx.fill_path(square);
        ctx.fill_rect(0, 0, 70000, 70000);
        ctx.push_clip_path(square);
        ctx.stroke_path(square);
        ctx.pop_clip_path();
        std::vector<std::uint8_t> buf(std::size_t(c.w) * c.h * 4);
        EXPECT_NO_THROW(ctx.render_to_buffer({}, buf, c.w, c.h, 0)) << c.name;
        if (!buf.empty()) {
            EXPECT_EQ(buf[3], 255) << c.name;  // the first pixel is inside the rectangle
        }
    }
    // A NaN transform draws nothing; unbalanced pops are the internal fault.
    RenderContext ctx(20, 20);
    ctx.set_transform({{std::nan(""), 0, 0, 1, 0, 0}});
    ctx.fill_path(square);
    ctx.stroke_path(square);
    ctx.push_clip_path(square);
    ctx.pop_clip_path();
    EXPECT_THROW(ctx.pop_clip_path(), sc::InternalFault);
    for (auto v : render(ctx)) ASSERT_EQ(v, 0);
    // Tiny paths past a budget cost almost nothing: every later one is dropped.
    RenderContext many(200, 200);
    many.set_max_coverage(2 * 200 * 200 + 4096);
    for (int i = 0; i < 200000; ++i) many.fill_path(rect_path(i % 190 + 0.5, (i / 190) % 190 + 0.5, i % 190 + 2, (i / 190) % 190 + 2));
    EXPECT_TRUE(many.coverage_full());
    EXPECT_LE(disp(many).strip_storage.alphas.size(), 4096u + 64u);
}

}  // namespace
}  // namespace sprent_cpu::render

namespace sprent_cpu::render {
namespace {

// A canvas-sized alpha pixmap whose nonzero pixels lie in [x0, x1) × [y0, y1),
// with varied values (zero ones inside too).
sprent_common::pixmap::Pixmap alpha_patch(std::uint16_t w, std::uint16_t h, int x0, int y0, int x1, int y1) {
    sprent_common::pixmap::Pixmap p(w, h);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto a = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
            p.data[std::size_t(y) * w + x] = {a, a, a, a};
        }
    return p;
}

// A mask keeping only the window of its nonzero pixels draws exactly as the
// whole canvas's mask: as a layer's mask, and under solid fills (plain and
// blended), for windows inside tiles, across tile edges, at
// the canvas's edges and empty.
TEST(RenderContext, AMaskWindowDrawsAsTheWholeMask) {
    namespace sc = sprent_common;
    struct Case {
        const char* name;
        int x0, y0, x1, y1;
    };
    const Case cases[] = {
        {"inside one tile", 20, 5, 60, 17},   {"across wide tiles", 240, 2, 275, 30},
        {"odd corners", 3, 1, 4, 2},          {"to the canvas edges", 0, 0, 300, 33},
        {"the right and bottom edges", 250, 20, 300, 33}, {"nothing", 0, 0, 0, 0},
    };
    constexpr std::uint16_t W = 300, H = 33;
    for (const auto& c : cases) {
        const auto pix = alpha_patch(W, H, c.x0, c.y0, c.x1, c.y1);
        const auto whole = sc::mask::Mask::new_alpha(pix);
        const auto window = sc::mask::Mask::alpha_window(pix);
        ASSERT_LE(window->data.size(), std::size_t(c.x1 - c.x0) * (c.y1 - c.y0)) << c.name;
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x)
                ASSERT_EQ(window->at(x, y), whole->at(x, y)) << c.name << " " << x << "," << y;
        auto draw = [&](const sc::coarse::MaskRef& m) {
            RenderContext ctx(W, H);
            ctx.set_paint(SolidBrush{{0.2f, 0.4f, 0.9f, 1}});
            ctx.fill_rect(0, 0, W, H);
            ctx.push_mask_layer(m);
            ctx.set_paint(SolidBrush{{1, 0, 0, 1}});
            ctx.fill_rect(1.5, 0.5, 298.5, 32.5);
            ctx.pop_layer();
            ctx.set_mask(m);
            ctx.set_paint(SolidBrush{{0, 1, 0, 0.6f}});
            ctx.fill_path(rect_path(0.25, 3.5, 299.75, 20));
            ctx.set_blend_mode(sc::paint::BlendMode{1, sc::paint::BlendMode{}.compose});
            ctx.fill_rect(10, 10, 290, 30);
            ctx.set_blend_mode(sc::paint::BlendMode{2, sc::paint::BlendMode{}.compose});
            ctx.set_paint(SolidBrush{{0.9f, 0.8f, 0.1f, 0.5f}});
            ctx.fill_path(rect_path(0, 0, W, H));
            ctx.set_blend_mode(sc::paint::BlendMode{});
            ctx.set_mask(nullptr);
            return render(ctx);
        };
        EXPECT_EQ(draw(window), draw(whole)) << c.name;
    }
}

}  // namespace
}  // namespace sprent_cpu::render
