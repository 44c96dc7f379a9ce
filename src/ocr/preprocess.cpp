#include "ocr/preprocess.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace dovel_ocr::preprocess {
namespace {

constexpr double kDegree = 0.017453292519943295;
// tan(5°): how far a line at the largest searched angle moves per pixel.
constexpr double kTanLimit = 0.08748866352592401;
// Sauvola's window reach (four before, three after) and its constants.
constexpr std::uint32_t kWindowBefore = 4, kWindowAfter = 4;
constexpr double kSauvolaK = 0.34, kSauvolaRange = 128;

OcrImage make_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
    // Every step keeps within the limits of its input, so this cannot fail.
    return std::move(OcrImage::make(width, height, std::move(pixels)).value());
}

std::uint8_t clamp_byte(double v) {
    const double r = std::round(v);
    return static_cast<std::uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// The source index and weight of one output row or column of the resampling.
struct Tap {
    std::size_t i0 = 0, i1 = 0;
    double w = 0;
};
Tap tap(std::size_t out, double scale, std::size_t size) {
    const double s = (static_cast<double>(out) + 0.5) / scale - 0.5;
    const double s0 = std::max(std::floor(s), 0.0);
    const double last = static_cast<double>(size - 1);
    return {static_cast<std::size_t>(std::min(std::round(s0), last)),
            static_cast<std::size_t>(std::min(std::round(s0 + 1), last)), s - s0};
}

std::expected<OcrImage, OcrError> upscale(const OcrImage& image, double scale) {
    const double nw = std::ceil(image.width() * scale), nh = std::ceil(image.height() * scale);
    if (!(nw >= 1 && nh >= 1 && nw <= kMaxImageSide && nh <= kMaxImageSide) ||
        nw * nh > static_cast<double>(kMaxImagePixels))
        return std::unexpected(OcrError::image_too_large());
    const auto w = static_cast<std::size_t>(nw), h = static_cast<std::size_t>(nh);
    std::vector<Tap> cols(w);
    for (std::size_t x = 0; x < w; ++x) cols[x] = tap(x, scale, image.width());
    const auto& src = image.pixels();
    const std::size_t stride = std::size_t{image.width()} * 4;
    std::vector<std::uint8_t> out(w * h * 4);
    for (std::size_t y = 0; y < h; ++y) {
        const Tap row = tap(y, scale, image.height());
        const std::uint8_t* r0 = src.data() + row.i0 * stride;
        const std::uint8_t* r1 = src.data() + row.i1 * stride;
        const double wy = row.w;
        std::uint8_t* o = out.data() + y * w * 4;
        for (std::size_t x = 0; x < w; ++x) {
            const Tap& c = cols[x];
            const double wx = c.w;
            for (std::size_t k = 0; k < 4; ++k) {
                const double p00 = r0[c.i0 * 4 + k], p10 = r0[c.i1 * 4 + k];
                const double p01 = r1[c.i0 * 4 + k], p11 = r1[c.i1 * 4 + k];
                o[x * 4 + k] = clamp_byte(p00 * (1 - wx) * (1 - wy) + p10 * wx * (1 - wy) + p01 * (1 - wx) * wy +
                                          p11 * wx * wy);
            }
        }
    }
    return make_image(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(out));
}

// Dark pixels: grey strictly below the midpoint of the darkest and lightest
// grey (none in a uniform image).
std::vector<std::uint8_t> dark_mask(const std::vector<std::uint8_t>& grey, std::size_t& count) {
    count = 0;
    std::vector<std::uint8_t> dark(grey.size());
    if (grey.empty()) return dark;
    const auto [lo, hi] = std::minmax_element(grey.begin(), grey.end());
    const int threshold = (int{*lo} + int{*hi}) / 2;
    for (std::size_t i = 0; i < grey.size(); ++i) {
        dark[i] = grey[i] < threshold ? 1 : 0;
        count += dark[i];
    }
    return dark;
}

// Rise of the profile (sum of squared steps) and its top-heaviness (per run
// of non-empty bins: the lower half's sum minus the upper half's).
double rise(const std::vector<double>& h) {
    double a = 0;
    for (std::size_t i = 1; i < h.size(); ++i) a += (h[i] - h[i - 1]) * (h[i] - h[i - 1]);
    return a;
}
double heaviness(const std::vector<double>& h) {
    double b = 0;
    std::size_t i = 0;
    while (i < h.size()) {
        if (h[i] == 0) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < h.size() && h[i] != 0) ++i;
        const std::size_t mid = (start + i) / 2;
        for (std::size_t j = start; j < mid; ++j) b -= h[j];
        for (std::size_t j = mid; j < i; ++j) b += h[j];
    }
    return b;
}

struct DarkRows {
    std::vector<std::uint32_t> xs;      // columns of dark pixels, row after row
    std::vector<std::size_t> starts;    // where each row's columns begin (height + 1 entries)
};

DarkRows dark_rows(const OcrImage& image) {
    std::size_t count = 0;
    const auto dark = dark_mask(step::grey(image), count);
    DarkRows rows;
    rows.xs.reserve(count);
    rows.starts.reserve(std::size_t{image.height()} + 1);
    const std::size_t w = image.width();
    for (std::size_t y = 0; y < image.height(); ++y) {
        rows.starts.push_back(rows.xs.size());
        for (std::size_t x = 0; x < w; ++x)
            if (dark[y * w + x]) rows.xs.push_back(static_cast<std::uint32_t>(x));
    }
    rows.starts.push_back(rows.xs.size());
    return rows;
}

// The sum of squared bin counts of the dark pixels projected along an angle.
double skew_score(const DarkRows& rows, std::uint32_t height, double cx, std::int64_t margin, double degrees,
                  std::vector<std::uint64_t>& bins) {
    const double t = std::tan(degrees * kDegree);
    bins.assign(static_cast<std::size_t>(height) + 2 * static_cast<std::size_t>(margin) + 1, 0);
    const auto n = static_cast<std::int64_t>(bins.size());
    for (std::size_t y = 0; y + 1 < rows.starts.size(); ++y) {
        const double fy = static_cast<double>(y);
        for (std::size_t i = rows.starts[y]; i < rows.starts[y + 1]; ++i) {
            const auto bin = static_cast<std::int64_t>(std::round(fy - (rows.xs[i] - cx) * t)) + margin;
            if (bin >= 0 && bin < n) ++bins[static_cast<std::size_t>(bin)];
        }
    }
    double score = 0;
    for (const auto c : bins) score += static_cast<double>(c) * static_cast<double>(c);
    return score;
}

// Rotates about the centre into an image of the same size, nearest
// neighbour, opaque white outside.
OcrImage rotate(const OcrImage& image, double degrees, Affine& to_source) {
    const double co = std::cos(degrees * kDegree), si = std::sin(degrees * kDegree);
    const std::size_t w = image.width(), h = image.height();
    const double cx = static_cast<double>(w) * 0.5, cy = static_cast<double>(h) * 0.5;
    const auto& src = image.pixels();
    std::vector<std::uint8_t> out(w * h * 4, 255);
    for (std::size_t y = 0; y < h; ++y) {
        const double dy = static_cast<double>(y) - cy;
        for (std::size_t x = 0; x < w; ++x) {
            const double dx = static_cast<double>(x) - cx;
            const double sx = std::round(cx + co * dx - si * dy), sy = std::round(cy + si * dx + co * dy);
            if (!(sx >= 0 && sy >= 0 && sx < static_cast<double>(w) && sy < static_cast<double>(h))) continue;
            const std::size_t from = (static_cast<std::size_t>(sy) * w + static_cast<std::size_t>(sx)) * 4;
            std::copy_n(src.data() + from, 4, out.data() + (y * w + x) * 4);
        }
    }
    to_source = compose(to_source, {co, si, -si, co, cx - cx * co + cy * si, cy - cx * si - cy * co});
    return make_image(image.width(), image.height(), std::move(out));
}

std::uint8_t median9(std::uint8_t* p) {
    auto sort = [](std::uint8_t& a, std::uint8_t& b) {
        if (a > b) std::swap(a, b);
    };
    sort(p[1], p[2]), sort(p[4], p[5]), sort(p[7], p[8]);
    sort(p[0], p[1]), sort(p[3], p[4]), sort(p[6], p[7]);
    sort(p[1], p[2]), sort(p[4], p[5]), sort(p[7], p[8]);
    sort(p[0], p[3]), sort(p[5], p[8]), sort(p[4], p[7]);
    sort(p[3], p[6]), sort(p[1], p[4]), sort(p[2], p[5]);
    sort(p[4], p[7]), sort(p[4], p[2]), sort(p[6], p[4]);
    sort(p[4], p[2]);
    return p[4];
}

OcrImage median(const OcrImage& image) {
    const std::size_t w = image.width(), h = image.height();
    const auto& src = image.pixels();
    std::vector<std::uint8_t> out(src.size());
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t rows[3] = {y == 0 ? 0 : y - 1, y, std::min(y + 1, h - 1)};
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t cols[3] = {x == 0 ? 0 : x - 1, x, std::min(x + 1, w - 1)};
            const std::size_t at = (y * w + x) * 4;
            for (std::size_t k = 0; k < 3; ++k) {
                std::uint8_t v[9];
                for (std::size_t j = 0; j < 3; ++j)
                    for (std::size_t i = 0; i < 3; ++i) v[j * 3 + i] = src[(rows[j] * w + cols[i]) * 4 + k];
                out[at + k] = median9(v);
            }
            out[at + 3] = src[at + 3];
        }
    }
    return make_image(image.width(), image.height(), std::move(out));
}

// Sauvola thresholding over two summed-area tables, then a 3 × 3 dilation
// of the dark pixels; written into the image's own pixels.
OcrImage binarize(OcrImage image) {
    const std::size_t w = image.width(), h = image.height();
    std::vector<std::uint8_t> g = step::grey(image);
    const std::size_t sw = w + 1;
    std::vector<std::int64_t> sum(sw * (h + 1), 0), sq(sw * (h + 1), 0);
    for (std::size_t y = 0; y < h; ++y) {
        std::int64_t rs = 0, rq = 0;
        for (std::size_t x = 0; x < w; ++x) {
            const std::int64_t v = g[y * w + x];
            rs += v;
            rq += v * v;
            sum[(y + 1) * sw + x + 1] = sum[y * sw + x + 1] + rs;
            sq[(y + 1) * sw + x + 1] = sq[y * sw + x + 1] + rq;
        }
    }
    auto box = [sw](const std::vector<std::int64_t>& t, std::size_t x0, std::size_t y0, std::size_t x1,
                    std::size_t y1) { return t[y1 * sw + x1] - t[y0 * sw + x1] - t[y1 * sw + x0] + t[y0 * sw + x0]; };
    std::vector<std::uint8_t> dark(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t y0 = y >= kWindowBefore ? y - kWindowBefore : 0, y1 = std::min(y + kWindowAfter, h);
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t x0 = x >= kWindowBefore ? x - kWindowBefore : 0, x1 = std::min(x + kWindowAfter, w);
            const double area = static_cast<double>((x1 - x0) * (y1 - y0));
            const double m = static_cast<double>(box(sum, x0, y0, x1, y1)) / area;
            double v = static_cast<double>(box(sq, x0, y0, x1, y1)) / area - m * m;
            if (v < 0) v = 0;
            const double threshold = m * (1 + kSauvolaK * (std::sqrt(v) / kSauvolaRange - 1));
            dark[y * w + x] = g[y * w + x] <= threshold ? 1 : 0;
        }
    }
    sum = {};
    sq = {};
    // Dilation: across each row into `g`, then down the columns.
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* r = dark.data() + y * w;
            g[y * w + x] = r[x] | (x > 0 ? r[x - 1] : 0) | (x + 1 < w ? r[x + 1] : 0);
        }
    std::vector<std::uint8_t> px = std::move(image).take_pixels();
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            const bool d = g[i] | (y > 0 ? g[i - w] : 0) | (y + 1 < h ? g[i + w] : 0);
            const std::uint8_t v = d ? 0 : 255;
            px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = v;
        }
    return make_image(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(px));
}

}  // namespace

Affine compose(const Affine& p, const Affine& q) {
    return {p[0] * q[0] + p[2] * q[1],        p[1] * q[0] + p[3] * q[1],
            p[0] * q[2] + p[2] * q[3],        p[1] * q[2] + p[3] * q[3],
            p[0] * q[4] + p[2] * q[5] + p[4], p[1] * q[4] + p[3] * q[5] + p[5]};
}

namespace step {

std::vector<std::uint8_t> grey(const OcrImage& image) {
    const auto& px = image.pixels();
    std::vector<std::uint8_t> out(px.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>((299u * px[i * 4] + 587u * px[i * 4 + 1] + 114u * px[i * 4 + 2]) / 1000u);
    return out;
}

Turn orientation(const OcrImage& image) {
    const std::size_t w = image.width(), h = image.height();
    if (std::min(w, h) < kMinOrientSide) return Turn::None;
    std::size_t count = 0;
    const auto dark = dark_mask(grey(image), count);
    if (count == 0) return Turn::None;
    std::vector<double> rows(h, 0), cols(w, 0);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            if (dark[y * w + x]) {
                rows[y] += 1;
                cols[x] += 1;
            }
    std::vector<double> rows_up(rows.rbegin(), rows.rend()), cols_back(cols.rbegin(), cols.rend());
    const double a[4] = {rise(rows), rise(cols), rise(rows_up), rise(cols_back)};
    const double b[4] = {heaviness(rows), heaviness(cols), heaviness(rows_up), heaviness(cols_back)};
    const double r = std::max(a[0], a[2]), c = std::max(a[1], a[3]);
    const double t = kOrientShare * static_cast<double>(count);
    if (r >= c) {
        if (r >= kOrientRatio * c && b[2] > t && b[0] <= t) return Turn::Half;
        return Turn::None;
    }
    if (c < kOrientRatio * r) return Turn::None;
    if (b[1] > t) return Turn::Clockwise;
    if (b[3] > t) return Turn::Anticlockwise;
    return Turn::None;
}

OcrImage turn(const OcrImage& image, Turn turn, Affine& to_source) {
    const std::size_t w = image.width(), h = image.height();
    const auto& src = image.pixels();
    std::vector<std::uint8_t> out(src.size());
    const bool quarter = turn == Turn::Clockwise || turn == Turn::Anticlockwise;
    const std::size_t ow = quarter ? h : w;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::size_t nx = x, ny = y;
            switch (turn) {
                case Turn::Clockwise: nx = h - 1 - y, ny = x; break;
                case Turn::Half: nx = w - 1 - x, ny = h - 1 - y; break;
                case Turn::Anticlockwise: nx = y, ny = w - 1 - x; break;
                case Turn::None: break;
            }
            std::copy_n(src.data() + (y * w + x) * 4, 4, out.data() + (ny * ow + nx) * 4);
        }
    const double wl = static_cast<double>(w) - 1, hl = static_cast<double>(h) - 1;
    switch (turn) {
        case Turn::Clockwise: to_source = compose(to_source, {0, -1, 1, 0, 0, hl}); break;
        case Turn::Half: to_source = compose(to_source, {-1, 0, 0, -1, wl, hl}); break;
        case Turn::Anticlockwise: to_source = compose(to_source, {0, 1, -1, 0, wl, 0}); break;
        case Turn::None: break;
    }
    return make_image(static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(quarter ? w : h), std::move(out));
}

double skew_angle(const OcrImage& image) {
    if (std::min(image.width(), image.height()) < kMinDeskewSide) return 0;
    const DarkRows rows = dark_rows(image);
    if (rows.xs.empty()) return 0;
    const double cx = image.width() * 0.5;
    const auto margin = static_cast<std::int64_t>(std::ceil(kTanLimit * cx)) + 2;
    std::vector<std::uint64_t> bins;
    const double level = skew_score(rows, image.height(), cx, margin, 0, bins);
    double best = level, best_angle = 0;
    for (double theta = -kSkewLimit; theta <= kSkewLimit + 1e-9; theta += kSkewStep) {
        const double s = skew_score(rows, image.height(), cx, margin, theta, bins);
        if (s > best) {
            best = s;
            best_angle = theta;
        }
    }
    if (std::abs(best_angle) < kSkewMinAngle || best < kSkewMinGain * level) return 0;
    return best_angle;
}

}  // namespace step

std::expected<Preprocessed, OcrError> preprocess(OcrImage image, float dpi, bool auto_rotate, bool deskew,
                                                 bool denoise, bool binarize_on) {
    const float effective = std::isfinite(dpi) && dpi >= 1 ? dpi : kTargetDpi;
    Affine to_source = kIdentity;
    float out_dpi = effective;
    const bool any = auto_rotate || deskew || denoise || binarize_on;
    if (any && effective < kTargetDpi) {
        const double scale = static_cast<double>(kTargetDpi / effective);
        auto up = upscale(image, scale);
        if (!up) return std::unexpected(std::move(up.error()));
        image = std::move(*up);
        to_source = {1 / scale, 0, 0, 1 / scale, 0, 0};
        out_dpi = kTargetDpi;
    }
    if (auto_rotate) {
        const step::Turn t = step::orientation(image);
        if (t != step::Turn::None) image = step::turn(image, t, to_source);
    }
    if (deskew) {
        const double angle = step::skew_angle(image);
        if (angle != 0) image = rotate(image, angle, to_source);
    }
    if (denoise) image = median(image);
    if (binarize_on) image = binarize(std::move(image));
    return Preprocessed{std::move(image), to_source, out_dpi};
}

}  // namespace dovel_ocr::preprocess
