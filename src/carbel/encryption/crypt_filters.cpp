/*
 * Encrypts and decrypts bytes for the four crypt filters. A caller gets a key from a filter's
 * compute_key and passes it to the same filter's encrypt or decrypt. RC4 and AES-128 mix the
 * object's number and generation into that key through object_key, while Identity and AES-256 hand
 * back the file key. AES data carries its IV as the first 16 bytes, so decryption needs nothing
 * beyond key and data.
 */
#include "carbel/encryption/crypt_filters.h"

#include <algorithm>

#include "carbel/encryption/rc4.h"
#include "crypt/aes_cbc.h"
#include "crypt/digest.h"
#include "crypt/random.h"

namespace carbel::encryption::crypt_filters {
namespace {

std::expected<Bytes, DecryptionError> aes_decrypt(Span key, Span data, std::size_t key_size) {
    if (key.size() != key_size) return std::unexpected(DecryptionError::InvalidKeyLength);
    if (data.size() % 16 != 0) return std::unexpected(DecryptionError::InvalidCipherTextLength);
    // Empty data or a lone IV decrypts to nothing. Going on would underflow the size below for
    // empty data, and call back() on an empty buffer for 16 bytes.
    if (data.size() <= 16) return Bytes{};
    dovel_crypt::aes_cbc::Cipher cipher(key);
    Bytes out(data.size() - 16);
    cipher.decrypt(data.data(), data.data() + 16, out.data(), out.size());
    // The last byte gives the pad length, and that many closing bytes must all hold the same
    // value. A pad of 16 still fits, since out has at least 16 bytes here.
    const std::uint8_t p = out.back();
    if (p < 1 || p > 16) return std::unexpected(DecryptionError::Padding);
    for (std::size_t k = out.size() - p; k < out.size(); ++k)
        if (out[k] != p) return std::unexpected(DecryptionError::Padding);
    out.resize(out.size() - p);
    return out;
}

std::expected<Bytes, DecryptionError> aes_encrypt(Span key, Span data, std::size_t key_size) {
    if (key.size() != key_size) return std::unexpected(DecryptionError::InvalidKeyLength);
    dovel_crypt::aes_cbc::Iv iv;
    if (!dovel_crypt::random::fill(iv)) return std::unexpected(DecryptionError::InvalidKeyLength);
    dovel_crypt::aes_cbc::Cipher cipher(key);
    // The pad is 1 to 16 bytes, never none: 15 bytes of data get 1 and 16 get a whole extra block.
    // Filling out with p first puts the pad in place before the data is copied in.
    const std::size_t p = 16 - data.size() % 16;
    Bytes out(16 + data.size() + p, static_cast<std::uint8_t>(p));
    std::copy(iv.begin(), iv.end(), out.begin());
    std::copy(data.begin(), data.end(), out.begin() + 16);
    // Works in place over the padded plaintext; the IV in front stays readable.
    cipher.encrypt(iv.data(), out.data() + 16, out.data() + 16, out.size() - 16);
    return out;
}

}  // namespace

Bytes object_key(Span file_key, ObjectId id, bool aes) {
    dovel_crypt::digest::Hasher h;
    h.start(dovel_crypt::digest::Algo::Md5);
    h.add(file_key);
    // Three bytes of the number and two of the generation, low byte first: 1234567 is 0x12D687 and
    // gives 87 D6 12.
    const std::uint8_t tail[5] = {static_cast<std::uint8_t>(id.number), static_cast<std::uint8_t>(id.number >> 8),
                                  static_cast<std::uint8_t>(id.number >> 16), static_cast<std::uint8_t>(id.generation),
                                  static_cast<std::uint8_t>(id.generation >> 8)};
    h.add(tail, 5);
    if (aes) h.add("sAlT", 4);
    std::uint8_t digest[16];
    h.finish(digest);
    // A 5-byte file key gives a 10-byte object key; a 16-byte one would give 21 and is capped at
    // MD5's 16.
    const std::size_t n = std::min<std::size_t>(file_key.size() + 5, 16);
    return Bytes(digest, digest + n);
}

Bytes IdentityCryptFilter::compute_key(Span file_key, ObjectId) const { return Bytes(file_key.begin(), file_key.end()); }
std::expected<Bytes, DecryptionError> IdentityCryptFilter::encrypt(Span, Span p) const { return Bytes(p.begin(), p.end()); }
std::expected<Bytes, DecryptionError> IdentityCryptFilter::decrypt(Span, Span c) const { return Bytes(c.begin(), c.end()); }

Bytes Rc4CryptFilter::compute_key(Span file_key, ObjectId id) const { return object_key(file_key, id, false); }
std::expected<Bytes, DecryptionError> Rc4CryptFilter::encrypt(Span key, Span p) const { return decrypt(key, p); }
std::expected<Bytes, DecryptionError> Rc4CryptFilter::decrypt(Span key, Span c) const {
    auto r = rc4::Rc4::make(key);
    if (!r) return std::unexpected(DecryptionError::InvalidKeyLength);
    return r->decrypt(c);
}

Bytes Aes128CryptFilter::compute_key(Span file_key, ObjectId id) const { return object_key(file_key, id, true); }
std::expected<Bytes, DecryptionError> Aes128CryptFilter::encrypt(Span key, Span p) const { return aes_encrypt(key, p, 16); }
std::expected<Bytes, DecryptionError> Aes128CryptFilter::decrypt(Span key, Span c) const { return aes_decrypt(key, c, 16); }

Bytes Aes256CryptFilter::compute_key(Span file_key, ObjectId) const { return Bytes(file_key.begin(), file_key.end()); }
std::expected<Bytes, DecryptionError> Aes256CryptFilter::encrypt(Span key, Span p) const { return aes_encrypt(key, p, 32); }
std::expected<Bytes, DecryptionError> Aes256CryptFilter::decrypt(Span key, Span c) const { return aes_decrypt(key, c, 32); }

}  // namespace carbel::encryption::crypt_filters
