// The plain gradient painter: each extended parameter picks an entry of the
// gradient's 8-bit colour table, 16 pixels at a time.
#pragma once

#include <cstdint>
#include <span>

#include "sprent/common/encode.h"
#include "sprent/cpu/fine/painter.h"

namespace sprent_cpu::fine::lowp::gradient {

class GradientPainter final : public Painter {
public:
    GradientPainter(const sprent_common::encode::EncodedGradient& g,
                    const sprent_common::encode::GradientLut<std::uint8_t>& lut, std::span<const float> t)
        : g_(g), lut_(lut), t_(t) {}
    void paint_u8(std::span<std::uint8_t> dest) override;

private:
    const sprent_common::encode::EncodedGradient& g_;
    const sprent_common::encode::GradientLut<std::uint8_t>& lut_;
    std::span<const float> t_;
};

}  // namespace sprent_cpu::fine::lowp::gradient
