// A CID-keyed CFF program's charset (glyph index to CID) held as runs: the
// glyphs whose CIDs go up by one from glyph to glyph share one entry. Both
// directions are answered from runs, CID to glyph giving the lowest glyph of
// a CID that several glyphs carry. A charset of 65,536 glyphs in a few ranges
// takes a few dozen bytes instead of a table per glyph and a hash map.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace lurra_interpret::font::charset_runs {

class CharsetRuns {
public:
    // Appends the CID of the next glyph (glyphs are numbered from 0 in the
    // order given). Call `finish` after the last one, before any look-up.
    void push(std::uint32_t cid);
    // Builds the CID-ordered runs.
    void finish();

    // The glyphs pushed.
    std::uint32_t size() const { return glyphs_; }
    std::optional<std::uint32_t> cid_of(std::uint32_t glyph) const;
    // The lowest glyph whose CID is `cid`.
    std::optional<std::uint32_t> glyph_of(std::uint32_t cid) const;
    // Entries held (both orders), for tests and measurements.
    std::size_t run_count() const { return by_glyph_.size() + by_cid_.size(); }

private:
    struct Run {
        std::uint32_t glyph = 0;
        std::uint32_t cid = 0;
        std::uint32_t count = 0;
    };
    std::vector<Run> by_glyph_;  // glyph order, covering 0 .. glyphs_ - 1
    std::vector<Run> by_cid_;    // CID order, disjoint in CIDs
    std::uint32_t glyphs_ = 0;
};

}  // namespace lurra_interpret::font::charset_runs

namespace lurra_interpret::font {
using charset_runs::CharsetRuns;
}  // namespace lurra_interpret::font
