// New encryption: the checked request, the seed expansion that replaces a
// random generator, and the making of a new handler with every value of its
// /Encrypt dictionary.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "crypt/handler.h"
#include "crypt/secure.h"

namespace dovel_crypt {

enum class EncryptionMethod : std::uint8_t {
    Rc4_40 = 0,   // V 1, R 2, 40-bit key
    Rc4_128 = 1,  // V 2, R 3, 128-bit key
    Aes128 = 2,   // V 4, R 4, crypt filter StdCF with AESV2
    Aes256 = 3,   // V 5, R 6, crypt filter StdCF with AESV3
};

inline constexpr std::size_t kSeedSize = 32;
using Seed = std::span<const std::uint8_t, kSeedSize>;

// Why a request for new encryption was refused.
struct EncryptionRefusal {
    std::string text;
    const std::string& message() const { return text; }
    bool operator==(const EncryptionRefusal&) const = default;
};

// Checks the passwords of a request (empty text means that password is not
// given) and refuses, in this order: no password at all; two identical
// passwords; for every method but AES-256, characters outside printable
// ASCII; a password that the method turns into the empty password (for
// example one made only of characters that are dropped); two passwords that
// the method turns into the same bytes.
std::expected<void, EncryptionRefusal> validate_passwords(EncryptionMethod method,
                                                          std::string_view user_password,
                                                          std::string_view owner_password);

// A request for new encryption. It can only be made through `make`, which
// validates the passwords, so `create` never sees a password it would turn
// into something weaker than the user asked for.
class NewEncryption {
  public:
    static std::expected<NewEncryption, EncryptionRefusal> make(
        Seed seed, std::string_view user_password, std::string_view owner_password,
        std::int32_t permissions, EncryptionMethod method, bool encrypt_metadata);

    // Secure random bytes from which the file key, salts, /Perms filler and
    // a new file identifier derive.
    const SecretArray<kSeedSize>& seed() const { return seed_; }
    std::string_view user_password() const { return user_password_.view(); }
    std::string_view owner_password() const { return owner_password_.view(); }
    std::int32_t permissions() const { return permissions_; }
    EncryptionMethod method() const { return method_; }
    bool encrypt_metadata() const { return encrypt_metadata_; }

  private:
    NewEncryption() = default;
    SecretArray<kSeedSize> seed_;
    SecretText user_password_;
    SecretText owner_password_;
    std::int32_t permissions_ = 0;
    EncryptionMethod method_ = EncryptionMethod::Aes256;
    bool encrypt_metadata_ = true;
};

// The first n (at most 32) bytes of SHA-256 over the seed, the label and
// four zero bytes.
SecureBytes expand(Seed seed, std::string_view label, std::size_t n);

// A new 16-byte file identifier derived from the seed.
inline constexpr std::string_view kFileIdLabel = "ID";
std::array<std::uint8_t, 16> file_id(Seed seed);

// The bytes a method uses for a password: SASLprep (at most 127 bytes) for
// AES-256; the PDFDocEncoding bytes padded to exactly 32 otherwise.
SecureBytes effective_password(EncryptionMethod method, std::string_view password);

// The /P value written for requested permission bits.
std::int32_t permission_word(std::int32_t requested);

// A new handler holding every value of the new /Encrypt dictionary and the
// new file key, with owner rights. `id` is the first file identifier the
// document will carry. When the owner password is empty, /O (and /OE) are
// made from the user password, so the owner rights need the user password.
SecurityHandler create(const NewEncryption& request, std::span<const std::uint8_t> id);

}  // namespace dovel_crypt
