// The standard security handler of one document: authentication of a
// password, the file key, the crypt methods, permissions, and encryption and
// decryption of single strings and streams.
//
// A handler is immutable once made; the document store shares it by
// reference counting between copies of a document and between threads. Its
// file key and recovered user password are wiped when it is dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypt/secure.h"
#include "crypt/types.h"

namespace dovel_crypt {

class SecurityHandler {
  public:
    // Authenticates `password` (UTF-8; none counts as empty) against the
    // dictionary, trying it as the owner password first and as the user
    // password second. `id` is the first file identifier (may be empty).
    static std::expected<SecurityHandler, CryptError> open(
        EncryptDict dict, std::span<const std::uint8_t> id,
        std::optional<std::string_view> password);

    // A handler without a file key, for documents that encrypt only embedded
    // files: made when V is above 3 and both the string and the stream
    // method are Identity; otherwise none.
    static std::optional<SecurityHandler> without_key(EncryptDict dict);

    // Revision, effective /P bits (narrowed by /Perms for revisions 5 and 6)
    // and whether owner rights were obtained.
    Permissions permissions() const;

    // The method used for data of a kind (RC4 throughout when V is below 4).
    Method method_of(const DataKind& kind) const;
    // Whether data of a kind is encrypted under this handler.
    bool decrypts(const DataKind& kind) const;
    // Whether encrypted data stays readable when objects are renumbered.
    bool survives_renumbering() const;
    // The user password recovered from /O when a revision 2 to 4 document
    // was opened with its owner password (a copy), else none.
    std::optional<SecureBytes> recovered_user_password() const;

    // The per-object key of a method.
    SecureBytes object_key(Method method, std::uint32_t num, std::uint16_t gen) const;
    // Encrypts or decrypts one string or stream; never fails. A keyless
    // handler and Identity return a copy of the data.
    std::vector<std::uint8_t> apply(Method method, std::uint32_t num, std::uint16_t gen,
                                    std::span<const std::uint8_t> data, bool encrypt) const;
    std::vector<std::uint8_t> decrypt_string(std::uint32_t num, std::uint16_t gen,
                                             std::span<const std::uint8_t> data) const;
    std::vector<std::uint8_t> encrypt_string(std::uint32_t num, std::uint16_t gen,
                                             std::span<const std::uint8_t> data) const;
    std::vector<std::uint8_t> decrypt_stream(std::uint32_t num, std::uint16_t gen,
                                             std::span<const std::uint8_t> data,
                                             const DataKind& kind) const;
    std::vector<std::uint8_t> encrypt_stream(std::uint32_t num, std::uint16_t gen,
                                             std::span<const std::uint8_t> data,
                                             const DataKind& kind) const;

    const EncryptDict& dict() const { return dict_; }
    const Methods& methods() const { return methods_; }
    bool has_key() const { return !key_.empty(); }
    // The file key (empty for a keyless handler).
    std::span<const std::uint8_t> file_key() const { return key_; }
    bool user_only() const { return user_only_; }

  private:
    friend struct NewHandler;  // the maker of new encryption
    SecurityHandler(EncryptDict dict, SecureBytes key, std::optional<SecureBytes> recovered,
                    bool user_only);

    EncryptDict dict_;
    SecureBytes key_;
    std::optional<SecureBytes> recovered_;
    Methods methods_;
    bool user_only_ = true;
};

}  // namespace dovel_crypt
