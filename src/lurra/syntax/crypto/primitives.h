// The digests and ciphers of the standard security handler, over src/crypt's
// libcrypto wrappers, with this reader's own rules for key lengths, partial
// blocks and padding.
//
// Mapping of names: `sha512::calculate_with_initial_values` is offered as
// the two digests it serves, `sha512::calculate` and `sha384::calculate`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace dovel_crypt::aes_cbc {
class Cipher;
}

namespace lurra_syntax::crypto {

using ByteView = std::span<const std::uint8_t>;

namespace md5 {
std::array<std::uint8_t, 16> calculate(ByteView data);
}
namespace sha256 {
std::array<std::uint8_t, 32> calculate(ByteView data);
}
namespace sha384 {
std::array<std::uint8_t, 48> calculate(ByteView data);
}
namespace sha512 {
std::array<std::uint8_t, 64> calculate(ByteView data);
}

namespace rc4 {
// Data XOR the keystream of `key` (encryption and decryption alike).
std::vector<std::uint8_t> apply(ByteView key, ByteView data);
}

namespace aes {

// An expanded AES key of one size: 16 bytes (AES-128) or 32 bytes (AES-256).
class AESCipher {
public:
    // Nothing unless the key has exactly `key_size` bytes (16 or 32).
    static std::optional<AESCipher> make(ByteView key, std::size_t key_size);
    AESCipher(AESCipher&&) noexcept;
    AESCipher& operator=(AESCipher&&) noexcept;
    ~AESCipher();

    // CBC decryption of the whole 16-byte blocks of `data` (a trailing
    // partial block is ignored); with `unpad`, a well-formed padding of 1 to
    // 16 equal bytes is dropped, anything else is kept.
    std::vector<std::uint8_t> decrypt_cbc(ByteView data, const std::array<std::uint8_t, 16>& iv,
                                          bool unpad) const;
    // CBC encryption without padding; `data` has a multiple of 16 bytes.
    std::vector<std::uint8_t> encrypt_cbc(ByteView data, const std::array<std::uint8_t, 16>& iv) const;

private:
    AESCipher() = default;
    std::unique_ptr<dovel_crypt::aes_cbc::Cipher> cipher_;
};

}  // namespace aes

}  // namespace lurra_syntax::crypto
