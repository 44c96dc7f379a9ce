/*
 * Both constructors save the calling thread's processor mask and narrow it to one processor, which
 * threads and programs started later inherit. The destructor restores the mask only if the
 * narrowing succeeded.
 */
#include "testing/one_processor.h"

namespace dovel_testing {

OneProcessor::OneProcessor(std::size_t index) {
    if (::sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    const int count = CPU_COUNT(&old_);
    if (count <= 0) return;
    int k = static_cast<int>(index % static_cast<std::size_t>(count));
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        // Only permitted processors count k down: with 2, 5 and 7 permitted, index 4 gives k = 1,
        // which passes 2 and picks 5.
        if (!CPU_ISSET(cpu, &old_) || k-- > 0) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        set_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
        return;
    }
}

OneProcessor::OneProcessor() {
    const int now = ::sched_getcpu();
    if (now < 0 || now >= CPU_SETSIZE) return;
    if (::sched_getaffinity(0, sizeof old_, &old_) != 0 || !CPU_ISSET(now, &old_)) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(now, &one);
    set_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
}

OneProcessor::~OneProcessor() {
    if (set_) ::sched_setaffinity(0, sizeof old_, &old_);
}

}  // namespace dovel_testing
