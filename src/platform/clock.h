// The local time zone's offset from UTC.
#pragma once

#include <cstdint>

namespace dovel_platform {

// Seconds east of UTC of the local time zone at the given instant (seconds
// since 1970-01-01 00:00 UTC); 0 when the zone can't be read.
std::int64_t local_utc_offset(std::int64_t unix_seconds);

}  // namespace dovel_platform
