#include "lurra/syntax/object/literal_memo.h"

#include <algorithm>
#include <deque>
#include <new>

namespace lurra_syntax::object::string {

namespace {

thread_local LiteralMemo* current_memo = nullptr;

}  // namespace

LiteralMemoScope::LiteralMemoScope(LiteralMemo& memo) : previous_(current_memo) { current_memo = &memo; }
LiteralMemoScope::~LiteralMemoScope() { current_memo = previous_; }

LiteralMemo* literal_memo() { return current_memo; }

LiteralMemo::Outcome LiteralMemo::get(std::size_t at) const {
    if (!outcomes_) return Outcome::Unknown;
    return static_cast<Outcome>((outcomes_[at / 4] >> (2 * (at % 4))) & 3);
}

void LiteralMemo::set(std::size_t at, Outcome o) {
    std::uint8_t& cell = outcomes_[at / 4];
    const unsigned shift = 2 * (at % 4);
    cell = static_cast<std::uint8_t>((cell & ~(3u << shift)) | (static_cast<unsigned>(o) << shift));
}

LiteralMemo::Outcome LiteralMemo::outcome(std::size_t open) {
    if (open >= data_.size()) return Outcome::Unterminated;
    if (get(open) == Outcome::Unknown) solve(open);
    return get(open);
}

std::optional<std::size_t> LiteralMemo::end(std::size_t open) const {
    auto it = ends_.find(open);
    if (it == ends_.end()) return std::nullopt;
    return it->second;
}

// One pass from `open` to where its string closes (or the end of the data),
// keeping a stack of the strings open inside it. A string's depth is one
// more than its deepest inner string; past the limit it fails. The stack
// holds at most `limit` strings: an older one under that many is already too
// deep, so it is settled and dropped, and only counted for its ")".
void LiteralMemo::solve(std::size_t open) {
    if (!outcomes_) {
        outcomes_.reset(static_cast<std::uint8_t*>(std::calloc(data_.size() / 4 + 1, 1)));
        if (!outcomes_) throw std::bad_alloc();
    }
    struct Frame {
        std::size_t open;
        int deepest;  // of its inner strings, at most limit + 1
    };
    const std::size_t cap = static_cast<std::size_t>(std::max(limit_, 1));
    std::deque<Frame> stack{{open, 0}};
    std::size_t dropped = 0;
    const std::uint8_t* d = data_.data();
    const std::size_t n = data_.size();
    std::size_t i = open + 1;
    const auto settle = [&](const Frame& f, Outcome o) {
        if (get(f.open) == Outcome::Unknown) set(f.open, o);
    };
    while (i < n && (!stack.empty() || dropped > 0)) {
        const std::uint8_t b = d[i++];
        if (b == '\\') {
            if (i >= n) break;
            ++i;
        } else if (b == '(') {
            stack.push_back({i - 1, 0});
            if (stack.size() > cap) {
                settle(stack.front(), Outcome::TooDeep);
                stack.pop_front();
                ++dropped;
            }
        } else if (b == ')') {
            if (stack.empty()) {
                --dropped;
                continue;
            }
            const Frame f = stack.back();
            stack.pop_back();
            const int depth = f.deepest + 1;
            if (depth > limit_) {
                settle(f, Outcome::TooDeep);
            } else {
                settle(f, Outcome::Closes);
                if (i - f.open >= KEPT_END_LENGTH) ends_.emplace(f.open, i);
            }
            if (!stack.empty()) stack.back().deepest = std::min(std::max(stack.back().deepest, depth), limit_ + 1);
        }
    }
    read_ += i - open;
    // Left open at the end of the data: too deep when an inner string was,
    // otherwise unterminated.
    for (const Frame& f : stack) settle(f, f.deepest + 1 > limit_ ? Outcome::TooDeep : Outcome::Unterminated);
}

}  // namespace lurra_syntax::object::string
