// Judgements on one certificate, and the self-signed certificate of a new
// digital ID.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "sign/x509.h"

namespace dovel_sign::x509 {
namespace {

using pdf::types::Detail;
using pdf::types::Fill;

constexpr std::array<std::string_view, 6> kDocumentPurposes = {
    kAnyExtendedKeyUsage,     kEmailProtection,         kCodeSigning,
    kDocumentSigning,         kAdobeAuthenticDocuments, kMicrosoftDocumentSigning,
};

// digitalSignature and nonRepudiation.
constexpr std::uint16_t kSigningBits = 0x0003;

constexpr std::string_view kClauseLead = "The signer's certificate ";

bool lists(const std::vector<std::string>& oids, std::string_view oid) {
    return std::ranges::find(oids, oid) != oids.end();
}

Bytes new_extension(std::string_view oid, bool critical, der::View value) {
    static constexpr std::uint8_t kTrue[] = {0x01, 0x01, 0xFF};
    const Bytes id = der::oid(oid);
    const Bytes octets = der::tlv(0x04, value);
    if (critical) return der::seq({der::View(id), der::View(kTrue), der::View(octets)});
    return der::seq({der::View(id), der::View(octets)});
}

}  // namespace

std::optional<Detail> Certificate::signing_problem() const {
    if (key_usage && !(*key_usage & kSigningBits)) return Detail::plain(kProblemKeyUsage);
    if (extended_key_usage &&
        std::ranges::none_of(kDocumentPurposes,
                             [&](std::string_view p) { return lists(*extended_key_usage, p); }))
        return Detail::plain(kProblemExtKeyUsage);
    if (!unrecognized_critical.empty())
        return Detail::of(kProblemCritical,
                          Fill::Text{fmt::format("{}", fmt::join(unrecognized_critical, ", "))});
    return std::nullopt;
}

std::optional<std::string> Certificate::signing_problem_clause() const {
    auto problem = signing_problem();
    if (!problem) return std::nullopt;
    std::string_view text = problem->text;
    if (text.size() >= kClauseLead.size() && text.starts_with(kClauseLead)) {
        text.remove_prefix(kClauseLead.size());
        if (text.ends_with('.')) text.remove_suffix(1);
        return fmt::format("it {}", text);
    }
    return problem->text;
}

bool Certificate::may_timestamp() const {
    return extended_key_usage && lists(*extended_key_usage, kTimeStamping) &&
           (!key_usage || (*key_usage & kSigningBits)) && unrecognized_critical.empty();
}

Result<Certificate> Certificate::self_signed(const Name& name, const keys::PrivateKey& key,
                                             const der::Time& not_before, std::uint32_t years,
                                             der::View serial) {
    const keys::DigestAlg alg = key.public_key().kind() == keys::PublicKey::Kind::P384
                                    ? keys::DigestAlg::Sha384
                                    : keys::DigestAlg::Sha256;
    const Bytes sig_alg = key.signature_algorithm(alg);
    der::Time not_after = not_before;
    not_after.year += years;
    const Bytes spki = key.public_key().spki();
    const Bytes key_id = keys::DigestAlg(keys::DigestAlg::Sha1).digest({der::View(spki)});

    static constexpr std::uint8_t kVersion3[] = {0xA0, 0x03, 0x02, 0x01, 0x02};
    static constexpr std::uint8_t kUsage[] = {0x03, 0x02, 0x06, 0xC0};
    const Bytes ski = der::tlv(0x04, key_id);
    const Bytes eku_value = der::seq({der::View(der::oid(kEmailProtection)),
                                      der::View(der::oid(kAdobeAuthenticDocuments))});
    const Bytes extensions = der::tlv(
        0xA3, der::seq({der::View(new_extension("2.5.29.15", true, kUsage)),
                        der::View(new_extension("2.5.29.14", false, ski)),
                        der::View(new_extension("2.5.29.37", false, eku_value))}));
    const Bytes validity =
        der::seq({der::View(not_before.encode()), der::View(not_after.encode())});
    const Bytes tbs = der::seq({der::View(kVersion3), der::View(der::uint(serial)),
                                der::View(sig_alg), der::View(name.der), der::View(validity),
                                der::View(name.der), der::View(spki), der::View(extensions)});
    auto signature = key.sign(alg, tbs);
    if (!signature) return std::unexpected(signature.error());
    const Bytes cert = der::seq(
        {der::View(tbs), der::View(sig_alg), der::View(der::bit_string(*signature))});
    return Certificate::parse(cert);
}

}  // namespace dovel_sign::x509
