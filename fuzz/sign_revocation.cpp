// Revocation evidence: the bytes as an OCSP response and as a CRL, each
// checked for a fixed leaf and its root at times inside and outside the
// seeds' windows, and the root checked as its own issuer.
#include <vector>

#include "common.h"
#include "sign/der.h"
#include "sign/revocation.h"
#include "sign_fixtures.h"

namespace {

using dovel_fuzz::check;
using namespace dovel_sign;
using der::Bytes;
using der::View;
using revocation::RevocationStatus;

using dovel_fuzz::from_hex;

const x509::Certificate& root() {
    static const x509::Certificate c = *x509::Certificate::parse(from_hex(dovel_fuzz::kRootCertHex));
    return c;
}
const x509::Certificate& leaf() {
    static const x509::Certificate c = *x509::Certificate::parse(from_hex(dovel_fuzz::kLeafCertHex));
    return c;
}

void answer_holds(const RevocationStatus& s) {
    check(s.revoked_at.has_value() == (s.kind == RevocationStatus::Kind::Revoked),
          "a time exactly for a revoked answer");
}

template <class Evidence>
void ask(const Evidence& e) {
    for (const der::Time& at : {der::Time{2027, 1, 1, 12, 0, 0}, der::Time{1999, 1, 1, 0, 0, 0},
                                der::Time{2099, 1, 1, 0, 0, 0}}) {
        answer_holds(e.check(leaf(), root(), at));
        answer_holds(e.check(root(), root(), at));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const View bytes(data, size);
    if (auto r = revocation::OcspResponse::parse(bytes)) {
        check(!r->tbs.empty() && !r->signature_algorithm.empty(), "the signed parts are kept");
        ask(*r);
    } else {
        check(!r.error().message().empty(), "every error has a message");
    }
    if (auto l = revocation::CertificateList::parse(bytes)) {
        check(!l->tbs.empty() && !l->issuer.empty(), "the signed parts are kept");
        ask(*l);
    } else {
        check(!l.error().message().empty(), "every error has a message");
    }
    return 0;
}
