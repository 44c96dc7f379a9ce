// RFC 3161 requests written, responses and tokens read.
#include "sign/timestamp.h"

#include <fmt/format.h>

#include "sign/cms.h"

namespace dovel_sign::timestamp {
namespace {

std::unexpected<SignError> ts_fail(std::string_view text) {
    return std::unexpected(bad(text));
}

// Carries an error from one Result type to another with its text unchanged. `r` must hold an
// error.
template <class T>
std::unexpected<SignError> ts_pass(const Result<T>& r) {
    return std::unexpected(r.error());
}

// Drops the one zero octet that DER puts before a positive number whose top bit is set: 00 9F
// becomes 9F, while a lone 00 stays.
Bytes ts_serial(View b) {
    if (b.size() >= 2 && b[0] == 0) b = b.subspan(1);
    return Bytes(b.begin(), b.end());
}

// An INTEGER's content as an unsigned 64-bit value: 1 to 9 octets, not
// negative, a ninth octet only behind a zero one.
std::optional<std::uint64_t> nonce_of(View c) {
    // A 64-bit value with its top bit set needs a leading zero octet in DER, hence nine octets at
    // most.
    if (c.empty() || c.size() > 9 || (c[0] & 0x80) || (c.size() == 9 && c[0] != 0))
        return std::nullopt;
    std::uint64_t v = 0;
    for (std::uint8_t b : c) v = v << 8 | b;
    return v;
}

// The TSTInfo fields into `token`.
Result<void> read_tstinfo(View content, TimestampToken& token) {
    auto top = der::Tlv::only(content, false);
    if (!top) return ts_pass(top);
    auto info = top->expect(0x30, "TSTInfo");
    if (!info) return ts_pass(info);
    auto f = info->children();
    if (!f) return ts_pass(f);
    // The required fields are read by position, and each index is preceded by its own size check,
    // so a short TSTInfo gets an error that names the missing field. An error leaves `token`
    // partly filled, and parse_token then discards it.
    if (f->size() < 2) return ts_fail("TSTInfo has no policy");
    auto policy = (*f)[1].oid();
    if (!policy) return ts_pass(policy);
    token.policy = std::move(*policy);
    if (f->size() < 3) return ts_fail("TSTInfo has no message imprint");
    auto imprint = (*f)[2].children();
    if (!imprint) return ts_pass(imprint);
    if (imprint->empty()) return ts_fail("message imprint has no algorithm");
    auto alg = (*imprint)[0].children();
    if (!alg) return ts_pass(alg);
    if (alg->empty()) return ts_fail("message imprint has no digest algorithm");
    auto alg_oid = (*alg)[0].oid();
    if (!alg_oid) return ts_pass(alg_oid);
    auto digest_alg = keys::DigestAlg::from_oid(*alg_oid);
    if (!digest_alg) return ts_fail("unsupported imprint digest algorithm");
    token.imprint_alg = *digest_alg;
    if (imprint->size() < 2) return ts_fail("message imprint has no digest");
    auto digest = (*imprint)[1].expect(0x04, "message imprint digest");
    if (!digest) return ts_pass(digest);
    token.imprint.assign(digest->contents.begin(), digest->contents.end());
    if (f->size() < 4) return ts_fail("TSTInfo has no serial number");
    token.serial = ts_serial((*f)[3].contents);
    if (f->size() < 5) return ts_fail("TSTInfo has no generation time");
    auto when = (*f)[4].time();
    if (!when) return ts_pass(when);
    token.gen_time = *when;
    // The fields after the time are optional, so position says nothing about them. The nonce is
    // the only INTEGER among them and is found by its tag.
    for (std::size_t i = 5; i < f->size(); ++i) {
        if ((*f)[i].tag != 0x02) continue;
        // A nonce that does not fit 64 bits reads as none; parse_response then refuses the token
        // if the query asked for one.
        token.nonce = nonce_of((*f)[i].contents);
        break;
    }
    return {};
}

}  // namespace

SignError bad(std::string_view text) {
    return der::bad(fmt::format("RFC 3161: {}", text));
}

Result<TimestampQuery> TimestampQuery::make(keys::DigestAlg alg, Bytes imprint) {
    // Hashes empty input just to learn the digest length, 32 for SHA-256.
    if (imprint.size() != alg.digest({}).size())
        return std::unexpected(der::bad("RFC 3161 imprint length does not match its digest algorithm"));
    TimestampQuery q;
    q.alg = alg;
    q.imprint = std::move(imprint);
    return q;
}

// The order of the parts is fixed by the TimeStampReq syntax: version, imprint, policy, nonce,
// certReq. Optional parts that are not set are left out entirely.
Result<Bytes> TimestampQuery::encode() const {
    static constexpr std::uint8_t kVersion[] = {0x02, 0x01, 0x01};
    static constexpr std::uint8_t kTrue[] = {0x01, 0x01, 0xFF};
    std::vector<Bytes> parts;
    parts.emplace_back(kVersion, kVersion + sizeof kVersion);
    parts.push_back(der::seq({der::View(der::algorithm(alg.oid(), std::nullopt)),
                              der::View(der::tlv(0x04, imprint))}));
    if (policy) {
        // The policy is free text until here, so a malformed OID comes back as an error of
        // encode().
        auto id = der::try_oid(*policy);
        if (!id) return ts_pass(id);
        parts.push_back(std::move(*id));
    }
    if (nonce) {
        std::uint8_t be[8];
        for (int i = 0; i < 8; ++i) be[i] = static_cast<std::uint8_t>(*nonce >> (56 - 8 * i));
        parts.push_back(der::uint(be));
    }
    // certReq defaults to FALSE, which DER expresses by leaving it out.
    if (cert_req) parts.emplace_back(kTrue, kTrue + sizeof kTrue);
    return der::seq(std::span<const Bytes>(parts));
}

// `query` must be the one the response answers. parse_token first checks the token in itself, then
// the comparisons here tie it to the request.
Result<TimestampToken> parse_response(View bytes, const TimestampQuery& query) {
    if (bytes.empty() || bytes.size() > kMaxResponse)
        return ts_fail("response is empty or exceeds the 4 MiB limit");
    auto top = der::Tlv::only(bytes, false);
    if (!top) return ts_pass(top);
    auto resp = top->expect(0x30, "TimeStampResp");
    if (!resp) return ts_pass(resp);
    auto f = resp->children();
    if (!f) return ts_pass(f);
    if (f->empty()) return ts_fail("missing status");
    auto status_info = (*f)[0].children();
    if (!status_info) return ts_pass(status_info);
    if (status_info->empty()) return ts_fail("missing status value");
    auto status = (*status_info)[0].u64();
    if (!status) return ts_pass(status);
    // 0 is granted and 1 granted with modifications; both must come with a token.
    if (*status > 1) return ts_fail(fmt::format("TSA rejected the request (status {})", *status));
    if (f->size() < 2) return ts_fail("granted response has no time-stamp token");
    // Passes the whole element, tag and length included, because parse_token expects a complete
    // DER value and keeps a copy of it.
    auto token = parse_token((*f)[1].raw);
    if (!token) return token;
    if (!(token->imprint_alg == query.alg) || token->imprint != query.imprint)
        return ts_fail("message imprint does not match the requested digest");
    // A token without a nonce fails here too, as an empty optional differs from a set one. If the
    // query had none, a nonce in the token is ignored.
    if (query.nonce && token->nonce != query.nonce)
        return ts_fail("time-stamp token does not carry the requested nonce");
    if (query.policy && token->policy != *query.policy)
        return ts_fail("time-stamp token was issued under another policy than the one requested");
    return token;
}

// Checks a chain of links: the TSTInfo hashes to the signed message digest, and the signature over
// the attributes verifies with the signer's key. A returned token shows that this key signed it,
// not whose key it is.
Result<TimestampToken> parse_token(View bytes) {
    if (bytes.empty() || bytes.size() > kMaxToken)
        return ts_fail("token is empty or exceeds the 2 MiB limit");
    auto sd = cms::SignedData::parse(bytes);
    if (!sd) return ts_pass(sd);
    const auto& attrs = sd->signer.signed_attrs;
    if (!attrs || attrs->content_type != kIdCtTstInfo) return ts_fail("token content is not TSTInfo");
    if (!sd->content) return ts_fail("token has no TSTInfo content");
    TimestampToken token;
    if (auto r = read_tstinfo(*sd->content, token); !r) return ts_pass(r);
    // Uses the signer's digest algorithm, which may differ from the imprint's: this hash covers
    // the TSTInfo, the imprint covers the time-stamped data.
    const Bytes digest = sd->signer.digest_alg.digest({View(*sd->content)});
    if (!attrs->message_digest || *attrs->message_digest != digest)
        return ts_fail("token signed message digest does not match TSTInfo");
    const x509::Certificate* signer = sd->signer_certificate();
    if (!signer) return ts_fail("TSA certificate is missing");
    auto ok = sd->verify_signature(signer->public_key, digest);
    if (!ok) return ts_pass(ok);
    // An error above means that the check could not be made; false means that it was made and the
    // signature does not match.
    if (!*ok) return ts_fail("TSA signature is invalid");
    // Stored after all checks have passed; signer_certificate() parses this copy again later.
    token.der.assign(bytes.begin(), bytes.end());
    return token;
}

// Verifies nothing, and a token that cannot be parsed gives the same empty list as one without
// certificates.
std::vector<x509::Certificate> token_certs(View bytes) {
    auto sd = cms::SignedData::parse(bytes);
    if (!sd) return {};
    return std::move(sd->certificates);
}

std::optional<x509::Certificate> TimestampToken::signer_certificate() const {
    auto sd = cms::SignedData::parse(der);
    if (!sd) return std::nullopt;
    const x509::Certificate* c = sd->signer_certificate();
    if (!c) return std::nullopt;
    // `c` points into `sd`, which ends with this function, so the certificate is returned as a
    // copy.
    return *c;
}

}  // namespace dovel_sign::timestamp
