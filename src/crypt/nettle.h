// Nettle, the cryptographic library behind the security handler's digests
// and ciphers, opened the first time one is asked for rather than when the
// program starts: most jobs on unencrypted files never need it. It is small
// (a few hundred kilobytes, with few relocations), so an encrypted file's job
// pays little for loading it.
#pragma once

#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

namespace dovel_crypt::nettle {

// The library's entry points used here, each with its declared type.
struct Functions {
    decltype(&::nettle_aes128_set_encrypt_key) aes128_set_encrypt_key;
    decltype(&::nettle_aes128_set_decrypt_key) aes128_set_decrypt_key;
    decltype(&::nettle_aes128_decrypt) aes128_decrypt;
    decltype(&::nettle_aes256_set_encrypt_key) aes256_set_encrypt_key;
    decltype(&::nettle_aes256_set_decrypt_key) aes256_set_decrypt_key;
    decltype(&::nettle_aes256_decrypt) aes256_decrypt;
    decltype(&::nettle_cbc_aes128_encrypt) cbc_aes128_encrypt;
    decltype(&::nettle_cbc_aes256_encrypt) cbc_aes256_encrypt;
    decltype(&::nettle_cbc_decrypt) cbc_decrypt;
    decltype(&::nettle_arcfour_set_key) arcfour_set_key;
    decltype(&::nettle_arcfour_crypt) arcfour_crypt;
    decltype(&::nettle_md5_init) md5_init;
    decltype(&::nettle_md5_update) md5_update;
    decltype(&::nettle_md5_digest) md5_digest;
    decltype(&::nettle_sha1_init) sha1_init;
    decltype(&::nettle_sha1_update) sha1_update;
    decltype(&::nettle_sha1_digest) sha1_digest;
    decltype(&::nettle_sha224_init) sha224_init;
    decltype(&::nettle_sha224_digest) sha224_digest;
    decltype(&::nettle_sha256_init) sha256_init;
    decltype(&::nettle_sha256_update) sha256_update;
    decltype(&::nettle_sha256_digest) sha256_digest;
    decltype(&::nettle_sha384_init) sha384_init;
    decltype(&::nettle_sha384_digest) sha384_digest;
    decltype(&::nettle_sha512_init) sha512_init;
    decltype(&::nettle_sha512_update) sha512_update;
    decltype(&::nettle_sha512_digest) sha512_digest;
};

// Opens the library on the first call (thread-safe) and keeps it for the
// life of the process. Throws std::bad_alloc when it cannot be opened or
// lacks one of the functions, as a failed allocation of a context would.
const Functions& functions();

}  // namespace dovel_crypt::nettle
