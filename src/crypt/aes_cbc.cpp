#include "crypt/aes_cbc.h"

#include <algorithm>
#include <climits>
#include <new>

#include "crypt/libcrypto.h"

namespace dovel_crypt::aes_cbc {
namespace {

EVP_CIPHER* fetch(const char* name) {
    EVP_CIPHER* cipher = libcrypto::functions().EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (cipher == nullptr) throw std::bad_alloc();
    return cipher;
}

const EVP_CIPHER* cbc(bool aes256) {
    static EVP_CIPHER* const aes128 = fetch("AES-128-CBC");
    static EVP_CIPHER* const aes256_ = fetch("AES-256-CBC");
    return aes256 ? aes256_ : aes128;
}

// libcrypto takes int lengths; large buffers go through in slices of whole
// blocks, each slice chained from the previous one's last ciphertext block.
constexpr std::size_t kSlice = std::size_t{1} << 30;

}  // namespace

Cipher::Cipher(std::span<const std::uint8_t> key) : ctx_(libcrypto::functions().EVP_CIPHER_CTX_new()) {
    if (ctx_ == nullptr) throw std::bad_alloc();
    rekey(key);
}

void Cipher::rekey(std::span<const std::uint8_t> key) {
    if (key.size() >= 32) {
        key_.assign(key.begin(), key.begin() + 32);
    } else {
        key_.assign(16, 0);
        std::copy_n(key.begin(), std::min<std::size_t>(key.size(), 16), key_.begin());
    }
}

Cipher::~Cipher() {
    libcrypto::functions().EVP_CIPHER_CTX_free(ctx_);
}

void Cipher::encrypt(const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                     std::size_t n) {
    run(true, iv, in, out, n);
}

void Cipher::decrypt(const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                     std::size_t n) {
    run(false, iv, in, out, n);
}

void Cipher::run(bool encrypting, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                 std::size_t n) {
    const libcrypto::Functions& lib = libcrypto::functions();
    lib.EVP_CipherInit_ex2(ctx_, cbc(is_aes256()), key_.data(), iv, encrypting ? 1 : 0, nullptr);
    lib.EVP_CIPHER_CTX_set_padding(ctx_, 0);
    for (std::size_t done = 0; done < n;) {
        const std::size_t step = std::min(kSlice, n - done);
        int written = 0;
        lib.EVP_CipherUpdate(ctx_, out + done, &written, in + done, static_cast<int>(step));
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
