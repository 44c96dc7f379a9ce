// Colour interpolation for gradient ramps in colour spaces other than sRGB.
// Stop colours are straight sRGB; a ramp interpolated in another space is
// converted to that space at its two ends, interpolated there (with
// premultiplied or straight alpha, hues along the chosen direction) and
// approximated back in sRGB by points between which straight-line sRGB
// interpolation stays within a tolerance of the true colour.
//
// The spaces and their formulas are those of CSS Color 4: linear sRGB,
// CIE Lab and LCH (D50, Bradford-adapted from D65), HSL and HWB (over
// gamma-encoded sRGB), Oklab and Oklch, Display P3, and CIE XYZ with the D65
// and D50 white points. Hue components are in degrees; a hue that carries no
// colour (an achromatic colour's) takes the other end's hue.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sprent_common::interpolation {

// Interpolation colour space tags.
inline constexpr std::uint8_t kSpaceSrgb = 0;
inline constexpr std::uint8_t kSpaceLinearSrgb = 1;
inline constexpr std::uint8_t kSpaceLab = 2;
inline constexpr std::uint8_t kSpaceLch = 3;
inline constexpr std::uint8_t kSpaceHsl = 4;
inline constexpr std::uint8_t kSpaceHwb = 5;
inline constexpr std::uint8_t kSpaceOklab = 6;
inline constexpr std::uint8_t kSpaceOklch = 7;
inline constexpr std::uint8_t kSpaceDisplayP3 = 8;
inline constexpr std::uint8_t kSpaceXyzD65 = 9;
inline constexpr std::uint8_t kSpaceXyzD50 = 10;
// Tags at or past this one are taken as sRGB.
inline constexpr std::uint8_t kSpaceCount = 11;

// Hue directions of the polar spaces (LCH, HSL, HWB, Oklch); other tags are
// taken as the shorter arc.
inline constexpr std::uint8_t kHueShorter = 0;
inline constexpr std::uint8_t kHueLonger = 1;
inline constexpr std::uint8_t kHueIncreasing = 2;
inline constexpr std::uint8_t kHueDecreasing = 3;

// Halvings of a stop pair's interval that the approximation may make: at
// most 256 segments between two stops.
inline constexpr int kMaxApproximationDepth = 8;

using Components = std::array<double, 3>;

// Whether the tag names a polar space (a hue among its components).
bool is_polar(std::uint8_t space);
// The index of the hue component of a polar space.
std::size_t hue_index(std::uint8_t space);

// Straight gamma-encoded sRGB to the space's components and back (sRGB
// itself and unknown tags unchanged). Values outside 0–1 are carried
// through; the hue of a polar space is in [0, 360).
Components from_srgb(std::uint8_t space, const Components& rgb);
Components to_srgb(std::uint8_t space, const Components& c);

// The straight sRGB colour at t (0–1) of the ramp from `a` to `b` (straight
// sRGB with alpha) interpolated in `space`; with `premultiplied` the
// components other than the hue are weighted by alpha while interpolating.
// Not clamped.
std::array<float, 4> interpolate(const std::array<float, 4>& a, const std::array<float, 4>& b, float t,
                                 std::uint8_t space, std::uint8_t hue_direction, bool premultiplied);

struct GradientPoint {
    float u = 0;                      // 0 … 1 along the pair of stops
    std::array<float, 4> color{};     // premultiplied sRGB with `premultiplied`, else straight
};

// Points from u = 0 to u = 1 inclusive such that straight-line
// interpolation between consecutive ones (of their colours clamped to 0–1)
// stays within `tolerance` per channel of the true interpolation (clamped
// likewise), checked at a quarter, half and three quarters of each segment
// and halving a segment at most kMaxApproximationDepth times.
std::vector<GradientPoint> approximate(const std::array<float, 4>& a, const std::array<float, 4>& b,
                                       std::uint8_t space, std::uint8_t hue_direction, bool premultiplied,
                                       float tolerance);

}  // namespace sprent_common::interpolation
