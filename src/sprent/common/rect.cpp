/*
 * Cuts a rectangle into rows four pixels high and appends, per row, strips that point at coverage
 * bytes stored column by column. A row spanned in its full height needs only its left and right 4
 * × 4 blocks, with a filled gap between them; a row cut by the top or bottom edge gets bytes for
 * every column. One end strip closes the list.
 */
#include "sprent/common/rect.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sprent_common::rect {
namespace {

float clamp_px(float v) { return std::clamp(v, 0.0f, 65535.0f); }

std::uint8_t to_byte(float cov) {
    const float v = cov * 255.0f + 0.5f;
    // A NaN fails the comparison and becomes 0 instead of reaching the cast.
    return v >= 0 ? static_cast<std::uint8_t>(std::min(v, 255.0f)) : std::uint8_t{0};
}

float horizontal(float x0, float x1, std::uint32_t px) {
    return std::max(std::min(x1, float(px + 1)) - std::max(x0, float(px)), 0.0f);
}

}  // namespace

void render(Level, RectF64 r, std::vector<strip::Strip>& strips, std::vector<std::uint8_t>& alphas) {
    if ((r.y1 - r.y0) * (r.x1 - r.x0) == 0) return;
    const float x0 = float(r.x0), y0 = float(r.y0), x1 = float(r.x1), y1 = float(r.y1);
    const auto f = static_cast<std::uint32_t>(clamp_px(std::floor(x0))) / 4 * 4;
    // Both blocks start at multiples of four: x from 13.1 to 90.9 gives f = 12 and h = 88. When x1
    // is itself a multiple, such as 100, the block at h has zero coverage.
    const auto h = static_cast<std::uint32_t>(clamp_px(x1)) / 4 * 4;
    if (h < f) return;
    const auto yt = static_cast<std::uint32_t>(clamp_px(std::floor(y0)));
    const auto yb = static_cast<std::uint32_t>(clamp_px(std::ceil(y1)));
    const std::uint32_t row_lo = yt / 4, row_hi = (yb + 3) / 4;
    if (row_lo >= row_hi) return;

    std::array<std::uint8_t, 16> block_f, block_h;
    for (std::uint32_t k = 0; k < 4; ++k) {
        const auto bf = to_byte(horizontal(x0, x1, f + k));
        const auto bh = to_byte(horizontal(x0, x1, h + k));
        for (int q = 0; q < 4; ++q) {
            block_f[k * 4 + q] = bf;
            block_h[k * 4 + q] = bh;
        }
    }
    for (std::uint32_t i = row_lo; i < row_hi; ++i) {
        const float top = float(4 * i), bottom = top + 4;
        const auto y = static_cast<std::uint16_t>(4 * i);
        // An edge exactly on a row boundary cuts nothing, hence the strict comparisons.
        const bool partial = (top < y0 && y0 < bottom) || (top < y1 && y1 < bottom);
        if (!partial) {
            strips.push_back(strip::Strip::make(std::uint16_t(f), y, alphas.size(), false));
            strip::make_room(alphas, block_f.size() + block_h.size());
            alphas.insert(alphas.end(), block_f.begin(), block_f.end());
            if (h > f) {
                // The flag fills the columns between the two blocks, which have no bytes of their
                // own.
                strips.push_back(strip::Strip::make(std::uint16_t(h), y, alphas.size(), true));
                alphas.insert(alphas.end(), block_h.begin(), block_h.end());
            }
            continue;
        }
        std::array<float, 4> v;
        for (int q = 0; q < 4; ++q)
            v[q] = std::min(std::max(std::min(y1, top + float(q + 1)) - std::max(y0, top + float(q)), 0.0f), 1.0f);
        // Made before the bytes are appended, so that its index is that of the first one.
        const strip::Strip s = strip::Strip::make(std::uint16_t(f), y, alphas.size(), false);
        strip::make_room(alphas, (std::size_t(h - f) / 4 + 1) * 16);
        for (std::uint32_t g = f; g <= h; g += 4) {
            for (std::uint32_t k = 0; k < 4; ++k) {
                const float c = std::min(horizontal(x0, x1, g + k), 1.0f);
                for (int q = 0; q < 4; ++q) alphas.push_back(to_byte(c * v[q]));
            }
        }
        strips.push_back(s);
    }
    // Its index marks where the last strip's bytes end.
    strips.push_back(strip::Strip::make(strip::kEndStripX, std::uint16_t(4 * (row_hi - 1)), alphas.size(), false));
}

}  // namespace sprent_common::rect
