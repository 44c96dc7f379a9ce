// The heap of a test program that links dovel_heap_count: its global
// allocation functions are replaced by ones that count every allocation and
// the live bytes, so a test can show how much a piece of code holds at once,
// or that it allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dovel_testing::heap {

// Allocations through the global operator new so far.
std::size_t allocations();

// Bytes allocated through the global operator new and not yet freed.
std::int64_t live_bytes();

// The peak of live bytes above the level when the meter was made (one meter
// at a time: making one starts the peak again).
class PeakMeter {
public:
    PeakMeter();
    std::int64_t peak() const;

private:
    std::int64_t base_;
};

}  // namespace dovel_testing::heap
