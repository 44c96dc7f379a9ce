#include "sprent/common/stroke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "sprent/common/strip_generator.h"
#include "sprent/common/test_support.h"

namespace sprent_common::flatten {
namespace {

using P = PathEl;

TEST(StrokeHelpers, NearSegment) {
    struct Case {
        PathPoint p, s0, s1;
        double tol;
        bool near;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {{1, 0.25}, {0, 0}, {2, 0}, 0.25, true},
        {{1, 0.25}, {0, 0}, {2, 0}, 0.2, false},
        {{3, 4}, {0, 0}, {0, 0}, 5, true},       // s0 = s1: distance to s0
        {{3, 4}, {0, 0}, {0, 0}, 4.99, false},
        {{5, 0.1}, {0, 0}, {2, 0}, 0.5, false},  // past the end: clamped
        {{nan, 0}, {0, 0}, {2, 0}, 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(near_segment(c.p, c.s0, c.s1, c.tol), c.near) << c.p.x << "," << c.p.y;
}

TEST(StrokeHelpers, OpenZeroEndHandle) {
    const auto r = open_zero_end_handle({0, 0}, {3, 4}, {10, 10}, {10, 10}, 1);
    EXPECT_DOUBLE_EQ(r.x, 10 - 7 / std::sqrt(85.0));
    EXPECT_DOUBLE_EQ(r.y, 10 - 6 / std::sqrt(85.0));
    const auto kept = open_zero_end_handle({0, 0}, {0.1, 0}, {0.2, 0}, {0.3, 0}, 1);
    EXPECT_EQ(kept.x, 0.2);
    // c1 close to the end: towards the start instead.
    const auto s = open_zero_end_handle({0, 0}, {10, 10.5}, {10, 10}, {10, 10}, 1);
    EXPECT_NEAR(std::hypot(s.x - 10, s.y - 10), 1, 1e-12);
    EXPECT_LT(s.x, 10);
    const auto all_close = open_zero_end_handle({10, 10.2}, {10, 10.5}, {10, 10}, {10, 10}, 1);
    EXPECT_EQ(all_close.x, 10);
}

// Coverage of a stroke through the fill pipeline, in pixels.
double ink(const std::vector<PathEl>& path, const StrokeStyle& st, std::uint16_t size = 200) {
    strip_generator::StripGenerator g(size, size, kLevelScalar);
    expand_stroke(path, st, 0.25, g.stroke_ctx);
    g.flatten(g.stroke_ctx.output, {});
    strip_generator::StripStorage s;
    g.generate_with_clip({}, s, strip::FillRule::NonZero);
    return test_support::covered_pixels(s.strips, s.alphas, size);
}

StrokeStyle style(double w, Join j, Cap c, std::vector<double> dash = {}, double off = 0) {
    StrokeStyle s;
    s.width = w;
    s.join = j;
    s.start_cap = s.end_cap = c;
    s.dash_pattern = std::move(dash);
    s.dash_offset = off;
    return s;
}

struct AreaCase {
    const char* name;
    std::vector<PathEl> path;
    StrokeStyle st;
    double area;
};

TEST(Stroke, AreasOfCapsJoinsAndDashes) {
    const double pi = std::numbers::pi;
    const std::vector<PathEl> line = {P::move_to(50, 100), P::line_to(150, 100)};
    const std::vector<PathEl> corner = {P::move_to(50, 150), P::line_to(150, 150), P::line_to(150, 50)};
    const std::vector<PathEl> dot = {P::move_to(100, 100), P::line_to(100, 100)};
    using Case = AreaCase;
    // The two legs of a corner overlap in a 5 x 5 square inside the turn.
    const Case cases[] = {
        {"butt line", line, style(10, Join::Miter, Cap::Butt), 1000},
        {"square line", line, style(10, Join::Miter, Cap::Square), 1100},
        {"round line", line, style(10, Join::Miter, Cap::Round), 1000 + pi * 25},
        {"miter corner", corner, style(10, Join::Miter, Cap::Butt), 2000},
        {"bevel corner", corner, style(10, Join::Bevel, Cap::Butt), 1975 + 12.5},
        {"round corner", corner, style(10, Join::Round, Cap::Butt), 1975 + pi * 25 / 4},
        {"round dot", dot, style(10, Join::Miter, Cap::Round), pi * 25},
        {"square dot", dot, style(10, Join::Miter, Cap::Square), 100},
        {"butt dot draws nothing", dot, style(10, Join::Miter, Cap::Butt), 0},
        {"dashes 10 on 10 off", line, style(4, Join::Miter, Cap::Butt, {10, 10}), 200},
        {"odd dash array repeats", line, style(4, Join::Miter, Cap::Butt, {10}), 200},
        {"dash offset", line, style(4, Join::Miter, Cap::Butt, {10, 10}, 5), 200},
        {"square-capped dashes", line, style(4, Join::Miter, Cap::Square, {10, 10}), 200 + 5 * 16},
        {"round-capped dashes", line, style(4, Join::Miter, Cap::Round, {10, 10}), 200 + 5 * pi * 4},
        {"zero width", line, style(0, Join::Miter, Cap::Round), 0},
    };
    for (const auto& c : cases) {
        const double got = ink(c.path, c.st);
        EXPECT_NEAR(got, c.area, std::max(4.0, c.area * 0.005)) << c.name;
    }
    // Past the miter limit the corner is bevelled.
    StrokeStyle m = style(10, Join::Miter, Cap::Butt);
    m.miter_limit = 1.2;
    EXPECT_NEAR(ink(corner, m), 1987.5, 4);
    // A closed square has joins all round and no caps.
    const std::vector<PathEl> sq = {P::move_to(50, 50), P::line_to(150, 50), P::line_to(150, 150),
                                    P::line_to(50, 150), P::close()};
    EXPECT_NEAR(ink(sq, style(10, Join::Miter, Cap::Round)), 110 * 110 - 90 * 90, 8);
}

TEST(Stroke, RoundCapsAndJoinsCoverTheirExactArea) {
    // Coverage, not only the outline's area: a cap is a half disc beyond the
    // end edge and a round join the wedge between the legs' ends, each sharing
    // an edge with its segment. Pieces overlapping along the outline's edge
    // would count their overlap twice in the edge pixels' coverage.
    const double pi = std::numbers::pi;
    // The last case: legs 100 × 10 and 3 × 10 overlapping in 5 × 3, the outer
    // bevel triangle, two half discs, less the end cap's part inside the first
    // leg (∫₀² √(25 − t²) dt).
    const double inside = std::sqrt(21.0) + 12.5 * std::asin(0.4);
    const AreaCase cases[] = {
        {"round-capped dash", {P::move_to(50.3, 100.2), P::line_to(67.3, 100.2)}, style(9, Join::Miter, Cap::Round),
         153 + pi * 20.25},
        {"round join", {P::move_to(50.3, 150.2), P::line_to(150.3, 150.2), P::line_to(150.3, 50.2)},
         style(10, Join::Round, Cap::Butt), 1975 + pi * 25 / 4},
        {"round cap just past a bevelled corner",
         {P::move_to(50, 150), P::line_to(150, 150), P::line_to(150, 147)}, style(10, Join::Bevel, Cap::Round),
         1015 + 12.5 + pi * 25 - inside},
    };
    for (const auto& c : cases) EXPECT_NEAR(ink(c.path, c.st), c.area, std::max(0.25, c.area * 0.0015)) << c.name;
}

TEST(Stroke, CurvesFollowTheTolerance) {
    // A circle of radius 50 as four cubics, stroked 4 wide: a ring.
    const double k = 0.5522847498 * 50;
    const std::vector<PathEl> circle = {P::move_to(150, 100), P::curve_to(150, 100 + k, 100 + k, 150, 100, 150),
                                        P::curve_to(100 - k, 150, 50, 100 + k, 50, 100),
                                        P::curve_to(50, 100 - k, 100 - k, 50, 100, 50),
                                        P::curve_to(100 + k, 50, 150, 100 - k, 150, 100), P::close()};
    StrokeStyle s;
    s.width = 4;
    const double ring = std::numbers::pi * (52 * 52 - 48 * 48);
    EXPECT_NEAR(ink(circle, s), ring, ring * 0.01);
}

TEST(Stroke, HostileStylesStayBounded) {
    const std::vector<PathEl> line = {P::move_to(0, 0), P::line_to(1000, 1000), P::quad_to(5, 7, 1e30, 3)};
    struct Case {
        double width;
        std::vector<double> dash;
    };
    std::vector<double> many(10000, 0.5);
    const Case cases[] = {{1e6, {}}, {0, {}}, {1, {1e-9, 1e-9}}, {1, many}, {1, {0, 0}}, {1, {-1, 2}},
                          {std::numeric_limits<double>::infinity(), {}},
                          {1, {std::numeric_limits<double>::quiet_NaN()}}};
    for (const auto& c : cases) {
        StrokeStyle s;
        s.width = c.width;
        s.join = Join::Round;
        s.start_cap = s.end_cap = Cap::Round;
        s.dash_pattern = c.dash;
        StrokeCtx ctx;
        expand_stroke(line, s, 0.25, ctx);
        EXPECT_LE(ctx.output.size(), kMaxStrokeOutputElements);
    }
}

}  // namespace
}  // namespace sprent_common::flatten
