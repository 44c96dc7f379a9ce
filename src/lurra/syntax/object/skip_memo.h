// Where the arrays and dictionaries skipped as values of a top-level object
// of one buffer end. The repair scan checks an object's body when it meets
// its header and then steps over the same dictionary key by key (and reads
// a catalog or trailer once more): the second and third walks take each
// value's end from here instead of skipping it again.
//
// Only successful skips are kept, each with whether it ran into the end of
// the data; a skip is a function of the buffer, the position, the nesting
// depth and the literal-string nesting limit, so a kept one answers for the
// same position at the same depth under the same limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lurra_syntax::object {

class SkipMemo {
public:
    // Kept skips at most: past it, skips are done again.
    static constexpr std::size_t KEPT_LIMIT = 65536;
    // The depth whose values are kept: those of a top-level object.
    static constexpr std::size_t KEPT_NESTING = 1;

    struct Kept {
        std::size_t start = 0;
        std::size_t end = 0;
        bool end_reached = false;
    };

    SkipMemo(std::span<const std::uint8_t> data, int literal_limit) : data_(data), literal_limit_(literal_limit) {}

    bool covers(std::span<const std::uint8_t> data, std::size_t nesting, int literal_limit) const {
        return nesting == KEPT_NESTING && data.data() == data_.data() && data.size() == data_.size() &&
               literal_limit == literal_limit_;
    }
    std::optional<Kept> find(std::size_t start) const;
    // Keeps a skip that started after every kept one (others are not kept).
    void keep(const Kept& k);
    // Forgets every kept skip (the scan moved on to another object).
    void clear() { kept_.clear(); }
    // Skips answered from the memo (a work count for tests and benchmarks).
    std::uint64_t hits() const { return hits_; }

private:
    std::span<const std::uint8_t> data_;
    int literal_limit_;
    std::vector<Kept> kept_;  // ascending starts
    mutable std::uint64_t hits_ = 0;
};

// While a guard lives, arrays and dictionaries skipped on this thread use
// `memo` where it covers them.
class SkipMemoScope {
public:
    explicit SkipMemoScope(SkipMemo& memo);
    ~SkipMemoScope();
    SkipMemoScope(const SkipMemoScope&) = delete;
    SkipMemoScope& operator=(const SkipMemoScope&) = delete;

private:
    SkipMemo* previous_;
};

// The memo in force on this thread, if any.
SkipMemo* skip_memo();

}  // namespace lurra_syntax::object

namespace lurra_syntax::xref {
// Skips of arrays and dictionaries the last repair scan on this thread took
// from its memo instead of doing again (a work count for tests and
// benchmarks).
extern thread_local std::uint64_t LAST_SCAN_SKIPS_REUSED;
// Dictionaries the last repair scan on this thread stepped into at the top
// level (a work count for tests and benchmarks).
extern thread_local std::uint64_t LAST_SCAN_DICTS_EXAMINED;
}  // namespace lurra_syntax::xref
