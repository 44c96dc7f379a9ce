/*
 * Turns the pixels of a run into gradient parameters, and those parameters into colours from a
 * table. `calculate_t_vals` maps the first point through the gradient's transform and steps it
 * column by column, handing each point to the formula of the gradient's kind.
 * `GradientPainter::paint_u8` then reads the parameters in the same order, folds them with
 * `extend` and looks up the entry. NaN carries "no colour here" from the first half to the second,
 * so the painter tests for it before folding.
 */
#include "sprent/cpu/fine/common/gradient.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sprent/common/fault.h"

namespace sprent_cpu::fine::common::gradient {

namespace enc = sprent_common::encode;
using sprent_common::internal_fault;

namespace {

constexpr float kTwoPi = 6.2831855f;

// The smaller coordinate over the larger keeps q within 0 to 1, so the polynomial covers only an
// eighth of a turn. The three folds below then place the result in its octant: (0, 1) gives q = 0
// and a = 0, which becomes 0.25 of a turn.
float sweep_t(const enc::KindSweep& k, float x, float y) {
    const float ax = std::abs(x), ay = std::abs(y);
    const float q = std::min(ax, ay) / std::max(ax, ay);
    const float s = q * q;
    float a = q * (((-0.0070547382f * s + 0.02476102f) * s - 0.05185397f) * s + 0.15912117f);
    if (ax < ay) a = 0.25f - a;
    if (x < 0) a = 0.5f - a;
    if (y < 0) a = 1.0f - a;
    float radians = kTwoPi * a;
    // At the centre q is 0 / 0. Angle 0 is used there, as a NaN would reach the painter as an
    // undefined pixel.
    if (std::isnan(radians)) radians = 0;
    return (radians - k.start_angle) * k.inv_angle_delta;
}

float focal_t(const enc::KindFocal& k, float x, float y) {
    const auto& fd = k.focal_data;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float t;
    if (fd.is_focal_on_circle()) {
        t = x + y * y / x;
        // The negated test also catches the NaN of 0 / 0 at the focal point itself.
        if (!(t > 0)) t = nan;
    } else if (fd.is_well_behaved()) {
        t = std::sqrt(x * x + y * y) - x * k.fp0;
    } else {
        // Where |y| exceeds |x| the root is NaN, and it stays NaN through the adjustments below.
        float s = std::sqrt(x * x - y * y);
        if (fd.is_swapped || fd.focal_x > 1.0f) s = -s;
        t = s - x * k.fp0;
        if (!(t > 0)) t = nan;
    }
    if (fd.focal_x > 1.0f) t = -t;
    if (std::abs(fd.focal_x) > enc::kNearlyZero) t = t + k.fp1;
    if (fd.is_swapped) t = 1.0f - t;
    return t;
}

float t_of(const enc::EncodedKind& kind, float x, float y) {
    if (std::holds_alternative<enc::KindLinear>(kind)) return x;
    if (const auto* s = std::get_if<enc::KindSweep>(&kind)) return sweep_t(*s, x, y);
    const auto& r = std::get<enc::RadialKind>(kind);
    if (const auto* c = std::get_if<enc::KindRadial>(&r)) return std::sqrt(x * x + y * y) * c->scale + c->bias;
    if (const auto* st = std::get_if<enc::KindStrip>(&r)) {
        // Negative when the point lies farther from the axis than the strip reaches.
        const float d = st->scaled_r0_squared - y * y;
        return d < 0 ? std::numeric_limits<float>::quiet_NaN() : x + std::sqrt(d);
    }
    return focal_t(std::get<enc::KindFocal>(r), x, y);
}

}  // namespace

void calculate_t_vals(const enc::EncodedGradient& g, double x, double y, std::span<float> t) {
    const auto& m = g.transform.m;
    double px = m[0] * x + m[2] * y + m[4];
    double py = m[1] * x + m[3] * y + m[5];
    const float xax = float(g.x_advance[0]), xay = float(g.x_advance[1]);
    const float yax = float(g.y_advance[0]), yay = float(g.y_advance[1]);
    // A tail shorter than 8 is left unwritten: a span of 20 gets 16 values.
    const std::size_t n = t.size() / 8 * 8;
    for (std::size_t i = 0; i < n; i += 8) {
        const float cx[2] = {float(px), float(px) + xax};
        const float cy[2] = {float(py), float(py) + xay};
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t r = 0; r < 4; ++r) {
                const float off_x = float(r) * yax, off_y = float(r) * yay;
                t[i + 4 * c + r] = t_of(g.kind, cx[c] + off_x, cy[c] + off_y);
            }
        // The base moves in double over two columns at a time, so single-precision rounding does
        // not build up along the run.
        px += 2 * g.x_advance[0];
        py += 2 * g.x_advance[1];
    }
}

float extend(std::uint8_t mode, float t) {
    if (mode == enc::kExtendRepeat) {
        const float f = t - std::floor(t);
        // For a tiny negative t the subtraction can round to exactly 1, which this turns into 0.
        return f - std::trunc(f);
    }
    if (mode == enc::kExtendReflect) {
        // Folds with period 2: t = 1.25 gives u = 0.25, v = -0.75 and so 0.75.
        const float u = t - 1.0f;
        const float v = u - 2.0f * std::floor(u * 0.5f) - 1.0f;
        const float a = std::abs(v);
        if (std::isnan(a)) return 0;
        return std::min(std::max(a, 0.0f), 1.0f);
    }
    if (std::isnan(t)) return 0;
    return std::min(std::max(t, 0.0f), 1.0f);
}

namespace {

std::uint32_t index_of(float v) {
    if (!(v > 0)) return 0;
    // Converting a float beyond the integer's range is undefined in C++, so large values saturate
    // first.
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::uint8_t low_byte(float v) {
    const float s = v * 255.0f + 0.5f;
    if (!(s > 0)) return 0;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(std::min(s, 255.0f)));
}

}  // namespace

void GradientPainter::paint_u8(std::span<std::uint8_t> dest) {
    const std::size_t pixels = dest.size() / 32 * 8;
    if (pixels > t_.size()) internal_fault("the gradient positions ran out before the run");
    if (lut_.lut.empty()) internal_fault("index out of bounds");
    const std::uint32_t max_index = std::uint32_t(lut_.lut.size() - 1);
    for (std::size_t p = 0; p < pixels; ++p) {
        const float t = t_[p];
        const std::uint32_t idx =
            std::isnan(t) ? max_index : std::min(index_of(extend(g_.extend, t) * lut_.scale), max_index);
        const auto& c = lut_.lut[idx];
        for (std::size_t ch = 0; ch < 4; ++ch) dest[4 * p + ch] = low_byte(c[ch]);
    }
    // Without undefined regions, NaN pixels keep the last entry's colour.
    if (!g_.has_undefined) return;
    for (std::size_t p = 0; p < pixels; ++p)
        if (std::isnan(t_[p]))
            for (std::size_t ch = 0; ch < 4; ++ch) dest[4 * p + ch] = 0;
}

}  // namespace sprent_cpu::fine::common::gradient
