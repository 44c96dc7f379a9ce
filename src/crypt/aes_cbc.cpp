#include "crypt/aes_cbc.h"

#include <algorithm>

#include "crypt/nettle.h"

namespace dovel_crypt::aes_cbc {

namespace {

static_assert(sizeof(aes256_ctx) <= 240 && sizeof(aes128_ctx) <= 240 &&
              alignof(aes256_ctx) <= 16 && alignof(aes128_ctx) <= 16);

// The CBC mode calls every block function through one type, which takes the
// schedule as `const void*`.
template <class F>
nettle_cipher_func* as_block_function(F f) {
    return reinterpret_cast<nettle_cipher_func*>(reinterpret_cast<void (*)()>(f));
}

// Bytes decrypted per call (a multiple of the block size).
constexpr std::size_t kDecryptSlice = 16 * 1024;

}  // namespace

Cipher::Cipher(std::span<const std::uint8_t> key) {
    // Opening the library here keeps the constructor the one place that can
    // fail (std::bad_alloc), as before any block is processed.
    nettle::functions();
    rekey(key);
}

void Cipher::rekey(std::span<const std::uint8_t> key) {
    if (key.size() >= 32) {
        key_.assign(key.begin(), key.begin() + 32);
    } else {
        key_.assign(16, 0);
        std::copy_n(key.begin(), std::min<std::size_t>(key.size(), 16), key_.begin());
    }
    have_encrypt_ = false;
    have_decrypt_ = false;
}

Cipher::~Cipher() {
    wipe(encrypt_schedule_, sizeof encrypt_schedule_);
    wipe(decrypt_schedule_, sizeof decrypt_schedule_);
}

const void* Cipher::schedule(bool encrypting) {
    const nettle::Functions& lib = nettle::functions();
    bool& have = encrypting ? have_encrypt_ : have_decrypt_;
    std::uint8_t* room = encrypting ? encrypt_schedule_ : decrypt_schedule_;
    if (!have) {
        if (is_aes256()) {
            auto* ctx = reinterpret_cast<aes256_ctx*>(room);
            (encrypting ? lib.aes256_set_encrypt_key : lib.aes256_set_decrypt_key)(ctx, key_.data());
        } else {
            auto* ctx = reinterpret_cast<aes128_ctx*>(room);
            (encrypting ? lib.aes128_set_encrypt_key : lib.aes128_set_decrypt_key)(ctx, key_.data());
        }
        have = true;
    }
    return room;
}

void Cipher::encrypt(const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                     std::size_t n) {
    n = n / kBlock * kBlock;  // a trailing partial block is left unwritten
    if (n == 0) return;
    const nettle::Functions& lib = nettle::functions();
    Iv chain;
    std::copy_n(iv, kBlock, chain.begin());
    const void* ctx = schedule(true);
    if (is_aes256())
        lib.cbc_aes256_encrypt(static_cast<const aes256_ctx*>(ctx), chain.data(), n, out, in);
    else
        lib.cbc_aes128_encrypt(static_cast<const aes128_ctx*>(ctx), chain.data(), n, out, in);
}

void Cipher::decrypt(const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                     std::size_t n) {
    n = n / kBlock * kBlock;  // a trailing partial block is left unwritten
    if (n == 0) return;
    const nettle::Functions& lib = nettle::functions();
    Iv chain;
    std::copy_n(iv, kBlock, chain.begin());
    const void* ctx = schedule(false);
    nettle_cipher_func* block = is_aes256() ? as_block_function(lib.aes256_decrypt)
                                            : as_block_function(lib.aes128_decrypt);
    // CBC decryption runs the block cipher over a slice and then XORs it
    // with the ciphertext in a second pass; slices that stay in the cache
    // keep the second pass off main memory. The chain value carries over.
    for (std::size_t done = 0; done < n;) {
        const std::size_t step = std::min(kDecryptSlice, n - done);
        lib.cbc_decrypt(ctx, block, kBlock, chain.data(), step, out + done, in + done);
        done += step;
    }
}

std::vector<std::uint8_t> aes_cbc_encrypt(std::span<const std::uint8_t> key, const Iv& iv,
                                          std::span<const std::uint8_t> data, bool pad) {
    Cipher cipher(key);
    std::vector<std::uint8_t> out;
    encrypt_into(cipher, iv, data, pad, out);
    return out;
}

std::vector<std::uint8_t> aes_cbc_decrypt(std::span<const std::uint8_t> key, const Iv& iv,
                                          std::span<const std::uint8_t> data, bool unpad) {
    Cipher cipher(key);
    std::vector<std::uint8_t> out;
    decrypt_into(cipher, iv, data, unpad, out);
    return out;
}

}  // namespace dovel_crypt::aes_cbc
