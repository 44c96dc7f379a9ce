#include "cos/parse_memo.h"

#include <iterator>

#include "cos/parser.h"

namespace dovel_cos::parser {

namespace {

std::uint64_t key(ParseMemo::Kind kind, std::size_t pos) { return static_cast<std::uint64_t>(pos) * 2 + kind; }

bool stops(ParseMemo::Kind kind, std::span<const std::uint8_t> data, std::size_t i) {
    const std::uint8_t b = data[i];
    if (kind == ParseMemo::kArray) return b == ']';
    return b == '/' || (b == '>' && i + 1 < data.size() && data[i + 1] == '>');
}

}  // namespace

std::optional<ParseMemo::Known> ParseMemo::find(Kind kind, std::size_t pos, std::uint32_t depth,
                                                std::uint64_t count) const {
    if (records_.empty()) return std::nullopt;
    auto it = records_.find(key(kind, pos));
    if (it == records_.end()) return std::nullopt;
    const Record& r = it->second;
    // Met the depth limit: only the same depth takes the same path.
    // Never met it: any depth up to the remembered one does.
    if (r.limited ? depth != r.depth : depth > r.depth) return std::nullopt;
    if (r.objects > kMaxObjects - count) return std::nullopt;
    const auto& [error, end] = failures_[r.failure];
    return Known{&error, end, r.objects, r.limited};
}

void ParseMemo::pass(Kind kind, std::size_t pos, std::uint32_t depth, std::uint64_t count) {
    if (points_.size() < kMaxOpenPoints) points_.push_back(Point{pos, count, limit_events, depth, kind});
}

void ParseMemo::settle(std::size_t mark, const CosError* error, std::size_t end, std::uint64_t count) {
    // Failures for the object limit depend on what came before the
    // container: not remembered.
    if (error && count <= kMaxObjects && mark < points_.size()) {
        // Nested containers failing together share one failure, stored once
        // a record refers to it.
        const bool known = !failures_.empty() && failures_.back().second == end && failures_.back().first == *error;
        if (!known && failures_.size() >= kMaxPositions) {
            points_.resize(mark);
            return;
        }
        const auto failure = static_cast<std::uint32_t>(known ? failures_.size() - 1 : failures_.size());
        bool used = false;
        for (std::size_t i = mark; i < points_.size(); ++i) {
            const Point& p = points_[i];
            const Record fresh{failure, p.depth, count - p.count, limit_events != p.limits};
            auto it = records_.find(key(p.kind, p.pos));
            if (it == records_.end()) {
                if (records_.size() >= kMaxPositions) continue;
                records_.emplace(key(p.kind, p.pos), fresh);
                used = true;
                continue;
            }
            // Keep the record that serves the most depths.
            Record& old = it->second;
            if (old.limited || (!fresh.limited && fresh.depth > old.depth)) {
                old = fresh;
                used = true;
            }
        }
        if (used && !known) failures_.emplace_back(*error, end);
    }
    points_.resize(mark);
}

std::size_t ParseMemo::scan(Kind kind, std::span<const std::uint8_t> data, std::size_t pos) {
    auto& runs = runs_[kind];
    const std::size_t run_count = runs_[kArray].size() + runs_[kDict].size();
    const std::size_t n = data.size();
    std::size_t i = pos;
    // The first run starting after `i`, and whether one before covers it.
    auto next = runs.upper_bound(i);
    if (next != runs.begin()) {
        const auto& [first, run] = *std::prev(next);
        if (i <= run.last) return run.stop;
    }
    new_runs_.clear();
    std::size_t run_start = i;
    std::size_t stop;
    for (;;) {
        while (i < n) {
            const std::uint8_t b = data[i];
            if (is_whitespace(b)) {
                ++i;
            } else if (b == '%') {
                // A comment ends the run; the next starts at its line end.
                if (run_count + new_runs_.size() < kMaxRuns) new_runs_.emplace_back(run_start, i);
                while (i < n && data[i] != '\r' && data[i] != '\n') ++i;
                run_start = i;
            } else {
                break;
            }
        }
        while (next != runs.end() && next->second.last < i) ++next;
        if (next != runs.end() && next->first <= i) {
            stop = next->second.stop;
            if (i > run_start) new_runs_.emplace_back(run_start, i - 1);
            break;
        }
        if (i >= n || stops(kind, data, i)) {
            stop = i;
            new_runs_.emplace_back(run_start, i);
            break;
        }
        ++i;
    }
    for (std::size_t k = 0; k < new_runs_.size() && run_count + k < kMaxRuns; ++k)
        runs.emplace(new_runs_[k].first, Run{new_runs_[k].second, stop});
    return stop;
}

}  // namespace dovel_cos::parser
