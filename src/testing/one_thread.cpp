#include "testing/one_thread.h"

#include <cstdlib>

namespace dovel_testing {

namespace {
constexpr const char* kLimit = "OMP_THREAD_LIMIT";
}

OneThread::OneThread() {
    if (const char* v = std::getenv(kLimit)) old_ = v;
    ::setenv(kLimit, "1", 1);
}

OneThread::~OneThread() {
    if (old_)
        ::setenv(kLimit, old_->c_str(), 1);
    else
        ::unsetenv(kLimit);
}

}  // namespace dovel_testing
