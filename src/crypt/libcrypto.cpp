/*
 * Opens the OpenSSL 3 library at run time and fills a table of function pointers that callers use
 * instead of linking to it. The first call of functions() runs open_library, which opens the
 * library, initialises it and then binds every entry; the outcome, table or failure, is kept in a
 * static for all later calls. A separate atomic flag lets loaded() answer without causing the
 * library to be opened. The order inside open_library matters: initialisation has to come before
 * any other use of the library.
 */
#include "crypt/libcrypto.h"

#include <openssl/crypto.h>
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
// The name carries the version number, so the loader looks for the binary interface that the
// headers describe. A plain libcrypto.so might be absent where only the run-time package is
// installed, or belong to another major version.
constexpr const char* kLibrary = "libcrypto.so.3";

// Goes from false to true at most once, after every function has been bound, and is never reset.
// It is kept apart from the table because looking at the table would mean running its initialiser,
// which opens the library.
std::atomic<bool> g_loaded{false};

using shared_library::bind;

// Gives the complete table or nothing; a partly filled one never leaves this function. Nothing is
// returned when the library cannot be opened, when its initialisation fails, or when a single name
// is missing. The caller cannot tell these cases apart.
std::optional<Functions> open_library() {
    void* library = shared_library::open(kLibrary);
    if (library == nullptr) return std::nullopt;
    // Set up before any other call, which would set the library up with its
    // defaults: the system's configuration file (OPENSSL_CONF) is not read.
    // Nothing here takes a setting from it, and what it may set (default
    // properties that no provider loaded here answers, providers loaded at
    // start) would change what a verification finds or make every digest
    // fail; reading it also brought in about 0.5 MiB more of the library's
    // code.
    decltype(&::OPENSSL_init_crypto) init = nullptr;
    // The order of the two tests matters: init is still null if the bind fails, and the || then
    // keeps it from being called. OPENSSL_init_crypto returns 1 on success, so any other value
    // gives up here, before the table is begun.
    if (!bind(library, "OPENSSL_init_crypto", init) || init(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1)
        return std::nullopt;
    // The braces set every pointer to null, so a field without a bind line below would be null
    // rather than hold a random address.
    Functions f{};
    // The chain stops at the first name that is missing, and every name is required: a library
    // without one of the signing functions is refused even for a job that only wants a digest. A
    // field added to Functions needs its own line here; without it the field stays null while
    // complete can still be true. Take care that name and field match. The compiler cannot notice
    // a swap between functions of the same type, such as BN_mod_add_quick and BN_mod_sub_quick,
    // and the arithmetic would then be wrong without any error.
    const bool complete = bind(library, "EVP_MD_fetch", f.md_fetch) &&
                          bind(library, "EVP_MD_free", f.md_free) &&
                          bind(library, "EVP_MD_get_size", f.md_get_size) &&
                          bind(library, "EVP_MD_CTX_new", f.md_ctx_new) &&
                          bind(library, "EVP_MD_CTX_free", f.md_ctx_free) &&
                          bind(library, "EVP_DigestInit_ex", f.digest_init_ex) &&
                          bind(library, "EVP_DigestUpdate", f.digest_update) &&
                          bind(library, "EVP_DigestFinal_ex", f.digest_final_ex) &&
                          bind(library, "BN_new", f.bn_new) &&
                          bind(library, "BN_free", f.bn_free) &&
                          bind(library, "BN_bin2bn", f.bn_bin2bn) &&
                          bind(library, "BN_bn2binpad", f.bn_bn2binpad) &&
                          bind(library, "BN_num_bits", f.bn_num_bits) &&
                          bind(library, "BN_cmp", f.bn_cmp) &&
                          bind(library, "BN_is_zero", f.bn_is_zero) &&
                          bind(library, "BN_is_odd", f.bn_is_odd) &&
                          bind(library, "BN_is_bit_set", f.bn_is_bit_set) &&
                          bind(library, "BN_set_word", f.bn_set_word) &&
                          bind(library, "BN_copy", f.bn_copy) &&
                          bind(library, "BN_sub", f.bn_sub) &&
                          bind(library, "BN_add", f.bn_add) &&
                          bind(library, "BN_value_one", f.bn_value_one) &&
                          bind(library, "BN_CTX_new", f.bn_ctx_new) &&
                          bind(library, "BN_CTX_free", f.bn_ctx_free) &&
                          bind(library, "BN_mod_exp", f.bn_mod_exp) &&
                          bind(library, "BN_mod_inverse", f.bn_mod_inverse) &&
                          bind(library, "BN_mod_mul", f.bn_mod_mul) &&
                          bind(library, "BN_mod_add", f.bn_mod_add) &&
                          bind(library, "BN_mod_sub", f.bn_mod_sub) &&
                          bind(library, "BN_mod_add_quick", f.bn_mod_add_quick) &&
                          bind(library, "BN_mod_sub_quick", f.bn_mod_sub_quick) &&
                          bind(library, "BN_mod_sqr", f.bn_mod_sqr) &&
                          bind(library, "BN_nnmod", f.bn_nnmod) &&
                          bind(library, "BN_rshift", f.bn_rshift) &&
                          bind(library, "BN_mod_sqrt", f.bn_mod_sqrt) &&
                          bind(library, "EC_GROUP_new_by_curve_name", f.ec_group_new_by_curve_name) &&
                          bind(library, "EC_GROUP_free", f.ec_group_free) &&
                          bind(library, "EC_GROUP_get0_order", f.ec_group_get0_order) &&
                          bind(library, "EC_GROUP_get_curve", f.ec_group_get_curve) &&
                          bind(library, "EC_POINT_new", f.ec_point_new) &&
                          bind(library, "EC_POINT_free", f.ec_point_free) &&
                          bind(library, "EC_POINT_mul", f.ec_point_mul) &&
                          bind(library, "EC_POINT_is_on_curve", f.ec_point_is_on_curve) &&
                          bind(library, "EC_POINT_is_at_infinity", f.ec_point_is_at_infinity) &&
                          bind(library, "EC_POINT_set_affine_coordinates", f.ec_point_set_affine_coordinates) &&
                          bind(library, "EC_POINT_get_affine_coordinates", f.ec_point_get_affine_coordinates) &&
                          bind(library, "EC_POINT_set_compressed_coordinates", f.ec_point_set_compressed_coordinates) &&
                          bind(library, "EVP_PKEY_new_raw_public_key", f.pkey_new_raw_public_key) &&
                          bind(library, "EVP_PKEY_free", f.pkey_free) &&
                          bind(library, "d2i_PUBKEY", f.d2i_pubkey) &&
                          bind(library, "EVP_DigestVerifyInit", f.digest_verify_init) &&
                          bind(library, "EVP_DigestVerify", f.digest_verify) &&
                          bind(library, "BN_set_flags", f.bn_set_flags) &&
                          bind(library, "BN_clear_free", f.bn_clear_free) &&
                          bind(library, "d2i_AutoPrivateKey", f.d2i_auto_private_key) &&
                          bind(library, "d2i_PrivateKey", f.d2i_private_key) &&
                          bind(library, "EVP_PKEY_get_base_id", f.pkey_get_base_id) &&
                          bind(library, "EVP_PKEY_get_bits", f.pkey_get_bits) &&
                          bind(library, "EVP_PKEY_get_size", f.pkey_get_size) &&
                          bind(library, "EVP_PKEY_CTX_new", f.pkey_ctx_new) &&
                          bind(library, "EVP_PKEY_CTX_new_id", f.pkey_ctx_new_id) &&
                          bind(library, "EVP_PKEY_CTX_free", f.pkey_ctx_free) &&
                          bind(library, "EVP_PKEY_pairwise_check", f.pkey_pairwise_check) &&
                          bind(library, "EVP_DigestSignInit", f.digest_sign_init) &&
                          bind(library, "EVP_DigestSign", f.digest_sign) &&
                          bind(library, "EVP_PKEY_CTX_set_rsa_padding", f.pkey_ctx_set_rsa_padding) &&
                          bind(library, "EVP_PKEY_keygen_init", f.pkey_keygen_init) &&
                          bind(library, "EVP_PKEY_CTX_set_rsa_keygen_bits", f.pkey_ctx_set_rsa_keygen_bits) &&
                          bind(library, "EVP_PKEY_keygen", f.pkey_keygen) &&
                          bind(library, "EVP_PKEY2PKCS8", f.pkey2pkcs8) &&
                          bind(library, "i2d_PKCS8_PRIV_KEY_INFO", f.i2d_pkcs8_priv_key_info) &&
                          bind(library, "PKCS8_PRIV_KEY_INFO_free", f.pkcs8_priv_key_info_free) &&
                          bind(library, "EVP_MAC_fetch", f.mac_fetch) &&
                          bind(library, "EVP_MAC_CTX_new", f.mac_ctx_new) &&
                          bind(library, "EVP_MAC_CTX_free", f.mac_ctx_free) &&
                          bind(library, "EVP_MAC_CTX_set_params", f.mac_ctx_set_params) &&
                          bind(library, "EVP_MAC_init", f.mac_init) &&
                          bind(library, "EVP_MAC_update", f.mac_update) &&
                          bind(library, "EVP_MAC_final", f.mac_final) &&
                          bind(library, "OSSL_PARAM_construct_utf8_string", f.param_construct_utf8_string) &&
                          bind(library, "OSSL_PARAM_construct_end", f.param_construct_end) &&
                          bind(library, "BN_MONT_CTX_new", f.bn_mont_ctx_new) &&
                          bind(library, "BN_MONT_CTX_set", f.bn_mont_ctx_set) &&
                          bind(library, "BN_MONT_CTX_free", f.bn_mont_ctx_free) &&
                          bind(library, "BN_mod_exp_mont_consttime", f.bn_mod_exp_mont_consttime) &&
                          bind(library, "PKCS5_PBKDF2_HMAC", f.pkcs5_pbkdf2_hmac) &&
                          bind(library, "EVP_CIPHER_fetch", f.cipher_fetch) &&
                          bind(library, "EVP_CIPHER_free", f.cipher_free) &&
                          bind(library, "EVP_CIPHER_CTX_new", f.cipher_ctx_new) &&
                          bind(library, "EVP_CIPHER_CTX_free", f.cipher_ctx_free) &&
                          bind(library, "EVP_CipherInit_ex2", f.cipher_init_ex2) &&
                          bind(library, "EVP_CipherUpdate", f.cipher_update) &&
                          bind(library, "EVP_CIPHER_CTX_set_padding", f.cipher_ctx_set_padding) &&
                          bind(library, "OSSL_PARAM_construct_size_t", f.param_construct_size_t) &&
                          bind(library, "OSSL_LIB_CTX_new", f.lib_ctx_new) &&
                          bind(library, "OSSL_PROVIDER_load", f.provider_load) &&
                          bind(library, "ERR_get_error", f.err_get_error) &&
                          bind(library, "ERR_error_string_n", f.err_error_string_n) &&
                          bind(library, "ERR_clear_error", f.err_clear_error);
    // The library stays open either way: its handle is never released.
    if (!complete) return std::nullopt;
    // Reached only with a full table, so a library that was opened but lacks a function leaves
    // loaded() false. The flag is set slightly before the static in functions() is finished; a
    // thread that sees true still has to get the table through functions(), which waits for it.
    g_loaded.store(true, std::memory_order_release);
    return f;
}

}  // namespace

// The only way to the table. After a failure each call throws again, so callers need to be ready
// for the exception every time and not just on first use.
const Functions& functions() {
    // The language runs this initialiser once, and other threads arriving meanwhile wait for it.
    // An empty result is stored like a full one, so a failed opening is not tried again while the
    // process lives, even if the library is installed later.
    static const std::optional<Functions> table = open_library();
    if (!table) throw std::bad_alloc();
    // The table is constant and lives in static storage, so callers may keep the reference. It
    // holds only plain pointers, and no destructor clears it when the program exits.
    return *table;
}

// Only reads the flag and never opens anything. False can mean that nobody has asked yet, that the
// opening is still under way, or that it failed.
bool loaded() {
    // Pairs with the release store in open_library: a thread that reads true also sees the writes
    // made before the flag was set.
    return g_loaded.load(std::memory_order_acquire);
}

}  // namespace dovel_crypt::libcrypto
