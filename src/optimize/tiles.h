// Tiling of very large images for printers: every image above 4,194,304
// pixels becomes, under its own object number, a Form XObject drawing tile
// images of at most 2,001 x 2,001 pixels over the unit square, so that every
// use of the image draws the tiles in its place and no content changes.
// Tiles overlap by one pixel, except for images with a soft mask; masks,
// /OC and colour-key arrays go with every tile; images used as masks are
// never tiled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "cos/object.h"

namespace dovel_optimize::tiles {

// Images with more pixels than this are tiled.
inline constexpr std::uint64_t kMaxUntiledPixels = 4194304;
// The grid step in pixels.
inline constexpr std::uint32_t kTileStep = 2000;
// Most pixels of one image decoded at once.
inline constexpr std::uint64_t kMaxDecodedPixels = 80000000;

// An image's samples as stored: rows from the top, each padded to a whole
// byte.
struct StoredSamples {
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits_per_pixel = 0;
    std::uint32_t bits_per_component = 0;

    // `soft_mask`: the stream serves as a soft mask, so no /ColorSpace means
    // one component.
    static std::optional<StoredSamples> decode(const dovel_cos::document::Document& doc,
                                               const dovel_cos::object::Stream& image, std::uint32_t width,
                                               std::uint32_t height, bool soft_mask,
                                               dovel_cos::budget::ImageBudget& budget);
};

// One tile: its image, its mask tile if any, and the pixel columns and rows
// it covers (half-open).
struct Tile {
    dovel_cos::object::Stream image;
    std::optional<dovel_cos::object::Stream> mask;
    std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

struct Counts {
    std::uint64_t tiled = 0;
    // Large images that could not be tiled.
    std::uint64_t left = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};

Counts tile_large_images(dovel_cos::document::Document& doc);

// A number for the Form's content: ten decimals, trailing zeros and point
// dropped ("0.5", "1", "0.3333333333").
std::string number(double v);

}  // namespace dovel_optimize::tiles
