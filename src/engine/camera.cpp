/*
 * Straightens by working backwards: warp orders the corners, takes the result's dimensions from
 * output_size, builds a homography from that output rectangle to the sheet in the photo, then
 * looks up a source position for each output pixel. The colour there is blended from four source
 * pixels and put on white. No state is kept between calls, and a step that fails ends warp with
 * one of the header's messages.
 */
#include "engine/camera.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/perspective.h"

namespace dovel_engine::camera {

namespace {

using dovel_geom::perspective::Homography;
using dovel_geom::perspective::order_quad;
using dovel_geom::perspective::Quad;

// Casting a double outside the target's range is undefined, so both ends are handled first; the
// negated test also sends NaN to 0.
std::uint32_t saturated(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// A side of the output: NaN becomes 1, infinity is refused.
std::optional<double> side(double v) {
    if (std::isnan(v)) return 1.0;
    if (std::isinf(v)) return std::nullopt;
    return std::max(std::floor(v), 1.0);
}

// The colour is taken as already multiplied by alpha, so white adds just 255 - alpha: 100 at alpha
// 200 gives 155.
std::uint8_t on_white(double value, double alpha) {
    const double v = std::round(value + 255.0 - alpha);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

std::optional<std::array<std::uint32_t, 2>> output_size(const Corners& p) {
    auto length = [&](std::size_t a, std::size_t b) { return std::hypot(p[b][0] - p[a][0], p[b][1] - p[a][1]); };
    const double w = std::max(length(0, 1), length(3, 2));
    const double h = std::max(length(0, 3), length(1, 2));
    // The area shrinks by m squared, hence the root: 10000 x 8000 is twice the limit, so m is
    // about 0.707 and the result 7071 x 5656. The inner max avoids dividing by a zero area.
    const double m = std::min(std::sqrt(kMaxOutputPixels / std::max(w * h, 1.0)), 1.0);
    const auto ow = side(w * m), oh = side(h * m);
    if (!ow || !oh) return std::nullopt;
    std::uint32_t width = saturated(*ow), height = saturated(*oh);
    // A side raised to one pixel would let the other grow past the output's
    // pixel count: the longer one is cut to keep within it.
    const auto limit = static_cast<std::uint64_t>(kMaxOutputPixels);
    if (std::uint64_t{width} * height > limit) {
        // For example, 100,000,000 x 0.1 keeps m at 1, but its height is raised to 1, so the width
        // is cut to 40,000,000.
        if (width >= height)
            width = static_cast<std::uint32_t>(limit / height);
        else
            height = static_cast<std::uint32_t>(limit / width);
    }
    return std::array<std::uint32_t, 2>{width, height};
}

std::expected<StraightenedImage, std::string> warp(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height, const Corners& corners) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    // The pixel limit also keeps pixels * 4 from wrapping in 64 bits, which the length comparison
    // depends on.
    if (width == 0 || height == 0 || pixels >= kMaxInputPixels || rgba.size() != pixels * 4)
        return std::unexpected(std::string(kUnreadable));
    Quad given;
    for (std::size_t i = 0; i < 4; ++i) given[i] = {corners[i][0], corners[i][1]};
    const auto ordered = order_quad(given);
    if (!ordered) return std::unexpected(std::string(kNotConvex));
    Corners p;
    for (std::size_t i = 0; i < 4; ++i) p[i] = {(*ordered)[i].x, (*ordered)[i].y};
    const auto size = output_size(p);
    if (!size) return std::unexpected(std::string(kOutOfRange));
    const auto [ow, oh] = *size;
    // Listed in the same order as the sorted corners, so that point i of one matches point i of
    // the other.
    const Quad rect{{{0, 0}, {double(ow), 0}, {double(ow), double(oh)}, {0, double(oh)}}};
    const auto h = Homography::from_points(rect, *ordered);
    if (!h) return std::unexpected(std::string(kInLine));

    StraightenedImage out;
    out.width = ow;
    out.height = oh;
    // Output pixels skipped in the loop below keep this white.
    out.samples.assign(std::size_t{ow} * oh * 3, 255);
    const double iw = width, ih = height;
    const std::int64_t max_x = std::int64_t{width} - 1, max_y = std::int64_t{height} - 1;
    auto texel = [&](std::int64_t x, std::int64_t y) {
        x = std::clamp<std::int64_t>(x, 0, max_x);
        y = std::clamp<std::int64_t>(y, 0, max_y);
        return rgba.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
    };
    const auto& c = h->h;
    std::uint8_t* dst = out.samples.data();
    for (std::uint32_t j = 0; j < oh; ++j) {
        const double cy = j + 0.5;
        // dst advances in the loop header so that a continue still moves on to the next pixel.
        for (std::uint32_t i = 0; i < ow; ++i, dst += 3) {
            const double cx = i + 0.5;
            const double e = c[6] * cx + c[7] * cy + c[8];
            if (!std::isfinite(e) || std::fabs(e) < 1e-12) continue;
            // Positions are mapped at pixel centres; taking 0.5 off again gives sample indices, so
            // an unchanged position lands exactly on its own pixel.
            const double sx = (c[0] * cx + c[1] * cy + c[2]) / e - 0.5;
            const double sy = (c[3] * cx + c[4] * cy + c[5]) / e - 0.5;
            if (!std::isfinite(sx) || !std::isfinite(sy)) continue;
            // Up to one pixel outside the photo is let through, where texel repeats the border;
            // this also bounds the integer casts below.
            if (!(sx > -1 && sx < iw && sy > -1 && sy < ih)) continue;
            const double fx0 = std::floor(sx), fy0 = std::floor(sy);
            const double fx = sx - fx0, fy = sy - fy0;
            const auto x0 = static_cast<std::int64_t>(fx0), y0 = static_cast<std::int64_t>(fy0);
            const std::uint8_t* a = texel(x0, y0);
            const std::uint8_t* b = texel(x0 + 1, y0);
            const std::uint8_t* d = texel(x0, y0 + 1);
            const std::uint8_t* e4 = texel(x0 + 1, y0 + 1);
            double v[4];
            for (int k = 0; k < 4; ++k) {
                const double top = a[k] * (1 - fx) + b[k] * fx;
                const double bottom = d[k] * (1 - fx) + e4[k] * fx;
                v[k] = top * (1 - fy) + bottom * fy;
            }
            for (int k = 0; k < 3; ++k) dst[k] = on_white(v[k], v[3]);
        }
    }
    return out;
}

}  // namespace dovel_engine::camera
