/*
 * Checks the offset under two zones set through TZ, then restores the variable.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

TEST(LocalUtcOffset, FollowsTheTimeZone) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(dovel_platform::local_utc_offset(0), 0);
    ::setenv("TZ", "IST-5:30", 1);  // POSIX form: +05:30, no zone files needed
    ::tzset();
    // POSIX counts west as positive, so -5:30 is east: 5 * 3600 + 30 * 60 = 19800.
    EXPECT_EQ(dovel_platform::local_utc_offset(1700000000), 19800);
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace
