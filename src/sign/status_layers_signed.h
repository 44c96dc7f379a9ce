// Test-only: the layered signature fixture of status_layers_fixture.h
// signed by a fixed signer under a fixed root.
#pragma once

#include <string>
#include <utility>

#include "sign/pdf/test_signed.h"
#include "sign/status_layers_fixture.h"
#include "sign/test_pki.h"
#include "testing/pdf_builder.h"

namespace dovel_sign::testing::layered {

// A root and a signer under it.
struct Pki {
    keys::PrivateKey root_key = testing::p256();
    x509::Certificate root = testing::make_cert(testing::ca_spec("Root", "Root"), root_key, root_key);
    signed_pdf::Signer signer = [this] {
        auto key = testing::p256();
        CertSpec wanted;
        wanted.subject = "Layered Signer";
        wanted.issuer = "Root";
        wanted.key_usage = 1;  // digitalSignature
        wanted.serial = 7;
        auto cert = testing::make_cert(wanted, key, root_key);
        return signed_pdf::Signer{std::move(key), std::move(cert), {root}};
    }();
};

inline const Pki& pki() {
    static const Pki p;
    return p;
}

// `b` (built from `document`, whose signature dictionary must be a
// placeholder) signed by the fixture's signer.
inline std::string sealed(const dovel_testing::PdfBuilder& b) {
    std::string file = b.build();
    signed_pdf::seal(file, [](auto first, auto second) {
        return signed_pdf::cms_signature(pki().signer, first, second);
    });
    return file;
}

// The placeholder entries of a signed fixture.
inline std::string signature_entries() {
    return signed_pdf::placeholder("/SubFilter /ETSI.CAdES.detached /M (D:20250101000000Z)");
}

}  // namespace dovel_sign::testing::layered
