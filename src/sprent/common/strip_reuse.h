// Strips of recent paths, reused for a path whose lines are an earlier
// path's moved up or down by whole tile rows (a line of text repeated lower
// on the page draws the same glyphs at the same x).
//
// Why the bytes are the same: with every x equal bit for bit and every y
// moved by exactly dy (a multiple of 4, no rounding), tiling computes the
// same column spans (x and the lines' slopes are unchanged; each y enters
// only as a difference of two moved values, the same real number) and the
// rows moved by dy / 4, as long as no y needs clamping to the canvas; strip
// coverage works in each tile's own frame, where a moved line minus its
// moved tile origin is again the same real number. So the strips come out
// moved by dy and the coverage bytes are identical. Paths with geometry
// left of the canvas (culled windings) are never kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sprent/common/flatten.h"
#include "sprent/common/strip.h"

namespace sprent_common::strip_reuse {

// Paths kept, in two places for each value of the lines' key.
inline constexpr std::size_t kSlots = 1024;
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
    float y_limit = 0;  // the canvas's bottom, tile rows × 4
};

class StripReuse {
  public:
    // The key of `lines` drawn with `rule` and `threshold` on a canvas of
    // `tile_rows` tile rows. Paths with a y that is negative, not a number,
    // below the canvas or too small for an exact difference are neither kept
    // nor drawn from a kept path.
    Probe probe(std::span<const flatten::Line> lines, strip::FillRule rule,
                std::optional<std::uint8_t> threshold, std::uint32_t tile_rows) const;
    // Appends the strips and coverage bytes of a kept path of which `lines`
    // are an exact move by whole tile rows; false (nothing appended) when
    // there is none.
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
        return held_ + slots_.capacity() * sizeof(Entry) + last_used_.capacity() +
               seen_.capacity() * sizeof(std::uint64_t);
    }

  private:
    struct Entry {
        bool valid = false;
        std::uint64_t key = 0;
        strip::FillRule rule = strip::FillRule::NonZero;
        std::optional<std::uint8_t> threshold;
        std::vector<flatten::Line> lines;
        std::vector<strip::Strip> strips;  // alpha indexes from 0
        std::vector<std::uint8_t> alphas;
        std::size_t held() const;
    };
    std::vector<Entry> slots_;
    // Per pair of places: which one was looked up or filled last.
    mutable std::vector<std::uint8_t> last_used_;
    std::vector<std::uint64_t> seen_;
    std::size_t held_ = 0;
};

}  // namespace sprent_common::strip_reuse
