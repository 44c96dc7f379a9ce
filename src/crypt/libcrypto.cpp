#include "crypt/libcrypto.h"

#include <openssl/opensslv.h>

#include <atomic>
#include <new>
#include <optional>

#include "crypt/shared_library.h"

namespace dovel_crypt::libcrypto {
namespace {

// Every OpenSSL 3.x release keeps the binary interface of shared object
// version 3; the types bound below are those of the headers.
static_assert(OPENSSL_VERSION_MAJOR == 3, "the shared object name below belongs to OpenSSL 3");
constexpr const char* kLibrary = "libcrypto.so.3";

std::atomic<bool> g_loaded{false};

using shared_library::bind;

std::optional<Functions> open_library() {
    void* library = shared_library::open(kLibrary);
    if (library == nullptr) return std::nullopt;
    Functions f{};
    const bool complete = bind(library, "EVP_MD_fetch", f.md_fetch) &&
                          bind(library, "EVP_MD_free", f.md_free) &&
                          bind(library, "EVP_MD_get_size", f.md_get_size) &&
                          bind(library, "EVP_MD_CTX_new", f.md_ctx_new) &&
                          bind(library, "EVP_MD_CTX_free", f.md_ctx_free) &&
                          bind(library, "EVP_DigestInit_ex", f.digest_init_ex) &&
                          bind(library, "EVP_DigestUpdate", f.digest_update) &&
                          bind(library, "EVP_DigestFinal_ex", f.digest_final_ex) &&
                          bind(library, "ERR_get_error", f.err_get_error) &&
                          bind(library, "ERR_error_string_n", f.err_error_string_n) &&
                          bind(library, "ERR_clear_error", f.err_clear_error);
    // The library stays open either way: its handle is never released.
    if (!complete) return std::nullopt;
    g_loaded.store(true, std::memory_order_release);
    return f;
}

}  // namespace

const Functions& functions() {
    static const std::optional<Functions> table = open_library();
    if (!table) throw std::bad_alloc();
    return *table;
}

bool loaded() {
    return g_loaded.load(std::memory_order_acquire);
}

}  // namespace dovel_crypt::libcrypto
