#include "sprent/common/strip.h"

#include <gtest/gtest.h>

#include <cmath>

#include <limits>
#include <numeric>

#include "sprent/common/fault.h"
#include "sprent/common/rect.h"
#include "sprent/common/strip_generator.h"
#include "sprent/common/test_support.h"

namespace sprent_common::strip {
namespace {

using flatten::Line;
using flatten::PathEl;

struct Out {
    std::vector<Strip> strips;
    std::vector<std::uint8_t> alphas;
};

Out render_lines(const std::vector<Line>& lines, FillRule rule = FillRule::NonZero,
                 std::optional<std::uint8_t> threshold = {}, std::uint16_t w = 16, std::uint16_t h = 16) {
    tile::Tiles t(kLevelScalar, h);
    t.make_tiles_analytic_aa(kLevelScalar, lines, w, h);
    t.sort_tiles();
    Out o;
    render(kLevelScalar, t, o.strips, o.alphas, rule, threshold, lines);
    return o;
}

double total_coverage(const Out& o, std::uint16_t width) {
    return test_support::covered_pixels(o.strips, o.alphas, width);
}

TEST(Strips, NothingForNoTilesAndNoCulledGeometry) {
    const auto o = render_lines({});
    EXPECT_TRUE(o.strips.empty());
    EXPECT_TRUE(o.alphas.empty());
}

TEST(Strips, CulledRowsBecomeSolidStrips) {
    tile::Tiles t(kLevelScalar, 16);
    t.windings.culled = true;
    t.windings.coarse[2] = 1;
    t.windings.coarse[3] = 1;
    t.windings.active[0] = 0b1100;
    t.sorted = true;
    Out o;
    render(kLevelScalar, t, o.strips, o.alphas, FillRule::NonZero, {}, {});
    ASSERT_EQ(o.strips.size(), 4u);
    EXPECT_EQ(o.strips[0], Strip::make(0, 8, 0, false));
    EXPECT_EQ(o.strips[1], Strip::make(kEndStripX, 8, 16, true));
    EXPECT_EQ(o.strips[2], Strip::make(0, 12, 16, false));
    EXPECT_EQ(o.strips[3], Strip::make(kEndStripX, 12, 32, true));
    EXPECT_EQ(o.alphas, std::vector<std::uint8_t>(32, 255));
}

TEST(Strips, VerticalEdgeOnAPixelBoundary) {
    const auto o = render_lines({{{1, 0}, {1, 4}}});
    ASSERT_EQ(o.strips.size(), 2u);
    EXPECT_EQ(o.strips[0], Strip::make(0, 0, 0, false));
    EXPECT_TRUE(o.strips[1].is_end());
    EXPECT_TRUE(o.strips[1].fill_gap());  // row winding -1 fills
    std::vector<std::uint8_t> want(16, 255);
    for (int i = 0; i < 4; ++i) want[i] = 0;
    EXPECT_EQ(o.alphas, want);
}

TEST(Strips, CoverageBytesOfWindings) {
    // A vertical edge at x = 0 from row y0 to y1 inside tile row 0 gives every
    // pixel row its height as winding; two edges stack windings.
    struct Case {
        const char* name;
        std::vector<Line> lines;
        FillRule rule;
        std::optional<std::uint8_t> threshold;
        std::uint8_t byte;  // column 1, pixel row 0
    };
    const Case cases[] = {
        {"half", {{{0.5, 0}, {0.5, 1}}}, FillRule::NonZero, {}, 255},
        {"half pixel", {{{1.5, 0}, {1.5, 1}}}, FillRule::NonZero, {}, 128},
        {"quarter", {{{1.75, 0}, {1.75, 1}}}, FillRule::NonZero, {}, 64},
        {"two windings non-zero", {{{0, 0}, {0, 1}}, {{0.5, 0}, {0.5, 1}}}, FillRule::NonZero, {}, 255},
        {"two windings even-odd", {{{0, 0}, {0, 1}}, {{0.5, 0}, {0.5, 1}}}, FillRule::EvenOdd, {}, 0},
        {"one and a half even-odd", {{{0, 0}, {0, 1}}, {{1.5, 0}, {1.5, 1}}}, FillRule::EvenOdd, {}, 128},
        {"threshold 128 keeps 128", {{{1.5, 0}, {1.5, 1}}}, FillRule::NonZero, 128, 255},
        {"threshold 129 drops 128", {{{1.5, 0}, {1.5, 1}}}, FillRule::NonZero, 129, 0},
    };
    for (const auto& c : cases) {
        const auto o = render_lines(c.lines, c.rule, c.threshold);
        ASSERT_GE(o.alphas.size(), 16u) << c.name;
        EXPECT_EQ(o.alphas[4], c.byte) << c.name;
        EXPECT_EQ(o.alphas[5], 0) << c.name;  // pixel row 1 untouched
    }
}

TEST(Strips, GapBetweenTwoTilesIsSolidExactlyWhenTheWindingFills) {
    // A 4-pixel high box from x 2 to x 13: tiles at columns 0 and 3, a gap
    // over columns 1 and 2 that is solid.
    const std::vector<Line> box = {{{2, 0}, {2, 4}}, {{13, 4}, {13, 0}}};
    const auto o = render_lines(box);
    ASSERT_EQ(o.strips.size(), 2u + 0u + 1u);
    EXPECT_EQ(o.strips[0].x, 0);
    EXPECT_EQ(o.strips[1].x, 12);
    EXPECT_TRUE(o.strips[1].fill_gap());
    EXPECT_TRUE(o.strips[2].is_end());
    EXPECT_FALSE(o.strips[2].fill_gap());
    EXPECT_NEAR(total_coverage(o, 16), 4 * 11, 1e-6);
    // Two edges of the same direction: winding 2 fills non-zero, not even-odd.
    const std::vector<Line> same = {{{2, 4}, {2, 0}}, {{13, 4}, {13, 0}}};
    EXPECT_TRUE(render_lines(same, FillRule::NonZero).strips[1].fill_gap());
    // Winding 1 in the gap fills under both rules; winding 2 after the second
    // edge fills the rest of the row only under non-zero.
    const auto nz = render_lines(same, FillRule::NonZero);
    const auto eo = render_lines(same, FillRule::EvenOdd);
    EXPECT_TRUE(eo.strips[1].fill_gap());
    EXPECT_TRUE(nz.strips[2].fill_gap());
    EXPECT_FALSE(eo.strips[2].fill_gap());
}

TEST(Strips, RowWithZeroWindingHasNoEndStripButTheLastRowDoes) {
    // A square from (1,1) to (6,10): each row's winding returns to 0.
    const std::vector<Line> sq = {{{1, 1}, {6, 1}}, {{6, 1}, {6, 10}}, {{6, 10}, {1, 10}}, {{1, 10}, {1, 1}}};
    const auto o = render_lines(sq);
    std::size_t ends = 0;
    for (const auto& s : o.strips) ends += s.is_end();
    EXPECT_EQ(ends, 1u);
    EXPECT_TRUE(o.strips.back().is_end());
    EXPECT_NEAR(total_coverage(o, 16), 5 * 9, 1e-3);
}

TEST(Strips, SeveralLinesInOneTileShareOneLocation) {
    const std::vector<Line> tri = {{{0.5, 0.5}, {3.5, 0.5}}, {{3.5, 0.5}, {0.5, 3.5}}, {{0.5, 3.5}, {0.5, 0.5}}};
    const auto o = render_lines(tri);
    EXPECT_EQ(o.alphas.size(), 16u);
    EXPECT_NEAR(total_coverage(o, 16), 4.5, 0.02);
}

TEST(Strips, CulledRowStartsFromTheCulledWinding) {
    // A tall box whose left edge is off the canvas: the first tile of each
    // row in column 0 starts from the culled winding; a shape whose left edge
    // is off the canvas and whose right edge is in column 3 is preceded by a
    // solid strip.
    const std::vector<Line> a = {{{-2, 0}, {-2, 8}}, {{2, 8}, {2, 0}}};
    const auto oa = render_lines(a);
    EXPECT_EQ(oa.strips[0].x, 0);
    EXPECT_FALSE(oa.strips[0].fill_gap());
    EXPECT_NEAR(total_coverage(oa, 16), 16, 1e-4);
    const std::vector<Line> b = {{{-2, 0}, {-2, 4}}, {{14, 4}, {14, 0}}};
    const auto ob = render_lines(b);
    ASSERT_GE(ob.strips.size(), 3u);
    EXPECT_EQ(ob.strips[0].x, 0);
    EXPECT_EQ(ob.alphas[0], 255);
    EXPECT_EQ(ob.strips[1].x, 12);
    EXPECT_TRUE(ob.strips[1].fill_gap());
    EXPECT_NEAR(total_coverage(ob, 16), 4 * 14, 1e-4);
}

TEST(Strips, CoverageEqualsPolygonArea) {
    // A star (self-intersecting) and a circle: summed coverage equals the
    // polygon's area under each rule.
    std::vector<PathEl> star = {PathEl::move_to(50, 5)};
    for (int k = 1; k < 5; ++k) {
        const double a = k * 4 * M_PI / 5;
        star.push_back(PathEl::line_to(50 + 45 * std::sin(a), 50 - 45 * std::cos(a)));
    }
    strip_generator::StripGenerator g(100, 100, kLevelScalar);
    g.flatten(star, {});
    double shoelace = 0;
    for (const auto& l : g.line_buf) shoelace += double(l.p0.x) * l.p1.y - double(l.p1.x) * l.p0.y;
    for (auto rule : {FillRule::NonZero, FillRule::EvenOdd}) {
        strip_generator::StripStorage st;
        g.generate_with_clip({}, st, rule);
        Out o{st.strips, st.alphas};
        // The star's inner pentagon has winding 2: non-zero covers it, even-odd not.
        const double r_in = 45 * std::cos(2 * M_PI / 5) / std::cos(M_PI / 5);
        const double pent = 2.5 * r_in * r_in * std::sin(2 * M_PI / 5);
        const double points = std::abs(shoelace) / 2 - 2 * pent;  // winding 1
        const double want = rule == FillRule::NonZero ? points + pent : points;
        EXPECT_NEAR(total_coverage(o, 100), want, want * 0.005);
    }
}

TEST(Strips, InfiniteCoordinatesGiveNoCoverage) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Line> lines = {{{2, 1}, {inf, 3}}, {{inf, 3}, {2, 1}}, {{1, 0}, {1, 4}}, {{3, 4}, {3, 0}}};
    const auto o = render_lines(lines);
    ASSERT_EQ(o.alphas.size() % 16, 0u);
    EXPECT_FALSE(o.strips.empty());
    EXPECT_TRUE(o.strips.back().is_end());
}

TEST(Strips, CoverageLimitIsAnInternalFault) {
    testing_hooks::set_alpha_idx_limit(32);
    const std::vector<Line> many = {{{0, 0}, {16, 16}}};
    try {
        render_lines(many);
        FAIL() << "no fault";
    } catch (const InternalFault& f) {
        EXPECT_STREQ(f.what(), "`alpha_idx` too large");
    }
    std::vector<Strip> s;
    std::vector<std::uint8_t> a;
    EXPECT_THROW(rect::render(kLevelScalar, {0, 0, 100, 100}, s, a), InternalFault);
    testing_hooks::set_alpha_idx_limit(0);
    EXPECT_NO_THROW(render_lines(many));
}

// Closed polygons of `n` corners at pseudo-random points of [lo, hi]², some
// corners repeated or on pixel and tile boundaries.
std::vector<Line> lane_polygon(std::uint32_t seed, int n, float lo, float hi) {
    std::uint32_t s = seed * 2654435761u + 1;
    auto next = [&] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    std::vector<flatten::Point> pts;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t r = next();
        float x = lo + (hi - lo) * float(r % 100000) / 100000.0f;
        float y = lo + (hi - lo) * float((r / 100000) % 100000) / 100000.0f;
        if (r % 7 == 0) x = std::round(x);      // on a pixel boundary
        if (r % 11 == 0) y = std::round(y / 4) * 4;  // on a tile row boundary
        if (r % 13 == 0 && !pts.empty()) y = pts.back().y + 1e-6f;  // all but horizontal
        if (r % 17 == 0 && !pts.empty()) x = pts.back().x;          // vertical
        pts.push_back({x, y});
    }
    std::vector<Line> lines;
    for (int i = 0; i < n; ++i) lines.push_back({pts[i], pts[(i + 1) % n]});
    return lines;
}

// The coverage and alpha steps computed four rows at a time give the bits of
// the one-lane form: polygons inside and straddling the canvas (culled rows),
// each fill rule, with and without the aliasing threshold, and lines that are
// not numbers or lie far outside.
TEST(Strips, LaneFormsMatchTheOneLaneFormBitForBit) {
    struct Shape {
        const char* name;
        std::vector<Line> lines;
    };
    std::vector<Shape> shapes;
    for (std::uint32_t seed = 1; seed <= 1000; ++seed)
        shapes.push_back({"polygon", lane_polygon(seed, 3 + int(seed % 9), -12.0f, 76.0f)});
    for (std::uint32_t seed = 1; seed <= 30; ++seed)
        shapes.push_back({"small polygon", lane_polygon(seed * 31, 3 + int(seed % 5), 20.3f, 27.9f)});
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    shapes.push_back({"nan corner", {{{1, 1}, {nan, 9}}, {{nan, 9}, {30, 40}}, {{30, 40}, {1, 1}}}});
    shapes.push_back({"nan height", {{{1, 1}, {9, nan}}, {{9, nan}, {30, 40}}, {{30, 40}, {1, 1}}}});
    shapes.push_back({"infinite corner", {{{5, 2}, {inf, 30}}, {{inf, 30}, {6, 50}}, {{6, 50}, {5, 2}}}});
    shapes.push_back({"far outside", {{{-1e30f, 3}, {1e30f, 60}}, {{1e30f, 60}, {-1e30f, 3}}}});
    shapes.push_back({"tiny slope", {{{0.5f, 0.25f}, {63.5f, 0.2500001f}}, {{63.5f, 0.2500001f}, {0.5f, 63}},
                                      {{0.5f, 63}, {0.5f, 0.25f}}}});
    int compared = 0;
    for (const auto& shape : shapes)
        for (FillRule rule : {FillRule::NonZero, FillRule::EvenOdd})
            for (std::optional<std::uint8_t> threshold : {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{1},
                                                          std::optional<std::uint8_t>{128}}) {
                tile::Tiles t(kLevelScalar, 64);
                t.make_tiles_analytic_aa(kLevelScalar, shape.lines, 64, 64);
                t.sort_tiles();
                Out lanes, one;
                render(kLevelScalar, t, lanes.strips, lanes.alphas, rule, threshold, shape.lines);
                testing_hooks::render_reference(t, one.strips, one.alphas, rule, threshold, shape.lines);
                SCOPED_TRACE(::testing::Message() << shape.name << " #" << compared);
                ASSERT_EQ(lanes.strips, one.strips);
                ASSERT_EQ(lanes.alphas, one.alphas);
                ++compared;
            }
    EXPECT_EQ(compared, int(shapes.size()) * 6);
}

}  // namespace
}  // namespace sprent_common::strip
