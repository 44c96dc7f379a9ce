// What skipping literal strings under a nesting limit learnt about one
// buffer: for each "(" met, whether the string it opens closes within the
// limit, fails for nesting deeper than the limit, or runs to the end of the
// data; and where the longer closed ones end. Filled in one forward pass per
// unknown string, so a whole-buffer scan that checks a string at many
// places reads each byte a bounded number of times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace lurra_syntax::object::string {

class LiteralMemo {
public:
    enum class Outcome : std::uint8_t { Unknown, TooDeep, Unterminated, Closes };
    // Closed strings at least this long keep their end; shorter ones are
    // read again when met.
    static constexpr std::size_t KEPT_END_LENGTH = 64;

    LiteralMemo(std::span<const std::uint8_t> data, int limit) : data_(data), limit_(limit) {}

    bool covers(std::span<const std::uint8_t> data, int limit) const {
        return data.data() == data_.data() && data.size() == data_.size() && limit == limit_;
    }
    // The outcome of the string opened at `open` ("(" there), solving it
    // (and every string inside it) when unknown.
    Outcome outcome(std::size_t open);
    // The position after the ")" of a closed string, when kept.
    std::optional<std::size_t> end(std::size_t open) const;
    // Bytes read by the solving passes (a work count for tests).
    std::uint64_t bytes_read() const { return read_; }

private:
    Outcome get(std::size_t at) const;
    void set(std::size_t at, Outcome o);
    void solve(std::size_t open);

    std::span<const std::uint8_t> data_;
    int limit_;
    // Two bits a byte, made at the first string solved; zeroed by the
    // system, so that a large buffer's table takes pages only where strings
    // are met.
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t[], Free> outcomes_;
    std::unordered_map<std::size_t, std::size_t> ends_;
    std::uint64_t read_ = 0;
};

// While a guard lives, literal strings skipped on this thread under the
// nesting limit in force use `memo` for its buffer.
class LiteralMemoScope {
public:
    explicit LiteralMemoScope(LiteralMemo& memo);
    ~LiteralMemoScope();
    LiteralMemoScope(const LiteralMemoScope&) = delete;
    LiteralMemoScope& operator=(const LiteralMemoScope&) = delete;

private:
    LiteralMemo* previous_;
};

// The memo in force on this thread, if any.
LiteralMemo* literal_memo();

}  // namespace lurra_syntax::object::string

namespace lurra_syntax::xref {
// Bytes of literal strings the last repair scan on this thread read to learn
// where they end (a work count for tests and benchmarks).
extern thread_local std::uint64_t LAST_SCAN_STRING_BYTES;
}  // namespace lurra_syntax::xref
