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
    EXPECT_FALSE(s.room_for_path_within(65535, 65535, std::numeric_limits<std::uint64_t>::max()));
    EXPECT_TRUE(s.room_for_path_within(32767, 32767, std::numeric_limits<std::uint64_t>::max()));
}

std::vector<PathEl> square(double x0, double y0, double x1, double y1) {
    return {PathEl::move_to(x0, y0), PathEl::line_to(x1, y0), PathEl::line_to(x1, y1), PathEl::line_to(x0, y1)};
}

TEST(StripGenerator, GenerationModes) {
    StripGenerator g(64, 64, kLevelScalar);
    g.flatten(square(1, 1, 10, 10), {});
    StripStorage s;
    g.generate_with_clip({}, s, strip::FillRule::NonZero);
    const auto first = s.strips.size();
    const auto bytes = s.alphas.size();
    ASSERT_GT(first, 0u);
    g.generate_with_clip({}, s, strip::FillRule::NonZero);  // Replace
    EXPECT_EQ(s.strips.size(), first);
    EXPECT_EQ(s.alphas.size(), 2 * bytes);
    EXPECT_EQ(s.strips[0].alpha_idx(), bytes);

    struct Case {
        std::size_t held, n, kept;
    };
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

}  // namespace
}  // namespace sprent_common::strip_generator
