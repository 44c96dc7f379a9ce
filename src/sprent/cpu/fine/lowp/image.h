// Bilinear image painters with 8-bit weights: two texels per axis blended
// as ((255 − w)·a + w·b + 255) >> 8, so a weight of 0 reproduces the texel.
// Also the image tint applied to painted pixels.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sprent/common/encode.h"
#include "sprent/cpu/fine/common/image.h"
#include "sprent/cpu/fine/painter.h"

namespace sprent_cpu::fine::lowp::image {

class BilinearImagePainter final : public Painter {
public:
    explicit BilinearImagePainter(common::image::ImagePainterData d) : d_(d) {}
    void paint_u8(std::span<std::uint8_t> dest) override;

private:
    common::image::ImagePainterData d_;
};

class PlainBilinearImagePainter final : public Painter {
public:
    PlainBilinearImagePainter(const sprent_common::encode::EncodedImage& image,
                              const sprent_common::pixmap::Pixmap& pixmap, double start_x, double start_y);
    void paint_u8(std::span<std::uint8_t> dest) override;

private:
    common::image::PlainData d_;
    std::array<std::uint32_t, 4> top_, bottom_;  // texel rows above and below each row's point
    std::array<std::uint16_t, 4> wy_;
};

// The weight of the second texel: trunc(fract(v + 0.5)·255 + 0.5).
std::uint16_t weight(float v);

// Tints painted pixels: multiply scales each channel by the premultiplied
// tint's; alpha mask replaces each pixel by the tint scaled by its alpha.
void apply_tint(std::span<std::uint8_t> dest, const sprent_common::encode::ImageTint& tint);

}  // namespace sprent_cpu::fine::lowp::image
