#include "crypt/random.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace dovel_crypt::random {

bool fill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint64_t seed64() {
    std::uint64_t value = 0;
    if (fill({reinterpret_cast<std::uint8_t*>(&value), sizeof value})) return value;
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace dovel_crypt::random
