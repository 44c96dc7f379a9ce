/*
 * Keeps cross-reference entries sorted by object number and folds one section's entries into
 * another. Numbers arriving in ascending order go straight to the sorted rows, others are staged
 * until the next read settles them, so even a const read may rewrite the rows and invalidate
 * iterators. A merge takes only numbers the receiver lacks, so the newer section has to be the
 * receiver.
 */
#include "carbel/xref.h"

#include <algorithm>
#include <stdexcept>

namespace carbel::xref {

XrefEntries::const_iterator XrefEntries::find(std::uint32_t number) const {
    const auto& r = settled();
    auto it = std::lower_bound(r.begin(), r.end(), number, [](const Row& x, std::uint32_t n) { return x.first < n; });
    return it != r.end() && it->first == number ? it : r.end();
}

const XrefEntry& XrefEntries::at(std::uint32_t number) const {
    auto it = find(number);
    if (it == end()) throw std::out_of_range("XrefEntries::at");
    return it->second;
}

void XrefEntries::insert_or_assign(std::uint32_t number, XrefEntry entry) {
    // Both shortcuts need an empty staging list. With rows ending at 9 and 5 and 12 staged, a
    // second 12 written straight to the rows would lose to the older staged 12 when settling.
    if (staged_.empty()) {
        if (rows_.empty() || rows_.back().first < number) {
            rows_.emplace_back(number, entry);
            return;
        }
        if (rows_.back().first == number) {
            rows_.back().second = entry;
            return;
        }
    }
    staged_.emplace_back(number, entry);
}

void XrefEntries::settle() const {
    if (staged_.empty()) return;
    // Later insertions win: keep the last of each number.
    std::stable_sort(staged_.begin(), staged_.end(), [](const Row& a, const Row& b) { return a.first < b.first; });
    std::vector<Row> out;
    out.reserve(rows_.size() + staged_.size());
    auto a = rows_.begin();
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        // The stable sort keeps equal numbers in insertion order, so skipping all but the last of
        // a run keeps the newest: staged 5a, 7, 5b leaves 5b, 7.
        if (i + 1 < staged_.size() && staged_[i + 1].first == staged_[i].first) continue;
        const Row& b = staged_[i];
        while (a != rows_.end() && a->first < b.first) out.push_back(*a++);
        if (a != rows_.end() && a->first == b.first) ++a;
        out.push_back(b);
    }
    out.insert(out.end(), a, rows_.end());
    rows_ = std::move(out);
    staged_.clear();
    staged_.shrink_to_fit();
}

void XrefEntries::merge_absent(const XrefEntries& other, const std::vector<std::uint32_t>* hidden) {
    settle();
    const auto& theirs = other.settled();
    if (theirs.empty()) return;
    std::vector<Row> out;
    out.reserve(rows_.size() + theirs.size());
    auto a = rows_.begin();
    for (const Row& b : theirs) {
        while (a != rows_.end() && a->first < b.first) out.push_back(*a++);
        if (a != rows_.end() && a->first == b.first) continue;  // present wins
        if (hidden && std::binary_search(hidden->begin(), hidden->end(), b.first)) continue;
        out.push_back(b);
    }
    out.insert(out.end(), a, rows_.end());
    rows_ = std::move(out);
}

void Xref::insert(std::uint32_t number, XrefEntry entry) {
    entries.insert_or_assign(number, entry);
    // The largest number has no successor in 32 bits, so size stops at UINT32_MAX instead of
    // wrapping to 0.
    const std::uint32_t next = number == UINT32_MAX ? UINT32_MAX : number + 1;
    size = std::max(size, next);
}

void Xref::merge(Xref&& other) {
    entries.merge_absent(other.entries, nullptr);
    other.entries.clear();
}

void Xref::merge(Xref&& other, const std::vector<std::uint32_t>& hidden) {
    entries.merge_absent(other.entries, &hidden);
    other.entries.clear();
}

void settle_freed(Xref& section) {
    auto& f = section.freed;
    // This order is what the binary search over `hidden` in merge_absent relies on.
    std::sort(f.begin(), f.end());
    f.erase(std::unique(f.begin(), f.end()), f.end());
    std::erase_if(f, [&](std::uint32_t n) { return section.entries.contains(n); });
}

}  // namespace carbel::xref
