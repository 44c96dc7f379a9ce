// Masks: 8-bit coverage of a canvas's size (0 none, 255 full), made from a
// pixmap's alpha or luminance. A mask is immutable and shared by handle
// (`coarse::MaskRef`); the bytes go with the last handle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sprent/common/pixmap.h"

namespace sprent_common::mask {

// Only a window of the canvas may be kept: `cols` × `rows` bytes from
// (x0, y0); every canvas pixel outside it has coverage 0.
struct Mask {
    std::vector<std::uint8_t> data;  // cols × rows bytes, row-major
    std::uint16_t width = 0;         // the canvas
    std::uint16_t height = 0;
    std::uint16_t x0 = 0, y0 = 0;    // the window kept
    std::uint16_t cols = 0, rows = 0;

    // The coverage of canvas pixel (x, y), which the caller has inside the
    // canvas.
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t cx = x - x0, cy = y - y0;  // wraps round left of or above the window
        if (cx >= cols || cy >= rows) return 0;
        const std::size_t idx = std::size_t(cy) * cols + cx;
        if (idx >= data.size()) window_fault();
        return data[idx];
    }

    // Takes over `bytes`; a length other than width × height is an internal
    // fault.
    static std::shared_ptr<const Mask> from_parts(std::vector<std::uint8_t> bytes, std::uint16_t w, std::uint16_t h);
    static std::shared_ptr<const Mask> new_alpha(const pixmap::Pixmap& p);
    static std::shared_ptr<const Mask> new_luminance(const pixmap::Pixmap& p);
    static std::shared_ptr<const Mask> new_with(const pixmap::Pixmap& p, bool alpha);
    // The pixmap's alpha, keeping only the smallest window that holds every
    // pixel of nonzero alpha: the same coverage everywhere as `new_alpha`.
    static std::shared_ptr<const Mask> alpha_window(const pixmap::Pixmap& p);

private:
    [[noreturn]] static void window_fault();
};

// Luminance byte of premultiplied R, G, B (alpha does not enter).
std::uint8_t luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace sprent_common::mask
