/*
 * Computes MD5, SHA-1 and SHA-2 digests by handing a raw byte buffer to nettle as whichever
 * context the chosen algorithm needs. A caller selects the algorithm with start, feeds data
 * through add and collects the result with finish; copy_from can replace the first step. The
 * stored algorithm decides how the buffer is read, so buffer and algorithm have to change
 * together.
 */
#include "crypt/digest.h"

#include "crypt/nettle.h"

#include <cstring>

namespace dovel_crypt::digest {
namespace {

// The contexts live inside a 224-byte buffer aligned to 8, so a nettle build with larger or
// stricter contexts must fail here rather than overrun the buffer at run time.
static_assert(sizeof(sha1_ctx) <= 224 && alignof(sha1_ctx) <= 8 && sizeof(md5_ctx) <= 224 && sizeof(sha256_ctx) <= 224 && sizeof(sha512_ctx) <= 224 &&
              alignof(md5_ctx) <= 8 && alignof(sha256_ctx) <= 8 && alignof(sha512_ctx) <= 8);

template <class Ctx>
Ctx* as(std::uint8_t* state) {
    return reinterpret_cast<Ctx*>(state);
}

}  // namespace

Hasher::Hasher() {
    // Starting at once means add and finish find an initialised context even if the caller never
    // calls start.
    start(Algo::Md5);
}

Hasher::~Hasher() {
    wipe(state_, sizeof state_);
}

Hasher& Hasher::start(Algo algo) {
    const nettle::Functions& lib = nettle::functions();
    algo_ = algo;
    switch (algo) {
        case Algo::Md5:
            lib.md5_init(as<md5_ctx>(state_));
            break;
        case Algo::Sha1:
            lib.sha1_init(as<sha1_ctx>(state_));
            break;
        // SHA-224 shares SHA-256's context type and differs in its initial values; SHA-384 relates
        // to SHA-512 in the same way.
        case Algo::Sha224:
            lib.sha224_init(as<sha256_ctx>(state_));
            break;
        case Algo::Sha256:
            lib.sha256_init(as<sha256_ctx>(state_));
            break;
        case Algo::Sha384:
            lib.sha384_init(as<sha512_ctx>(state_));
            break;
        case Algo::Sha512:
            lib.sha512_init(as<sha512_ctx>(state_));
            break;
    }
    return *this;
}

Hasher& Hasher::copy_from(const Hasher& other) {
    // nettle's contexts are plain data: a byte copy is a copy of the state.
    std::memcpy(state_, other.state_, sizeof state_);
    algo_ = other.algo_;
    return *this;
}

Hasher& Hasher::add(std::span<const std::uint8_t> bytes) {
    return add(bytes.data(), bytes.size());
}

Hasher& Hasher::add(const void* bytes, std::size_t n) {
    // An empty span may carry a null pointer, which therefore does not reach nettle.
    if (n == 0) return *this;
    const nettle::Functions& lib = nettle::functions();
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    switch (algo_) {
        case Algo::Md5:
            lib.md5_update(as<md5_ctx>(state_), n, data);
            break;
        case Algo::Sha1:
            lib.sha1_update(as<sha1_ctx>(state_), n, data);
            break;
        case Algo::Sha224:
        case Algo::Sha256:
            lib.sha256_update(as<sha256_ctx>(state_), n, data);
            break;
        case Algo::Sha384:
        case Algo::Sha512:
            lib.sha512_update(as<sha512_ctx>(state_), n, data);
            break;
    }
    return *this;
}

// nettle's digest calls also reset the context, so the running state is gone afterwards; use
// copy_from beforehand to keep it.
void Hasher::finish(std::uint8_t* out) {
    const nettle::Functions& lib = nettle::functions();
    switch (algo_) {
        case Algo::Md5:
            lib.md5_digest(as<md5_ctx>(state_), size_of(algo_), out);
            break;
        case Algo::Sha1:
            lib.sha1_digest(as<sha1_ctx>(state_), size_of(algo_), out);
            break;
        case Algo::Sha224:
            lib.sha224_digest(as<sha256_ctx>(state_), size_of(algo_), out);
            break;
        case Algo::Sha256:
            lib.sha256_digest(as<sha256_ctx>(state_), size_of(algo_), out);
            break;
        case Algo::Sha384:
            lib.sha384_digest(as<sha512_ctx>(state_), size_of(algo_), out);
            break;
        case Algo::Sha512:
            lib.sha512_digest(as<sha512_ctx>(state_), size_of(algo_), out);
            break;
    }
}

SecretArray<16> md5(std::span<const std::uint8_t> bytes) {
    SecretArray<16> out;
    // The temporary lives until the end of this statement, so the digest is written before the
    // state is wiped.
    Hasher().start(Algo::Md5).add(bytes).finish(out.data());
    return out;
}

SecretArray<32> sha256(std::span<const std::uint8_t> bytes) {
    SecretArray<32> out;
    Hasher().start(Algo::Sha256).add(bytes).finish(out.data());
    return out;
}

}  // namespace dovel_crypt::digest
