#include "engine/signature_scan.h"


#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace dovel_engine::signature_scan {

namespace {

using Kind = ScanError::Kind;

std::unexpected<ScanError> fail(Kind kind, std::string detail = {}) {
    return std::unexpected(ScanError{kind, std::move(detail), {}});
}

std::uint32_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? static_cast<std::uint32_t>(std::min<std::uint64_t>(a - b, 0xFFFFFFFFu)) : 0; }

std::uint32_t round_clamped(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::llround(v));
}

std::uint8_t byte_of(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Weights of a triangle filter from `in` samples to `out` (out <= in): for
// each target sample its first source sample and the weights that follow.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;
    std::vector<std::size_t> at;
};

Taps triangle_taps(std::uint32_t in, std::uint32_t out) {
    Taps t;
    const double ratio = double(in) / double(out);
    const double support = std::max(ratio, 1.0);
    for (std::uint32_t i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * ratio;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        const std::uint32_t a = static_cast<std::uint32_t>(std::clamp<std::int64_t>(lo, 0, in - 1));
        const std::uint32_t b = static_cast<std::uint32_t>(std::clamp<std::int64_t>(hi, 0, in));
        t.first.push_back(a);
        t.at.push_back(t.weights.size());
        double total = 0;
        const std::size_t start = t.weights.size();
        for (std::uint32_t j = a; j < std::max(b, a + 1); ++j) {
            const double w = std::max(0.0, 1.0 - std::fabs((j + 0.5 - centre) / support));
            t.weights.push_back(static_cast<float>(w));
            total += w;
        }
        if (total <= 0) {
            std::fill(t.weights.begin() + start, t.weights.end(), 0.0f);
            t.weights[start] = 1;
            total = 1;
        }
        for (std::size_t k = start; k < t.weights.size(); ++k) t.weights[k] = static_cast<float>(t.weights[k] / total);
        t.count.push_back(static_cast<std::uint32_t>(t.weights.size() - start));
    }
    return t;
}

// `ch` samples per pixel resized with a triangle filter, vertical pass first.
std::vector<std::uint8_t> triangle_resize(std::span<const std::uint8_t> in, std::uint32_t w, std::uint32_t h,
                                          std::size_t ch, std::uint32_t nw, std::uint32_t nh) {
    const Taps rows = triangle_taps(h, nh), cols = triangle_taps(w, nw);
    std::vector<float> mid(std::size_t(w) * nh * ch);
    for (std::uint32_t y = 0; y < nh; ++y) {
        float* dst = &mid[std::size_t(y) * w * ch];
        for (std::uint32_t k = 0; k < rows.count[y]; ++k) {
            const float wt = rows.weights[rows.at[y] + k];
            const std::uint8_t* src = &in[std::size_t(rows.first[y] + k) * w * ch];
            for (std::size_t i = 0; i < std::size_t(w) * ch; ++i) dst[i] += wt * src[i];
        }
    }
    std::vector<std::uint8_t> out(std::size_t(nw) * nh * ch);
    for (std::uint32_t y = 0; y < nh; ++y) {
        const float* src = &mid[std::size_t(y) * w * ch];
        std::uint8_t* dst = &out[std::size_t(y) * nw * ch];
        for (std::uint32_t x = 0; x < nw; ++x) {
            for (std::size_t c = 0; c < ch; ++c) {
                float v = 0;
                for (std::uint32_t k = 0; k < cols.count[x]; ++k)
                    v += cols.weights[cols.at[x] + k] * src[std::size_t(cols.first[x] + k) * ch + c];
                dst[std::size_t(x) * ch + c] = byte_of(v);
            }
        }
    }
    return out;
}

// Running means of one line (stride apart) over i − r … i + r within it.
void blur_line(float* v, std::size_t n, std::size_t stride, std::uint32_t r, std::vector<double>& prefix) {
    prefix.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + v[i * stride];
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = i > r ? i - r : 0, b = std::min(n, i + r + 1);
        v[i * stride] = static_cast<float>((prefix[b] - prefix[a]) / double(b - a));
    }
}


}  // namespace

std::string ScanError::message() const {
    switch (kind) {
        case Kind::Unsupported: return "Choose a PNG or JPEG photo.";
        case Kind::TooLarge: return "Choose a photo smaller than 4 MiB and 32 megapixels (at most 8192 pixels per side).";
        case Kind::NotFound:
            return "No signature was found in the frame. Move the frame over the signature or raise the ink sensitivity.";
        case Kind::Read: return fmt::format("Couldn't read the photo: {}", detail);
        case Kind::Decode: return fmt::format("Couldn't decode the photo: {}", detail);
        case Kind::Image: return image.message();
    }
    return {};
}

std::vector<std::uint8_t> luminance(std::span<const std::uint8_t> rgb) {
    std::vector<std::uint8_t> out(rgb.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float y = (0.587f * rgb[i * 3 + 1] + 0.299f * rgb[i * 3]) + 0.114f * rgb[i * 3 + 2];
        out[i] = byte_of(y);
    }
    return out;
}

PhotoFrame clamp_frame(PhotoFrame f, std::uint32_t W, std::uint32_t H) {
    PhotoFrame c;
    c.width = f.width == 0 ? 1 : std::min(f.width, std::max<std::uint32_t>(W, 1));
    c.height = f.height == 0 ? 1 : std::min(f.height, std::max<std::uint32_t>(H, 1));
    c.x = std::min(f.x, sat_sub(W, c.width));
    c.y = std::min(f.y, sat_sub(H, c.height));
    return c;
}

Rgb scaled(std::span<const std::uint8_t> rgb, std::uint32_t W, std::uint32_t H, PhotoFrame frame, std::uint32_t side) {
    const PhotoFrame c = clamp_frame(frame, W, H);
    Rgb crop;
    crop.width = std::min(c.width, sat_sub(W, c.x));
    crop.height = std::min(c.height, sat_sub(H, c.y));
    crop.pixels.resize(std::size_t(crop.width) * crop.height * 3);
    for (std::uint32_t y = 0; y < crop.height; ++y)
        std::memcpy(&crop.pixels[std::size_t(y) * crop.width * 3], &rgb[(std::size_t(c.y + y) * W + c.x) * 3],
                    std::size_t(crop.width) * 3);
    const std::uint32_t longer = std::max(crop.width, crop.height);
    if (crop.width == 0 || crop.height == 0 || side >= longer) return crop;
    const double r = double(side) / double(longer);
    const std::uint32_t nw = std::max<std::uint32_t>(1, round_clamped(crop.width * r));
    const std::uint32_t nh = std::max<std::uint32_t>(1, round_clamped(crop.height * r));
    Rgb out;
    out.pixels = triangle_resize(crop.pixels, crop.width, crop.height, 3, nw, nh);
    out.width = nw;
    out.height = nh;
    return out;
}

void box_blur(std::vector<float>& v, std::uint32_t w, std::uint32_t h, std::uint32_t r) {
    if (r == 0 || w == 0 || h == 0 || v.size() != std::size_t(w) * h) return;
    std::vector<double> prefix;
    for (std::uint32_t y = 0; y < h; ++y) blur_line(&v[std::size_t(y) * w], w, 1, r, prefix);
    for (std::uint32_t x = 0; x < w; ++x) blur_line(&v[x], h, w, r, prefix);
}

void sliding_extremum(std::span<std::uint8_t> line, std::uint32_t r, Extremum which) {
    const std::size_t n = line.size();
    if (n == 0 || r == 0) return;
    const auto pick = [which](std::uint8_t a, std::uint8_t b) { return which == Extremum::Max ? std::max(a, b) : std::min(a, b); };
    const std::size_t k = 2 * std::size_t(r) + 1, len = n + 2 * std::size_t(r);
    std::vector<std::uint8_t> p(len), fwd(len), bwd(len);
    for (std::size_t i = 0; i < len; ++i) p[i] = line[std::min(n - 1, i > r ? i - r : 0)];
    for (std::size_t i = 0; i < len; ++i) fwd[i] = i % k == 0 ? p[i] : pick(fwd[i - 1], p[i]);
    for (std::size_t i = len; i-- > 0;) bwd[i] = (i % k == k - 1 || i == len - 1) ? p[i] : pick(bwd[i + 1], p[i]);
    for (std::size_t i = 0; i < n; ++i) line[i] = pick(bwd[i], fwd[i + 2 * r]);
}

std::vector<std::uint8_t> square_filter(std::span<const std::uint8_t> grey, std::uint32_t w, std::uint32_t h,
                                        std::uint32_t r, Extremum which) {
    std::vector<std::uint8_t> out(grey.begin(), grey.end());
    if (out.size() != std::size_t(w) * h || r == 0) return out;
    for (std::uint32_t y = 0; y < h; ++y) sliding_extremum(std::span(out).subspan(std::size_t(y) * w, w), r, which);
    std::vector<std::uint8_t> column(h);
    for (std::uint32_t x = 0; x < w; ++x) {
        for (std::uint32_t y = 0; y < h; ++y) column[y] = out[std::size_t(y) * w + x];
        sliding_extremum(column, r, which);
        for (std::uint32_t y = 0; y < h; ++y) out[std::size_t(y) * w + x] = column[y];
    }
    return out;
}

Components label_components(std::span<const std::uint8_t> set, std::uint32_t w, std::uint32_t h) {
    Components c;
    c.labels.assign(set.size(), 0);
    if (set.size() != std::size_t(w) * h) return c;
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < set.size(); ++start) {
        if (!set[start] || c.labels[start]) continue;
        if (c.count < std::numeric_limits<std::uint32_t>::max()) ++c.count;
        c.labels[start] = c.count;
        stack.push_back(start);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            const std::uint32_t x = static_cast<std::uint32_t>(i % w), y = static_cast<std::uint32_t>(i / w);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || (dx < 0 && x == 0) || (dy < 0 && y == 0) || (dx > 0 && x + 1 >= w) ||
                        (dy > 0 && y + 1 >= h))
                        continue;
                    const std::size_t j = std::size_t(y + dy) * w + (x + dx);
                    if (set[j] && !c.labels[j]) {
                        c.labels[j] = c.count;
                        stack.push_back(j);
                    }
                }
            }
        }
    }
    return c;
}

std::pair<float, float> ink_thresholds(std::uint8_t sensitivity) {
    const float S = static_cast<float>(std::min<std::uint8_t>(sensitivity, 100));
    const float high = S / 100.0f * -88.0f + 100.0f;
    return {high, 0.5f * high};
}

InkMask extract_ink(std::span<const std::uint8_t> grey, std::uint32_t w, std::uint32_t h, const InkOptions& options) {
    InkMask mask;
    const std::size_t n = std::size_t(w) * h;
    mask.alpha.assign(grey.size(), 0);
    if (n == 0 || grey.size() != n) return mask;
    float sf = options.stroke ? static_cast<float>(*options.stroke) : std::round(float(std::max(w, h)) * kStrokeShare);
    sf = std::max(sf, kMinStroke);
    const auto s = static_cast<std::uint32_t>(std::min(sf, 1e9f));

    std::vector<float> smooth(grey.begin(), grey.end());
    box_blur(smooth, w, h, std::max<std::uint32_t>(s / 6, 1));
    std::vector<std::uint8_t> dark(n);
    for (std::size_t i = 0; i < n; ++i) dark[i] = byte_of(std::min(smooth[i], float(grey[i])));
    smooth = {};
    auto closing = square_filter(square_filter(dark, w, h, s, Extremum::Max), w, h, s, Extremum::Min);
    dark = {};
    std::vector<float> background(closing.begin(), closing.end());
    closing = {};
    box_blur(background, w, h, s / 4);
    std::vector<std::uint8_t> bg(n);
    for (std::size_t i = 0; i < n; ++i)
        bg[i] = static_cast<std::uint8_t>(std::clamp(std::round(std::max(background[i], float(grey[i]))), 1.0f, 255.0f));
    std::vector<float>& contrast = background;  // reused
    for (std::size_t i = 0; i < n; ++i)
        contrast[i] = grey[i] < bg[i] ? float(bg[i] - grey[i]) * 255.0f / float(bg[i]) : 0.0f;
    const std::uint32_t e = std::max(w, h) / 1000;
    box_blur(contrast, w, h, e);
    {
        const auto hi = square_filter(bg, w, h, e + 2, Extremum::Max);
        const auto lo = square_filter(bg, w, h, e + 2, Extremum::Min);
        for (std::size_t i = 0; i < n; ++i)
            if (float(hi[i]) * 0.45f > float(lo[i])) contrast[i] = 0;
    }
    const auto [high, low] = ink_thresholds(options.sensitivity);
    std::vector<std::uint8_t> candidate(n);
    for (std::size_t i = 0; i < n; ++i) candidate[i] = contrast[i] >= low;
    const Components comp = label_components(candidate, w, h);
    candidate = {};
    std::vector<std::uint64_t> strong(std::size_t(comp.count) + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (comp.labels[i] && contrast[i] >= high) ++strong[comp.labels[i]];
    const double need = options.noise_rule ? std::max(std::round(double(w) * double(h) * 0.00002), 6.0) : 1.0;
    const float spread = std::max(high - low, 1.0f / 8388608.0f);
    std::uint32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t l = comp.labels[i];
        if (!l || double(strong[l]) < need) continue;
        const float t = std::clamp((contrast[i] - low) / spread, 0.0f, 1.0f);
        const std::uint8_t a = byte_of((3.0f - 2.0f * t) * (t * 255.0f * t));
        mask.alpha[i] = a;
        if (a >= 128) {
            mask.found = true;
            const auto x = static_cast<std::uint32_t>(i % w), y = static_cast<std::uint32_t>(i / w);
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    if (mask.found) {
        mask.x = x0;
        mask.y = y0;
        mask.width = x1 - x0 + 1;
        mask.height = y1 - y0 + 1;
    }
    return mask;
}

std::expected<SignaturePhoto, ScanError> SignaturePhoto::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > signature_image::kMaxSourceBytes) return fail(Kind::TooLarge);
    auto source = signature_image::decode_source(bytes);
    if (!source) {
        using IK = SignatureImageError::Kind;
        if (source.error().kind == IK::Unsupported) return fail(Kind::Unsupported);
        if (source.error().kind == IK::TooLarge) return fail(Kind::TooLarge);
        return std::unexpected(ScanError{Kind::Image, {}, source.error()});
    }
    SignaturePhoto photo;
    photo.width = source->width;
    photo.height = source->height;
    if (source->channels == 3) {
        photo.rgb = std::make_shared<const std::vector<std::uint8_t>>(std::move(source->pixels));
    } else {
        const std::size_t n = std::size_t(photo.width) * photo.height;
        std::vector<std::uint8_t> rgb(n * 3);
        for (std::size_t i = 0; i < n; ++i) std::memcpy(&rgb[i * 3], &source->pixels[i * 4], 3);
        photo.rgb = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgb));
    }
    return photo;
}

std::expected<SignaturePhoto, ScanError> SignaturePhoto::read(dovel_platform::UniqueFd file) {
    auto bytes = signature_image::read_limited(std::move(file), signature_image::kMaxSourceBytes + 1);
    if (!bytes) return fail(Kind::Read, bytes.error());
    return from_bytes(*bytes);
}

std::optional<PhotoFrame> SignaturePhoto::detect() const {
    if (!rgb || width == 0 || height == 0) return std::nullopt;
    const Rgb small = scaled(*rgb, width, height, {0, 0, width, height}, kDetectSide);
    const std::uint32_t w = small.width, h = small.height;
    const auto grey = luminance(small.pixels);
    const InkMask ink = extract_ink(grey, w, h, {std::nullopt, true, kDetectSensitivity});
    if (!ink.found) return std::nullopt;
    const std::size_t n = std::size_t(w) * h;
    std::vector<std::uint8_t> set(n);
    for (std::size_t i = 0; i < n; ++i) set[i] = ink.alpha[i] >= 128 ? 255 : 0;
    const auto r = static_cast<std::uint32_t>(std::max(std::round(double(std::max(w, h)) * 0.03), 2.0));
    const auto grown = square_filter(set, w, h, r, Extremum::Max);
    const Components comp = label_components(grown, w, h);
    struct Part {
        std::uint64_t ink = 0;
        std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool border = false;
    };
    std::vector<Part> parts(std::size_t(comp.count) + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t l = comp.labels[i];
        if (!l) continue;
        Part& p = parts[l];
        const auto x = static_cast<std::uint32_t>(i % w), y = static_cast<std::uint32_t>(i / w);
        if (x == 0 || y == 0 || x + 1 == w || y + 1 == h) p.border = true;
        if (!set[i]) continue;
        if (p.ink == 0) {
            p.x0 = p.x1 = x;
            p.y0 = p.y1 = y;
        }
        ++p.ink;
        p.x0 = std::min(p.x0, x);
        p.x1 = std::max(p.x1, x);
        p.y0 = std::min(p.y0, y);
        p.y1 = std::max(p.y1, y);
    }
    std::size_t main = 0;
    for (std::size_t l = 1; l < parts.size(); ++l)
        if (!parts[l].border && parts[l].ink > 0 && (main == 0 || parts[l].ink >= parts[main].ink)) main = l;
    if (main == 0) return std::nullopt;
    const Part& m = parts[main];
    std::uint32_t x0 = m.x0, y0 = m.y0, x1 = m.x1, y1 = m.y1;
    const std::uint32_t span = m.y1 - m.y0;
    const std::uint32_t top = sat_sub(m.y0, span);
    const std::uint64_t bottom = std::uint64_t{m.y1} + span;
    for (std::size_t l = 1; l < parts.size(); ++l) {
        const Part& p = parts[l];
        if (l == main || p.border || p.ink == 0 || double(p.ink) < 0.1 * double(m.ink)) continue;
        if (p.y1 < top || p.y0 > bottom) continue;
        x0 = std::min(x0, p.x0);
        y0 = std::min(y0, p.y0);
        x1 = std::max(x1, p.x1);
        y1 = std::max(y1, p.y1);
    }
    x0 = sat_sub(x0, r);
    y0 = sat_sub(y0, r);
    const std::uint32_t xe = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{x1} + r + 1, w));
    const std::uint32_t ye = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{y1} + r + 1, h));
    const double M = double(width) / double(std::max<std::uint32_t>(w, 1));
    PhotoFrame f{round_clamped(x0 * M), round_clamped(y0 * M), round_clamped((xe - x0) * M), round_clamped((ye - y0) * M)};
    return clamp_frame(f, width, height);
}

PhotoFrame SignaturePhoto::turn(Turn direction, PhotoFrame f) {
    const std::uint32_t W = width, H = height;
    std::vector<std::uint8_t> out(std::size_t(W) * H * 3);
    const std::uint8_t* in = rgb->data();
    for (std::uint32_t r = 0; r < H; ++r) {
        for (std::uint32_t c = 0; c < W; ++c) {
            const std::size_t to = direction == Turn::Anticlockwise ? std::size_t(W - 1 - c) * H + r
                                                                    : std::size_t(c) * H + (H - 1 - r);
            std::memcpy(&out[to * 3], &in[(std::size_t(r) * W + c) * 3], 3);
        }
    }
    rgb = std::make_shared<const std::vector<std::uint8_t>>(std::move(out));
    width = H;
    height = W;
    PhotoFrame t;
    if (direction == Turn::Anticlockwise) {
        t.x = f.y;
        t.y = sat_sub(W, std::uint64_t{f.x} + f.width);
    } else {
        t.x = sat_sub(H, std::uint64_t{f.y} + f.height);
        t.y = f.x;
    }
    t.width = f.height;
    t.height = f.width;
    return t;
}

PhotoFrame SignaturePhoto::auto_frame() {
    if (auto found = detect()) {
        const auto w = static_cast<std::int32_t>(found->width), h = static_cast<std::int32_t>(found->height);
        const auto twice = static_cast<std::int32_t>(static_cast<std::uint32_t>(w) * 2u);
        if (w >= 0 && h > twice) return turn(Turn::Anticlockwise, *found);
        return *found;
    }
    const std::uint64_t W = width, H = height;
    PhotoFrame f;
    f.width = 5 * W < 7 ? 1 : static_cast<std::uint32_t>(std::min<std::uint64_t>(5 * W / 7, std::max<std::uint64_t>(W, 1)));
    f.x = static_cast<std::uint32_t>(std::min<std::uint64_t>(sat_sub(W, f.width), W / 7));
    f.height = 3 * H < 10 ? 1 : static_cast<std::uint32_t>(std::min<std::uint64_t>(3 * H / 10, std::max<std::uint64_t>(H, 1)));
    f.y = static_cast<std::uint32_t>(std::min<std::uint64_t>(sat_sub(H, f.height), 7 * H / 20));
    return f;
}

std::expected<SignatureImage, ScanError> SignaturePhoto::scan(PhotoFrame frame, std::uint8_t sensitivity,
                                                              std::uint32_t work_side) const {
    if (!rgb || width == 0 || height == 0) return fail(Kind::NotFound);
    const std::uint32_t T = std::clamp(work_side, kMinWorkSide, kMaxWorkSide);
    const PhotoFrame c = clamp_frame(frame, width, height);
    const Rgb crop = scaled(*rgb, width, height, frame, T);
    const auto grey = luminance(crop.pixels);
    const float stroke = std::round((float(crop.width) / float(std::max<std::uint32_t>(c.width, 1))) *
                                    (float(std::max(width, height)) * kStrokeShare));
    const auto s = static_cast<std::uint32_t>(std::clamp(stroke, 0.0f, 1e9f));
    const InkMask ink = extract_ink(grey, crop.width, crop.height, {s, true, sensitivity});
    if (!ink.found) return fail(Kind::NotFound);
    const std::uint32_t bx0 = sat_sub(ink.x, kInkMargin), by0 = sat_sub(ink.y, kInkMargin);
    const auto bx1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{ink.x} + ink.width + kInkMargin, crop.width));
    const auto by1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{ink.y} + ink.height + kInkMargin, crop.height));
    if (bx1 <= bx0 || by1 <= by0) return fail(Kind::NotFound);
    std::uint64_t sum[3] = {0, 0, 0}, count = 0;
    for (std::size_t i = 0; i < ink.alpha.size(); ++i) {
        if (ink.alpha[i] != 255) continue;
        for (int k = 0; k < 3; ++k) sum[k] += crop.pixels[i * 3 + k];
        ++count;
    }
    std::uint8_t colour[3] = {0, 0, 0};
    if (count)
        for (int k = 0; k < 3; ++k) colour[k] = static_cast<std::uint8_t>(std::min<std::uint64_t>(sum[k] / count, 255));
    std::uint32_t pw = bx1 - bx0, ph = by1 - by0;
    std::vector<std::uint8_t> rgba(std::size_t(pw) * ph * 4);
    for (std::uint32_t y = 0; y < ph; ++y) {
        for (std::uint32_t x = 0; x < pw; ++x) {
            std::uint8_t* p = &rgba[(std::size_t(y) * pw + x) * 4];
            std::memcpy(p, colour, 3);
            p[3] = ink.alpha[std::size_t(by0 + y) * crop.width + bx0 + x];
        }
    }
    const std::uint64_t pixels = std::uint64_t{pw} * ph;
    if (pixels > signature_image::kMaxPreparedPixels || std::max(pw, ph) > signature_image::kMaxPreparedSide) {
        const double r = std::min(double(signature_image::kMaxPreparedSide) / double(std::max(pw, ph)),
                                  std::sqrt(double(signature_image::kMaxPreparedPixels) / double(pixels)));
        const std::uint32_t nw = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(pw * r)));
        const std::uint32_t nh = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(ph * r)));
        rgba = triangle_resize(rgba, pw, ph, 4, nw, nh);
        pw = nw;
        ph = nh;
    }
    auto png = signature_image::rgba_png(pw, ph, rgba);
    if (!png) return fail(Kind::Decode, png.error());
    auto image = SignatureImage::from_bytes(*png);
    if (!image) return std::unexpected(ScanError{Kind::Image, {}, image.error()});
    return std::move(*image);
}

}  // namespace dovel_engine::signature_scan
