#include "sprent/common/flatten.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "sprent/common/fault.h"

namespace sprent_common::flatten {
namespace {

using P = PathEl;

std::vector<Line> run(const std::vector<PathEl>& path, Affine t = {},
                      geometry::RectU16 bounds = {0, 0, 100, 100}) {
    std::vector<Line> lines{{{9, 9}, {9, 9}}};  // emptied first
    flatten_simd::FlattenCtx ctx;
    fill(kLevelScalar, path, t, lines, ctx, bounds);
    return lines;
}

struct CountCase {
    const char* name;
    std::vector<PathEl> path;
    std::size_t lines;
};

TEST(Flatten, LineCountsOfSmallPaths) {
    const CountCase cases[] = {
        {"empty path", {}, 0},
        {"single move", {P::move_to(1, 1)}, 0},
        {"starts with a line", {P::line_to(1, 1), P::line_to(5, 5)}, 0},
        {"triangle closes itself", {P::move_to(0, 0), P::line_to(10, 0), P::line_to(10, 10)}, 3},
        {"close then move adds no second close",
         {P::move_to(0, 0), P::line_to(10, 0), P::line_to(10, 10), P::close(), P::move_to(20, 20)},
         3},
        {"zero-length line stays", {P::move_to(3, 3), P::line_to(3, 3)}, 1},
        {"quad within the near-line limit", {P::move_to(0, 0), P::quad_to(5, 0.5, 10, 0)}, 2},
        {"quad just beyond it", {P::move_to(0, 0), P::quad_to(5, 0.51, 10, 0)}, 3},
        {"quad right of the bounds", {P::move_to(110, 0), P::quad_to(120, 5, 130, 0)}, 1},
        {"cubic left of the bounds", {P::move_to(-30, 10), P::curve_to(-20, 50, -10, -40, -5, 20)}, 2},
        {"curve above the top tile row", {P::move_to(0, 0), P::quad_to(5, 2, 10, 3.9)}, 1},
        {"curve below the bounds", {P::move_to(0, 101), P::quad_to(5, 150, 10, 101)}, 1},
    };
    for (const auto& c : cases) {
        geometry::RectU16 b{0, 0, 100, 100};
        if (std::string(c.name) == "curve above the top tile row") b = {0, 4, 100, 100};
        EXPECT_EQ(run(c.path, {}, b).size(), c.lines) << c.name;
    }
}

TEST(Flatten, TriangleLinesAndClosing) {
    const auto l = run({P::move_to(0, 0), P::line_to(10, 0), P::line_to(10, 10)});
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], (Line{{0, 0}, {10, 0}}));
    EXPECT_EQ(l[1], (Line{{10, 0}, {10, 10}}));
    EXPECT_EQ(l[2], (Line{{10, 10}, {0, 0}}));
}

TEST(Flatten, CulledCurveHandsItsEndToTheNextLine) {
    const auto l = run({P::move_to(110, 0), P::quad_to(120, 5, 130, 0), P::line_to(50, 50)});
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], (Line{{130, 0}, {50, 50}}));
    EXPECT_EQ(l[1], (Line{{50, 50}, {110, 0}}));
    const auto left = run({P::move_to(-30, 10), P::curve_to(-20, 50, -10, -40, -5, 20)});
    EXPECT_EQ(left[0], (Line{{-30, 10}, {-5, 20}}));
}

TEST(Flatten, CurveReachingIntoTheTopTileRowIsFlattened) {
    // bounds y0 = 6 rounds down to 4: a curve reaching y 4.5 is kept.
    const auto l = run({P::move_to(0, 0), P::quad_to(5, 9, 10, 0)}, {}, {0, 6, 100, 100});
    EXPECT_GT(l.size(), 2u);
    const auto dropped = run({P::move_to(0, 0), P::quad_to(5, 3.9, 10, 0)}, {}, {0, 6, 100, 100});
    EXPECT_EQ(dropped.size(), 1u);  // only the closing line
}

TEST(Flatten, CubicPieceCountBounds) {
    struct Case { double err; std::size_t n; };
    const Case cases[] = {{0, 1}, {1, 1}, {1.0000001, 2}, {64, 2}, {64.5, 3}, {729, 3},
                          {11390625, 15}, {11390625.5, 16}, {1e300, 16},
                          {std::numeric_limits<double>::quiet_NaN(), 16}};
    for (const auto& c : cases) EXPECT_EQ(cubic_pieces(c.err), c.n) << c.err;
}

TEST(Flatten, CurvesStayWithinTolerance) {
    // A quarter circle of radius 50 as one cubic: every flattened point lies
    // on the circle within the tolerance, and ends are exact.
    const double k = 0.5522847498 * 50;
    const auto l = run({P::move_to(50, 0), P::curve_to(50, k, k, 50, 0, 50)}, {{1, 0, 0, 1, 10, 10}},
                       {0, 0, 200, 200});
    ASSERT_GT(l.size(), 4u);
    EXPECT_EQ(l.front().p0, (Point{60, 10}));
    EXPECT_EQ(l[l.size() - 2].p1, (Point{10, 60}));
    for (const auto& s : l) {
        const double r = std::hypot(s.p1.x - 10.0, s.p1.y - 10.0);
        if (s.p1 == Point{60, 10}) continue;
        EXPECT_NEAR(r, 50.0, 0.3);
    }
    const auto q = run({P::move_to(0, 0), P::quad_to(50, 100, 100, 0)});
    for (std::size_t i = 0; i + 1 < q.size(); ++i) {
        const double t = q[i].p1.x / 100.0;
        EXPECT_NEAR(q[i].p1.y, 100 * 2 * t * (1 - t), 0.3);
    }
}

// A cubic's arc-length maps are made only for the pieces a flattened
// point lands in, and the near-line test stops at the first control point
// past its limit; the lines are those of every map made.
TEST(Flatten, CubicWorkLimitedToWhatItsLinesNeed) {
    struct Case {
        const char* name;
        PathEl curve;
        std::size_t lines;          // with the closing line
        std::uint64_t maps;         // pieces whose map is made
        std::uint64_t skipped;      // control points the near-line test left
    };
    const Case cases[] = {
        // Two pieces, one inner point: one map; both control points measured.
        {"two pieces, one inner point", P::curve_to(1, 0, 3, 1, 4, 0), 3, 1, 0},
        // Three pieces, two inner points; the first control point is far.
        {"three pieces, two inner points", P::curve_to(0, 1, 2, 3, 6, 0), 4, 2, 1},
        // Three pieces, each placing an inner point.
        {"a point in every piece", P::curve_to(0, 2, 4, 2, 4, 0), 5, 3, 1},
        // Near a line: both control points measured, no map.
        {"near a line", P::curve_to(1, 0.1, 3, 0.1, 4, 0), 2, 0, 0},
    };
    for (const auto& c : cases) {
        const auto maps = testing_hooks::pieces_mapped();
        const auto skipped = testing_hooks::near_line_points_skipped();
        const auto l = run({P::move_to(0, 0), c.curve});
        EXPECT_EQ(l.size(), c.lines) << c.name;
        EXPECT_EQ(testing_hooks::pieces_mapped() - maps, c.maps) << c.name;
        EXPECT_EQ(testing_hooks::near_line_points_skipped() - skipped, c.skipped) << c.name;
    }
}

std::string g_warned;
void sink(const char* target, const char* message) { g_warned += std::string(target) + ": " + message + "\n"; }

TEST(Flatten, NotANumberDropsThePathWithOneWarning) {
    log::set_warning_sink(sink);
    g_warned.clear();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto l = run({P::move_to(0, 0), P::line_to(10, 0), P::curve_to(1, 2, 3, 4, 5, 6)},
                       {{nan, 0, 0, 1, 0, 0}});
    EXPECT_TRUE(l.empty());
    EXPECT_EQ(g_warned, "sprent_common::flatten: A path contains NaN, ignoring it.\n");
    g_warned.clear();
    EXPECT_TRUE(run({P::move_to(0, 0), P::line_to(nan, 5), P::line_to(4, 4)}).empty());
    EXPECT_FALSE(g_warned.empty());
    log::set_warning_sink(nullptr);
}

TEST(Flatten, HostileCoordinatesStayBounded) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<PathEl>> paths = {
        {P::move_to(-1e30, 50), P::quad_to(50, 1e30, 1e30, 50)},
        {P::move_to(-1e30, 50), P::curve_to(50, 1e30, 50, -1e30, 1e30, 50)},
        {P::move_to(0, 0), P::curve_to(inf, 0, 0, inf, 10, 10)},
        {P::move_to(0, 0), P::quad_to(inf, -inf, 10, 10)},
    };
    for (const auto& p : paths) EXPECT_LE(run(p).size(), kMaxCurveLines + 2);
    // A million elements of curves reaching 10^30: the path stops growing at
    // its line bound.
    std::vector<PathEl> huge = {P::move_to(-1e30, 50)};
    for (int i = 0; i < 1'000'000; ++i)
        huge.push_back(i % 2 ? P::quad_to(50, 1e30, 1e30, 50) : P::quad_to(50, -1e30, -1e30, 50));
    EXPECT_LE(run(huge).size(), kMaxPathLines);
}

}  // namespace
}  // namespace sprent_common::flatten
