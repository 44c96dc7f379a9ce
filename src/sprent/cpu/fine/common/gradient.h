// Gradient positions and the undefined-aware gradient painter. Every pixel of
// a run gets its parameter t from its position in gradient space (by the
// gradient's kind); a NaN t marks a pixel where a two-circle gradient is not
// defined. The painter here reads the float colour table and clears those
// pixels; the plain painter (lowp) reads the 8-bit table.
#pragma once

#include <cstdint>
#include <span>

#include "sprent/common/encode.h"
#include "sprent/cpu/fine/painter.h"

namespace sprent_cpu::fine::common::gradient {

// t of every pixel of a run whose first pixel's centre is (x, y) in canvas
// pixels, 4 per column (rows top to bottom); whole groups of 8 are written.
void calculate_t_vals(const sprent_common::encode::EncodedGradient& g, double x, double y, std::span<float> t);

// The extend mode applied to one parameter.
float extend(std::uint8_t mode, float t);

class GradientPainter final : public Painter {
public:
    GradientPainter(const sprent_common::encode::EncodedGradient& g,
                    const sprent_common::encode::GradientLut<float>& lut, std::span<const float> t)
        : g_(g), lut_(lut), t_(t) {}
    // Groups of 8 pixels; NaN positions take the last entry, then become
    // transparent when the gradient has undefined regions.
    void paint_u8(std::span<std::uint8_t> dest) override;

private:
    const sprent_common::encode::EncodedGradient& g_;
    const sprent_common::encode::GradientLut<float>& lut_;
    std::span<const float> t_;
};

}  // namespace sprent_cpu::fine::common::gradient
