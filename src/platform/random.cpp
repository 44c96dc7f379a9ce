/*
 * Fills a buffer by looping over getrandom, which may deliver fewer bytes than asked.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace dovel_platform {

std::expected<void, std::string> secure_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            // A signal interrupted the call before it delivered bytes, so the same remainder is
            // requested again.
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        done += static_cast<std::size_t>(got);
    }
    return {};
}

}  // namespace dovel_platform
