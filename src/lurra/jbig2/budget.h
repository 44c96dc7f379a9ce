// The work budget that pays for every piece of JBIG2 decoding before it is
// done, and the retained-bitmap count that bounds what stored segment
// results keep alive.
#pragma once

#include <cstdint>

#include "lurra/jbig2/error.h"

namespace lurra_jbig2 {

// Units charged per input byte by `charge_reading`.
inline constexpr std::uint64_t kUnitsPerInputByte = 4;
// The most units one decode may use, whatever the caller's budget.
inline constexpr std::uint64_t kMaxDecodeWork = std::uint64_t(1) << 30;
// The most 32-bit words that stored segment results may keep alive.
inline constexpr std::uint64_t kMaxRetainedWords = 16'777'304;
// What every stored result adds to the retained count besides its words.
inline constexpr std::uint64_t kRetainedPerResult = 32;
// What a stored bitmap adds besides its data words.
inline constexpr std::uint64_t kRetainedPerBitmap = 12;

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

inline DecodeError work_error() {
    return DecodeError::overflow(error::Overflow::Work);
}

// Takes `units` from the budget; a short budget fails with "a stream asks
// for too much decoding work" and is left as it was.
inline Status charge(std::uint64_t& budget, std::uint64_t units) {
    if (budget < units) return error::fail(work_error());
    budget -= units;
    return {};
}

// Charges 4 units per input byte; a short budget is set to 0.
Status charge_reading(std::uint64_t& budget, std::uint64_t bytes);

// Adds a stored result of `words` words (32 more for the entry) to the
// retained count, saturating; a new count above the limit fails with "the
// segments retain too many bitmaps" (the count stays raised: the caller then
// drops the result and the decode ends).
Status retain(std::uint64_t& count, std::uint64_t words);

// The room left under the retained limit.
inline std::uint64_t retained_room(std::uint64_t count) {
    return count >= kMaxRetainedWords ? 0 : kMaxRetainedWords - count;
}

}  // namespace lurra_jbig2
