// Revocation evidence: RFC 6960 OCSP responses and RFC 5280 certificate
// revocation lists, each asked whether it vouches for one certificate at
// one time. Reading refuses what lacks the expected structure; checking
// never fails: evidence that cannot answer says Unknown.
//
// Refusals made here are Malformed errors "revocation: {text}"; those of
// the DER and time readers pass through with their own texts.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "sign/der.h"
#include "sign/keys.h"
#include "sign/x509.h"

namespace dovel_sign::revocation {

using der::Bytes;
using der::Result;
using der::View;

// Largest OCSP response and CRL read.
inline constexpr std::size_t kMaxOcspResponse = 2'097'152;
inline constexpr std::size_t kMaxCrl = 2'097'152;

inline constexpr std::string_view kIdPkixOcspBasic = "1.3.6.1.5.5.7.48.1.1";

// The Malformed error "revocation: {text}".
SignError bad(std::string_view text);

struct RevocationStatus {
    enum class Kind : std::uint8_t { Good, Revoked, Unknown };
    Kind kind = Kind::Unknown;
    std::optional<der::Time> revoked_at;  // Revoked only

    static RevocationStatus good() { return {Kind::Good, std::nullopt}; }
    static RevocationStatus revoked(der::Time at) { return {Kind::Revoked, at}; }
    static RevocationStatus unknown() { return {Kind::Unknown, std::nullopt}; }
    friend bool operator==(const RevocationStatus&, const RevocationStatus&) = default;
};

// Whether `signer`'s key verifies `signature` over `signed_bytes` under the
// AlgorithmIdentifier `algorithm` (its whole encoding). Schemes that sign
// the message itself (Ed25519) never verify here.
bool verify_signature(View signed_bytes, View algorithm, View signature,
                      const x509::Certificate& signer);

struct ByName {
    Bytes name;  // the responder's Name DER
    friend bool operator==(const ByName&, const ByName&) = default;
};
struct ByKey {
    Bytes key_hash;  // SHA-1 of the responder's public key bits
    friend bool operator==(const ByKey&, const ByKey&) = default;
};
using ResponderId = std::variant<ByName, ByKey>;

struct CertId {
    keys::DigestAlg hash = keys::DigestAlg::Sha1;
    Bytes issuer_name_hash;
    Bytes issuer_key_hash;
    Bytes serial;  // one leading zero octet dropped when there are two or more
};

struct SingleResponse {
    CertId id;
    RevocationStatus status;
    der::Time this_update;
    std::optional<der::Time> next_update;
};

struct OcspResponse {
    ResponderId responder;
    std::optional<x509::Certificate> responder_certificate;
    Bytes tbs;                  // the whole tbsResponseData element
    Bytes signature_algorithm;  // the whole AlgorithmIdentifier element
    Bytes signature;
    std::vector<SingleResponse> responses;

    // A successful OCSPResponse of the basic type.
    static Result<OcspResponse> parse(View bytes);
    // What the response says of `cert`, issued by `issuer`, at `at`.
    RevocationStatus check(const x509::Certificate& cert, const x509::Certificate& issuer,
                           const der::Time& at) const;
};

struct RevokedEntry {
    Bytes serial;  // one leading zero octet dropped when there are two or more
    der::Time date;
};

struct CertificateList {
    Bytes tbs;                  // the whole tbsCertList element
    Bytes signature_algorithm;  // the whole outer AlgorithmIdentifier element
    Bytes signature;
    Bytes issuer;  // the whole issuer Name element
    std::vector<RevokedEntry> revoked;
    der::Time this_update;
    std::optional<der::Time> next_update;

    static Result<CertificateList> parse(View bytes);
    // What the list says of `cert`, issued by `issuer`, at `at`.
    RevocationStatus check(const x509::Certificate& cert, const x509::Certificate& issuer,
                           const der::Time& at) const;
};

}  // namespace dovel_sign::revocation
