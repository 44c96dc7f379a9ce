// Regions: the part of an output buffer one wide tile maps to, as up to four
// row slices of up to 256 pixels (4 bytes each), with the tile's column and
// row (counted from the regions' origin), width and height.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sprent_cpu::region {

struct Region {
    std::array<std::span<std::uint8_t>, 4> areas;  // rows below `height` are empty
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

struct Regions {
    // The regions, row-major, that place a width × height picture with its
    // top-left corner at (x, y) of a buffer of buffer_width × buffer_height
    // pixels, clipped to the buffer. A buffer shorter than the rows it must
    // hold is an internal fault.
    static std::vector<Region> new_at_offset(std::uint16_t width, std::uint16_t height, std::uint16_t x,
                                             std::uint16_t y, std::uint16_t buffer_width,
                                             std::uint16_t buffer_height, std::span<std::uint8_t> buffer);
};

}  // namespace sprent_cpu::region
