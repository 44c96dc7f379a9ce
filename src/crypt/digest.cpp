#include "crypt/digest.h"

#include <new>

#include "crypt/libcrypto.h"

namespace dovel_crypt::digest {
namespace {

// The algorithm objects are fetched once and kept for the life of the
// process; an implicit fetch on every digest costs more than a short MD5.
EVP_MD* fetch(const char* name) {
    EVP_MD* md = libcrypto::functions().EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) throw std::bad_alloc();
    return md;
}

const EVP_MD* md_of(Algo algo) {
    static EVP_MD* const md5 = fetch("MD5");
    static EVP_MD* const sha256 = fetch("SHA2-256");
    static EVP_MD* const sha384 = fetch("SHA2-384");
    static EVP_MD* const sha512 = fetch("SHA2-512");
    switch (algo) {
        case Algo::Md5:
            return md5;
        case Algo::Sha256:
            return sha256;
        case Algo::Sha384:
            return sha384;
        case Algo::Sha512:
            return sha512;
    }
    return sha256;
}

}  // namespace

Hasher::Hasher() : ctx_(libcrypto::functions().EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) throw std::bad_alloc();
}

Hasher::~Hasher() {
    libcrypto::functions().EVP_MD_CTX_free(ctx_);
}

Hasher& Hasher::start(Algo algo) {
    libcrypto::functions().EVP_DigestInit_ex2(ctx_, md_of(algo), nullptr);
    return *this;
}

Hasher& Hasher::add(std::span<const std::uint8_t> bytes) {
    return add(bytes.data(), bytes.size());
}

Hasher& Hasher::add(const void* bytes, std::size_t n) {
    if (n > 0) libcrypto::functions().EVP_DigestUpdate(ctx_, bytes, n);
    return *this;
}

void Hasher::finish(std::uint8_t* out) {
    unsigned int len = 0;
    libcrypto::functions().EVP_DigestFinal_ex(ctx_, out, &len);
}

SecretArray<16> md5(std::span<const std::uint8_t> bytes) {
    SecretArray<16> out;
    Hasher().start(Algo::Md5).add(bytes).finish(out.data());
    return out;
}

SecretArray<32> sha256(std::span<const std::uint8_t> bytes) {
    SecretArray<32> out;
    Hasher().start(Algo::Sha256).add(bytes).finish(out.data());
    return out;
}

}  // namespace dovel_crypt::digest
