// CMS SignedData: the bytes read as a SignedData (its signer certificate
// looked up, its signature verified with that certificate's key and with a
// fixed P-256 key, with a fixed digest), as a certificates-only bundle, and
// given a time-stamp token.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "sign/cms.h"
#include "sign/der.h"
#include "sign/keys.h"

namespace {

using dovel_fuzz::check;
using namespace dovel_sign;
using der::Bytes;
using der::View;

// Built once and shared by all inputs. Since it doesn't come from the input, signature
// verification is also reached when no signer certificate is found.
const keys::PublicKey& fixed_key() {
    static const keys::PublicKey key = keys::PublicKey::of_kind(
        keys::PublicKey::Kind::P256,
        Bytes{0x04, 0x60, 0xFE, 0xD4, 0xBA, 0x25, 0x5A, 0x9D, 0x31, 0xC9, 0x61, 0xEB, 0x74, 0xC6,
              0x35, 0x6D, 0x68, 0xC0, 0x49, 0xB8, 0x92, 0x3B, 0x61, 0xFA, 0x6C, 0xE6, 0x69, 0x62,
              0x2E, 0x60, 0xF2, 0x9F, 0xB6, 0x79, 0x03, 0xFE, 0x10, 0x08, 0xB8, 0xBC, 0x99, 0xA4,
              0x1A, 0xE9, 0xE9, 0x56, 0x28, 0xBC, 0x64, 0xF2, 0xF1, 0xB2, 0x0C, 0x2D, 0x7E, 0x9F,
              0x51, 0x77, 0xA3, 0xC2, 0x94, 0xD4, 0x46, 0x22, 0x99});
    return key;
}

// A verification appends notes only when it verifies.
void verify(const cms::SignedData& sd, const keys::PublicKey& key, View digest) {
    // One note is there beforehand so that the size shows what the call did: 1 means nothing was
    // appended, and 0 would mean that the caller's notes were lost.
    keys::Notes notes = {"earlier"};
    auto r = sd.verify_signature_noting(key, digest, notes);
    // There are three outcomes: an error, a completed check that answers false, and a match. The
    // first two must leave the notes alone; a match may append notes or not.
    if (!r) {
        check(!r.error().message().empty(), "every error has a message");
        check(notes.size() == 1, "a refused verification appends nothing");
    } else if (!*r) {
        check(notes.size() == 1, "a failed verification appends nothing");
    }
    for (const std::string& n : notes) check(!n.empty(), "notes are texts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const View bytes(data, size);
    static const Bytes kDigest(32, 0xA5);
    static const Bytes kToken = {0x30, 0x03, 0x02, 0x01, 0x07};

    auto sd = cms::SignedData::parse(bytes);
    if (sd) {
        // Each note the reader leaves has to be one of these constants, so a new reading note must
        // be added to this condition.
        for (std::string_view n : sd->notes)
            check(n == cms::kNoteBer || n == cms::kNoteSegmented || n == cms::kNoteEmptyContent ||
                      n == cms::kNoteDigestBySignatureOid,
                  "reading notes are the four texts");
        // Content is either absent or has bytes, so users of the field need no separate case for
        // an empty one.
        check(!sd->content || !sd->content->empty(), "an enveloped content is never empty");
        const x509::Certificate* signer = sd->signer_certificate();
        if (signer) {
            // The signer is a pointer into the certificates vector of this SignedData, not a copy.
            // It stays valid only while that object lives and its vector isn't reallocated.
            check(signer >= sd->certificates.data() &&
                      signer < sd->certificates.data() + sd->certificates.size(),
                  "the signer is a carried certificate");
            // A signer with this kind of key skips only this call; the verification with the fixed
            // key below still runs.
            if (signer->public_key.kind() != keys::PublicKey::Kind::BrainpoolP512r1)
                verify(*sd, signer->public_key, kDigest);
        }
        verify(*sd, fixed_key(), kDigest);
        // Signed attributes are carried in the message under a context tag, but CMS computes the
        // signature over their encoding as a SET, tag 0x31. The kept encoding must therefore start
        // with that byte. The test for empty comes first because the next one reads index 0.
        if (sd->signer.signed_attrs)
            check(!sd->signer.signed_attrs->encoding.empty() &&
                      sd->signer.signed_attrs->encoding[0] == 0x31,
                  "the signed encoding is a SET");
        // The flag may be set without a token, for an attribute that gave none, but a token
        // without the flag is a contradiction.
        if (sd->signer.timestamp_token) check(sd->signer.has_timestamp_attr, "a token has its flag");
    } else {
        check(!sd.error().message().empty(), "every error has a message");
    }

    // The signer named from the certificates alone: whenever the whole
    // reader finds one, so does this.
    auto named = cms::SignedData::signer_certificate_of(bytes);
    // The implication runs one way. The lookup by certificates alone may also name a signer when
    // the full reader refuses the bytes or finds none, and that case is left unchecked.
    if (sd && sd->signer_certificate()) {
        check(named.has_value() && named->der == sd->signer_certificate()->der,
              "the signer named alone is the reader's");
    }

    auto bundle = cms::certificate_bundle(bytes);
    if (bundle)
        check(!bundle->empty(), "a bundle holds a certificate");
    else
        check(!bundle.error().message().empty(), "every error has a message");

    // Attaching is tried even when the reader refused the bytes. If it succeeds then, nothing is
    // required of the result.
    auto stamped = cms::attach_timestamp_token(bytes, kToken);
    if (!stamped) {
        check(!stamped.error().message().empty(), "every error has a message");
        return 0;
    }
    // A SignedData the reader took, given a token, reads again with that
    // token and the same signer.
    auto again = cms::SignedData::parse(*stamped);
    // The has_value check has to stay first, because the checks after it dereference the second
    // reading.
    if (sd) {
        check(again.has_value(), "a stamped SignedData reads again");
        check(again->signer.has_timestamp_attr && again->signer.timestamp_token == kToken,
              "the new token is the one read");
        check(again->signer.signature == sd->signer.signature &&
                  again->signer.identifier == sd->signer.identifier,
              "the signer is kept");
        // Only the number of certificates is compared here, not their bytes.
        check(again->certificates.size() == sd->certificates.size(), "certificates are kept");
        auto twice = cms::attach_timestamp_token(*stamped, kToken);
        // The comparison covers the whole encoding, so a second attach must replace the token and
        // not add another beside it.
        check(twice && *twice == *stamped, "attaching the same token again changes nothing");
    }
    return 0;
}
