// Halftone regions: a grid of cells over the region, one gray-scale value
// per cell, and at each cell the pattern of that index.
#pragma once

#include <cstdint>
#include <vector>

#include "lurra/jbig2/decode/generic.h"
#include "lurra/jbig2/decode/pattern.h"

namespace lurra_jbig2::decode::halftone {

// The largest grid, in cells.
inline constexpr std::uint64_t kMaxGridCells = 33'554'432;

struct HalftoneRegionHeader {
    std::uint32_t grid_width = 0;   // HGW
    std::uint32_t grid_height = 0;  // HGH
    std::int32_t grid_x = 0;        // HGX, 1/256 pixel
    std::int32_t grid_y = 0;        // HGY
    Bytes data;
    std::uint16_t vector_x = 0;  // HRX
    std::uint16_t vector_y = 0;  // HRY
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t external_operator = 0;
    bool colour_extension = false;
    bool mmr = false;
    bool enable_skip = false;
    std::uint8_t default_pixel = 0;
    std::uint8_t gb_template = 0;
    std::uint8_t combination_operator = 0;  // HCOMBOP
};

Result<HalftoneRegionHeader> parse(Bytes data);

// HBPP: 1 for fewer than 2 patterns, else ceil(log2(patterns)).
std::uint32_t bits_per_pixel(std::size_t patterns);

// The work charge of a region over its dictionary, saturating.
std::uint64_t work_charge(const HalftoneRegionHeader& header, const PatternDictionary& dictionary);

Result<generic::Decoded> decode(const HalftoneRegionHeader& header,
                                const PatternDictionary& dictionary,
                                std::vector<std::uint8_t>& context_store);
// Draws into a target of the region's size that holds its initial pixels.
Status decode_into(const HalftoneRegionHeader& header, const PatternDictionary& dictionary,
                   Bitmap& target, std::vector<std::uint8_t>& context_store);

}  // namespace lurra_jbig2::decode::halftone
