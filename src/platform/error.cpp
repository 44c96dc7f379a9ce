#include "platform/error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace dovel_platform {

SystemError SystemError::os(int code) {
    char buf[256];
    // The GNU strerror_r returns the message, which may not be in `buf`.
    const char* text = strerror_r(code, buf, sizeof buf);
    return SystemError(fmt::format("{} (os error {})", text, code), code);
}

SystemError SystemError::last() { return os(errno); }

SystemError SystemError::text(std::string message) { return SystemError(std::move(message), {}); }

SystemError SystemError::text(std::string message, int code) { return SystemError(std::move(message), code); }

}  // namespace dovel_platform
