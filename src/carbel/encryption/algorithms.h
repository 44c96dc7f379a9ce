// The password algorithms of the standard security handler (revisions 2 to
// 6): the encryption dictionary's values, file keys, the user-password check
// of revisions 2 to 4, the revision 5/6 hash and the permissions check.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "carbel/error.h"
#include "carbel/object.h"

namespace carbel::document {
class Document;
}

namespace carbel::encryption::algorithms {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

inline constexpr std::array<std::uint8_t, 32> kPadding = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
inline constexpr std::size_t kMaxUnicodePassword = 127;

struct PasswordAlgorithm {
    // The dictionary's Length counts bits and may be absent; with V 2 the tests accept 72 and
    // refuse 44 and 136.
    std::optional<std::uint64_t> length;
    Bytes owner_value;
    Bytes owner_encrypted;
    // At revision 6 this ends up as 48 bytes: a longer U string is cut to that size, and a 40-byte
    // one fails with InvalidHashLength.
    Bytes user_value;
    Bytes user_encrypted;
    Bytes perms;
    std::int64_t version = 0;
    // The file key's size depends on the revision as well as on Length: V 2 with R 2 and Length
    // 128 still gives a 5-byte key.
    std::int64_t revision = 0;
    std::int64_t permissions = 0;
    // Stays true when the dictionary has no EncryptMetadata entry.
    bool encrypt_metadata = true;

    // `try_from` a document.
    static object::Result<PasswordAlgorithm> try_from(const document::Document& doc);

    // Up to revision 4 the key depends on the trailer's ID, hence the document; an ID that is a
    // dangling reference gives InvalidType.
    std::expected<Bytes, DecryptionError> compute_file_encryption_key(const document::Document& doc,
                                                                      std::string_view password) const;
    std::expected<Bytes, DecryptionError> compute_file_encryption_key_r4(const document::Document& doc,
                                                                         Span password) const;
    // Refuses revision 6 with InvalidRevision.
    std::expected<void, DecryptionError> authenticate_user_password_r4(const document::Document& doc,
                                                                       Span password) const;
    std::expected<void, DecryptionError> validate_permissions(Span file_key) const;
};

std::array<std::uint8_t, 32> compute_hash(std::int64_t revision, Span password, Span salt,
                                          std::optional<Span> user_data);

}  // namespace carbel::encryption::algorithms
