// Type 0 (CID) fonts: the W and W2 metrics of a descendant font, read into
// dense tables of the 65,536 CIDs that can carry them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace lurra_syntax::object::array {
class Array;
}

namespace lurra_interpret::font::cid {

// CIDs above this are never given metrics.
inline constexpr std::uint32_t MAX_METRIC_CID = 65'535;

// W: a width per CID, or none (the font's DW then).
struct CidWidths {
    std::vector<float> width;  // empty, or MAX_METRIC_CID + 1 slots
    std::vector<bool> set;
    std::optional<float> get(std::uint32_t cid) const {
        if (cid >= set.size() || !set[cid]) return std::nullopt;
        return width[cid];
    }
};

// W2: (w1y, vx, vy) per CID, or none (the font's DW2 then).
struct CidVerticalMetrics {
    std::vector<std::array<float, 3>> metrics;
    std::vector<bool> set;
    std::optional<std::array<float, 3>> get(std::uint32_t cid) const {
        if (cid >= set.size() || !set[cid]) return std::nullopt;
        return metrics[cid];
    }
};

// Entries in order, "c [w ...]" or "cfirst clast w"; a later entry for a CID
// replaces an earlier one; the first entry that is neither ends the reading.
// The table is filled from the last entry back, each slot once, so the work
// is O(entries + 65,536) however large and overlapping the ranges are.
CidWidths read_widths(const lurra_syntax::object::array::Array& w);
// The same with triples; a triple whose w1y is there but whose vx or vy is
// missing or not a number empties the whole W2.
CidVerticalMetrics read_vertical_metrics(const lurra_syntax::object::array::Array& w2);

}  // namespace lurra_interpret::font::cid
