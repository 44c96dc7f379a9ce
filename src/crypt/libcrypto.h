// OpenSSL 3's libcrypto, the cryptographic library of the signature layer,
// opened the first time a signing or validation job asks for it rather than
// when the program starts: with its providers it costs about 3.4 MB of
// resident memory, which jobs that never sign or validate do not pay. It is
// set up without the system's configuration file, so that no machine's
// settings change what a signature check finds.
//
// The table grows with the signature layer; today it holds the message
// digests (the default provider's SHA-1, SHA-2 with SHA-512/224 and /256,
// SHA-3 and RIPEMD-160), big-number arithmetic (the RSA public operation,
// brainpoolP512r1), the elliptic-curve groups of ECDSA verification,
// Ed25519 verification, RSA private keys (loading, PKCS #1 v1.5 signing,
// generation and PKCS #8 encoding), HMAC, PBKDF2, the block ciphers of
// digital ID files (AES, triple DES, and RC2 from the legacy provider loaded
// into a library context of the signature layer's own) and the error queue.
#pragma once

#include <openssl/err.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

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
    decltype(&::BN_new) bn_new;
    decltype(&::BN_free) bn_free;
    decltype(&::BN_bin2bn) bn_bin2bn;
    decltype(&::BN_bn2binpad) bn_bn2binpad;
    decltype(&::BN_num_bits) bn_num_bits;
    decltype(&::BN_cmp) bn_cmp;
    decltype(&::BN_is_zero) bn_is_zero;
    decltype(&::BN_is_odd) bn_is_odd;
    decltype(&::BN_is_bit_set) bn_is_bit_set;
    decltype(&::BN_set_word) bn_set_word;
    decltype(&::BN_copy) bn_copy;
    decltype(&::BN_sub) bn_sub;
    decltype(&::BN_add) bn_add;
    decltype(&::BN_value_one) bn_value_one;
    decltype(&::BN_CTX_new) bn_ctx_new;
    decltype(&::BN_CTX_free) bn_ctx_free;
    decltype(&::BN_mod_exp) bn_mod_exp;
    decltype(&::BN_mod_inverse) bn_mod_inverse;
    decltype(&::BN_mod_mul) bn_mod_mul;
    decltype(&::BN_mod_add) bn_mod_add;
    decltype(&::BN_mod_sub) bn_mod_sub;
    decltype(&::BN_mod_add_quick) bn_mod_add_quick;
    decltype(&::BN_mod_sub_quick) bn_mod_sub_quick;
    decltype(&::BN_mod_sqr) bn_mod_sqr;
    decltype(&::BN_nnmod) bn_nnmod;
    decltype(&::BN_rshift) bn_rshift;
    decltype(&::BN_mod_sqrt) bn_mod_sqrt;
    decltype(&::EC_GROUP_new_by_curve_name) ec_group_new_by_curve_name;
    decltype(&::EC_GROUP_free) ec_group_free;
    decltype(&::EC_GROUP_get0_order) ec_group_get0_order;
    decltype(&::EC_GROUP_get_curve) ec_group_get_curve;
    decltype(&::EC_POINT_new) ec_point_new;
    decltype(&::EC_POINT_free) ec_point_free;
    decltype(&::EC_POINT_mul) ec_point_mul;
    decltype(&::EC_POINT_is_on_curve) ec_point_is_on_curve;
    decltype(&::EC_POINT_is_at_infinity) ec_point_is_at_infinity;
    decltype(&::EC_POINT_set_affine_coordinates) ec_point_set_affine_coordinates;
    decltype(&::EC_POINT_get_affine_coordinates) ec_point_get_affine_coordinates;
    decltype(&::EC_POINT_set_compressed_coordinates) ec_point_set_compressed_coordinates;
    decltype(&::EVP_PKEY_new_raw_public_key) pkey_new_raw_public_key;
    decltype(&::EVP_PKEY_free) pkey_free;
    decltype(&::d2i_PUBKEY) d2i_pubkey;
    decltype(&::EVP_DigestVerifyInit) digest_verify_init;
    decltype(&::EVP_DigestVerify) digest_verify;
    decltype(&::BN_set_flags) bn_set_flags;
    decltype(&::BN_clear_free) bn_clear_free;
    decltype(&::d2i_AutoPrivateKey) d2i_auto_private_key;
    decltype(&::d2i_PrivateKey) d2i_private_key;
    decltype(&::EVP_PKEY_get_base_id) pkey_get_base_id;
    decltype(&::EVP_PKEY_get_bits) pkey_get_bits;
    decltype(&::EVP_PKEY_get_size) pkey_get_size;
    decltype(&::EVP_PKEY_CTX_new) pkey_ctx_new;
    decltype(&::EVP_PKEY_CTX_new_id) pkey_ctx_new_id;
    decltype(&::EVP_PKEY_CTX_free) pkey_ctx_free;
    decltype(&::EVP_PKEY_pairwise_check) pkey_pairwise_check;
    decltype(&::EVP_DigestSignInit) digest_sign_init;
    decltype(&::EVP_DigestSign) digest_sign;
    decltype(&::EVP_PKEY_CTX_set_rsa_padding) pkey_ctx_set_rsa_padding;
    decltype(&::EVP_PKEY_keygen_init) pkey_keygen_init;
    decltype(&::EVP_PKEY_CTX_set_rsa_keygen_bits) pkey_ctx_set_rsa_keygen_bits;
    decltype(&::EVP_PKEY_keygen) pkey_keygen;
    decltype(&::EVP_PKEY2PKCS8) pkey2pkcs8;
    decltype(&::i2d_PKCS8_PRIV_KEY_INFO) i2d_pkcs8_priv_key_info;
    decltype(&::PKCS8_PRIV_KEY_INFO_free) pkcs8_priv_key_info_free;
    decltype(&::EVP_MAC_fetch) mac_fetch;
    decltype(&::EVP_MAC_CTX_new) mac_ctx_new;
    decltype(&::EVP_MAC_CTX_free) mac_ctx_free;
    decltype(&::EVP_MAC_CTX_set_params) mac_ctx_set_params;
    decltype(&::EVP_MAC_init) mac_init;
    decltype(&::EVP_MAC_update) mac_update;
    decltype(&::EVP_MAC_final) mac_final;
    decltype(&::OSSL_PARAM_construct_utf8_string) param_construct_utf8_string;
    decltype(&::OSSL_PARAM_construct_end) param_construct_end;
    decltype(&::BN_MONT_CTX_new) bn_mont_ctx_new;
    decltype(&::BN_MONT_CTX_set) bn_mont_ctx_set;
    decltype(&::BN_MONT_CTX_free) bn_mont_ctx_free;
    decltype(&::BN_mod_exp_mont_consttime) bn_mod_exp_mont_consttime;
    decltype(&::PKCS5_PBKDF2_HMAC) pkcs5_pbkdf2_hmac;
    decltype(&::EVP_CIPHER_fetch) cipher_fetch;
    decltype(&::EVP_CIPHER_free) cipher_free;
    decltype(&::EVP_CIPHER_CTX_new) cipher_ctx_new;
    decltype(&::EVP_CIPHER_CTX_free) cipher_ctx_free;
    decltype(&::EVP_CipherInit_ex2) cipher_init_ex2;
    decltype(&::EVP_CipherUpdate) cipher_update;
    decltype(&::EVP_CIPHER_CTX_set_padding) cipher_ctx_set_padding;
    decltype(&::OSSL_PARAM_construct_size_t) param_construct_size_t;
    decltype(&::OSSL_LIB_CTX_new) lib_ctx_new;
    decltype(&::OSSL_PROVIDER_load) provider_load;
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
