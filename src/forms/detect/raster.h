#pragma once

// The shapes of a scanned page, found in its pixels: the free areas inside
// drawn boxes and the horizontal lines, in points in the frame of the image
// (x from the left edge, y up from the bottom edge), the same lists the
// drawn-page reader gives, so the candidate stage treats both alike.

#include <cstdint>
#include <span>
#include <vector>

#include "forms/detect/shapes.h"

namespace dovel_forms::detect::raster {

// The largest image examined, in pixels (width times height).
inline constexpr std::uint64_t kMaxPixels = 12'000'000;
// The narrowest and the lowest image examined, in pixels.
inline constexpr std::uint32_t kMinSide = 8;
// The pixels-per-point scales examined.
inline constexpr double kMinScale = 0.25;
inline constexpr double kMaxScale = 20.0;
// At most this many boxes and this many rules come back.
inline constexpr std::size_t kMaxBoxes = 4'000;
inline constexpr std::size_t kMaxRules = 4'000;

// The boxes and rules of a page image: `rgba` holds width x height pixels
// of four bytes (red, green, blue, alpha), rows from the top without
// padding; `scale` is pixels per point. An image under 8 pixels on a side,
// over 12,000,000 pixels, of another byte length, or a scale that is not
// finite or lies outside 0.25 to 20 gives empty lists. Never fails.
Shapes shapes(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
              double scale);

// The long dark runs of a mask (width x height bytes, non-zero = dark),
// along rows when `horizontal` is set, along columns otherwise: a run
// bridges up to `run_gap` light pixels between dark ones, and is kept when
// it is at least `run_length` long and at least three quarters dark.
// Answers a mask of the same size, 1 on every pixel of a kept run (its
// light pixels included), 0 elsewhere; a mask of another byte length gives
// an empty result.
std::vector<std::uint8_t> runs(std::span<const std::uint8_t> mask, std::uint32_t width,
                               std::uint32_t height, unsigned run_length, unsigned run_gap,
                               bool horizontal);

namespace detail {
// The dark mask `shapes` works from (1 = dark), with the local mean taken
// over a window of the given radius; for checking against a direct count.
std::vector<std::uint8_t> dark_mask(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                    std::uint32_t height, unsigned radius);
}  // namespace detail

}  // namespace dovel_forms::detect::raster
