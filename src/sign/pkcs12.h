// Digital ID files (PKCS #12, RFC 7292): opening one with its password,
// the password-based decryption and key derivations beneath, and writing a
// new one.
//
// Opening accepts DER or BER bytes, Base64 text or Base64 inside PEM armour,
// in the password-integrity mode only, and PEM text holding an unencrypted
// "PRIVATE KEY" and its certificates (what `openssl pkcs12 -nodes` writes,
// "Bag Attributes" lines and all); other PEM key forms are named in the
// refusal with what is needed instead. Every key derivation of one opening
// (the MAC key and the keys and IVs of every encrypted part) is charged to
// one `Budget` before it runs, so a file that names huge iteration counts
// costs no more than the budget allows. Secrets (the password's encoded
// forms, derived keys, decrypted contents, key bags) live in wiping buffers.
//
// Writing always uses PBES2 with PBKDF2-HMAC-SHA-256 over 600,000 rounds and
// AES-256-CBC for the key and the certificates (one salt, so one derivation
// serves both; each has its own IV), and an HMAC-SHA-256 MAC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "crypt/secure.h"
#include "sign/der.h"
#include "sign/keys.h"
#include "sign/x509.h"

namespace dovel_sign::pkcs12 {

using der::Bytes;
using der::Result;
using der::View;
using dovel_crypt::SecureBytes;
using keys::DigestAlg;

// The refusal of a certificate file given as a digital ID.
inline constexpr std::string_view kKeyOnly =
    "this file holds a private key but not its certificate; a digital ID is a PKCS #12 file (.p12 or .pfx), or "
    "PEM text, that holds both";
// PEM blocks read from one digital ID file at most.
inline constexpr std::size_t kMaxPemBlocks = 256;
inline constexpr std::string_view kCertificateOnly =
    "this file holds a certificate but no private key; a digital ID is a PKCS #12 file (.p12 or "
    ".pfx) that holds both";

// Rounds of key derivation one opening of a file may spend.
inline constexpr std::uint64_t kOpenBudget = 10'000'000;
// Iteration counts from this value up are refused before any hashing.
inline constexpr std::uint64_t kMaxIterations = std::uint64_t{1} << 32;

// What remains of one opening's allowance of derivation rounds, and the key
// its last PBKDF2 derivation gave. A round is one digest (PKCS #12
// derivation) or one HMAC (PBKDF2) for one output block.
class Budget {
  public:
    explicit Budget(std::uint64_t rounds = kOpenBudget) : remaining_(rounds) {}
    // Charges a derivation of `length` bytes with `iterations` over `digest`
    // and returns the count to run it with; refused (budget unchanged) when
    // the count reaches 2^32 or the rounds left don't cover it.
    Result<std::uint32_t> spend(DigestAlg digest, std::uint64_t iterations, std::size_t length);
    std::uint64_t remaining() const { return remaining_; }

    // The PBKDF2 key of these inputs when it is the one derived last in this
    // opening, else null: parts protected with the same password, salt, count
    // and PRF (the key and the certificates of a file `write` made) derive
    // once, at no further charge. One key is held at a time, in a wiping
    // buffer, and goes with the budget when the opening ends.
    const SecureBytes* derived(DigestAlg prf, View password, View salt, std::uint32_t iterations,
                               std::size_t length) const;
    // Holds `key` as the last PBKDF2 key of these inputs.
    void keep(DigestAlg prf, View password, View salt, std::uint32_t iterations, SecureBytes key);

  private:
    struct Derived {
        DigestAlg prf = DigestAlg::Sha1;
        SecureBytes password;
        Bytes salt;
        std::uint32_t iterations = 0;
        SecureBytes key;
    };
    std::uint64_t remaining_;
    std::optional<Derived> last_;
};

// The RFC 7292 appendix B derivation: id 1 key, 2 IV, 3 MAC key. The
// password is already in its `bmp` form.
SecureBytes pkcs12_kdf(DigestAlg digest, View password, View salt, std::uint8_t id,
                       std::uint32_t iterations, std::size_t length);
// PBKDF2 (RFC 8018) with HMAC over SHA-1 or SHA-2 (the first five digests).
SecureBytes pbkdf2(DigestAlg digest, View password, View salt, std::uint32_t iterations,
                   std::size_t length);
// HMAC over SHA-1 or SHA-2 (the first five digests).
Result<SecureBytes> hmac(DigestAlg digest, View key, View data);
// 16 bytes from the system's random generator.
Result<Bytes> random();
// The password as UTF-16 big-endian code units and two zero bytes.
SecureBytes bmp(std::string_view password);

// A block cipher in CBC mode with PKCS #7 padding.
struct Cipher {
    enum class Kind : std::uint8_t { Aes128, Aes192, Aes256, DesEde3, Rc2 };
    Kind kind = Kind::Aes256;
    std::uint32_t rc2_bits = 0;  // Rc2: the effective key length in bits

    static Cipher aes128() { return {Kind::Aes128, 0}; }
    static Cipher aes192() { return {Kind::Aes192, 0}; }
    static Cipher aes256() { return {Kind::Aes256, 0}; }
    static Cipher des_ede3() { return {Kind::DesEde3, 0}; }
    static Cipher rc2(std::uint32_t bits) { return {Kind::Rc2, bits}; }

    // Key bytes (0 for RC2, which takes any), IV bytes and block bytes.
    std::size_t key_len() const;
    std::size_t block_len() const;
    // Wrong key or IV length, an empty or ragged ciphertext and bad padding
    // are all WrongPassword.
    Result<SecureBytes> decrypt(View key, View iv, View ciphertext) const;
    // Padding always added.
    Result<Bytes> encrypt(View key, View iv, View plaintext) const;
};

// Decrypts with the password-based scheme an AlgorithmIdentifier names: the
// four PKCS #12 schemes or PBES2 with PBKDF2.
Result<SecureBytes> pbe_decrypt(const der::Tlv& algorithm, std::string_view password,
                                View ciphertext, Budget& budget);

// One safe bag kept by the reader.
struct Bag {
    struct Key {
        SecureBytes pkcs8;
    };
    struct Certificate {
        Bytes der;
    };
    std::variant<Key, Certificate> value;
    std::optional<Bytes> local_key_id;
    std::optional<std::string> friendly_name;
};

// Reads one SafeContents and appends the bags it keeps to `list`.
Result<void> bags(View data, std::string_view password, std::vector<Bag>& list, Budget& budget);
// Base64 with canonical padding; whitespace anywhere is dropped.
Result<SecureBytes> decode_base64(View text);

// A signing identity.
struct DigitalId {
    keys::PrivateKey key;
    x509::Certificate certificate;
    std::vector<x509::Certificate> chain;
    std::optional<std::string> name;
};

// Opens a digital ID file with its password (empty text when none given).
Result<DigitalId> open(View data, std::string_view password);
// The same with another allowance of derivation rounds (for tests and fuzzing).
Result<DigitalId> open_with_budget(View data, std::string_view password, std::uint64_t rounds);

// Writes the ID as a new password-protected file.
Result<Bytes> write(const DigitalId& id, std::string_view password);

// Object identifiers of the format.
inline constexpr std::string_view kData = "1.2.840.113549.1.7.1";
inline constexpr std::string_view kEncryptedData = "1.2.840.113549.1.7.6";
inline constexpr std::string_view kKeyBag = "1.2.840.113549.1.12.10.1.1";
inline constexpr std::string_view kShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
inline constexpr std::string_view kCertBag = "1.2.840.113549.1.12.10.1.3";
inline constexpr std::string_view kX509Certificate = "1.2.840.113549.1.9.22.1";
inline constexpr std::string_view kLocalKeyId = "1.2.840.113549.1.9.21";
inline constexpr std::string_view kFriendlyName = "1.2.840.113549.1.9.20";
inline constexpr std::string_view kPbes2 = "1.2.840.113549.1.5.13";
inline constexpr std::string_view kPbkdf2 = "1.2.840.113549.1.5.12";
inline constexpr std::string_view kHmacWithSha256 = "1.2.840.113549.2.9";
inline constexpr std::string_view kAes256Cbc = "2.16.840.1.101.3.4.1.42";

}  // namespace dovel_sign::pkcs12
