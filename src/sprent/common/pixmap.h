// Pixmaps: images of premultiplied RGBA8 pixels with 16-bit sides, and a flag
// that is false only when every pixel is known to be opaque.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sprent_common::pixmap {

// One pixel: R, G, B, A, colour premultiplied by alpha.
using Rgba8 = std::array<std::uint8_t, 4>;

struct Pixmap {
    std::vector<Rgba8> data;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool may_have_opacities = true;

    // width × height transparent black pixels.
    Pixmap(std::uint16_t w, std::uint16_t h);
    // Takes over `pixels`; a count other than width × height is an internal
    // fault.
    static Pixmap from_parts_with_opacity(std::vector<Rgba8> pixels, std::uint16_t w, std::uint16_t h,
                                          bool may_have_opacities);
    // New sides; the pixel list grows with transparent black (and the flag
    // is set) or is cut. Pixels are not moved.
    void resize(std::uint16_t w, std::uint16_t h);
    std::span<std::uint8_t> data_as_u8_slice_mut();
    std::span<const std::uint8_t> data_as_u8_slice() const;

private:
    Pixmap() = default;
};

}  // namespace sprent_common::pixmap
