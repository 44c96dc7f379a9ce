// Test-only: outside programs started within a scope run their OpenMP work
// on one thread (OMP_THREAD_LIMIT=1). tesseract otherwise starts a thread per
// processor whose waiting spins: with several checks at once on a small
// machine a page took four times the processor time of a one-thread run. The
// words it reads do not depend on the number of threads.
#pragma once

#include <optional>
#include <string>

namespace dovel_testing {

class OneThread {
public:
    OneThread();
    ~OneThread();
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace dovel_testing
