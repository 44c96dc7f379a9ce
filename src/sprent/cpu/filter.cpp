/*
 * Runs one prepared filter on a layer's pixmap and leaves the result in that same pixmap.
 * `filter_lowp` prepares the filter and `execute_lowp` picks the operation from the variant's
 * alternative. A blur shrinks the image into the pixmap's top-left corner, convolves that corner
 * and grows it back through the recorded sizes; a drop shadow shifts and blurs a copy, then puts
 * the untouched original over it. Colour bytes are premultiplied, so flood and shadow scale their
 * colour by alpha. `ensure_scratch` has to run before `apply_blur`, whose convolution needs a
 * scratch at least as large as the area it works on.
 */
#include "sprent/cpu/filter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "sprent/common/fault.h"

namespace sprent_cpu::filter {

namespace sf = sprent_common::filter;
using sprent_common::internal_fault;
using sprent_common::pixmap::Rgba8;

namespace {

constexpr Rgba8 kClear{0, 0, 0, 0};

// Index i of a line of n samples through the edge mode, or -1 for none.
long edge_index(long i, long n, sf::EdgeMode mode) {
    if (i >= 0 && i < n) return i;
    // An empty line has no sample to fall back on; without this exit Wrap and Mirror would divide
    // by zero and the clamp would get an upper bound below its lower one.
    if (n <= 0) return -1;
    switch (mode) {
        case sf::EdgeMode::Duplicate: return std::clamp(i, 0L, n - 1);
        // `%` keeps the sign of i, hence the added n: for n = 4, i = -1 gives -1, then 3.
        case sf::EdgeMode::Wrap: return ((i % n) + n) % n;
        case sf::EdgeMode::Mirror: {
            // The line and its reversal repeat with period 2n, and the edge sample appears twice:
            // for n = 4, i = -1 gives m = 7 and index 0, while i = 4 gives m = 4 and index 3.
            const long m = ((i % (2 * n)) + 2 * n) % (2 * n);
            return m < n ? m : 2 * n - 1 - m;
        }
        default: return -1;
    }
}

// A line of the pixmap: a row (step 1) or a column (step = width).
struct Line {
    Rgba8* base;
    std::size_t step;
    Rgba8& at(std::size_t i) const { return base[i * step]; }
};

Rgba8 sample(const std::vector<Rgba8>& line, long i, sf::EdgeMode mode) {
    const long k = edge_index(i, long(line.size()), mode);
    return k < 0 ? kClear : line[std::size_t(k)];
}

Line row_of(Pixmap& p, std::size_t y) { return {p.data.data() + y * p.width, 1}; }
Line column_of(Pixmap& p, std::size_t x) { return {p.data.data() + x, p.width}; }

// Writes the (n + 1) / 2 halved samples to the front of the line; what lies behind them keeps its
// old pixels. Input is read from a copy because Wrap can reach back to the line's start, which has
// been overwritten by then.
void halve(Line line, std::size_t n, sf::EdgeMode mode, std::vector<Rgba8>& tmp) {
    tmp.resize(n);
    for (std::size_t i = 0; i < n; ++i) tmp[i] = line.at(i);
    for (std::size_t k = 0; k < (n + 1) / 2; ++k) {
        const long c = long(2 * k);
        const Rgba8 a = sample(tmp, c - 1, mode), b = sample(tmp, c, mode), d = sample(tmp, c + 1, mode),
                    e = sample(tmp, c + 2, mode);
        Rgba8 out;
        // Weights 1, 3, 3, 1 over 8, centred between samples 2k and 2k + 1; the added 4 rounds to
        // nearest. Samples 0, 0, 80, 80 give (240 + 80 + 4) >> 3 = 40, and four of 255 still give
        // 255.
        for (std::size_t ch = 0; ch < 4; ++ch)
            out[ch] = std::uint8_t((std::uint32_t(a[ch]) + 3u * b[ch] + 3u * d[ch] + e[ch] + 4) >> 3);
        line.at(k) = out;
    }
}

// Spreads n samples over up to 2n places. `cap` is the length to restore, so the surplus last
// sample is dropped when that length was odd.
void double_line(Line line, std::size_t n, std::size_t cap, sf::EdgeMode mode, std::vector<Rgba8>& tmp) {
    tmp.resize(n);
    for (std::size_t i = 0; i < n; ++i) tmp[i] = line.at(i);
    for (std::size_t kk = n; kk-- > 0;) {
        const Rgba8 c = tmp[kk], l = sample(tmp, long(kk) - 1, mode), r = sample(tmp, long(kk) + 1, mode);
        Rgba8 o0, o1;
        for (std::size_t ch = 0; ch < 4; ++ch) {
            // Each new sample takes three quarters of its parent and a quarter of the neighbour on
            // its own side: a parent of 100 with 0 on the left gives 302 >> 2 = 75.
            o0[ch] = std::uint8_t((3u * c[ch] + l[ch] + 2) >> 2);
            o1[ch] = std::uint8_t((3u * c[ch] + r[ch] + 2) >> 2);
        }
        if (2 * kk < cap) line.at(2 * kk) = o0;
        if (2 * kk + 1 < cap) line.at(2 * kk + 1) = o1;
    }
}

// v held to 0 … 255 (not a number gives 0).
float clamp_byte(float v) { return v > 0 ? std::min(v, 255.0f) : 0.0f; }

std::uint8_t to_byte_rounded(float v) { return static_cast<std::uint8_t>(clamp_byte(std::round(v))); }

// Convolves each row or each column of the w × h corner. Each pixmap is indexed with its own
// width, so the scratch may be wider than the source.
void pass(const Pixmap& from, Pixmap& to, std::uint16_t w, std::uint16_t h, std::span<const float> kernel,
          std::size_t radius, sf::EdgeMode mode, bool rows, std::vector<Rgba8>& tmp) {
    const std::size_t lines = rows ? h : w, n = rows ? w : h;
    for (std::size_t l = 0; l < lines; ++l) {
        tmp.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t x = rows ? i : l, y = rows ? l : i;
            tmp[i] = from.data.at(y * from.width + x);
        }
        for (std::size_t i = 0; i < n; ++i) {
            std::array<float, 4> acc{0, 0, 0, 0};
            for (std::size_t k = 0; k < kernel.size(); ++k) {
                const Rgba8 s = sample(tmp, long(i + k) - long(radius), mode);
                for (std::size_t ch = 0; ch < 4; ++ch) acc[ch] += kernel[k] * float(s[ch]);
            }
            const std::size_t x = rows ? i : l, y = rows ? l : i;
            auto& out = to.data.at(y * to.width + x);
            for (std::size_t ch = 0; ch < 4; ++ch) out[ch] = to_byte_rounded(acc[ch]);
        }
    }
}

void ensure_scratch(const Pixmap& p, std::optional<Pixmap>& scratch) {
    if (!scratch) {
        scratch.emplace(p.width, p.height);
    } else if (scratch->width < p.width || scratch->height < p.height) {
        // Both sides are taken from p, even if only one was too small.
        scratch->resize(p.width, p.height);
    }
}

// Components outside 0 … 1 (NaN as 0) are brought into it first, so that no
// colour byte ends above the alpha byte.
void flood(Pixmap& p, const std::array<float, 4>& c) {
    auto q = [](float v) { return static_cast<std::uint8_t>(clamp_byte(v * 255 + 0.5f)); };
    auto unit = [](float v) { return v > 0 ? std::min(v, 1.0f) : 0.0f; };
    const float a = unit(c[3]);
    // Colour is multiplied by alpha before rounding: (1, 0.5, 0, 0.5) becomes the bytes 128, 64,
    // 0, 128.
    const Rgba8 px{q(unit(c[0]) * a), q(unit(c[1]) * a), q(unit(c[2]) * a), q(a)};
    std::fill(p.data.begin(), p.data.end(), px);
}

std::int32_t rounded_i32(float v) {
    if (std::isnan(v)) return 0;
    const float r = std::round(v);
    // As a float this limit is 2^31, one past the largest int32, so the test must include
    // equality; casting such a value would be undefined.
    if (r >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

}  // namespace

void offset_pixels(Pixmap& p, float dx, float dy) {
    // Held in 64 bits so that subtracting a saturated shift from a coordinate can't overflow.
    const std::int64_t ix = rounded_i32(dx), iy = rounded_i32(dy);
    if (ix == 0 && iy == 0) return;
    const std::int64_t w = p.width, h = p.height;
    // Walk from the side the image moves towards, so each source is read
    // before it is overwritten.
    for (std::int64_t j = 0; j < h; ++j) {
        const std::int64_t y = iy > 0 ? h - 1 - j : j;
        for (std::int64_t i = 0; i < w; ++i) {
            const std::int64_t x = ix > 0 ? w - 1 - i : i;
            const std::int64_t sx = x - ix, sy = y - iy;
            const bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
            p.data[std::size_t(y * w + x)] = inside ? p.data[std::size_t(sy * w + sx)] : kClear;
        }
    }
}

void convolve(Pixmap& source, Pixmap& scratch, std::uint16_t w, std::uint16_t h, std::span<const float> kernel,
              std::size_t radius, sf::EdgeMode mode) {
    if (w == 0 || h == 0) return;
    // A w beyond a pixmap's width could otherwise run into the next row without tripping the
    // bounds check in `pass`.
    if (w > source.width || h > source.height || w > scratch.width || h > scratch.height)
        internal_fault("range end index out of range for slice");
    std::vector<Rgba8> tmp;
    pass(source, scratch, w, h, kernel, radius, mode, true, tmp);
    pass(scratch, source, w, h, kernel, radius, mode, false, tmp);
}

void apply_blur(Pixmap& p, Pixmap& scratch, std::size_t steps, std::span<const float> kernel, sf::EdgeMode mode) {
    // For a kernel of odd length this puts the middle tap on the pixel itself.
    const std::size_t radius = kernel.size() / 2;
    std::uint16_t w = p.width, h = p.height;
    std::vector<std::array<std::uint16_t, 2>> sizes;
    std::vector<Rgba8> tmp;
    for (std::size_t s = 0; s < steps; ++s) {
        // Remembers the size before halving, since rounding up loses whether it was odd: width 5
        // shrinks to 3, then 2, and comes back as min(4, 3) = 3, then min(6, 5) = 5.
        sizes.push_back({w, h});
        for (std::size_t y = 0; y < h; ++y) halve(row_of(p, y), w, mode, tmp);
        w = static_cast<std::uint16_t>((w + 1) / 2);
        // Only the columns that hold halved rows are processed, so w has to be updated first.
        for (std::size_t x = 0; x < w; ++x) halve(column_of(p, x), h, mode, tmp);
        h = static_cast<std::uint16_t>((h + 1) / 2);
    }
    convolve(p, scratch, w, h, kernel, radius, mode);
    for (std::size_t s = sizes.size(); s-- > 0;) {
        const auto [rw, rh] = sizes[s];
        const std::uint16_t nw = static_cast<std::uint16_t>(std::min<std::uint32_t>(2u * w, rw));
        for (std::size_t y = 0; y < h; ++y) double_line(row_of(p, y), w, nw, mode, tmp);
        const std::uint16_t nh = static_cast<std::uint16_t>(std::min<std::uint32_t>(2u * h, rh));
        for (std::size_t x = 0; x < nw; ++x) double_line(column_of(p, x), h, nh, mode, tmp);
        w = nw;
        h = nh;
    }
}

void execute_lowp(const sf::PreparedFilter& prepared, Pixmap& p, std::optional<Pixmap>& scratch) {
    if (const auto* f = std::get_if<sf::Flood>(&prepared)) return flood(p, f->color);
    if (const auto* o = std::get_if<sf::Offset>(&prepared)) return offset_pixels(p, o->dx, o->dy);
    if (const auto* g = std::get_if<sf::GaussianBlur>(&prepared)) {
        // A deviation of zero, below zero or not a number leaves the pixmap as it is.
        if (!(g->std_deviation > 0)) return;
        ensure_scratch(p, scratch);
        if (g->kernel_size > sf::kMaxKernel) internal_fault("range end index out of range for slice");
        apply_blur(p, *scratch, g->n_decimations, std::span(g->kernel).first(g->kernel_size), g->edge_mode);
        return;
    }
    const auto& d = std::get<sf::DropShadow>(prepared);
    // The layer itself must stay intact until the final loop, which draws it over this copy.
    Pixmap shadow = p;
    // Shifting comes before blurring, so content pushed outside the pixmap is gone and adds
    // nothing to the blur.
    offset_pixels(shadow, d.dx, d.dy);
    if (d.std_deviation > 0) {
        ensure_scratch(shadow, scratch);
        if (d.kernel_size > sf::kMaxKernel) internal_fault("range end index out of range for slice");
        apply_blur(shadow, *scratch, d.n_decimations, std::span(d.kernel).first(d.kernel_size), d.edge_mode);
    }
    const std::uint32_t rgb[3] = {to_byte_rounded(d.color[0] * 255), to_byte_rounded(d.color[1] * 255),
                                  to_byte_rounded(d.color[2] * 255)};
    for (std::size_t i = 0; i < p.data.size(); ++i) {
        // Just the copy's alpha shapes the shadow; its colours are ignored.
        const float sa = float(shadow.data[i][3]) / 255;
        const float alpha = sa * d.color[3];
        const std::uint32_t a = to_byte_rounded((alpha < 1.0f ? alpha : 1.0f) * 255);
        // Multiplying by 32897 and shifting by 23 divides by 255, rounding down, exactly for
        // products of two bytes: 200 · 128 = 25600 gives 100. No colour byte can thus exceed a.
        std::array<std::uint32_t, 4> sh{(rgb[0] * a * 32897) >> 23, (rgb[1] * a * 32897) >> 23,
                                        (rgb[2] * a * 32897) >> 23, a};
        auto& s = p.data[i];
        // The shadow shows only as far as the layer's pixel is transparent: at alpha 255 `inv` is
        // 0 and the pixel keeps its value.
        const float inv = 1 - float(s[3]) / 255;
        Rgba8 out;
        for (std::size_t ch = 0; ch < 4; ++ch)
            out[ch] = to_byte_rounded((float(sh[ch]) / 255 * inv + float(s[ch]) / 255) * 255);
        s = out;
    }
}

void filter_lowp(const sf::Filter& filter, Pixmap& pixmap, std::optional<Pixmap>& scratch,
                 const sprent_common::flatten::Affine& transform) {
    execute_lowp(sf::prepare(filter, transform), pixmap, scratch);
}

}  // namespace sprent_cpu::filter
