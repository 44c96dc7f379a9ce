// Legacy adbe.x509.rsa_sha1 signatures: a bare RSA value over the SHA-1
// digest of the byte ranges, the certificates in /Cert.
#include <fmt/format.h>

#include <span>
#include <string>
#include <vector>

#include "sign/cms.h"
#include "sign/der.h"
#include "sign/error.h"
#include "sign/pdf/validate/internal.h"

namespace dovel_sign::pdf::validate {

namespace {

using dovel_cos::document::SharedObject;
using types::Detail;
using types::Fill;

// The certificates of /Cert that parse, in order.
std::vector<x509::Certificate> carried_certificates(const Document& doc, const Dict& dictionary) {
    std::vector<x509::Certificate> out;
    const Object* entry = dictionary.get("Cert");
    // A missing /Cert leaves this null and the list empty, which validate_x509_rsa_sha1 turns into
    // a kNoSignerCertificate rejection.
    SharedObject value = entry ? doc.resolve(*entry) : nullptr;
    if (!value) return out;
    // An object that is not a string, or whose bytes do not parse, is passed over, so one bad
    // element does not hide the certificates after it.
    auto take = [&](const Object& o) {
        if (const auto* s = o.as_string()) {
            if (auto cert = x509::Certificate::parse(s->bytes)) out.push_back(std::move(*cert));
        }
    };
    if (value->as_string()) {
        take(*value);
    } else if (const auto* arr = value->as_array()) {
        for (const Object& element : *arr) {
            // An array element may be a reference, so it is resolved before its string is taken.
            SharedObject e = doc.resolve(element);
            if (e) take(*e);
        }
    }
    return out;
}

}  // namespace

void validate_x509_rsa_sha1(ValidationContext& ctx, const Dict& dictionary, const ByteRange& range,
                            keys::View contents) {
    SignatureInfo& info = ctx.info;
    std::vector<x509::Certificate> carried = carried_certificates(ctx.document, dictionary);
    if (carried.empty()) return reject(info, Detail::plain(kNoSignerCertificate));
    // The first certificate that parses counts as the signer's. This refers into carried, which
    // must stay unchanged until the function ends.
    const x509::Certificate& cert = carried.front();

    // A failed read and a failed join end in the same kCouldNotRead rejection, with the message of
    // the step that failed.
    auto element = der::Tlv::read(contents, true);
    auto value = element ? element->join("signature") : std::unexpected(element.error());
    if (!value)
        return reject(info, Detail::of(kCouldNotRead, Fill::Error{value.error().message()}));

    // Set before the value is checked, so that a signature that fails still reports its algorithms
    // and signer.
    info.digest_alg = keys::DigestAlg(keys::DigestAlg::Sha1).number();
    info.algorithm = fmt::format("{} with SHA-1", cert.public_key.describe());
    info.signer = cert.display_name();
    const keys::Bytes digest = ctx.cache.digest(keys::DigestAlg::Sha1, ctx.bytes, ctx.file_length(),
                                                range.l1, range.o2, range.e);
    keys::Notes notes;
    auto verified = cert.public_key.verify_noting(
        keys::Scheme::rsa_pkcs1v15(), keys::DigestAlg::Sha1, digest, value->view(), notes);
    // When this returns false the function stops, so the two notes below and finish_validation are
    // reached only after a match.
    if (!internal::value_matches(info, cert, verified, notes, kCouldNotVerify, kAltered)) return;
    info.details.push_back(Detail::plain(kLegacyFormat));
    info.details.push_back(Detail::plain(cms::kNoteSha1));
    VerifiedSigner signer{cert, carried, range.e, std::nullopt, std::nullopt};
    finish_validation(ctx, signer);
}

}  // namespace dovel_sign::pdf::validate
