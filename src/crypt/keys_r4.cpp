#include "crypt/keys_r4.h"

#include <algorithm>

#include "crypt/digest.h"
#include "crypt/password.h"
#include "crypt/rc4.h"

namespace dovel_crypt {
namespace {

constexpr int kKeyRounds = 50;  // extra MD5 rounds from revision 3 on
constexpr int kRc4Passes = 19;  // extra RC4 passes from revision 3 on

void put_le32(std::uint8_t* out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

}  // namespace

std::size_t key_length_r4(std::int64_t r, std::int64_t length) {
    if (r == 2) return 5;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(length, 40, 128) / 8);
}

SecureBytes file_key_r4(const EncryptDict& dict, std::span<const std::uint8_t> id,
                        std::span<const std::uint8_t> password) {
    const std::size_t n = key_length_r4(dict.r, dict.length);
    const SecretArray<32> padded = padded_password(password);
    std::uint8_t p[4];
    put_le32(p, static_cast<std::uint32_t>(dict.p));
    static constexpr std::uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};

    digest::Hasher md5;
    SecretArray<16> d;
    md5.start(digest::Algo::Md5).add(padded.span());
    md5.add(std::span(dict.o).first(std::min<std::size_t>(dict.o.size(), 32)));
    md5.add(p, 4).add(id);
    if (dict.r >= 4 && !dict.encrypt_metadata) md5.add(kNoMetadata, 4);
    md5.finish(d.data());
    if (dict.r >= 3)
        for (int k = 0; k < kKeyRounds; ++k)
            md5.start(digest::Algo::Md5).add(d.first(n)).finish(d.data());
    return secure_copy(d.first(n));
}

std::vector<std::uint8_t> u_value_r4(std::int64_t r, std::span<const std::uint8_t> id,
                                     std::span<const std::uint8_t> key) {
    if (r == 2) return rc4::rc4(key, kPasswordPadding);
    SecretArray<16> d;
    digest::Hasher().start(digest::Algo::Md5).add(kPasswordPadding).add(id).finish(d.data());
    std::vector<std::uint8_t> u(32, 0);
    std::copy_n(d.data(), 16, u.begin());
    rc4_passes(key, std::span(u).first(16), 0, kRc4Passes);
    return u;
}

std::optional<SecureBytes> user_key_r4(const EncryptDict& dict, std::span<const std::uint8_t> id,
                                       std::span<const std::uint8_t> password) {
    const std::size_t m = dict.r == 2 ? 32 : 16;
    if (dict.u.size() < m) return std::nullopt;
    auto attempt = [&](const EncryptDict& d) -> std::optional<SecureBytes> {
        SecureBytes key = file_key_r4(d, id, password);
        const std::vector<std::uint8_t> u = u_value_r4(d.r, id, key);
        if (same_bytes(std::span(u).first(m), std::span(d.u).first(m))) return key;
        return std::nullopt;
    };
    if (auto key = attempt(dict)) return key;
    if (dict.r >= 4 && !dict.encrypt_metadata) {
        EncryptDict as_if_encrypted = dict;
        as_if_encrypted.encrypt_metadata = true;
        return attempt(as_if_encrypted);
    }
    return std::nullopt;
}

SecureBytes owner_rc4_key(std::int64_t r, std::int64_t length,
                          std::span<const std::uint8_t> password) {
    const std::size_t n = key_length_r4(r, length);
    const SecretArray<32> padded = padded_password(password);
    SecretArray<16> d;
    digest::Hasher md5;
    md5.start(digest::Algo::Md5).add(padded.span()).finish(d.data());
    if (r >= 3)
        for (int k = 0; k < kKeyRounds; ++k)
            md5.start(digest::Algo::Md5).add(d.span()).finish(d.data());
    return secure_copy(d.first(n));
}

void rc4_passes(std::span<const std::uint8_t> key, std::span<std::uint8_t> data, int from, int to) {
    SecureBytes k(key.begin(), key.end());
    const int step = from <= to ? 1 : -1;
    for (int i = from;; i += step) {
        for (std::size_t j = 0; j < k.size(); ++j) k[j] = static_cast<std::uint8_t>(key[j] ^ i);
        rc4::rc4_in_place(k, data);
        if (i == to) break;
    }
}

}  // namespace dovel_crypt
