#include "carbel/encryption/algorithms.h"

#include <algorithm>

#include "carbel/document.h"
#include "carbel/encryption/rc4.h"
#include "crypt/aes_cbc.h"
#include "crypt/digest.h"

namespace carbel::encryption::algorithms {
namespace {

using carbel::error::Error;
using D = DecryptionError;
using dovel_crypt::digest::Algo;
using dovel_crypt::digest::Hasher;

// The first string of the trailer's ID (a direct array).
std::expected<Span, D> first_id(const document::Document& doc) {
    const object::Object* id = doc.trailer.find("ID");
    if (!id) return std::unexpected(D::MissingFileID);
    const auto* arr = id->get_if<object::Array>();
    if (!arr || arr->empty()) return std::unexpected(D::InvalidType);
    const auto* s = (*arr)[0].get_if<object::String>();
    if (!s) return std::unexpected(D::InvalidType);
    return Span(s->bytes);
}

object::Result<Bytes> read_hash(const object::Dictionary& d, std::string_view key, D missing, std::int64_t revision) {
    const object::Object* v = d.find(key);
    if (!v) return std::unexpected(Error::decryption(missing));
    const auto* s = v->get_if<object::String>();
    if (!s) return std::unexpected(Error::decryption(D::InvalidType));
    if (revision <= 4) {
        if (s->bytes.size() != 32) return std::unexpected(Error::decryption(D::InvalidHashLength));
        return s->bytes;
    }
    if (s->bytes.size() < 48) return std::unexpected(Error::decryption(D::InvalidHashLength));
    return Bytes(s->bytes.begin(), s->bytes.begin() + 48);
}

object::Result<Bytes> read_cipher(const object::Dictionary& d, std::string_view key, std::size_t size,
                                  std::int64_t revision) {
    Bytes out;
    if (const object::Object* v = d.find(key))
        if (const auto* s = v->get_if<object::String>()) out = s->bytes;
    if (revision >= 5 && out.size() != size) return std::unexpected(Error::decryption(D::InvalidCipherTextLength));
    return out;
}

void md5_into(Hasher& h, std::uint8_t* out) { h.finish(out); }

Bytes aes256_cbc_no_pad(Span key, Span data) {
    dovel_crypt::aes_cbc::Cipher c(key);
    const std::uint8_t iv[16] = {};
    Bytes out(data.size() / 16 * 16);
    if (!out.empty()) c.decrypt(iv, data.data(), out.data(), out.size());
    return out;
}

}  // namespace

object::Result<PasswordAlgorithm> PasswordAlgorithm::try_from(const document::Document& doc) {
    auto enc = doc.get_encrypted();
    if (!enc) return std::unexpected(Error::decryption(D::MissingEncryptDictionary));
    const object::Dictionary& d = **enc;
    PasswordAlgorithm a;
    if (const object::Object* m = d.find("EncryptMetadata")) {
        const bool* b = m->get_if<bool>();
        if (!b) return std::unexpected(Error::decryption(D::InvalidType));
        a.encrypt_metadata = *b;
    }
    if (const object::Object* l = d.find("Length")) {
        auto v = l->as_integer();
        if (!v) return std::unexpected(std::move(v.error()));
        if (*v < 0) return std::unexpected(Error::text(Error::Kind::TryFromInt, "out of range integral type conversion attempted"));
        a.length = static_cast<std::uint64_t>(*v);
    }
    const object::Object* v = d.find("V");
    if (!v) return std::unexpected(Error::decryption(D::MissingVersion));
    const auto* vi = v->get_if<std::int64_t>();
    if (!vi) return std::unexpected(Error::decryption(D::InvalidType));
    a.version = *vi;
    if (a.version > 5 || a.version < 0) return std::unexpected(Error::decryption(D::UnsupportedVersion));
    if (a.version == 0 || a.version == 3) return std::unexpected(Error::decryption(D::InvalidVersion));
    bool ok = true;
    switch (a.version) {
        case 1: ok = !a.length || *a.length == 40; break;
        case 2: ok = !a.length || (*a.length % 8 == 0 && *a.length >= 40 && *a.length <= 128); break;
        case 4:
            ok = !a.length || *a.length == 128;
            a.length = 128;
            break;
        case 5:
            ok = !a.length || *a.length == 256;
            a.length = 256;
            break;
        default: break;
    }
    if (!ok) return std::unexpected(Error::decryption(D::InvalidKeyLength));
    const object::Object* r = d.find("R");
    if (!r) return std::unexpected(Error::decryption(D::MissingRevision));
    const auto* ri = r->get_if<std::int64_t>();
    if (!ri) return std::unexpected(Error::decryption(D::InvalidType));
    a.revision = *ri;
    auto o = read_hash(d, "O", D::MissingOwnerPassword, a.revision);
    if (!o) return std::unexpected(std::move(o.error()));
    a.owner_value = std::move(*o);
    auto oe = read_cipher(d, "OE", 32, a.revision);
    if (!oe) return std::unexpected(std::move(oe.error()));
    a.owner_encrypted = std::move(*oe);
    auto u = read_hash(d, "U", D::MissingUserPassword, a.revision);
    if (!u) return std::unexpected(std::move(u.error()));
    a.user_value = std::move(*u);
    auto ue = read_cipher(d, "UE", 32, a.revision);
    if (!ue) return std::unexpected(std::move(ue.error()));
    a.user_encrypted = std::move(*ue);
    const object::Object* p = d.find("P");
    if (!p) return std::unexpected(Error::decryption(D::MissingPermissions));
    const auto* pi = p->get_if<std::int64_t>();
    if (!pi) return std::unexpected(Error::decryption(D::InvalidType));
    a.permissions = *pi;
    auto perms = read_cipher(d, "Perms", 16, a.revision);
    if (!perms) return std::unexpected(std::move(perms.error()));
    a.perms = std::move(*perms);
    return a;
}

std::expected<Bytes, D> PasswordAlgorithm::compute_file_encryption_key_r4(const document::Document& doc,
                                                                          Span password) const {
    auto id = first_id(doc);
    if (!id) return std::unexpected(id.error());
    std::size_t n = 5;
    if (revision != 2 && length) n = static_cast<std::size_t>(*length / 8);
    if (n > 16) return std::unexpected(D::InvalidKeyLength);
    Hasher h;
    h.start(Algo::Md5);
    const std::size_t take = std::min<std::size_t>(password.size(), 32);
    h.add(password.first(take));
    h.add(kPadding.data(), 32 - take);
    h.add(owner_value);
    const std::uint32_t p = static_cast<std::uint32_t>(permissions);
    const std::uint8_t pb[4] = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                                static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 24)};
    h.add(pb, 4);
    h.add(*id);
    if (revision >= 4 && !encrypt_metadata) {
        const std::uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        h.add(ff, 4);
    }
    std::uint8_t digest[16];
    md5_into(h, digest);
    if (revision >= 3)
        for (int i = 0; i < 50; ++i) {
            h.start(Algo::Md5);
            h.add(digest, n);
            h.finish(digest);
        }
    return Bytes(digest, digest + n);
}

std::expected<Bytes, D> PasswordAlgorithm::compute_file_encryption_key(const document::Document& doc,
                                                                       std::string_view password) const {
    const Span pw(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    if (revision >= 2 && revision <= 4) return compute_file_encryption_key_r4(doc, pw);
    if (revision != 5 && revision != 6) return std::unexpected(D::UnsupportedRevision);
    const Span p = pw.first(std::min(pw.size(), kMaxUnicodePassword));
    const Span o(owner_value), u(user_value);
    const auto owner_check = compute_hash(revision, p, o.subspan(32, 8), u);
    if (std::equal(owner_check.begin(), owner_check.end(), o.begin())) {
        const auto key = compute_hash(revision, p, o.subspan(40, 8), u);
        return aes256_cbc_no_pad(key, owner_encrypted);
    }
    const auto user_check = compute_hash(revision, p, u.subspan(32, 8), std::nullopt);
    if (std::equal(user_check.begin(), user_check.end(), u.begin())) {
        const auto key = compute_hash(revision, p, u.subspan(40, 8), std::nullopt);
        Bytes file_key = aes256_cbc_no_pad(key, user_encrypted);
        if (auto v = validate_permissions(file_key); !v) return std::unexpected(v.error());
        return file_key;
    }
    return std::unexpected(D::IncorrectPassword);
}

std::expected<void, D> PasswordAlgorithm::authenticate_user_password_r4(const document::Document& doc,
                                                                        Span password) const {
    if (revision != 2 && revision != 3 && revision != 4) return std::unexpected(D::InvalidRevision);
    auto key = compute_file_encryption_key_r4(doc, password);
    if (!key) return std::unexpected(key.error());
    auto cipher = rc4::Rc4::make(*key);
    if (!cipher) return std::unexpected(D::InvalidKeyLength);
    if (revision == 2) {
        const Bytes out = cipher->decrypt(kPadding);
        if (user_value.size() < 32) return std::unexpected(D::InvalidHashLength);
        if (!std::equal(out.begin(), out.end(), user_value.begin())) return std::unexpected(D::IncorrectPassword);
        return {};
    }
    auto id = first_id(doc);
    if (!id) return std::unexpected(id.error());
    Hasher h;
    h.start(Algo::Md5);
    h.add(kPadding.data(), 32);
    h.add(*id);
    std::uint8_t digest[16];
    h.finish(digest);
    Bytes data(digest, digest + 16);
    data = cipher->decrypt(data);
    Bytes k2(key->size());
    for (std::uint8_t pass = 1; pass <= 19; ++pass) {
        for (std::size_t i = 0; i < key->size(); ++i) k2[i] = (*key)[i] ^ pass;
        data = rc4::Rc4::make(k2)->decrypt(data);
    }
    if (user_value.size() < 16) return std::unexpected(D::InvalidHashLength);
    if (!std::equal(data.begin(), data.end(), user_value.begin())) return std::unexpected(D::IncorrectPassword);
    return {};
}

std::expected<void, D> PasswordAlgorithm::validate_permissions(Span file_key) const {
    if (perms.size() != 16 || file_key.size() != 32) return std::unexpected(D::IncorrectPassword);
    dovel_crypt::aes_cbc::Cipher c(file_key);
    const std::uint8_t zero[16] = {};
    std::uint8_t out[16];
    // One block without chaining: CBC with a zero IV over one block is ECB.
    c.decrypt(zero, perms.data(), out, 16);
    if (out[9] != 'a' || out[10] != 'd' || out[11] != 'b') return std::unexpected(D::IncorrectPassword);
    if (out[8] != (encrypt_metadata ? 'T' : 'F')) return std::unexpected(D::IncorrectPassword);
    const std::uint32_t p = static_cast<std::uint32_t>(permissions);
    for (int i = 0; i < 4; ++i)
        if (out[i] != static_cast<std::uint8_t>(p >> (8 * i))) return std::unexpected(D::IncorrectPassword);
    return {};
}

std::array<std::uint8_t, 32> compute_hash(std::int64_t revision, Span password, Span salt, std::optional<Span> user) {
    Hasher h;
    h.start(Algo::Sha256);
    h.add(password);
    h.add(salt);
    if (user) h.add(*user);
    std::uint8_t k[64];
    h.finish(k);
    std::size_t klen = 32;
    std::array<std::uint8_t, 32> out{};
    if (revision != 5) {
        const Span ud = user ? *user : Span();
        std::vector<std::uint8_t> k1, e;
        for (unsigned pass = 1;; ++pass) {
            const std::size_t unit = password.size() + klen + ud.size();
            k1.resize(unit * 64);
            for (std::size_t r = 0; r < 64; ++r) {
                std::uint8_t* dst = k1.data() + r * unit;
                std::copy(password.begin(), password.end(), dst);
                std::copy(k, k + klen, dst + password.size());
                std::copy(ud.begin(), ud.end(), dst + password.size() + klen);
            }
            e.resize(k1.size());
            dovel_crypt::aes_cbc::Cipher c(Span(k, 16));
            c.encrypt(k + 16, k1.data(), e.data(), k1.size());
            unsigned sum = 0;
            for (int i = 0; i < 16; ++i) sum += e[i];
            const Algo algo = sum % 3 == 0 ? Algo::Sha256 : sum % 3 == 1 ? Algo::Sha384 : Algo::Sha512;
            h.start(algo);
            h.add(e);
            h.finish(k);
            klen = dovel_crypt::digest::size_of(algo);
            if (pass >= 64 && e.back() <= pass - 32) break;
        }
    }
    std::copy(k, k + 32, out.begin());
    return out;
}

}  // namespace carbel::encryption::algorithms
