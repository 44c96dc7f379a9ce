// Certificate files: the bytes as a certificate file (DER certificate,
// PKCS #7 bundle or PEM text), every certificate it gives put through the
// certificate checks and a chain built through the others and two fixed
// certificates; the bytes as a certificate whose subject alone is read.
#include <string>
#include <vector>

#include "common.h"
#include "sign/der.h"
#include "sign/x509.h"
#include "sign_fixtures.h"

namespace {

using dovel_fuzz::check;
using namespace dovel_sign;
using der::Bytes;
using der::View;

using dovel_fuzz::from_hex;

// The two certificates are parsed on the first call and kept for later inputs. Both fixtures must
// parse, since the results are dereferenced without a test. The order matters too: the root sits
// at index 0 and the leaf at index 1, and the last chain of the entry point picks the leaf by
// index.
const std::vector<x509::Certificate>& fixed() {
    static const std::vector<x509::Certificate> certs = {
        *x509::Certificate::parse(from_hex(dovel_fuzz::kRootCertHex)),
        *x509::Certificate::parse(from_hex(dovel_fuzz::kLeafCertHex)),
    };
    return certs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const View bytes(data, size);
    // The subject may be readable in bytes that the full parser refuses, so the two are compared
    // when both succeed.
    if (auto subject = x509::subject_of(bytes)) {
        auto full = x509::Certificate::parse(bytes);
        if (full) check(full->subject == *subject, "the subject alone is the parsed subject");
    }
    auto loaded = x509::load_certificates(bytes);
    if (!loaded) {
        check(!loaded.error().message().empty(), "every error has a message");
        return 0;
    }
    check(!loaded->empty(), "a load gives certificates");
    std::vector<x509::Certificate> pool = *loaded;
    for (const auto& c : fixed()) pool.push_back(c);
    // A fixed time instead of the clock keeps the result dependent on the input alone, so a
    // failing input fails again later.
    const der::Time at{2027, 1, 1, 0, 0, 0};
    for (const x509::Certificate& c : *loaded) {
        if (auto p = c.signing_problem()) {
            check(!p->text.empty(), "a finding has a text");
            check(c.signing_problem_clause().has_value(), "a problem has a clause");
        } else {
            check(!c.signing_problem_clause(), "no problem, no clause");
        }
        (void)c.may_timestamp();
        for (const auto& when : {std::optional<der::Time>(at), std::optional<der::Time>()}) {
            auto chain = x509::build_chain_noted(c, pool, when);
            // Chains hold pointers and the signer is compared by address. It must be the element
            // of the loaded list itself, and the equal copy in the pool would not pass.
            check(!chain.chain.empty() && chain.chain.front() == &c, "the chain starts at the signer");
            check(chain.chain.size() <= x509::kMaxChain, "at most ten certificates");
            // Starting at 1 lets a chain of the signer alone pass. Names are compared by their DER
            // bytes, not by displayed text.
            for (std::size_t i = 1; i < chain.chain.size(); ++i)
                check(chain.chain[i]->subject.der == chain.chain[i - 1]->issuer.der,
                      "each next certificate is the issuer of the one before");
            if (chain.finding) check(!chain.finding->text.empty(), "a finding has a text");
        }
    }
    auto chain = x509::build_chain_noted(fixed()[1], pool, at);
    // The fixed root enters the pool after the loaded certificates, which may carry its subject
    // name and compete as issuers. With fewer of them than the bound, the root still falls within
    // it; with more, a chain of one is acceptable.
    if (loaded->size() < x509::kMaxIssuerCandidates)
        check(chain.chain.size() >= 2, "the fixed leaf finds its root among fewer candidates than the bound");
    return 0;
}
