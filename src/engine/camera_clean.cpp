/*
 * Cleans 8-bit samples in stages that estimate the paper's colour from histograms and then
 * brighten towards it. clean_samples checks the dimensions, copies the input and runs edge
 * lightening, flattening and despeckling in that order, as the settings ask. apply builds the
 * looks on top of it, adding grey conversion or a black and white threshold afterwards. Edge
 * lightening and flattening share the same paper estimate, taken per line in one and per tile in
 * the other.
 */
#include "engine/camera_clean.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace dovel_engine::scan_clean {

ScanCleanSettings ScanCleanSettings::at(std::uint8_t level) {
    ScanCleanSettings s;
    s.level = std::min<std::uint8_t>(level, 100);
    s.edge_shadows = level != 0;
    // The uncapped level is compared here, which makes no difference because the threshold lies
    // below the cap of 100.
    s.despeckle = level >= camera_clean::kDespeckleLevel;
    return s;
}

}  // namespace dovel_engine::scan_clean

namespace dovel_engine::camera_clean {

namespace {

// The order must match Look::Value: from_name casts an index into this table to a look, and name()
// indexes it by value.
constexpr std::array<std::string_view, 4> kNames = {"original", "colour", "greyscale", "bw"};
// The share of a line's or tile's pixels at or under its paper colour.
constexpr double kPaperShare = 0.9;
// Gains outside 1..kMaxGain leave an edge line as it is.
constexpr float kMaxGain = 3;

using Colour = std::array<float, 3>;

std::uint8_t rounded(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// The per-channel value under which 90 % of the counted samples lie (÷ 255);
// absent channels read as 1.
Colour paper(const std::array<std::array<std::uint32_t, 256>, 3>& hist, std::uint32_t channels,
             std::uint64_t count) {
    Colour out{1, 1, 1};
    // The scan below stops at the first value whose running total exceeds q. With 100 samples q is
    // 90, so the 91st darkest decides: 20 ink samples at 40 and 80 paper samples at 220 give 220 /
    // 255. Ink can therefore cover much of a line or tile without lowering the estimate.
    const auto q = static_cast<std::uint64_t>(std::floor(kPaperShare * static_cast<double>(count)));
    for (std::uint32_t c = 0; c < channels; ++c) {
        std::uint64_t sum = 0;
        std::uint32_t v = 0;
        for (; v < 256; ++v) {
            sum += hist[c][v];
            if (sum > q) break;
        }
        out[c] = static_cast<float>(std::min<std::uint32_t>(v, 255)) / 255.0f;
    }
    return out;
}

// One pass of edge-shadow lightening over lines of `length` samples, line
// `i` sample `k` at index `at(i, k)` (in pixels).
template <class At>
void edge_pass(std::vector<std::uint8_t>& s, std::uint32_t channels, std::size_t n, std::size_t length, At at) {
    // The outer fifth at either end is treated: 20 lines give a band of 4, while 4 lines give 0
    // and are left alone.
    const std::size_t band = std::min(static_cast<std::size_t>(std::floor(0.2f * static_cast<float>(n))), n / 2);
    if (band == 0) return;
    // Three lines beyond the band are measured but not changed, so the reference can come from
    // paper further in. The cap at n keeps n - analysed from wrapping below zero.
    const std::size_t analysed = std::min(band + 3, n);
    auto is_analysed = [&](std::size_t line) { return line < analysed || line >= n - analysed; };
    std::vector<Colour> colour(n);
    std::array<std::array<std::uint32_t, 256>, 3> hist{};
    for (std::size_t line = 0; line < n; ++line) {
        if (!is_analysed(line)) continue;
        for (auto& h : hist) h.fill(0);
        for (std::size_t k = 0; k < length; ++k) {
            const std::uint8_t* p = s.data() + at(line, k) * channels;
            for (std::uint32_t c = 0; c < channels; ++c) hist[c][p[c]] += 1;
        }
        colour[line] = paper(hist, channels, length);
    }
    std::vector<Colour> smooth(n);
    for (std::size_t line = 0; line < n; ++line) {
        if (!is_analysed(line)) continue;
        const std::size_t k = std::min({line, n - 1 - line, std::size_t{2}});
        for (std::size_t c = 0; c < 3; ++c) {
            std::array<float, 5> values{};
            std::size_t count = 0;
            for (std::size_t l = line - k; l <= line + k; ++l)
                if (is_analysed(l)) values[count++] = colour[l][c];
            // A small insertion sort of at most five values; for an even count the upper of the
            // two middle values is taken.
            for (std::size_t a = 1; a < count; ++a)
                for (std::size_t b = a; b > 0 && values[b - 1] > values[b]; --b) std::swap(values[b - 1], values[b]);
            smooth[line][c] = values[count / 2];
        }
    }
    auto reference = [&](std::size_t from, std::size_t to) {
        Colour r{0, 0, 0};
        for (std::size_t l = from; l < to; ++l)
            for (std::size_t c = 0; c < 3; ++c) r[c] = std::max(r[c], smooth[l][c]);
        return r;
    };
    // Either end has its own reference, the brightest smoothed value per channel, so different
    // lighting on opposite sides is not mixed.
    const Colour first = reference(0, analysed), far = reference(n - analysed, n);
    auto lighten = [&](std::size_t line, const Colour& ref) {
        std::array<float, 3> gain{};
        for (std::size_t c = 0; c < 3; ++c) {
            // Paper at 110 against a reference of 220 gets a gain of 2. At 60 the gain would be
            // about 3.7, so the channel is left as it is, which keeps very dark edge lines from
            // being blown up. The lower bound avoids dividing by zero.
            const float g = ref[c] / std::max(smooth[line][c], 0.001f);
            gain[c] = (g < 1 || g > kMaxGain) ? 1.0f : g;
        }
        for (std::size_t k = 0; k < length; ++k) {
            std::uint8_t* p = s.data() + at(line, k) * channels;
            for (std::uint32_t c = 0; c < channels; ++c)
                p[c] = rounded(static_cast<double>(p[c]) * static_cast<double>(gain[c]));
        }
    };
    // Both loops use values measured before any sample changed, so lightening one end does not
    // affect the other.
    for (std::size_t line = 0; line < band; ++line) lighten(line, first);
    for (std::size_t line = n - band; line < n; ++line) lighten(line, far);
}

void edge_shadows(std::vector<std::uint8_t>& s, std::uint32_t channels, std::uint32_t width, std::uint32_t height) {
    const std::size_t w = width;
    // Columns come first, then rows; the second pass measures samples the first has already
    // lightened, so the order affects the corners.
    edge_pass(s, channels, width, height, [w](std::size_t line, std::size_t k) { return k * w + line; });
    edge_pass(s, channels, height, width, [w](std::size_t line, std::size_t k) { return line * w + k; });
}

// The paper colour of every tile, filled from the neighbourhood where ink
// covers it and smoothed.
std::vector<Colour> tile_background(const std::vector<std::uint8_t>& s, std::uint32_t channels, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t tile, std::uint32_t gw, std::uint32_t gh) {
    std::vector<Colour> tiles(std::size_t{gw} * gh);
    std::array<std::array<std::uint32_t, 256>, 3> hist{};
    for (std::uint32_t ty = 0; ty < gh; ++ty) {
        for (std::uint32_t tx = 0; tx < gw; ++tx) {
            for (auto& h : hist) h.fill(0);
            // Tiles in the last column or row may be cut short, which is why the pixels are
            // counted rather than taken as tile squared.
            const std::uint32_t x1 = std::min(width, (tx + 1) * tile), y1 = std::min(height, (ty + 1) * tile);
            std::uint64_t count = 0;
            for (std::uint32_t y = ty * tile; y < y1; ++y) {
                const std::uint8_t* p = s.data() + (std::size_t{y} * width + std::size_t{tx} * tile) * channels;
                for (std::uint32_t x = tx * tile; x < x1; ++x, p += channels, ++count)
                    for (std::uint32_t c = 0; c < channels; ++c) hist[c][p[c]] += 1;
            }
            tiles[std::size_t{ty} * gw + tx] = paper(hist, channels, count);
        }
    }
    auto clamped = [&](const std::vector<Colour>& t, std::int64_t x, std::int64_t y) -> const Colour& {
        x = std::clamp<std::int64_t>(x, 0, std::int64_t{gw} - 1);
        y = std::clamp<std::int64_t>(y, 0, std::int64_t{gh} - 1);
        return t[static_cast<std::size_t>(y) * gw + static_cast<std::size_t>(x)];
    };
    // The result goes to a separate grid so that a raised tile does not influence its neighbours
    // and the visiting order has no effect.
    std::vector<Colour> filled(tiles.size());
    for (std::int64_t ty = 0; ty < gh; ++ty) {
        for (std::int64_t tx = 0; tx < gw; ++tx) {
            for (std::size_t c = 0; c < 3; ++c) {
                std::array<float, 25> around{};
                std::size_t i = 0;
                for (std::int64_t dy = -2; dy <= 2; ++dy)
                    for (std::int64_t dx = -2; dx <= 2; ++dx) around[i++] = clamped(tiles, tx + dx, ty + dy)[c];
                // Index 18 of 25 is the 19th smallest, so a dark tile is raised when at least 7 of
                // the 25 entries are brighter. A tile at 0.2 with 8 neighbours at 0.9 becomes 0.9.
                // The max means a tile is never darkened here. At the borders clamped repeats edge
                // tiles, so those count more than once.
                std::nth_element(around.begin(), around.begin() + 18, around.end());
                const auto at = static_cast<std::size_t>(ty) * gw + static_cast<std::size_t>(tx);
                filled[at][c] = std::max(tiles[at][c], around[18]);
            }
        }
    }
    // Two 3 x 3 averages soften the steps between tiles; next keeps a pass from reading its own
    // output.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<Colour> next(filled.size());
        for (std::int64_t ty = 0; ty < gh; ++ty) {
            for (std::int64_t tx = 0; tx < gw; ++tx) {
                for (std::size_t c = 0; c < 3; ++c) {
                    float sum = 0;
                    for (std::int64_t dy = -1; dy <= 1; ++dy)
                        for (std::int64_t dx = -1; dx <= 1; ++dx) sum += clamped(filled, tx + dx, ty + dy)[c] / 9.0f;
                    next[static_cast<std::size_t>(ty) * gw + static_cast<std::size_t>(tx)][c] = sum;
                }
            }
        }
        filled = std::move(next);
    }
    return filled;
}

std::vector<std::uint8_t> flatten(const std::vector<std::uint8_t>& s, std::uint32_t channels, std::uint32_t width,
                                  std::uint32_t height, std::uint8_t level) {
    // A sixteenth of the shorter side, held within 8 to 128: 640 x 480 gives 30, 64 x 48 gives 8.
    // The grid dimensions below round up so that leftover pixels get a tile too.
    const std::uint32_t tile = std::min<std::uint32_t>(std::max<std::uint32_t>(std::min(width, height) / 16, 8), 128);
    const std::uint32_t gw = (width + tile - 1) / tile, gh = (height + tile - 1) / tile;
    const auto bg = tile_background(s, channels, width, height, tile, gw, gh);
    const float strength = static_cast<float>(std::min<std::uint8_t>(level, 100)) / 100.0f;
    // mix sets how far a sample moves towards its paper-divided value, and is full from level 50.
    // lo and range describe the contrast stretch: level 50 maps 0.15..0.94 to black..white, level
    // 100 maps 0.3..0.88.
    const float mix = std::min(2 * strength, 1.0f);
    const float lo = 0.3f * strength;
    const float range = std::max((1 - 0.12f * strength) - 0.3f * strength, 0.05f);
    std::vector<std::uint8_t> out(s.size());
    const float t = static_cast<float>(tile);
    // Clamping makes the outer half of a border tile use that tile alone, since there is no
    // further centre to blend with.
    auto index = [](float v, std::uint32_t count) {
        return static_cast<std::size_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(v), 0, std::int64_t{count} - 1));
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        // Measured in tiles from the first tile's centre. With tiles of 8, row 3 gives -0.0625 and
        // row 4 gives 0.0625, so the blend moves to the next pair of tiles at the centre, not at
        // the tile's edge.
        const float w = (static_cast<float>(y) + 0.5f) / t - 0.5f;
        const float fw = std::floor(w), wy = w - fw;
        const std::size_t r0 = index(fw, gh), r1 = index(fw + 1, gh);
        for (std::uint32_t x = 0; x < width; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / t - 0.5f;
            const float fu = std::floor(u), ux = u - fu;
            const std::size_t c0 = index(fu, gw), c1 = index(fu + 1, gw);
            const std::size_t at = (std::size_t{y} * width + x) * channels;
            for (std::uint32_t c = 0; c < channels; ++c) {
                const float top = bg[r0 * gw + c0][c] * (1 - ux) + bg[r0 * gw + c1][c] * ux;
                const float bottom = bg[r1 * gw + c0][c] * (1 - ux) + bg[r1 * gw + c1][c] * ux;
                const float b = top * (1 - wy) + bottom * wy;
                const float v = static_cast<float>(s[at + c]) / 255.0f;
                // Dividing by the paper makes paper 1, and anything brighter is capped there. The
                // lower bound on b limits the boost where the background is nearly black.
                const float n = std::min(v / std::max(b, 0.05f), 1.0f);
                // At level 100, ink of 60 on paper of 200 has n = 0.3, which equals lo and becomes
                // 0; the paper itself has n = 1, passes the upper end and becomes 255.
                const float o = std::clamp(((n - v) * mix + v - lo) / range, 0.0f, 1.0f) * 255.0f;
                out[at + c] = rounded(o);
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> grey_of(const std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint8_t> out(rgb.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        // The weights add up to 1000, so white stays exactly 255; the division rounds down, as in
        // 10, 200, 30 giving 123.
        out[i] = static_cast<std::uint8_t>((299 * r + 587 * g + 114 * b) / 1000);
    }
    return out;
}

}  // namespace

std::optional<Look> Look::from_name(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return Look(static_cast<Value>(i));
    return std::nullopt;
}

std::string_view Look::name() const { return kNames[value_]; }

std::optional<std::vector<std::uint8_t>> clean_samples(std::span<const std::uint8_t> samples, std::uint32_t channels,
                                                       std::uint32_t width, std::uint32_t height,
                                                       const ScanCleanSettings& settings) {
    if ((channels != 1 && channels != 3) || width == 0 || height == 0) return std::nullopt;
    // Two 32-bit sides times 3 can exceed 64 bits, so the product is formed in 128 bits; a wrapped
    // value could match a short buffer by accident.
    const unsigned __int128 wanted = static_cast<unsigned __int128>(width) * height * channels;
    if (wanted > UINT64_MAX || samples.size() != static_cast<std::uint64_t>(wanted)) return std::nullopt;
    std::vector<std::uint8_t> s(samples.begin(), samples.end());
    if (settings.edge_shadows) edge_shadows(s, channels, width, height);
    // At level 0 flatten would return the same samples (mix 0, lo 0, range 1), so skipping it just
    // saves the work.
    if (settings.level != 0) s = flatten(s, channels, width, height, settings.level);
    // Despeckling runs last because its dark test has to see the values that flattening produced.
    if (settings.despeckle) despeckle(s, channels, width, height);
    return s;
}

void despeckle(std::span<std::uint8_t> samples, std::uint32_t channels, std::uint32_t width, std::uint32_t height) {
    if (channels == 0 || width == 0 || height == 0) return;
    const std::uint64_t whole = samples.size() / channels;
    // A buffer shorter than the stated dimensions limits the work to the pixels it holds.
    const std::uint64_t pixels = std::min<std::uint64_t>(std::uint64_t{width} * height, whole);
    // Darkness is recorded before anything is whitened. In a run of three the ends have one dark
    // neighbour and go, while the middle still counts both and stays; reading live samples would
    // erase it too.
    std::vector<std::uint8_t> dark(pixels);
    for (std::uint64_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = samples.data() + i * channels;
        // Weighted sums are compared at 1000 times scale, so 128000 stands for a grey of 128. With
        // fewer than three channels the first sample decides.
        dark[i] = channels >= 3 ? (299u * p[0] + 587u * p[1] + 114u * p[2] < 128000u) : (p[0] < 128);
    }
    const std::int64_t w = width, h = height;
    auto is_dark = [&](std::int64_t x, std::int64_t y) {
        // Without the check on x, a neighbour beyond the row's end would be read from the adjacent
        // row.
        if (x < 0 || y < 0 || x >= w || y >= h) return false;
        const auto i = static_cast<std::uint64_t>(y * w + x);
        return i < pixels && dark[i] != 0;
    };
    for (std::uint64_t i = 0; i < pixels; ++i) {
        if (!dark[i]) continue;
        const auto x = static_cast<std::int64_t>(i % width), y = static_cast<std::int64_t>(i / width);
        int around = 0;
        for (std::int64_t dy = -1; dy <= 1 && around < 2; ++dy)
            for (std::int64_t dx = -1; dx <= 1; ++dx)
                if ((dx != 0 || dy != 0) && is_dark(x + dx, y + dy)) ++around;
        if (around < 2) std::fill_n(samples.data() + i * channels, channels, std::uint8_t{255});
    }
}

std::optional<CleanedSamples> apply(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                    Look look, std::uint8_t level) {
    if (width == 0 || height == 0) return std::nullopt;
    const unsigned __int128 wanted = static_cast<unsigned __int128>(width) * height * 3;
    if (wanted > UINT64_MAX || rgb.size() != static_cast<std::uint64_t>(wanted)) return std::nullopt;
    CleanedSamples out;
    if (look == Look::Original) {
        // The picture as it was: a grey scan stays grey (the same pixels,
        // one sample each), anything with colour stays RGB.
        bool grey = true;
        // The scan stops at the first pixel whose three samples differ. The level plays no part in
        // this look.
        for (std::size_t i = 0; grey && i + 2 < rgb.size(); i += 3) grey = rgb[i] == rgb[i + 1] && rgb[i] == rgb[i + 2];
        if (grey) {
            out.samples.resize(rgb.size() / 3);
            for (std::size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = rgb[i * 3];
            out.is_grey = true;
        } else {
            out.samples.assign(rgb.begin(), rgb.end());
        }
        return out;
    }
    if (look == Look::Bw) {
        // Cleaning is fixed at level 50 here; the caller's level moves just the threshold below.
        auto cleaned = clean_samples(rgb, 3, width, height, ScanCleanSettings{false, false, 50});
        if (!cleaned) return std::nullopt;
        out.samples = grey_of(*cleaned);
        // The threshold runs from 0.45 at level 0 to 0.85 at level 100. At level 50 it is 0.65, so
        // greys up to 165 turn black and 166 turns white.
        const float t = static_cast<float>(std::min<std::uint8_t>(level, 100)) * 0.4f / 100.0f + 0.45f;
        for (auto& v : out.samples) v = t > static_cast<float>(v) / 255.0f ? 0 : 255;
        // Run after the threshold, when samples are either 0 or 255, and at any level, unlike in
        // the colour and greyscale looks.
        despeckle(out.samples, 1, width, height);
        out.is_grey = true;
        return out;
    }
    auto cleaned = clean_samples(rgb, 3, width, height, ScanCleanSettings{false, level >= kDespeckleLevel, level});
    if (!cleaned) return std::nullopt;
    // Grey is formed after cleaning so that a tint in the paper is first divided out channel by
    // channel.
    if (look == Look::Greyscale) {
        out.samples = grey_of(*cleaned);
        out.is_grey = true;
    } else {
        out.samples = std::move(*cleaned);
    }
    return out;
}

}  // namespace dovel_engine::camera_clean
