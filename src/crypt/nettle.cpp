#include "crypt/nettle.h"

#include <nettle/version.h>

#include <new>
#include <optional>

#include "crypt/shared_library.h"

namespace dovel_crypt::nettle {
namespace {

// Nettle 3.6 and every later 3.x release keep the binary interface of
// shared object version 8; the types bound below are those of the headers.
static_assert(NETTLE_VERSION_MAJOR == 3 && NETTLE_VERSION_MINOR >= 6,
              "the shared object name below belongs to nettle 3.6 and later 3.x releases");
constexpr const char* kLibrary = "libnettle.so.8";

using shared_library::bind;

std::optional<Functions> open_library() {
    void* library = shared_library::open(kLibrary);
    if (library == nullptr) return std::nullopt;
    Functions f{};
#define DOVEL_BIND(name) bind(library, "nettle_" #name, f.name)
    const bool complete =
        DOVEL_BIND(aes128_set_encrypt_key) && DOVEL_BIND(aes128_set_decrypt_key) &&
        DOVEL_BIND(aes128_decrypt) && DOVEL_BIND(aes256_set_encrypt_key) &&
        DOVEL_BIND(aes256_set_decrypt_key) && DOVEL_BIND(aes256_decrypt) &&
        DOVEL_BIND(cbc_aes128_encrypt) && DOVEL_BIND(cbc_aes256_encrypt) &&
        DOVEL_BIND(cbc_decrypt) && DOVEL_BIND(arcfour_set_key) && DOVEL_BIND(arcfour_crypt) &&
        DOVEL_BIND(md5_init) && DOVEL_BIND(md5_update) && DOVEL_BIND(md5_digest) &&
        DOVEL_BIND(sha1_init) && DOVEL_BIND(sha1_update) && DOVEL_BIND(sha1_digest) &&
        DOVEL_BIND(sha224_init) && DOVEL_BIND(sha224_digest) && DOVEL_BIND(sha256_init) && DOVEL_BIND(sha256_update) && DOVEL_BIND(sha256_digest) &&
        DOVEL_BIND(sha384_init) && DOVEL_BIND(sha384_digest) && DOVEL_BIND(sha512_init) &&
        DOVEL_BIND(sha512_update) && DOVEL_BIND(sha512_digest);
#undef DOVEL_BIND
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

}  // namespace dovel_crypt::nettle
