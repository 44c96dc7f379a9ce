/*
 * Prepares a page for text recognition: enlarges it when its resolution is low, turns it upright,
 * straightens it, removes specks and makes it black and white, each step but the first by its own
 * switch. The image passes from step to step in RGBA, while `to_source` gathers the affine map
 * from the current pixels back to the input's, so that places found later can be traced to the
 * original page. Each step that moves pixels must compose its own output-to-input map on the right
 * of that map, in the order the steps run. Detection works on row and column counts of dark
 * pixels.
 */
#include "ocr/preprocess.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <cmath>
#include <cstddef>
#include <utility>

namespace dovel_ocr::preprocess {
namespace {

constexpr double kDegree = 0.017453292519943295;
// tan(5°): how far a line at the largest searched angle moves per pixel.
constexpr double kTanLimit = 0.08748866352592401;
// Binarisation: a threshold for each tile of kTile pixels a side, chosen by
// Otsu's method over the window reaching kReach pixels beyond the tile, and
// interpolated between tile centres. A window whose two classes' means lie
// less than kMinContrast apart holds no ink against paper: there ink is
// what is darker than kUniformInk.
constexpr std::uint32_t kTile = 32, kReach = 48;
constexpr double kMinContrast = 32;
constexpr double kUniformInk = 128;
// Inverted regions (light text on a dark ground): a connected area of
// blocks of kBlock pixels a side, each at least half dark, whose bounding box
// is at least kMinInvertedSide pixels both ways and at least kInvertedFill
// filled, has its dark and light swapped within that box.
constexpr std::uint32_t kBlock = 8, kMinInvertedSide = 150;
constexpr double kInvertedFill = 0.6;

OcrImage make_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
    // Every step keeps within the limits of its input, so this cannot fail.
    return std::move(OcrImage::make(width, height, std::move(pixels)).value());
}

std::uint8_t clamp_byte(double v) {
    // The limits are applied before the cast, because converting a double outside the byte range
    // is undefined.
    const double r = std::round(v);
    return static_cast<std::uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// The source index and weight of one output row or column of the resampling.
struct Tap {
    // The blend is i0 * (1 - w) + i1 * w.
    std::size_t i0 = 0, i1 = 0;
    double w = 0;
};
Tap tap(std::size_t out, double scale, std::size_t size) {
    // Pixel centres are matched, hence the halves. With scale 2 and size 3, output 1 lies at 1.5 /
    // 2 - 0.5 = 0.25 and blends pixels 0 and 1 with w = 0.25. Output 5 lies at 2.25, where both
    // indices are held at 2, so the last pixel is repeated. Output 0 lies at -0.25 with its base
    // held at 0, so w is negative there and the blend can overshoot; clamp_byte brings it back
    // into range.
    const double s = (static_cast<double>(out) + 0.5) / scale - 0.5;
    const double s0 = std::max(std::floor(s), 0.0);
    const double last = static_cast<double>(size - 1);
    return {static_cast<std::size_t>(std::min(std::round(s0), last)),
            static_cast<std::size_t>(std::min(std::round(s0 + 1), last)), s - s0};
}

std::expected<OcrImage, OcrError> upscale(const OcrImage& image, double scale) {
    const double nw = std::ceil(image.width() * scale), nh = std::ceil(image.height() * scale);
    // Tested as doubles, before the casts and the allocation, so an enormous scale cannot overflow
    // the integers. The negated form also refuses NaN.
    if (!(nw >= 1 && nh >= 1 && nw <= kMaxImageSide && nh <= kMaxImageSide) ||
        nw * nh > static_cast<double>(kMaxImagePixels))
        return std::unexpected(OcrError::image_too_large());
    const auto w = static_cast<std::size_t>(nw), h = static_cast<std::size_t>(nh);
    // The column taps are the same for each row, so they are worked out once.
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
    // The strict comparison is what leaves a uniform image without dark pixels: its midpoint is
    // its one grey. With greys from 20 to 220 the midpoint is 120, so 119 is dark and 120 is not.
    // `count` always equals the number of ones returned.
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
    // Text lines with sharp edges make large steps: the profile 0, 5, 5, 0 gives 25 + 0 + 25 = 50,
    // while an even smear gives little.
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
        // In a run of odd length the middle bin falls to the second half. The run 4, 6, 1 gives -4
        // + 6 + 1 = 3, and reversed it gives -1 + 6 + 4 = 9, so a reversed profile has to be
        // measured on its own and not just negated.
        const std::size_t mid = (start + i) / 2;
        for (std::size_t j = start; j < mid; ++j) b -= h[j];
        for (std::size_t j = mid; j < i; ++j) b += h[j];
    }
    return b;
}

// The dark pixels as a sparse list, so that scoring many angles visits only them. Row y owns
// xs[starts[y]] up to, not including, xs[starts[y + 1]]; an empty row has two equal starts.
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
    // The extra entry closes the last row; without it skew_score would leave that row out.
    rows.starts.push_back(rows.xs.size());
    return rows;
}

// The sum of squared bin counts of the dark pixels projected along an angle.
double skew_score(const DarkRows& rows, std::uint32_t height, double cx, std::int64_t margin, double degrees,
                  std::vector<std::uint64_t>& bins) {
    const double t = std::tan(degrees * kDegree);
    // `margin` extra bins on both sides take the pixels that the slant moves above the first row
    // or below the last.
    bins.assign(static_cast<std::size_t>(height) + 2 * static_cast<std::size_t>(margin) + 1, 0);
    const auto n = static_cast<std::int64_t>(bins.size());
    for (std::size_t y = 0; y + 1 < rows.starts.size(); ++y) {
        const double fy = static_cast<double>(y);
        for (std::size_t i = rows.starts[y]; i < rows.starts[y + 1]; ++i) {
            // Each pixel slides vertically by its distance from the centre column times the
            // tangent. At 1 degree a pixel 500 columns to the right moves up by 500 * 0.01746 =
            // 8.7 rows.
            const auto bin = static_cast<std::int64_t>(std::round(fy - (rows.xs[i] - cx) * t)) + margin;
            if (bin >= 0 && bin < n) ++bins[static_cast<std::size_t>(bin)];
        }
    }
    double score = 0;
    // As long as no pixel falls outside the bins, their sum is the same at each angle, and the
    // squares reward gathering: ten pixels in one bin score 100, split evenly over two they score
    // 50. The best angle is thus the one that lines the text up with the rows.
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
    // Walks the output and looks up the source of each pixel, so no holes appear; pixels whose
    // source lies outside keep the white fill.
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
    // The same map as `sx` and `sy` above without the rounding, multiplied out so that the centre
    // ends up in the last two terms. The two must change together.
    to_source = compose(to_source, {co, si, -si, co, cx - cx * co + cy * si, cy - cx * si - cy * co});
    return make_image(image.width(), image.height(), std::move(out));
}

std::uint8_t median9(std::uint8_t* p) {
    auto sort = [](std::uint8_t& a, std::uint8_t& b) {
        if (a > b) std::swap(a, b);
    };
    // A fixed network of compare-and-swap steps that leaves the median in p[4] without sorting all
    // nine values. The order of the exchanges matters, and the caller's array is rearranged.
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
        // At the borders the nearest row stands in for the missing one: y = 0 uses rows 0, 0 and
        // 1. The columns below work alike.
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
            // Alpha is carried over unfiltered.
            out[at + 3] = src[at + 3];
        }
    }
    return make_image(image.width(), image.height(), std::move(out));
}

// Otsu's threshold of a histogram and how far apart its two classes' means
// lie; contrast 0 for a histogram of one level.
std::pair<double, double> otsu(const std::array<std::uint32_t, 256>& hist) {
    // Tries each split of the levels and keeps the one with the greatest variance between the
    // classes. With 100 pixels at 40 and 300 at 200 the means are 40 and 200, so the result is
    // threshold 40.5 and contrast 160.
    double total = 0, sum = 0;
    for (int i = 0; i < 256; ++i) total += hist[i], sum += double(i) * hist[i];
    if (total == 0) return {kUniformInk, 0};
    double below = 0, below_sum = 0, best = -1, threshold = kUniformInk, contrast = 0;
    for (int t = 0; t < 255; ++t) {
        below += hist[t];
        below_sum += double(t) * hist[t];
        const double above = total - below;
        // A split with an empty side has no mean there, and dividing would give NaN.
        if (below == 0 || above == 0) continue;
        const double m0 = below_sum / below, m1 = (sum - below_sum) / above;
        const double between = below * above * (m1 - m0) * (m1 - m0);
        // The variance is left unscaled by the total, which does not move its maximum. The strict
        // comparison keeps the lowest of equal splits, and the added half puts level t below the
        // threshold and t + 1 above it.
        if (between > best) best = between, threshold = t + 0.5, contrast = m1 - m0;
    }
    return {threshold, contrast};
}

// Each tile's threshold (row after row of tiles).
std::vector<double> tile_thresholds(const std::vector<std::uint8_t>& g, std::size_t w, std::size_t h,
                                    std::size_t tw, std::size_t th) {
    std::vector<double> out(tw * th, kUniformInk);
    for (std::size_t ty = 0; ty < th; ++ty)
        for (std::size_t tx = 0; tx < tw; ++tx) {
            // Compared before subtracting, since the unsigned difference would wrap for the first
            // tiles. Tile 2 covers 64 to 95, and its window runs from 16 up to 144, clipped to the
            // image.
            const std::size_t x0 = tx * kTile > kReach ? tx * kTile - kReach : 0;
            const std::size_t y0 = ty * kTile > kReach ? ty * kTile - kReach : 0;
            const std::size_t x1 = std::min(w, (tx + 1) * kTile + kReach), y1 = std::min(h, (ty + 1) * kTile + kReach);
            std::array<std::uint32_t, 256> hist{};
            for (std::size_t y = y0; y < y1; ++y)
                for (std::size_t x = x0; x < x1; ++x) ++hist[g[y * w + x]];
            const auto [t, contrast] = otsu(hist);
            out[ty * tw + tx] = contrast >= kMinContrast ? t : kUniformInk;
        }
    return out;
}

// Swaps dark and light within the boxes of large, mostly dark areas.
void invert_dark_regions(std::vector<std::uint8_t>& dark, std::size_t w, std::size_t h) {
    // Rounded up, so a partial block at the right or bottom edge counts too.
    const std::size_t bw = (w + kBlock - 1) / kBlock, bh = (h + kBlock - 1) / kBlock;
    std::vector<std::uint8_t> block(bw * bh, 0);
    for (std::size_t by = 0; by < bh; ++by)
        for (std::size_t bx = 0; bx < bw; ++bx) {
            // `all` counts the pixels really present, so a clipped edge block is judged by its own
            // size.
            std::size_t n = 0, all = 0;
            for (std::size_t y = by * kBlock; y < std::min(h, (by + 1) * kBlock); ++y)
                for (std::size_t x = bx * kBlock; x < std::min(w, (bx + 1) * kBlock); ++x) n += dark[y * w + x], ++all;
            // Block states: 0 is light, 1 dark and not yet visited, 2 dark and visited.
            block[by * bw + bx] = 2 * n >= all ? 1 : 0;
        }
    std::vector<std::uint32_t> stack;
    std::vector<std::array<std::size_t, 4>> boxes;
    for (std::size_t start = 0; start < block.size(); ++start) {
        if (block[start] != 1) continue;
        // Blocks are marked when they are pushed, not when popped, so none enters the stack twice.
        // An explicit stack also keeps a large area from deep recursion.
        block[start] = 2;
        stack.assign(1, static_cast<std::uint32_t>(start));
        // The box starts inside out, so the first block popped sets all four bounds.
        std::size_t count = 0, x0 = bw, y0 = bh, x1 = 0, y1 = 0;
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            stack.pop_back();
            ++count;
            const std::size_t x = at % bw, y = at / bw;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            auto visit = [&](std::size_t next) {
                if (block[next] == 1) block[next] = 2, stack.push_back(static_cast<std::uint32_t>(next));
            };
            // Only the four side neighbours connect. The bounds tests stop a step from wrapping
            // into the neighbouring row.
            if (x > 0) visit(at - 1);
            if (x + 1 < bw) visit(at + 1);
            if (y > 0) visit(at - bw);
            if (y + 1 < bh) visit(at + bw);
        }
        const std::size_t cols = x1 - x0 + 1, rows = y1 - y0 + 1;
        // Sizes are measured in whole blocks: 19 blocks make 152 pixels and pass, 18 make 144 and
        // do not.
        if (cols * kBlock < kMinInvertedSide || rows * kBlock < kMinInvertedSide) continue;
        // A box of 20 by 20 blocks needs at least 0.6 * 400 = 240 dark ones, which keeps out thin
        // frames and long diagonal shapes.
        if (double(count) < kInvertedFill * double(cols * rows)) continue;
        // Back to pixels, with the far ends exclusive and clipped to the image. Swapping waits
        // until all areas are found.
        boxes.push_back({x0 * kBlock, y0 * kBlock, std::min(w, (x1 + 1) * kBlock), std::min(h, (y1 + 1) * kBlock)});
    }
    for (const auto& b : boxes)
        for (std::size_t y = b[1]; y < b[3]; ++y)
            for (std::size_t x = b[0]; x < b[2]; ++x) dark[y * w + x] ^= 1;
}

// Thresholding with a threshold for each region (Otsu's method on local
// windows), inverted regions turned to dark text on light, then a 3 × 3
// dilation of the dark pixels; written into the image's own pixels.
OcrImage binarize(OcrImage image) {
    const std::size_t w = image.width(), h = image.height();
    std::vector<std::uint8_t> g = step::grey(image);
    const std::size_t tw = (w + kTile - 1) / kTile, th = (h + kTile - 1) / kTile;
    const std::vector<double> t = tile_thresholds(g, w, h, tw, th);
    // A pixel's threshold: the four nearest tile centres', bilinearly.
    auto axis = [](std::size_t p, std::size_t tiles) {
        // The position in units of tiles, 0 being the centre of the first. Pixel 40 gives 40.5 /
        // 32 - 0.5 = 0.766, so tile 1 weighs 0.766 and tile 0 the rest. Clamping makes the outer
        // half of an edge tile use that tile's threshold alone.
        const double c = (double(p) + 0.5) / kTile - 0.5;
        const double f = std::clamp(c, 0.0, double(tiles - 1));
        const auto i0 = static_cast<std::size_t>(std::floor(f));
        const std::size_t i1 = std::min(i0 + 1, tiles - 1);
        return std::tuple<std::size_t, std::size_t, double>{i0, i1, f - double(i0)};
    };
    std::vector<std::uint8_t> dark(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const auto [r0, r1, fy] = axis(y, th);
        for (std::size_t x = 0; x < w; ++x) {
            const auto [c0, c1, fx] = axis(x, tw);
            const double top = t[r0 * tw + c0] * (1 - fx) + t[r0 * tw + c1] * fx;
            const double bottom = t[r1 * tw + c0] * (1 - fx) + t[r1 * tw + c1] * fx;
            dark[y * w + x] = double(g[y * w + x]) < top * (1 - fy) + bottom * fy ? 1 : 0;
        }
    }
    // Must come before the dilation: inside an inverted region the dark pixels are the ground, and
    // growing them would eat into the light letters.
    invert_dark_regions(dark, w, h);
    // Dilation: across each row into `g`, then down the columns.
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* r = dark.data() + y * w;
            // `g` can be reused here because the greys were last read when `dark` was filled; from
            // now on it holds zeros and ones. Widening across and then down covers the full 3 x 3
            // square.
            g[y * w + x] = r[x] | (x > 0 ? r[x - 1] : 0) | (x + 1 < w ? r[x + 1] : 0);
        }
    // The width and height were copied out above, since the image gives up its pixels here.
    std::vector<std::uint8_t> px = std::move(image).take_pixels();
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            const bool d = g[i] | (y > 0 ? g[i - w] : 0) | (y + 1 < h ? g[i + w] : 0);
            const std::uint8_t v = d ? 0 : 255;
            // Alpha keeps the value it had.
            px[i * 4] = px[i * 4 + 1] = px[i * 4 + 2] = v;
        }
    return make_image(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), std::move(px));
}

}  // namespace

Affine compose(const Affine& p, const Affine& q) {
    // Applies q first, then p. An Affine {a, b, c, d, e, f} sends (x, y) to (a x + c y + e, b x +
    // d y + f). Halving {0.5, 0, 0, 0.5, 0, 0} composed with the half turn {-1, 0, 0, -1, 99, 49}
    // gives {-0.5, 0, 0, -0.5, 49.5, 24.5}: the turn is undone first, then the scale.
    return {p[0] * q[0] + p[2] * q[1],        p[1] * q[0] + p[3] * q[1],
            p[0] * q[2] + p[2] * q[3],        p[1] * q[2] + p[3] * q[3],
            p[0] * q[4] + p[2] * q[5] + p[4], p[1] * q[4] + p[3] * q[5] + p[5]};
}

namespace step {

std::vector<std::uint8_t> grey(const OcrImage& image) {
    if (image.channels() == 1) return image.pixels();
    const auto& px = image.pixels();
    std::vector<std::uint8_t> out(px.size() / 4);
    // The weights add up to 1000, so white stays 255, and pure red gives 76245 / 1000, cut to 76.
    // Alpha is not read.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>((299u * px[i * 4] + 587u * px[i * 4 + 1] + 114u * px[i * 4 + 2]) / 1000u);
    return out;
}

Turn orientation(const OcrImage& image) {
    const std::size_t w = image.width(), h = image.height();
    // Too small a page, or one without dark pixels, is left as it is.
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
    // Reversing a profile leaves its rise unchanged, so `r` and `c` compare rows with columns;
    // telling the two directions apart is left to the heaviness.
    const double a[4] = {rise(rows), rise(cols), rise(rows_up), rise(cols_back)};
    const double b[4] = {heaviness(rows), heaviness(cols), heaviness(rows_up), heaviness(cols_back)};
    const double r = std::max(a[0], a[2]), c = std::max(a[1], a[3]);
    // The heaviness grows with the amount of ink, so the bar it must pass is a share of the dark
    // pixels.
    const double t = kOrientShare * static_cast<double>(count);
    if (r >= c) {
        // A half turn needs three signs together: rows clearly stronger than columns, the
        // upside-down reading heavy enough, and the upright one not. Any doubt leaves the page
        // alone.
        if (r >= kOrientRatio * c && b[2] > t && b[0] <= t) return Turn::Half;
        return Turn::None;
    }
    if (c < kOrientRatio * r) return Turn::None;
    // A clockwise turn makes column x into row x, so the columns read left to right are the rows
    // the turned page would have; an anticlockwise turn gives them right to left.
    if (b[1] > t) return Turn::Clockwise;
    if (b[3] > t) return Turn::Anticlockwise;
    return Turn::None;
}

OcrImage turn(const OcrImage& image, Turn turn, Affine& to_source) {
    // The copying below moves four bytes a pixel, so a grey page goes through RGBA and is made
    // grey again.
    if (image.channels() != 4) return OcrImage::greyed(step::turn(image.rgba(), turn, to_source));
    const std::size_t w = image.width(), h = image.height();
    const auto& src = image.pixels();
    std::vector<std::uint8_t> out(src.size());
    const bool quarter = turn == Turn::Clockwise || turn == Turn::Anticlockwise;
    const std::size_t ow = quarter ? h : w;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            std::size_t nx = x, ny = y;
            switch (turn) {
                // In a 3 x 2 image the top left pixel moves clockwise to (1, 0), the top right of
                // an output 2 wide and 3 high.
                case Turn::Clockwise: nx = h - 1 - y, ny = x; break;
                case Turn::Half: nx = w - 1 - x, ny = h - 1 - y; break;
                case Turn::Anticlockwise: nx = y, ny = w - 1 - x; break;
                case Turn::None: break;
            }
            std::copy_n(src.data() + (y * w + x) * 4, 4, out.data() + (ny * ow + nx) * 4);
        }
    // The maps run on pixel indices, whose last value is the side less one.
    const double wl = static_cast<double>(w) - 1, hl = static_cast<double>(h) - 1;
    switch (turn) {
        // The inverse of the copying above: output (1, 0) of the 3 x 2 example gives x = 0 and y =
        // 1 - 1 = 0.
        case Turn::Clockwise: to_source = compose(to_source, {0, -1, 1, 0, 0, hl}); break;
        case Turn::Half: to_source = compose(to_source, {-1, 0, 0, -1, wl, hl}); break;
        case Turn::Anticlockwise: to_source = compose(to_source, {0, 1, -1, 0, wl, 0}); break;
        case Turn::None: break;
    }
    return make_image(static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(quarter ? w : h), std::move(out));
}

double skew_angle(const OcrImage& image) {
    if (image.channels() != 4) return skew_angle(image.rgba());
    if (std::min(image.width(), image.height()) < kMinDeskewSide) return 0;
    const DarkRows rows = dark_rows(image);
    if (rows.xs.empty()) return 0;
    const double cx = image.width() * 0.5;
    // The farthest a pixel can slide at the limit angle, with room for rounding: a width of 2000
    // gives ceil(87.49) + 2 = 90 bins. kTanLimit has to follow kSkewLimit if that grows, or
    // skew_score would drop the outer pixels.
    const auto margin = static_cast<std::int64_t>(std::ceil(kTanLimit * cx)) + 2;
    std::vector<std::uint64_t> bins;
    // The score without any correction is both the starting best and the yardstick for the gain.
    const double level = skew_score(rows, image.height(), cx, margin, 0, bins);
    double best = level, best_angle = 0;
    // The small allowance keeps the last angle in the search when the repeated additions overshoot
    // it by a rounding error.
    for (double theta = -kSkewLimit; theta <= kSkewLimit + 1e-9; theta += kSkewStep) {
        const double s = skew_score(rows, image.height(), cx, margin, theta, bins);
        if (s > best) {
            best = s;
            best_angle = theta;
        }
    }
    // Tiny angles and weak gains are not worth a resampling, so they count as straight.
    if (std::abs(best_angle) < kSkewMinAngle || best < kSkewMinGain * level) return 0;
    return best_angle;
}

}  // namespace step

std::expected<Preprocessed, OcrError> preprocess(OcrImage image, float dpi, bool auto_rotate, bool deskew,
                                                 bool denoise, bool binarize_on) {
    // The steps below index four bytes a pixel, so a grey page is expanded first.
    if (image.channels() != 4) image = image.rgba();
    // An unusable resolution is taken as the target itself, which also means no enlargement.
    const float effective = std::isfinite(dpi) && dpi >= 1 ? dpi : kTargetDpi;
    Affine to_source = kIdentity;
    float out_dpi = effective;
    // With all switches off the page is not enlarged either, and the map stays the identity.
    const bool any = auto_rotate || deskew || denoise || binarize_on;
    if (any && effective < kTargetDpi) {
        const double scale = static_cast<double>(kTargetDpi / effective);
        auto up = upscale(image, scale);
        if (!up) return std::unexpected(std::move(up.error()));
        image = std::move(*up);
        // Assigned rather than composed, as nothing has moved yet. At half the target resolution
        // the scale is 2, and output positions are halved to reach the input.
        to_source = {1 / scale, 0, 0, 1 / scale, 0, 0};
        out_dpi = kTargetDpi;
    }
    if (auto_rotate) {
        // Turning comes before straightening, because skew_angle looks for lines that run nearly
        // across the page.
        const step::Turn t = step::orientation(image);
        if (t != step::Turn::None) image = step::turn(image, t, to_source);
    }
    if (deskew) {
        const double angle = step::skew_angle(image);
        if (angle != 0) image = rotate(image, angle, to_source);
    }
    // Specks are removed while the greys are still there; after the dilation in binarize they
    // would have grown.
    if (denoise) image = median(image);
    if (binarize_on) image = binarize(std::move(image));
    return Preprocessed{std::move(image), to_source, out_dpi};
}

}  // namespace dovel_ocr::preprocess
