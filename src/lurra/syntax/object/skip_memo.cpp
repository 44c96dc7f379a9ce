/*
 * Remembers where skipped values end, in a vector sorted by start that find searches by halving,
 * while scope guards set the thread's current memo and restore the previous one.
 */
#include "lurra/syntax/object/skip_memo.h"

#include <algorithm>

namespace lurra_syntax::object {

namespace {

thread_local SkipMemo* current_memo = nullptr;

}  // namespace

SkipMemoScope::SkipMemoScope(SkipMemo& memo) : previous_(current_memo) { current_memo = &memo; }
SkipMemoScope::~SkipMemoScope() { current_memo = previous_; }

SkipMemo* skip_memo() { return current_memo; }

std::optional<SkipMemo::Kept> SkipMemo::find(std::size_t start) const {
    auto it = std::lower_bound(kept_.begin(), kept_.end(), start,
                               [](const Kept& k, std::size_t s) { return k.start < s; });
    if (it == kept_.end() || it->start != start) return std::nullopt;
    ++hits_;
    return *it;
}

void SkipMemo::keep(const Kept& k) {
    if (kept_.size() >= KEPT_LIMIT) return;
    // Refusing starts that do not increase keeps the vector sorted, which the binary search needs.
    if (!kept_.empty() && kept_.back().start >= k.start) return;
    kept_.push_back(k);
}

}  // namespace lurra_syntax::object
