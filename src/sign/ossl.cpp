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
    const EVP_MD* m = fetched[n].load(std::memory_order_acquire);
    if (m != nullptr) return m;
    std::lock_guard lock(fetching);
    m = fetched[n].load(std::memory_order_relaxed);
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
