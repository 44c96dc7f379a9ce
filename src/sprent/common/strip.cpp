/*
 * Turns tiles and their lines into strips with 4 × 4 blocks of coverage bytes. run() walks the
 * tiles: coverage() adds each line's signed area to the windings of the current location, and when
 * the location changes emit_location() turns them into bytes and `edge` carries the winding to the
 * right. Neighbouring tiles share a strip; a jump closes it, and the next strip's gap flag tells
 * whether the space between is filled. With culled tiles, rows without tiles are filled from the
 * coarse windings. Tiles must come sorted by row, then x, since a location is emitted once it is
 * left.
 */
#include "sprent/common/strip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "sprent/common/fault.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sprent_common::strip {
namespace {

// 0 selects kAlphaIdxLimit; a limit set on one thread does not affect the others.
thread_local std::uint64_t t_alpha_limit = 0;

using Lanes = std::array<float, 4>;

// The lowest bit tells odd from even for negative windings too: -3 & 1 is 1.
bool fills(FillRule rule, int winding) {
    return rule == FillRule::NonZero ? winding != 0 : (winding & 1) != 0;
}

struct Renderer {
    const tile::Tiles& tiles;
    std::vector<Strip>& strips;
    std::vector<std::uint8_t>& alphas;
    FillRule rule;
    std::optional<std::uint8_t> threshold;
    std::span<const flatten::Line> lines;
    bool reference = false;  // the one-lane forms of coverage and alpha

    // Winding of each pixel of the current tile so far, as col[column][row]; partly covered pixels
    // hold fractions.
    std::array<Lanes, 4> col{};
    // Winding at the right side of the current tile, one value per pixel row.
    Lanes edge{};
    // Whole winding of the tile row so far, which decides whether a gap is filled.
    int row_winding = 0;

    void solid_block() {
        make_room(alphas, 16);
        alphas.insert(alphas.end(), 16, 255);
    }

    // Fills the rows in [from, to) whose active bit is set and whose coarse winding fills: one
    // solid block at x = 0, then an end strip whose gap flag covers the rest of the row. The
    // ranges passed by run() hold no tiles.
    void emit_culled_background(std::size_t from, std::size_t to) {
        const auto& w = tiles.windings;
        for (std::size_t r = from; r < to; ++r) {
            const std::uint32_t word = w.active[r / 32] >> (r % 32);
            if (word == 0) {
                // The loop's own ++r then lands on the next word: from row 5, r becomes 31 and
                // then 32.
                r = (r / 32) * 32 + 31;  // rest of the word is clear
                continue;
            }
            if ((word & 1u) == 0) continue;
            if (!fills(rule, w.coarse[r])) continue;
            const auto y = static_cast<std::uint16_t>(r * 4);
            strips.push_back(Strip::make(0, y, alphas.size(), false));
            solid_block();
            strips.push_back(Strip::make(kEndStripX, y, alphas.size(), true));
        }
    }

    // Windings at the start of tile row r.
    void row_start(std::size_t r, bool first_in_col0) {
        const auto& w = tiles.windings;
        const int c = w.coarse[r];
        Lanes v{float(c), float(c), float(c), float(c)};
        if (first_in_col0) {
            // Partial windings can differ between the four pixel rows and count only when a tile
            // stands at x = 0.
            for (int k = 0; k < 4; ++k) v[k] += w.partial[r][k];
        } else if (fills(rule, c)) {
            // The first tile is further right, so a solid block opens the row and the gap flag of
            // that tile's strip fills the space up to it.
            strips.push_back(Strip::make(0, static_cast<std::uint16_t>(r * 4), alphas.size(), false));
            solid_block();
        }
        row_winding = c;
        col.fill(v);
        edge = v;
    }

    void zero() {
        row_winding = 0;
        col.fill(Lanes{0, 0, 0, 0});
        edge = {0, 0, 0, 0};
    }

    std::uint8_t alpha(float w) const {
        float a;
        if (rule == FillRule::NonZero) {
            a = std::min(std::abs(w) * 255.0f + 0.5f, 255.0f);
        } else {
            // Even-odd coverage is the distance to the nearest even number: a winding of 1.25
            // gives k = 1 and |1.25 - 2| = 0.75, which ends as 191.
            const float k = std::floor(w * 0.5f + 0.5f);
            a = std::min(std::abs(w - 2.0f * k) * 255.0f + 0.5f, 255.0f);
        }
        // Infinite coordinates can leave a winding that is not a number: no
        // coverage, as the vector conversion gives.
        auto b = a >= 0 ? static_cast<std::uint8_t>(a) : std::uint8_t{0};
        if (threshold) b = b >= *threshold ? 255 : 0;
        return b;
    }

    void emit_location() {
        std::array<std::uint8_t, 16> block;
#if defined(__SSE2__)
        if (rule == FillRule::NonZero && !reference) {
            // alpha()'s non-zero branch in lanes: `std::min(x, 255)` is
            // `_mm_min_ps(255, x)`, a NaN fails the comparison and gives 0.
            const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
            const __m128 k255 = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
            __m128i q[4];
            for (int c = 0; c < 4; ++c) {
                const __m128 w = _mm_and_ps(_mm_loadu_ps(col[c].data()), abs_mask);
                const __m128 a = _mm_min_ps(k255, _mm_add_ps(_mm_mul_ps(w, k255), half));
                q[c] = _mm_and_si128(_mm_cvttps_epi32(a), _mm_castps_si128(_mm_cmpge_ps(a, _mm_setzero_ps())));
            }
            // The lanes hold at most 255, so the saturating packs change no value; q[0] to q[3]
            // land in the column order of `block`.
            __m128i b = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
            if (threshold) {
                const __m128i t = _mm_set1_epi8(static_cast<char>(*threshold));
                // SSE2 has no unsigned "at least" for bytes, but max(b, t) equals b just when b ≥
                // t, and a match sets the byte to 255.
                b = _mm_cmpeq_epi8(_mm_max_epu8(b, t), b);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block.data()), b);
            make_room(alphas, block.size());
            alphas.insert(alphas.end(), block.begin(), block.end());
            return;
        }
#endif
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) block[c * 4 + r] = alpha(col[c][r]);
        make_room(alphas, block.size());
        alphas.insert(alphas.end(), block.begin(), block.end());
    }

    // A tile's line in the tile's own coordinates: its top and bottom ends,
    // the winding sign and the slopes both forms of the coverage use; none
    // for a horizontal line, which covers nothing.
    struct TileEdge {
        flatten::Point top, bot;
        float sign, y_slope, x_slope, x_off;
    };
    std::optional<TileEdge> tile_edge(const tile::Tile& t) const {
        const flatten::Line& l = lines[t.line_idx()];
        const float ox = float(t.x) * 4, oy = float(t.y) * 4;
        const flatten::Point p0{l.p0.x - ox, l.p0.y - oy}, p1{l.p1.x - ox, l.p1.y - oy};
        if (p0.y == p1.y) return std::nullopt;
        // A line running towards smaller y counts +1, one running towards larger y -1.
        const float sign = p0.y - p1.y > 0 ? 1.0f : -1.0f;
        const flatten::Point top = p0.y < p1.y ? p0 : p1;
        const flatten::Point bot = p0.y < p1.y ? p1 : p0;
        // A vertical line gets an infinite y_slope, which makes x_slope zero and x_off the line's
        // own x.
        const float y_slope = (bot.y - top.y) / (bot.x - top.x);
        const float x_slope = 1.0f / y_slope;
        const float x_off = top.x - x_slope * top.y;
        return TileEdge{top, bot, sign, y_slope, x_slope, x_off};
    }

#if defined(__SSE2__)
    // The four rows of a tile in the lanes of one register, with the scalar
    // loop's operations in its order: `std::max(a, b)` is `_mm_max_ps(b, a)`
    // and `std::min(a, b)` is `_mm_min_ps(b, a)`, NaNs and signed zeros
    // included, so every coverage keeps its bits.
    void coverage_lanes(const tile::Tile& t) {
        const auto e = tile_edge(t);
        if (!e) return;
        const flatten::Point top = e->top, bot = e->bot;
        const float sign = e->sign, y_slope = e->y_slope, x_slope = e->x_slope, x_off = e->x_off;
        const __m128 rows = _mm_setr_ps(0, 1, 2, 3), rows1 = _mm_setr_ps(1, 2, 3, 4);
        const __m128 ymin = _mm_max_ps(rows, _mm_set1_ps(top.y));
        const __m128 ymax = _mm_min_ps(rows1, _mm_set1_ps(bot.y));
        const __m128 xs = _mm_set1_ps(x_slope), xo = _mm_set1_ps(x_off), sg = _mm_set1_ps(sign);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        // The y at which the line crosses x = cx, held within the line's part of each row. For a
        // vertical line at cx itself, 0 × infinity gives a NaN, which is replaced by ymin because
        // _mm_max_ps would pass it on.
        auto at = [&](float cx) {
            const float v = (cx - top.x) * y_slope + top.y;
            const __m128 lo = std::isnan(v) ? ymin : _mm_max_ps(ymin, _mm_set1_ps(v));
            return _mm_min_ps(ymax, lo);
        };
        __m128 acc = _mm_setzero_ps();
        __m128 yl = at(0.0f);
        for (int c = 0; c < 4; ++c) {
            const __m128 yr = at(float(c + 1));
            const __m128 xl = _mm_add_ps(_mm_mul_ps(xs, yl), xo), xr = _mm_add_ps(_mm_mul_ps(xs, yr), xo);
            const __m128 h = _mm_and_ps(_mm_sub_ps(yr, yl), abs_mask);
            // Height h times the distance from the line's mean x to the column's right side. A
            // vertical line at x = 1.5 through a whole row gives column 1 (2 - 1.5) × 1 = 0.5;
            // columns 2 and 3 then have h = 0 and take the full 1 from `acc`.
            const __m128 area =
                _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(float(c + 1)), _mm_mul_ps(_mm_add_ps(xl, xr), half)), h);
            __m128 cv = _mm_loadu_ps(col[c].data());
            // The area and `acc` are added to each other first, as in coverage_scalar(); another
            // grouping could round differently.
            cv = _mm_add_ps(cv, _mm_add_ps(_mm_mul_ps(area, sg), acc));
            _mm_storeu_ps(col[c].data(), cv);
            acc = _mm_add_ps(acc, _mm_mul_ps(h, sg));
            yl = yr;
        }
        _mm_storeu_ps(edge.data(), _mm_add_ps(_mm_loadu_ps(edge.data()), acc));
        // Only tiles with the winding flag move the whole winding, while `edge` takes the height
        // covered by each line.
        if (t.winding()) row_winding += static_cast<int>(sign);
    }
#endif

    void coverage(const tile::Tile& t) {
#if defined(__SSE2__)
        if (!reference) return coverage_lanes(t);
#endif
        coverage_scalar(t);
    }

    // The reference form, one row and column at a time.
    void coverage_scalar(const tile::Tile& t) {
        const auto e = tile_edge(t);
        if (!e) return;
        const flatten::Point top = e->top, bot = e->bot;
        const float sign = e->sign, y_slope = e->y_slope, x_slope = e->x_slope, x_off = e->x_off;
        Lanes acc{0, 0, 0, 0};
        for (int r = 0; r < 4; ++r) {
            const float ymin = std::max(top.y, float(r));
            const float ymax = std::min(bot.y, float(r + 1));
            auto at = [&](float cx) {
                const float v = (cx - top.x) * y_slope + top.y;
                const float lo = std::isnan(v) ? ymin : std::max(v, ymin);
                return std::min(lo, ymax);
            };
            for (int c = 0; c < 4; ++c) {
                const float yl = at(float(c)), yr = at(float(c + 1));
                const float xl = x_slope * yl + x_off, xr = x_slope * yr + x_off;
                const float h = std::abs(yr - yl);
                const float area = (float(c + 1) - (xl + xr) * 0.5f) * h;
                col[c][r] += area * sign + acc[r];
                // Height passed in this column counts in full for the columns further right, so it
                // is added after the column's own area.
                acc[r] += h * sign;
            }
            edge[r] += acc[r];
        }
        if (t.winding()) row_winding += static_cast<int>(sign);
    }

    void run() {
        const bool culled = tiles.windings.culled;
        // Without tiles there may still be culled rows to fill.
        if (tiles.empty() && !culled) return;
        const auto ts = tiles.iter();
        const std::size_t rows = tiles.windings.coarse.size();
        if (culled) emit_culled_background(0, ts.empty() ? rows : std::min<std::size_t>(rows, ts[0].y));
        if (ts.empty()) return;
        const tile::Tile first = ts[0];
        bool gap = false;
        if (culled) {
            row_start(first.y, first.x == 0);
            gap = fills(rule, row_winding) && first.x != 0;
        } else {
            zero();
        }
        // Made before its bytes exist, so the index points at the first of them; it is pushed only
        // when the strip ends.
        Strip cur = Strip::make(std::uint16_t(first.x * 4), std::uint16_t(first.y * 4), alphas.size(), gap);
        tile::Tile prev = first;
        // One extra round with a tile at 65535, 65535 emits the last location.
        for (std::size_t i = 0; i <= ts.size(); ++i) {
            const bool closing = i == ts.size();
            const tile::Tile t = closing ? tile::Tile{65535, 65535, 0} : ts[i];
            if (t.x != prev.x || t.y != prev.y) {
                emit_location();
                // The next tile starts from this one's right side; zero() or row_start() replaces
                // these values when the row changes.
                col.fill(edge);
                const bool adjacent = t.y == prev.y && t.x == prev.x + 1;
                if (!adjacent) {
                    strips.push_back(cur);
                    if (!closing && t.y == prev.y) {
                        const float rw = float(row_winding);
                        edge = {rw, rw, rw, rw};
                    } else {
                        // With a winding of 0 nothing is filled to the right, and the next row's
                        // strip ends this one by its index, so the end strip can be left out
                        // unless this is the close.
                        if (row_winding != 0 || closing)
                            strips.push_back(Strip::make(kEndStripX, std::uint16_t(prev.y * 4), alphas.size(),
                                                         fills(rule, row_winding)));
                        if (!closing && culled) {
                            // The strips stay in row order, so the tile-free rows in between are
                            // written before the new row is started.
                            emit_culled_background(std::size_t(prev.y) + 1, t.y);
                            row_start(t.y, t.x == 0);
                        } else {
                            zero();
                        }
                    }
                    if (closing) break;
                    // The flag describes the space to the left of the new strip; at x = 0 there is
                    // none.
                    cur = Strip::make(std::uint16_t(t.x * 4), std::uint16_t(t.y * 4), alphas.size(),
                                      t.x != 0 && fills(rule, row_winding));
                }
            }
            coverage(t);
            prev = t;
        }
        if (culled) emit_culled_background(std::size_t(ts.back().y) + 1, rows);
    }
};

}  // namespace

Strip Strip::make(std::uint16_t x, std::uint16_t y, std::size_t alpha_len, bool fill_gap) {
    const std::uint64_t limit = t_alpha_limit ? t_alpha_limit : kAlphaIdxLimit;
    if (alpha_len >= limit) internal_fault("`alpha_idx` too large");
    // Bit 31 holds the gap flag and the lower bits the alpha index: index 16 with a gap is stored
    // as 0x80000010.
    return {x, y, static_cast<std::uint32_t>(alpha_len) | (fill_gap ? 0x80000000u : 0u)};
}

void render(Level, const tile::Tiles& tiles, std::vector<Strip>& strips, std::vector<std::uint8_t>& alphas,
            FillRule rule, std::optional<std::uint8_t> aliasing_threshold, std::span<const flatten::Line> lines) {
    Renderer{tiles, strips, alphas, rule, aliasing_threshold, lines}.run();
}

namespace testing_hooks {
void set_alpha_idx_limit(std::uint64_t limit) { t_alpha_limit = limit; }

void render_reference(const tile::Tiles& tiles, std::vector<Strip>& strips, std::vector<std::uint8_t>& alphas,
                      FillRule rule, std::optional<std::uint8_t> aliasing_threshold,
                      std::span<const flatten::Line> lines) {
    Renderer{tiles, strips, alphas, rule, aliasing_threshold, lines, true}.run();
}
}  // namespace testing_hooks

}  // namespace sprent_common::strip
