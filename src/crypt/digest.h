// MD5 and SHA-2 digests over libcrypto, with the algorithms fetched once per
// process and contexts that can be reused across many digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypt/secure.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace dovel_crypt::digest {

enum class Algo : std::uint8_t { Md5, Sha256, Sha384, Sha512 };

inline constexpr std::size_t kMaxDigest = 64;

constexpr std::size_t size_of(Algo algo) {
    switch (algo) {
        case Algo::Md5:
            return 16;
        case Algo::Sha256:
            return 32;
        case Algo::Sha384:
            return 48;
        case Algo::Sha512:
            return 64;
    }
    return 0;
}

// An incremental digest; `start` may be called again to reuse the context.
class Hasher {
  public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    Hasher& start(Algo algo);
    Hasher& add(std::span<const std::uint8_t> bytes);
    Hasher& add(const void* bytes, std::size_t n);
    // Writes size_of(algo) bytes to `out`.
    void finish(std::uint8_t* out);

  private:
    EVP_MD_CTX* ctx_;
};

// One-shot MD5 and SHA-256 into wiped buffers.
SecretArray<16> md5(std::span<const std::uint8_t> bytes);
SecretArray<32> sha256(std::span<const std::uint8_t> bytes);

}  // namespace dovel_crypt::digest
