// Rendered pixels: 32-bit RGBA pixels, row by row from the top, each four
// bytes R, G, B, A in memory order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dovel_render::pixels {

struct Pixels {
    std::vector<std::uint32_t> data;

    bool empty() const { return data.empty(); }
    // 4 bytes per pixel.
    std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size() * 4};
    }
};

}  // namespace dovel_render::pixels
