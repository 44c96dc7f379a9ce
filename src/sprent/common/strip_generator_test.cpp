/*
 * Checks the coverage budget, the generation modes, rectangle clamping, reset and the reuse of
 * strips for moved paths. Most path tests flatten a small outline, generate its strips and look at
 * the storage or the generator's counters. The reuse tests draw a path twice so that it is kept,
 * draw it again moved, and compare the result with that of a generator which has kept nothing.
 * Their helper first rebases alpha indexes, because older coverage bytes stay in the storage.
 */
#include "sprent/common/strip_generator.h"

#include <gtest/gtest.h>

#include <limits>

namespace sprent_common::strip_generator {
namespace {

using flatten::PathEl;

TEST(StripStorage, RoomForPathWithin) {
    struct Case {
        std::size_t stored;
        std::uint64_t max;
        bool room;
    };
    // A 100 × 100 canvas takes 2 · 100 · 100 = 20000 of the budget. With 9999 bytes stored the sum
    // 29999 is below 30000; with 10000 it equals the limit, which already counts as full.
    const Case cases[] = {{9999, 30000, true},
                          {10000, 30000, false},
                          {0, 20000, false},
                          {0, std::numeric_limits<std::uint64_t>::max(), true},
                          {100000, std::numeric_limits<std::uint64_t>::max(), true}};
    for (const auto& c : cases) {
        StripStorage s;
        s.alphas.resize(c.stored);
        EXPECT_EQ(s.room_for_path_within(100, 100, c.max), c.room) << c.stored << " " << c.max;
    }
    // The 2^31 cap applies with the largest budget: 65535² · 2 is above it.
    StripStorage s;
    // 2 · 65535² is 8589672450, above 2^31 = 2147483648, while 2 · 32767² is 2147352578 and just
    // fits.
    EXPECT_FALSE(s.room_for_path_within(65535, 65535, std::numeric_limits<std::uint64_t>::max()));
    EXPECT_TRUE(s.room_for_path_within(32767, 32767, std::numeric_limits<std::uint64_t>::max()));
}

std::vector<PathEl> square(double x0, double y0, double x1, double y1) {
    return {PathEl::move_to(x0, y0), PathEl::line_to(x1, y0), PathEl::line_to(x1, y1), PathEl::line_to(x0, y1)};
}

TEST(StripGenerator, GenerationModes) {
    StripGenerator g(64, 64, kLevelScalar);
    // The lines are flattened once; each generation below reads the same buffer, so the strip
    // count has to come out the same every time.
    g.flatten(square(1, 1, 10, 10), {});
    StripStorage s;
    g.generate_with_clip({}, s, strip::FillRule::NonZero);
    const auto first = s.strips.size();
    const auto bytes = s.alphas.size();
    ASSERT_GT(first, 0u);
    g.generate_with_clip({}, s, strip::FillRule::NonZero);  // Replace
    EXPECT_EQ(s.strips.size(), first);
    EXPECT_EQ(s.alphas.size(), 2 * bytes);
    // Replace dropped the old strips but not their bytes, so the new first strip starts right
    // after them.
    EXPECT_EQ(s.strips[0].alpha_idx(), bytes);

    struct Case {
        std::size_t held, n, kept;
    };
    // The mode only shortens: with n = 3, five held strips are cut to three, but two stay two and
    // are not padded.
    for (const Case c : {Case{5, 3, 3}, Case{2, 3, 2}}) {
        StripStorage r;
        r.strips.assign(c.held, strip::Strip{});
        r.generation_mode = ReplaceAfter{c.n};
        g.generate_with_clip({}, r, strip::FillRule::NonZero);
        EXPECT_EQ(r.strips.size(), c.kept + first);
    }
    StripStorage a;
    a.generation_mode = Append{};
    g.generate_with_clip({}, a, strip::FillRule::NonZero);
    g.generate_with_clip({}, a, strip::FillRule::NonZero);
    EXPECT_EQ(a.strips.size(), 2 * first);
}

TEST(StripGenerator, EmptyLinesGiveNoStrips) {
    StripGenerator g(64, 64, kLevelScalar);
    StripStorage s;
    s.strips.assign(3, strip::Strip{});
    // With no lines the probe is not eligible and tiling runs on nothing, yet the default Replace
    // mode still removes the three strips held before.
    g.generate_with_clip({}, s, strip::FillRule::NonZero);
    EXPECT_TRUE(s.strips.empty());
}

TEST(StripGenerator, RectangleIsOrderedAndClamped) {
    StripGenerator g(100, 100, kLevelScalar);
    StripStorage a, b;
    g.generate_filled_rect_fast({50, 50, 10, 10}, a);
    g.generate_filled_rect_fast({10, 10, 50, 50}, b);
    EXPECT_EQ(a.strips, b.strips);
    EXPECT_EQ(a.alphas, b.alphas);
    StripStorage c;
    g.generate_filled_rect_fast({120, 10, 150, 50}, c);  // zero width after clamping
    EXPECT_TRUE(c.strips.empty());
    StripStorage d;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    g.generate_filled_rect_fast({nan, 10, 20, nan}, d);
    EXPECT_TRUE(d.strips.empty());  // the other corner's value on both axes: zero area
}

TEST(StripGenerator, ResetKeepsCapacity) {
    StripGenerator g(64, 64, kLevelScalar);
    // The square reaches 10 pixels left of the canvas, which sets the culled flag that reset has
    // to take back.
    g.flatten(square(-10, 1, 10, 30), {});
    StripStorage s;
    g.generate_with_clip({}, s, strip::FillRule::NonZero);
    EXPECT_TRUE(g.tiles.windings.culled);
    const auto cap = g.line_buf.capacity();
    g.reset();
    EXPECT_TRUE(g.line_buf.empty());
    EXPECT_EQ(g.line_buf.capacity(), cap);
    EXPECT_FALSE(g.tiles.windings.culled);
    EXPECT_EQ(g.tiles.windings.coarse[2], 0);
}

// A glyph-like outline: a ring of cubics around a triangle, at (x, y). Moved
// within one binade by a whole number of pixels, its device points move
// exactly.
std::vector<PathEl> ring(double x, double y) {
    // The handle length of 0.5523 radii brings the four cubics close to a circle, which reaches
    // 6.125 pixels from (x, y) on each side.
    const double r = 6.125, k = 0.5523 * r;
    return {PathEl::move_to(x + r, y),
            PathEl::curve_to(x + r, y + k, x + k, y + r, x, y + r),
            PathEl::curve_to(x - k, y + r, x - r, y + k, x - r, y),
            PathEl::curve_to(x - r, y - k, x - k, y - r, x, y - r),
            PathEl::curve_to(x + k, y - r, x + r, y - k, x + r, y),
            PathEl::close(),
            PathEl::move_to(x - 2.3, y + 1.7),
            PathEl::line_to(x + 0.4, y - 3.1),
            PathEl::line_to(x + 2.9, y + 2.2),
            PathEl::close()};
}

// The strips and coverage bytes of `s` from its strip `from` on, their alpha
// indexes counted from the first one's.
std::pair<std::vector<strip::Strip>, std::vector<std::uint8_t>> made(const StripStorage& s, std::size_t from) {
    std::vector<strip::Strip> strips(s.strips.begin() + std::ptrdiff_t(from), s.strips.end());
    const std::uint32_t base = strips.empty() ? 0 : strips.front().alpha_idx();
    // No index is below the base, so the subtraction never borrows from the fill-gap flag in the
    // top bit.
    for (auto& st : strips) st.packed_alpha_idx_fill_gap -= base;
    // Takes the bytes up to the buffer's end, so the strips from `from` on must be the last ones
    // made.
    return {strips, std::vector<std::uint8_t>(s.alphas.begin() + base, s.alphas.end())};
}

TEST(StripGenerator, PathMovedByWholeTilesReusesItsStrips) {
    using strip::FillRule;
    struct Case {
        const char* name;
        double dx, dy;
        FillRule second_rule;
        bool clipped;
        std::uint64_t reused;
        int first_draws = 2;  // a path is kept the second time it is made
    };
    // The ring first spans x 34.25 to 46.5, inside the binade 32 to 64, and y 144.5 to 156.75.
    // Moved right 20 it ends at 66.5, and left 4 it starts at 30.25, so both leave the binade.
    // Down 100 ends at 256.75, past the 256-pixel canvas, and up 148 starts at -3.5.
    const Case cases[] = {
        {"down 40", 0, 40, FillRule::NonZero, false, 1},
        {"up 12", 0, -12, FillRule::NonZero, false, 1},
        {"in place", 0, 0, FillRule::NonZero, false, 1},
        {"down 40 under a clip", 0, 40, FillRule::NonZero, true, 1},
        {"down 41: not whole tile rows", 0, 41, FillRule::NonZero, false, 0},
        {"down 2: not whole tile rows", 0, 2, FillRule::NonZero, false, 0},
        {"right 4", 4, 0, FillRule::NonZero, false, 1},
        {"right 8, up 12", 8, -12, FillRule::NonZero, false, 1},
        {"right 8, down 40 under a clip", 8, 40, FillRule::NonZero, true, 1},
        {"right 3: not whole tile columns", 3, 0, FillRule::NonZero, false, 0},
        {"right 6, down 4: not whole tile columns", 6, 4, FillRule::NonZero, false, 0},
        {"right 20: across the binade's end at 64", 20, 0, FillRule::NonZero, false, 0},
        {"right 40: in the next binade", 40, 0, FillRule::NonZero, false, 0},
        {"left 4: across the binade's start at 32", -4, 0, FillRule::NonZero, false, 0},
        {"other fill rule", 0, 40, FillRule::EvenOdd, false, 0},
        {"past the canvas's bottom", 0, 100, FillRule::NonZero, false, 0},
        {"across the top: negative y", 0, -148, FillRule::NonZero, false, 0},
        {"drawn once before: not kept yet", 0, 40, FillRule::NonZero, false, 0, 1},
        {"in place, drawn once before", 0, 0, FillRule::NonZero, false, 0, 1},
    };
    StripGenerator clip_maker(256, 256, kLevelScalar);
    clip_maker.flatten(square(3.5, 2.25, 250.75, 253.5), {});
    StripStorage clip;
    clip_maker.generate_with_clip({}, clip, FillRule::NonZero);
    for (const Case& c : cases) {
        // Strips are kept before the clip is applied, so a clipped path can be reused as well.
        const std::optional<clip::StripsRef> active =
            c.clipped ? std::optional<clip::StripsRef>(clip::StripsRef{clip.strips, clip.alphas}) : std::nullopt;
        StripGenerator g(256, 256, kLevelScalar);
        StripStorage s;
        // The first draw records the key and the second keeps the strips, so only the draw after
        // the loop can raise the counter.
        for (int i = 0; i < c.first_draws; ++i) {
            g.flatten(ring(40.375, 150.625), {});
            g.generate_with_clip({}, s, FillRule::NonZero, active);
        }
        g.flatten(ring(40.375 + c.dx, 150.625 + c.dy), {});
        g.generate_with_clip({}, s, c.second_rule, active);
        EXPECT_EQ(g.reused_paths, c.reused) << c.name;
        // The same strips and bytes as a generator that never saw the first.
        StripGenerator fresh(256, 256, kLevelScalar);
        StripStorage f;
        fresh.flatten(ring(40.375 + c.dx, 150.625 + c.dy), {});
        fresh.generate_with_clip({}, f, c.second_rule, active);
        EXPECT_EQ(fresh.reused_paths, 0u);
        // Without this, two empty results would compare equal and prove nothing.
        ASSERT_FALSE(f.strips.empty()) << c.name;
        EXPECT_EQ(made(s, 0), made(f, 0)) << c.name;
    }
}

// Glyph-like paths at many places, each moved by whole tiles from a kept
// one: wherever a move is taken, the strips and bytes are a fresh
// generator's.
TEST(StripGenerator, ReusedStripsAreTheFreshOnesAcrossTheCanvas) {
    std::uint64_t state = 0x243F6A8885A308D3ull;
    // A fixed seed makes each run draw the same places. The shift takes the high bits, as the low
    // bits of a generator modulo 2^64 repeat after short periods.
    auto next = [&state](std::uint64_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % n;
    };
    std::uint64_t reused = 0;
    for (int round = 0; round < 300; ++round) {
        // Within the canvas, at 1/256 pixel steps or any double.
        const double x = 8 + double(next(240 * 256)) / 256, y = 8 + double(next(240 * 256)) / 256;
        // Every third round leaves the 1/256 grid, so rounding to float can make a move inexact;
        // reuse may then be refused, but the output must still match.
        const double fx = round % 3 == 0 ? double(next(1u << 20)) / double(1u << 20) * 0.999 : 0.0;
        const double dx = 4.0 * (double(next(61)) - 30), dy = 4.0 * (double(next(61)) - 30);
        const double mx = x + fx + dx, my = y + dy;
        // With its centre from 8 to 248, the ring spans at most 1.875 to 254.125 and stays on the
        // canvas.
        if (mx < 8 || mx > 248 || my < 8 || my > 248) continue;
        StripGenerator g(256, 256, kLevelScalar);
        StripStorage s;
        for (int i = 0; i < 2; ++i) {
            g.flatten(ring(x + fx, y), {});
            g.generate_with_clip({}, s, strip::FillRule::NonZero);
        }
        g.flatten(ring(mx, my), {});
        g.generate_with_clip({}, s, strip::FillRule::NonZero);
        reused += g.reused_paths;
        StripGenerator fresh(256, 256, kLevelScalar);
        StripStorage f;
        fresh.flatten(ring(mx, my), {});
        fresh.generate_with_clip({}, f, strip::FillRule::NonZero);
        EXPECT_EQ(made(s, 0), made(f, 0)) << x + fx << " " << y << " moved " << dx << " " << dy;
    }
    // Guards against a run that passes only because hardly any move was taken.
    EXPECT_GT(reused, 15u);
}

TEST(StripGenerator, ReuseKeepsNoPathWithCulledWindings) {
    StripGenerator g(64, 64, kLevelScalar);
    StripStorage s;
    // The second draw would be kept and the third, five tile rows lower, could match it, if culled
    // windings did not stop the path from being kept.
    for (double dy : {0.0, 0.0, 20.0}) {
        g.flatten(square(-10, 1 + dy, 10, 30 + dy), {});
        g.generate_with_clip({}, s, strip::FillRule::NonZero);
    }
    EXPECT_EQ(g.reused_paths, 0u);
}

TEST(StripGenerator, ResetForgetsKeptStrips) {
    // The run without a reset shows that the move of one tile row is reusable, so the zero in the
    // other run comes from the reset.
    for (const bool reset : {false, true}) {
        StripGenerator g(64, 64, kLevelScalar);
        StripStorage s;
        for (int i = 0; i < 2; ++i) {
            g.flatten(ring(20.375, 40.625), {});
            g.generate_with_clip({}, s, strip::FillRule::NonZero);
        }
        if (reset) g.reset();
        g.flatten(ring(20.375, 44.625), {});
        g.generate_with_clip({}, s, strip::FillRule::NonZero);
        EXPECT_EQ(g.reused_paths, reset ? 0u : 1u) << reset;
    }
}

}  // namespace
}  // namespace sprent_common::strip_generator
