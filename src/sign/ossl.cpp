/*
 * Serves libcrypto objects to the signing code in two ways. Digests, the HMAC implementation and
 * curve groups sit in function-local statics and are returned as borrowed pointers that callers
 * must not free, while numbers and contexts are made per call and owned by the returned handle. A
 * null from the library becomes std::bad_alloc in both. The cached lookups also empty the error
 * queue first, so a later error_text does not report their failure.
 */
#include "sign/ossl.h"

#include <array>
#include <atomic>
#include <mutex>
#include <new>

namespace dovel_sign::ossl {
namespace {

// The default provider's names of the digests, by number.
constexpr std::array<const char*, keys::DigestAlg::kCount> kMdNames = {
    "SHA1",         "SHA2-224", "SHA2-256", "SHA2-384", "SHA2-512", "SHA2-512/224",
    "SHA2-512/256", "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512", "RIPEMD-160",
};

}  // namespace

const EVP_MD* md(keys::DigestAlg alg) {
    static std::array<std::atomic<const EVP_MD*>, keys::DigestAlg::kCount> fetched{};
    static std::mutex fetching;
    const std::size_t n = alg.number();
    // The acquire load pairs with the release store below, so once a digest is fetched, callers
    // get it without taking the mutex.
    const EVP_MD* m = fetched[n].load(std::memory_order_acquire);
    if (m != nullptr) return m;
    std::lock_guard lock(fetching);
    m = fetched[n].load(std::memory_order_relaxed);
    // Another thread may have fetched it while this one waited for the lock. A failed fetch stores
    // nothing, so the next call tries again.
    if (m == nullptr) {
        m = lib().md_fetch(nullptr, kMdNames[n], nullptr);
        if (m == nullptr) {
            lib().err_clear_error();
            throw std::bad_alloc();
        }
        fetched[n].store(m, std::memory_order_release);
    }
    return m;
}

const char* md_name(keys::DigestAlg alg) {
    return kMdNames[alg.number()];
}

EVP_MAC* hmac() {
    // Unlike in md, a failed fetch is kept: the initializer runs once, so a null result makes
    // later calls throw too.
    static EVP_MAC* const fetched = [] {
        EVP_MAC* m = lib().mac_fetch(nullptr, "HMAC", nullptr);
        if (m == nullptr) lib().err_clear_error();
        return m;
    }();
    if (fetched == nullptr) throw std::bad_alloc();
    return fetched;
}

Bn bn() {
    Bn b(lib().bn_new());
    if (!b) throw std::bad_alloc();
    return b;
}

Bn bn(std::span<const std::uint8_t> magnitude) {
    Bn b(lib().bn_bin2bn(magnitude.data(), static_cast<int>(magnitude.size()), nullptr));
    if (!b) throw std::bad_alloc();
    return b;
}

SecretBn secret_bn(std::span<const std::uint8_t> magnitude) {
    SecretBn b(lib().bn_bin2bn(magnitude.data(), static_cast<int>(magnitude.size()), nullptr));
    if (!b) throw std::bad_alloc();
    lib().bn_set_flags(b.get(), BN_FLG_CONSTTIME);
    return b;
}

SecretBn secret_bn() {
    SecretBn b(lib().bn_new());
    if (!b) throw std::bad_alloc();
    lib().bn_set_flags(b.get(), BN_FLG_CONSTTIME);
    return b;
}

BnCtx bn_ctx() {
    BnCtx c(lib().bn_ctx_new());
    if (!c) throw std::bad_alloc();
    return c;
}

std::vector<std::uint8_t> bn_bytes(const BIGNUM* b, std::size_t len) {
    std::vector<std::uint8_t> out(len);
    // Pads with leading zeros: the value 0x0102 with `len` 4 gives 00 00 01 02. A number too big
    // for `len` returns -1 and throws as well.
    if (lib().bn_bn2binpad(b, out.data(), static_cast<int>(len)) < 0) throw std::bad_alloc();
    return out;
}

// Slots fill from the front and id 0 marks a free one, so `nid` must not be 0. A ninth distinct
// curve finds no slot and throws.
const EC_GROUP* group(int nid) {
    // The curves verified through the library, at most a handful.
    static std::array<std::pair<std::atomic<int>, std::atomic<const EC_GROUP*>>, 8> made{};
    static std::mutex making;
    for (auto& [id, g] : made)
        if (id.load(std::memory_order_acquire) == nid) return g.load(std::memory_order_acquire);
    std::lock_guard lock(making);
    for (auto& [id, g] : made) {
        if (id.load(std::memory_order_relaxed) == nid) return g.load(std::memory_order_relaxed);
        if (id.load(std::memory_order_relaxed) == 0) {
            const EC_GROUP* made_now = lib().ec_group_new_by_curve_name(nid);
            if (made_now == nullptr) {
                lib().err_clear_error();
                throw std::bad_alloc();
            }
            // The pointer goes in before the id, because the lock-free scan trusts `g` as soon as
            // it sees a matching id.
            g.store(made_now, std::memory_order_release);
            id.store(nid, std::memory_order_release);
            return made_now;
        }
    }
    throw std::bad_alloc();
}

std::string error_text(const char* fallback) {
    std::string out;
    for (unsigned long code = lib().err_get_error(); code != 0; code = lib().err_get_error()) {
        char buf[256];
        lib().err_error_string_n(code, buf, sizeof buf);
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out.empty() ? std::string(fallback) : out;
}

}  // namespace dovel_sign::ossl
