/*
 * Turns the entries of a PDF encryption dictionary and a password into a file key, then uses that
 * key to decrypt single strings and streams. Control starts in decryptor, which picks the cipher
 * setup from V, builds candidate passwords according to R, and derives a key per candidate until
 * one matches the stored check values. The resulting Decryptor keeps the key and the crypt filter
 * table, and its decrypt method chooses RC4, AES or a plain copy per object. RC4 and AES-128 mix
 * the object number and generation into the key, while AES-256 uses the file key directly. Failed
 * passwords and malformed dictionaries are reported as different errors.
 */
#include "lurra/syntax/crypto.h"

#include <unicode/usprep.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>

#include "crypt/password.h"
#include "lurra/syntax/object.h"

namespace lurra_syntax::crypto {

using object::Dict;
using object::Name;

namespace {

constexpr std::array<std::uint8_t, 32> PASSWORD_PADDING = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Password bytes that revisions 5 and 6 use.
constexpr std::size_t AES256_PASSWORD_MAX = 127;
// Key lengths above this many bits need revision 5 or later.
constexpr std::uint32_t LEGACY_KEY_BITS_MAX = 135;

// Decodes UTF-8; nothing when the bytes are not valid UTF-8.
std::optional<std::u32string> utf8_chars(Bytes b) {
    // The lead byte gives the sequence length and its payload bits, and each continuation byte
    // adds six more. C3 A9 starts with v = 3 and becomes (3 << 6) | 0x29 = 0xE9. Empty input
    // yields an empty string, not a failure.
    std::u32string out;
    std::size_t k = 0;
    while (k < b.size()) {
        const std::uint8_t c = b[k];
        std::size_t n;
        char32_t v;
        if (c < 0x80) {
            n = 1, v = c;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2, v = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3, v = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4, v = c & 0x07;
        } else {
            return std::nullopt;
        }
        // Must come before the continuation loop, which reads up to b[k + n - 1].
        if (k + n > b.size()) return std::nullopt;
        for (std::size_t j = 1; j < n; ++j) {
            if ((b[k + j] & 0xC0) != 0x80) return std::nullopt;
            v = (v << 6) | (b[k + j] & 0x3F);
        }
        // Indexed by sequence length, so the smallest value each length may encode rejects
        // overlong forms: C0 80 decodes to 0, below the 0x80 needed for two bytes. The upper bound
        // catches lead bytes F5 to F7, which pass the mask test above, and the last test drops
        // surrogates.
        static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
        if (v < MIN[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
        out.push_back(v);
        k += n;
    }
    return out;
}

std::vector<std::uint8_t> to_vec(Bytes b) { return {b.begin(), b.end()}; }

// The caller supplies keep because the returned bytes are taken from it; keep has to stay alive
// and unchanged as long as they are used.
std::optional<Bytes> string_bytes(const Dict& d, std::string_view key, object::String& keep) {
    auto s = d.get<object::String>(key);
    if (!s) return std::nullopt;
    keep = std::move(*s);
    return keep.bytes();
}

// The first min(n, 16) bytes of MD5(file key, n[3], g[2], extra).
std::vector<std::uint8_t> object_key(Bytes file_key, std::int32_t num, std::int32_t generation,
                                     bool aes) {
    // Numbers go in low byte first, so object 300 (0x12C) adds 2C 01 00. The casts to unsigned
    // make the shifts well defined for negative values too.
    std::vector<std::uint8_t> in(file_key.begin(), file_key.end());
    const auto n = static_cast<std::uint32_t>(num);
    const auto g = static_cast<std::uint32_t>(generation);
    in.push_back(static_cast<std::uint8_t>(n));
    in.push_back(static_cast<std::uint8_t>(n >> 8));
    in.push_back(static_cast<std::uint8_t>(n >> 16));
    in.push_back(static_cast<std::uint8_t>(g));
    in.push_back(static_cast<std::uint8_t>(g >> 8));
    // The suffix gives AES a different object key from RC4 for the same object. The digest length
    // does not depend on it.
    if (aes) in.insert(in.end(), {'s', 'A', 'l', 'T'});
    const auto digest = md5::calculate(in);
    // A 5-byte file key gives a 10-byte object key; from 11 bytes upwards the result is the full
    // 16-byte digest.
    const std::size_t len = std::min<std::size_t>(file_key.size() + 5, 16);
    return {digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(len)};
}

std::optional<std::vector<std::uint8_t>> aes_decrypt(Bytes key, Bytes data) {
    // The data starts with its own 16-byte initialization vector, so anything shorter cannot be
    // decrypted. Exactly 16 bytes passes and leaves an empty ciphertext.
    if (data.size() < 16) return std::nullopt;
    auto cipher = aes::AESCipher::make(key, key.size());
    if (!cipher) return std::nullopt;
    std::array<std::uint8_t, 16> iv{};
    std::copy_n(data.begin(), 16, iv.begin());
    return cipher->decrypt_cbc(data.subspan(16), iv, true);
}

// Revisions 2 to 4: the user-password check of a derived key.
std::expected<void, DecryptionError> check_user_rev1234(Bytes key, std::uint8_t revision, Bytes u,
                                                        Bytes id) {
    // Revision 2 encrypts the fixed padding once, and all 32 bytes of the stored value must match.
    if (revision == 2) {
        const auto out = rc4::apply(key, PASSWORD_PADDING);
        if (u.size() != 32 || !std::equal(out.begin(), out.end(), u.begin()))
            return std::unexpected(DecryptionError::PasswordProtected);
        return {};
    }
    // Revisions 3 and 4 hash the padding with the file id, then apply RC4 twenty times: once with
    // the key itself and 19 times with a variant of it. The id must therefore be the same one used
    // to derive the key.
    if (revision == 3 || revision == 4) {
        std::vector<std::uint8_t> in(PASSWORD_PADDING.begin(), PASSWORD_PADDING.end());
        in.insert(in.end(), id.begin(), id.end());
        const auto digest = md5::calculate(in);
        std::vector<std::uint8_t> x = rc4::apply(key, digest);
        std::vector<std::uint8_t> round_key(key.begin(), key.end());
        for (std::uint8_t round = 1; round <= 19; ++round) {
            // Each round key is made from the original key, not from the previous round key: round
            // 3 uses key ^ 3, whatever rounds 1 and 2 did.
            for (std::size_t k = 0; k < key.size(); ++k) round_key[k] = key[k] ^ round;
            x = rc4::apply(round_key, x);
        }
        // Only the first 16 bytes carry the check value here, because x is an encrypted MD5
        // digest. Whatever follows them is ignored.
        if (u.size() < 16 || !std::equal(x.begin(), x.end(), u.begin()))
            return std::unexpected(DecryptionError::PasswordProtected);
        return {};
    }
    // Any other revision is a malformed dictionary, not a wrong password, so it gets a different
    // error from a mismatch.
    return std::unexpected(DecryptionError::InvalidEncryption);
}

// Whether only embedded files are encrypted.
bool efopen_only(const Dict& encrypt) {
    // Crypt filters are considered from V 4 on. The loop collects the names of filters that really
    // encrypt and whose AuthEvent is EFOpen; entries with a missing or unknown CFM are passed
    // over.
    auto v = encrypt.get<std::uint8_t>("V");
    if (!v || *v < 4) return false;
    auto cf = encrypt.get<Dict>("CF");
    if (!cf) return false;
    std::vector<std::string> efopen;
    for (const Name& key : cf->keys()) {
        auto entry = cf->get<Dict>(key.view());
        if (!entry) continue;
        auto cfm = entry->get<Name>("CFM");
        if (!cfm) continue;
        auto tag = decryptor_tag_from_name(cfm->view());
        if (!tag || *tag == DecryptorTag::None) continue;
        auto event = entry->get<Name>("AuthEvent");
        if (!event || !event->is("EFOpen")) continue;
        efopen.emplace_back(key.as_str());
    }
    if (efopen.empty()) return false;
    // A default entry that is missing counts as not naming a collected filter, so a dictionary
    // without StmF and StrF can still qualify.
    auto names = [&](std::string_view entry) {
        auto n = encrypt.get<Name>(entry);
        return n && std::find(efopen.begin(), efopen.end(), n->as_str()) != efopen.end();
    };
    return !names("StmF") && !names("StrF");
}

}  // namespace

// Unknown names give nothing rather than None, so callers can tell an unsupported method from one
// that deliberately leaves data as it is.
std::optional<DecryptorTag> decryptor_tag_from_name(std::string_view name) {
    if (name == "None" || name == "Identity") return DecryptorTag::None;
    if (name == "V2") return DecryptorTag::Rc4;
    if (name == "AESV2") return DecryptorTag::Aes128;
    if (name == "AESV3") return DecryptorTag::Aes256;
    return std::nullopt;
}

DecryptorData DecryptorData::from_dict(const Dict& encrypt, std::uint32_t) {
    // The table must be filled before the two default methods are looked up in it. Entries that
    // cannot be read or have an unknown method are left out, and a later lookup of their name then
    // falls back to None.
    DecryptorData out;
    if (auto cf = encrypt.get<Dict>("CF")) {
        for (const Name& key : cf->keys()) {
            auto entry = cf->get<Dict>(key.view());
            if (!entry) continue;
            auto cfm = entry->get<Name>("CFM");
            if (!cfm) continue;
            auto tag = decryptor_tag_from_name(cfm->view());
            if (!tag) continue;
            out.filters.insert_or_assign(std::string(key.as_str()), *tag);
        }
    }
    // Identity stands for data passed through unchanged. Removing it keeps a CF entry of that name
    // from giving it a cipher.
    out.filters.erase("Identity");
    auto method = [&](std::string_view entry) {
        auto n = encrypt.get<Name>(entry);
        if (!n) return DecryptorTag::None;
        auto it = out.filters.find(n->as_str());
        return it == out.filters.end() ? DecryptorTag::None : it->second;
    };
    out.stream_method = method("StmF");
    out.string_method = method("StrF");
    return out;
}

// Inverse of PDFDocEncoding. The position in a table plus its base gives the byte: U+2022 is first
// in the second table and becomes 0x80, and U+017E at index 30 becomes 0x9E.
std::optional<std::uint8_t> pdf_doc_byte(char32_t c) {
    static constexpr char16_t HIGH_18[] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
    static constexpr char16_t HIGH_80[] = {
        0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
        0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
        0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E};
    for (std::size_t k = 0; k < std::size(HIGH_18); ++k)
        if (c == HIGH_18[k]) return static_cast<std::uint8_t>(0x18 + k);
    for (std::size_t k = 0; k < std::size(HIGH_80); ++k)
        if (c == HIGH_80[k]) return static_cast<std::uint8_t>(0x80 + k);
    if (c == 0x20AC) return 0xA0;
    // The excluded ranges are the bytes that the tables and the euro sign take over, so a code
    // point such as U+0085 must not map to itself. Other values below 0x100 do: U+00E9 becomes
    // 0xE9.
    if (c < 0x100 && !(c >= 0x18 && c <= 0x1F) && !(c >= 0x80 && c <= 0xA0))
        return static_cast<std::uint8_t>(c);
    return std::nullopt;
}

std::optional<std::string> saslprep(std::string_view text) {
    // ASCII text needs no profile (loading it costs more than a megabyte).
    switch (dovel_crypt::ascii_saslprep(text)) {
        case dovel_crypt::AsciiSaslprep::Same:
            return std::string(text);
        case dovel_crypt::AsciiSaslprep::Refused:
            return std::nullopt;
        case dovel_crypt::AsciiSaslprep::NotAscii:
            break;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Opened once, on the first non-ASCII text, and kept for the life of the process. A failed
    // open is kept as well, so later non-ASCII calls then return nothing.
    static UStringPrepProfile* profile = [] {
        UErrorCode s = U_ZERO_ERROR;
        UStringPrepProfile* p = usprep_openByType(USPREP_RFC4013_SASLPREP, &s);
        return U_FAILURE(s) ? nullptr : p;
    }();
    if (!profile) return std::nullopt;
    int32_t wide_len = 0;
    // This call only measures. ICU reports a buffer overflow when given no room, which is expected
    // here, so the status has to be reset before the real conversion; ICU functions return at once
    // when entered with a failure status.
    u_strFromUTF8(nullptr, 0, &wide_len, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    status = U_ZERO_ERROR;
    std::u16string wide(static_cast<std::size_t>(wide_len), u'\0');
    // The buffer has no room for a terminator. ICU signals that with a warning, which U_FAILURE
    // does not count as an error.
    u_strFromUTF8(wide.data(), wide_len, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    std::u16string prepared(static_cast<std::size_t>(wide_len) * 4 + 16, u'\0');
    int32_t n = usprep_prepare(profile, wide.data(), wide_len, prepared.data(),
                               static_cast<int32_t>(prepared.size()), USPREP_DEFAULT, nullptr, &status);
    // On overflow, n holds the length that is needed, so one retry with exactly that size is
    // enough.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        prepared.assign(static_cast<std::size_t>(n), u'\0');
        n = usprep_prepare(profile, wide.data(), wide_len, prepared.data(), n, USPREP_DEFAULT, nullptr,
                           &status);
    }
    // Text that the profile prohibits ends here too, and the caller then falls back to the raw
    // bytes.
    if (U_FAILURE(status)) return std::nullopt;
    int32_t out_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &out_len, prepared.data(), n, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    status = U_ZERO_ERROR;
    std::string out(static_cast<std::size_t>(out_len), '\0');
    u_strToUTF8(out.data(), out_len, nullptr, prepared.data(), n, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

// The raw bytes come first and are tried first. A second candidate is added only for valid UTF-8
// with a non-ASCII character, when every character has a PDFDocEncoding byte: C3 A9 gives the
// candidates {C3 A9} and {E9}. For pure ASCII both forms would be equal.
std::vector<std::vector<std::uint8_t>> legacy_passwords(Bytes password) {
    std::vector<std::vector<std::uint8_t>> out{to_vec(password)};
    auto chars = utf8_chars(password);
    if (!chars || std::all_of(chars->begin(), chars->end(), [](char32_t c) { return c < 0x80; }))
        return out;
    std::vector<std::uint8_t> coded;
    for (char32_t c : *chars) {
        auto b = pdf_doc_byte(c);
        if (!b) return out;
        coded.push_back(*b);
    }
    out.push_back(std::move(coded));
    return out;
}

// Gives the SASLprep form first and the raw bytes as a fallback, each cut to 127 bytes. Validation
// and preparation work on the whole password, because cutting first could split a multi-byte
// character.
std::vector<std::vector<std::uint8_t>> aes256_passwords(Bytes password) {
    std::vector<std::uint8_t> raw = to_vec(password.first(std::min(password.size(), AES256_PASSWORD_MAX)));
    if (!utf8_chars(password)) return {raw};
    const std::string_view text(reinterpret_cast<const char*>(password.data()), password.size());
    auto prepared = saslprep(text);
    if (!prepared) return {raw};
    std::vector<std::uint8_t> cut(prepared->begin(),
                                  prepared->begin() + static_cast<std::ptrdiff_t>(
                                                          std::min(prepared->size(), AES256_PASSWORD_MAX)));
    // Each candidate costs several hash computations in decryption_key_rev56, so an identical
    // second one is dropped.
    if (cut == raw) return {raw};
    return {std::move(cut), std::move(raw)};
}

std::vector<std::uint8_t> decryption_key_rev1234(Bytes candidate, bool encrypt_metadata,
                                                 std::uint8_t revision, std::size_t key_length,
                                                 Bytes o, std::uint32_t p, Bytes id) {
    // The password part is exactly 32 bytes: longer candidates are cut, shorter ones filled from
    // the start of the padding. Four bytes take 28 padding bytes, and an empty password takes all
    // 32. The order of the parts that follow affects the digest and must stay as it is.
    std::vector<std::uint8_t> in(candidate.begin(), candidate.begin() + std::min<std::ptrdiff_t>(
                                                                            32, static_cast<std::ptrdiff_t>(candidate.size())));
    in.insert(in.end(), PASSWORD_PADDING.begin(), PASSWORD_PADDING.begin() + (32 - in.size()));
    in.insert(in.end(), o.begin(), o.end());
    for (int k = 0; k < 4; ++k) in.push_back(static_cast<std::uint8_t>(p >> (8 * k)));
    in.insert(in.end(), id.begin(), id.end());
    if (revision >= 4 && !encrypt_metadata) in.insert(in.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    auto digest = md5::calculate(in);
    // An MD5 digest has 16 bytes, so the cap must precede the slices below. With a 5-byte key,
    // each of the 50 extra rounds hashes just the first 5 bytes of the digest before.
    key_length = std::min<std::size_t>(key_length, 16);
    if (revision >= 3)
        for (int k = 0; k < 50; ++k) digest = md5::calculate(Bytes(digest).first(key_length));
    return {digest.begin(), digest.begin() + static_cast<std::ptrdiff_t>(key_length)};
}

std::expected<std::array<std::uint8_t, 32>, DecryptionError> compute_hash_rev56(
    Bytes password, Bytes salt, std::optional<Bytes> user_key, std::uint8_t revision) {
    // The fixed salt and user key sizes are why decryption_key_rev56 trims O and U to 48 bytes
    // before it takes its slices.
    if (password.size() > AES256_PASSWORD_MAX || salt.size() != 8 || (user_key && user_key->size() != 48))
        return std::unexpected(DecryptionError::InvalidEncryption);
    std::vector<std::uint8_t> in(password.begin(), password.end());
    in.insert(in.end(), salt.begin(), salt.end());
    if (user_key) in.insert(in.end(), user_key->begin(), user_key->end());
    // For revision 5 this single SHA-256 is the whole result; otherwise it seeds the loop.
    const auto first = sha256::calculate(in);
    std::vector<std::uint8_t> k(first.begin(), first.end());
    if (revision != 5) {
        std::vector<std::uint8_t> k1;
        for (std::size_t round = 1;; ++round) {
            std::vector<std::uint8_t> unit(password.begin(), password.end());
            unit.insert(unit.end(), k.begin(), k.end());
            if (user_key) unit.insert(unit.end(), user_key->begin(), user_key->end());
            k1.clear();
            // Repeating the unit 64 times makes the length a multiple of 16 whatever the password
            // length, so CBC needs no padding.
            for (int rep = 0; rep < 64; ++rep) k1.insert(k1.end(), unit.begin(), unit.end());
            // k supplies both the AES key (bytes 0 to 15) and the initialization vector (bytes 16
            // to 31). It is 32, 48 or 64 bytes long depending on the last hash, so both slices
            // fit.
            auto cipher = aes::AESCipher::make(Bytes(k).first(16), 16);
            std::array<std::uint8_t, 16> iv{};
            std::copy_n(k.begin() + 16, 16, iv.begin());
            const auto e = cipher->encrypt_cbc(k1, iv);
            // Picks the next hash from the first 16 bytes read as a big-endian number modulo 3.
            // Since 256 % 3 is 1, summing the bytes gives the same remainder without big-number
            // arithmetic.
            unsigned sum = 0;
            for (int j = 0; j < 16; ++j) sum += e[j];
            switch (sum % 3) {
                case 0: {
                    auto d = sha256::calculate(e);
                    k.assign(d.begin(), d.end());
                    break;
                }
                case 1: {
                    auto d = sha384::calculate(e);
                    k.assign(d.begin(), d.end());
                    break;
                }
                default: {
                    auto d = sha512::calculate(e);
                    k.assign(d.begin(), d.end());
                    break;
                }
            }
            // At least 64 rounds run, and then the last ciphertext byte decides. At round 64 it
            // must be at most 32; as a byte is at most 255, the loop ends by round 287.
            if (round >= 64 && static_cast<std::size_t>(e.back()) + 32 <= round) break;
        }
    }
    std::array<std::uint8_t, 32> out{};
    // After SHA-384 or SHA-512, k is longer than the result, and only its first 32 bytes count.
    std::copy_n(k.begin(), 32, out.begin());
    return out;
}

std::expected<std::vector<std::uint8_t>, DecryptionError> decryption_key_rev56(const Dict& encrypt,
                                                                               std::uint8_t revision,
                                                                               Bytes candidate, Bytes o,
                                                                               Bytes u) {
    // Both values have the same layout: 32 bytes of hash, 8 of validation salt, 8 of key salt.
    // Longer strings are accepted and their tail is ignored.
    if (o.size() < 48 || u.size() < 48) return std::unexpected(DecryptionError::InvalidEncryption);
    o = o.first(48);
    u = u.first(48);
    candidate = candidate.first(std::min(candidate.size(), AES256_PASSWORD_MAX));
    // The wrapped file key is two whole AES blocks with a zero initialization vector. It carries
    // neither a vector nor padding of its own, unlike the object data in aes_decrypt.
    auto unwrap = [&](std::string_view entry, const std::array<std::uint8_t, 32>& key)
        -> std::expected<std::vector<std::uint8_t>, DecryptionError> {
        object::String keep;
        auto wrapped = string_bytes(encrypt, entry, keep);
        if (!wrapped || wrapped->size() != 32) return std::unexpected(DecryptionError::InvalidEncryption);
        auto cipher = aes::AESCipher::make(key, 32);
        return cipher->decrypt_cbc(*wrapped, std::array<std::uint8_t, 16>{}, false);
    };
    // The owner password is tried first, and its hashes also cover the 48 bytes of U. The user
    // hashes below leave that part out, so the two kinds of call are not interchangeable.
    auto owner = compute_hash_rev56(candidate, o.subspan(32, 8), u, revision);
    if (!owner) return std::unexpected(owner.error());
    if (std::equal(owner->begin(), owner->end(), o.begin())) {
        // The validation salt only proves the password; the key that opens OE comes from a second
        // hash with the key salt.
        auto key = compute_hash_rev56(candidate, o.subspan(40, 8), u, revision);
        if (!key) return std::unexpected(key.error());
        return unwrap("OE", *key);
    }
    auto user = compute_hash_rev56(candidate, u.subspan(32, 8), std::nullopt, revision);
    if (!user) return std::unexpected(user.error());
    // Neither role matched, so the caller may go on to the next candidate.
    if (!std::equal(user->begin(), user->end(), u.begin()))
        return std::unexpected(DecryptionError::PasswordProtected);
    auto key = compute_hash_rev56(candidate, u.subspan(40, 8), std::nullopt, revision);
    if (!key) return std::unexpected(key.error());
    return unwrap("UE", *key);
}

std::expected<Decryptor, DecryptionError> decryptor(const Dict& encrypt, Bytes id, Bytes password) {
    using E = DecryptionError;
    auto filter = encrypt.get<Name>("Filter");
    if (!filter) return std::unexpected(E::InvalidEncryption);
    if (!filter->is("Standard")) return std::unexpected(E::UnsupportedAlgorithm);
    auto v = encrypt.get<std::uint8_t>("V");
    if (!v) return std::unexpected(E::InvalidEncryption);
    // A missing entry means true. The value matters only for key derivation from revision 4 on.
    const bool encrypt_metadata = encrypt.get<bool>("EncryptMetadata").value_or(true);
    auto r = encrypt.get<std::uint8_t>("R");
    if (!r) return std::unexpected(E::InvalidEncryption);

    std::uint32_t bits = 0;
    Decryptor::Kind kind = Decryptor::Kind::Rc4;
    DecryptorData filters;
    // V sets the key size in bits and how a method is chosen per object. Only V 4 and 5 fill the
    // filter table; V 1 and 2 use RC4 throughout.
    switch (*v) {
        case 1: bits = 40; break;
        case 2: bits = encrypt.get<std::uint16_t>("Length").value_or(40); break;
        case 4:
            bits = encrypt.get<std::uint16_t>("Length").value_or(128);
            kind = Decryptor::Kind::CryptFiltersV4;
            filters = DecryptorData::from_dict(encrypt, bits);
            break;
        case 5:
            bits = 256;
            kind = Decryptor::Kind::CryptFiltersV5;
            filters = DecryptorData::from_dict(encrypt, bits);
            break;
        default: return std::unexpected(E::UnsupportedAlgorithm);
    }
    const std::size_t key_length = bits / 8;
    // Division rounds down, so a Length of 7 gives zero bytes and is refused. A Length of 135
    // still gives 16 bytes, while 136 with revision 4 is refused. V 5 with a revision up to 4
    // fails here too.
    if (key_length == 0 || (bits > LEGACY_KEY_BITS_MAX && *r <= 4))
        return std::unexpected(E::InvalidEncryption);
    // These own the bytes that o and u refer to, so they must live until key derivation is done.
    object::String o_keep, u_keep;
    auto o = string_bytes(encrypt, "O", o_keep);
    auto u = string_bytes(encrypt, "U", u_keep);
    auto p = encrypt.get<std::int64_t>("P");
    if (!o || !u || !p) return std::unexpected(E::InvalidEncryption);
    // P may be written as a signed or an unsigned number. Keeping the low 32 bits makes -4 and
    // 4294967292 both 0xFFFFFFFC, so they derive the same key.
    const auto p32 = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*p));

    std::optional<std::vector<std::uint8_t>> key;
    // Holds the error of the latest failed candidate, which is the one reported if none succeeds.
    E last = E::PasswordProtected;
    if (*r <= 4) {
        for (const auto& candidate : legacy_passwords(password)) {
            auto k = decryption_key_rev1234(candidate, encrypt_metadata, *r, key_length, *o, p32, id);
            auto checked = check_user_rev1234(k, *r, *u, id);
            if (checked) {
                key = std::move(k);
                break;
            }
            last = checked.error();
        }
    } else {
        for (const auto& candidate : aes256_passwords(password)) {
            auto k = decryption_key_rev56(encrypt, *r, candidate, *o, *u);
            if (k) {
                key = std::move(*k);
                break;
            }
            last = k.error();
        }
    }
    if (!key) {
        // With an empty password, a file whose collected filters apply only on EFOpen still gets a
        // default Decryptor. Other errors, such as a malformed dictionary, are not covered up by
        // this.
        if (password.empty() && last == E::PasswordProtected && efopen_only(encrypt)) return Decryptor();
        return std::unexpected(last);
    }
    // Must follow the password check, which needs the key at its derived length. With 16 bytes,
    // object_key yields the full 16-byte key that decrypt_aes128 demands.
    if (*v == 4 && key->size() < 16) key->resize(16, 0);
    return Decryptor(kind, std::move(*key), std::move(filters));
}

std::vector<std::uint8_t> decrypt_rc4(Bytes file_key, Bytes data, std::int32_t num, std::int32_t generation) {
    return rc4::apply(object_key(file_key, num, generation, false), data);
}

std::optional<std::vector<std::uint8_t>> decrypt_aes128(Bytes file_key, Bytes data, std::int32_t num,
                                                        std::int32_t generation) {
    const auto key = object_key(file_key, num, generation, true);
    // AES-128 takes exactly 16 bytes, which object_key reaches once the file key has at least 11.
    if (key.size() != 16) return std::nullopt;
    return aes_decrypt(key, data);
}

std::optional<std::vector<std::uint8_t>> decrypt_aes256(Bytes file_key, Bytes data) {
    // No object number is involved: the 32-byte file key is used as it is, and the initialization
    // vector stored with each item sets items apart.
    if (file_key.size() != 32) return std::nullopt;
    return aes_decrypt(file_key, data);
}

std::optional<std::vector<std::uint8_t>> Decryptor::decrypt(std::int32_t num, std::int32_t generation,
                                                            Bytes data,
                                                            const xref::DecryptTarget& target) const {
    // Starting from None means that a named filter absent from the table leaves the data unchanged
    // instead of failing.
    DecryptorTag method = DecryptorTag::None;
    switch (kind_) {
        case Kind::None: return to_vec(data);
        case Kind::Rc4: method = DecryptorTag::Rc4; break;
        case Kind::CryptFiltersV4:
        case Kind::CryptFiltersV5:
            // Strings and streams use the defaults resolved in from_dict, while a stream that
            // names its own filter is looked up in the table here.
            switch (target.kind) {
                case xref::DecryptTarget::Kind::String: method = filters_.string_method; break;
                case xref::DecryptTarget::Kind::Stream: method = filters_.stream_method; break;
                case xref::DecryptTarget::Kind::Named: {
                    auto it = filters_.filters.find(target.name);
                    if (it != filters_.filters.end()) method = it->second;
                    break;
                }
            }
            break;
    }
    // None and RC4 produce output for any length, but the AES branches can return nothing, for
    // example when the data is shorter than its 16-byte vector.
    switch (method) {
        case DecryptorTag::None: return to_vec(data);
        case DecryptorTag::Rc4: return decrypt_rc4(key_, data, num, generation);
        case DecryptorTag::Aes128: return decrypt_aes128(key_, data, num, generation);
        case DecryptorTag::Aes256: return decrypt_aes256(key_, data);
    }
    return std::nullopt;
}

}  // namespace lurra_syntax::crypto
