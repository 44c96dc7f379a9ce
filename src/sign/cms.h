// CMS SignedData (RFC 5652) as PDF signatures and time stamps carry it.
//
// Reading is tolerant: BER is accepted (indefinite lengths, segmented
// OCTET STRINGs), bytes after the ContentInfo are ignored (the zero padding
// of a signature's /Contents), only the first SignerInfo is interpreted, and
// what was tolerated is kept as fixed English notes. The message-digest
// attribute is exposed, not compared: each caller compares it with the
// digest of what it knows to be signed.
//
// Writing is DER throughout: one SignerInfo with the contentType,
// messageDigest and ESS signingCertificateV2 attributes, the signer's
// certificate and its chain; a time-stamp token is added afterwards as an
// unsigned attribute, the rest of the structure copied byte for byte.
//
// Refusals made here are Malformed errors "CMS: {text}" (two are
// Unsupported); those of the DER reader and the signature-algorithm reader
// pass through unchanged.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sign/der.h"
#include "sign/keys.h"
#include "sign/x509.h"

namespace dovel_sign::cms {

using der::Bytes;
using der::Result;
using der::View;

// The signer's certificate by issuer Name (its whole encoding) and serial
// number (the INTEGER's content octets as they stand).
struct IssuerAndSerial {
    Bytes issuer;
    Bytes serial;
    friend bool operator==(const IssuerAndSerial&, const IssuerAndSerial&) = default;
};
// The signer's certificate by subject key identifier.
struct KeyIdentifier {
    Bytes id;
    friend bool operator==(const KeyIdentifier&, const KeyIdentifier&) = default;
};
using SignerId = std::variant<IssuerAndSerial, KeyIdentifier>;

struct SignedAttrs {
    Bytes encoding;  // what the signature covers: the attributes as a SET
    std::optional<Bytes> message_digest;
    std::optional<std::string> content_type;
    std::optional<der::Time> signing_time;
};

struct SignerInfo {
    SignerId identifier;
    keys::DigestAlg digest_alg = keys::DigestAlg::Sha256;
    // The signature algorithm: its scheme and the hash it names, if any.
    keys::Scheme scheme;
    std::optional<keys::DigestAlg> signature_hash;
    std::optional<SignedAttrs> signed_attrs;
    Bytes signature;
    // The digestAlgorithm field named a signature algorithm (for example
    // sha256WithRSAEncryption) whose hash was taken as the digest.
    bool digest_by_signature_oid = false;
    // The unsigned attributes hold an id-aa-timeStampToken attribute.
    bool has_timestamp_attr = false;
    // The whole encoding of the first value of the last such attribute.
    std::optional<Bytes> timestamp_token;
};

// Notes of reading (kept in SignedData::notes).
inline constexpr std::string_view kNoteBer =
    "The signature is BER-encoded (indefinite lengths) rather than DER; it was read leniently.";
inline constexpr std::string_view kNoteSegmented =
    "The signed content is a constructed (segmented) OCTET STRING, as BER allows; it was read "
    "anyway.";
inline constexpr std::string_view kNoteDigestBySignatureOid =
    "The signer names its digest algorithm by a signature algorithm identifier; the hash that "
    "algorithm names was taken as the digest.";
inline constexpr std::string_view kNoteEmptyContent =
    "The signature encapsulates an empty content; it was read as a detached signature of the "
    "document.";
// Notes of verification (appended to the caller's list).
inline constexpr std::string_view kNoteSha1 =
    "This signature uses SHA-1, a weak hash algorithm: collisions in it have been demonstrated. It "
    "still validates because many documents signed years ago use it, but it should not be relied "
    "on.";
inline constexpr std::string_view kNoteRipemd160 =
    "This signature uses RIPEMD-160, a legacy 160-bit hash algorithm that is no longer recommended "
    "for signatures. It still validates, but it should not be relied on.";
inline constexpr std::string_view kNoteDifferentHashes =
    "The signature algorithm and the SignerInfo's digest algorithm name different hashes; the "
    "signature was made with the SignerInfo's.";

// Object identifiers.
inline constexpr std::string_view kIdData = "1.2.840.113549.1.7.1";
inline constexpr std::string_view kIdSignedData = "1.2.840.113549.1.7.2";
inline constexpr std::string_view kAttrContentType = "1.2.840.113549.1.9.3";
inline constexpr std::string_view kAttrMessageDigest = "1.2.840.113549.1.9.4";
inline constexpr std::string_view kAttrSigningTime = "1.2.840.113549.1.9.5";
inline constexpr std::string_view kAttrSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
inline constexpr std::string_view kAttrTimestampToken = "1.2.840.113549.1.9.16.2.14";

struct SignedData {
    SignerInfo signer;
    // The carried certificates that parse, in their order.
    std::vector<x509::Certificate> certificates;
    std::string content_type;  // the eContentType
    std::optional<Bytes> content;  // none for a detached signature
    std::vector<std::string_view> notes;

    static Result<SignedData> parse(View bytes);

    // The first carried certificate the signer identifier names, or null.
    const x509::Certificate* signer_certificate() const;
    // The signer's certificate of a SignedData read only as far as its
    // certificates and first signer's identifier, so that a signer is named
    // even when its algorithms are not supported; none when that much does
    // not read.
    static std::optional<x509::Certificate> signer_certificate_of(View bytes);

    // Whether `key` verifies the signature. `digest` is the digest of the
    // signed content, used only when there are no signed attributes. On
    // success what was tolerated is appended to `notes`.
    Result<bool> verify_signature_noting(const keys::PublicKey& key, View digest,
                                         keys::Notes& notes) const;
    Result<bool> verify_signature(const keys::PublicKey& key, View digest) const;
};

// The certificates of a PKCS #7 certificates-only bundle.
Result<std::vector<x509::Certificate>> certificate_bundle(View bytes);

// Steps of reading, each on one element.
Result<SignerInfo> parse_signer(const der::Tlv& signer);
Result<SignedAttrs> parse_signed_attrs(const der::Tlv& attrs);
// The elements after the signature value: the time-stamp flag and token.
Result<void> parse_timestamp_token(std::span<const der::Tlv> elements, SignerInfo& signer);
// Appends the certificates of one certificates field.
Result<void> carried_certificates(const der::Tlv& field, std::vector<x509::Certificate>& out);

// The DER ContentInfo of a new SignedData. `message_digest` is the digest of
// the content made with `alg`; `content`, when given, is encapsulated.
Result<Bytes> build(const keys::PrivateKey& key, const x509::Certificate& signer,
                    std::span<const x509::Certificate> chain, std::string_view content_type,
                    View message_digest, std::optional<View> content, keys::DigestAlg alg);
// An Attribute: the type and a SET holding the one value.
Bytes attribute(std::string_view type, View value);
// The DER ContentInfo again with `token` as the first SignerInfo's
// time-stamp attribute (an earlier one replaced, other unsigned attributes kept).
Result<Bytes> attach_timestamp_token(View content_info, View token);
// The encodings of a SignerInfo's elements with `attribute` merged into its
// unsigned attributes (replacing every time-stamp attribute).
Result<std::vector<Bytes>> merge_unsigned_attrs(std::span<const der::Tlv> elements, View attribute);

}  // namespace dovel_sign::cms
