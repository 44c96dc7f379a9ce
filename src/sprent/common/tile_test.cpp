/*
 * Turns short lists of lines into tiles of 4 × 4 pixels on small canvases and checks the result
 * against values worked out by hand, or against std::sort where the order itself is under test. A
 * typical test builds a container for the canvas height, feeds it lines, then looks at the tiles,
 * the windings culled to the left, or both. Reading through iter needs sort_tiles first; the raw
 * buffer, the size and the windings can be checked without it.
 */
#include "sprent/common/tile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "sprent/common/fault.h"

namespace sprent_common::tile {
namespace {

using flatten::Line;

// Holds just the fields the table cases compare, so a case can list its expected tiles as plain
// values.
struct T {
    std::uint16_t x, y;
    bool w;
};

// Goes through iter, which faults on an unsorted container, so callers run sort_tiles first.
std::vector<T> tiles_of(Tiles& t) {
    std::vector<T> out;
    for (const auto& tl : t.iter()) out.push_back({tl.x, tl.y, tl.winding()});
    return out;
}

TEST(Tiles, LinesMakeTheirTileLocations) {
    struct Case {
        const char* name;
        Line line;
        std::vector<T> tiles;
    };
    // Column and row are the pixel position divided by 4: the line from (5, -3) to (5, 9) lies in
    // column 1 and, cut at the canvas top, in rows 0 to 2. The flag is expected where the line
    // meets the tile's top edge, so starting at y = 0 sets it and starting at y = 1 does not.
    const Case cases[] = {
        {"inside one tile, below its top", {{1, 1}, {2, 3}}, {{0, 0, false}}},
        {"inside one tile, from its top", {{1, 0}, {2, 3}}, {{0, 0, true}}},
        {"vertical through the canvas top", {{5, -3}, {5, 9}}, {{1, 0, true}, {1, 1, true}, {1, 2, true}}},
        {"horizontal on a row boundary", {{1, 4}, {9, 4}}, {}},
        {"horizontal inside a row", {{1, 5}, {9, 5}}, {{0, 1, false}, {1, 1, false}, {2, 1, false}}},
        {"beyond the right edge", {{17, 0}, {30, 8}}, {}},
    };
    for (const auto& c : cases) {
        Tiles t(kLevelScalar, 16);
        t.make_tiles_analytic_aa(kLevelScalar, std::span(&c.line, 1), 16, 16);
        t.sort_tiles();
        const auto got = tiles_of(t);
        // This has to stop the test on a mismatch, because the loop below indexes both lists by
        // the same i.
        ASSERT_EQ(got.size(), c.tiles.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, c.tiles[i].x) << c.name << " " << i;
            EXPECT_EQ(got[i].y, c.tiles[i].y) << c.name << " " << i;
            EXPECT_EQ(got[i].w, c.tiles[i].w) << c.name << " " << i;
        }
        // No line in the table reaches left of x = 0, so nothing may be recorded as culled.
        EXPECT_FALSE(t.windings.culled) << c.name;
    }
}

// A zero width and a zero height are tried separately; either one must give no tiles and report no
// culled geometry.
TEST(Tiles, EmptyCanvasMakesNothing) {
    const Line l{{1, 1}, {10, 10}};
    Tiles t(kLevelScalar, 16);
    EXPECT_FALSE(t.make_tiles_analytic_aa(kLevelScalar, std::span(&l, 1), 0, 16));
    EXPECT_TRUE(t.empty());
    Tiles u(kLevelScalar, 0);
    EXPECT_FALSE(u.make_tiles_analytic_aa(kLevelScalar, std::span(&l, 1), 16, 0));
    EXPECT_TRUE(u.empty());
}

TEST(Tiles, GeometryLeftOfTheCanvasGoesToCulledWindings) {
    const Line l{{-8, 2}, {-4, 10}};
    Tiles t(kLevelScalar, 16);
    EXPECT_TRUE(t.make_tiles_analytic_aa(kLevelScalar, std::span(&l, 1), 16, 16));
    EXPECT_TRUE(t.empty());
    const auto& w = t.windings;
    // The line runs down from y = 2 to y = 10, and a downward line counts as -1. In tile row 0 it
    // covers pixel rows 2 and 3 alone, so the partial values carry it and the coarse value stays
    // 0.
    EXPECT_EQ(w.partial[0], (std::array<float, 4>{0, 0, -1, -1}));
    EXPECT_EQ(w.coarse[0], 0);
    EXPECT_EQ(w.coarse[1], -1);
    EXPECT_EQ(w.partial[1], (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(w.coarse[2], -1);
    // The line enters row 2 from above, so the coarse value is -1, but it ends at y = 10. The
    // partial values add to the coarse one: pixel rows 8 and 9 give -1 + 0, rows 10 and 11 give -1
    // + 1 = 0.
    EXPECT_EQ(w.partial[2], (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_EQ(w.coarse[3], 0);
    // One bit for each tile row the line touched: rows 0, 1 and 2.
    EXPECT_EQ(w.active[0], 0b111u);
}

TEST(Tiles, LineCrossingTheLeftEdgeSplits) {
    const Line l{{-4, 0}, {4, 4}};
    Tiles t(kLevelScalar, 16);
    EXPECT_TRUE(t.make_tiles_analytic_aa(kLevelScalar, std::span(&l, 1), 16, 16));
    t.sort_tiles();
    const auto got = tiles_of(t);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].x, 0);
    EXPECT_TRUE(got[0].w);
    EXPECT_EQ(got[1].x, 1);
    EXPECT_FALSE(got[1].w);
    // The line crosses x = 0 at y = 2, so pixel rows 0 and 1 go to the culled windings and the
    // remainder makes ordinary tiles.
    EXPECT_EQ(t.windings.partial[0], (std::array<float, 4>{-1, -1, 0, 0}));
    EXPECT_EQ(t.windings.coarse[0], 0);
}

TEST(Tiles, SortingGivesTheOrderOfOneFullSort) {
    struct Case {
        const char* name;
        std::uint16_t side;
        std::vector<Line> lines;
        // A lower bound on the tile count, so a case cannot pass by sorting fewer tiles than it is
        // meant to.
        std::size_t at_least;
    };
    std::vector<Case> cases(2);
    cases[0] = {"short lines all over", 200, {}, 65};
    for (int i = 0; i < 300; ++i)
        cases[0].lines.push_back(
            {{float((i * 37) % 200), float((i * 53) % 190)}, {float((i * 11) % 200), float((i * 29) % 190)}});
    // Long lines crossing one another: each row holds tiles of many lines,
    // in columns up to the canvas's last.
    cases[1] = {"many lines sharing rows", 1000, {}, 50000};
    // Each line runs from above the canvas to below it and so crosses all 250 tile rows; 200 lines
    // give at least 200 × 250 = 50,000 tiles.
    for (int i = 0; i < 200; ++i)
        cases[1].lines.push_back({{float((i * 97) % 1000), -3.0f}, {float((i * 61) % 1000), 1003.0f}});
    cases[1].lines.push_back({{-5, 500}, {1200, 520}});
    // Small shapes far from the canvas's first column and row: many tiles in
    // a small box, few tiles in a glyph's box (many lines to a location), and
    // a few tiles far apart.
    cases.push_back({"small shape far from the corner", 1000, {}, 65});
    for (int i = 0; i < 40; ++i)
        cases.back().lines.push_back({{float(700 + (i * 37) % 41), float(800 + (i * 53) % 39)},
                                      {float(700 + (i * 11) % 41), float(800 + (i * 29) % 39)}});
    cases.push_back({"glyph-sized shape", 1000, {}, 20});
    for (int i = 0; i < 30; ++i)
        cases.back().lines.push_back({{float(600 + (i * 7) % 13) + 0.3f, float(400 + (i * 5) % 11) + 0.6f},
                                      {float(600 + (i * 3) % 13) + 0.1f, float(400 + (i * 9) % 11) + 0.2f}});
    cases.push_back({"few tiles far apart", 1000, {}, 3});
    // The first and last lines share tile (1, 1), and the third lies in row 0, so it has to move
    // ahead of the first.
    cases.back().lines = {{{5.5f, 7.5f}, {6.5f, 6.5f}}, {{900.5f, 990.5f}, {901.5f, 991.5f}},
                          {{450.5f, 3.5f}, {453.5f, 2.5f}}, {{6.25f, 7.0f}, {5.0f, 6.0f}}};
    for (const auto& c : cases) {
        Tiles t(kLevelScalar, c.side);
        t.make_tiles_analytic_aa(kLevelScalar, c.lines, c.side, c.side);
        // The reference is copied before sort_tiles runs, so both sorts start from the same
        // unsorted buffer.
        auto want = t.tile_buf;
        std::sort(want.begin(), want.end());
        ASSERT_GE(want.size(), c.at_least) << c.name;
        t.sort_tiles();
        EXPECT_EQ(t.tile_buf, want) << c.name;
    }
}

// The sink is a plain function and cannot capture, hence the global list. It keeps pointers and
// not copies, so a message must still exist when it is checked.
std::vector<const char*> g_warnings;
void keep_warning(const char*, const char* message) { g_warnings.push_back(message); }

TEST(Tiles, PathPastTheTileLimitIsDropped) {
    // A line between infinite points spans every tile of every row (256 on a
    // 64 × 64 canvas); with the limit lowered to 1,000 tiles three such lines
    // are tiled and four drop the whole path, culled windings included.
    constexpr float inf = std::numeric_limits<float>::infinity();
    const Line span_all{{-inf, -inf}, {inf, inf}};
    const Line left{{-8, 2}, {-4, 10}};
    struct Case {
        const char* name;
        int spanning;
        bool with_culled;
        std::size_t tiles;
        bool dropped;
    };
    const Case cases[] = {
        {"three lines fit", 3, false, 768, false},
        {"four lines pass the limit", 4, false, 0, true},
        {"culled geometry goes with the path", 4, true, 0, true},
        {"one line fits beside culled geometry", 1, true, 256, false},
    };
    // Three spanning lines make 3 × 256 = 768 tiles and fit; four would make 1,024.
    testing_hooks::set_max_path_tiles(1000);
    log::set_warning_sink(keep_warning);
    for (const auto& c : cases) {
        g_warnings.clear();
        std::vector<Line> lines;
        // This line makes no tiles of its own, which is why the count stays 256 beside a single
        // spanning line.
        if (c.with_culled) lines.push_back(left);
        for (int i = 0; i < c.spanning; ++i) lines.push_back(span_all);
        Tiles t(kLevelScalar, 64);
        const bool culled = t.make_tiles_analytic_aa(kLevelScalar, lines, 64, 64);
        EXPECT_EQ(t.size(), c.tiles) << c.name;
        // Spanning lines start left of the canvas, so a kept path is culled.
        EXPECT_EQ(culled, !c.dropped) << c.name;
        EXPECT_EQ(t.windings.culled, !c.dropped) << c.name;
        if (c.dropped) {
            // Every word of the active bits must be zero again, or a dropped path would still
            // leave windings behind.
            EXPECT_EQ(std::count(t.windings.active.begin(), t.windings.active.end(), 0u),
                      std::ptrdiff_t(t.windings.active.size())) << c.name;
            ASSERT_EQ(g_warnings.size(), 1u) << c.name;
            EXPECT_STREQ(g_warnings[0], kTooManyTilesWarning);
        } else {
            EXPECT_TRUE(g_warnings.empty()) << c.name;
        }
    }
    log::set_warning_sink(nullptr);
    testing_hooks::set_max_path_tiles(0);
}

TEST(Tiles, SortOrderIsRowColumnLine) {
    const std::vector<Line> lines = {{{13, 13}, {1, 1}}, {{2, 14}, {3, 1}}, {{9, 2}, {9, 6}}};
    Tiles t(kLevelScalar, 16);
    t.make_tiles_analytic_aa(kLevelScalar, lines, 16, 16);
    t.sort_tiles();
    const auto s = t.iter();
    // Strictly less, so no two tiles may compare equal. The first two lines both have an end in
    // tile (0, 0), and something beyond row and column must order their tiles there.
    for (std::size_t i = 1; i < s.size(); ++i) EXPECT_LT(s[i - 1], s[i]);
    EXPECT_EQ(s.front().y, 0);
    EXPECT_EQ(s.front().x, 0);
}

// Both readers are tried on the same container: the first fault leaves it unsorted, so the second
// call must fault as well, with its own message.
TEST(Tiles, ReadingUnsortedTilesIsAnInternalFault) {
    const Line l{{1, 1}, {9, 9}};
    Tiles t(kLevelScalar, 16);
    t.make_tiles_analytic_aa(kLevelScalar, std::span(&l, 1), 16, 16);
    try {
        (void)t.iter();
        FAIL();
    } catch (const InternalFault& f) {
        EXPECT_STREQ(f.what(), "attempted to call `iter` before sorting the tile container.");
    }
    try {
        (void)t.get(0);
        FAIL();
    } catch (const InternalFault& f) {
        EXPECT_STREQ(f.what(), "attempted to call `get` before sorting the tile container.");
    }
}

}  // namespace
}  // namespace sprent_common::tile
