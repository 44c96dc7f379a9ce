// Sample cleaning and the camera looks: names, size refusals, what each
// stage does to white paper, dark ink, edge bands and specks, and the
// thresholds of black and white.
#include "engine/camera_clean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace dovel_engine::camera_clean {
namespace {

using scan_clean::ScanCleanSettings;

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

TEST(CameraClean, LookNamesAreExact) {
    EXPECT_EQ(Look::from_name("original"), Look(Look::Original));
    EXPECT_EQ(Look::from_name("colour"), Look(Look::Colour));
    EXPECT_EQ(Look::from_name("greyscale"), Look(Look::Greyscale));
    EXPECT_EQ(Look::from_name("bw"), Look(Look::Bw));
    for (const char* wrong : {"grayscale", "Colour", "color", "BW", "", "original "})
        EXPECT_FALSE(Look::from_name(wrong)) << wrong;
}

TEST(CameraClean, SettingsOfALevel) {
    EXPECT_EQ(ScanCleanSettings::default_(), ScanCleanSettings::at(50));
    EXPECT_EQ(ScanCleanSettings::at(0), (ScanCleanSettings{false, false, 0}));
    EXPECT_EQ(ScanCleanSettings::at(59), (ScanCleanSettings{true, false, 59}));
    EXPECT_EQ(ScanCleanSettings::at(60), (ScanCleanSettings{true, true, 60}));
    EXPECT_EQ(ScanCleanSettings::at(200), (ScanCleanSettings{true, true, 100}));
}

TEST(CameraClean, RefusesSamplesThatDontMatchTheirSize) {
    const auto s = filled(12, 200);
    EXPECT_FALSE(clean_samples(s, 2, 2, 3, {}));
    EXPECT_FALSE(clean_samples(std::span(s.data(), 11), 3, 2, 2, {}));
    EXPECT_FALSE(clean_samples(s, 3, 0, 4, {}));
    EXPECT_FALSE(apply(std::span(s.data(), 11), 2, 2, Look::Colour, 0));
    EXPECT_FALSE(apply(s, 0, 2, Look::Colour, 0));
    EXPECT_TRUE(clean_samples(s, 3, 2, 2, {}));
}

TEST(CameraClean, EdgeCasesOfCleaning) {
    // Level 0 with both switches off changes nothing.
    std::vector<std::uint8_t> mixed(40 * 30 * 3);
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<std::uint8_t>(i * 37 % 251);
    EXPECT_EQ(*clean_samples(mixed, 3, 40, 30, {false, false, 0}), mixed);
    // White paper stays white at every level.
    for (std::uint8_t level : {1, 30, 50, 99, 100, 255}) {
        const auto white = filled(64 * 48, 255);
        EXPECT_EQ(*clean_samples(white, 1, 64, 48, {true, true, level}), white) << int(level);
    }
    // At level 100 ink at 30 % of its paper becomes black.
    auto page = filled(64 * 64, 200);
    page[32 * 64 + 32] = 60;
    page[32 * 64 + 33] = 60;
    page[33 * 64 + 32] = 60;
    const auto cleaned = *clean_samples(page, 1, 64, 64, {false, false, 100});
    EXPECT_EQ(cleaned[32 * 64 + 32], 0);
    EXPECT_EQ(cleaned[0], 255);
}

TEST(CameraClean, EdgeShadowsLightenOnlyDarkerEdgeLines) {
    // 20 columns of paper at 220 whose first two columns are in shadow.
    std::vector<std::uint8_t> s(20 * 10, 220);
    for (int y = 0; y < 10; ++y) {
        s[y * 20] = 110;
        s[y * 20 + 1] = 150;
    }
    const auto out = *clean_samples(s, 1, 20, 10, {true, false, 0});
    EXPECT_GT(out[0], 110);
    EXPECT_EQ(out[10], 220);
    // A 4-high image has no top or bottom band; 5 high has one line.
    std::vector<std::uint8_t> low(4 * 4, 220);
    low[1] = 100;
    EXPECT_EQ(clean_samples(low, 1, 4, 4, {true, false, 0})->at(1), 100);
}

TEST(CameraClean, DespeckleWhitensPixelsWithFewerThanTwoDarkNeighbours) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> dark;
        std::vector<std::pair<int, int>> kept;
    } cases[] = {
        {"single pixel", {{3, 3}}, {}},
        {"pair", {{3, 3}, {4, 3}}, {}},
        {"diagonal pair", {{3, 3}, {4, 4}}, {}},
        {"2 x 2 square", {{3, 3}, {4, 3}, {3, 4}, {4, 4}}, {{3, 3}, {4, 3}, {3, 4}, {4, 4}}},
        {"run of three", {{2, 3}, {3, 3}, {4, 3}}, {{3, 3}}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> g(8 * 8, 255);
        for (auto [x, y] : c.dark) g[y * 8 + x] = 0;
        despeckle(g, 1, 8, 8);
        int dark = static_cast<int>(std::count(g.begin(), g.end(), 0));
        EXPECT_EQ(dark, static_cast<int>(c.kept.size())) << c.what;
        for (auto [x, y] : c.kept) EXPECT_EQ(g[y * 8 + x], 0) << c.what;
    }
    // RGB: dark by weighted luminance.
    std::vector<std::uint8_t> rgb(3 * 3 * 3, 255);
    rgb[4 * 3] = 0, rgb[4 * 3 + 1] = 0, rgb[4 * 3 + 2] = 0;
    despeckle(rgb, 3, 3, 3);
    EXPECT_EQ(rgb[4 * 3], 255);
    // Samples past the last whole pixel stay.
    std::vector<std::uint8_t> tail(3 * 3 + 1, 255);
    tail[4] = 0;
    tail[9] = 7;
    despeckle(tail, 1, 3, 3);
    EXPECT_EQ(tail[4], 255);
    EXPECT_EQ(tail[9], 7);
}

TEST(CameraClean, LooksAndTheirThresholds) {
    std::vector<std::uint8_t> rgb(16 * 16 * 3, 255);
    rgb[0] = 10, rgb[1] = 200, rgb[2] = 30;
    const auto original = *apply(rgb, 16, 16, Look::Original, 100);
    EXPECT_FALSE(original.is_grey);
    EXPECT_EQ(original.samples, rgb);
    // A grey picture stays grey under the original look: the same pixels,
    // one sample each.
    std::vector<std::uint8_t> neutral(16 * 16 * 3, 240);
    neutral[3] = neutral[4] = neutral[5] = 17;
    const auto grey_kept = *apply(neutral, 16, 16, Look::Original, 100);
    ASSERT_TRUE(grey_kept.is_grey);
    ASSERT_EQ(grey_kept.samples.size(), 256u);
    EXPECT_EQ(grey_kept.samples[1], 17);
    EXPECT_EQ(grey_kept.samples[2], 240);
    const auto grey = *apply(rgb, 16, 16, Look::Greyscale, 0);
    ASSERT_TRUE(grey.is_grey);
    ASSERT_EQ(grey.samples.size(), 256u);
    EXPECT_EQ(grey.samples[0], (299 * 10 + 587 * 200 + 114 * 30) / 1000);
    const auto colour = *apply(rgb, 16, 16, Look::Colour, 0);
    EXPECT_FALSE(colour.is_grey);
    EXPECT_EQ(colour.samples.size(), rgb.size());
    // Black and white: a grey of 0.6 against white paper turns black only
    // when the threshold (0.45 + 0.4 level / 100) is above it.
    std::vector<std::uint8_t> block(16 * 16 * 3, 255);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            for (int c = 0; c < 3; ++c) block[(y * 16 + x) * 3 + c] = 153;
    const auto faint = *apply(block, 16, 16, Look::Bw, 0);
    const auto kept = *apply(block, 16, 16, Look::Bw, 100);
    ASSERT_TRUE(faint.is_grey);
    EXPECT_EQ(std::count(faint.samples.begin(), faint.samples.end(), 0), 0);
    EXPECT_GT(std::count(kept.samples.begin(), kept.samples.end(), 0), 0);
}

}  // namespace
}  // namespace dovel_engine::camera_clean
