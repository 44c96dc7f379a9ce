// Boxes and rules in the pixels of a scanned page. The image is reduced to
// a dark mask against its local mean lightness, long horizontal and
// vertical dark runs make the line mask, the areas the lines enclose are
// filled as regions and kept as boxes when they are free of print (or have
// a free band), and the horizontal runs that are thin and do not end in
// vertical strokes are the rules. Every pass is linear in the pixel count.
#include "forms/detect/raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace dovel_forms::detect::raster {
namespace {

// The lengths the scale sets, in pixels.
struct RasterLengths {
    unsigned radius = 0;        // local mean window radius
    unsigned run_length = 0;    // shortest dark run
    unsigned gap = 0;           // longest bridged gap; shrink of a partial box
    unsigned smallest = 0;      // least width and height of a box region
    unsigned tallest = 0;       // greatest height of a box region
    unsigned margin = 0;        // added around a box region
    unsigned edge = 0;          // rules keep this far from top and bottom; tick radius
    double small_inked = 0;     // regions within this each way are dropped when inked
    double band_height = 0;     // least height of a free row band
    double band_width = 0;      // least width of a free column band, of a row band's box
    double rule_length = 0;     // shortest rule
    double rule_thickness = 0;  // greatest mean thickness of a rule
};

// round() with halves away from zero, saturating at 0.
unsigned raster_whole(double v) {
    const double r = std::round(v);
    if (!(r > 0)) return 0;
    if (r >= double(std::numeric_limits<unsigned>::max())) return std::numeric_limits<unsigned>::max();
    return static_cast<unsigned>(r);
}

unsigned raster_floor(double v) {
    const double r = std::floor(v);
    if (!(r > 0)) return 0;
    return static_cast<unsigned>(r);
}

RasterLengths raster_lengths(double s) {
    RasterLengths k;
    k.radius = std::min(std::max(raster_whole(10 * s), 2u), 200u);
    k.run_length = std::max(raster_whole(4 * s), 1u);
    k.gap = std::max(raster_whole(s), 1u);
    k.smallest = raster_floor(4 * s);
    k.tallest = raster_floor(120 * s);
    k.margin = std::max(raster_whole(0.5 * s), 1u) + 1;
    k.edge = std::max(raster_whole(2 * s), 1u);
    k.small_inked = 24 * s;
    k.band_height = 12 * s;
    k.band_width = 40 * s;
    k.rule_length = 20 * s;
    k.rule_thickness = 3 * s;
    return k;
}

// A multiplier m with floor(a / c) == (a * m) >> 32 for every a below 2^17
// and every count c up to 401 (the widest window): m = ceil(2^32 / c).
std::uint64_t raster_reciprocal(std::uint64_t c) { return ((std::uint64_t(1) << 32) + c - 1) / c; }

void raster_runs_into(const std::uint8_t* mask, std::uint32_t w, std::uint32_t h, unsigned run_length,
                      unsigned run_gap, bool horizontal, std::uint8_t* out) {
    const std::uint64_t reach = std::uint64_t(run_gap) + 1;
    const auto keep = [&](std::uint64_t length, std::uint64_t dark) {
        return length >= run_length && 4 * dark >= 3 * length;
    };
    if (horizontal) {
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* row = mask + std::size_t(y) * w;
            std::uint8_t* o = out + std::size_t(y) * w;
            bool open = false;
            std::uint32_t start = 0, last = 0;
            std::uint64_t dark = 0;
            for (std::uint32_t x = 0; x < w; ++x) {
                if (!row[x]) continue;
                if (open && x - last <= reach) {
                    last = x;
                    ++dark;
                    continue;
                }
                if (open && keep(std::uint64_t(last) - start + 1, dark))
                    std::memset(o + start, 1, std::size_t(last) - start + 1);
                open = true;
                start = last = x;
                dark = 1;
            }
            if (open && keep(std::uint64_t(last) - start + 1, dark))
                std::memset(o + start, 1, std::size_t(last) - start + 1);
        }
        return;
    }
    // Columns are followed together row by row, each with its open run.
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> start(w, kNone), last(w, 0), dark(w, 0);
    const auto close = [&](std::uint32_t x) {
        if (start[x] == kNone) return;
        const std::uint64_t length = std::uint64_t(last[x]) - start[x] + 1;
        if (keep(length, dark[x]))
            for (std::uint32_t y = start[x]; y <= last[x]; ++y) out[std::size_t(y) * w + x] = 1;
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = mask + std::size_t(y) * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            if (!row[x]) continue;
            if (start[x] != kNone && y - last[x] <= reach) {
                last[x] = y;
                ++dark[x];
                continue;
            }
            close(x);
            start[x] = last[x] = y;
            dark[x] = 1;
        }
    }
    for (std::uint32_t x = 0; x < w; ++x) close(x);
}

// Lightness of every pixel, transparent ones counted as white.
void raster_lightness(const std::uint8_t* rgba, std::size_t n, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = rgba + 4 * i;
        const unsigned l = (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
        out[i] = static_cast<std::uint8_t>(std::min(255u, l + 255u - p[3]));
    }
}

// The dark mask: a pixel darker than a fixed level, or clearly darker than
// the mean of the (2r+1)^2 window around it (clipped to the image), taken
// as the mean of the row means of the window's rows.
void raster_dark(const std::uint8_t* light, std::uint32_t w, std::uint32_t h, unsigned r, std::uint8_t* dark) {
    const std::size_t n = std::size_t(w) * h;
    std::vector<std::uint8_t> row_mean(n);
    std::vector<std::uint64_t> across(w);
    for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint64_t lo = x > r ? x - r : 0;
        const std::uint64_t hi = std::min<std::uint64_t>(std::uint64_t(x) + r, w - 1);
        across[x] = raster_reciprocal(hi - lo + 1);
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = light + std::size_t(y) * w;
        std::uint8_t* o = row_mean.data() + std::size_t(y) * w;
        std::uint32_t sum = 0;
        const std::uint32_t first = std::min<std::uint64_t>(r, w - 1);
        for (std::uint32_t x = 0; x <= first; ++x) sum += row[x];
        for (std::uint32_t x = 0; x < w; ++x) {
            if (x > 0) {
                if (std::uint64_t(x) + r < w) sum += row[x + r];
                if (x > r) sum -= row[x - r - 1];
            }
            o[x] = static_cast<std::uint8_t>((sum * across[x]) >> 32);
        }
    }
    std::vector<std::uint32_t> column(w, 0);
    const std::uint32_t first = std::min<std::uint64_t>(r, h - 1);
    for (std::uint32_t y = 0; y <= first; ++y) {
        const std::uint8_t* m = row_mean.data() + std::size_t(y) * w;
        for (std::uint32_t x = 0; x < w; ++x) column[x] += m[x];
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        if (y > 0) {
            if (std::uint64_t(y) + r < h) {
                const std::uint8_t* m = row_mean.data() + (std::size_t(y) + r) * w;
                for (std::uint32_t x = 0; x < w; ++x) column[x] += m[x];
            }
            if (y > r) {
                const std::uint8_t* m = row_mean.data() + (std::size_t(y) - r - 1) * w;
                for (std::uint32_t x = 0; x < w; ++x) column[x] -= m[x];
            }
        }
        const std::uint64_t lo = y > r ? y - r : 0;
        const std::uint64_t hi = std::min<std::uint64_t>(std::uint64_t(y) + r, h - 1);
        const std::uint64_t down = raster_reciprocal(hi - lo + 1);
        const std::uint8_t* row = light + std::size_t(y) * w;
        std::uint8_t* o = dark + std::size_t(y) * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            const unsigned mean = static_cast<unsigned>((column[x] * down) >> 32);
            const unsigned l = row[x];
            o[x] = (l < 96 || (5 * l < 4 * mean && l < 224)) ? 1 : 0;
        }
    }
}

struct RasterRegion {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding box, ends exclusive
    std::uint64_t pixels = 0;
    bool border = false;
};

// The box a region gives, in pixels [x0 y0 x1 y1], or false when it gives none.
bool raster_region_box(const RasterRegion& g, std::uint32_t label, const std::uint32_t* labels,
                       const std::uint8_t* dark, std::uint32_t w, std::uint32_t h, const RasterLengths& k,
                       std::vector<std::uint32_t>& row_ink, std::vector<std::uint32_t>& col_ink,
                       std::array<std::uint32_t, 4>& box) {
    const std::uint32_t rw = g.x1 - g.x0, rh = g.y1 - g.y0;
    if (rw < k.smallest || rh < k.smallest || rh > k.tallest || g.border) return false;
    if (4 * g.pixels < 3 * std::uint64_t(rw) * rh) return false;

    row_ink.assign(rh, 0);
    col_ink.assign(rw, 0);
    for (std::uint32_t y = g.y0; y < g.y1; ++y) {
        const std::size_t base = std::size_t(y) * w;
        for (std::uint32_t x = g.x0; x < g.x1; ++x) {
            const std::size_t i = base + x;
            if (dark[i] && (labels[i] == label || labels[i] == 0)) {
                ++row_ink[y - g.y0];
                ++col_ink[x - g.x0];
            }
        }
    }
    const std::uint32_t row_level = std::max<std::uint32_t>(rw / 200, 1);
    const std::uint32_t col_level = std::max<std::uint32_t>(rh / 200, 1);
    const auto wide_x0 = g.x0 > k.margin ? g.x0 - k.margin : 0;
    const auto wide_y0 = g.y0 > k.margin ? g.y0 - k.margin : 0;
    const auto wide_x1 = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(g.x1) + k.margin, w));
    const auto wide_y1 = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(g.y1) + k.margin, h));

    bool inked = false;
    for (std::uint32_t c : row_ink)
        if (c > row_level) inked = true;
    if (!inked) {
        box = {wide_x0, wide_y0, wide_x1, wide_y1};
        return true;
    }
    if (rw <= k.small_inked && rh <= k.small_inked) return false;

    // The longest run of free entries (the first wins a tie): start, length.
    const auto longest_free = [](const std::vector<std::uint32_t>& ink, std::uint32_t level) {
        std::uint32_t best_start = 0, best_length = 0, start = 0, length = 0;
        for (std::uint32_t i = 0; i < ink.size(); ++i) {
            if (ink[i] > level) {
                length = 0;
                continue;
            }
            if (length == 0) start = i;
            ++length;
            if (length > best_length) {
                best_length = length;
                best_start = start;
            }
        }
        return std::pair{best_start, best_length};
    };
    const auto [row_start, row_length] = longest_free(row_ink, row_level);
    const auto [col_start, col_length] = longest_free(col_ink, col_level);
    const bool row_usable = row_length >= k.band_height && rw >= k.band_width;
    bool take_rows;
    if (rh < k.band_height || col_length < k.band_width) {
        if (!row_usable) return false;
        take_rows = true;
    } else {
        take_rows = row_usable;
    }
    // The ends of a band: widened by the margin on the region's border,
    // shrunk by the gap inside it.
    const auto band = [&](std::uint32_t lo, std::uint32_t start, std::uint32_t length, std::uint32_t extent,
                          std::uint32_t wide_lo, std::uint32_t wide_hi) {
        const std::uint32_t a = start == 0 ? wide_lo : lo + start + k.gap;
        const std::uint32_t end = lo + start + length;
        const std::uint32_t b = start + length == extent ? wide_hi : (end > k.gap ? end - k.gap : 0);
        return std::pair{a, b};
    };
    if (take_rows) {
        const auto [top, bottom] = band(g.y0, row_start, row_length, rh, wide_y0, wide_y1);
        box = {wide_x0, top, wide_x1, bottom};
    } else {
        const auto [left, right] = band(g.x0, col_start, col_length, rw, wide_x0, wide_x1);
        box = {left, wide_y0, right, wide_y1};
    }
    return box[0] < box[2] && box[1] < box[3];
}

Shapes raster_shapes(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h, double s) {
    if (w < kMinSide || h < kMinSide) return {};
    if (!std::isfinite(s) || s < kMinScale || s > kMaxScale) return {};
    const std::uint64_t n64 = std::uint64_t(w) * h;
    if (n64 > kMaxPixels || rgba.size() != n64 * 4) return {};
    const std::size_t n = static_cast<std::size_t>(n64);
    const RasterLengths k = raster_lengths(s);

    std::vector<std::uint8_t> dark(n);
    {
        std::vector<std::uint8_t> light(n);
        raster_lightness(rgba.data(), n, light.data());
        raster_dark(light.data(), w, h, k.radius, dark.data());
    }
    std::vector<std::uint8_t> across(n, 0), down(n, 0);
    raster_runs_into(dark.data(), w, h, k.run_length, k.gap, true, across.data());
    raster_runs_into(dark.data(), w, h, k.run_length, k.gap, false, down.data());

    // The line mask widened by one pixel each way.
    std::vector<std::uint8_t> lines(n, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::size_t base = std::size_t(y) * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t i = base + x;
            const auto on = [&](std::size_t j) { return (across[j] | down[j]) != 0; };
            bool set = on(i);
            if (!set && x > 0) set = on(i - 1);
            if (!set && x + 1 < w) set = on(i + 1);
            if (!set && y > 0) set = on(i - w);
            if (!set && y + 1 < h) set = on(i + w);
            lines[i] = set ? 1 : 0;
        }
    }

    Shapes out;
    std::vector<std::array<std::uint32_t, 4>> boxes;
    {
        std::vector<std::uint32_t> labels(n, 0);
        std::vector<std::uint32_t> stack;
        std::vector<std::uint32_t> row_ink, col_ink;
        std::uint32_t next = 0;
        for (std::size_t i = 0; i < n && boxes.size() < kMaxBoxes; ++i) {
            if (lines[i] || labels[i]) continue;
            const std::uint32_t label = ++next;
            RasterRegion g;
            g.x0 = w;
            g.y0 = h;
            labels[i] = label;
            stack.assign(1, static_cast<std::uint32_t>(i));
            while (!stack.empty()) {
                const std::uint32_t p = stack.back();
                stack.pop_back();
                const std::uint32_t x = p % w, y = p / w;
                ++g.pixels;
                g.x0 = std::min(g.x0, x);
                g.y0 = std::min(g.y0, y);
                g.x1 = std::max(g.x1, x + 1);
                g.y1 = std::max(g.y1, y + 1);
                if (x == 0 || y == 0 || x + 1 == w || y + 1 == h) g.border = true;
                const auto visit = [&](std::uint32_t q) {
                    if (!lines[q] && !labels[q]) {
                        labels[q] = label;
                        stack.push_back(q);
                    }
                };
                if (x > 0) visit(p - 1);
                if (x + 1 < w) visit(p + 1);
                if (y > 0) visit(p - w);
                if (y + 1 < h) visit(p + w);
            }
            std::array<std::uint32_t, 4> box{};
            if (raster_region_box(g, label, labels.data(), dark.data(), w, h, k, row_ink, col_ink, box))
                boxes.push_back(box);
        }
    }
    for (const auto& b : boxes)
        out.boxes.push_back({b[0] / s, (double(h) - b[3]) / s, b[2] / s, (double(h) - b[1]) / s});

    // Rules: the 8-connected pieces of the horizontal runs that are long,
    // thin, away from the top and bottom edges and not closed by vertical
    // strokes at both ends.
    std::vector<std::uint8_t>& seen = lines;  // reused as the visited mask
    std::fill(seen.begin(), seen.end(), 0);
    std::vector<std::uint32_t> stack;
    const auto any_down = [&](std::uint32_t ya, std::uint32_t yb, std::uint32_t xa, std::uint32_t xb) {
        for (std::uint32_t y = ya; y < yb; ++y)
            for (std::uint32_t x = xa; x <= xb; ++x)
                if (down[std::size_t(y) * w + x]) return true;
        return false;
    };
    for (std::size_t i = 0; i < n && out.rules.size() < kMaxRules; ++i) {
        if (!across[i] || seen[i]) continue;
        std::uint32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
        std::uint64_t pixels = 0, row_sum = 0;
        seen[i] = 1;
        stack.assign(1, static_cast<std::uint32_t>(i));
        while (!stack.empty()) {
            const std::uint32_t p = stack.back();
            stack.pop_back();
            const std::uint32_t x = p % w, y = p / w;
            ++pixels;
            row_sum += y;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
            const std::uint32_t xa = x > 0 ? x - 1 : x, xb = x + 1 < w ? x + 1 : x;
            const std::uint32_t ya = y > 0 ? y - 1 : y, yb = y + 1 < h ? y + 1 : y;
            for (std::uint32_t yy = ya; yy <= yb; ++yy)
                for (std::uint32_t xx = xa; xx <= xb; ++xx) {
                    const std::size_t q = std::size_t(yy) * w + xx;
                    if (across[q] && !seen[q]) {
                        seen[q] = 1;
                        stack.push_back(static_cast<std::uint32_t>(q));
                    }
                }
        }
        const double width = double(x1) + 1 - x0;
        if (width < k.rule_length) continue;
        if (double(pixels) / width > k.rule_thickness) continue;
        const double mean_row = double(row_sum) / double(pixels);
        if (mean_row < k.edge || mean_row > double(h) - k.edge) continue;
        const std::uint32_t ya = y0 > k.edge ? y0 - k.edge : 0;
        const auto yb = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(y1) + 1 + k.edge, h));
        const auto column_span = [&](std::uint32_t c) {
            const std::uint32_t a = c > k.edge ? c - k.edge : 0;
            const auto b = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(c) + k.edge, w - 1));
            return std::pair{a, b};
        };
        const auto [la, lb] = column_span(x0);
        const auto [ra, rb] = column_span(x1);
        if (any_down(ya, yb, la, lb) && any_down(ya, yb, ra, rb)) continue;
        const double y = (double(h) - mean_row) / s;
        out.rules.push_back({x0 / s, y, (double(x1) + 1) / s, y});
    }
    return out;
}

}  // namespace

Shapes shapes(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, double scale) {
    try {
        return raster_shapes(rgba, width, height, scale);
    } catch (...) {
        return {};
    }
}

std::vector<std::uint8_t> runs(std::span<const std::uint8_t> mask, std::uint32_t width, std::uint32_t height,
                               unsigned run_length, unsigned run_gap, bool horizontal) {
    const std::uint64_t n = std::uint64_t(width) * height;
    if (mask.size() != n) return {};
    try {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(n), 0);
        raster_runs_into(mask.data(), width, height, run_length, run_gap, horizontal, out.data());
        return out;
    } catch (...) {
        return {};
    }
}

namespace detail {
std::vector<std::uint8_t> dark_mask(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                    unsigned radius) {
    const std::uint64_t n = std::uint64_t(width) * height;
    if (width == 0 || height == 0 || n > kMaxPixels || rgba.size() != n * 4) return {};
    radius = std::min(radius, 200u);
    std::vector<std::uint8_t> light(n), dark(n);
    raster_lightness(rgba.data(), n, light.data());
    raster_dark(light.data(), width, height, radius, dark.data());
    return dark;
}
}  // namespace detail

}  // namespace dovel_forms::detect::raster
