/*
 * Cuts the visible part of a picture placed in an RGBA buffer into tiles of 256 × 4 pixels. It
 * clips first, then walks the buffer once, row by row, giving each tile column its piece of the
 * row. The pieces are views into the caller's buffer, so they hold only as long as that does.
 */
#include "sprent/cpu/region.h"

#include <algorithm>

#include "sprent/common/fault.h"

namespace sprent_cpu::region {

using sprent_common::internal_fault;

std::vector<Region> Regions::new_at_offset(std::uint16_t width, std::uint16_t height, std::uint16_t x,
                                           std::uint16_t y, std::uint16_t buffer_width, std::uint16_t buffer_height,
                                           std::span<std::uint8_t> buffer) {
    // Comparing before subtracting gives 0 for an offset at or past the edge, where a negative
    // difference would become a huge size.
    const std::size_t vw = std::min<std::size_t>(buffer_width > x ? buffer_width - x : 0, width);
    const std::size_t vh = std::min<std::size_t>(buffer_height > y ? buffer_height - y : 0, height);
    std::vector<Region> out;
    if (vw == 0 || vh == 0) return out;
    // Both round up: 300 × 7 needs 2 columns and 2 rows.
    const std::size_t cols = (vw + 255) / 256, rows = (vh + 3) / 4;
    const std::size_t stride = std::size_t(buffer_width) * 4;
    const std::size_t start = std::size_t(y) * stride + std::size_t(x) * 4;
    if (start > buffer.size()) internal_fault("range start index out of range for slice");
    out.resize(cols * rows);
    std::size_t pos = start;
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t band = std::min<std::size_t>(vh - 4 * i, 4);
        for (std::size_t k = 0; k < band; ++k) {
            if (pos + vw * 4 > buffer.size()) internal_fault("mid > len");
            for (std::size_t c = 0; c < cols; ++c) {
                const std::size_t px = std::min<std::size_t>(vw - 256 * c, 256);
                out[i * cols + c].areas[k] = buffer.subspan(pos + 256 * c * 4, px * 4);
            }
            pos += vw * 4;
            // Skips to the same column of the next row. After the last row less than a stride may
            // remain, so the step is capped to keep `pos` within the buffer.
            pos += std::min(stride - vw * 4, buffer.size() - pos);
        }
        for (std::size_t c = 0; c < cols; ++c) {
            auto& r = out[i * cols + c];
            r.x = static_cast<std::uint16_t>(c);
            r.y = static_cast<std::uint16_t>(i);
            r.width = static_cast<std::uint16_t>(std::min<std::size_t>(vw - 256 * c, 256));
            r.height = static_cast<std::uint16_t>(band);
        }
    }
    return out;
}

}  // namespace sprent_cpu::region
