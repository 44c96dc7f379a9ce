#pragma once

// The shapes of a scanned page, found in its pixels: the free areas inside
// drawn boxes and the horizontal lines, in points in the frame of the image
// (x from the left edge, y up from the bottom edge), the same lists the
// drawn-page reader gives, so the candidate stage treats both alike.

#include <array>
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

// The lengths the scale sets, in pixels.
struct Lengths {
    unsigned radius = 0;        // local mean window radius
    unsigned run_length = 0;    // shortest dark run
    unsigned gap = 0;           // longest bridged gap; shrink of a partial box
    unsigned smallest = 0;      // least width and height of a box region
    unsigned tallest = 0;       // greatest height of a box region
    unsigned margin = 0;        // added around a box region
    unsigned edge = 0;          // rules keep this far from top and bottom; tick radius
    double small_inked = 0;     // regions within this each way are dropped when inked
    double band_height = 0;     // least height of a free row band
    double band_width = 0;      // least width of a free column band, of a row band's box
    double rule_length = 0;     // shortest rule
    double rule_thickness = 0;  // greatest mean thickness of a rule
};
Lengths lengths(double scale);

// The box [x0 y0 x1 y1] in pixels that a box region (its bounding box
// `region`, ends exclusive, in an image of `width` × `height`) gives from
// the ink counted in each of its rows and columns: the whole region widened
// by the margin when no row is inked, else its longest free row band (or
// column band), or false when it gives none.
bool band_box(const std::vector<std::uint32_t>& row_ink, const std::vector<std::uint32_t>& col_ink,
              const std::array<std::uint32_t, 4>& region, std::uint32_t width, std::uint32_t height,
              const Lengths& k, std::array<std::uint32_t, 4>& box);
}  // namespace detail

}  // namespace dovel_forms::detect::raster
