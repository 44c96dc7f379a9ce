/*
 * Moves the shared state out of idle with one atomic compare-and-swap per call, so of a racing
 * send and cancel exactly one succeeds.
 */
#include "trelk/print/job.h"

namespace trelk_print {

Result<void> Cancel::start_sending() const {
    std::uint8_t expected = kIdle;
    // When the exchange fails, `expected` receives the state found, which the second test then
    // reads.
    if (state_->compare_exchange_strong(expected, kSending) || expected == kSending) return {};
    return std::unexpected(Error{"the print job was cancelled before anything was sent to the printer"});
}

bool Cancel::request() const {
    std::uint8_t expected = kIdle;
    return state_->compare_exchange_strong(expected, kRequested) || expected == kRequested;
}

}  // namespace trelk_print
