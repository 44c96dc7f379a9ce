// The work budget of one read of a document, shared by every lexer, stream
// decoding and object-stream load of that read. Limits are inclusive: a
// counter may reach its limit but not pass it. Once `exhausted` is set,
// every budgeted operation fails for the rest of the read.
#pragma once

#include <algorithm>
#include <cstdint>

namespace trelk_print::sheets {

class Lexer;

struct Budget {
    static constexpr std::uint64_t kMaxEntries = 500'000;     // cross-reference and object-stream entries announced
    static constexpr std::uint64_t kMaxDecoded = 33'554'432;  // bytes produced by stream decoding
    static constexpr std::uint64_t kMaxObjects = 250'000;     // objects parsed
    static constexpr std::uint64_t kMaxBytes = 16'777'216;    // source bytes charged by the lexers

    std::uint64_t entries = 0;
    std::uint64_t decoded = 0;
    std::uint64_t objects = 0;
    std::uint64_t bytes = 0;
    bool exhausted = false;

    // Adds a finished lexer's counts; false (with `exhausted` set where a
    // limit is the cause) when the lexer exceeded its own limits, the budget
    // is spent or the sums would pass a limit.
    bool parsed(const Lexer& lexer);
    // Whether every counter is still within its limit.
    bool holds() const {
        return entries <= kMaxEntries && decoded <= kMaxDecoded && objects <= kMaxObjects && bytes <= kMaxBytes;
    }
    // The limits of a lexer that reads a document object or a classic
    // cross-reference section: what one object may use, within what is left.
    std::uint64_t lexer_objects() const;
    std::uint64_t lexer_bytes() const;
};

}  // namespace trelk_print::sheets
