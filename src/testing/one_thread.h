// Test-only: outside programs started within a scope get OMP_THREAD_LIMIT=1.
// tesseract 5.3 run directly on a 300 dpi page then took a third of the
// processor time it takes without it, even on one processor (1.9 s against
// 7.3 s on a busy machine); the words it reads are the same.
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
