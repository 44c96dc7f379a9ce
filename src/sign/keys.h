// Digest algorithms and public keys.
//
// `DigestAlg` names the twelve message digests the signature layer
// understands, numbered 0 to 11 (a value fits in one byte; 255 stands for
// "none" where a byte stores one). The per-value properties are members:
// `alg.name()`, `alg.oid()`, `alg.output_len()`, `alg.digest(parts)`.
//
// `PublicKey` is the public half of every key: nine kinds, read shallowly
// from a SubjectPublicKeyInfo (the point bytes are checked only when a
// signature is verified), written back, described and compared byte for byte.
// An algorithm or curve that is not known is the Unsupported kind, never an
// error, so certificates with such keys still read, show and write.
//
// `PrivateKey` is a signing key: RSA held by libcrypto, a P-256 or P-384
// scalar signed with deterministic ECDSA (nonces by HMAC_DRBG, RFC 6979), or
// a key that signs outside the process (`ExternalKey`). It keeps the PKCS #8
// bytes it was loaded from; every secret it holds is wiped when released.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "crypt/secure.h"
#include "sign/der.h"

// libcrypto's key type; only the implementation sees its definition.
struct evp_pkey_st;

namespace dovel_sign::keys {

using der::Bytes;
using der::Result;
using der::View;

class DigestAlg {
  public:
    enum Value : std::uint8_t {
        Sha1 = 0,
        Sha224 = 1,
        Sha256 = 2,
        Sha384 = 3,
        Sha512 = 4,
        Sha512_224 = 5,
        Sha512_256 = 6,
        Sha3_224 = 7,
        Sha3_256 = 8,
        Sha3_384 = 9,
        Sha3_512 = 10,
        Ripemd160 = 11,
    };
    static constexpr std::size_t kCount = 12;
    // The byte that stands for no digest where a byte stores one.
    static constexpr std::uint8_t kNone = 255;
    static constexpr std::size_t kMaxOutput = 64;

    constexpr DigestAlg(Value v) : value_(v) {}
    constexpr Value value() const { return value_; }
    constexpr std::uint8_t number() const { return value_; }
    // The value numbered `n`, none for 12 and above.
    static std::optional<DigestAlg> from_number(std::uint8_t n);
    // The value whose OID text is exactly `dotted`; none for every other text.
    static std::optional<DigestAlg> from_oid(std::string_view dotted);
    static std::array<DigestAlg, kCount> all();

    std::string_view name() const;
    std::string_view oid() const;
    std::size_t output_len() const;
    // The digest of the parts' concatenation, fed in order through one
    // streaming hash without joining them.
    Bytes digest(std::span<const View> parts) const;
    Bytes digest(std::initializer_list<View> parts) const {
        return digest(std::span<const View>(parts.begin(), parts.size()));
    }
    // The same, `fed` told of each part once it went into the hash.
    Bytes digest(std::span<const View> parts, const std::function<void(View)>& fed) const;

    friend constexpr bool operator==(DigestAlg, DigestAlg) = default;

  private:
    Value value_;
};

// The signature schemes. For RsaPss the message hash is the digest
// algorithm given to the verification, not part of the scheme.
struct Scheme {
    enum class Kind : std::uint8_t { RsaPkcs1v15, RsaPss, Ecdsa, Ed25519 };
    Kind kind = Kind::RsaPkcs1v15;
    std::optional<std::uint64_t> salt_len;  // RsaPss: none accepts any length
    DigestAlg mgf1_hash = DigestAlg::Sha1;  // RsaPss

    static Scheme rsa_pkcs1v15() { return {Kind::RsaPkcs1v15, std::nullopt, DigestAlg::Sha1}; }
    static Scheme rsa_pss(std::optional<std::uint64_t> salt, DigestAlg mgf1) {
        return {Kind::RsaPss, salt, mgf1};
    }
    static Scheme ecdsa() { return {Kind::Ecdsa, std::nullopt, DigestAlg::Sha1}; }
    static Scheme ed25519() { return {Kind::Ed25519, std::nullopt, DigestAlg::Sha1}; }
    friend bool operator==(const Scheme&, const Scheme&) = default;
};

// What a verification tolerated, in the order met: fixed English texts that
// callers turn into findings. Verification only appends.
using Notes = std::vector<std::string>;

inline constexpr std::string_view kNoteRsaLength =
    "The RSA signature value does not have the length of the key's modulus (leading zero bytes "
    "dropped or added); it was read anyway.";
inline constexpr std::string_view kNoteRsaNoNull =
    "The RSA signature's DigestInfo has no NULL parameter (older signers write it so); it was "
    "read anyway.";
inline constexpr std::string_view kNoteShortRsaKey =
    "This signature uses an RSA key shorter than 2048 bits, which is no longer considered strong "
    "enough for signatures. It still validates, but it should not be relied on.";
inline constexpr std::string_view kNoteEcdsaNotCanonical =
    "The ECDSA signature is not in canonical DER (trailing bytes, padding or a missing sign "
    "byte); it was read anyway.";
inline constexpr std::string_view kNoteEcdsaRaw =
    "The ECDSA signature is the raw r and s values instead of a DER sequence; it was read anyway.";

// RSA keys below this many modulus bits earn the short-key note.
inline constexpr std::size_t kStrongRsaBits = 2048;

// A signature AlgorithmIdentifier: its scheme and the digest it names (none
// for rsaEncryption, id-ecPublicKey and Ed25519).
Result<std::pair<Scheme, std::optional<DigestAlg>>> signature_algorithm(const der::Tlv& alg);
// The parameters of id-RSASSA-PSS (none when absent): the hash and the scheme.
Result<std::pair<DigestAlg, Scheme>> pss_params(const der::Tlv* params);
// An ECDSA signature value as r||s in exactly 2f bytes; none when unreadable.
std::optional<Bytes> ecdsa_rs(View signature, std::size_t f, Notes& notes);

class PublicKey {
  public:
    // The kinds in declaration order.
    enum class Kind : std::uint8_t {
        Rsa,
        P256,
        P384,
        P521,
        BrainpoolP256r1,
        BrainpoolP384r1,
        BrainpoolP512r1,
        Ed25519,
        Unsupported,
    };

    // Magnitudes as stored (see from_spki for the leading zero byte).
    static PublicKey rsa(Bytes modulus, Bytes exponent);
    // An elliptic-curve key (P256 to BrainpoolP512r1) or Ed25519: the key bytes.
    static PublicKey of_kind(Kind kind, Bytes key);
    // An unknown algorithm or curve: what was met, and the whole
    // SubjectPublicKeyInfo element as read.
    static PublicKey unsupported(std::string description, Bytes spki);

    // Reads a SubjectPublicKeyInfo element.
    static Result<PublicKey> from_spki(const der::Tlv& spki);

    Kind kind() const { return kind_; }
    const Bytes& modulus() const { return first_; }           // Rsa
    const Bytes& exponent() const { return second_; }         // Rsa
    const Bytes& key() const { return first_; }               // P256 .. Ed25519
    const std::string& description() const { return text_; }  // Unsupported
    const Bytes& spki_bytes() const { return first_; }        // Unsupported

    // The DER SubjectPublicKeyInfo of the key.
    Bytes spki() const;
    // "RSA 2048-bit", "ECDSA P-256", "Ed25519", "unsupported (...)".
    std::string describe() const;
    // The subjectPublicKey BIT STRING's bytes without the unused-bits octet.
    Bytes key_bits() const;

    // Verification of a signature over a digest: true, false, or an error
    // when the key cannot be used. Appends the short-key note for a valid
    // signature by an RSA key under 2048 bits.
    Result<bool> verify_noting(const Scheme& scheme, DigestAlg alg, View digest, View signature,
                               Notes& notes) const;
    // The same without the short-key note.
    Result<bool> verify_scheme(const Scheme& scheme, DigestAlg alg, View digest, View signature,
                               Notes& notes) const;
    // An Ed25519 signature over the message itself (strict).
    Result<bool> verify_message(const Scheme& scheme, View message, View signature) const;
    // A key store's raw signature in the form CMS carries.
    Result<Bytes> store_signature_der(View raw) const;

    friend bool operator==(const PublicKey&, const PublicKey&) = default;

  private:
    PublicKey(Kind kind, Bytes first, Bytes second, std::string text)
        : kind_(kind),
          first_(std::move(first)),
          second_(std::move(second)),
          text_(std::move(text)) {}

    Kind kind_;
    Bytes first_;
    Bytes second_;
    std::string text_;
};

// A key whose secret never enters the process (a key store's). It hashes the
// message itself and returns the signature in the in-process keys' form: as
// long as the modulus for RSA, a DER Ecdsa-Sig-Value for ECDSA.
class ExternalKey {
  public:
    virtual ~ExternalKey() = default;
    virtual Result<Bytes> sign(DigestAlg alg, View message) const = 0;
};

// The key material of a private key.
struct Inner {
    struct Rsa {
        std::shared_ptr<evp_pkey_st> key;
    };
    // The secret scalar, big-endian in exactly the field size.
    struct P256 {
        dovel_crypt::SecureBytes d;
    };
    struct P384 {
        dovel_crypt::SecureBytes d;
    };
    struct External {
        std::shared_ptr<const ExternalKey> key;
    };
    std::variant<Rsa, P256, P384, External> value;
};

// RSA moduli a private key may have, in bits, both included.
inline constexpr std::size_t kMinRsaPrivateBits = 2048;
inline constexpr std::size_t kMaxRsaPrivateBits = 8192;

class PrivateKey {
  public:
    // A PKCS #8 PrivateKeyInfo (version 0 or 1) of an RSA, P-256 or P-384 key.
    static Result<PrivateKey> from_pkcs8(View der);
    // A key held outside the process, with the public key of its certificate.
    static PrivateKey external(std::shared_ptr<const ExternalKey> key, PublicKey public_key);
    // A new RSA key of 2048, 3072 or 4096 bits.
    static Result<PrivateKey> generate_rsa(std::size_t bits);
    // A new P-256 key drawn from the system's random generator.
    static Result<PrivateKey> generate_p256();

    // The DER AlgorithmIdentifier naming a signature by this key with `alg`.
    Bytes signature_algorithm(DigestAlg alg) const;
    // The signature of `message` (hashed here with `alg`: SHA-256, SHA-384
    // or SHA-512 only). Deterministic: the same message gives the same bytes.
    Result<Bytes> sign(DigestAlg alg, View message) const;

    const Inner& inner() const { return inner_; }
    const PublicKey& public_key() const { return public_key_; }
    // The PKCS #8 bytes the key was loaded from, exactly; empty for an external key.
    const dovel_crypt::SecureBytes& pkcs8() const { return pkcs8_; }

  private:
    PrivateKey(Inner inner, PublicKey public_key, dovel_crypt::SecureBytes pkcs8)
        : inner_(std::move(inner)), public_key_(std::move(public_key)), pkcs8_(std::move(pkcs8)) {}

    Inner inner_;
    PublicKey public_key_;
    dovel_crypt::SecureBytes pkcs8_;
};

// The bit length of a big-endian magnitude (0 for no bytes or zeros only).
std::size_t bit_length(View magnitude);

// Object identifiers of the keys.
inline constexpr std::string_view kRsaEncryption = "1.2.840.113549.1.1.1";
inline constexpr std::string_view kEcPublicKey = "1.2.840.10045.2.1";
inline constexpr std::string_view kEd25519 = "1.3.101.112";

}  // namespace dovel_sign::keys
