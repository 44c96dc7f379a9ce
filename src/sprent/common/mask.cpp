/*
 * Builds immutable masks from a pixmap or from ready bytes. The alpha and luminance masks share
 * one per-pixel loop and keep the whole canvas as their window, while alpha_window first finds the
 * rows and columns that hold alpha and copies just those. Each path ends by moving its finished
 * bytes, cols × rows of them, into a shared const Mask, and at() relies on that length.
 */
#include "sprent/common/mask.h"

#include <algorithm>

#include "sprent/common/fault.h"

namespace sprent_common::mask {

std::uint8_t luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const float rf = float(r) / 255.0f, gf = float(g) / 255.0f, bf = float(b) / 255.0f;
    const float l = (gf * 0.7152f + rf * 0.2126f) + bf * 0.0722f;
    // Adding 0.5 before the truncating cast rounds to nearest: pure green gives 0.7152 · 255 + 0.5
    // = 182.876, so 182.
    const float v = std::clamp(l * 255.0f + 0.5f, 0.0f, 255.0f);
    return static_cast<std::uint8_t>(v);
}

std::shared_ptr<const Mask> Mask::from_parts(std::vector<std::uint8_t> bytes, std::uint16_t w, std::uint16_t h) {
    if (bytes.size() != std::size_t(w) * h) internal_fault("`data` should have `width * height` length");
    return std::make_shared<const Mask>(Mask{std::move(bytes), w, h, 0, 0, w, h});
}

void Mask::window_fault() { internal_fault("index out of bounds"); }

std::shared_ptr<const Mask> Mask::alpha_window(const pixmap::Pixmap& p) {
    std::size_t x0 = p.width, y0 = p.height, x1 = 0, y1 = 0;  // [x0, x1) × [y0, y1)
    for (std::size_t y = 0; y < p.height; ++y) {
        const auto* row = p.data.data() + y * p.width;
        // ORing the row's alphas lets an empty row be skipped without touching the bounds.
        std::uint8_t any = 0;
        for (std::size_t x = 0; x < p.width; ++x) any |= row[x][3];
        if (any == 0) continue;
        y0 = std::min(y0, y), y1 = y + 1;
        // Both scans stop at the bounds found so far, so a row can only widen the window. With [3,
        // 5) so far and a lone pixel at 6 in a row of 8, left stops at 3 and right at 7, giving
        // [3, 7).
        std::size_t left = 0, right = p.width;
        while (left < x0 && row[left][3] == 0) ++left;
        while (right > x1 && row[right - 1][3] == 0) --right;
        x0 = std::min(x0, left), x1 = std::max(x1, right);
    }
    // With no alpha anywhere x0 is still the width and x1 is 0, and the unsigned x1 - x0 below
    // would wrap to a huge size.
    if (x1 <= x0 || y1 <= y0) x0 = y0 = x1 = y1 = 0;
    const std::size_t cols = x1 - x0, rows = y1 - y0;
    std::vector<std::uint8_t> bytes(cols * rows);
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < cols; ++x) bytes[y * cols + x] = p.data[(y0 + y) * p.width + x0 + x][3];
    return std::make_shared<const Mask>(Mask{std::move(bytes), p.width, p.height, std::uint16_t(x0), std::uint16_t(y0),
                                             std::uint16_t(cols), std::uint16_t(rows)});
}

std::shared_ptr<const Mask> Mask::new_with(const pixmap::Pixmap& p, bool alpha) {
    std::vector<std::uint8_t> bytes(p.data.size());
    for (std::size_t i = 0; i < p.data.size(); ++i) {
        const auto& px = p.data[i];
        bytes[i] = alpha ? px[3] : luminance(px[0], px[1], px[2]);
    }
    return std::make_shared<const Mask>(Mask{std::move(bytes), p.width, p.height, 0, 0, p.width, p.height});
}

std::shared_ptr<const Mask> Mask::new_alpha(const pixmap::Pixmap& p) { return new_with(p, true); }
std::shared_ptr<const Mask> Mask::new_luminance(const pixmap::Pixmap& p) { return new_with(p, false); }

}  // namespace sprent_common::mask
