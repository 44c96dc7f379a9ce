// OpenSSL's libcrypto, opened the first time a digest, a cipher or random
// bytes are asked for rather than when the program starts. Most jobs on
// unencrypted files never need it, and mapping and relocating it costs more
// processor time than a small file's whole text extraction.
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace dovel_crypt::libcrypto {

// The library's entry points used here, each with its declared type.
struct Functions {
    decltype(&::EVP_MD_fetch) EVP_MD_fetch;
    decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new;
    decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free;
    decltype(&::EVP_DigestInit_ex2) EVP_DigestInit_ex2;
    decltype(&::EVP_DigestUpdate) EVP_DigestUpdate;
    decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex;
    decltype(&::EVP_CIPHER_fetch) EVP_CIPHER_fetch;
    decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
    decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
    decltype(&::EVP_CIPHER_CTX_set_padding) EVP_CIPHER_CTX_set_padding;
    decltype(&::EVP_CipherInit_ex2) EVP_CipherInit_ex2;
    decltype(&::EVP_CipherUpdate) EVP_CipherUpdate;
    decltype(&::RAND_bytes) RAND_bytes;
};

// Opens the library on the first call (thread-safe) and keeps it for the
// life of the process. Throws std::bad_alloc when it cannot be opened or
// lacks one of the functions, as a failed algorithm fetch does.
const Functions& functions();

}  // namespace dovel_crypt::libcrypto
