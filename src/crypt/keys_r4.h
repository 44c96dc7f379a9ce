// File keys and check values of revisions 2 to 4 (RC4 and AES-128 with MD5
// key derivation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypt/secure.h"
#include "crypt/types.h"

namespace dovel_crypt {

// Key length in bytes: 5 for revision 2, else the bit length clamped to 40
// to 128 and divided by 8.
std::size_t key_length_r4(std::int64_t r, std::int64_t length);

// The file key of a password (padded here) for revisions 2 to 4.
SecureBytes file_key_r4(const EncryptDict& dict, std::span<const std::uint8_t> id,
                        std::span<const std::uint8_t> password);

// The 32-byte /U value of a file key.
std::vector<std::uint8_t> u_value_r4(std::int64_t r, std::span<const std::uint8_t> id,
                                     std::span<const std::uint8_t> key);

// The file key when `password` is the user password, else none.
std::optional<SecureBytes> user_key_r4(const EncryptDict& dict, std::span<const std::uint8_t> id,
                                       std::span<const std::uint8_t> password);

// The RC4 key that protects /O, from the owner password bytes.
SecureBytes owner_rc4_key(std::int64_t r, std::int64_t length,
                          std::span<const std::uint8_t> password);

// RC4 over `data` in place with the key, then (for revision 3 and later)
// passes with the key's bytes XORed with each value of `from`..`to`
// (inclusive, counting up or down).
void rc4_passes(std::span<const std::uint8_t> key, std::span<std::uint8_t> data, int from, int to);

}  // namespace dovel_crypt
