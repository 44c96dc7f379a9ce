/*
 * Implements the two charges that change their counter even on failure: a short budget drops to 0,
 * a retained count stays raised.
 */
#include "lurra/jbig2/budget.h"

namespace lurra_jbig2 {

Status charge_reading(std::uint64_t& budget, std::uint64_t bytes) {
    // 2^62 bytes times 4 would wrap to 0 units and cost nothing.
    const std::uint64_t units =
        bytes >= (std::uint64_t(1) << 62) ? UINT64_MAX : bytes * kUnitsPerInputByte;
    if (budget < units) {
        budget = 0;
        return error::fail(work_error());
    }
    budget -= units;
    return {};
}

Status retain(std::uint64_t& count, std::uint64_t words) {
    count = sat_add(count, sat_add(words, kRetainedPerResult));
    if (count > kMaxRetainedWords)
        return error::fail(DecodeError::overflow(error::Overflow::Retained));
    return {};
}

}  // namespace lurra_jbig2
