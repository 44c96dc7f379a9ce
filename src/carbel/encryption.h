// Decryption state of an encrypted document and the decryption of one
// object with the crypt filters its encryption dictionary names.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "carbel/encryption/crypt_filters.h"
#include "carbel/error.h"

namespace carbel::object {
class Object;
}
namespace carbel::document {
class Document;
}

namespace carbel::encryption {

struct EncryptionState {
    std::optional<std::uint64_t> length;
    std::vector<std::uint8_t> owner_value;
    std::vector<std::uint8_t> owner_encrypted;
    std::vector<std::uint8_t> user_value;
    std::vector<std::uint8_t> user_encrypted;
    std::vector<std::uint8_t> perms;
    std::int64_t version = 0;
    std::int64_t revision = 0;
    std::int64_t permissions = 0;
    bool encrypt_metadata = true;
    std::vector<std::uint8_t> file_key;
    std::string stream_filter;
    std::string string_filter;
    std::map<std::string, std::shared_ptr<crypt_filters::CryptFilter>> crypt_filters;
    std::optional<ObjectId> encrypt_object;

    std::shared_ptr<crypt_filters::CryptFilter> get_stream_filter() const;
    std::shared_ptr<crypt_filters::CryptFilter> get_string_filter() const;
};

// Decrypts the strings and stream data of one object in place; stops at the
// first failure, leaving what was already decrypted.
std::optional<DecryptionError> decrypt_object(const EncryptionState& state, std::uint32_t number,
                                              std::uint16_t generation, object::Object& obj);

// Checks a password against the document's owner and user values; gives the
// password in the form the file key is derived from (revisions 2 to 4: the
// user password established; 5 and 6: the prepared bytes).
std::expected<std::vector<std::uint8_t>, carbel::error::Error> established_password(const document::Document& doc,
                                                                                     std::string_view password);

// Whether strings inside a stream's own dictionary are decrypted too (ISO
// 32000 counts them as encrypted).
inline constexpr bool kDecryptStreamDictionaries = true;

}  // namespace carbel::encryption
