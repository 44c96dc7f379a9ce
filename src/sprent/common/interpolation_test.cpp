// Gradient ramps interpolated in colour spaces other than sRGB: the ranges
// that encode_stops makes, read back at chosen offsets, against values
// worked out by hand from each space's formulas; the tolerance of the
// approximation against the true interpolation; conversions there and back.
#include "sprent/common/interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sprent/common/encode.h"

namespace sprent_common::interpolation {
namespace {

using encode::ColorStop;
using encode::GradientRange;
using Rgba = std::array<float, 4>;

// The colour the ranges give at offset x: from the non-empty range that
// holds it, straight ranges premultiplied afterwards.
Rgba ramp_at(const std::vector<GradientRange>& ranges, float x) {
    float start = 0;
    for (const auto& r : ranges) {
        if (r.x1 > start && x >= start && x <= r.x1) {
            Rgba v;
            for (std::size_t i = 0; i < 4; ++i) v[i] = r.bias[i] + r.scale[i] * x;
            if (r.unpremultiplied)
                for (std::size_t i = 0; i < 3; ++i) v[i] *= v[3];
            return v;
        }
        start = r.x1;
    }
    ADD_FAILURE() << "no range holds " << x;
    return {};
}

std::string text(const Rgba& c) {
    return "(" + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + " " +
           std::to_string(c[3]) + ")";
}

const Rgba kBlack{0, 0, 0, 1}, kWhite{1, 1, 1, 1}, kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1};

TEST(GradientInterpolation, RampMidpointsInEachSpaceAndHueDirection) {
    // The premultiplied colour halfway between two opaque stops at 0 and 1.
    //   linear sRGB, XYZ: 0.5 linear is 1.055 · 0.5^(1/2.4) − 0.055 = 0.73536.
    //   Oklab black to white: L 0.5, a = b = 0: cone roots 0.5, cones
    //     0.125, linear 0.125, sRGB 0.38857.
    //   Lab black to white: L 50, f = 66/116, Y = f³ = 0.184187, sRGB 0.46633.
    //   HSL and HWB hues: red 0, green 120, blue 240. Red to blue: the
    //     shorter arc and decreasing run 360 → 240 (magenta at 300), the
    //     longer and increasing 0 → 240 (green at 120). Red to green: shorter
    //     and increasing 0 → 120 (yellow at 60), longer and decreasing
    //     360 → 120 (blue at 240).
    //   White has no hue in HSL and takes red's: h 0, s 0.5, l 0.75 gives
    //     (0.875, 0.625, 0.625), where sRGB gives (1, 0.5, 0.5); along the
    //     longer arc equal hues run 0 → 360: h 180 gives (0.625, 0.875, 0.875).
    //   Display P3 shares sRGB's white and transfer curve: greys stay.
    struct Case {
        const char* name;
        std::uint8_t space, hue;
        Rgba from, to, mid;
    } cases[] = {
        {"linear sRGB", kSpaceLinearSrgb, kHueShorter, kBlack, kWhite, {0.73536f, 0.73536f, 0.73536f, 1}},
        {"XYZ D65", kSpaceXyzD65, kHueShorter, kBlack, kWhite, {0.73536f, 0.73536f, 0.73536f, 1}},
        {"XYZ D50", kSpaceXyzD50, kHueShorter, kBlack, kWhite, {0.73536f, 0.73536f, 0.73536f, 1}},
        {"linear sRGB red to green", kSpaceLinearSrgb, kHueShorter, kRed, kGreen, {0.73536f, 0.73536f, 0, 1}},
        {"Oklab", kSpaceOklab, kHueShorter, kBlack, kWhite, {0.38857f, 0.38857f, 0.38857f, 1}},
        {"Oklch, no hue at either end", kSpaceOklch, kHueLonger, kBlack, kWhite, {0.38857f, 0.38857f, 0.38857f, 1}},
        {"Lab", kSpaceLab, kHueShorter, kBlack, kWhite, {0.46633f, 0.46633f, 0.46633f, 1}},
        {"LCH, no hue at either end", kSpaceLch, kHueIncreasing, kBlack, kWhite, {0.46633f, 0.46633f, 0.46633f, 1}},
        {"Display P3", kSpaceDisplayP3, kHueShorter, kBlack, kWhite, {0.5f, 0.5f, 0.5f, 1}},
        {"HSL red to blue, shorter", kSpaceHsl, kHueShorter, kRed, kBlue, {1, 0, 1, 1}},
        {"HSL red to blue, longer", kSpaceHsl, kHueLonger, kRed, kBlue, {0, 1, 0, 1}},
        {"HSL red to blue, increasing", kSpaceHsl, kHueIncreasing, kRed, kBlue, {0, 1, 0, 1}},
        {"HSL red to blue, decreasing", kSpaceHsl, kHueDecreasing, kRed, kBlue, {1, 0, 1, 1}},
        {"HSL red to green, shorter", kSpaceHsl, kHueShorter, kRed, kGreen, {1, 1, 0, 1}},
        {"HSL red to green, longer", kSpaceHsl, kHueLonger, kRed, kGreen, {0, 0, 1, 1}},
        {"HSL red to green, increasing", kSpaceHsl, kHueIncreasing, kRed, kGreen, {1, 1, 0, 1}},
        {"HSL red to green, decreasing", kSpaceHsl, kHueDecreasing, kRed, kGreen, {0, 0, 1, 1}},
        {"HSL, an unknown direction is the shorter", kSpaceHsl, 77, kRed, kBlue, {1, 0, 1, 1}},
        {"HWB red to blue, shorter", kSpaceHwb, kHueShorter, kRed, kBlue, {1, 0, 1, 1}},
        {"HWB red to blue, longer", kSpaceHwb, kHueLonger, kRed, kBlue, {0, 1, 0, 1}},
        {"HSL white to red: white takes red's hue", kSpaceHsl, kHueShorter, kWhite, kRed, {0.875f, 0.625f, 0.625f, 1}},
        {"HSL white to red, longer: equal hues go all the way round", kSpaceHsl, kHueLonger, kWhite, kRed,
         {0.625f, 0.875f, 0.875f, 1}},
    };
    for (const auto& c : cases) {
        for (bool premultiplied : {true, false}) {
            const auto ranges = encode::encode_stops({{0, c.from}, {1, c.to}}, c.space, c.hue, premultiplied);
            const Rgba got = ramp_at(ranges, 0.5f);
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_NEAR(got[i], c.mid[i], encode::kInterpolationTolerance)
                    << c.name << (premultiplied ? ", premultiplied: " : ", straight: ") << text(got);
            // The ends are the stops themselves.
            const Rgba first = ramp_at(ranges, 0), last = ramp_at(ranges, 1);
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_NEAR(first[i], c.from[i], 1e-5) << c.name;
                EXPECT_NEAR(last[i], c.to[i], 1e-5) << c.name;
            }
            EXPECT_LE(ranges.size(), std::size_t(1) << kMaxApproximationDepth) << c.name;
        }
    }
}

TEST(GradientInterpolation, AlphaIsPremultipliedInTheSpaceOrNot) {
    // Opaque red to transparent blue at t = 0.5 in linear sRGB. Premultiplied,
    // blue weighs nothing: straight red at alpha 0.5, premultiplied
    // (0.5, 0, 0, 0.5). Straight: both channels 0.5 linear, 0.73536 in sRGB,
    // premultiplied (0.36768, 0, 0.36768, 0.5).
    const std::vector<ColorStop> stops = {{0, kRed}, {1, {0, 0, 1, 0}}};
    struct Case {
        bool premultiplied;
        Rgba mid;
    } cases[] = {{true, {0.5f, 0, 0, 0.5f}}, {false, {0.36768f, 0, 0.36768f, 0.5f}}};
    for (const auto& c : cases) {
        const auto ranges = encode::encode_stops(stops, kSpaceLinearSrgb, kHueShorter, c.premultiplied);
        for (const auto& r : ranges) EXPECT_EQ(r.unpremultiplied, !c.premultiplied);
        const Rgba got = ramp_at(ranges, 0.5f);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.mid[i], 0.01) << c.premultiplied << text(got);
    }
}

TEST(GradientInterpolation, SrgbAndUnknownSpacesKeepOneRangeAPair) {
    const std::vector<ColorStop> stops = {{0, kRed}, {0.4f, {0.2f, 0.9f, 0.1f, 0.5f}}, {1, kBlue}};
    for (bool premultiplied : {true, false}) {
        const auto srgb = encode::encode_stops(stops, kSpaceSrgb, kHueShorter, premultiplied);
        ASSERT_EQ(srgb.size(), 2u);
        for (std::uint8_t tag : {kSpaceCount, std::uint8_t(200)}) {
            const auto other = encode::encode_stops(stops, tag, kHueLonger, premultiplied);
            ASSERT_EQ(other.size(), srgb.size());
            for (std::size_t i = 0; i < srgb.size(); ++i) {
                EXPECT_EQ(other[i].x1, srgb[i].x1);
                EXPECT_EQ(other[i].bias, srgb[i].bias);
                EXPECT_EQ(other[i].scale, srgb[i].scale);
            }
        }
    }
}

TEST(GradientInterpolation, PointsStayWithinTheToleranceAndRepeatTheirBoundaries) {
    // Three stops, every space and direction: the ramp keeps within the
    // tolerance of the true colour (both clamped) between its points, the
    // middle stop is repeated (a range of zero width, so the largest table)
    // and no table entry has a colour above its alpha.
    const std::vector<ColorStop> stops = {{0, {1, 0.2f, 0, 1}}, {0.3f, {0, 0.4f, 1, 0.6f}}, {1, {0.9f, 1, 0.3f, 1}}};
    for (std::uint8_t space = 1; space < kSpaceCount; ++space) {
        for (std::uint8_t hue : {kHueShorter, kHueLonger, kHueIncreasing, kHueDecreasing}) {
            for (bool premultiplied : {true, false}) {
                const auto ranges = encode::encode_stops(stops, space, hue, premultiplied);
                const auto label = [&] {
                    return "space " + std::to_string(space) + " hue " + std::to_string(hue) +
                           (premultiplied ? " premultiplied" : " straight");
                };
                bool repeated = false;
                float start = 0;
                for (const auto& r : ranges) {
                    if (r.x1 == 0.3f && start == 0.3f) repeated = true;
                    start = r.x1;
                }
                EXPECT_TRUE(repeated) << label();
                EXPECT_EQ(encode::determine_lut_size(ranges), encode::kMaxLutSize) << label();
                for (int k = 0; k <= 200; ++k) {
                    const float x = k / 200.0f;
                    const std::size_t pair = x <= 0.3f ? 0 : 1;
                    const float x0 = stops[pair].offset, x1 = stops[pair + 1].offset;
                    Rgba want = interpolate(stops[pair].color, stops[pair + 1].color, (x - x0) / (x1 - x0), space,
                                            hue, premultiplied);
                    // As the ranges hold it: premultiplied then clamped, or
                    // clamped straight and premultiplied when read.
                    const auto clamp = [](float v) { return std::max(std::min(v, 1.0f), 0.0f); };
                    want[3] = clamp(want[3]);
                    for (std::size_t i = 0; i < 3; ++i)
                        want[i] = premultiplied ? clamp(want[i] * want[3]) : clamp(want[i]) * want[3];
                    const Rgba got = ramp_at(ranges, x);
                    for (std::size_t i = 0; i < 4; ++i)
                        ASSERT_NEAR(got[i], want[i], 0.012) << label() << " at " << x << ": " << text(got);
                }
                encode::EncodedGradient g;
                g.ranges = ranges;
                for (const auto& px : g.u8_lut(kLevelScalar).lut)
                    for (std::size_t i = 0; i < 3; ++i) ASSERT_LE(px[i], px[3]) << label();
            }
        }
    }
}

TEST(GradientInterpolation, ConversionsGoThereAndBack) {
    // The published matrices are each other's inverses to about 1e-7, which
    // the sRGB curve near 0 magnifies thirteenfold.
    const Components colours[] = {{0, 0, 0}, {1, 1, 1}, {0.5, 0.5, 0.5}, {1, 0, 0},
                                  {0, 1, 0}, {0, 0, 1}, {0.2, 0.7, 0.4}, {0.95, 0.6, 0.05}};
    for (std::uint8_t space = 0; space < kSpaceCount; ++space) {
        for (const auto& c : colours) {
            const auto back = to_srgb(space, from_srgb(space, c));
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(back[i], c[i], 1e-5) << "space " << int(space) << " channel " << i;
        }
    }
    // Hues in degrees: pure red, green and blue.
    EXPECT_NEAR(from_srgb(kSpaceHsl, {0, 1, 0})[0], 120, 1e-9);
    EXPECT_NEAR(from_srgb(kSpaceHwb, {0, 0, 1})[0], 240, 1e-9);
    EXPECT_NEAR(from_srgb(kSpaceLch, {1, 1, 1})[0], 100, 1e-5);  // Lab L of white
    EXPECT_NEAR(from_srgb(kSpaceOklab, {1, 1, 1})[0], 1, 1e-6);
}

}  // namespace
}  // namespace sprent_common::interpolation
