// OpenSSL 3's libcrypto, the cryptographic library of the signature layer,
// opened the first time a signing or validation job asks for it rather than
// when the program starts: with its providers it costs about 3.4 MB of
// resident memory, which jobs that never sign or validate do not pay.
//
// The table grows with the signature layer; today it holds the message
// digests (the default provider's SHA-1, SHA-2 with SHA-512/224 and /256,
// SHA-3 and RIPEMD-160) and the error queue.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>

namespace dovel_crypt::libcrypto {

// The library's entry points used here, each with its declared type.
struct Functions {
    decltype(&::EVP_MD_fetch) md_fetch;
    decltype(&::EVP_MD_free) md_free;
    decltype(&::EVP_MD_get_size) md_get_size;
    decltype(&::EVP_MD_CTX_new) md_ctx_new;
    decltype(&::EVP_MD_CTX_free) md_ctx_free;
    decltype(&::EVP_DigestInit_ex) digest_init_ex;
    decltype(&::EVP_DigestUpdate) digest_update;
    decltype(&::EVP_DigestFinal_ex) digest_final_ex;
    decltype(&::ERR_get_error) err_get_error;
    decltype(&::ERR_error_string_n) err_error_string_n;
    decltype(&::ERR_clear_error) err_clear_error;
};

// Opens the library on the first call (thread-safe) and keeps it for the
// life of the process. Throws std::bad_alloc when it cannot be opened or
// lacks one of the functions, as a failed allocation of a context would.
const Functions& functions();

// Whether the library has been opened in this process (by functions()).
bool loaded();

}  // namespace dovel_crypt::libcrypto
