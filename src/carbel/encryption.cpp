#include "carbel/encryption.h"

#include <unicode/usprep.h>
#include <unicode/ustring.h>

#include "carbel/document.h"
#include "carbel/encryption/algorithms.h"
#include "carbel/encryption/rc4.h"
#include "carbel/object.h"
#include "crypt/digest.h"
#include "crypt/password.h"

namespace carbel::encryption {
namespace {

using crypt_filters::CryptFilter;
using object::Object;
using D = DecryptionError;

std::shared_ptr<CryptFilter> pick(const EncryptionState& s, const std::string& name) {
    if (s.version >= 4 && (name.empty() || name == "Identity"))
        return std::make_shared<crypt_filters::IdentityCryptFilter>();
    auto it = s.crypt_filters.find(name);
    if (it != s.crypt_filters.end()) return it->second;
    return std::make_shared<crypt_filters::Rc4CryptFilter>();
}

std::optional<D> apply(const EncryptionState& s, const CryptFilter& f, ObjectId id, std::vector<std::uint8_t>& bytes) {
    const auto key = f.compute_key(s.file_key, id);
    auto plain = f.decrypt(key, bytes);
    if (!plain) return plain.error();
    bytes = std::move(*plain);
    return std::nullopt;
}

std::optional<D> walk(const EncryptionState& s, ObjectId id, Object& obj) {
    if (auto* a = obj.get_if<object::Array>()) {
        for (Object& e : *a)
            if (auto err = walk(s, id, e)) return err;
        return std::nullopt;
    }
    if (auto* d = obj.get_if<object::Dictionary>()) {
        // A signature's Contents hold the signature of the encrypted file's
        // bytes and are stored unencrypted.
        const bool signature = d->has_type("Sig") || d->has_type("DocTimeStamp") || d->has("ByteRange");
        for (auto& e : d->entries_mut()) {
            if (signature && e.key == "Contents") continue;
            if (auto err = walk(s, id, e.value)) return err;
        }
        return std::nullopt;
    }
    if (auto* str = obj.get_if<object::String>()) {
        std::vector<std::uint8_t> bytes = str->bytes.to_bytes();
        auto err = apply(s, *s.get_string_filter(), id, bytes);
        str->bytes.assign(bytes.data(), bytes.size());
        return err;
    }
    if (auto* st = obj.get_if<object::Stream>()) {
        std::shared_ptr<CryptFilter> own;
        if (auto names = st->filters()) {
            bool crypt = false;
            for (auto n : *names) crypt = crypt || n == "Crypt";
            if (crypt) {
                const Object* parms = st->dictionary.find("DecodeParms");
                const auto* pd = parms ? parms->get_if<object::Dictionary>() : nullptr;
                if (pd) {
                    const Object* name = pd->find("Name");
                    const auto* nm = name ? name->get_if<object::Name>() : nullptr;
                    auto it = nm ? s.crypt_filters.find(nm->bytes) : s.crypt_filters.end();
                    own = it != s.crypt_filters.end() ? it->second : std::make_shared<crypt_filters::IdentityCryptFilter>();
                }
            }
        }
        if (kDecryptStreamDictionaries)
            for (auto& e : st->dictionary.entries_mut())
                if (auto err = walk(s, id, e.value)) return err;
        // The decrypted data are the stream's own; the stored bytes stay as
        // they are.
        object::Bytes content = st->content.to_bytes();
        auto err = apply(s, own ? *own : *s.get_stream_filter(), id, content);
        st->set_content(std::move(content));
        return err;
    }
    return std::nullopt;
}

// PDFDocEncoding code of a UTF-16 code unit; -1 when it has none.
int pdfdoc_code(char16_t u) {
    static constexpr char16_t k24[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
    static constexpr char16_t k128[33] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039,
                                          0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A,
                                          0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131,
                                          0x0142, 0x0153, 0x0161, 0x017E, 0,      0x20AC};
    if (u >= 32 && u <= 126) return u;
    if (u >= 161 && u <= 255 && u != 173) return u;
    for (int i = 0; i < 8; ++i)
        if (k24[i] == u) return 24 + i;
    for (int i = 0; i < 33; ++i)
        if (k128[i] != 0 && k128[i] == u) return 128 + i;
    return -1;
}

std::u16string to_utf16(std::string_view s) {
    std::u16string out(s.size() + 1, u'\0');
    int32_t len = 0;
    UErrorCode st = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len, s.data(),
                         static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &st);
    if (U_FAILURE(st)) return {};
    out.resize(static_cast<std::size_t>(len));
    return out;
}

std::vector<std::uint8_t> pdfdoc_bytes(std::string_view password) {
    std::vector<std::uint8_t> out;
    for (char16_t u : to_utf16(password)) {
        const int c = pdfdoc_code(u);
        if (c >= 0) out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

std::optional<std::string> saslprep(std::string_view password) {
    // ASCII text needs no profile (loading it costs more than a megabyte).
    switch (dovel_crypt::ascii_saslprep(password)) {
        case dovel_crypt::AsciiSaslprep::Same:
            return std::string(password);
        case dovel_crypt::AsciiSaslprep::Refused:
            return std::nullopt;
        case dovel_crypt::AsciiSaslprep::NotAscii:
            break;
    }
    UErrorCode st = U_ZERO_ERROR;
    UStringPrepProfile* profile = usprep_openByType(USPREP_RFC4013_SASLPREP, &st);
    if (U_FAILURE(st)) return std::nullopt;
    const std::u16string wide = to_utf16(password);
    std::u16string prepared(wide.size() * 4 + 16, u'\0');
    st = U_ZERO_ERROR;
    const int32_t n = usprep_prepare(profile, reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                                     reinterpret_cast<UChar*>(prepared.data()), static_cast<int32_t>(prepared.size()),
                                     USPREP_DEFAULT, nullptr, &st);
    usprep_close(profile);
    if (U_FAILURE(st)) return std::nullopt;
    std::string out(static_cast<std::size_t>(n) * 3 + 4, '\0');
    int32_t len = 0;
    st = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, reinterpret_cast<const UChar*>(prepared.data()), n, &st);
    if (U_FAILURE(st)) return std::nullopt;
    out.resize(static_cast<std::size_t>(len));
    return out;
}

std::vector<std::uint8_t> md5_bytes(std::span<const std::uint8_t> in) {
    auto d = dovel_crypt::digest::md5(in);
    return std::vector<std::uint8_t>(d.bytes.begin(), d.bytes.end());
}

}  // namespace

std::shared_ptr<CryptFilter> EncryptionState::get_stream_filter() const { return pick(*this, stream_filter); }
std::shared_ptr<CryptFilter> EncryptionState::get_string_filter() const { return pick(*this, string_filter); }

std::optional<DecryptionError> decrypt_object(const EncryptionState& state, std::uint32_t number,
                                              std::uint16_t generation, Object& obj) {
    const object::Dictionary* dict = obj.get_if<object::Dictionary>();
    if (auto* st = obj.get_if<object::Stream>()) {
        if (st->dictionary.has_type("XRef")) return std::nullopt;
        dict = &st->dictionary;
    }
    if (dict && !state.encrypt_metadata) {
        auto t = dict->get_type();
        if (t && *t == "Metadata") return std::nullopt;
    }
    return walk(state, ObjectId{number, generation}, obj);
}

// The user password that authentication establishes (revisions 2 to 4: the
// PDFDocEncoding bytes or the 32 bytes the owner check recovers; 5 and 6:
// the prepared UTF-8 bytes), or the refusal.
object::Result<std::vector<std::uint8_t>> established_password(const document::Document& doc, std::string_view password) {
    using Error = carbel::error::Error;
    if (!doc.get_encrypted()) return std::unexpected(Error::simple(Error::Kind::NotEncrypted));
    auto alg = algorithms::PasswordAlgorithm::try_from(doc);
    if (!alg) return std::unexpected(std::move(alg.error()));
    const auto& a = *alg;
    if (a.revision >= 2 && a.revision <= 4) {
        const auto encoded = pdfdoc_bytes(password);
        // Owner check: the user password that /O holds.
        std::size_t n = 5;
        if (a.revision >= 3 && a.length) n = static_cast<std::size_t>(*a.length / 8);
        std::vector<std::uint8_t> recovered;
        if (n <= 16 && n > 0) {
            std::vector<std::uint8_t> padded(encoded.begin(), encoded.begin() + std::min<std::size_t>(encoded.size(), 32));
            padded.insert(padded.end(), algorithms::kPadding.begin(), algorithms::kPadding.begin() + (32 - padded.size()));
            std::vector<std::uint8_t> key = md5_bytes(padded);
            if (a.revision >= 3)
                for (int i = 0; i < 50; ++i) key = md5_bytes(key);
            key.resize(n);
            std::vector<std::uint8_t> data = a.owner_value;
            if (a.revision == 2) {
                data = rc4::Rc4::make(key)->decrypt(data);
            } else {
                std::vector<std::uint8_t> k2(n);
                for (int i = 19; i >= 0; --i) {
                    for (std::size_t j = 0; j < n; ++j) k2[j] = key[j] ^ static_cast<std::uint8_t>(i);
                    data = rc4::Rc4::make(k2)->decrypt(data);
                }
            }
            if (a.authenticate_user_password_r4(doc, data)) recovered = std::move(data);
        }
        auto user = a.authenticate_user_password_r4(doc, encoded);
        if (user) return encoded;
        if (!recovered.empty()) return recovered;
        return std::unexpected(Error::decryption(user.error()));
    }
    if (a.revision == 5 || a.revision == 6) {
        auto prepared = saslprep(password);
        if (!prepared) return std::unexpected(Error::decryption(D::StringPrep));
        std::vector<std::uint8_t> p(prepared->begin(), prepared->begin() + std::min(prepared->size(), algorithms::kMaxUnicodePassword));
        const std::span<const std::uint8_t> o(a.owner_value), u(a.user_value);
        const auto oh = algorithms::compute_hash(a.revision, p, o.subspan(32, 8), u);
        if (std::equal(oh.begin(), oh.end(), o.begin())) return p;
        const auto uh = algorithms::compute_hash(a.revision, p, u.subspan(32, 8), std::nullopt);
        if (std::equal(uh.begin(), uh.end(), u.begin())) return p;
        return std::unexpected(Error::decryption(D::IncorrectPassword));
    }
    return std::unexpected(Error::decryption(D::UnsupportedRevision));
}

}  // namespace carbel::encryption

namespace carbel::document {

std::map<std::string, std::shared_ptr<encryption::crypt_filters::CryptFilter>> Document::get_crypt_filters() const {
    namespace cf = encryption::crypt_filters;
    std::map<std::string, std::shared_ptr<cf::CryptFilter>> out;
    auto enc = get_encrypted();
    if (!enc) return out;
    const Object* cfo = (*enc)->find("CF");
    const auto* cfd = cfo ? cfo->get_if<Dictionary>() : nullptr;
    if (!cfd) return out;
    for (const auto& e : cfd->entries()) {
        const auto* d = e.value.get_if<Dictionary>();
        if (!d) continue;
        if (d->has("Type") && !d->has_type("CryptFilter")) continue;
        const Object* cfm = d->find("CFM");
        const auto* name = cfm ? cfm->get_if<object::Name>() : nullptr;
        std::shared_ptr<cf::CryptFilter> f;
        if (!name || name->bytes == "Identity") f = std::make_shared<cf::IdentityCryptFilter>();
        else if (name->bytes == "V2") f = std::make_shared<cf::Rc4CryptFilter>();
        else if (name->bytes == "AESV2") f = std::make_shared<cf::Aes128CryptFilter>();
        else if (name->bytes == "AESV3") f = std::make_shared<cf::Aes256CryptFilter>();
        else continue;
        out[e.key] = std::move(f);
    }
    return out;
}

Result<void> Document::authenticate_password(std::string_view password) const {
    auto r = encryption::established_password(*this, password);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

}  // namespace carbel::document
