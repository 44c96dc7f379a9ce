// The last stage of every signature whose value checked out: trust, the
// revocation evidence of /DSS, the changes after signing and the verdict.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "annot/lookup.h"
#include "sign/pdf/validate/internal.h"
#include "sign/revocation.h"

namespace dovel_sign::pdf::validate {

namespace {

using dovel_annot::lookup::dict_of;
using dovel_cos::document::SharedObject;
using revocation::RevocationStatus;
using types::Detail;
using types::Fill;

// Collects results over both passes, CRLs and then OCSPs, so a revocation found in one is weighed
// together with what the other had shown.
struct Evidence {
    std::vector<std::string_view> kinds;  // read so far, each once
    bool good = false;
    bool incomplete = false;
    std::optional<der::Time> revoked_at;
};

// The catalog's /DSS as a dictionary.
std::optional<Dict> dss_of(const Document& doc) {
    const Object* root = doc.trailer.get("Root");
    if (!root || !root->as_ref()) return std::nullopt;
    SharedObject catalog = doc.resolve(*root);
    const Dict* cat = dict_of(catalog.get());
    const Object* dss_entry = cat ? cat->get("DSS") : nullptr;
    if (!dss_entry) return std::nullopt;
    SharedObject dss = doc.resolve(*dss_entry);
    if (const Dict* d = dict_of(dss.get())) return *d;
    return std::nullopt;
}

// Reads the items under `key` while none has revoked the certificate.
template <class Parsed>
void read_evidence(const Document& doc, const Dict& dss, std::string_view key,
                   std::string_view kind, const x509::Certificate& cert,
                   const x509::Certificate& issuer, const der::Time& at, Evidence& out) {
    // The reader is made anew for each key, so its list and its record of repeated references
    // start fresh.
    DssEvidence reader(doc, dss, key);
    while (!out.revoked_at) {
        auto item = reader.next();
        if (!item) break;
        auto parsed = Parsed::parse(*item);
        // An item that does not parse is passed over and its kind is not recorded, so the kinds
        // name only evidence that was really read.
        if (!parsed) continue;
        if (std::find(out.kinds.begin(), out.kinds.end(), kind) == out.kinds.end())
            out.kinds.push_back(kind);
        const RevocationStatus status = parsed->check(cert, issuer, at);
        // A good answer does not end the loop: a later item may still report a revocation, and
        // that one wins.
        if (status.kind == RevocationStatus::Kind::Good) out.good = true;
        if (status.kind == RevocationStatus::Kind::Revoked) out.revoked_at = status.revoked_at;
    }
    // Recorded even if good evidence was found before the limit, since an unread item might have
    // said otherwise.
    if (reader.exhausted()) out.incomplete = true;
}

}  // namespace

// Collects findings from every stage, but the verdict follows a fixed order: a revocation or
// disallowed change gives Invalid, then doubts give Unknown, and only then does the chain decide
// between Valid and Unknown. Calling it presumes that the signature value has already matched, and
// that an embedded time stamp, if there is one, has already filled timestamp_time.
void finish_validation(ValidationContext& ctx, const VerifiedSigner& signer) {
    SignatureInfo& info = ctx.info;
    info.claimed_time = signer.signing_time;
    // The signing time inside the signature goes first; the date from the dictionary only fills in
    // when there is none.
    if (!info.claimed_time && info.date) info.claimed_time = der::Time::from_pdf(*info.date);
    const std::optional<der::Time> at =
        info.timestamp_time ? info.timestamp_time : info.claimed_time;

    const auto pool = internal::pool_of(signer.carried, ctx.trusted);
    const auto built = x509::build_chain_noted(signer.certificate, pool, at);
    info.chain.clear();
    for (const x509::Certificate* c : built.chain) info.chain.push_back(*c);
    info.certificate = signer.certificate;
    const bool trusted = internal::reaches_trusted(built.chain, ctx.trusted);
    // A problem met while building the chain is reported only when no trusted certificate was
    // reached; otherwise it made no difference.
    if (!trusted && built.finding) info.details.push_back(*built.finding);

    bool decided = false;
    bool incomplete = false;
    if (!built.chain.empty() && at) {
        if (auto dss = dss_of(ctx.document)) {
            const x509::Certificate& cert = *built.chain[0];
            // A chain of one has no separate issuer, so the certificate stands in as its own, as
            // for a self-signed one.
            const x509::Certificate& issuer = built.chain.size() > 1 ? *built.chain[1] : cert;
            Evidence evidence;
            read_evidence<revocation::CertificateList>(ctx.document, *dss, "CRLs", "CRL", cert,
                                                       issuer, *at, evidence);
            // The OCSP pass is skipped once a CRL shows the revocation, as the outcome can't
            // change any more.
            if (!evidence.revoked_at) {
                read_evidence<revocation::OcspResponse>(ctx.document, *dss, "OCSPs", "OCSP", cert,
                                                        issuer, *at, evidence);
            }
            if (evidence.revoked_at) {
                std::string argument;
                // Lists each kind read and then the time: with a clean CRL followed by a revoking
                // OCSP answer, the text is CRL, OCSP and the revocation time, separated by commas.
                for (std::string_view k : evidence.kinds) argument += fmt::format("{}, ", k);
                argument += fmt::format("{}", *evidence.revoked_at);
                info.verdict = types::Status::Invalid;
                info.details.push_back(Detail::of(kRevoked, Fill::Text{std::move(argument)}));
                decided = true;
            } else if (evidence.incomplete) {
                info.details.push_back(
                    Detail::of(kCouldNotCheck, Fill::Text{std::string(kTooMuchEvidence)}));
                // Takes precedence over good evidence, so not revoked is never claimed after a
                // partial read. The verdict is not settled yet, because a disallowed change found
                // below must still be able to make it Invalid.
                incomplete = true;
            } else if (evidence.good) {
                info.details.push_back(Detail::plain(kNotRevoked));
            }
        }
    }

    // Passing info lets the certification be read again from the signed revision, so certify and
    // certified may differ after this call.
    auto modification =
        internal::changes_after(ctx.document, ctx.bytes, ctx.cache, signer.signed_length, &info);
    if (!modification) {
        info.modification = types::Modification::Kind::None;
        info.changes.clear();
        info.details.push_back(Detail::plain(kNotModified));
    } else {
        info.modification = modification->kind;
        info.changes = modification->changes;
        if (modification->kind == types::Modification::Kind::Disallowed) {
            info.details.push_back(
                Detail::of(kModifiedDisallowed, internal::change_list(info.changes)));
            // Written directly and not through settle, so it holds whatever came before.
            info.verdict = types::Status::Invalid;
            decided = true;
        } else if (modification->kind == types::Modification::Kind::Allowed) {
            info.details.push_back(
                Detail::of(kModifiedAllowed, internal::change_list(info.changes)));
        } else {
            info.details.push_back(Detail::plain(kNotModified));
        }
    }

    // The first call wins and later ones change nothing, although their findings are still added.
    // An expired certificate in a document with a disallowed change therefore stays Invalid and
    // does not fall back to Unknown.
    auto settle = [&](types::Status status) {
        if (!decided) info.verdict = status;
        decided = true;
    };
    if (incomplete) settle(types::Status::Unknown);
    // Both ends of the validity period count as valid, so a time equal to not_after passes.
    if (at && (*at < signer.certificate.not_before || *at > signer.certificate.not_after)) {
        info.details.push_back(Detail::plain(kNotValidAtSigning));
        settle(types::Status::Unknown);
    }
    if (auto problem = signer.certificate.signing_problem()) {
        info.details.push_back(*problem);
        settle(types::Status::Unknown);
    }
    // The identity finding is added even when the verdict is already decided, so a revoked signer
    // can still be reported as having a valid identity.
    if (trusted) {
        info.details.push_back(Detail::plain(kIdentityValid));
        if (!decided) info.verdict = types::Status::Valid;
    } else {
        info.details.push_back(Detail::plain(kIdentityUnknown));
        if (!decided) info.verdict = types::Status::Unknown;
    }

    // States where the time comes from. A verified stamp is then shown with its time; one that
    // could not be verified is shown only when there is no verified time, and it played no part in
    // the checks above.
    info.details.push_back(Detail::plain(info.timestamp ? kEmbeddedTimestamp : kSignerClock));
    if (info.timestamp_time) {
        info.details.push_back(
            Detail::of(kTrustedTime, Fill::Text{fmt::format("{}", *info.timestamp_time)}));
    } else if (signer.unverified_timestamp) {
        info.details.push_back(Detail::of(
            kUnverifiedTimestamp, Fill::Text{fmt::format("{}", *signer.unverified_timestamp)}));
    }
}

}  // namespace dovel_sign::pdf::validate
