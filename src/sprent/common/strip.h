// Strip coverage: the sorted tiles of one path, its lines and its culled
// windings become strips (runs of 4 × 4 tile locations in one tile row) and
// their coverage bytes, exact area coverage turned into alpha by the non-zero
// or even-odd rule.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sprent/common/flatten.h"
#include "sprent/common/simd.h"
#include "sprent/common/tile.h"

namespace sprent_common::strip {

// The alpha index of a strip is 31 bits: coverage buffers reach at most this.
inline constexpr std::uint64_t kAlphaIdxLimit = std::uint64_t{1} << 31;
// x of the strip that ends a row.
inline constexpr std::uint16_t kEndStripX = 65535;

// Coverage bytes grow by an eighth of what is held (at least 64 KiB) rather
// than doubling, so a page's coverage buffer keeps little spare room.
inline constexpr std::size_t kAlphaGrowthDivisor = 8;
inline constexpr std::size_t kAlphaGrowthMin = 65536;

// Makes room for `more` coverage bytes after the ones held.
inline void make_room(std::vector<std::uint8_t>& alphas, std::size_t more) {
    const std::size_t need = alphas.size() + more;
    if (need <= alphas.capacity()) return;
    const std::size_t cap = alphas.capacity();
    alphas.reserve(std::max(need, cap + std::max(cap / kAlphaGrowthDivisor, kAlphaGrowthMin)));
}

enum class FillRule : std::uint8_t { NonZero, EvenOdd };

struct Strip {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint32_t packed_alpha_idx_fill_gap = 0;

    // A strip whose coverage starts at `alpha_len`, the coverage buffer's
    // current length; an internal fault once that reaches the 31-bit limit.
    static Strip make(std::uint16_t x, std::uint16_t y, std::size_t alpha_len, bool fill_gap);
    std::uint32_t alpha_idx() const { return packed_alpha_idx_fill_gap & 0x7fffffffu; }
    bool fill_gap() const { return (packed_alpha_idx_fill_gap >> 31) != 0; }
    bool is_end() const { return x == kEndStripX; }
    friend bool operator==(const Strip&, const Strip&) = default;
};

// Appends the strips and coverage bytes of the sorted `tiles` of one path.
void render(Level level, const tile::Tiles& tiles, std::vector<Strip>& strips,
            std::vector<std::uint8_t>& alphas, FillRule rule, std::optional<std::uint8_t> aliasing_threshold,
            std::span<const flatten::Line> lines);

namespace testing_hooks {
// Lowers the coverage limit of strips made on this thread (tests of the
// limit's fault); 0 restores the 31-bit limit.
void set_alpha_idx_limit(std::uint64_t limit);
// `render` through the one-lane forms of the coverage and alpha steps, which
// the lane forms must match bit for bit.
void render_reference(const tile::Tiles& tiles, std::vector<Strip>& strips, std::vector<std::uint8_t>& alphas,
                      FillRule rule, std::optional<std::uint8_t> aliasing_threshold,
                      std::span<const flatten::Line> lines);
}  // namespace testing_hooks

}  // namespace sprent_common::strip
