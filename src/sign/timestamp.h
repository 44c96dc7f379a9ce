// RFC 3161 time stamps: the request a signer sends to a time-stamp
// authority, and the authority's response and token read and checked (the
// token against its own signature and its content's digest; whether its
// signer may time-stamp, or is trusted, is the caller's question).
//
// Refusals made here are Malformed errors "RFC 3161: {text}"; those of the
// DER, time and CMS readers pass through with their own texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sign/der.h"
#include "sign/keys.h"
#include "sign/x509.h"

namespace dovel_sign::timestamp {

using der::Bytes;
using der::Result;
using der::View;

// Largest response and token read.
inline constexpr std::size_t kMaxResponse = 4'194'304;
inline constexpr std::size_t kMaxToken = 2'097'152;

inline constexpr std::string_view kIdCtTstInfo = "1.2.840.113549.1.9.16.1.4";

// The Malformed error "RFC 3161: {text}".
SignError bad(std::string_view text);

struct TimestampQuery {
    keys::DigestAlg alg = keys::DigestAlg::Sha256;
    Bytes imprint;
    std::optional<std::uint64_t> nonce;
    std::optional<std::string> policy;  // dotted OID
    bool cert_req = true;

    // A query for `imprint` made with `alg`: no nonce, no policy, the
    // authority's certificate requested.
    static Result<TimestampQuery> make(keys::DigestAlg alg, Bytes imprint);
    // The DER TimeStampReq.
    Result<Bytes> encode() const;
};

struct TimestampToken {
    Bytes der;  // the whole ContentInfo
    std::string policy;
    keys::DigestAlg imprint_alg = keys::DigestAlg::Sha256;
    Bytes imprint;
    Bytes serial;  // one leading zero octet dropped when there are two or more
    der::Time gen_time;
    std::optional<std::uint64_t> nonce;

    // The authority's certificate carried in the token, or none.
    std::optional<x509::Certificate> signer_certificate() const;
};

// A TimeStampResp for `query`: status granted, the token valid and made for
// the query's imprint (and nonce and policy, when the query has them).
Result<TimestampToken> parse_response(View bytes, const TimestampQuery& query);
// A time-stamp token: TSTInfo content signed by its carried signer.
Result<TimestampToken> parse_token(View bytes);
// The certificates a token carries; empty when it is not SignedData.
std::vector<x509::Certificate> token_certs(View bytes);

}  // namespace dovel_sign::timestamp
