/*
 * Gives the security handler its digests, RC4 and AES-CBC by forwarding to the `dovel_crypt`
 * wrappers. Each digest and RC4 call stands alone, while an `AESCipher` holds one expanded key
 * that `make` must build before CBC calls can use it. The CBC chaining value comes in with each
 * call, so the key object carries nothing from one call to the next.
 */
#include "lurra/syntax/crypto/primitives.h"

#include "crypt/aes_cbc.h"
#include "crypt/digest.h"
#include "crypt/rc4.h"

namespace lurra_syntax::crypto {

namespace {
template <std::size_t N>
std::array<std::uint8_t, N> digest_of(dovel_crypt::digest::Algo algo, ByteView data) {
    // `finish` gets only a pointer, so N must equal the digest length of `algo`, as it does in the
    // four callers below.
    std::array<std::uint8_t, N> out{};
    dovel_crypt::digest::Hasher h;
    h.start(algo).add(data).finish(out.data());
    return out;
}
}  // namespace

std::array<std::uint8_t, 16> md5::calculate(ByteView data) {
    return digest_of<16>(dovel_crypt::digest::Algo::Md5, data);
}
std::array<std::uint8_t, 32> sha256::calculate(ByteView data) {
    return digest_of<32>(dovel_crypt::digest::Algo::Sha256, data);
}
std::array<std::uint8_t, 48> sha384::calculate(ByteView data) {
    return digest_of<48>(dovel_crypt::digest::Algo::Sha384, data);
}
std::array<std::uint8_t, 64> sha512::calculate(ByteView data) {
    return digest_of<64>(dovel_crypt::digest::Algo::Sha512, data);
}

std::vector<std::uint8_t> rc4::apply(ByteView key, ByteView data) {
    return dovel_crypt::rc4::rc4(key, data);
}

namespace aes {

std::optional<AESCipher> AESCipher::make(ByteView key, std::size_t key_size) {
    if ((key_size != 16 && key_size != 32) || key.size() != key_size) return std::nullopt;
    AESCipher c;
    c.cipher_ = std::make_unique<dovel_crypt::aes_cbc::Cipher>(key);
    return c;
}

// Defined here because `unique_ptr` needs the complete `Cipher` to destroy it, and the header only
// declares that class.
AESCipher::AESCipher(AESCipher&&) noexcept = default;
AESCipher& AESCipher::operator=(AESCipher&&) noexcept = default;
AESCipher::~AESCipher() = default;

std::vector<std::uint8_t> AESCipher::decrypt_cbc(ByteView data, const std::array<std::uint8_t, 16>& iv,
                                                 bool unpad) const {
    std::vector<std::uint8_t> out;
    dovel_crypt::aes_cbc::decrypt_into(*cipher_, iv, data, unpad, out);
    return out;
}

std::vector<std::uint8_t> AESCipher::encrypt_cbc(ByteView data,
                                                 const std::array<std::uint8_t, 16>& iv) const {
    // Rounds down to whole blocks: 40 bytes give n = 32.
    const std::size_t n = data.size() / 16 * 16;
    std::vector<std::uint8_t> out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    if (n) cipher_->encrypt(iv.data(), out.data(), out.data(), n);
    return out;
}

}  // namespace aes
}  // namespace lurra_syntax::crypto
