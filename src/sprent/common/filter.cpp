/*
 * Turns a one-primitive filter graph into device-pixel values for a given transform. `prepare`
 * picks the case by primitive kind; blur and drop shadow go through `device_sigma` and then
 * `blur_kernel`, and displacements go through `linear`. `bounds_expansion` stands apart and reads
 * only the graph's expansion rectangle. No state is kept between calls.
 */
#include "sprent/common/filter.h"

#include <algorithm>
#include <cmath>

#include "sprent/common/fault.h"

namespace sprent_common::filter {
namespace {

double min_nan(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double max_nan(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// Closed form for the singular values of the 2x2 part: `s` is the sum of their squares and `dd`
// the difference. Scaling by 3 and 1 gives s = 10 and dd = 8, hence values 3 and 1 with mean 2, so
// the deviation doubles.
float device_sigma(const flatten::Affine& t, float std_deviation) {
    const float a = float(t.m[0]), b = float(t.m[1]), c = float(t.m[2]), d = float(t.m[3]);
    const float s = a * a + b * b + c * c + d * d;
    const float e = a * a - b * b + c * c - d * d, f = a * b + c * d;
    const float dd = std::sqrt(e * e + 4 * (f * f));
    const float s1 = std::sqrt((s + dd) * 0.5f), s2 = std::sqrt((s - dd) * 0.5f);
    return (std::max(s1, 1e-6f) + std::max(s2, 1e-6f)) * 0.5f * std_deviation;
}

// Leaves out the translation, since a displacement does not depend on where the layer sits.
std::array<float, 2> linear(const flatten::Affine& t, float dx, float dy) {
    return {float(t.m[0] * dx + t.m[2] * dy), float(t.m[1] * dx + t.m[3] * dy)};
}

}  // namespace

rect::RectF64 bounds_expansion(const Filter& filter, const flatten::Affine& t) {
    const auto e = filter.graph ? filter.graph->expansion_rect : rect::RectF64{0, 0, 0, 0};
    const double xs[2] = {e.x0, e.x1}, ys[2] = {e.y0, e.y1};
    // NaN marks an empty box, which the first corner replaces. All four corners are needed,
    // because a rotation can make any of them the extreme.
    rect::RectF64 out{NAN, NAN, NAN, NAN};
    for (double x : xs)
        for (double y : ys) {
            const double px = t.m[0] * x + t.m[2] * y, py = t.m[1] * x + t.m[3] * y;
            out.x0 = min_nan(out.x0, px);
            out.y0 = min_nan(out.y0, py);
            out.x1 = max_nan(out.x1, px);
            out.y1 = max_nan(out.y1, py);
        }
    return out;
}

GaussianBlur blur_kernel(float sigma, EdgeMode edge_mode) {
    GaussianBlur g;
    g.std_deviation = sigma;
    g.edge_mode = edge_mode;
    // The negated test also catches NaN; a single weight of 1 is the identity kernel.
    if (!(sigma > 0)) {
        g.kernel[0] = 1;
        g.kernel_size = 1;
        return g;
    }
    float v = sigma * sigma;
    // Every finite variance is below 4 after at most 64 steps; an infinite
    // one stops there (its image is a single pixel long before).
    while (v > kMaxUndecimatedVariance && g.n_decimations < kMaxDecimations) {
        // A step takes 3 off the variance and quarters the rest. Deviation 4 goes from 16 to 3.25
        // in one step; then sd is about 1.8, 3 sd rounds up to 6 and the kernel has 13 weights.
        v = (v - 3.0f) * 0.25f;
        ++g.n_decimations;
    }
    const float sd = std::sqrt(v);
    const float ceiled = std::ceil(3 * sd);
    const std::size_t half_width = !(ceiled > 0) ? 0 : ceiled >= float(kMaxKernel) ? kMaxKernel
                                                                                     : static_cast<std::size_t>(ceiled);
    g.kernel_size = static_cast<std::uint8_t>(std::min<std::size_t>(2 * half_width + 1, kMaxKernel));
    const int h = g.kernel_size / 2;
    float sum = 0;
    for (int i = 0; i < g.kernel_size; ++i) {
        const float x = float(i - h);
        g.kernel[std::size_t(i)] = std::pow(2.7182817f, -(x * x) / (2 * sd * sd));
        sum += g.kernel[std::size_t(i)];
    }
    const float inv = 1 / sum;
    for (int i = 0; i < g.kernel_size; ++i) g.kernel[std::size_t(i)] *= inv;
    return g;
}

PreparedFilter prepare(const Filter& filter, const flatten::Affine& t) {
    // A missing or empty graph faults here too, whereas `bounds_expansion` treats a missing one as
    // zero expansion.
    if (!filter.graph || filter.graph->primitives.size() != 1)
        internal_fault("not implemented: Multi-primitive filter graphs are not yet supported");
    const auto& p = filter.graph->primitives[0];
    switch (p.kind) {
        case PrimitiveKind::Flood:
            return Flood{p.color};
        case PrimitiveKind::Offset: {
            const auto d = linear(t, p.dx, p.dy);
            return Offset{d[0], d[1]};
        }
        case PrimitiveKind::GaussianBlur:
            return blur_kernel(device_sigma(t, p.std_deviation), p.edge_mode);
        case PrimitiveKind::DropShadow: {
            const auto g = blur_kernel(device_sigma(t, p.std_deviation), p.edge_mode);
            const auto d = linear(t, p.dx, p.dy);
            return DropShadow{p.color, g.n_decimations, d[0], d[1], g.std_deviation, g.kernel, g.kernel_size,
                              g.edge_mode};
        }
        default:
            internal_fault("not implemented: Other filter primitives not yet implemented");
    }
}

}  // namespace sprent_common::filter
