// The password hash and file-key recovery of revisions 5 and 6 (AES-256).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "crypt/secure.h"
#include "crypt/types.h"

namespace dovel_crypt {

inline constexpr std::size_t kR6CheckSize = 48;  // /O and /U: hash, validation salt, key salt
inline constexpr std::size_t kR6KeySize = 32;    // /OE, /UE and the file key
inline constexpr std::size_t kR6SaltSize = 8;

// The revision 5 hash (one SHA-256) or the revision 6 hash (SHA-256, -384
// and -512 rounds over AES-128-CBC output) of a password, an 8-byte salt and
// extra bytes (the first 48 bytes of /U for the owner, nothing for the user).
SecretArray<32> hash_r6(std::int64_t r, std::span<const std::uint8_t> password,
                        std::span<const std::uint8_t> salt, std::span<const std::uint8_t> extra);

// The 32-byte file key when the password is the owner (or user) password,
// none when it does not match, or an error for short /O, /U, /OE or /UE.
std::expected<std::optional<SecureBytes>, CryptError> key_r6(const EncryptDict& dict,
                                                             std::span<const std::uint8_t> password,
                                                             bool owner);

}  // namespace dovel_crypt
