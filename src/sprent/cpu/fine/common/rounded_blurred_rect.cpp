/*
 * Computes the colours of a blurred rounded rectangle, eight pixels (two columns of four) per call
 * of `next`. Each pixel's point is turned into a distance from the rectangle's outline, and the
 * difference of two `compute_erf7` values makes its coverage. Results are grouped by channel, then
 * by pixel, and the running point moves on after each call.
 */
#include "sprent/cpu/fine/common/rounded_blurred_rect.h"

#include <algorithm>
#include <cmath>

namespace sprent_cpu::fine::common::rounded_blurred_rect {

Lanes8 compute_erf7(const Lanes8& x) {
    Lanes8 out;
    for (std::size_t i = 0; i < 8; ++i) {
        // The clamp keeps y * y finite: at x = 2000 it would overflow and the quotient would drop
        // to 0 instead of staying near 1.
        const float v = std::isnan(x[i]) ? -10.0f : std::min(std::max(x[i], -10.0f), 10.0f);
        const float t = v * 1.1283792f;
        const float s = t * t;
        const float q = (s * 0.0104f + 0.03395f) * s + 0.24295f;
        const float y = (s * t) * q + t;
        out[i] = y / std::sqrt(y * y + 1.0f);
    }
    return out;
}

BlurredRoundedRectFiller::BlurredRoundedRectFiller(const BlurredRoundedRect& rect, double x, double y) : r_(rect) {
    const auto& m = rect.transform;
    // The arguments name a pixel's corner; sampling is at its centre.
    const double cx = x + 0.5, cy = y + 0.5;
    px_ = m[0] * cx + m[2] * cy + m[4];
    py_ = m[1] * cx + m[3] * cy + m[5];
}

std::array<Lanes8, 4> BlurredRoundedRectFiller::next() {
    Lanes8 d_near, d_far;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t lane = 4 * c + k;
            float bx = float(px_), by = float(py_);
            if (c == 1) {
                bx = bx + float(r_.x_advance[0]);
                by = by + float(r_.x_advance[1]);
            }
            const float fk = float(k);
            const float px = bx + fk * float(r_.y_advance[0]);
            const float py = by + fk * float(r_.y_advance[1]);
            const float X = px - 0.5f * r_.width, Y = py - 0.5f * r_.height;
            // Positive only in the zone where the corner curve applies; abs folds the four corners
            // into one.
            const float ax = r_.radius - (0.5f * r_.inner_width - std::abs(X));
            const float ay = r_.radius - (0.5f * r_.inner_height - std::abs(Y));
            // Inside, the larger of ax and ay counts; past both, the power sum rounds the corner.
            // With radius 4, ax = -2 and ay = -6, d is -2 + 0 - 4 = -6.
            const float d = std::min(std::max(ax, ay), 0.0f) +
                            std::pow(std::pow(std::max(ax, 0.0f), r_.exponent) + std::pow(std::max(ay, 0.0f), r_.exponent),
                                     r_.recip_exponent) -
                            r_.radius;
            d_far[lane] = r_.std_dev_inv * (r_.min_edge + d);
            d_near[lane] = r_.std_dev_inv * d;
        }
    const auto e_far = compute_erf7(d_far), e_near = compute_erf7(d_near);
    std::array<Lanes8, 4> out;
    for (std::size_t lane = 0; lane < 8; ++lane) {
        const float alpha = r_.scale * (e_far[lane] - e_near[lane]);
        for (std::size_t ch = 0; ch < 4; ++ch) out[ch][lane] = r_.color[ch] * alpha;
    }
    // Two columns were produced, hence the double step.
    px_ += 2 * r_.x_advance[0];
    py_ += 2 * r_.x_advance[1];
    return out;
}

}  // namespace sprent_cpu::fine::common::rounded_blurred_rect
