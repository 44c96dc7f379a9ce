// AES in CBC mode over nettle's block cipher, with the padding rules of the
// security handler done here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypt/secure.h"

namespace dovel_crypt::aes_cbc {

inline constexpr std::size_t kBlock = 16;
using Iv = std::array<std::uint8_t, kBlock>;

// An AES key ready for use: 32 bytes or more select AES-256 with the first
// 32; anything shorter selects AES-128 with the first min(length, 16) bytes
// followed by zeros. The key copy and the key schedules are wiped when the
// cipher is dropped.
class Cipher {
  public:
    explicit Cipher(std::span<const std::uint8_t> key);
    ~Cipher();
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    bool is_aes256() const { return key_.size() == 32; }

    // Replaces the key (same selection rule as the constructor).
    void rekey(std::span<const std::uint8_t> key);

    // CBC over whole blocks with a 16-byte IV: n must be a multiple of 16;
    // `in` and `out` may be the same buffer.
    void encrypt(const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out, std::size_t n);
    void decrypt(const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out, std::size_t n);

  private:
    // The schedule for one direction, made from key_ on its first use.
    const void* schedule(bool encrypting);

    // Room for nettle's AES-256 schedule (15 round keys), checked where the
    // schedules are made.
    static constexpr std::size_t kScheduleSize = 240;
    SecureBytes key_;
    alignas(16) std::uint8_t encrypt_schedule_[kScheduleSize];
    alignas(16) std::uint8_t decrypt_schedule_[kScheduleSize];
    bool have_encrypt_ = false;
    bool have_decrypt_ = false;
};

// Length of `aes_cbc_encrypt`'s result for n input bytes.
constexpr std::size_t encrypted_size(std::size_t n, bool pad) {
    return pad ? (n / kBlock + 1) * kBlock : (n + kBlock - 1) / kBlock * kBlock;
}

// Encrypts into `out` (resized to encrypted_size): with pad, PKCS #7 padding
// is added first; without, the data is completed with zeros to whole blocks.
template <class Out>
void encrypt_into(Cipher& cipher, const Iv& iv, std::span<const std::uint8_t> data, bool pad,
                  Out& out) {
    const std::size_t total = encrypted_size(data.size(), pad);
    out.assign(total, pad ? static_cast<std::uint8_t>(total - data.size()) : 0);
    std::copy(data.begin(), data.end(), out.begin());
    cipher.encrypt(iv.data(), out.data(), out.data(), total);
}

// Decrypts the whole blocks of `data` into `out` (a trailing partial block
// is ignored); with unpad, valid PKCS #7 padding is removed and anything
// else is kept whole. Never fails.
template <class Out>
void decrypt_into(Cipher& cipher, const Iv& iv, std::span<const std::uint8_t> data, bool unpad,
                  Out& out) {
    const std::size_t n = data.size() / kBlock * kBlock;
    out.resize(n);
    if (n == 0) return;
    cipher.decrypt(iv.data(), data.data(), out.data(), n);
    if (!unpad) return;
    const std::uint8_t last = out[n - 1];
    if (last < 1 || last > kBlock) return;
    for (std::size_t k = n - last; k < n; ++k)
        if (out[k] != last) return;
    out.resize(n - last);
}

std::vector<std::uint8_t> aes_cbc_encrypt(std::span<const std::uint8_t> key, const Iv& iv,
                                          std::span<const std::uint8_t> data, bool pad);
std::vector<std::uint8_t> aes_cbc_decrypt(std::span<const std::uint8_t> key, const Iv& iv,
                                          std::span<const std::uint8_t> data, bool unpad);

}  // namespace dovel_crypt::aes_cbc
