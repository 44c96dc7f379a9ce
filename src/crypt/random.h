// Secure random bytes from the operating system's generator.
#pragma once

#include <cstdint>
#include <span>

namespace dovel_crypt::random {

// Fills `out` from the kernel's generator (getrandom, which waits only until
// the generator has been seeded once after boot). False when the generator
// cannot be used; `out` is then left partly written.
bool fill(std::span<std::uint8_t> out);

// A random value for keys and seeds that need no secrecy beyond one process
// (hash keys, fresh identifiers): from the kernel's generator, which costs a
// fraction of a microsecond, where `std::random_device` asks the processor
// what it supports at each construction (tens of microseconds under a
// hypervisor that traps the question); from `std::random_device` only where
// the kernel's generator cannot be used.
std::uint64_t seed64();

}  // namespace dovel_crypt::random
