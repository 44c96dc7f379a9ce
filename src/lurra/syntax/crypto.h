// The standard security handler (revisions 2 to 6): checking a password
// against a document's encryption dictionary, recovering the file key, and
// decrypting the strings and streams of one object.
//
// `decryptor` is the opening; it reads only the entries of the encryption
// dictionary it needs and keeps no permissions. A `Decryptor` is built once
// per document store and only read afterwards. `DecryptorTag::from_name` is
// the free function `decryptor_tag_from_name`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lurra/syntax/crypto/error.h"
#include "lurra/syntax/crypto/primitives.h"
#include "lurra/syntax/xref.h"

namespace lurra_syntax::crypto {

using Bytes = byte_reader::Bytes;

// The method of one crypt filter.
enum class DecryptorTag : std::uint8_t { None, Rc4, Aes128, Aes256 };

// "None" and "Identity" none, "V2" RC4, "AESV2" AES-128, "AESV3" AES-256;
// any other name has no tag.
std::optional<DecryptorTag> decryptor_tag_from_name(std::string_view name);

// The crypt filters of a /V 4 or 5 handler.
struct DecryptorData {
    std::map<std::string, DecryptorTag, std::less<>> filters;
    DecryptorTag stream_method = DecryptorTag::None;
    DecryptorTag string_method = DecryptorTag::None;

    static DecryptorData from_dict(const object::dict::Dict& encrypt, std::uint32_t key_bits);
};

// The decryption state of one document. A store keeps none for a document
// that is not decrypted, so `Kind::None` appears only in values built here.
class Decryptor {
public:
    enum class Kind : std::uint8_t { None, Rc4, CryptFiltersV4, CryptFiltersV5 };

    Decryptor() = default;
    Decryptor(Kind kind, std::vector<std::uint8_t> key, DecryptorData filters = {})
        : kind_(kind), key_(std::move(key)), filters_(std::move(filters)) {}
    virtual ~Decryptor() = default;
    Decryptor(const Decryptor&) = default;
    Decryptor& operator=(const Decryptor&) = default;
    Decryptor(Decryptor&&) = default;
    Decryptor& operator=(Decryptor&&) = default;

    Kind kind() const { return kind_; }
    const std::vector<std::uint8_t>& key() const { return key_; }
    const DecryptorData& filters() const { return filters_; }

    // The plain bytes of a string or stream of object (num, generation):
    // unchanged under method none, nothing when the method cannot decrypt
    // the data (AES data too short, a key of the wrong size).
    virtual std::optional<std::vector<std::uint8_t>> decrypt(std::int32_t num, std::int32_t generation,
                                                             Bytes data,
                                                             const xref::DecryptTarget& target) const;

private:
    Kind kind_ = Kind::None;
    std::vector<std::uint8_t> key_;
    DecryptorData filters_;
};

// Opens the standard security handler of `encrypt` with the first /ID
// string and the password given (empty for none).
std::expected<Decryptor, DecryptionError> decryptor(const object::dict::Dict& encrypt, Bytes id,
                                                    Bytes password);

// Candidate passwords: revisions 2 to 4, and 5 and above.
std::vector<std::vector<std::uint8_t>> legacy_passwords(Bytes password);
std::vector<std::vector<std::uint8_t>> aes256_passwords(Bytes password);

// The PDFDocEncoding code of a character, or nothing.
std::optional<std::uint8_t> pdf_doc_byte(char32_t c);

// SASLprep of UTF-8 text, or nothing when the preparation refuses it.
std::optional<std::string> saslprep(std::string_view text);

// The revision 2 to 4 file key (key_length bytes, at most 16).
std::vector<std::uint8_t> decryption_key_rev1234(Bytes candidate, bool encrypt_metadata,
                                                 std::uint8_t revision, std::size_t key_length,
                                                 Bytes o, std::uint32_t p, Bytes id);

// The revision 5 and 6 hash of a password (at most 127 bytes) with an
// 8-byte salt and, on the owner side, the 48-byte /U string.
std::expected<std::array<std::uint8_t, 32>, DecryptionError> compute_hash_rev56(
    Bytes password, Bytes salt, std::optional<Bytes> user_key, std::uint8_t revision);

// The revision 5 and 6 file key for one candidate: owner route first, then
// user route.
std::expected<std::vector<std::uint8_t>, DecryptionError> decryption_key_rev56(
    const object::dict::Dict& encrypt, std::uint8_t revision, Bytes candidate, Bytes o, Bytes u);

// Per-object decryption with the file key.
std::vector<std::uint8_t> decrypt_rc4(Bytes file_key, Bytes data, std::int32_t num,
                                      std::int32_t generation);
std::optional<std::vector<std::uint8_t>> decrypt_aes128(Bytes file_key, Bytes data, std::int32_t num,
                                                        std::int32_t generation);
std::optional<std::vector<std::uint8_t>> decrypt_aes256(Bytes file_key, Bytes data);

}  // namespace lurra_syntax::crypto
