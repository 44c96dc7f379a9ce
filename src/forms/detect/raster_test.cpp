// Boxes and rules found in page pixels: refusals, the dark rule against the
// local mean, long runs, box regions with and without print, rules and end
// ticks, the caps, and the conversion to points.
#include "forms/detect/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <random>
#include <string>
#include <vector>

namespace dovel_forms::detect::raster {
namespace {

// A white RGBA page image to draw grey rectangles on.
struct RasterCanvas {
    std::uint32_t w, h;
    std::vector<std::uint8_t> px;
    RasterCanvas(std::uint32_t width, std::uint32_t height) : w(width), h(height), px(std::size_t(width) * height * 4, 255) {}
    void set(std::int64_t x, std::int64_t y, std::uint8_t grey, std::uint8_t alpha = 255) {
        if (x < 0 || y < 0 || x >= std::int64_t(w) || y >= std::int64_t(h)) return;
        std::uint8_t* p = &px[(std::size_t(y) * w + std::size_t(x)) * 4];
        p[0] = p[1] = p[2] = grey;
        p[3] = alpha;
    }
    // Fills [x0, x1) x [y0, y1).
    void fill(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, std::uint8_t grey = 0,
              std::uint8_t alpha = 255) {
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = x0; x < x1; ++x) set(x, y, grey, alpha);
    }
    // The outline of [x0, x1) x [y0, y1), `t` pixels thick, inside it.
    void outline(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, std::int64_t t = 2,
                 std::uint8_t grey = 0, std::uint8_t alpha = 255) {
        fill(x0, y0, x1, y0 + t, grey, alpha);
        fill(x0, y1 - t, x1, y1, grey, alpha);
        fill(x0, y0, x0 + t, y1, grey, alpha);
        fill(x1 - t, y0, x1, y1, grey, alpha);
    }
    Shapes shapes(double scale) const { return raster::shapes(px, w, h, scale); }
};

void expect_near(const std::array<double, 4>& got, const std::array<double, 4>& want, const std::string& what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << what << " coordinate " << i;
}

TEST(RasterShapes, RefusesUnusableImages) {
    // An 8 x 8 outline at the smallest scale gives one box; each change
    // below refuses the image and gives nothing.
    RasterCanvas base(8, 8);
    base.outline(0, 0, 8, 8, 1);
    ASSERT_EQ(base.shapes(0.25).boxes.size(), 1u);
    ASSERT_EQ(base.shapes(20).boxes.size(), 0u);  // found nothing, not refused: the regions are too small

    RasterCanvas narrow(7, 8), low(8, 7);
    narrow.outline(0, 0, 7, 8, 1);
    low.outline(0, 0, 8, 7, 1);
    EXPECT_TRUE(narrow.shapes(0.25).boxes.empty());
    EXPECT_TRUE(low.shapes(0.25).boxes.empty());

    RasterCanvas box(400, 200);
    box.outline(50, 70, 350, 130);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double scale;
        std::size_t boxes;
    };
    for (const Case c : {Case{2, 1}, {0.2, 0}, {25, 0}, {0.2499, 0}, {20.0001, 0}, {nan, 0}, {inf, 0}, {-inf, 0}, {-2, 0}})
        EXPECT_EQ(box.shapes(c.scale).boxes.size(), c.boxes) << "scale " << c.scale;
    std::vector<std::uint8_t> bytes = box.px;
    bytes.pop_back();
    EXPECT_TRUE(shapes(bytes, box.w, box.h, 2).boxes.empty()) << "one byte short";
    bytes.push_back(255);
    bytes.push_back(255);
    EXPECT_TRUE(shapes(bytes, box.w, box.h, 2).boxes.empty()) << "one byte long";
    EXPECT_TRUE(shapes({}, 0, 0, 2).boxes.empty());
    EXPECT_TRUE(shapes(box.px, 0xFFFFFFFFu, 0xFFFFFFFFu, 2).boxes.empty()) << "sizes whose product overflows";
}

TEST(RasterShapes, PixelLimit) {
    // 12,000,000 pixels are examined, one more row is refused.
    for (const auto& [h, boxes] : {std::pair{4000u, 1u}, {4001u, 0u}}) {
        RasterCanvas c(3000, h);
        c.outline(100, 100, 400, 160);
        EXPECT_EQ(c.shapes(2).boxes.size(), boxes) << h << " rows";
    }
}

TEST(RasterShapes, DarkRuleAndTransparency) {
    // A 2-pixel outline in one grey (and alpha) on a background of another:
    // found when its pixels count as dark.
    struct Case {
        std::uint8_t line, background, alpha;
        bool found;
    };
    const Case cases[] = {
        {0, 255, 255, true},      // black
        {95, 255, 255, true},     // below the fixed level
        {190, 255, 255, true},    // 5 x 190 < 4 x mean(about 250 at the corners)
        {200, 255, 255, false},   // 1000 is not below 4 x 249 where the corner darkens the window
        {210, 255, 255, false},   // 1050 is not below 4 x 255
        {95, 100, 255, true},     // below the fixed level whatever the mean
        {200, 220, 255, false},   // not clearly darker than its surroundings
        {150, 200, 255, true},    // clearly darker than a grey background
        {0, 255, 0, false},       // fully transparent counts as white
        {0, 255, 128, true},      // half transparent black: lightness 127
        {0, 255, 60, true},       // lightness 195: clearly darker than white
        {0, 255, 40, false},      // lightness 215 on white is not dark enough
    };
    for (const auto& c : cases) {
        RasterCanvas img(400, 200);
        img.fill(0, 0, 400, 200, c.background);
        img.outline(50, 70, 350, 130, 2, c.line, c.alpha);
        EXPECT_EQ(img.shapes(2).boxes.size(), c.found ? 1u : 0u)
            << "line " << int(c.line) << " on " << int(c.background) << " alpha " << int(c.alpha);
    }
    // Colours by their lightness: pure blue is dark, yellow is not.
    RasterCanvas blue(400, 200), yellow(400, 200);
    for (auto* c : {&blue, &yellow}) c->outline(50, 70, 350, 130);
    for (std::size_t i = 0; i < blue.px.size(); i += 4)
        if (blue.px[i] == 0) {
            blue.px[i + 2] = 255;
            yellow.px[i] = yellow.px[i + 1] = 255;
        }
    EXPECT_EQ(blue.shapes(2).boxes.size(), 1u);
    EXPECT_EQ(yellow.shapes(2).boxes.size(), 0u);
}

TEST(RasterShapes, DarkMaskMatchesDirectWindowMeans) {
    // The sliding sums against the window means counted directly, on small
    // random images with radii up to past their size (windows clipped).
    std::mt19937 rng(7);
    for (const auto& [w, h, r] : {std::tuple{9u, 8u, 2u}, {31u, 17u, 5u}, {40u, 30u, 200u}, {64u, 9u, 12u}, {1u, 50u, 3u}}) {
        std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
        for (auto& b : px) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 256 : 150 + rng() % 106);
        const auto got = detail::dark_mask(px, w, h, r);
        ASSERT_EQ(got.size(), std::size_t(w) * h);
        std::vector<unsigned> light(std::size_t(w) * h), row_mean(std::size_t(w) * h);
        for (std::size_t i = 0; i < light.size(); ++i) {
            const auto* p = &px[4 * i];
            light[i] = std::min(255u, ((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8) + 255u - p[3]);
        }
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                unsigned sum = 0, count = 0;
                for (std::int64_t xx = x - r; xx <= x + r; ++xx)
                    if (xx >= 0 && xx < w) sum += light[y * w + xx], ++count;
                row_mean[y * w + x] = sum / count;
            }
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                unsigned sum = 0, count = 0;
                for (std::int64_t yy = y - r; yy <= y + r; ++yy)
                    if (yy >= 0 && yy < h) sum += row_mean[yy * w + x], ++count;
                const unsigned mean = sum / count, l = light[y * w + x];
                const bool dark = l < 96 || (5 * l < 4 * mean && l < 224);
                ASSERT_EQ(got[y * w + x], dark ? 1 : 0) << w << "x" << h << " r " << r << " at " << x << "," << y;
            }
    }
}

// One row of a mask from a picture: '#' dark, '.' light.
std::vector<std::uint8_t> raster_row(const std::string& s) {
    std::vector<std::uint8_t> m;
    for (char c : s) m.push_back(c == '#' ? 1 : 0);
    return m;
}

TEST(RasterRuns, GapsLengthAndDarkness) {
    struct Case {
        const char* mask;
        unsigned length, gap;
        const char* kept;
    };
    const Case cases[] = {
        {"..####..", 4, 1, "..####.."},
        {"..###...", 4, 1, "........"},            // too short
        {"##.##.##", 4, 1, "########"},            // gaps of one bridged, 6 of 8 dark
        {"##..##..", 4, 1, "........"},            // gaps of two break it into short runs
        {"##..##..", 4, 2, "........"},            // bridged, but only 4 of 6 dark
        {"###..###", 4, 2, "########"},            // 6 of 8 dark: three quarters
        {"#.#.#.#.#", 3, 1, "........."},          // half dark
        {"####....####", 4, 3, "####....####"},    // a gap of four splits
        {"####...####", 4, 3, "..........."},      // bridged, 8 of 11 dark is under 3/4
        {"#####...####", 4, 3, "############"},    // 9 of 12 dark
        {"#", 1, 1, "#"},
        {"", 1, 1, ""},
    };
    for (const auto& c : cases) {
        const auto m = raster_row(c.mask);
        const std::string want = c.kept;
        const auto n = static_cast<std::uint32_t>(m.size());
        const auto across = runs(m, n, n ? 1 : 0, c.length, c.gap, true);
        const auto down = runs(m, n ? 1 : 0, n, c.length, c.gap, false);
        EXPECT_EQ(across, raster_row(want)) << c.mask << " length " << c.length << " gap " << c.gap;
        EXPECT_EQ(down, raster_row(want)) << c.mask << " (as a column)";
        const auto wrong_axis = runs(m, n, n ? 1 : 0, c.length, c.gap, false);
        if (c.length > 1) {
            EXPECT_EQ(wrong_axis, std::vector<std::uint8_t>(m.size(), 0)) << c.mask;
        }
    }
    EXPECT_TRUE(runs(raster_row("###"), 2, 2, 1, 1, true).empty()) << "a mask of another length";
    // A huge gap bridges everything without overflowing.
    EXPECT_EQ(runs(raster_row("#.......#"), 9, 1, 1, 0xFFFFFFFFu, true), raster_row("........."));
    EXPECT_EQ(runs(raster_row("###.###"), 7, 1, 1, 0xFFFFFFFFu, true), raster_row("#######"));
}

TEST(RasterShapes, OutlineGivesItsInside) {
    // A 300 x 60 outline, 2 pixels thick, at 2 pixels per point: the free
    // inside (past the widened line mask) widened by 2, in points; its top
    // and bottom edges end in vertical strokes and are no rules.
    RasterCanvas c(400, 200);
    c.outline(50, 70, 350, 130);
    const auto got = c.shapes(2);
    ASSERT_EQ(got.boxes.size(), 1u);
    expect_near(got.boxes[0], {51 / 2.0, (200 - 129) / 2.0, 349 / 2.0, (200 - 71) / 2.0}, "box");
    EXPECT_TRUE(got.rules.empty());
}

TEST(RasterShapes, BoxRegionSizes) {
    // Outlines of a given outer size at scale 1 (smallest region 4, tallest
    // 120): the inside is the outer size less 2 x (2 + 1) pixels.
    struct Case {
        int w, h;
        double scale;
        std::size_t boxes;
    };
    const Case cases[] = {
        {10, 10, 1, 1},    // inside 4 x 4
        {9, 10, 1, 0},     // 3 wide
        {10, 9, 1, 0},     // 3 high
        {100, 126, 1, 1},  // 120 high
        {100, 127, 1, 0},  // 121 high
        {100, 127, 1.01, 1},
        {300, 60, 2, 1},
    };
    for (const auto& k : cases) {
        RasterCanvas c(400, 300);
        c.outline(20, 20, 20 + k.w, 20 + k.h);
        EXPECT_EQ(c.shapes(k.scale).boxes.size(), k.boxes) << k.w << "x" << k.h << " at " << k.scale;
    }
    // An L-shaped outline encloses a region filling under three quarters of
    // its bounding box: nothing.
    RasterCanvas l(400, 300);
    l.fill(20, 20, 220, 22);
    l.fill(20, 20, 22, 220);
    l.fill(20, 218, 220, 220);
    l.fill(218, 150, 220, 220);
    l.fill(80, 150, 220, 152);
    l.fill(80, 20, 82, 152);
    EXPECT_TRUE(l.shapes(1).boxes.empty());
}

TEST(RasterShapes, PrintInsideBoxes) {
    // A 200 x 70 box with a label in its top rows at scale 2 (band height
    // 24, band width 80): only the free lower band comes back.
    RasterCanvas c(400, 200);
    c.outline(50, 50, 250, 120);
    for (int x = 60; x < 160; x += 6) c.fill(x, 56, x + 3, 66);  // letters, rows 56..65
    auto got = c.shapes(2);
    ASSERT_EQ(got.boxes.size(), 1u);
    // Region: x 53..246, y 53..116; last inked row 65; band rows 66..116;
    // top = 66 + g (2), bottom = region bottom 117 + e (2).
    expect_near(got.boxes[0], {51 / 2.0, (200 - 119) / 2.0, 249 / 2.0, (200 - 68) / 2.0}, "lower band");

    // The same label across a box too low for a row band and too narrow
    // for a column band: nothing.
    RasterCanvas low(400, 200);
    low.outline(50, 50, 180, 80);
    for (int x = 60; x < 160; x += 6) low.fill(x, 56, x + 3, 66);
    EXPECT_TRUE(low.shapes(2).boxes.empty());

    // Print down the left of a tall narrow box whose rows are all inked:
    // the free column band on the right.
    RasterCanvas col(400, 300);
    col.outline(50, 50, 250, 250);
    for (int y = 55; y < 245; y += 5) col.fill(56, y, 60, y + 3);
    for (int y = 55; y < 245; y += 5) col.fill(63, y, 66, y + 3);
    got = col.shapes(2);
    ASSERT_EQ(got.boxes.size(), 1u);
    // Region x 53..246, inked columns up to 65: band columns 66..246,
    // left = 66 + 2, right = 247 + 2; y widened 51..249.
    expect_near(got.boxes[0], {68 / 2.0, (300 - 249) / 2.0, 249 / 2.0, (300 - 51) / 2.0}, "right band");

    // A small square (at most 24 x 2 = 48 pixels each way) with a mark
    // inside gives nothing; empty, it is a box.
    RasterCanvas check(200, 200), empty(200, 200);
    check.outline(50, 50, 90, 90);
    empty.outline(50, 50, 90, 90);
    check.fill(62, 62, 76, 76);
    EXPECT_TRUE(check.shapes(2).boxes.empty());
    EXPECT_EQ(empty.shapes(2).boxes.size(), 1u);

    // A faint speck (one dark pixel a row) is not print.
    RasterCanvas speck(400, 200);
    speck.outline(50, 50, 250, 120);
    for (int y = 60; y < 100; ++y) speck.set(100, y, 0);
    got = speck.shapes(2);
    ASSERT_EQ(got.boxes.size(), 1u);
    expect_near(got.boxes[0], {51 / 2.0, (200 - 119) / 2.0, 249 / 2.0, (200 - 51) / 2.0}, "speck");
}

TEST(RasterShapes, CutOffBoxAndCombRow) {
    RasterCanvas cut(400, 200);
    cut.outline(-20, 50, 200, 120);  // its left side lies off the image
    EXPECT_TRUE(cut.shapes(2).boxes.empty());

    // A comb: ten cells of 20 x 30 pixels sharing their walls, left to right.
    RasterCanvas comb(400, 200);
    for (int i = 0; i < 10; ++i) comb.outline(40 + 20 * i, 80, 62 + 20 * i, 110);
    const auto got = comb.shapes(2);
    ASSERT_EQ(got.boxes.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        // Inside of cell i: x 42+20i+1 .. 60+20i-1, y 83..106.
        expect_near(got.boxes[i], {(41 + 20 * i) / 2.0, (200 - 109) / 2.0, (61 + 20 * i) / 2.0, (200 - 81) / 2.0},
                    "cell " + std::to_string(i));
    }
    EXPECT_TRUE(got.rules.empty()) << "the comb's top and bottom end in its walls";
}

TEST(RasterShapes, Rules) {
    // Horizontal lines at scale 2 (rule length 40, thickness 6, edge
    // distance 4, run gap 2) on a 400 x 200 image.
    struct Case {
        const char* what;
        int x0, y0, length, thick;
        int tick_left, tick_right;  // heights of vertical strokes up from each end
        std::size_t rules;
    };
    const Case cases[] = {
        {"200 long, 2 thick", 100, 100, 200, 2, 0, 0, 1},
        {"39 long", 100, 100, 39, 2, 0, 0, 0},
        {"40 long", 100, 100, 40, 2, 0, 0, 1},
        {"6 thick", 100, 100, 200, 6, 0, 0, 1},
        {"8 thick", 100, 100, 200, 8, 0, 0, 0},
        {"tick at one end", 100, 100, 200, 2, 20, 0, 1},
        {"ticks at both ends", 100, 100, 200, 2, 20, 20, 0},
        {"short ticks are no strokes", 100, 100, 200, 2, 5, 5, 1},
        {"at the top edge", 100, 0, 200, 2, 0, 0, 0},
        {"mean row 3.5", 100, 3, 200, 2, 0, 0, 0},
        {"mean row 4.5", 100, 4, 200, 2, 0, 0, 1},
        {"mean row 195.5", 100, 195, 200, 2, 0, 0, 1},
        {"at the bottom edge", 100, 198, 200, 2, 0, 0, 0},
    };
    for (const auto& k : cases) {
        RasterCanvas c(400, 200);
        c.fill(k.x0, k.y0, k.x0 + k.length, k.y0 + k.thick);
        if (k.tick_left) c.fill(k.x0, k.y0 - k.tick_left, k.x0 + 2, k.y0);
        if (k.tick_right) c.fill(k.x0 + k.length - 2, k.y0 - k.tick_right, k.x0 + k.length, k.y0);
        const auto got = c.shapes(2);
        ASSERT_EQ(got.rules.size(), k.rules) << k.what;
        EXPECT_TRUE(got.boxes.empty()) << k.what;
        if (k.rules && !k.tick_left) {
            const double y = (200 - (k.y0 + (k.thick - 1) / 2.0)) / 2.0;
            expect_near(got.rules[0], {k.x0 / 2.0, y, (k.x0 + k.length) / 2.0, y}, k.what);
        }
    }
}

TEST(RasterShapes, DashedLines) {
    // Dashes of `on` dark pixels and `off` light ones at scale 2 (gap 2).
    struct Case {
        int on, off;
        std::size_t rules;
    };
    for (const Case k : {Case{6, 2, 1}, {6, 3, 0}, {5, 2, 0}, {9, 1, 1}}) {
        RasterCanvas c(400, 200);
        for (int x = 100; x < 300; x += k.on + k.off) c.fill(x, 100, std::min(x + k.on, 300), 102);
        EXPECT_EQ(c.shapes(2).rules.size(), k.rules) << k.on << " on " << k.off << " off";
    }
}

TEST(RasterShapes, BoxesThenRulesInPoints) {
    // Both kinds on one page: boxes first in scan order, then rules.
    RasterCanvas c(600, 400);
    c.outline(300, 40, 500, 100);
    c.outline(40, 60, 200, 120);
    c.fill(50, 300, 450, 302);
    const auto got = c.shapes(4);
    ASSERT_EQ(got.boxes.size(), 2u);
    ASSERT_EQ(got.rules.size(), 1u);
    // At scale 4 the margin is 3 and the widened walls end 3 pixels in.
    expect_near(got.boxes[0], {300 / 4.0, (400 - 100) / 4.0, 500 / 4.0, (400 - 40) / 4.0}, "first box");
    expect_near(got.boxes[1], {40 / 4.0, (400 - 120) / 4.0, 200 / 4.0, (400 - 60) / 4.0}, "second box");
    expect_near(got.rules[0], {50 / 4.0, (400 - 300.5) / 4.0, 450 / 4.0, (400 - 300.5) / 4.0}, "rule");
}

TEST(RasterShapes, CapsAndHardImages) {
    // A grid of 70 x 60 cells at scale 1: the first 4,000 in scan order.
    RasterCanvas grid(720, 620);
    for (int i = 0; i <= 70; ++i) grid.fill(5 + 10 * i, 5, 6 + 10 * i, 606);
    for (int j = 0; j <= 60; ++j) grid.fill(5, 5 + 10 * j, 706, 6 + 10 * j);
    auto got = grid.shapes(1);
    ASSERT_EQ(got.boxes.size(), kMaxBoxes);
    // Cell 3,999 is row 57, column 9: inside x 97..103, y 577..583, widened by 2.
    expect_near(got.boxes.back(), {95, 620.0 - 586, 106, 620.0 - 575}, "last box");
    EXPECT_TRUE(got.rules.empty());

    // One-pixel stripes across: every dark row is a thin rule, up to the cap.
    RasterCanvas across(20, 9000);
    for (int y = 0; y < 9000; y += 2) across.fill(0, y, 20, y + 1);
    got = across.shapes(1);
    EXPECT_EQ(got.rules.size(), kMaxRules);
    EXPECT_TRUE(got.boxes.empty());
    // Stripes down and an all-black page: no boxes, no rules.
    RasterCanvas down(300, 300), black(300, 300);
    for (int x = 0; x < 300; x += 2) down.fill(x, 0, x + 1, 300);
    black.fill(0, 0, 300, 300);
    for (const auto* c : {&down, &black}) {
        got = c->shapes(2);
        EXPECT_TRUE(got.boxes.empty());
        EXPECT_TRUE(got.rules.empty());
    }
}

TEST(RasterShapes, LatticeOfSpecksAtThePixelLimit) {
    // A dark pixel in the middle of every 3 x 3 cell, at the smallest scale
    // (every dark pixel a run of its own): the free corners between the
    // widened specks are 1.3 million regions of 2 x 2 pixels; the first
    // 4,000 are kept.
    RasterCanvas c(4000, 3000);
    for (std::uint32_t y = 1; y < c.h; y += 3)
        for (std::uint32_t x = 1; x < c.w; x += 3) c.set(x, y, 0);
    const auto got = c.shapes(0.25);
    ASSERT_EQ(got.boxes.size(), kMaxBoxes);
    // The first off the border is x 2..3, y 2..3, widened by 2 pixels.
    expect_near(got.boxes[0], {0, (3000.0 - 6) * 4, 6 * 4, 3000.0 * 4}, "first box");
    expect_near(got.boxes[1], {3 * 4, (3000.0 - 6) * 4, 9 * 4, 3000.0 * 4}, "second box");
}

TEST(RasterShapes, NoiseAtThePixelLimitIsBounded) {
    RasterCanvas c(4000, 3000);
    std::mt19937 rng(11);
    for (std::size_t i = 0; i < c.px.size(); i += 4) c.px[i] = c.px[i + 1] = c.px[i + 2] = std::uint8_t(rng());
    const auto got = c.shapes(1);
    EXPECT_LE(got.boxes.size(), kMaxBoxes);
    EXPECT_LE(got.rules.size(), kMaxRules);
    for (const auto& b : got.boxes) {
        EXPECT_LE(b[0], b[2]);
        EXPECT_LE(b[1], b[3]);
    }
}


// A direct reading of the shape rules, pixel by pixel: the local mean by
// integer division, regions filled with a stack of pixels and examined as
// each is complete (later regions still unlabelled), rule pieces filled
// over a visited mask. `shapes` must find exactly what it finds.
namespace raster_reference {


using RasterLengths = detail::Lengths;
RasterLengths raster_lengths(double s) { return detail::lengths(s); }

// A multiplier m with floor(a / c) == (a * m) >> 32 for every a below 2^17
// and every count c up to 401 (the widest window): m = ceil(2^32 / c).
std::uint64_t raster_reciprocal(std::uint64_t c) { return ((std::uint64_t(1) << 32) + c - 1) / c; }

void raster_runs_into(const std::uint8_t* mask, std::uint32_t w, std::uint32_t h, unsigned run_length,
                      unsigned run_gap, bool horizontal, std::uint8_t* out) {
    const std::uint64_t reach = std::uint64_t(run_gap) + 1;
    const auto keep = [&](std::uint64_t length, std::uint64_t dark) {
        return length >= run_length && 4 * dark >= 3 * length;
    };
    if (horizontal) {
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* row = mask + std::size_t(y) * w;
            std::uint8_t* o = out + std::size_t(y) * w;
            bool open = false;
            std::uint32_t start = 0, last = 0;
            std::uint64_t dark = 0;
            for (std::uint32_t x = 0; x < w; ++x) {
                if (!row[x]) continue;
                if (open && x - last <= reach) {
                    last = x;
                    ++dark;
                    continue;
                }
                if (open && keep(std::uint64_t(last) - start + 1, dark))
                    std::memset(o + start, 1, std::size_t(last) - start + 1);
                open = true;
                start = last = x;
                dark = 1;
            }
            if (open && keep(std::uint64_t(last) - start + 1, dark))
                std::memset(o + start, 1, std::size_t(last) - start + 1);
        }
        return;
    }
    // Columns are followed together row by row, each with its open run.
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> start(w, kNone), last(w, 0), dark(w, 0);
    const auto close = [&](std::uint32_t x) {
        if (start[x] == kNone) return;
        const std::uint64_t length = std::uint64_t(last[x]) - start[x] + 1;
        if (keep(length, dark[x]))
            for (std::uint32_t y = start[x]; y <= last[x]; ++y) out[std::size_t(y) * w + x] = 1;
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = mask + std::size_t(y) * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            if (!row[x]) continue;
            if (start[x] != kNone && y - last[x] <= reach) {
                last[x] = y;
                ++dark[x];
                continue;
            }
            close(x);
            start[x] = last[x] = y;
            dark[x] = 1;
        }
    }
    for (std::uint32_t x = 0; x < w; ++x) close(x);
}

// Lightness of every pixel, transparent ones counted as white.
void raster_lightness(const std::uint8_t* rgba, std::size_t n, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = rgba + 4 * i;
        const unsigned l = (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
        out[i] = static_cast<std::uint8_t>(std::min(255u, l + 255u - p[3]));
    }
}

// The dark mask: a pixel darker than a fixed level, or clearly darker than
// the mean of the (2r+1)^2 window around it (clipped to the image), taken
// as the mean of the row means of the window's rows.
void raster_dark(const std::uint8_t* light, std::uint32_t w, std::uint32_t h, unsigned r, std::uint8_t* dark) {
    const std::size_t n = std::size_t(w) * h;
    std::vector<std::uint8_t> row_mean(n);
    std::vector<std::uint64_t> across(w);
    for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint64_t lo = x > r ? x - r : 0;
        const std::uint64_t hi = std::min<std::uint64_t>(std::uint64_t(x) + r, w - 1);
        across[x] = raster_reciprocal(hi - lo + 1);
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = light + std::size_t(y) * w;
        std::uint8_t* o = row_mean.data() + std::size_t(y) * w;
        std::uint32_t sum = 0;
        const std::uint32_t first = std::min<std::uint64_t>(r, w - 1);
        for (std::uint32_t x = 0; x <= first; ++x) sum += row[x];
        for (std::uint32_t x = 0; x < w; ++x) {
            if (x > 0) {
                if (std::uint64_t(x) + r < w) sum += row[x + r];
                if (x > r) sum -= row[x - r - 1];
            }
            o[x] = static_cast<std::uint8_t>((sum * across[x]) >> 32);
        }
    }
    std::vector<std::uint32_t> column(w, 0);
    const std::uint32_t first = std::min<std::uint64_t>(r, h - 1);
    for (std::uint32_t y = 0; y <= first; ++y) {
        const std::uint8_t* m = row_mean.data() + std::size_t(y) * w;
        for (std::uint32_t x = 0; x < w; ++x) column[x] += m[x];
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        if (y > 0) {
            if (std::uint64_t(y) + r < h) {
                const std::uint8_t* m = row_mean.data() + (std::size_t(y) + r) * w;
                for (std::uint32_t x = 0; x < w; ++x) column[x] += m[x];
            }
            if (y > r) {
                const std::uint8_t* m = row_mean.data() + (std::size_t(y) - r - 1) * w;
                for (std::uint32_t x = 0; x < w; ++x) column[x] -= m[x];
            }
        }
        const std::uint64_t lo = y > r ? y - r : 0;
        const std::uint64_t hi = std::min<std::uint64_t>(std::uint64_t(y) + r, h - 1);
        const std::uint64_t down = raster_reciprocal(hi - lo + 1);
        const std::uint8_t* row = light + std::size_t(y) * w;
        std::uint8_t* o = dark + std::size_t(y) * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            const unsigned mean = static_cast<unsigned>((column[x] * down) >> 32);
            const unsigned l = row[x];
            o[x] = (l < 96 || (5 * l < 4 * mean && l < 224)) ? 1 : 0;
        }
    }
}

struct RasterRegion {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding box, ends exclusive
    std::uint64_t pixels = 0;
    bool border = false;
};

// The box a region gives, in pixels [x0 y0 x1 y1], or false when it gives none.
bool raster_region_box(const RasterRegion& g, std::uint32_t label, const std::uint32_t* labels,
                       const std::uint8_t* dark, std::uint32_t w, std::uint32_t h, const RasterLengths& k,
                       std::vector<std::uint32_t>& row_ink, std::vector<std::uint32_t>& col_ink,
                       std::array<std::uint32_t, 4>& box) {
    const std::uint32_t rw = g.x1 - g.x0, rh = g.y1 - g.y0;
    if (rw < k.smallest || rh < k.smallest || rh > k.tallest || g.border) return false;
    if (4 * g.pixels < 3 * std::uint64_t(rw) * rh) return false;

    row_ink.assign(rh, 0);
    col_ink.assign(rw, 0);
    for (std::uint32_t y = g.y0; y < g.y1; ++y) {
        const std::size_t base = std::size_t(y) * w;
        for (std::uint32_t x = g.x0; x < g.x1; ++x) {
            const std::size_t i = base + x;
            if (dark[i] && (labels[i] == label || labels[i] == 0)) {
                ++row_ink[y - g.y0];
                ++col_ink[x - g.x0];
            }
        }
    }
    return detail::band_box(row_ink, col_ink, {g.x0, g.y0, g.x1, g.y1}, w, h, k, box);
}

Shapes raster_shapes(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h, double s) {
    if (w < kMinSide || h < kMinSide) return {};
    if (!std::isfinite(s) || s < kMinScale || s > kMaxScale) return {};
    const std::uint64_t n64 = std::uint64_t(w) * h;
    if (n64 > kMaxPixels || rgba.size() != n64 * 4) return {};
    const std::size_t n = static_cast<std::size_t>(n64);
    const RasterLengths k = raster_lengths(s);

    std::vector<std::uint8_t> dark(n);
    {
        std::vector<std::uint8_t> light(n);
        raster_lightness(rgba.data(), n, light.data());
        raster_dark(light.data(), w, h, k.radius, dark.data());
    }
    std::vector<std::uint8_t> across(n, 0), down(n, 0);
    raster_runs_into(dark.data(), w, h, k.run_length, k.gap, true, across.data());
    raster_runs_into(dark.data(), w, h, k.run_length, k.gap, false, down.data());

    // The line mask widened by one pixel each way.
    std::vector<std::uint8_t> lines(n, 0);
    {
        std::vector<std::uint8_t> line(n);
        for (std::size_t i = 0; i < n; ++i) line[i] = across[i] | down[i];
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* l = line.data() + std::size_t(y) * w;
            const std::uint8_t* up = y > 0 ? l - w : l;
            const std::uint8_t* below = y + 1 < h ? l + w : l;
            std::uint8_t* o = lines.data() + std::size_t(y) * w;
            for (std::uint32_t x = 0; x < w; ++x) o[x] = l[x] | up[x] | below[x];
            for (std::uint32_t x = 1; x < w; ++x) o[x] |= l[x - 1];
            for (std::uint32_t x = 0; x + 1 < w; ++x) o[x] |= l[x + 1];
        }
    }

    // Regions: the 4-connected areas outside the widened line mask, filled
    // span by span in index order of their first pixel and numbered from 1.
    // A region is examined with the pixels of later regions still
    // unlabelled, so the print of those counts as ink in its box.
    Shapes out;
    std::vector<std::array<std::uint32_t, 4>> boxes;
    {
        std::vector<std::uint32_t> labels(n, 0);
        struct Seed {
            std::uint32_t x, y;
        };
        std::vector<Seed> stack;
        std::vector<std::uint32_t> row_ink, col_ink;
        std::uint32_t next = 0;
        const std::uint8_t* wall = lines.data();
        std::uint32_t* lab = labels.data();
        for (std::uint32_t sy = 0; sy < h && boxes.size() < kMaxBoxes; ++sy) {
            for (std::uint32_t sx = 0; sx < w && boxes.size() < kMaxBoxes; ++sx) {
                const std::size_t si = std::size_t(sy) * w + sx;
                if (wall[si] || lab[si]) continue;
                const std::uint32_t label = ++next;
                RasterRegion g;
                g.x0 = w;
                g.y0 = h;
                stack.assign(1, Seed{sx, sy});
                while (!stack.empty()) {
                    const Seed p = stack.back();
                    stack.pop_back();
                    const std::size_t base = std::size_t(p.y) * w;
                    if (lab[base + p.x]) continue;
                    std::uint32_t xl = p.x, xr = p.x;
                    while (xl > 0 && !wall[base + xl - 1] && !lab[base + xl - 1]) --xl;
                    while (xr + 1 < w && !wall[base + xr + 1] && !lab[base + xr + 1]) ++xr;
                    std::fill(lab + base + xl, lab + base + xr + 1, label);
                    g.pixels += xr - xl + 1;
                    g.x0 = std::min(g.x0, xl);
                    g.x1 = std::max(g.x1, xr + 1);
                    g.y0 = std::min(g.y0, p.y);
                    g.y1 = std::max(g.y1, p.y + 1);
                    if (xl == 0 || xr + 1 == w || p.y == 0 || p.y + 1 == h) g.border = true;
                    // One seed for every free stretch of the rows above and below.
                    const auto seed_row = [&](std::uint32_t ny) {
                        const std::size_t nb = std::size_t(ny) * w;
                        bool in = false;
                        for (std::uint32_t x = xl; x <= xr; ++x) {
                            const bool free = !wall[nb + x] && !lab[nb + x];
                            if (free && !in) stack.push_back(Seed{x, ny});
                            in = free;
                        }
                    };
                    if (p.y > 0) seed_row(p.y - 1);
                    if (p.y + 1 < h) seed_row(p.y + 1);
                }
                std::array<std::uint32_t, 4> box{};
                if (raster_region_box(g, label, labels.data(), dark.data(), w, h, k, row_ink, col_ink, box))
                    boxes.push_back(box);
            }
        }
    }
    for (const auto& b : boxes)
        out.boxes.push_back({b[0] / s, (double(h) - b[3]) / s, b[2] / s, (double(h) - b[1]) / s});

    // Rules: the 8-connected pieces of the horizontal runs that are long,
    // thin, away from the top and bottom edges and not closed by vertical
    // strokes at both ends.
    std::vector<std::uint8_t>& seen = lines;  // reused as the visited mask
    std::fill(seen.begin(), seen.end(), 0);
    std::vector<std::uint32_t> stack;
    const auto any_down = [&](std::uint32_t ya, std::uint32_t yb, std::uint32_t xa, std::uint32_t xb) {
        for (std::uint32_t y = ya; y < yb; ++y)
            for (std::uint32_t x = xa; x <= xb; ++x)
                if (down[std::size_t(y) * w + x]) return true;
        return false;
    };
    for (std::size_t i = 0; i < n && out.rules.size() < kMaxRules; ++i) {
        if (!across[i] || seen[i]) continue;
        std::uint32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
        std::uint64_t pixels = 0, row_sum = 0;
        seen[i] = 1;
        stack.assign(1, static_cast<std::uint32_t>(i));
        while (!stack.empty()) {
            const std::uint32_t p = stack.back();
            stack.pop_back();
            const std::uint32_t x = p % w, y = p / w;
            ++pixels;
            row_sum += y;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
            const std::uint32_t xa = x > 0 ? x - 1 : x, xb = x + 1 < w ? x + 1 : x;
            const std::uint32_t ya = y > 0 ? y - 1 : y, yb = y + 1 < h ? y + 1 : y;
            for (std::uint32_t yy = ya; yy <= yb; ++yy)
                for (std::uint32_t xx = xa; xx <= xb; ++xx) {
                    const std::size_t q = std::size_t(yy) * w + xx;
                    if (across[q] && !seen[q]) {
                        seen[q] = 1;
                        stack.push_back(static_cast<std::uint32_t>(q));
                    }
                }
        }
        const double width = double(x1) + 1 - x0;
        if (width < k.rule_length) continue;
        if (double(pixels) / width > k.rule_thickness) continue;
        const double mean_row = double(row_sum) / double(pixels);
        if (mean_row < k.edge || mean_row > double(h) - k.edge) continue;
        const std::uint32_t ya = y0 > k.edge ? y0 - k.edge : 0;
        const auto yb = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(y1) + 1 + k.edge, h));
        const auto column_span = [&](std::uint32_t c) {
            const std::uint32_t a = c > k.edge ? c - k.edge : 0;
            const auto b = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(c) + k.edge, w - 1));
            return std::pair{a, b};
        };
        const auto [la, lb] = column_span(x0);
        const auto [ra, rb] = column_span(x1);
        if (any_down(ya, yb, la, lb) && any_down(ya, yb, ra, rb)) continue;
        const double y = (double(h) - mean_row) / s;
        out.rules.push_back({x0 / s, y, (double(x1) + 1) / s, y});
    }
    return out;
}


}  // namespace raster_reference

TEST(RasterShapes, SameShapesAsAPixelByPixelReading) {
    std::mt19937 rng(5);
    std::size_t boxes = 0, rules = 0;
    for (int iter = 0; iter < 400; ++iter) {
        const std::uint32_t w = 8 + rng() % 220, h = 8 + rng() % 220;
        RasterCanvas c(w, h);
        const int count = static_cast<int>(rng() % 30);
        for (int k = 0; k < count; ++k) {
            const int kind = static_cast<int>(rng() % 5);
            const std::int64_t x0 = std::int64_t(rng() % (w + 20)) - 10, y0 = std::int64_t(rng() % (h + 20)) - 10;
            const std::int64_t ww = 1 + rng() % 150, hh = 1 + rng() % 80, t = 1 + rng() % 3;
            const std::uint8_t grey = rng() % 3 ? 0 : std::uint8_t(rng());
            if (kind == 0) c.outline(x0, y0, x0 + ww, y0 + hh, t, grey);
            else if (kind == 1) c.fill(x0, y0, x0 + ww, y0 + t, grey);
            else if (kind == 2) c.fill(x0, y0, x0 + 2 + rng() % 4, y0 + 3 + rng() % 8, grey);
            else if (kind == 3) for (int i = 0; i < 200; ++i) c.set(x0 + rng() % 60, y0 + rng() % 60, std::uint8_t(rng()));
            else for (std::int64_t i = 0; i < ww; i += 4) c.fill(x0 + i, y0, x0 + i + 2, y0 + 6, grey);
        }
        if (rng() % 10 == 0)
            for (auto& b : c.px) b = rng() % 2 ? 255 : std::uint8_t(rng());
        for (std::size_t i = 3; i < c.px.size(); i += 4)
            if (rng() % 50 == 0) c.px[i] = std::uint8_t(rng());
        const double scales[] = {0.25, 0.5, 1, 1.3, 2, 3, 4.1666, 7, 20};
        const double s = scales[rng() % std::size(scales)];
        const auto got = c.shapes(s);
        const auto want = raster_reference::raster_shapes(c.px, w, h, s);
        ASSERT_EQ(got.boxes, want.boxes) << "image " << iter << ", " << w << "x" << h << " at " << s;
        ASSERT_EQ(got.rules, want.rules) << "image " << iter << ", " << w << "x" << h << " at " << s;
        boxes += want.boxes.size();
        rules += want.rules.size();
    }
    // The images hold enough of both to matter.
    EXPECT_GT(boxes, 1000u);
    EXPECT_GT(rules, 100u);
}

}  // namespace
}  // namespace dovel_forms::detect::raster
