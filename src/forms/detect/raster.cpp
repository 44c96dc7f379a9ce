// Boxes and rules in the pixels of a scanned page. The image is reduced to
// a dark mask against its local mean lightness, long horizontal and
// vertical dark runs make the line mask, the areas the lines enclose are
// joined from their row spans into regions and kept as boxes when they are
// free of print (or have a free band), and the pieces of horizontal runs
// that are thin and do not end in vertical strokes are the rules. Every
// pass is linear in the pixel count (the span joins nearly so).
#include "forms/detect/raster.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace dovel_forms::detect::raster {
namespace {

using RasterLengths = detail::Lengths;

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

RasterLengths raster_lengths(double s) { return detail::lengths(s); }

// The first index from x on (before w) whose byte is set, or w; eight
// bytes at a time.
inline std::uint32_t raster_next_set(const std::uint8_t* row, std::uint32_t x, std::uint32_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; std::uint64_t(x) + 8 <= w; x += 8) {
            std::uint64_t v;
            std::memcpy(&v, row + x, 8);
            if (v) return x + static_cast<std::uint32_t>(std::countr_zero(v) >> 3);
        }
    }
    while (x < w && !row[x]) ++x;
    return x;
}

// The first index from x on (before w) whose byte is clear, or w.
inline std::uint32_t raster_next_clear(const std::uint8_t* row, std::uint32_t x, std::uint32_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
        for (; std::uint64_t(x) + 8 <= w; x += 8) {
            std::uint64_t v;
            std::memcpy(&v, row + x, 8);
            // The lowest byte flagged is the lowest zero byte.
            if (const std::uint64_t zero = (v - kOnes) & ~v & kHighs)
                return x + static_cast<std::uint32_t>(std::countr_zero(zero) >> 3);
        }
    }
    while (x < w && row[x]) ++x;
    return x;
}

// A stretch [x0, x1) of one row.
struct RasterSpan {
    std::uint32_t x0, x1;
};

// Spans row by row: the spans of row y are spans[first[y], first[y + 1]).
struct RasterSpans {
    std::vector<RasterSpan> spans;
    std::vector<std::uint32_t> first;
};

// Marks the kept runs of `mask` with `bit` in `out`; along rows, the kept
// runs are also listed as spans when `spans` is given.
void raster_runs_into(const std::uint8_t* mask, std::uint32_t w, std::uint32_t h, unsigned run_length,
                      unsigned run_gap, bool horizontal, std::uint8_t* out, std::uint8_t bit,
                      RasterSpans* spans = nullptr) {
    const std::uint64_t reach = std::uint64_t(run_gap) + 1;
    const auto keep = [&](std::uint64_t length, std::uint64_t dark) {
        return length >= run_length && 4 * dark >= 3 * length;
    };
    if (horizontal) {
        if (spans) spans->first.assign(1, 0);
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* row = mask + std::size_t(y) * w;
            std::uint8_t* o = out + std::size_t(y) * w;
            bool open = false;
            std::uint32_t start = 0, last = 0;
            std::uint64_t dark = 0;
            const auto close = [&] {
                if (!open || !keep(std::uint64_t(last) - start + 1, dark)) return;
                for (std::uint32_t x = start; x <= last; ++x) o[x] |= bit;
                if (spans) spans->spans.push_back({start, last + 1});
            };
            for (std::uint32_t x = raster_next_set(row, 0, w); x < w; x = raster_next_set(row, x + 1, w)) {
                if (open && x - last <= reach) {
                    last = x;
                    ++dark;
                    continue;
                }
                close();
                open = true;
                start = last = x;
                dark = 1;
            }
            close();
            if (spans) spans->first.push_back(static_cast<std::uint32_t>(spans->spans.size()));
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
            for (std::uint32_t y = start[x]; y <= last[x]; ++y) out[std::size_t(y) * w + x] |= bit;
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = mask + std::size_t(y) * w;
        for (std::uint32_t x = raster_next_set(row, 0, w); x < w; x = raster_next_set(row, x + 1, w)) {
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

// floor(sum / count) for sums below 2^17 and counts up to 401, given
// inv = 1 / count: (sum + 1/2) / count keeps at least 1 / 802 away from a
// whole number, far more than the float's error at these sizes.
inline int raster_mean(std::uint32_t sum, float inv) {
    return static_cast<int>((float(static_cast<std::int32_t>(sum)) + 0.5f) * inv);
}

// Row means of the columns whose window lies inside the row, from the
// row's prefix sums.
[[gnu::noinline]] void raster_mid_means(const std::uint32_t* __restrict p, std::uint8_t* __restrict o, std::uint32_t lo,
                      std::uint32_t hi, unsigned r, float inv) {
    for (std::uint32_t x = lo; x < hi; ++x) o[x] = static_cast<std::uint8_t>(raster_mean(p[x + r + 1] - p[x - r], inv));
}

// The dark mask, written over the lightness plane in place: a pixel darker
// than a fixed level, or clearly darker than the mean of the (2r+1)^2
// window around it (clipped to the image), taken as the mean of the row
// means of the window's rows. The row means of the rows a window spans are
// kept in a ring of 2r + 2 rows.
void raster_dark(std::uint8_t* plane, std::uint32_t w, std::uint32_t h, unsigned r) {
    std::vector<float> across(w);
    for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint64_t lo = x > r ? x - r : 0;
        const std::uint64_t hi = std::min<std::uint64_t>(std::uint64_t(x) + r, w - 1);
        across[x] = 1.0f / float(hi - lo + 1);
    }
    // Columns whose window lies wholly inside the row: [r, w - r).
    const std::uint32_t mid_lo = std::min<std::uint64_t>(r, w);
    const std::uint32_t mid_hi = std::uint64_t(w) > 2 * std::uint64_t(r) ? w - r : mid_lo;
    const float mid_inv = 1.0f / float(2 * r + 1);
    std::vector<std::uint32_t> prefix(std::size_t(w) + 1, 0);
    const std::uint32_t ring_rows = std::min<std::uint64_t>(2 * std::uint64_t(r) + 2, h);
    std::vector<std::uint8_t> ring(std::size_t(ring_rows) * w);
    const auto ring_row = [&](std::uint32_t y) { return ring.data() + std::size_t(y % ring_rows) * w; };
    // The row means of row y, into the ring (row y's lightness is intact:
    // rows are turned dark only after the rows below them entered).
    const auto enter = [&](std::uint32_t y) {
        const std::uint8_t* row = plane + std::size_t(y) * w;
        std::uint8_t* o = ring_row(y);
        std::uint32_t* p = prefix.data();
        for (std::uint32_t x = 0; x < w; ++x) p[x + 1] = p[x] + row[x];
        const auto edge = [&](std::uint32_t x) {
            const std::uint32_t lo = x > r ? x - r : 0;
            const auto hi = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(x) + r + 1, w));
            o[x] = static_cast<std::uint8_t>(raster_mean(p[hi] - p[lo], across[x]));
        };
        for (std::uint32_t x = 0; x < mid_lo; ++x) edge(x);
        raster_mid_means(p, o, mid_lo, mid_hi, r, mid_inv);
        for (std::uint32_t x = std::max(mid_hi, mid_lo); x < w; ++x) edge(x);
    };
    std::vector<std::uint32_t> column(w, 0);
    std::uint32_t* c = column.data();
    const std::uint32_t first = std::min<std::uint64_t>(r, h - 1);
    for (std::uint32_t y = 0; y <= first; ++y) {
        enter(y);
        const std::uint8_t* m = ring_row(y);
        for (std::uint32_t x = 0; x < w; ++x) c[x] += m[x];
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        if (y > r) {
            const std::uint8_t* m = ring_row(y - r - 1);
            for (std::uint32_t x = 0; x < w; ++x) c[x] -= m[x];
        }
        if (y > 0 && std::uint64_t(y) + r < h) {
            enter(y + r);
            const std::uint8_t* m = ring_row(y + r);
            for (std::uint32_t x = 0; x < w; ++x) c[x] += m[x];
        }
        const std::uint64_t lo = y > r ? y - r : 0;
        const std::uint64_t hi = std::min<std::uint64_t>(std::uint64_t(y) + r, h - 1);
        const float inv = 1.0f / float(hi - lo + 1);
        std::uint8_t* o = plane + std::size_t(y) * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            const int mean = raster_mean(c[x], inv);
            const int l = o[x];
            o[x] = static_cast<std::uint8_t>((l < 96) | ((5 * l < 4 * mean) & (l < 224)));
        }
    }
}

// Joins spans of neighbouring rows that touch into components, numbered
// from 1 in the order of their first pixel; `slack` 1 joins spans that
// touch at a corner too. Answers each span's component; `count` is set to
// the number of components.
std::vector<std::uint32_t> raster_components(const RasterSpans& sp, std::uint32_t h, std::uint32_t slack,
                                             std::uint32_t& count) {
    const std::size_t m = sp.spans.size();
    std::vector<std::uint32_t> parent(m);
    for (std::size_t i = 0; i < m; ++i) parent[i] = static_cast<std::uint32_t>(i);
    const auto find = [&](std::uint32_t i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    for (std::uint32_t y = 1; y < h; ++y) {
        std::uint32_t i = sp.first[y - 1], j = sp.first[y];
        const std::uint32_t ie = sp.first[y], je = sp.first[y + 1];
        while (i < ie && j < je) {
            const RasterSpan& a = sp.spans[i];
            const RasterSpan& b = sp.spans[j];
            if (a.x0 < std::uint64_t(b.x1) + slack && b.x0 < std::uint64_t(a.x1) + slack) {
                const std::uint32_t ra = find(i), rb = find(j);
                if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
            }
            if (a.x1 < b.x1) ++i;
            else ++j;
        }
    }
    // Every root is its component's first span in scan order.
    std::vector<std::uint32_t> label(m);
    count = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint32_t root = find(static_cast<std::uint32_t>(i));
        label[i] = root == i ? ++count : label[root];
    }
    return label;
}

// A region's bounding box (ends exclusive), pixel count and whether it
// touches the image border; kept small, as a speckled image has a region
// for every few pixels.
struct RasterRegion {
    std::uint32_t x0 = std::numeric_limits<std::uint32_t>::max(), y0 = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t x1 = 0, y1 = 0;
    std::uint32_t pixels = 0;  // at most the 12,000,000 pixels of an image
    bool border = false;
};

// A piece of the horizontal runs: bounding box, pixel count and the sum of
// its pixels' rows.
struct RasterPiece {
    std::uint32_t x0 = std::numeric_limits<std::uint32_t>::max(), y0 = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t x1 = 0, y1 = 0;
    std::uint64_t pixels = 0, row_sum = 0;
};

// The regions: the 4-connected areas outside the line mask widened by one
// pixel, as spans with their component numbers.
struct RasterRegions {
    RasterSpans spans;
    std::vector<std::uint32_t> label;
    std::vector<RasterRegion> region;  // by number, [0] unused
};

RasterRegions raster_regions(const std::uint8_t* lines, std::uint32_t w, std::uint32_t h) {
    RasterRegions out;
    auto& sp = out.spans;
    sp.first.assign(1, 0);
    // One row of the line mask widened by one pixel each way at a time.
    std::vector<std::uint8_t> wall(w);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* l = lines + std::size_t(y) * w;
        const std::uint8_t* up = y > 0 ? l - w : l;
        const std::uint8_t* below = y + 1 < h ? l + w : l;
        std::uint8_t* o = wall.data();
        o[0] = l[0] | up[0] | below[0] | l[1];
        for (std::uint32_t x = 1; x + 1 < w; ++x) o[x] = l[x] | up[x] | below[x] | l[x - 1] | l[x + 1];
        o[w - 1] = l[w - 1] | up[w - 1] | below[w - 1] | l[w - 2];
        for (std::uint32_t x = raster_next_clear(o, 0, w); x < w; x = raster_next_clear(o, x, w)) {
            const std::uint32_t a = x;
            x = raster_next_set(o, x, w);
            sp.spans.push_back({a, x});
        }
        sp.first.push_back(static_cast<std::uint32_t>(sp.spans.size()));
    }
    std::uint32_t count = 0;
    out.label = raster_components(sp, h, 0, count);
    out.region.resize(std::size_t(count) + 1);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t i = sp.first[y]; i < sp.first[y + 1]; ++i) {
            const RasterSpan& s = sp.spans[i];
            RasterRegion& g = out.region[out.label[i]];
            g.pixels += s.x1 - s.x0;
            g.x0 = std::min(g.x0, s.x0);
            g.x1 = std::max(g.x1, s.x1);
            g.y0 = std::min(g.y0, y);
            g.y1 = std::max(g.y1, y + 1);
            if (s.x0 == 0 || s.x1 == w || y == 0 || y + 1 == h) g.border = true;
        }
    return out;
}

// The box region `label` gives, in pixels [x0 y0 x1 y1], or false when it
// gives none. Its ink is the dark pixels inside its bounding box that lie
// in the region itself, in the line mask, or in a region numbered after it
// (one that a fill in scan order would not have reached yet).
bool raster_region_box(const RasterRegions& rg, std::uint32_t label, const std::uint8_t* dark, std::uint32_t w,
                       std::uint32_t h, const RasterLengths& k, std::vector<std::uint32_t>& row_ink,
                       std::vector<std::uint32_t>& col_ink, std::array<std::uint32_t, 4>& box) {
    const RasterRegion& g = rg.region[label];
    const std::uint32_t rw = g.x1 - g.x0, rh = g.y1 - g.y0;
    if (rw < k.smallest || rh < k.smallest || rh > k.tallest || g.border) return false;
    if (4 * std::uint64_t(g.pixels) < 3 * std::uint64_t(rw) * rh) return false;

    row_ink.assign(rh, 0);
    col_ink.assign(rw, 0);
    for (std::uint32_t y = g.y0; y < g.y1; ++y) {
        const std::uint8_t* d = dark + std::size_t(y) * w;
        std::uint32_t& in_row = row_ink[y - g.y0];
        const auto count = [&](std::uint32_t a, std::uint32_t b) {
            for (std::uint32_t x = a; x < b; ++x)
                if (d[x]) {
                    ++in_row;
                    ++col_ink[x - g.x0];
                }
        };
        const auto* begin = rg.spans.spans.data() + rg.spans.first[y];
        const auto* end = rg.spans.spans.data() + rg.spans.first[y + 1];
        const auto* s = std::partition_point(begin, end, [&](const RasterSpan& v) { return v.x1 <= g.x0; });
        std::uint32_t x = g.x0;
        for (; s != end && s->x0 < g.x1; ++s) {
            const std::uint32_t a = std::max(s->x0, g.x0), b = std::min(s->x1, g.x1);
            count(x, a);
            if (rg.label[std::size_t(s - rg.spans.spans.data())] >= label) count(a, b);
            x = b;
        }
        count(x, g.x1);
    }
    return detail::band_box(row_ink, col_ink, {g.x0, g.y0, g.x1, g.y1}, w, h, k, box);
}

// Marks on the horizontal-run (bit 1) and vertical-run (bit 2) mask.
constexpr std::uint8_t kAcross = 1, kDown = 2;

Shapes raster_shapes(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h, double s) {
    if (w < kMinSide || h < kMinSide) return {};
    if (!std::isfinite(s) || s < kMinScale || s > kMaxScale) return {};
    const std::uint64_t n64 = std::uint64_t(w) * h;
    if (n64 > kMaxPixels || rgba.size() != n64 * 4) return {};
    const std::size_t n = static_cast<std::size_t>(n64);
    const RasterLengths k = raster_lengths(s);

    std::vector<std::uint8_t> dark(n);
    raster_lightness(rgba.data(), n, dark.data());
    raster_dark(dark.data(), w, h, k.radius);
    std::vector<std::uint8_t> runs_mask(n, 0);
    RasterSpans across;
    raster_runs_into(dark.data(), w, h, k.run_length, k.gap, true, runs_mask.data(), kAcross, &across);
    raster_runs_into(dark.data(), w, h, k.run_length, k.gap, false, runs_mask.data(), kDown);

    Shapes out;
    {
        const RasterRegions rg = raster_regions(runs_mask.data(), w, h);
        std::vector<std::uint32_t> row_ink, col_ink;
        for (std::uint32_t label = 1; label < rg.region.size() && out.boxes.size() < kMaxBoxes; ++label) {
            std::array<std::uint32_t, 4> b{};
            if (raster_region_box(rg, label, dark.data(), w, h, k, row_ink, col_ink, b))
                out.boxes.push_back({b[0] / s, (double(h) - b[3]) / s, b[2] / s, (double(h) - b[1]) / s});
        }
    }

    // Rules: the 8-connected pieces of the horizontal runs that are long,
    // thin, away from the top and bottom edges and not closed by vertical
    // strokes at both ends.
    std::uint32_t pieces = 0;
    const auto piece = raster_components(across, h, 1, pieces);
    std::vector<RasterPiece> part(std::size_t(pieces) + 1);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t i = across.first[y]; i < across.first[y + 1]; ++i) {
            const RasterSpan& sp = across.spans[i];
            RasterPiece& g = part[piece[i]];
            g.pixels += sp.x1 - sp.x0;
            g.row_sum += std::uint64_t(y) * (sp.x1 - sp.x0);
            g.x0 = std::min(g.x0, sp.x0);
            g.x1 = std::max(g.x1, sp.x1);
            g.y0 = std::min(g.y0, y);
            g.y1 = std::max(g.y1, y + 1);
        }
    const auto any_down = [&](std::uint32_t ya, std::uint32_t yb, std::uint32_t xa, std::uint32_t xb) {
        for (std::uint32_t y = ya; y < yb; ++y)
            for (std::uint32_t x = xa; x <= xb; ++x)
                if (runs_mask[std::size_t(y) * w + x] & kDown) return true;
        return false;
    };
    for (std::uint32_t id = 1; id <= pieces && out.rules.size() < kMaxRules; ++id) {
        const RasterPiece& g = part[id];
        const double width = double(g.x1) - g.x0;
        if (width < k.rule_length) continue;
        if (double(g.pixels) / width > k.rule_thickness) continue;
        const double mean_row = double(g.row_sum) / double(g.pixels);
        if (mean_row < k.edge || mean_row > double(h) - k.edge) continue;
        const std::uint32_t ya = g.y0 > k.edge ? g.y0 - k.edge : 0;
        const auto yb = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(g.y1) + k.edge, h));
        const auto column_span = [&](std::uint32_t c) {
            const std::uint32_t a = c > k.edge ? c - k.edge : 0;
            const auto b = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(c) + k.edge, w - 1));
            return std::pair{a, b};
        };
        const auto [la, lb] = column_span(g.x0);
        const auto [ra, rb] = column_span(g.x1 - 1);
        if (any_down(ya, yb, la, lb) && any_down(ya, yb, ra, rb)) continue;
        const double y = (double(h) - mean_row) / s;
        out.rules.push_back({g.x0 / s, y, double(g.x1) / s, y});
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
        raster_runs_into(mask.data(), width, height, run_length, run_gap, horizontal, out.data(), 1);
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
    std::vector<std::uint8_t> dark(n);
    raster_lightness(rgba.data(), n, dark.data());
    raster_dark(dark.data(), width, height, radius);
    return dark;
}

Lengths lengths(double s) {
    Lengths k;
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

bool band_box(const std::vector<std::uint32_t>& row_ink, const std::vector<std::uint32_t>& col_ink,
              const std::array<std::uint32_t, 4>& region, std::uint32_t w, std::uint32_t h, const Lengths& k,
              std::array<std::uint32_t, 4>& box) {
    struct {
        std::uint32_t x0, y0, x1, y1;
    } const g{region[0], region[1], region[2], region[3]};
    const std::uint32_t rw = g.x1 - g.x0, rh = g.y1 - g.y0;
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
}  // namespace detail

}  // namespace dovel_forms::detect::raster
