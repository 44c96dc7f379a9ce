#include "platform/cpu.h"

#include <sched.h>
#include <unistd.h>

namespace dovel_platform {

// The C library answers by reading /sys each time; a run asks several times
// (each document's render pool, the save's display copy), so it reads once.
unsigned processor_count() {
    static const unsigned online = [] {
        const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        return n <= 0 ? 0u : static_cast<unsigned>(n);
    }();
    return online;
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
