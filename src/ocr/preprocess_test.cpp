/*
 * Checks the page clean-up with small synthetic images whose right result can be worked out by
 * hand. Helpers draw the images, read a level back and push points through an affine map; the
 * tests then run the full preprocess call with at most two switches on, or a single function from
 * step. Most checks look at the pixels that come out or at the map leading from them back to the
 * input. Pages given at 300 dpi are not resampled, so the step under test sees the drawn pixels
 * themselves.
 */
#include "ocr/preprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

namespace pre = dovel_ocr::preprocess;
using dovel_ocr::OcrImage;
using pre::Affine;
using pre::step::Turn;

// Fills every byte with the level, then sets each fourth byte, the alpha, to 255.
OcrImage solid(std::uint32_t w, std::uint32_t h, std::uint8_t grey) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, grey);
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return std::move(OcrImage::make(w, h, std::move(px)).value());
}

// An image from a function of (x, y) giving the grey level.
template <class F>
OcrImage drawn(std::uint32_t w, std::uint32_t h, F&& grey_at) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t g = grey_at(x, y);
            const std::size_t i = (std::size_t{y} * w + x) * 4;
            px[i] = px[i + 1] = px[i + 2] = g;
        }
    return std::move(OcrImage::make(w, h, std::move(px)).value());
}

// Reads the red byte only, which is enough where the three colours are equal, as in the images
// drawn here.
std::uint8_t grey_of(const OcrImage& im, std::uint32_t x, std::uint32_t y) {
    return im.pixels()[(std::size_t{y} * im.width() + x) * 4];
}

// Follows the coefficient order of Affine: {0.5, 0, 0, 0.5, 0, 0} takes (80, 140) to (40, 70).
std::array<double, 2> apply(const Affine& m, double x, double y) {
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// Five bars on white, each 8 rows: the upper 3 dark on the left half only,
// the lower 5 dark across.
OcrImage bars() {
    // Each bar has 3 × 50 dark pixels above 5 × 100, so it is heavier below and to the left, and
    // all four orientations give different pictures.
    return drawn(100, 100, [](std::uint32_t x, std::uint32_t y) -> std::uint8_t {
        const std::uint32_t band = y / 20, row = y % 20;
        if (band >= 5 || row < 6 || row >= 14) return 255;
        const std::uint32_t r = row - 6;
        if (r < 3) return x < 50 ? 0 : 255;
        return 0;
    });
}

TEST(Preprocess, AllSwitchesOffReturnTheImageWithTheIdentity) {
    struct Case {
        float dpi;
        float effective;
    };
    // A resolution of 1 is kept, while 0.5, a negative value, NaN and infinity come back as 300.
    // The 150 case shows that a low resolution alone does not cause resampling.
    const std::vector<Case> cases = {{150, 150},
                                     {300, 300},
                                     {600, 600},
                                     {1, 1},
                                     {0.5f, 300},
                                     {-3, 300},
                                     {std::numeric_limits<float>::quiet_NaN(), 300},
                                     {std::numeric_limits<float>::infinity(), 300}};
    for (const auto& c : cases) {
        const OcrImage in = bars();
        auto out = pre::preprocess(bars(), c.dpi, false, false, false, false);
        ASSERT_TRUE(out) << c.dpi;
        EXPECT_EQ(out->image.pixels(), in.pixels()) << c.dpi;
        EXPECT_EQ(out->to_source, pre::kIdentity) << c.dpi;
        EXPECT_EQ(out->dpi, c.effective) << c.dpi;
    }
}

TEST(Preprocess, UpscalesBelow300DpiOnlyWhenAStepIsAsked) {
    struct Case {
        std::uint32_t w, h;
        float dpi;
        std::uint32_t ow, oh;
        bool too_large;
    };
    // Sizes are rounded up: 595 × 4.1666665 is about 2479.2 and gives 2480. The refusals cover
    // both limits, a side over 10000 and 8100 × 8100 = 65,610,000 pixels, where each side alone
    // would fit.
    const std::vector<Case> cases = {
        {595, 842, 72, 2480, 3509, false},  // 300 / 72 is 4.1666665 in single precision
        {40, 30, 150, 80, 60, false},
        {40, 30, 300, 40, 30, false},
        {40, 30, 450, 40, 30, false},
        {4000, 4000, 100, 0, 0, true},       // 12000 > 10000
        {1, 10000, 72, 0, 0, true},          // 41667 rows
        {1000, 900, 100, 3000, 2700, false},
        {2700, 2700, 100, 0, 0, true},       // 8100 × 8100 passes 64,000,000 pixels
    };
    for (const auto& c : cases) {
        // The median filter is on only so that a step is asked for; it changes nothing on a page
        // of one level.
        auto out = pre::preprocess(solid(c.w, c.h, 200), c.dpi, false, false, true, false);
        if (c.too_large) {
            ASSERT_FALSE(out) << c.w << "x" << c.h;
            EXPECT_EQ(out.error().kind(), dovel_ocr::OcrError::Kind::ImageTooLarge);
            EXPECT_EQ(out.error().message(), "the image is larger than the 10000-pixel side or 64000000-pixel limit");
            continue;
        }
        ASSERT_TRUE(out) << c.w << "x" << c.h;
        EXPECT_EQ(out->image.width(), c.ow);
        EXPECT_EQ(out->image.height(), c.oh);
        EXPECT_EQ(out->dpi, c.dpi < 300 ? 300 : c.dpi);
        // Divided in float first and widened afterwards, because the map is compared exactly: at
        // 72 dpi this is 1 / 4.1666665, not quite the 0.24 that 72 / 300 gives in double.
        const double inv = c.dpi < 300 ? 1 / static_cast<double>(300 / c.dpi) : 1;
        EXPECT_EQ(out->to_source, (Affine{inv, 0, 0, inv, 0, 0}));
    }
}

TEST(Preprocess, BilinearResamplingExtrapolatesTheFirstRowAndClamps) {
    // A 2 × 1 image at 150 dpi doubles: columns read s = -0.25, 0.25, 0.75, 1.25.
    struct Case {
        std::uint8_t left, right;
        std::array<std::uint8_t, 4> columns;
    };
    // Column x reads s = (x + 0.5) / 2 - 0.5. For 100 and 200, s = -0.25 gives 100 - 0.25 × 100 =
    // 75, past the left pixel's own level, while s = 1.25 is held at the right pixel and gives
    // 200.
    const std::vector<Case> cases = {
        {100, 200, {75, 125, 175, 200}},
        {0, 255, {0, 64, 191, 255}},   // -63.75 clamps to 0; 63.75 and 191.25 round
        {255, 0, {255, 191, 64, 0}},
        {10, 10, {10, 10, 10, 10}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> px2 = {c.left, c.left, c.left, 255, c.right, c.right, c.right, 255};
        std::vector<std::uint8_t> tall;
        for (int r = 0; r < 3; ++r) tall.insert(tall.end(), px2.begin(), px2.end());
        // A 2 × 3 image whose rows are equal: the median of a row-constant
        // image keeps each column's middle value, so the resampled columns show.
        auto up = pre::preprocess(std::move(OcrImage::make(2, 3, std::move(tall)).value()), 150, false, false,
                                  true, false);
        ASSERT_TRUE(up);
        ASSERT_EQ(up->image.width(), 4u);
        for (std::uint32_t y = 0; y < up->image.height(); ++y) {
            std::array<std::uint8_t, 4> got{};
            // At the sides the window repeats the edge column: 75, 75 and 125 still have 75 as
            // their median.
            for (std::uint32_t x = 0; x < 4; ++x) got[x] = grey_of(up->image, x, y);
            // The median of three neighbours of a monotone row is the column itself.
            EXPECT_EQ(got, c.columns) << int(c.left) << " " << int(c.right) << " row " << y;
        }
    }
}

TEST(Preprocess, OrientationTurnsBarsUprightExactly) {
    // The turn folds its own map into the one it is given, so the argument is set back to the
    // identity before each call.
    Affine id = pre::kIdentity;
    const OcrImage upright = bars();
    const OcrImage half = pre::step::turn(upright, Turn::Half, id);
    id = pre::kIdentity;
    const OcrImage anti = pre::step::turn(upright, Turn::Anticlockwise, id);
    id = pre::kIdentity;
    const OcrImage clock = pre::step::turn(upright, Turn::Clockwise, id);
    struct Case {
        const OcrImage* image;
        Turn expected;
    };
    // Each expected value undoes the turn that made the image, so a page turned anticlockwise asks
    // for Clockwise.
    const std::vector<Case> cases = {
        {&upright, Turn::None}, {&half, Turn::Half}, {&anti, Turn::Clockwise}, {&clock, Turn::Anticlockwise}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(pre::step::orientation(*cases[i].image), cases[i].expected) << i;
        auto out = pre::preprocess(*cases[i].image, 300, true, false, false, false);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->image.pixels(), upright.pixels()) << i;
        // Every prepared pixel maps back onto the same pixel of the input.
        for (std::uint32_t y = 0; y < 100; y += 7)
            for (std::uint32_t x = 0; x < 100; x += 5) {
                const auto s = apply(out->to_source, x, y);
                // The casts below drop fractions, so a coordinate of 98.999 would read the
                // neighbouring pixel; the map has to give whole numbers here.
                ASSERT_EQ(s[0], std::round(s[0]));
                EXPECT_EQ(grey_of(*cases[i].image, static_cast<std::uint32_t>(s[0]), static_cast<std::uint32_t>(s[1])),
                          grey_of(out->image, x, y))
                    << i << " at " << x << "," << y;
            }
    }
}

TEST(Preprocess, QuarterTurnsSwapTheSidesAndMapBack) {
    // A 40 × 70 image with a unique level at every pixel's position modulo 251.
    const OcrImage in = drawn(40, 70, [](std::uint32_t x, std::uint32_t y) -> std::uint8_t { return (x * 7 + y * 13) % 251; });
    // One step in x changes the level by 7 and one in y by 13, modulo 251, so a map that is one
    // pixel off along either axis reads a different level.
    for (const Turn t : {Turn::Clockwise, Turn::Half, Turn::Anticlockwise}) {
        Affine m = pre::kIdentity;
        const OcrImage out = pre::step::turn(in, t, m);
        const bool quarter = t != Turn::Half;
        EXPECT_EQ(out.width(), quarter ? 70u : 40u);
        EXPECT_EQ(out.height(), quarter ? 40u : 70u);
        for (std::uint32_t y = 0; y < out.height(); ++y)
            for (std::uint32_t x = 0; x < out.width(); ++x) {
                const auto s = apply(m, x, y);
                ASSERT_EQ(grey_of(in, static_cast<std::uint32_t>(s[0]), static_cast<std::uint32_t>(s[1])),
                          grey_of(out, x, y));
            }
    }
    // Composed after a 2× upscale, the map still lands on the source pixel.
    Affine up{0.5, 0, 0, 0.5, 0, 0};
    // The map passed in is applied after the turn's own: (0, 0) goes to (0, 139) in the 80 × 140
    // image and then to (0, 69.5).
    Affine m = up;
    const OcrImage turned = pre::step::turn(solid(80, 140, 255), Turn::Clockwise, m);
    EXPECT_EQ(turned.width(), 140u);
    const auto corner = apply(m, 0, 0);  // the turned image's top-left is the source's bottom-left
    EXPECT_DOUBLE_EQ(corner[0], 0);
    EXPECT_DOUBLE_EQ(corner[1], 139 * 0.5);
}

TEST(Preprocess, WeakOrBlankProfilesAreNotTurned) {
    // This generator's sequence for a given seed is fixed by the C++ standard, so the noise page
    // is the same on every run and platform.
    std::mt19937 rng(7);
    const OcrImage noise = drawn(120, 120, [&](std::uint32_t, std::uint32_t) -> std::uint8_t { return rng() % 2 ? 0 : 255; });
    // Squares of 10 pixels put 60 dark pixels in every row and every column, so neither direction
    // has the stronger profile.
    const OcrImage grid = drawn(120, 120, [](std::uint32_t x, std::uint32_t y) -> std::uint8_t { return (x / 10 + y / 10) % 2 ? 0 : 255; });
    for (const OcrImage* im : {&noise, &grid}) EXPECT_EQ(pre::step::orientation(*im), Turn::None);
    // With 200 pixels a side the page passes both size minimums, so it is the blank content that
    // leaves it alone.
    const OcrImage white = solid(200, 200, 255);
    auto out = pre::preprocess(white, 300, true, true, false, false);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->image.pixels(), white.pixels());
    EXPECT_EQ(out->to_source, pre::kIdentity);
    // Too small for either test: passed through.
    const OcrImage tiny = drawn(31, 31, [](std::uint32_t, std::uint32_t y) -> std::uint8_t { return y % 4 ? 255 : 0; });
    EXPECT_EQ(pre::step::orientation(tiny), Turn::None);
    EXPECT_EQ(pre::step::skew_angle(bars()), 0.0);  // 100 pixels: large enough, and level
}

// Thin dark lines through the centre column, descending to the right by
// `degrees` (y grows with x).
OcrImage skewed_lines(double degrees, std::uint32_t w = 640, std::uint32_t h = 480) {
    const double t = std::tan(degrees * 0.017453292519943295);
    const double cx = w * 0.5;
    return drawn(w, h, [&](std::uint32_t x, std::uint32_t y) -> std::uint8_t {
        // White margins keep the line ends on the page: at 640 × 480 and 5 degrees they stray 24.5
        // rows from their level, so the lowest line, at 380, reaches 404.5.
        if (x < 40 || x + 40 > w) return 255;
        for (int k = 0; k < 6; ++k) {
            const double line = 80 + 60.0 * k + (x - cx) * t;
            // The strict comparison gives one dark row where the line falls on a whole number and
            // two elsewhere: 80 gives row 80, but 80.5 gives rows 80 and 81.
            if (std::abs(y - line) < 1.0) return 0;
        }
        return 255;
    });
}

// The slope in degrees of the dark pixels near each line's level, fitted by
// least squares; the largest of the six.
double residual_skew(const OcrImage& im) {
    double worst = 0;
    for (int k = 0; k < 6; ++k) {
        const double level = 80 + 60.0 * k;
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::uint32_t y = 0; y < im.height(); ++y) {
            // A band of 25 rows either side holds a 5-degree line, which strays 24.5, yet stays
            // clear of the next level's band 60 rows on, so one fit does not mix two lines.
            if (std::abs(y - level) > 25) continue;
            for (std::uint32_t x = 0; x < im.width(); ++x)
                if (grey_of(im, x, y) < 128) {
                    n += 1, sx += x, sy += y, sxx += double(x) * x, sxy += double(x) * y;
                }
        }
        // A line that has vanished counts as 90 degrees, so an image that lost its ink cannot pass
        // as level.
        if (n < 2) return 90;
        // Least-squares slope from the running sums: pixels (0, 0), (2, 1) and (4, 2) give (3 × 10
        // - 6 × 3) / (3 × 20 - 6 × 6) = 0.5.
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        worst = std::max(worst, std::abs(std::atan(slope) / 0.017453292519943295));
    }
    return worst;
}

TEST(Preprocess, DeskewLevelsLinesOnTheQuarterDegreeGrid) {
    // Exact comparison works because multiples of 0.25 are exact in binary. A positive angle means
    // lines that fall to the right; 0.05 is below kSkewMinAngle and gives 0.
    EXPECT_EQ(pre::step::skew_angle(skewed_lines(2)), 2.0);
    EXPECT_EQ(pre::step::skew_angle(skewed_lines(-2)), -2.0);
    EXPECT_EQ(pre::step::skew_angle(skewed_lines(0.05)), 0.0);
    EXPECT_EQ(pre::step::skew_angle(skewed_lines(0)), 0.0);
    // Pages skewed by 0.5 to 5 degrees either way come out level within 0.1
    // degree (angles within 0.05 of the search grid).
    std::vector<double> angles;
    // Steps of 0.5 add up without error, so the loop does reach 5.0, the limit of the search.
    for (double a = 0.5; a <= 5.0; a += 0.5) angles.push_back(a);
    // These lie 0.05 off the search grid: 1.3 is turned by 1.25 at best, which leaves 0.05 of the
    // 0.1 allowed.
    for (double a : {1.3, 2.7, 3.2, 4.8}) angles.push_back(a);
    for (const double a : angles)
        for (const double sign : {1.0, -1.0}) {
            auto out = pre::preprocess(skewed_lines(sign * a), 300, false, true, false, false);
            ASSERT_TRUE(out);
            EXPECT_LT(residual_skew(out->image), 0.1) << sign * a;
        }
}

TEST(Preprocess, DeskewMapIsTheRotationItDrew) {
    auto out = pre::preprocess(skewed_lines(3), 300, false, true, false, false);
    ASSERT_TRUE(out);
    const double co = std::cos(3 * 0.017453292519943295), si = std::sin(3 * 0.017453292519943295);
    const double cx = 320, cy = 240;
    // A rotation about the page centre, with offsets that make (320, 240) map to itself. One
    // column to the right in the prepared image lies sin 3° rows further down in the source, along
    // the slanted line.
    const Affine want{co, si, -si, co, cx - cx * co + cy * si, cy - cx * si - cy * co};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(out->to_source[i], want[i]) << i;
    // The corners rotate in from outside: opaque white.
    const auto& px = out->image.pixels();
    EXPECT_EQ((std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]}), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    // Composed after a 2× upscale from 150 dpi.
    const OcrImage half = skewed_lines(3, 320, 240);
    // The 320 × 240 page grows to 640 × 480, so the rotation has the same centre and want can be
    // reused; it is applied first and the halving second.
    auto up = pre::preprocess(half, 150, false, true, false, false);
    ASSERT_TRUE(up);
    const Affine scaled = pre::compose({0.5, 0, 0, 0.5, 0, 0}, want);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(up->to_source[i], scaled[i]) << i;
}

TEST(Preprocess, MedianFiltersColoursWithClampedEdgesAndKeepsAlpha) {
    std::mt19937 rng(11);
    const std::uint32_t w = 17, h = 9;
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
    // Alpha is random too, so filtering or resetting it would show.
    for (auto& b : px) b = static_cast<std::uint8_t>(rng());
    const std::vector<std::uint8_t> copy = px;
    auto out = pre::preprocess(std::move(OcrImage::make(w, h, std::move(px)).value()), 300, false, false, true, false);
    ASSERT_TRUE(out);
    const auto& got = out->image.pixels();
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k) {
                const std::size_t at = (std::size_t{y} * w + x) * 4 + k;
                if (k == 3) {
                    ASSERT_EQ(got[at], copy[at]);
                    continue;
                }
                std::vector<std::uint8_t> v;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Clamping repeats edge pixels and keeps nine samples: at (0, 0) the
                        // corner counts four times, (1, 0) and (0, 1) twice each and (1, 1) once.
                        const int sx = std::clamp(int(x) + dx, 0, int(w) - 1), sy = std::clamp(int(y) + dy, 0, int(h) - 1);
                        v.push_back(copy[(std::size_t(sy) * w + sx) * 4 + k]);
                    }
                std::nth_element(v.begin(), v.begin() + 4, v.end());
                ASSERT_EQ(got[at], v[4]) << x << "," << y << " channel " << k;
            }
    EXPECT_EQ(out->to_source, pre::kIdentity);
}

TEST(Preprocess, BinarisationThresholdsAndDilates) {
    struct Case {
        std::uint8_t level;
        std::uint8_t expected;
    };
    // An area of one level holds no ink against paper: it is ink when darker than 128.
    for (const Case c : std::vector<Case>{{0, 0}, {1, 0}, {127, 0}, {128, 255}, {255, 255}}) {
        auto out = pre::preprocess(solid(20, 20, c.level), 300, false, false, false, true);
        ASSERT_TRUE(out);
        for (std::size_t i = 0; i < out->image.pixels().size(); i += 4) {
            ASSERT_EQ(out->image.pixels()[i], c.expected) << int(c.level);
            ASSERT_EQ(out->image.pixels()[i + 3], 255);
        }
    }
    // A single black pixel becomes a black 3 × 3 square, at an edge too.
    for (const auto [px, py] : std::vector<std::array<std::uint32_t, 2>>{{10, 10}, {0, 0}, {19, 5}}) {
        const OcrImage dot = drawn(20, 20, [&](std::uint32_t x, std::uint32_t y) -> std::uint8_t { return x == px && y == py ? 0 : 255; });
        auto out = pre::preprocess(dot, 300, false, false, false, true);
        ASSERT_TRUE(out);
        for (std::uint32_t y = 0; y < 20; ++y)
            for (std::uint32_t x = 0; x < 20; ++x) {
                // Signed arithmetic is needed, as unsigned 0 - 1 would wrap round. Only the part
                // of the square on the page counts: four pixels for (0, 0), six for (19, 5).
                const bool near = std::abs(int(x) - int(px)) <= 1 && std::abs(int(y) - int(py)) <= 1;
                ASSERT_EQ(grey_of(out->image, x, y), near ? 0 : 255) << x << "," << y;
            }
    }
    // Alpha is kept as it was.
    std::vector<std::uint8_t> px(4 * 4 * 4, 90);
    auto out = pre::preprocess(std::move(OcrImage::make(4, 4, std::move(px)).value()), 300, false, false, false, true);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->image.pixels()[3], 90);
}

TEST(Preprocess, BinarisationKeepsFaintThickAndInvertedStrokes) {
    // Bars 12 pixels wide, 24 apart, over a 400 × 300 page: faint or dark
    // grey on white, and white on a black band covering the page. Every
    // bar comes out wholly dark (its middle too) and the ground light.
    struct Case {
        std::uint8_t ink, paper;
    };
    // Inks 153 and 204 on white are both lighter than 128, so one fixed cut at that level would
    // lose the bars. 255 on 0 has to come out reversed, with the light bars turned black.
    for (const Case c : std::vector<Case>{{153, 255}, {204, 255}, {102, 255}, {60, 200}, {255, 0}}) {
        const OcrImage page = drawn(400, 300, [&](std::uint32_t x, std::uint32_t y) -> std::uint8_t {
            const bool bar = y >= 40 && y < 260 && x >= 20 && x < 380 && x % 24 < 12;
            return bar ? c.ink : c.paper;
        });
        auto out = pre::preprocess(page, 300, false, false, false, true);
        ASSERT_TRUE(out);
        std::size_t wrong = 0;
        for (std::uint32_t y = 44; y < 256; ++y)
            for (std::uint32_t x = 22; x < 378; ++x) {
                const std::uint32_t k = x % 24;
                if (k == 0 || k == 11 || k == 12 || k == 23) continue;  // the dilated edges
                const bool bar = k < 12;
                // Darkness is compared with lying in a bar, whatever the ink's level was. Counting
                // gives one total per case in place of a message per pixel.
                wrong += (grey_of(out->image, x, y) == 0) != bar;
            }
        EXPECT_EQ(wrong, 0u) << int(c.ink) << " on " << int(c.paper);
    }
}

TEST(Preprocess, GreyLevelIsTheTruncatedIntegerWeighting) {
    // Pure green gives 149.685, which rounding would make 150, so 149 shows the truncation. The
    // alphas 0 and 7 must have no effect.
    std::vector<std::uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 0, 1, 1, 1, 0, 255, 255, 255, 7};
    const auto g = pre::step::grey(OcrImage::make(5, 1, std::move(px)).value());
    EXPECT_EQ(g, (std::vector<std::uint8_t>{76, 149, 29, 1, 255}));
}

}  // namespace
