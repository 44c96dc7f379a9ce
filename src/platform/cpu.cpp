#include "platform/cpu.h"

#include <unistd.h>

namespace dovel_platform {

unsigned processor_count() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (n <= 0) return 0;
    return static_cast<unsigned>(n);
}

}  // namespace dovel_platform
