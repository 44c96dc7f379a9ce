// Cryptographically secure random bytes from the operating system.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace dovel_platform {

// Fills `out` from the kernel's random source (getrandom). Fails with the
// system's error text when the source cannot deliver.
std::expected<void, std::string> secure_random(std::span<std::uint8_t> out);

}  // namespace dovel_platform
