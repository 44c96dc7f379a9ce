// The signature layer's side of libcrypto (internal to dovel_sign: no
// public header includes it). Owning handles over the loaded table, the
// message digests fetched once each, and the text of libcrypto's error queue.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>
#include <string>

#include "crypt/libcrypto.h"
#include "sign/keys.h"

namespace dovel_sign::ossl {

inline const dovel_crypt::libcrypto::Functions& lib() {
    return dovel_crypt::libcrypto::functions();
}

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { lib().md_ctx_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

struct BnFree {
    void operator()(BIGNUM* b) const { lib().bn_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
// A number that holds a secret (a scalar, a nonce): cleared when freed and
// marked for the library's constant-time paths.
struct SecretBnFree {
    void operator()(BIGNUM* b) const { lib().bn_clear_free(b); }
};
using SecretBn = std::unique_ptr<BIGNUM, SecretBnFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { lib().pkey_ctx_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
struct BnCtxFree {
    void operator()(BN_CTX* c) const { lib().bn_ctx_free(c); }
};
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
struct PointFree {
    void operator()(EC_POINT* p) const { lib().ec_point_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointFree>;
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { lib().pkey_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A new number (zero); throws std::bad_alloc when none can be made.
Bn bn();
// A big-endian magnitude as a number.
Bn bn(std::span<const std::uint8_t> magnitude);
BnCtx bn_ctx();
// A secret big-endian magnitude as a number; throws std::bad_alloc when none
// can be made.
SecretBn secret_bn(std::span<const std::uint8_t> magnitude);
SecretBn secret_bn();
// `b` big-endian in exactly `len` bytes (it must fit).
std::vector<std::uint8_t> bn_bytes(const BIGNUM* b, std::size_t len);

// The group of a named curve (an OpenSSL NID), made once and kept for the
// process; throws std::bad_alloc when the library lacks it.
const EC_GROUP* group(int nid);

// The implementation of a digest, fetched from the default provider on
// first use and kept for the process. Throws std::bad_alloc when the
// library lacks it (as for a library that cannot be opened).
const EVP_MD* md(keys::DigestAlg alg);
// The default provider's name of a digest ("SHA2-256").
const char* md_name(keys::DigestAlg alg);
// The HMAC implementation, fetched once and kept for the process; throws
// std::bad_alloc when the library lacks it.
EVP_MAC* hmac();

struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { lib().mac_ctx_free(c); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;
struct MontCtxFree {
    void operator()(BN_MONT_CTX* c) const { lib().bn_mont_ctx_free(c); }
};
using MontCtx = std::unique_ptr<BN_MONT_CTX, MontCtxFree>;

// The texts of libcrypto's queued errors, joined by "; " (the queue is
// emptied); `fallback` when it holds none.
std::string error_text(const char* fallback);

}  // namespace dovel_sign::ossl
