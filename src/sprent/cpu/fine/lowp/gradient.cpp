/*
 * Turns the run's gradient positions into colours, extending and scaling each one into a table
 * index; a tail shorter than 64 bytes stays unpainted.
 */
#include "sprent/cpu/fine/lowp/gradient.h"

#include <cstring>
#include <limits>

#include "sprent/common/fault.h"
#include "sprent/cpu/fine/common/gradient.h"

namespace sprent_cpu::fine::lowp::gradient {

using sprent_common::internal_fault;

void GradientPainter::paint_u8(std::span<std::uint8_t> dest) {
    const std::size_t pixels = dest.size() / 64 * 16;
    if (pixels > t_.size()) internal_fault("the gradient positions ran out before the run");
    const std::size_t n = lut_.lut.size();
    for (std::size_t p = 0; p < pixels; ++p) {
        const float v = common::gradient::extend(g_.extend, t_[p]) * lut_.scale;
        std::size_t idx = 0;
        // NaN and negative values fall to entry 0; the cap keeps huge ones convertible, so they
        // reach the bounds check below.
        if (v > 0) idx = v >= 4294967295.0f ? std::numeric_limits<std::uint32_t>::max() : std::size_t(v);
        if (idx >= n) internal_fault("index out of bounds");
        std::memcpy(&dest[4 * p], lut_.lut[idx].data(), 4);
    }
}

}  // namespace sprent_cpu::fine::lowp::gradient
