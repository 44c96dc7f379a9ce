// The opened handler: methods, permissions, per-object keys and the
// encryption and decryption of one string or stream.
#include "crypt/handler.h"

#include <algorithm>

#include "crypt/aes_cbc.h"
#include "crypt/digest.h"
#include "crypt/rc4.h"

namespace dovel_crypt {
namespace {

// Writes the low n bytes of v, lowest first, and drops the rest: 0x01000007 with n = 3 gives 07 00
// 00.
void put_le(std::uint8_t* out, std::uint64_t v, int n) {
    for (int k = 0; k < n; ++k) out[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Tells whether a method's key depends on the object and generation numbers; AesV3 uses the file
// key directly.
bool per_object(Method m) {
    return m == Method::Rc4 || m == Method::AesV2;
}

std::vector<std::uint8_t> aes_encrypt(std::span<const std::uint8_t> key, std::uint32_t num,
                                      std::uint16_t gen, std::span<const std::uint8_t> data) {
    // The IV is derived from the key, the object and the data, so the same
    // content in the same object always encrypts to the same bytes.
    std::uint8_t where[6];
    // All four bytes of the number go in here, unlike the three in object_key, so objects 5 and 5
    // + 2^24 get different IVs even under one key.
    put_le(where, num, 4);
    put_le(where + 4, gen, 2);
    SecretArray<32> iv;
    digest::Hasher().start(digest::Algo::Sha256).add(key).add(where, 6).add(data).finish(iv.data());
    const std::size_t body = aes_cbc::encrypted_size(data.size(), true);
    // Every byte starts as the padding count and the data is then copied over the front, which
    // leaves correct padding behind it. Six bytes of data give a body of 16, ten bytes of value 10
    // and 32 bytes in total with the IV.
    std::vector<std::uint8_t> out(aes_cbc::kBlock + body,
                                  static_cast<std::uint8_t>(body - data.size()));
    std::copy_n(iv.data(), aes_cbc::kBlock, out.begin());
    std::copy(data.begin(), data.end(), out.begin() + aes_cbc::kBlock);
    // Encrypts in place; of the 32 digest bytes, the first 16 serve as the IV and are the ones
    // stored in front.
    aes_cbc::Cipher(key).encrypt(iv.data(), out.data() + aes_cbc::kBlock,
                                 out.data() + aes_cbc::kBlock, body);
    return out;
}

std::vector<std::uint8_t> aes_decrypt(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    // Data too short to hold an IV yields an empty result, not an error.
    if (data.size() < aes_cbc::kBlock) return out;
    aes_cbc::Iv iv;
    std::copy_n(data.begin(), aes_cbc::kBlock, iv.begin());
    aes_cbc::Cipher cipher(key);
    aes_cbc::decrypt_into(cipher, iv, data.subspan(aes_cbc::kBlock), true, out);
    return out;
}

}  // namespace

SecurityHandler::SecurityHandler(EncryptDict dict, SecureBytes key,
                                 std::optional<SecureBytes> recovered, bool user_only)
    : dict_(std::move(dict)),
      key_(std::move(key)),
      recovered_(std::move(recovered)),
      methods_(dict_),
      user_only_(user_only) {}

Permissions SecurityHandler::permissions() const {
    Permissions result{dict_.r, dict_.p, !user_only_};
    // The block is encrypted with the file key, so a keyless handler or a short value leaves /P as
    // it stands.
    if ((dict_.r == 5 || dict_.r == 6) && has_key() && dict_.perms.size() >= aes_cbc::kBlock) {
        SecretArray<16> block;
        static constexpr aes_cbc::Iv kZeroIv{};
        // With a zero IV, CBC over a single block is plain block decryption.
        aes_cbc::Cipher(key_).decrypt(kZeroIv.data(), dict_.perms.data(), block.data(), 16);
        // The marker shows that the block decrypted properly; without it the decrypted bits are
        // ignored.
        if (block[9] == 'a' && block[10] == 'd' && block[11] == 'b') {
            std::uint32_t word = 0;
            for (int k = 3; k >= 0; --k) word = (word << 8) | block[k];
            // ANDing can clear bits of /P but cannot grant new ones.
            result.bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(dict_.p) & word);
        }
    }
    return result;
}

Method SecurityHandler::method_of(const DataKind& kind) const {
    if (dict_.v < 4) return Method::Rc4;
    switch (kind.tag) {
        case DataKind::String:
            return methods_.strings();
        case DataKind::Stream:
            return methods_.streams();
        case DataKind::EmbeddedFile:
            return methods_.embedded_files();
        case DataKind::Named:
            return methods_.get(kind.name);
    }
    return methods_.streams();
}

bool SecurityHandler::decrypts(const DataKind& kind) const {
    return dict_.v < 4 || method_of(kind) != Method::Identity;
}

bool SecurityHandler::survives_renumbering() const {
    if (dict_.v < 4) return false;
    if (per_object(methods_.strings()) || per_object(methods_.streams()) ||
        per_object(methods_.embedded_files()))
        return false;
    // A stream can name a filter that is no default, so the whole table has to be free of
    // per-object methods too.
    return std::none_of(methods_.table().begin(), methods_.table().end(),
                        [](const auto& entry) { return per_object(entry.second); });
}

std::optional<SecureBytes> SecurityHandler::recovered_user_password() const {
    return recovered_;
}

// Hashes the file key with the object and generation numbers, so equal data in two objects
// encrypts differently.
SecureBytes SecurityHandler::object_key(Method method, std::uint32_t num, std::uint16_t gen) const {
    if (method == Method::AesV3) return key_;
    SecureBytes k = key_;
    // A 5-byte key becomes 16 bytes here, so the result is 16 bytes long instead of 10.
    if (method == Method::Rc4 && dict_.v == 4 && k.size() <= 15) k.resize(16, 0);
    std::uint8_t where[5];
    // Three bytes of the number are hashed, so numbers equal modulo 2^24 share a key.
    put_le(where, num, 3);
    put_le(where + 3, gen, 2);
    SecretArray<16> d;
    digest::Hasher md5;
    md5.start(digest::Algo::Md5).add(k).add(where, 5);
    // The explicit length keeps the literal's terminating zero out of the hash.
    if (method == Method::AesV2) md5.add("sAlT", 4);
    md5.finish(d.data());
    // The length is the key's plus 5, capped at MD5's 16: 5 bytes give 10, and 16 bytes give 16.
    return secure_copy(d.first(std::min<std::size_t>(k.size() + 5, 16)));
}

std::vector<std::uint8_t> SecurityHandler::apply(Method method, std::uint32_t num,
                                                 std::uint16_t gen,
                                                 std::span<const std::uint8_t> data,
                                                 bool encrypt) const {
    if (key_.empty() || method == Method::Identity) return {data.begin(), data.end()};
    if (method == Method::AesV2 || method == Method::AesV3) {
        const SecureBytes k = object_key(method, num, gen);
        return encrypt ? aes_encrypt(k, num, gen, data) : aes_decrypt(k, data);
    }
    // RC4 is its own inverse, so `encrypt` plays no part. Method values outside the enumeration
    // end up here as well.
    return rc4::rc4(object_key(Method::Rc4, num, gen), data);
}

std::vector<std::uint8_t> SecurityHandler::decrypt_string(
    std::uint32_t num, std::uint16_t gen, std::span<const std::uint8_t> data) const {
    return apply(method_of(DataKind::string()), num, gen, data, false);
}

std::vector<std::uint8_t> SecurityHandler::encrypt_string(
    std::uint32_t num, std::uint16_t gen, std::span<const std::uint8_t> data) const {
    return apply(method_of(DataKind::string()), num, gen, data, true);
}

std::vector<std::uint8_t> SecurityHandler::decrypt_stream(std::uint32_t num, std::uint16_t gen,
                                                          std::span<const std::uint8_t> data,
                                                          const DataKind& kind) const {
    return apply(method_of(kind), num, gen, data, false);
}

std::vector<std::uint8_t> SecurityHandler::encrypt_stream(std::uint32_t num, std::uint16_t gen,
                                                          std::span<const std::uint8_t> data,
                                                          const DataKind& kind) const {
    return apply(method_of(kind), num, gen, data, true);
}

}  // namespace dovel_crypt
