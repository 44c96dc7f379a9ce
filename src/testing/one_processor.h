// Test-only: keeping this process, and the programs it starts, on one
// processor for a scope.
#pragma once

#include <sched.h>

#include <cstddef>

namespace dovel_testing {

// Pins the process to the `index`-th processor it may run on (modulo their
// count) and restores its processors when dropped. Outside programs that
// spread their work over every processor (tesseract) then use one thread.
class OneProcessor {
public:
    explicit OneProcessor(std::size_t index);
    // The processor the calling thread runs on now: checks started side by
    // side then usually keep to different processors (a fixed index would
    // put two of them on one processor while another stays idle).
    OneProcessor();
    ~OneProcessor();
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t old_{};
    bool set_ = false;
};

}  // namespace dovel_testing
