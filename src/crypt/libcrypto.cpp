#include "crypt/libcrypto.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <new>
#include <optional>

namespace dovel_crypt::libcrypto {
namespace {

#define DOVEL_STRINGIFY_(x) #x
#define DOVEL_STRINGIFY(x) DOVEL_STRINGIFY_(x)
// The shared object of the major version the headers describe.
constexpr const char* kLibrary = "libcrypto.so." DOVEL_STRINGIFY(OPENSSL_SHLIB_VERSION);
#undef DOVEL_STRINGIFY
#undef DOVEL_STRINGIFY_

template <class F>
bool bind(void* library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(library, name));
    return slot != nullptr;
}

std::optional<Functions> open_library() {
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    Functions f{};
    const bool complete = bind(library, "EVP_MD_fetch", f.EVP_MD_fetch) &&
                          bind(library, "EVP_MD_CTX_new", f.EVP_MD_CTX_new) &&
                          bind(library, "EVP_MD_CTX_free", f.EVP_MD_CTX_free) &&
                          bind(library, "EVP_DigestInit_ex2", f.EVP_DigestInit_ex2) &&
                          bind(library, "EVP_DigestUpdate", f.EVP_DigestUpdate) &&
                          bind(library, "EVP_DigestFinal_ex", f.EVP_DigestFinal_ex) &&
                          bind(library, "EVP_CIPHER_fetch", f.EVP_CIPHER_fetch) &&
                          bind(library, "EVP_CIPHER_CTX_new", f.EVP_CIPHER_CTX_new) &&
                          bind(library, "EVP_CIPHER_CTX_free", f.EVP_CIPHER_CTX_free) &&
                          bind(library, "EVP_CIPHER_CTX_set_padding", f.EVP_CIPHER_CTX_set_padding) &&
                          bind(library, "EVP_CipherInit_ex2", f.EVP_CipherInit_ex2) &&
                          bind(library, "EVP_CipherUpdate", f.EVP_CipherUpdate) &&
                          bind(library, "RAND_bytes", f.RAND_bytes);
    // The library stays open either way: its handle is never released.
    if (!complete) return std::nullopt;
    return f;
}

}  // namespace

const Functions& functions() {
    static const std::optional<Functions> loaded = open_library();
    if (!loaded) throw std::bad_alloc();
    return *loaded;
}

}  // namespace dovel_crypt::libcrypto
