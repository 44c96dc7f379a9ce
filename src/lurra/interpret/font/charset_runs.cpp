/*
 * Keeps a glyph-to-CID sequence as runs of consecutive CIDs and answers look-ups both ways by
 * binary search. Glyphs are numbered in push order; finish then derives the CID-sorted runs, so
 * glyph_of finds nothing pushed since the last finish, while cid_of reads the pushed runs
 * directly. Where a CID repeats, its lowest glyph wins.
 */
#include "lurra/interpret/font/charset_runs.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace lurra_interpret::font::charset_runs {

void CharsetRuns::push(std::uint32_t cid) {
    if (!by_glyph_.empty()) {
        Run& last = by_glyph_.back();
        // Summed in 64 bits so that a run ending at CID 0xFFFFFFFF does not wrap and take in CID
        // 0.
        if (std::uint64_t{last.cid} + last.count == cid) {
            ++last.count;
            ++glyphs_;
            return;
        }
    }
    by_glyph_.push_back({glyphs_, cid, 1});
    ++glyphs_;
}

void CharsetRuns::finish() {
    by_glyph_.shrink_to_fit();
    by_cid_.clear();
    // Runs are taken in glyph order; each gives the CIDs no lower glyph took.
    // `taken` holds the CIDs already given as disjoint [first, end) ranges,
    // touching ranges merged.
    std::map<std::uint64_t, std::uint64_t> taken;
    for (const Run& r : by_glyph_) {
        const std::uint64_t lo = r.cid, hi = lo + r.count;
        auto give = [&](std::uint64_t a, std::uint64_t b) {
            by_cid_.push_back({static_cast<std::uint32_t>(r.glyph + (a - lo)), static_cast<std::uint32_t>(a),
                               static_cast<std::uint32_t>(b - a)});
        };
        // Start at the range before when it covers or touches `lo`, so that it is merged too.
        auto it = taken.upper_bound(lo);
        if (it != taken.begin() && std::prev(it)->second >= lo) --it;
        std::uint64_t pos = lo, merged_lo = lo, merged_hi = hi;
        while (it != taken.end() && it->first <= hi) {
            // With [5, 8) taken, a run of CIDs 3 to 9 from glyph 10 gives CIDs 3-4 to glyphs 10-11
            // and 8-9 to 15-16.
            if (it->first > pos) give(pos, it->first);
            pos = std::max(pos, it->second);
            merged_lo = std::min(merged_lo, it->first);
            merged_hi = std::max(merged_hi, it->second);
            it = taken.erase(it);
        }
        if (pos < hi) give(pos, hi);
        taken.emplace(merged_lo, merged_hi);
    }
    std::sort(by_cid_.begin(), by_cid_.end(), [](const Run& a, const Run& b) { return a.cid < b.cid; });
    by_cid_.shrink_to_fit();
}

std::optional<std::uint32_t> CharsetRuns::cid_of(std::uint32_t glyph) const {
    if (glyph >= glyphs_) return std::nullopt;
    auto it = std::upper_bound(by_glyph_.begin(), by_glyph_.end(), glyph,
                               [](std::uint32_t g, const Run& r) { return g < r.glyph; });
    // Runs start at glyph 0 without gaps, so a glyph below `glyphs_` has a run before `it`.
    const Run& r = *std::prev(it);
    return r.cid + (glyph - r.glyph);
}

std::optional<std::uint32_t> CharsetRuns::glyph_of(std::uint32_t cid) const {
    auto it = std::upper_bound(by_cid_.begin(), by_cid_.end(), cid,
                               [](std::uint32_t c, const Run& r) { return c < r.cid; });
    if (it == by_cid_.begin()) return std::nullopt;
    const Run& r = *std::prev(it);
    // The CID may fall in a gap after the nearest run.
    if (std::uint64_t{cid} >= std::uint64_t{r.cid} + r.count) return std::nullopt;
    return r.glyph + (cid - r.cid);
}

}  // namespace lurra_interpret::font::charset_runs
