// Strips of recent paths, reused for a path whose lines are an earlier
// path's moved by whole tiles: up or down by whole tile rows (a line of text
// repeated lower on the page draws the same glyphs at the same x), and left
// or right by whole tile columns (a glyph repeated along a line whose
// advances are a multiple of 4 pixels apart).
//
// Why the bytes are the same: with every x moved by exactly dx and every y
// by exactly dy (each a multiple of 4, no rounding), tiling computes the
// same column spans and rows moved by whole tiles as long as no coordinate
// needs clamping to the canvas. A y enters only as a difference of two moved
// values, the same real number. An x also enters as a sum, a line's start
// plus its rise times its slope; that sum's rounding is the same moved by dx
// when the exact sum lies in one binade before and after the move (the float
// grid there is uniform and dx / 4 is an even multiple of its step), so an x
// move is taken only when all of both paths' x lie in one binade, kept away
// from its ends by more than the sum's error. Strip coverage works in each
// tile's own frame, where a moved point minus its moved tile origin is again
// the same real number. So the strips come out moved and the coverage bytes
// are identical. Paths with geometry left of the canvas (culled windings)
// are never kept.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sprent/common/flatten.h"
#include "sprent/common/strip.h"

namespace sprent_common::strip_reuse {

// Paths kept, in sets of `kWays` places picked by the lines' key.
inline constexpr std::size_t kSlots = 1024;
inline constexpr std::size_t kWays = 8;
// Paths with more lines, coverage bytes or strips than these are not kept.
inline constexpr std::size_t kMaxLines = 256;
inline constexpr std::size_t kMaxAlphas = 4096;
inline constexpr std::size_t kMaxStrips = 256;
// Keys of paths made once, remembered so that the second one is kept.
inline constexpr std::size_t kSeenKeys = 4096;
// Bytes all kept paths may hold together.
inline constexpr std::size_t kMaxHeldBytes = std::size_t{2} << 20;

// What a path's lines are looked up by.
struct Probe {
    bool eligible = false;
    std::uint64_t key = 0;
    float x_limit = 0;  // the canvas's right edge, tile columns × 4
    float y_limit = 0;  // the canvas's bottom, tile rows × 4
};

namespace detail {
inline std::uint64_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
// v's place within its tile, for v in [0, 2^24): the same bits for v moved
// exactly by whole tiles; other values give their own bits.
inline std::uint64_t in_tile_bits(float v) {
    if (!(v >= 0 && v < 16777216.0f)) return bits(v);
    return bits(v - 4 * float(std::int32_t(v * 0.25f)));
}
}  // namespace detail

class StripReuse {
  public:
    // The key of `lines` drawn with `rule` and `threshold` on a canvas of
    // `tile_cols` × `tile_rows` tiles. Paths with a y that is negative, not a
    // number, below the canvas or too small for an exact difference are
    // neither kept nor drawn from a kept path.
    // The key is made from the lines' x measured from the first point, that
    // point's place within its tile and its x's binade: the same for a move
    // by whole tiles that is exact.
    Probe probe(std::span<const flatten::Line> lines, strip::FillRule rule,
                std::optional<std::uint8_t> threshold, std::uint32_t tile_cols,
                std::uint32_t tile_rows) const {
        using detail::bits;
        if (lines.empty() || lines.size() > kMaxLines) return {};
        const float x_ref = lines[0].p0.x;
        const flatten::Line &m = lines[lines.size() / 2], &l = lines.back();
        const std::uint64_t a = std::uint64_t(lines.size()) << 32 | (bits(x_ref) >> 23) << 12 |
                                std::uint64_t(rule) << 10 | (threshold ? 256u + *threshold : 0u);
        const std::uint64_t b = bits(lines[0].p1.x - x_ref) << 32 | bits(m.p0.x - x_ref);
        const std::uint64_t c = bits(m.p1.x - x_ref) << 32 | bits(l.p0.x - x_ref);
        const std::uint64_t d = bits(l.p1.x - x_ref) << 32 | detail::in_tile_bits(x_ref);
        const std::uint64_t e = detail::in_tile_bits(lines[0].p0.y);
        // Every bit of the key reaches the low ones, which pick the places.
        std::uint64_t h = (a ^ b) * 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 29) ^ c) * 0xFF51AFD7ED558CCDull;
        h = (h ^ (h >> 31) ^ d) * 0xC4CEB9FE1A85EC53ull;
        h = (h ^ (h >> 29) ^ e) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
        return {true, h, float(4 * tile_cols), float(4 * tile_rows)};
    }
    // Appends the strips and coverage bytes of a kept path of which `lines`
    // are an exact move by whole tiles; false (nothing appended) when there
    // is none.
    bool append_moved(const Probe& p, std::span<const flatten::Line> lines, strip::FillRule rule,
                      std::optional<std::uint8_t> threshold, std::vector<strip::Strip>& strips,
                      std::vector<std::uint8_t>& alphas) const;
    // Keeps the strips and coverage bytes made for `lines` (the coverage
    // bytes of `strips` start at `alphas`' first byte), when a path of the
    // same key was made before.
    void keep(const Probe& p, std::span<const flatten::Line> lines, strip::FillRule rule,
              std::optional<std::uint8_t> threshold, std::span<const strip::Strip> strips,
              std::span<const std::uint8_t> alphas, std::uint32_t alpha_base);
    void clear();
    std::size_t held_bytes() const {
        return held_ + slots_.capacity() * sizeof(Entry) + used_.capacity() * sizeof(std::uint64_t) +
               seen_.capacity() * sizeof(std::uint64_t);
    }

  private:
    // A kept path's extent, and the binade k with every x in [2^k, 2^(k+1))
    // by its margin and left of the canvas's right edge, or -1 when there is
    // none (the path then moves only with the same x).
    struct Extent {
        float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
        int x_binade = -1;
    };
    // None when a y of `lines` is not usable.
    static std::optional<Extent> scan(const Probe& p, std::span<const flatten::Line> lines);
    struct Entry;
    // Whether `lines` are `e`'s moved exactly by whole tiles, `dx` and `dy`,
    // with every y usable and x in the kept path's binade when moved sideways.
    static bool matches(const Entry& e, const Probe& p, std::span<const flatten::Line> lines,
                        strip::FillRule rule, std::optional<std::uint8_t> threshold, double& dx,
                        double& dy);
    struct Entry {
        bool valid = false;
        std::uint64_t key = 0;
        strip::FillRule rule = strip::FillRule::NonZero;
        std::optional<std::uint8_t> threshold;
        Extent extent;
        std::vector<flatten::Line> lines;
        std::vector<strip::Strip> strips;  // alpha indexes from 0
        std::vector<std::uint8_t> alphas;
        std::size_t held() const;
    };
    std::vector<Entry> slots_;
    // Per place: when it was last filled or drawn from.
    mutable std::vector<std::uint64_t> used_;
    mutable std::uint64_t tick_ = 0;
    std::vector<std::uint64_t> seen_;
    std::size_t held_ = 0;
};

}  // namespace sprent_common::strip_reuse
