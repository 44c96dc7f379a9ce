// Resampling of one-byte planes (masks brought to their image's size) with
// a separable triangle filter whose support widens by the scale factor when
// shrinking.
#include <algorithm>
#include <cmath>

#include "create/extract.h"

namespace dovel_create::extract {

namespace plane_scaling {

// The inputs an output sample draws on, and their weights.
struct Taps {
    std::uint64_t first = 0;
    std::vector<float> weights;
};

Taps taps(std::uint64_t out_index, std::uint64_t in, std::uint64_t out) {
    const double scale = static_cast<double>(in) / static_cast<double>(out);
    const double support = std::max(1.0, scale);
    const double centre = (static_cast<double>(out_index) + 0.5) * scale - 0.5;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::ceil(centre - support)));
    const auto hi = static_cast<std::int64_t>(
        std::min(static_cast<double>(in - 1), std::floor(centre + support)));
    Taps t;
    t.first = static_cast<std::uint64_t>(lo);
    double sum = 0;
    for (std::int64_t i = lo; i <= hi; ++i) {
        const double wgt = std::max(0.0, 1.0 - std::fabs(static_cast<double>(i) - centre) / support);
        t.weights.push_back(static_cast<float>(wgt));
        sum += wgt;
    }
    if (sum <= 0) {
        // Only reached at the plane's edges: the nearest input alone.
        t.first = static_cast<std::uint64_t>(std::clamp<double>(std::round(centre), 0, static_cast<double>(in - 1)));
        t.weights.assign(1, 1.0f);
        return t;
    }
    for (auto& x : t.weights) x = static_cast<float>(x / sum);
    return t;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// rows × in → rows × out.
Bytes horizontal(std::span<const std::uint8_t> p, std::uint64_t in, std::uint64_t rows, std::uint64_t out) {
    if (in == out) return Bytes(p.begin(), p.end());
    Bytes r(out * rows);
    // Each output column's taps are made once and kept only while used.
    for (std::uint64_t x = 0; x < out; ++x) {
        const Taps t = taps(x, in, out);
        for (std::uint64_t y = 0; y < rows; ++y) {
            const std::uint8_t* src = p.data() + y * in + t.first;
            float acc = 0;
            for (std::size_t k = 0; k < t.weights.size(); ++k) acc += t.weights[k] * src[k];
            r[y * out + x] = to_byte(acc);
        }
    }
    return r;
}

// in × cols → out × cols.
Bytes vertical(std::span<const std::uint8_t> p, std::uint64_t cols, std::uint64_t in, std::uint64_t out) {
    if (in == out) return Bytes(p.begin(), p.end());
    Bytes r(out * cols);
    std::vector<float> acc(cols);
    for (std::uint64_t y = 0; y < out; ++y) {
        const Taps t = taps(y, in, out);
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const std::uint8_t* src = p.data() + (t.first + k) * cols;
            const float wgt = t.weights[k];
            for (std::uint64_t x = 0; x < cols; ++x) acc[x] += wgt * src[x];
        }
        for (std::uint64_t x = 0; x < cols; ++x) r[y * cols + x] = to_byte(acc[x]);
    }
    return r;
}

}  // namespace plane_scaling

using namespace plane_scaling;

Bytes scaled(std::span<const std::uint8_t> plane, std::uint64_t w, std::uint64_t h, std::uint64_t width,
             std::uint64_t height) {
    if (w == 0 || h == 0 || width == 0 || height == 0 || plane.size() < w * h) return Bytes(width * height, 0);
    if (4 * (w * height) > 5 * std::max(width * height, w * h)) {
        const Bytes across = horizontal(plane, w, h, width);
        return vertical(across, width, h, height);
    }
    const Bytes down = vertical(plane, w, h, height);
    return horizontal(down, w, height, width);
}

}  // namespace dovel_create::extract
