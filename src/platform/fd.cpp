/*
 * Advances past what each write accepts: 10 bytes taken as 4, then 6, leave done at 10 and return
 * 0.
 */
#include "platform/fd.h"

#include <cerrno>

namespace dovel_platform {

int write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Without this exit, a descriptor accepting nothing would loop forever.
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace dovel_platform
