// Unit tests of the ui command's own texts (the command itself is tested
// black-box in cli_test.cpp).
#include <gtest/gtest.h>

#include <cerrno>

#include "ui.h"

namespace {

using dovel_platform::SystemError;

TEST(UiReplyRead, TimeoutIsReportedAsTimeout) {
    // The 40-second receive timeout comes back from recv as EAGAIN.
    EXPECT_EQ(dovel_cli::ui::reply_read_failure(SystemError::os(EAGAIN)),
              "Connection timed out (os error 110)");
    EXPECT_EQ(dovel_cli::ui::reply_read_failure(SystemError::os(EWOULDBLOCK)),
              "Connection timed out (os error 110)");
    EXPECT_EQ(dovel_cli::ui::reply_read_failure(SystemError::os(ECONNRESET)),
              SystemError::os(ECONNRESET).message());
    EXPECT_EQ(dovel_cli::ui::reply_read_failure(SystemError::text("line too long")),
              "line too long");
}

}  // namespace
