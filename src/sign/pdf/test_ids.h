// Test-only: digital IDs for signing tests, made once per process. A P-256
// root certifies an RSA-2048 signer and, when openssl is on PATH to make the
// key, a P-384 signer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "sign/keys.h"
#include "sign/pdf/types.h"
#include "sign/pkcs12.h"
#include "sign/test_pki.h"
#include "sign/x509.h"
#include "testing/corpus.h"

namespace dovel_sign::testing::ids {

// Builds a small certificate hierarchy for signing tests and keeps it for the life of the process.
// The first call to pki() generates the root and the RSA signer, then tries for a P-384 signer
// through openssl; later calls return the same constant object. The P-384 identity can be absent,
// so a test must check it before use.
struct Pki {
    keys::PrivateKey root_key;
    x509::Certificate root;
    pkcs12::DigitalId rsa;
    std::optional<pkcs12::DigitalId> p384;

    // Returns a fresh store holding just the root, so a caller can add certificates without
    // affecting other tests.
    pdf::types::TrustStore trust() const { return pdf::types::TrustStore{{root}}; }
};

// The issuer name is fixed and has to match the subject given to the root in pki(), and root_key
// must be the root's own key, or the chain breaks.
inline x509::Certificate signer_cert(const std::string& name, const keys::PrivateKey& key,
                                     const keys::PrivateKey& root_key, std::uint64_t serial) {
    CertSpec spec;
    spec.subject = name;
    spec.issuer = "Dovel Test Root";
    spec.serial = serial;
    spec.key_usage = 1u << 0 | 1u << 1;  // digitalSignature, nonRepudiation
    spec.eku = std::vector<std::string>{"1.3.6.1.5.5.7.3.4"};
    return make_cert(spec, key, root_key);
}

inline std::optional<keys::PrivateKey> openssl_p384() {
    if (!dovel_testing::have_tool("openssl")) return std::nullopt;
    // The process id keeps test programs running at the same time from sharing files.
    const auto base = std::filesystem::temp_directory_path() / ("dovel-p384-" + std::to_string(::getpid()));
    const std::string pem = base.string() + ".pem";
    const std::string der = base.string() + ".der";
    auto made = dovel_testing::run_tool(
        {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out", pem});
    auto converted = dovel_testing::run_tool(
        {"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", pem, "-outform", "DER", "-out", der});
    auto bytes = dovel_testing::read_file(der);
    // Both files hold the private key, so they are removed before the results are checked and
    // every return below leaves nothing behind.
    std::filesystem::remove(pem);
    std::filesystem::remove(der);
    if (made.exit_code != 0 || converted.exit_code != 0 || !bytes) return std::nullopt;
    auto key = keys::PrivateKey::from_pkcs8(*bytes);
    if (!key) return std::nullopt;
    return std::move(*key);
}

inline const Pki& pki() {
    static const Pki made = [] {
        keys::PrivateKey root_key = *keys::PrivateKey::generate_p256();
        x509::Certificate root = make_cert(ca_spec("Dovel Test Root", "Dovel Test Root"), root_key, root_key);
        keys::PrivateKey rsa_key = *keys::PrivateKey::generate_rsa(2048);
        x509::Certificate rsa_cert = signer_cert("Dovel Test Signer", rsa_key, root_key, 2);
        Pki p{root_key, root, pkcs12::DigitalId{rsa_key, rsa_cert, {root}, std::nullopt}, std::nullopt};
        // Without this key the set is still usable and p384 stays empty.
        if (auto k = openssl_p384()) {
            x509::Certificate c = signer_cert("Dovel P-384 Signer", *k, root_key, 3);
            p.p384 = pkcs12::DigitalId{*k, c, {root}, std::nullopt};
        }
        return p;
    }();
    return made;
}

}  // namespace dovel_sign::testing::ids
