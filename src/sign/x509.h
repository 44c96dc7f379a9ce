// X.509 distinguished names.
//
// A `Name` keeps its exact DER encoding, which every comparison uses (names
// compare as DER bytes, never normalised), beside a flat, ordered list of
// its attributes as text, which display uses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sign/der.h"
#include "sign/keys.h"
#include "sign/pdf/types.h"

namespace dovel_sign::x509 {

using der::Bytes;
using der::Result;

struct Name {
    Bytes der;  // the whole Name element
    // Every attribute of every RDN in encoding order: (dotted OID, value).
    std::vector<std::pair<std::string, std::string>> attributes;

    // Reads a Name. Odd attribute shapes are skipped and values of
    // non-string types become empty texts; only the SEQUENCE tag, unreadable
    // children and an attribute type that is not an OID are refused.
    static Result<Name> parse(const der::Tlv& element);
    // The name of a new certificate: country (two letters only), organization,
    // unit, common name and e-mail, each an RDN of its own when not blank.
    static Name build(std::string_view common_name, std::string_view unit,
                      std::string_view organization, std::string_view email,
                      std::string_view country);

    // "C=DE, O=Example, CN=Alice": short types or dotted OIDs, stored order,
    // values unescaped.
    std::string display() const;
    // The first commonName, else the first organizationName, else display().
    std::string display_name() const;
    // The first emailAddress.
    std::optional<std::string> email() const;

    friend bool operator==(const Name& a, const Name& b) { return a.der == b.der; }
};

// The fields the extensions of one certificate give, filled while they are
// walked. Unreadable values leave restrictive defaults: a keyUsage present
// with no bits, an extKeyUsage present and empty.
struct Extensions {
    std::vector<std::string> ocsp_urls;
    std::vector<std::string> crl_urls;
    std::optional<Bytes> subject_key_id;
    std::optional<Bytes> authority_key_id;
    std::optional<std::vector<std::string>> extended_key_usage;
    std::optional<std::uint32_t> path_len;
    std::optional<std::uint16_t> key_usage;
    bool is_ca = false;
    bool has_basic_constraints = false;

    // Interprets one extension value; never fails.
    void read(std::string_view oid, der::View value);
};

// One parsed DER X.509 certificate. Strict about the skeleton, lenient
// inside extension values. Copies are deep.
struct Certificate {
    Bytes der;                  // the whole certificate as parsed
    Bytes tbs;                  // the whole tbsCertificate element
    Bytes signature_algorithm;  // the outer AlgorithmIdentifier element
    Bytes signature;            // the signatureValue's bytes
    std::uint64_t version = 0;  // as encoded: 0, 1 or 2
    Bytes serial;               // content octets, leading zeros kept
    Name issuer;
    Name subject;
    der::Time not_before;
    der::Time not_after;
    keys::PublicKey public_key = keys::PublicKey::rsa({}, {});
    std::optional<std::uint16_t> key_usage;  // bit n = RFC 5280 KeyUsage bit n
    std::optional<std::vector<std::string>> extended_key_usage;
    bool has_basic_constraints = false;
    bool is_ca = false;
    std::optional<std::uint32_t> path_len;
    std::optional<Bytes> subject_key_id;
    std::optional<Bytes> authority_key_id;
    std::vector<std::string> ocsp_urls;
    std::vector<std::string> crl_urls;
    std::vector<std::string> unrecognized_critical;  // dotted OIDs, in order

    static Result<Certificate> parse(der::View bytes);

    // notBefore <= t <= notAfter.
    bool valid_at(const der::Time& t) const;
    // SHA-256 of the DER: 32 upper-case hexadecimal pairs separated by spaces.
    std::string fingerprint() const;
    // The serial octets in upper-case hexadecimal, no separators.
    std::string serial_hex() const;
    std::string display_name() const { return subject.display_name(); }
    // Whether `issuer`'s key verifies this certificate's signature. `cache`
    // belongs to the caller: empty at first, it keeps the digest of the
    // to-be-signed bytes for further candidate issuers of this certificate.
    bool signed_by_cached(const Certificate& issuer, std::optional<Bytes>& cache) const;
    // Issuer equals subject and the certificate's own key verifies it.
    bool is_self_signed() const;

    // Why the certificate may not sign documents, as a finding in English;
    // none when it may. Key usage first, then extended key usage, then
    // unrecognised critical extensions: only the first problem is told.
    std::optional<pdf::types::Detail> signing_problem() const;
    // The same problem as a clause ("it does not allow ...").
    std::optional<std::string> signing_problem_clause() const;
    // Whether the certificate may sign RFC 3161 time stamps.
    bool may_timestamp() const;
    // The self-signed certificate of a new digital ID, `years` after
    // `not_before` (the year field increased, nothing else), signed with
    // SHA-384 for a P-384 key and SHA-256 otherwise, and parsed back.
    static Result<Certificate> self_signed(const Name& name, const keys::PrivateKey& key,
                                           const der::Time& not_before, std::uint32_t years,
                                           der::View serial);

    friend bool operator==(const Certificate&, const Certificate&) = default;
};

// Certificate files: one DER certificate, a DER PKCS #7 certificates-only
// bundle, or text with PEM "CERTIFICATE", "PKCS7" and "CMS" blocks (other
// blocks and text between them ignored). Nothing is returned on failure.
Result<std::vector<Certificate>> load_certificates(der::View bytes);
// The subject of a DER certificate, read without parsing the rest; none on
// any failure.
std::optional<Name> subject_of(der::View bytes);

// A chain holds at most this many certificates, the signer included.
inline constexpr std::size_t kMaxChain = 10;
// Candidates of one level whose key is tried on the certificate being
// vouched for, at most; further ones count as keys that do not verify, so
// a pool of many same-named certificates costs at most this many
// signature checks per level.
inline constexpr std::size_t kMaxIssuerCandidates = 64;

struct NotedChain {
    // The signer first, each next certificate the issuer of the one before;
    // borrowed from the signer and the pool.
    std::vector<const Certificate*> chain;
    // Why the last candidate looked at where the chain stopped was refused.
    std::optional<pdf::types::Detail> finding;
};

// The chain of `signer` through `pool` (searched in order), each issuer
// above the signer valid at `at` when a time is given. Never fails.
NotedChain build_chain_noted(const Certificate& signer, std::span<const Certificate> pool,
                             std::optional<der::Time> at);

// Finding message keys of chain building (the refused candidate, then the
// certificate it would have vouched for).
inline constexpr std::string_view kFindingNotCa =
    "The certificate of {} is not a CA certificate that may issue certificates, so it is not used "
    "to vouch for {}.";
inline constexpr std::string_view kFindingCritical =
    "The certificate of {} has critical extensions Dovel does not recognize, so it is not used to "
    "vouch for {}.";
inline constexpr std::string_view kFindingValidity =
    "The certificate of {} was not valid at the time of signing, so it is not used to vouch for "
    "{}.";
inline constexpr std::string_view kFindingPathLen =
    "The certificate of {} does not allow this many CA certificates below it (path length), so it "
    "is not used to vouch for {}.";

// Findings of Certificate::signing_problem.
inline constexpr std::string_view kProblemKeyUsage =
    "The signer's certificate does not allow digital signatures (its key usage has neither "
    "digital signature nor non-repudiation).";
inline constexpr std::string_view kProblemExtKeyUsage =
    "The signer's certificate is not issued for signing documents (its extended key usage has no "
    "document-signing purpose).";
inline constexpr std::string_view kProblemCritical =
    "The signer's certificate has critical extensions Dovel does not recognize ({}).";

// Extended key usages.
inline constexpr std::string_view kAnyExtendedKeyUsage = "2.5.29.37.0";
inline constexpr std::string_view kEmailProtection = "1.3.6.1.5.5.7.3.4";
inline constexpr std::string_view kCodeSigning = "1.3.6.1.5.5.7.3.3";
inline constexpr std::string_view kDocumentSigning = "1.3.6.1.5.5.7.3.36";
inline constexpr std::string_view kAdobeAuthenticDocuments = "1.2.840.113583.1.1.5";
inline constexpr std::string_view kMicrosoftDocumentSigning = "1.3.6.1.4.1.311.10.3.12";
inline constexpr std::string_view kTimeStamping = "1.3.6.1.5.5.7.3.8";
inline constexpr std::string_view kOcspSigning = "1.3.6.1.5.5.7.3.9";

inline constexpr std::string_view kCommonName = "2.5.4.3";
inline constexpr std::string_view kCountryName = "2.5.4.6";
inline constexpr std::string_view kLocalityName = "2.5.4.7";
inline constexpr std::string_view kStateOrProvinceName = "2.5.4.8";
inline constexpr std::string_view kOrganizationName = "2.5.4.10";
inline constexpr std::string_view kOrganizationalUnitName = "2.5.4.11";
inline constexpr std::string_view kEmailAddress = "1.2.840.113549.1.9.1";

}  // namespace dovel_sign::x509
