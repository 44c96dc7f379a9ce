// Blend modes in single precision: the mix of a source with a backdrop, one
// column of four premultiplied pixels (16 channel values, R, G, B, A per
// pixel, nominally 0 … 1) at a time. Every division is guarded, so values
// that came from bytes never give NaN.
#pragma once

#include <array>
#include <cstdint>

namespace sprent_cpu::fine::highp::blend {

// Mix modes, as numbered in a blend mode's mix byte.
enum Mix : std::uint8_t {
    Normal = 0,
    Multiply = 1,
    Screen = 2,
    Overlay = 3,
    Darken = 4,
    Lighten = 5,
    ColorDodge = 6,
    ColorBurn = 7,
    HardLight = 8,
    SoftLight = 9,
    Difference = 10,
    Exclusion = 11,
    Hue = 12,
    Saturation = 13,
    Color = 14,
    Luminosity = 15,
};
inline constexpr std::uint8_t kMixCount = 16;

using FloatGroup = std::array<float, 16>;
using Lanes = std::array<float, 4>;

// The premultiplied result of mixing `src` onto `backdrop`; Normal (and a
// mix byte past the table) returns the source unchanged. The result's alpha
// is the source's.
FloatGroup mix(const FloatGroup& src, const FloatGroup& backdrop, std::uint8_t mix);
// The same on 16 floats at each address.
void mix_into(const float* src, const float* backdrop, std::uint8_t mix, float* out);

// SetLum of four pixels: adjusts r, g, b towards the target luminosities,
// clipping the colour into 0 … 1 where it left that range.
void set_lum(Lanes& r, Lanes& g, Lanes& b, const Lanes& lum);

}  // namespace sprent_cpu::fine::highp::blend
