/*
 * Turns the lines of one path into 4 × 4 pixel tiles and sorts them by row, column and line.
 * Tiling resets the container and leaves it unsorted, so sort_tiles has to run before get or iter
 * accept a container that holds tiles. Parts of lines left of x = 0 go through Culler into the
 * windings, indexed by tile row. The tile buffer, sort scratch and windings are reused from path
 * to path, and a path past the tile limit is emptied with a warning.
 */
#include "sprent/common/tile.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sprent/common/fault.h"

namespace sprent_common::tile {

// Rounds up so that a partly filled last tile row has its own entry: a height of 10 gives 3 rows,
// which share one 32-bit word of active.
CulledWindings::CulledWindings(std::uint16_t height) {
    const std::size_t rows = (std::size_t(height) + 3) / 4;
    partial.assign(rows, {0, 0, 0, 0});
    coarse.assign(rows, 0);
    active.assign((rows + 31) / 32, 0);
}

void CulledWindings::clear() {
    std::fill(partial.begin(), partial.end(), std::array<float, 4>{0, 0, 0, 0});
    std::fill(coarse.begin(), coarse.end(), 0);
    std::fill(active.begin(), active.end(), 0);
    culled = false;
}

void Tiles::clear() {
    // A reset touches every tile row, so it is skipped unless culled is set. This relies on every
    // write to a row also setting that flag, as Culler::mark does.
    if (windings.culled) windings.clear();
    tile_buf.clear();
    sorted = false;
}

const Tile& Tiles::get(std::size_t i) const {
    if (!tile_buf.empty() && !sorted)
        internal_fault("attempted to call `get` before sorting the tile container.");
    return tile_buf.at(i);
}

std::span<const Tile> Tiles::iter() const {
    if (!tile_buf.empty() && !sorted)
        internal_fault("attempted to call `iter` before sorting the tile container.");
    return tile_buf;
}

namespace {

thread_local std::size_t t_max_path_tiles = 0;

std::size_t max_path_tiles() { return t_max_path_tiles ? t_max_path_tiles : kMaxPathTiles; }

// Stable counting sort of `from` into `to` by `key` (below `keys`).
template <class Key>
void counting_pass(const std::vector<Tile>& from, std::vector<Tile>& to, std::vector<std::size_t>& counts,
                   std::size_t keys, Key key) {
    // Counts are stored one place up, so the running sum turns counts[k] into the first slot of
    // key k. Keys 0, 2, 0 with three possible keys give 0, 2, 2, 3: the tiles land in slots 0, 2
    // and 1, and equal keys keep their order.
    counts.assign(keys + 1, 0);
    for (const Tile& t : from) ++counts[std::size_t(key(t)) + 1];
    for (std::size_t k = 1; k <= keys; ++k) counts[k] += counts[k - 1];
    to.resize(from.size());
    for (const Tile& t : from) to[counts[key(t)]++] = t;
}

}  // namespace

namespace testing_hooks {
void set_max_path_tiles(std::size_t limit) { t_max_path_tiles = limit; }
}  // namespace testing_hooks

void Tiles::sort_tiles() {
    // Tiles are made line by line, so tiles of one location already follow
    // their line order: a stable counting sort by location gives the full
    // (row, column, line) order in time linear in the tiles, with no
    // comparisons to mispredict. Keys are counted from the path's own first
    // column and row; a path whose box holds few locations (a glyph) is
    // counted by location in one pass, a larger one by column and then by
    // row, and a handful of tiles spread far apart sorted as 64-bit keys.
    const std::size_t n = tile_buf.size();
    if (n > 1) {
        std::uint32_t min_x = 65535, min_y = 65535, max_x = 0, max_y = 0;
        for (const Tile& t : tile_buf) {
            min_x = std::min<std::uint32_t>(min_x, t.x);
            min_y = std::min<std::uint32_t>(min_y, t.y);
            max_x = std::max<std::uint32_t>(max_x, t.x);
            max_y = std::max<std::uint32_t>(max_y, t.y);
        }
        const std::size_t cols = std::size_t(max_x - min_x) + 1, rows = std::size_t(max_y - min_y) + 1;
        // The counts are cleared and summed over the whole box, so its size is held to a multiple
        // of the tile count. Ten tiles in an 8 × 8 box still take this pass, since 64 locations
        // are allowed at least.
        if (cols * rows <= std::max<std::size_t>(kSortCellsPerTile * n, 64)) {
            counting_pass(tile_buf, scratch_, counts_, cols * rows, [min_x, min_y, cols](const Tile& t) {
                return std::size_t(t.y - min_y) * cols + (t.x - min_x);
            });
            tile_buf.swap(scratch_);
        } else if (n > 64) {
            // The minor key goes first: the row pass is stable and keeps the column order within a
            // row. It also writes back into tile_buf, so no swap is needed.
            counting_pass(tile_buf, scratch_, counts_, cols, [min_x](const Tile& t) { return t.x - min_x; });
            counting_pass(scratch_, tile_buf, counts_, rows, [min_y](const Tile& t) { return t.y - min_y; });
        } else {
            // Each compare one instruction: the row, the column and the
            // packed line index from the high bits down, the same order.
            std::array<std::uint64_t, 64> keys;
            for (std::size_t i = 0; i < n; ++i) {
                const Tile& t = tile_buf[i];
                keys[i] = std::uint64_t(t.y) << 48 | std::uint64_t(t.x) << 32 | t.packed_winding_line_idx;
            }
            std::sort(keys.begin(), keys.begin() + std::ptrdiff_t(n));
            for (std::size_t i = 0; i < n; ++i)
                tile_buf[i] = Tile{std::uint16_t(keys[i] >> 32), std::uint16_t(keys[i] >> 48), std::uint32_t(keys[i])};
        }
    }
    sorted = true;
}

// Clears the windings too, so that a path dropped midway leaves no half-recorded winding behind.
void Tiles::drop_path() {
    tile_buf.clear();
    if (windings.culled) windings.clear();
    log::warn(kLogTarget, kTooManyTilesWarning);
}

namespace {

// Clamps to [0, 65535] and truncates (NaN gives 0).
std::uint32_t clamp_u16(float v) {
    if (!(v > 0)) return 0;
    if (v >= 65535.0f) return 65535;
    return static_cast<std::uint32_t>(v);
}

// min/max that ignore a value that is not a number.
float fmin_(float a, float b) { return std::fmin(a, b); }
float fmax_(float a, float b) { return std::fmax(a, b); }

// Adds winding to the culled rows. For a span wholly to the left, coarse plus partial[k] grows by
// sign times the coverage of pixel row k; coarse takes the crossing of the row's top edge and
// partial the correction. A span over the upper half of a row with sign 1 adds 1 to coarse and 0,
// 0, -1, -1 to partial, which sums to 1, 1, 0, 0.
struct Culler {
    CulledWindings& w;
    void mark(std::size_t r) {
        w.active[r / 32] |= 1u << (r % 32);
        w.culled = true;
    }
    // Share of each pixel row of tile row r covered by [ys, ye] (tile units).
    static std::array<float, 4> cov(std::size_t r, float ys, float ye) {
        // For r = 2 and a span from 2.25 to 2.625, the pixel units are 1 to 2.5 and the shares 0,
        // 1, 0.5, 0. The final max turns pixel rows outside the span into 0.
        std::array<float, 4> c{};
        const float rf = static_cast<float>(r);
        for (int k = 0; k < 4; ++k) {
            const float hi = std::min(4 * (ye - rf), float(k + 1));
            const float lo = std::max(4 * (ys - rf), float(k));
            c[k] = std::max(hi - lo, 0.0f);
        }
        return c;
    }
    // A span wholly left of x = 0.
    void whole(std::size_t r, float ys, float ye, float sign) {
        const auto c = cov(r, ys, ye);
        if (ys <= static_cast<float>(r)) {
            w.coarse[r] = static_cast<std::int8_t>(w.coarse[r] + static_cast<int>(sign));
            for (int k = 0; k < 4; ++k) w.partial[r][k] += sign * (c[k] - 1);
        } else {
            for (int k = 0; k < 4; ++k) w.partial[r][k] += sign * c[k];
        }
        mark(r);
    }
    // For a line that crosses x = 0 within this row. Coarse stays as it is, because the line also
    // makes tiles here and their winding flag records the top edge.
    void partial_only(std::size_t r, float ys, float ye, float sign) {
        if (ye - ys > 0) {
            const auto c = cov(r, ys, ye);
            for (int k = 0; k < 4; ++k) w.partial[r][k] += sign * c[k];
        }
        mark(r);
    }
    void coarse_row(std::size_t r, float sign) {
        w.coarse[r] = static_cast<std::int8_t>(w.coarse[r] + static_cast<int>(sign));
        mark(r);
    }
};

}  // namespace

// Returns whether any winding was culled; a dropped path or an empty canvas also gives false. The
// windings must have been built for at least this height, since rows are indexed without a check.
bool Tiles::make_tiles_analytic_aa(Level, std::span<const flatten::Line> lines,
                                   std::uint16_t width, std::uint16_t height) {
    if (windings.culled) windings.clear();
    tile_buf.clear();
    sorted = false;
    if (width == 0 || height == 0) return false;
    const std::uint32_t tile_cols = (std::uint32_t(width) + 3) / 4;
    const std::uint32_t tile_rows = (std::uint32_t(height) + 3) / 4;
    Culler cw{windings};
    // Tile packs the line index above 5 low bits, which leaves 27 bits, just enough for indices
    // below kMaxTiledLines.
    const std::size_t n = std::min<std::size_t>(lines.size(), kMaxTiledLines);
    const std::size_t max_tiles = max_path_tiles();
    for (std::size_t i = 0; i < n; ++i) {
        const auto idx = static_cast<std::uint32_t>(i);
        const float x0 = lines[i].p0.x / 4, y0 = lines[i].p0.y / 4;
        const float x1 = lines[i].p1.x / 4, y1 = lines[i].p1.y / 4;
        const float xmin = std::min(x0, x1), xmax = std::max(x0, x1);
        const float ymin = std::min(y0, y1), ymax = std::max(y0, y1);
        const float xtop = y0 < y1 ? x0 : x1;
        const float xbot = y1 > y0 ? x1 : x0;
        const float sign = y0 < y1 ? -1.0f : 1.0f;
        if (xmin > static_cast<float>(tile_cols)) continue;
        const std::uint32_t row_top = clamp_u16(ymin);
        const std::uint32_t row_end = std::min(clamp_u16(std::ceil(ymax)), tile_rows);
        if (row_top >= row_end) continue;

        if (xmax < 0) {
            std::uint32_t start = row_top;
            if (ymin >= 0) {
                const std::uint32_t r0 = row_top;
                cw.whole(r0, ymin, std::min(ymax, float(r0 + 1)), sign);
                start = r0 + 1;
            }
            const std::uint32_t rf = clamp_u16(std::floor(ymax));
            for (std::uint32_t r = start; r < std::min(rf, tile_rows); ++r) cw.coarse_row(r, sign);
            // Handles a bottom row that is only partly covered. With ymin >= 0 the first row is
            // already done, so a line within one row must not be counted again; with ymin < 0
            // nothing has been done for row 0 yet. From 1.5 to 3.25, row 1 goes through whole, row
            // 2 through coarse_row and row 3 comes here.
            if (ymax != std::floor(ymax) && rf < tile_rows && (ymin < 0 || rf != row_top)) {
                const auto c = Culler::cov(rf, ymin, ymax);
                windings.coarse[rf] = static_cast<std::int8_t>(windings.coarse[rf] + int(sign));
                for (int k = 0; k < 4; ++k) windings.partial[rf][k] += sign * (c[k] - 1);
                cw.mark(rf);
            }
            windings.culled = true;
            continue;
        }

        if (std::floor(ymin) == std::floor(ymax) && std::floor(xbot) == std::floor(xtop)) {
            const std::uint32_t c = std::min(clamp_u16(std::max(0.0f, xmin)), kMaxTileCoord);
            if (tile_buf.size() >= max_tiles) {
                drop_path();
                return false;
            }
            tile_buf.push_back(Tile::make(std::uint16_t(c), std::uint16_t(std::min(row_top, kMaxTileCoord)),
                                          idx, ymin <= float(row_top)));
            continue;
        }

        if (x0 == x1) {
            const std::uint32_t c =
                std::min({tile_cols - 1, clamp_u16(std::max(0.0f, xmin)), kMaxTileCoord});
            std::uint32_t r = row_top;
            // Only the first row can start below its top edge; the rows after it, and row 0 of a
            // line coming from above the canvas, are entered at the top and get the flag
            // unconditionally.
            if (ymin >= 0) {
                tile_buf.push_back(Tile::make(std::uint16_t(c), std::uint16_t(std::min(r, kMaxTileCoord)),
                                              idx, ymin <= float(row_top)));
                ++r;
            }
            for (; r < row_end; ++r)
                tile_buf.push_back(Tile::make(std::uint16_t(c), std::uint16_t(std::min(r, kMaxTileCoord)),
                                              idx, true));
            // Checking after the pushes is enough here, as a vertical line adds at most one tile
            // per row.
            if (tile_buf.size() > max_tiles) {
                drop_path();
                return false;
            }
            continue;
        }

        const float slope = (x1 - x0) / (y1 - y0);
        for (std::uint32_t r = row_top; r < row_end; ++r) {
            const bool first = r == row_top && ymin >= 0;
            const float ys = first ? ymin : float(r);
            const bool top = first ? ymin <= float(r) : true;
            const float ye = std::min(ymax, float(r + 1));
            const float xa = x0 + (ys - y0) * slope;
            const float xb = x0 + (ye - y0) * slope;
            // A horizontal line has an infinite slope, and 0 times infinity makes xa and xb NaN.
            // The NaN-ignoring min and max then fall back to xmin and xmax, so the row gets the
            // line's full width. For other lines they keep rounding from reaching past the ends.
            const float xlo = fmax_(fmin_(xa, xb), xmin);
            const float xhi = fmin_(fmax_(xa, xb), xmax);
            if (xlo < 0) {
                windings.culled = true;
                if (xhi < 0) {
                    cw.whole(r, ys, ye, sign);
                    continue;
                }
                // The y where the line meets x = 0. From (-1, 0) to (3, 1) in tile units, xa is -1
                // and yc is 0.25, so only 0 to 0.25 is recorded as culled winding, while columns 0
                // to 3 get tiles.
                const float yc = ys - xa * (y1 - y0) / (x1 - x0);
                if (xa < 0)
                    cw.partial_only(r, ys, fmin_(ye, yc), sign);
                else
                    cw.partial_only(r, fmax_(ys, yc), ye, sign);
            }
            const std::uint32_t col_lo = clamp_u16(std::max(0.0f, xlo));
            const std::uint32_t col_hi = std::min(clamp_u16(std::max(0.0f, xhi)), tile_cols - 1);
            if (col_lo > col_hi) continue;
            if (tile_buf.size() + (col_hi - col_lo + 1) > max_tiles) {
                drop_path();
                return false;
            }
            // Only one tile of the row may carry the flag: the one where the line enters from the
            // top. That is the leftmost column if x grows downwards, otherwise the rightmost one
            // kept on the canvas.
            const std::uint32_t flag_col = (col_lo == col_hi || xbot >= xtop) ? col_lo : col_hi;
            for (std::uint32_t c = col_lo; c <= col_hi; ++c)
                tile_buf.push_back(Tile::make(std::uint16_t(c), std::uint16_t(r), idx, top && c == flag_col));
        }
    }
    return windings.culled;
}

}  // namespace sprent_common::tile
