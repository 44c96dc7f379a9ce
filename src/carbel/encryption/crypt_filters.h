// Crypt filters: per-object keys and the Identity, RC4, AES-128 and AES-256
// methods behind one interface. The kinds hold no state.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "carbel/error.h"

namespace carbel::encryption::crypt_filters {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

// The key given to encrypt and decrypt is the one compute_key returned for the same object, which
// need not be the file key. One instance can serve many objects.
class CryptFilter {
public:
    virtual ~CryptFilter() = default;
    virtual std::string_view debug_text() const = 0;
    // Apart from Identity, these are the names PDF uses in a crypt filter's CFM entry.
    virtual std::string_view method() const = 0;
    virtual Bytes compute_key(Span file_key, ObjectId id) const = 0;
    virtual std::expected<Bytes, DecryptionError> encrypt(Span key, Span plaintext) const = 0;
    virtual std::expected<Bytes, DecryptionError> decrypt(Span key, Span ciphertext) const = 0;
};

class IdentityCryptFilter final : public CryptFilter {
public:
    std::string_view debug_text() const override { return "IdentityCryptFilter"; }
    std::string_view method() const override { return "Identity"; }
    Bytes compute_key(Span file_key, ObjectId id) const override;
    // The key is ignored here and in decrypt, so neither can fail over its length.
    std::expected<Bytes, DecryptionError> encrypt(Span key, Span plaintext) const override;
    std::expected<Bytes, DecryptionError> decrypt(Span key, Span ciphertext) const override;
};

// The output is as long as the input and carries no check value, so a wrong key yields garbage
// rather than an error.
class Rc4CryptFilter final : public CryptFilter {
public:
    std::string_view debug_text() const override { return "Rc4CryptFilter"; }
    std::string_view method() const override { return "V2"; }
    Bytes compute_key(Span file_key, ObjectId id) const override;
    std::expected<Bytes, DecryptionError> encrypt(Span key, Span plaintext) const override;
    std::expected<Bytes, DecryptionError> decrypt(Span key, Span ciphertext) const override;
};

// The key must be 16 bytes, which compute_key reaches only from a file key of 11 bytes or more. A
// 5-byte file key makes a 10-byte key, refused with InvalidKeyLength.
class Aes128CryptFilter final : public CryptFilter {
public:
    std::string_view debug_text() const override { return "Aes128CryptFilter"; }
    std::string_view method() const override { return "AESV2"; }
    Bytes compute_key(Span file_key, ObjectId id) const override;
    std::expected<Bytes, DecryptionError> encrypt(Span key, Span plaintext) const override;
    std::expected<Bytes, DecryptionError> decrypt(Span key, Span ciphertext) const override;
};

// The key must be 32 bytes. compute_key copies the file key without checking it, so a wrong length
// shows up only in encrypt or decrypt.
class Aes256CryptFilter final : public CryptFilter {
public:
    std::string_view debug_text() const override { return "Aes256CryptFilter"; }
    std::string_view method() const override { return "AESV3"; }
    Bytes compute_key(Span file_key, ObjectId id) const override;
    std::expected<Bytes, DecryptionError> encrypt(Span key, Span plaintext) const override;
    std::expected<Bytes, DecryptionError> decrypt(Span key, Span ciphertext) const override;
};

// The object key of ISO 32000-1 Algorithm 1 (with the "sAlT" bytes for AES).
Bytes object_key(Span file_key, ObjectId id, bool aes);

}  // namespace carbel::encryption::crypt_filters
