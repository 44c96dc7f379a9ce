#include "sprent/common/mask.h"

#include <algorithm>

#include "sprent/common/fault.h"

namespace sprent_common::mask {

std::uint8_t luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const float rf = float(r) / 255.0f, gf = float(g) / 255.0f, bf = float(b) / 255.0f;
    const float l = (gf * 0.7152f + rf * 0.2126f) + bf * 0.0722f;
    const float v = std::clamp(l * 255.0f + 0.5f, 0.0f, 255.0f);
    return static_cast<std::uint8_t>(v);
}

std::shared_ptr<const Mask> Mask::from_parts(std::vector<std::uint8_t> bytes, std::uint16_t w, std::uint16_t h) {
    if (bytes.size() != std::size_t(w) * h) internal_fault("`data` should have `width * height` length");
    return std::make_shared<const Mask>(Mask{std::move(bytes), w, h});
}

std::shared_ptr<const Mask> Mask::new_with(const pixmap::Pixmap& p, bool alpha) {
    std::vector<std::uint8_t> bytes(p.data.size());
    for (std::size_t i = 0; i < p.data.size(); ++i) {
        const auto& px = p.data[i];
        bytes[i] = alpha ? px[3] : luminance(px[0], px[1], px[2]);
    }
    return std::make_shared<const Mask>(Mask{std::move(bytes), p.width, p.height});
}

std::shared_ptr<const Mask> Mask::new_alpha(const pixmap::Pixmap& p) { return new_with(p, true); }
std::shared_ptr<const Mask> Mask::new_luminance(const pixmap::Pixmap& p) { return new_with(p, false); }

}  // namespace sprent_common::mask
