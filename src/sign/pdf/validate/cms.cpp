// Signatures whose value is a CMS SignedData.
#include "sign/cms.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sign/error.h"
#include "sign/pdf/validate/internal.h"
#include "sign/timestamp.h"

namespace dovel_sign::pdf::validate {

namespace {

using types::Detail;
using types::Fill;

// What the time-stamp token of a signature gives: its trusted time (set on
// the entry) or the time of a token whose authority could not be trusted.
std::optional<der::Time> check_token(ValidationContext& ctx, const cms::SignerInfo& signer) {
    // The result is filled only when the token matches the signature but its authority can't be
    // trusted. A trusted time goes to info.timestamp_time instead, so an empty result means either
    // a trusted token or one that was refused with a finding.
    SignatureInfo& info = ctx.info;
    auto token = timestamp::parse_token(*signer.timestamp_token);
    if (!token) {
        info.details.push_back(Detail::of(kTokenNotVerified, Fill::Error{token.error().message()}));
        return std::nullopt;
    }
    // The token stamps the signature value, not the document, so its imprint is compared with a
    // digest of the signature bytes.
    if (token->imprint != token->imprint_alg.digest({keys::View(signer.signature)})) {
        info.details.push_back(Detail::plain(kTokenNotCovering));
        return std::nullopt;
    }
    auto authority = token->signer_certificate();
    // With no certificate to judge, the token counts as untrusted and its time is still handed
    // back.
    if (!authority) return token->gen_time;
    bool trusted = false;
    // Validity and chain are judged at the token's own time, not today's, so an authority that has
    // expired since can still be trusted.
    if (authority->valid_at(token->gen_time)) {
        const auto pool = internal::pool_of(timestamp::token_certs(token->der), ctx.trusted);
        const auto chain = x509::build_chain_noted(*authority, pool, token->gen_time);
        trusted = internal::reaches_trusted(chain.chain, ctx.trusted);
    }
    if (!trusted) return token->gen_time;
    if (authority->may_timestamp()) {
        info.timestamp_time = token->gen_time;
    } else {
        // A trusted authority without the time-stamping purpose gives neither a trusted nor an
        // unverified time, only this finding.
        info.details.push_back(Detail::plain(kTsaNotForStamping));
    }
    return std::nullopt;
}

// The encapsulated content is the bytes of the two ranges, joined.
bool encapsulates_ranges(const keys::Bytes& content, std::span<const std::uint8_t> all,
                         const ByteRange& range) {
    // The subtraction is unsigned, so the range must already be checked to have o2 at or below e,
    // and e within the file. With l1 = 100, o2 = 300 and e = 350 the content must be 150 bytes
    // long.
    const std::uint64_t second = range.e - range.o2;
    // The size test must come first, because the comparisons below read from content without
    // checking its end.
    if (content.size() != range.l1 + second) return false;
    return std::equal(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(range.l1), content.begin()) &&
           std::equal(all.begin() + static_cast<std::ptrdiff_t>(range.o2),
                      all.begin() + static_cast<std::ptrdiff_t>(range.e),
                      content.begin() + static_cast<std::ptrdiff_t>(range.l1));
}

}  // namespace

void validate_into(ValidationContext& ctx, const Dict& dictionary) {
    SignatureInfo& info = ctx.info;
    // Done before the first early return, so the entry has its certification even when the range
    // is bad.
    set_certification(ctx.document, dictionary, info);
    const std::span<const std::uint8_t> all(*ctx.bytes);
    auto read =
        internal::read_range(ctx.document, dictionary, all, info, internal::kSignatureRange,
                             ctx.place);
    if (!read) return internal::name_signer_from_contents(ctx.document, dictionary, info);
    const auto& [range, value] = *read;
    info.signed_length = range.e;
    // The legacy format branches off before the CMS parser, once the signed length is set.
    if (info.sub_filter == kLegacySubFilter)
        return validate_x509_rsa_sha1(ctx, dictionary, range, value);

    auto parsed = cms::SignedData::parse(value);
    if (!parsed) {
        // The signer is named even from a value that does not parse as a whole.
        if (auto cert = cms::SignedData::signer_certificate_of(value))
            internal::name_signer(info, *cert);
        if (parsed.error().kind() == SignError::Kind::Unsupported)
            return cannot_check(info, parsed.error().detail());
        return reject(info, Detail::of(kCouldNotRead, Fill::Error{parsed.error().message()}));
    }
    const cms::SignedData& sd = *parsed;
    // The signer is the certificate's, whatever the verdict turns out to be.
    if (const x509::Certificate* cert = sd.signer_certificate()) internal::name_signer(info, *cert);
    for (std::string_view n : sd.notes) info.details.push_back(Detail::plain(n));
    info.digest_alg = sd.signer.digest_alg.number();
    // Says only that a token is present, not that it was verified.
    info.timestamp = sd.signer.timestamp_token.has_value();

    std::optional<der::Time> unverified;
    if (sd.signer.timestamp_token) unverified = check_token(ctx, sd.signer);

    keys::Bytes digest;
    if (sd.content && encapsulates_ranges(*sd.content, all, range)) {
        // The enveloping form: the encapsulated content is the signed
        // bytes themselves, so its digest is theirs.
        digest = ctx.cache.digest(sd.signer.digest_alg, ctx.bytes, all.size(), range.l1, range.o2,
                                  range.e);
    } else if (sd.content) {
        // Content that is not the signed bytes must be their SHA-1 digest, 20 bytes long. The
        // signature then covers those 20 bytes, so the digest carried on is taken over the
        // content, not over the file.
        const keys::Bytes sha1 = ctx.cache.digest(keys::DigestAlg::Sha1, ctx.bytes, all.size(),
                                                  range.l1, range.o2, range.e);
        if (sha1 != *sd.content) return reject(info, Detail::plain(kAltered));
        digest = sd.signer.digest_alg.digest({keys::View(*sd.content)});
    } else {
        digest = ctx.cache.digest(sd.signer.digest_alg, ctx.bytes, all.size(), range.l1, range.o2,
                                  range.e);
    }

    if (const auto& attrs = sd.signer.signed_attrs) {
        if (!attrs->content_type) {
            info.details.push_back(Detail::plain(kNoContentType));
        } else if (*attrs->content_type != cms::kIdData) {
            return reject(info, Detail::plain(kContentTypeNotData));
        }
        // The comparison further down dereferences message_digest and relies on this return.
        if (!attrs->message_digest) return reject(info, Detail::plain(kNoMessageDigest));
    }
    if (sd.content_type != cms::kIdData) {
        return reject(
            info,
            Detail::of(
                kCouldNotRead,
                Fill::Error{
                    SignError::malformed("CMS: the encapsulated content is not data").message()}));
    }
    // Without signed attributes there is nothing to compare here, and a changed document shows up
    // when the digest goes into the signature check below.
    if (sd.signer.signed_attrs && *sd.signer.signed_attrs->message_digest != digest) {
        return reject(info, Detail::plain(kAltered));
    }

    const x509::Certificate* cert = sd.signer_certificate();
    if (!cert) return reject(info, Detail::plain(kNoSignerCertificate));
    const keys::DigestAlg named = sd.signer.signature_hash.value_or(sd.signer.digest_alg);
    info.algorithm = fmt::format("{} with {}", cert->public_key.describe(), named.name());

    keys::Notes notes;
    auto verified = sd.verify_signature_noting(cert->public_key, digest, notes);
    if (!internal::value_matches(info, *cert, verified, notes, kCouldNotCheck, kValueMismatch))
        return;
    // A trusted time is not passed here, as it already stands in the entry. The signing time is
    // the signer's own claim and is empty without signed attributes.
    VerifiedSigner signer{
        *cert, sd.certificates, range.e,
        sd.signer.signed_attrs ? sd.signer.signed_attrs->signing_time : std::nullopt, unverified};
    finish_validation(ctx, signer);
}

}  // namespace dovel_sign::pdf::validate
