// MD5, SHA-1 and SHA-2 digests over nettle, with contexts that can be reused across
// many digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypt/secure.h"

namespace dovel_crypt::digest {

enum class Algo : std::uint8_t { Md5, Sha256, Sha384, Sha512, Sha1, Sha224 };

inline constexpr std::size_t kMaxDigest = 64;

constexpr std::size_t size_of(Algo algo) {
    switch (algo) {
        case Algo::Md5:
            return 16;
        case Algo::Sha1:
            return 20;
        case Algo::Sha224:
            return 28;
        case Algo::Sha256:
            return 32;
        case Algo::Sha384:
            return 48;
        case Algo::Sha512:
            return 64;
    }
    return 0;
}

// An incremental digest; `start` may be called again to reuse the context
// (a new one starts as MD5). Its state is wiped when it is dropped.
class Hasher {
  public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    Hasher& start(Algo algo);
    // Takes over another context's algorithm and running state (a keyed
    // HMAC state reused for many messages, for instance).
    Hasher& copy_from(const Hasher& other);
    Hasher& add(std::span<const std::uint8_t> bytes);
    Hasher& add(const void* bytes, std::size_t n);
    // Writes size_of(algo) bytes to `out`.
    void finish(std::uint8_t* out);

  private:
    // Room for the largest of nettle's digest states (SHA-512's), checked
    // where the states are used.
    static constexpr std::size_t kStateSize = 224;
    alignas(8) std::uint8_t state_[kStateSize];
    Algo algo_ = Algo::Md5;
};

// One-shot MD5 and SHA-256 into wiped buffers.
SecretArray<16> md5(std::span<const std::uint8_t> bytes);
SecretArray<32> sha256(std::span<const std::uint8_t> bytes);

}  // namespace dovel_crypt::digest
