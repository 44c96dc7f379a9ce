// Straightening a photographed sheet: the part of a page image inside four
// corners, seen in perspective, becomes an upright rectangular RGB image as
// if the sheet had been scanned flat. A pure function: pixels in, pixels or
// a message out.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dovel_engine::camera {

// Output pixels, at most (the sheet is scaled down uniformly to fit, never
// enlarged).
inline constexpr double kMaxOutputPixels = 40'000'000;
// Inputs of this many pixels or more are refused.
inline constexpr std::uint64_t kMaxInputPixels = std::uint64_t{1} << 62;

inline constexpr const char* kUnreadable = "the page could not be read as a picture";
inline constexpr const char* kNotConvex = "the four corners must enclose an area (a convex quadrilateral)";
inline constexpr const char* kOutOfRange = "the corners are out of range";
inline constexpr const char* kInLine = "the four corners must not be in a line";

// 3 bytes per pixel, R, G, B, rows top to bottom.
struct StraightenedImage {
    std::vector<std::uint8_t> samples;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

using Corners = std::array<std::array<double, 2>, 4>;

// The output's width and height for corners already ordered top-left,
// top-right, bottom-right, bottom-left: the longer opposite sides, scaled
// down uniformly to `kMaxOutputPixels`; a sheet flatter than one pixel has
// its long side cut so the output stays within that count too. None when a
// side is infinite.
std::optional<std::array<std::uint32_t, 2>> output_size(const Corners& ordered);

// The sheet inside `corners` (pixels of the RGBA input, any order)
// straightened and composited on white.
std::expected<StraightenedImage, std::string> warp(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height, const Corners& corners);

}  // namespace dovel_engine::camera
