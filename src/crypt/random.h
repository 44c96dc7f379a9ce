// Secure random bytes from the operating system's generator.
#pragma once

#include <cstdint>
#include <span>

namespace dovel_crypt::random {

// Fills `out` from the kernel's generator (getrandom, which waits only until
// the generator has been seeded once after boot). False when the generator
// cannot be used; `out` is then left partly written.
bool fill(std::span<std::uint8_t> out);

}  // namespace dovel_crypt::random
