#include "platform/cpu.h"

#include <sched.h>
#include <unistd.h>

namespace dovel_platform {

unsigned processor_count() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (n <= 0) return 0;
    return static_cast<unsigned>(n);
}

unsigned usable_processor_count() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int n = CPU_COUNT(&allowed);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return processor_count();
}

}  // namespace dovel_platform
