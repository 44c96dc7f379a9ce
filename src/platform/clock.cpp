/*
 * Has the C library break the instant into local time and returns the offset in force at that
 * instant.
 */
#include "platform/clock.h"

#include <ctime>

namespace dovel_platform {

std::int64_t local_utc_offset(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

}  // namespace dovel_platform
