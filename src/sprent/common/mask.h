// Masks: 8-bit coverage of a canvas's size (0 none, 255 full), made from a
// pixmap's alpha or luminance. A mask is immutable and shared by handle
// (`coarse::MaskRef`); the bytes go with the last handle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sprent/common/pixmap.h"

namespace sprent_common::mask {

struct Mask {
    std::vector<std::uint8_t> data;  // width × height bytes, row-major
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    // Takes over `bytes`; a length other than width × height is an internal
    // fault.
    static std::shared_ptr<const Mask> from_parts(std::vector<std::uint8_t> bytes, std::uint16_t w, std::uint16_t h);
    static std::shared_ptr<const Mask> new_alpha(const pixmap::Pixmap& p);
    static std::shared_ptr<const Mask> new_luminance(const pixmap::Pixmap& p);
    static std::shared_ptr<const Mask> new_with(const pixmap::Pixmap& p, bool alpha);
};

// Luminance byte of premultiplied R, G, B (alpha does not enter).
std::uint8_t luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace sprent_common::mask
