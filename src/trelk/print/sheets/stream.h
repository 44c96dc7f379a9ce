// Reading one indirect object at a file offset, and decoding stream data
// (Flate with PNG predictors) under the read's budget. Failures are absent
// results; the budget's `exhausted` flag tells a spent budget apart.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "trelk/print/sheets/budget.h"
#include "trelk/print/sheets/obj.h"

namespace trelk_print::sheets {

using Bytes = std::span<const std::uint8_t>;

// Remembers where the forward searches for "endstream" of one file ended, so
// that many streams without a usable /Length before one far "endstream" are
// not each searched to it again. The answers are those of a plain search.
class EndstreamSearch {
public:
    // The offset of the first "endstream" at or after `from`, if any.
    std::optional<std::uint64_t> find(Bytes data, std::uint64_t from);

private:
    // Search start -> first occurrence found (kNone: none to the end).
    std::map<std::uint64_t, std::uint64_t> known_;
};

struct Indirect {
    Obj object;
    // The stream data, a slice of the file; absent when "stream" did not follow.
    std::optional<Bytes> stream;
    // The object number of the header: the caller compares it with the one
    // it asked for (the generation is never compared).
    std::uint32_t number = 0;
};

// The indirect object whose header ("N G obj") starts at `offset`.
std::optional<Indirect> indirect(Bytes data, std::uint64_t offset, Budget& budget,
                                 EndstreamSearch* search = nullptr);

// A stream's decoded data: no filter, or one FlateDecode (Fl) with its PNG
// predictor. Output of one stream is at most kMaxStreamOutput bytes.
inline constexpr std::uint64_t kMaxStreamOutput = 16'777'216;
std::optional<std::vector<std::uint8_t>> decode(const Dict& dict, Bytes raw, Budget& budget);

struct Inflated {
    enum Outcome { Done, Limit, Damaged };
    Outcome outcome = Damaged;
    // Done: the output; Damaged: what was produced before the failure.
    std::vector<std::uint8_t> bytes;
};
// Inflates with (`zlib`) or without a zlib header, into at most `limit` bytes.
Inflated inflate(Bytes input, bool zlib, std::uint64_t limit);

// Undoes PNG row prediction (Predictor 10 and above); Predictor absent, not
// an integer or 1 leaves the data unchanged; other predictors fail.
std::optional<std::vector<std::uint8_t>> unpredict(Bytes data, const Dict* params, std::uint64_t limit);

}  // namespace trelk_print::sheets
