#include "sprent/cpu/fine/lowp/image.h"

#include <cmath>
#include <cstring>

namespace sprent_cpu::fine::lowp::image {

namespace enc = sprent_common::encode;
using common::image::texel_index;

namespace {

// The four channels of a pixel in four 16-bit lanes, and back.
constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FFull;
inline std::uint64_t spread(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    std::uint64_t x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    return (x | (x << 8)) & kLanes;
}
inline void gather(std::uint64_t x, std::uint8_t* out) {
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    const auto v = std::uint32_t(x | (x >> 16));
    std::memcpy(out, &v, 4);
}
// (a·(255 − w) + b·w + 255) >> 8 in every lane; no lane can carry into the
// next (at most 65,280 before the shift).
inline std::uint64_t lerp(std::uint64_t a, std::uint64_t b, std::uint64_t w) {
    return ((a * (255 - w) + b * w + kLanes) >> 8) & kLanes;
}

[[gnu::always_inline]] inline void blend4(std::uint8_t* out, const std::uint8_t* tl, const std::uint8_t* tr, const std::uint8_t* bl,
                                         const std::uint8_t* br, std::uint16_t wx, std::uint16_t wy) {
    const std::uint64_t top = lerp(spread(tl), spread(tr), wx);
    const std::uint64_t bottom = lerp(spread(bl), spread(br), wx);
    gather(lerp(top, bottom, wy), out);
}

}  // namespace

std::uint16_t weight(float v) {
    const float f = (v + 0.5f) - std::floor(v + 0.5f);
    const float s = f * 255.0f + 0.5f;
    if (!(s > 0)) return 0;
    return std::uint16_t(std::min(s, 255.0f));
}

void BilinearImagePainter::paint_u8(std::span<std::uint8_t> dest) {
    std::array<float, 4> xs, ys;
    for (std::size_t c = 0; c + 16 <= dest.size(); c += 16) {
        d_.column(xs, ys);
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint32_t i0 = texel_index(d_.extend_x(xs[k] - 0.5f));
            const std::uint32_t i1 = texel_index(d_.extend_x(xs[k] + 0.5f));
            const std::uint32_t j0 = texel_index(d_.extend_y(ys[k] - 0.5f));
            const std::uint32_t j1 = texel_index(d_.extend_y(ys[k] + 0.5f));
            blend4(&dest[c + 4 * k], d_.texel(i0, j0), d_.texel(i1, j0), d_.texel(i0, j1), d_.texel(i1, j1),
                   weight(xs[k]), weight(ys[k]));
        }
    }
}

PlainBilinearImagePainter::PlainBilinearImagePainter(const enc::EncodedImage& image,
                                                     const sprent_common::pixmap::Pixmap& pm, double start_x,
                                                     double start_y)
    : d_(image, pm, start_x, start_y) {
    for (std::size_t k = 0; k < 4; ++k) {
        top_[k] = texel_index(d_.extend_y(d_.ys[k] - 0.5f));
        bottom_[k] = texel_index(d_.extend_y(d_.ys[k] + 0.5f));
        wy_[k] = weight(d_.ys[k]);
    }
}

void PlainBilinearImagePainter::paint_u8(std::span<std::uint8_t> dest) {
    if (d_.same_columns()) {
        // The four rows stand at one x (no shear): the two texel columns and
        // their weight serve every row.
        for (std::size_t c = 0; c + 16 <= dest.size(); c += 16) {
            const float x = d_.xs[0];
            const std::uint32_t i0 = texel_index(d_.extend_x(x - 0.5f));
            const std::uint32_t i1 = texel_index(d_.extend_x(x + 0.5f));
            const std::uint16_t wx = weight(x);
            for (std::size_t k = 0; k < 4; ++k)
                blend4(&dest[c + 4 * k], d_.texel(i0, top_[k]), d_.texel(i1, top_[k]), d_.texel(i0, bottom_[k]),
                       d_.texel(i1, bottom_[k]), wx, wy_[k]);
            d_.xs[0] += d_.step;
        }
        d_.xs[1] = d_.xs[2] = d_.xs[3] = d_.xs[0];
        return;
    }
    for (std::size_t c = 0; c + 16 <= dest.size(); c += 16) {
        for (std::size_t k = 0; k < 4; ++k) {
            const float x = d_.xs[k];
            const std::uint32_t i0 = texel_index(d_.extend_x(x - 0.5f));
            const std::uint32_t i1 = texel_index(d_.extend_x(x + 0.5f));
            blend4(&dest[c + 4 * k], d_.texel(i0, top_[k]), d_.texel(i1, top_[k]), d_.texel(i0, bottom_[k]),
                   d_.texel(i1, bottom_[k]), weight(x), wy_[k]);
            d_.xs[k] += d_.step;
        }
    }
}

void apply_tint(std::span<std::uint8_t> dest, const enc::ImageTint& tint) {
    if (tint.mode == enc::kTintNone) return;
    const auto t = sprent_common::paint::PremulColor::from_alpha_color(tint.color).premul_u8;
    const std::uint16_t tc[4] = {std::uint16_t(t & 0xFF), std::uint16_t((t >> 8) & 0xFF),
                                 std::uint16_t((t >> 16) & 0xFF), std::uint16_t(t >> 24)};
    for (std::size_t p = 0; p + 4 <= dest.size(); p += 4) {
        const std::uint16_t a = dest[p + 3];
        for (std::size_t ch = 0; ch < 4; ++ch) {
            const std::uint16_t v = tint.mode == enc::kTintMultiply ? dest[p + ch] : a;
            dest[p + ch] = std::uint8_t(std::uint16_t(v * tc[ch] + 255) >> 8);
        }
    }
}

}  // namespace sprent_cpu::fine::lowp::image
