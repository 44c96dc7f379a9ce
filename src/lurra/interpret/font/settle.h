// Settling a CMap's mappings: sorted, disjoint ranges from ranges in
// definition order. Shared by the parser and by the bundle packer, which
// writes the tables as the parser would make them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <queue>
#include <vector>

namespace lurra_interpret::font::cmap {

// Sorted, disjoint ranges from ranges in definition order; where ranges
// overlap the later definition wins, and pieces keep their range's origin.
// O(n log n) whatever the overlaps. R has low, high, origin and value.
template <class R>
std::vector<R> settle(std::vector<R> defs) {
    const std::size_t n = defs.size();
    bool disjoint = true;
    for (std::size_t i = 1; i < n && disjoint; ++i) disjoint = defs[i - 1].high < defs[i].low;
    if (disjoint) return defs;
    std::vector<std::uint32_t> idx(n);
    for (std::uint32_t i = 0; i < n; ++i) idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(), [&](std::uint32_t a, std::uint32_t b) { return defs[a].low < defs[b].low; });
    // Out of order but not overlapping (sections in any order): sorted is enough.
    bool overlaps = false;
    for (std::size_t i = 1; i < n && !overlaps; ++i) overlaps = defs[idx[i - 1]].high >= defs[idx[i]].low;
    if (!overlaps) {
        std::vector<R> sorted;
        sorted.reserve(n);
        for (std::uint32_t i : idx) sorted.push_back(defs[i]);
        return sorted;
    }
    std::vector<std::uint64_t> points;
    points.reserve(2 * n);
    for (const auto& d : defs) {
        points.push_back(d.low);
        points.push_back(std::uint64_t{d.high} + 1);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::priority_queue<std::uint32_t> active;  // latest definition on top
    std::vector<R> out;
    std::size_t next = 0;
    for (std::size_t p = 0; p + 1 < points.size(); ++p) {
        const std::uint64_t at = points[p];
        while (next < n && defs[idx[next]].low == at) active.push(idx[next++]);
        while (!active.empty() && defs[active.top()].high < at) active.pop();
        if (active.empty()) continue;
        const R& w = defs[active.top()];
        const auto lo = static_cast<std::uint32_t>(at);
        const auto hi = static_cast<std::uint32_t>(points[p + 1] - 1);
        if (!out.empty() && out.back().origin == w.origin && out.back().value == w.value &&
            std::uint64_t{out.back().high} + 1 == lo)
            out.back().high = hi;
        else
            out.push_back({lo, hi, w.origin, w.value});
    }
    return out;
}

}  // namespace lurra_interpret::font::cmap
