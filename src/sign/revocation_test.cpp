// OCSP responses and CRLs built in code, read and asked about one
// certificate at one time.
#include <gtest/gtest.h>

#include "sign/revocation.h"
#include "sign/test_pki.h"

namespace dovel_sign::revocation {
namespace {

using namespace dovel_sign::testing;
using Kind = RevocationStatus::Kind;

// Members are initialised in the order they are declared, so the keys must stay above the
// certificates: the leaf's initialiser reads `leaf_key` and `ca_key` through `this`, and moving it
// above them would read keys that don't exist yet.
struct Pki {
    PrivateKey ca_key = p256(), leaf_key = p256(), responder_key = p256(), other_key = p256();
    x509::Certificate ca = make_cert(ca_spec("CA", "CA"), ca_key, ca_key);
    x509::Certificate other_ca = make_cert(ca_spec("Other CA", "Other CA"), other_key, other_key);
    x509::Certificate leaf = [this] {
        CertSpec s;
        s.issuer = "CA";
        // DER integers are signed, so 0x80 needs a leading zero octet to stay positive. That makes
        // it a serial that can be written in two ways, which the tests below rely on.
        s.serial = 0x80;  // content 00 80
        return make_cert(s, leaf_key, ca_key);
    }();
    // Each certificate made here has the same subject and key, so a response signed with
    // `responder_key` can be paired with any of them. What then separates an accepted responder
    // from a rejected one is its extended key usage or its issuer.
    x509::Certificate responder(bool ocsp_signing, const PrivateKey& issuer_key,
                                const std::string& issuer) const {
        CertSpec s;
        s.subject = "Responder";
        s.issuer = issuer;
        s.serial = 9;
        if (ocsp_signing) s.eku = std::vector<std::string>{std::string(x509::kOcspSigning)};
        return make_cert(s, responder_key, issuer_key);
    }
};

// Built on the first call and then shared by the tests in this process, so keys are generated
// once. It is const because a change made by one test would leak into the others.
const Pki& pki() {
    static const Pki p;
    return p;
}

// Lies within the default validity periods of the OCSP and CRL specs, so a case asked at this time
// does not turn on dates.
const Time kInside{2025, 1, 3, 0, 0, 0};

// Folds success and failure into one string, so a single comparison checks both that reading
// failed and the exact text it failed with.
std::string outcome_of(const Result<OcspResponse>& r) {
    return r ? std::string("ok") : r.error().message();
}
std::string outcome_of(const Result<CertificateList>& r) {
    return r ? std::string("ok") : r.error().message();
}

// Each response in the table must parse, even where the wanted answer is Unknown: signature,
// responder, time and CertID are judged by `check`, not by `parse`.
TEST(OcspResponse, Answers) {
    const Pki& p = pki();
    SingleSpec good;
    good.serial = {0x00, 0x80};
    SingleSpec revoked = good;
    // The status is given as its DER tag: context tag 1 in constructed form, since a revoked
    // status carries a time and perhaps a reason. The unknown status below is primitive, having no
    // content.
    revoked.status = 0xA1;
    SingleSpec revoked_reason = revoked;
    revoked_reason.reason = true;
    SingleSpec unknown = good;
    unknown.status = 0x82;
    SingleSpec short_serial = good;
    // Must still match the leaf: its 00 80 loses the leading zero and becomes 80, while a single
    // octet is kept as it is, so both sides compare as 80.
    short_serial.serial = {0x80};
    SingleSpec sha256 = good;
    sha256.hash = DigestAlg::Sha256;
    SingleSpec other_serial = good;
    other_serial.serial = {0x81};
    SingleSpec no_next = good;
    // Without nextUpdate the response has no end, which is why the case that uses this spec can
    // ask in 2099 and still get Good.
    no_next.next_update.reset();

    const x509::Certificate delegated = p.responder(true, p.ca_key, "CA");
    const x509::Certificate no_eku = p.responder(false, p.ca_key, "CA");
    // Has the OCSPSigning usage but comes from the other CA, so the usage alone must not be enough
    // to answer for a certificate of `p.ca`.
    const x509::Certificate by_other = p.responder(true, p.other_key, "Other CA");
    auto params = [](std::vector<SingleSpec> singles) {
        OcspSpec s;
        s.singles = std::move(singles);
        return s;
    };
    // Identifies the responder by its Name instead of its key hash, so both forms of ResponderId
    // get covered.
    auto by_name = [&](std::vector<SingleSpec> singles, const Bytes& name) {
        OcspSpec s = params(std::move(singles));
        s.by_name = name;
        return s;
    };
    auto with_certs = [&](OcspSpec s, std::vector<Bytes> certs) {
        s.certs = std::move(certs);
        return s;
    };
    // Taken from the spec rather than written out, so the cases at the end of the period follow
    // the default if it changes.
    const Time next = good.next_update.value();
    struct Case {
        std::string name;
        Bytes response;
        Time at;
        RevocationStatus want;
    };
    // Both ends of the period are inclusive: nextUpdate itself gives Good and one second later
    // gives Unknown, and likewise one second before thisUpdate. The case signed by another key
    // names the CA by its subject, so the responder ID still fits and the signature has to decide.
    // In the first-match case the entry for 81 is passed over and the revoked entry wins over the
    // good one after it. An unreadable responder certificate must not hide the usable one behind
    // it.
    const std::vector<Case> cases = {
        {"good, signed by the issuer by key", make_ocsp(params({good}), p.ca, p.ca_key), kInside,
         RevocationStatus::good()},
        {"good, signed by the issuer by name", make_ocsp(by_name({good}, p.ca.subject.der), p.ca, p.ca_key),
         kInside, RevocationStatus::good()},
        {"revoked", make_ocsp(params({revoked}), p.ca, p.ca_key), kInside,
         RevocationStatus::revoked(revoked.revoked_at)},
        {"revoked with a reason", make_ocsp(params({revoked_reason}), p.ca, p.ca_key), kInside,
         RevocationStatus::revoked(revoked.revoked_at)},
        {"unknown", make_ocsp(params({unknown}), p.ca, p.ca_key), kInside, RevocationStatus::unknown()},
        {"serial 80 matches 00 80", make_ocsp(params({short_serial}), p.ca, p.ca_key), kInside,
         RevocationStatus::good()},
        {"SHA-256 CertID", make_ocsp(params({sha256}), p.ca, p.ca_key), kInside, RevocationStatus::good()},
        {"first matching response decides", make_ocsp(params({other_serial, revoked, good}), p.ca, p.ca_key),
         kInside, RevocationStatus::revoked(revoked.revoked_at)},
        {"no response for the certificate", make_ocsp(params({other_serial}), p.ca, p.ca_key), kInside,
         RevocationStatus::unknown()},
        {"no SingleResponse", make_ocsp(params({}), p.ca, p.ca_key), kInside, RevocationStatus::unknown()},
        {"at nextUpdate", make_ocsp(params({good}), p.ca, p.ca_key), next, RevocationStatus::good()},
        {"a second after nextUpdate", make_ocsp(params({good}), p.ca, p.ca_key), next.add_seconds(1),
         RevocationStatus::unknown()},
        {"at thisUpdate", make_ocsp(params({good}), p.ca, p.ca_key), good.this_update, RevocationStatus::good()},
        {"before thisUpdate", make_ocsp(params({good}), p.ca, p.ca_key), good.this_update.add_seconds(-1),
         RevocationStatus::unknown()},
        {"no nextUpdate, long after", make_ocsp(params({no_next}), p.ca, p.ca_key), Time{2099, 1, 1, 0, 0, 0},
         RevocationStatus::good()},
        {"signed by another key", make_ocsp(by_name({good}, p.ca.subject.der), p.ca, p.other_key), kInside,
         RevocationStatus::unknown()},
        {"delegated responder with OCSPSigning",
         make_ocsp(with_certs(params({good}), {delegated.der}), p.ca, p.responder_key), kInside,
         RevocationStatus::good()},
        {"delegated responder by name",
         make_ocsp(with_certs(by_name({good}, delegated.subject.der), {delegated.der}), p.ca, p.responder_key),
         kInside, RevocationStatus::good()},
        {"delegated responder without OCSPSigning",
         make_ocsp(with_certs(params({good}), {no_eku.der}), p.ca, p.responder_key), kInside,
         RevocationStatus::unknown()},
        {"delegated responder of another CA",
         make_ocsp(with_certs(params({good}), {by_other.der}), p.ca, p.responder_key), kInside,
         RevocationStatus::unknown()},
        {"a responder certificate that does not parse is dropped",
         make_ocsp(with_certs(params({good}), {Bytes{0x30, 0x00}, delegated.der}), p.ca, p.responder_key),
         kInside, RevocationStatus::good()},
        {"responder without its certificate", make_ocsp(params({good}), p.ca, p.responder_key), kInside,
         RevocationStatus::unknown()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = OcspResponse::parse(c.response);
        // An assertion rather than an expectation, because `r` is dereferenced next and holds no
        // response after a failure.
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->check(p.leaf, p.ca, c.at), c.want);
    }
    // Another issuer's certificate does not match the CertID.
    auto r = OcspResponse::parse(make_ocsp(params({good}), p.ca, p.ca_key));
    // The serial still fits, but the CertID holds hashes of the issuer's name and key, and those
    // of the other CA differ. A serial is unique only within one issuer, so it can't decide alone.
    EXPECT_EQ(r->check(p.leaf, p.other_ca, kInside), RevocationStatus::unknown());
    // This response carries no certificates because the CA signed it directly, so the field stays
    // empty.
    EXPECT_FALSE(r->responder_certificate);
}

TEST(OcspResponse, Refusals) {
    const Pki& p = pki();
    // Refusals made by the revocation reader carry this prefix. The trailing-bytes text in the
    // table lacks "revocation: " because it comes from the DER reader and passes through
    // unchanged.
    const std::string m = "malformed data: revocation: ";
    OcspSpec unauthorized;
    unauthorized.status = 6;
    OcspSpec other_type;
    other_type.response_type = "1.3.6.1.5.5.7.48.1.2";
    const Bytes ok = make_ocsp(OcspSpec{}, p.ca, p.ca_key);
    // A response that is valid apart from one extra octet, so the refusal can only be due to that
    // octet.
    Bytes trailing = ok;
    trailing.push_back(0);
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{}, m + "OCSP response is empty or exceeds the 2 MiB limit"},
        {{0x30, 0x00}, m + "missing responseStatus"},
        {make_ocsp(unauthorized, p.ca, p.ca_key), m + "responder reported an error (status 6)"},
        {{0x30, 0x03, 0x0A, 0x01, 0x00}, m + "successful response has no responseBytes"},
        {make_ocsp(other_type, p.ca, p.ca_key), m + "unsupported response type"},
        {trailing, "malformed data: trailing bytes after DER element"},
        {{0x30, 0x09, 0x0A, 0x01, 0x00, 0xA0, 0x04, 0x30, 0x02, 0x06, 0x00}, m + "responseBytes"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(outcome_of(OcspResponse::parse(bytes)), text);
    }
}

TEST(Revocation, SizeLimits) {
    // RSA signatures of one key have a fixed length, while DER-encoded ECDSA signatures vary by a
    // few bytes. Hitting an exact total size by padding needs a length that does not change from
    // one signing to the next.
    const PrivateKey key = *PrivateKey::generate_rsa(2048);
    const x509::Certificate ca = make_cert(ca_spec("CA", "CA"), key, key);
    auto ocsp_of = [&](std::size_t pad) {
        OcspSpec s;
        s.pad = pad;
        return make_ocsp(s, ca, key);
    };
    auto crl_of = [&](std::size_t pad) {
        CrlSpec s;
        s.issuer = ca.subject.der;
        s.pad = pad;
        return make_crl(s, key);
    };
    const Bytes ocsp = sized(kMaxOcspResponse, ocsp_of), ocsp_over = sized(kMaxOcspResponse + 1, ocsp_of);
    // Confirms that the padding landed exactly on the limit and one byte above it. Without this,
    // the results below could pass without testing the boundary: 2,097,152 bytes are read and
    // 2,097,153 are refused.
    ASSERT_EQ(ocsp.size(), kMaxOcspResponse);
    ASSERT_EQ(ocsp_over.size(), kMaxOcspResponse + 1);
    EXPECT_EQ(outcome_of(OcspResponse::parse(ocsp)), "ok");
    EXPECT_EQ(outcome_of(OcspResponse::parse(ocsp_over)),
              "malformed data: revocation: OCSP response is empty or exceeds the 2 MiB limit");
    const Bytes crl = sized(kMaxCrl, crl_of), crl_over = sized(kMaxCrl + 1, crl_of);
    ASSERT_EQ(crl.size(), kMaxCrl);
    ASSERT_EQ(crl_over.size(), kMaxCrl + 1);
    EXPECT_EQ(outcome_of(CertificateList::parse(crl)), "ok");
    EXPECT_EQ(outcome_of(CertificateList::parse(crl_over)),
              "malformed data: revocation: CRL is empty or exceeds the 2 MiB limit");
    EXPECT_EQ(outcome_of(CertificateList::parse({})),
              "malformed data: revocation: CRL is empty or exceeds the 2 MiB limit");
}

TEST(CertificateList, Answers) {
    const Pki& p = pki();
    // Two different dates, so the revocation time in the answer shows which entry of the list was
    // used.
    const Time date{2025, 1, 2, 0, 0, 0}, later{2025, 1, 2, 5, 0, 0};
    // The edit runs after the issuer is set, so a case can replace the issuer as well as change
    // other fields.
    auto crl = [&](auto edit, const PrivateKey& key) {
        CrlSpec s;
        s.issuer = p.ca.subject.der;
        edit(s);
        return make_crl(s, key);
    };
    const auto none = [](CrlSpec&) {};
    // The first entry has another serial and must be skipped. The second and third both equal the
    // leaf's serial once the leading zero is dropped, so the answer has to be `date` from the
    // second, not `later`.
    const auto listed = [&](CrlSpec& s) { s.revoked = {{{0x01}, later}, {{0x00, 0x80}, date}, {{0x80}, later}}; };
    struct Case {
        std::string name;
        Bytes list;
        Time at;
        RevocationStatus want;
        // Null stands for the shared leaf.
        const x509::Certificate* cert = nullptr;
        const x509::Certificate* issuer = nullptr;
    };
    CertSpec leaf_of_other;
    leaf_of_other.issuer = "Other CA";
    leaf_of_other.serial = 0x80;
    // Shares the leaf's serial and key and differs in its issuer. Asked about it, the CA's empty
    // list must say Unknown: Good would vouch for a certificate that this CA never issued.
    const x509::Certificate other_leaf = make_cert(leaf_of_other, p.leaf_key, p.other_key);
    // The list signed by another key does name the leaf, yet gives Unknown rather than Revoked,
    // since an unverified list may not revoke either. Version, nextUpdate and the entries are
    // optional in a CRL, so the reader has to tell the fields apart by their tags when some are
    // absent.
    const std::vector<Case> cases = {
        {"not listed", crl(none, p.ca_key), kInside, RevocationStatus::good()},
        {"listed as 00 80, first entry decides", crl(listed, p.ca_key), kInside, RevocationStatus::revoked(date)},
        {"listed as 80", crl([&](CrlSpec& s) { s.revoked = {{{0x80}, date}}; }, p.ca_key), kInside,
         RevocationStatus::revoked(date)},
        {"without a version", crl([&](CrlSpec& s) { s.version = false; listed(s); }, p.ca_key), kInside,
         RevocationStatus::revoked(date)},
        {"without nextUpdate", crl([&](CrlSpec& s) { s.next_update.reset(); listed(s); }, p.ca_key),
         Time{2099, 1, 1, 0, 0, 0}, RevocationStatus::revoked(date)},
        {"extensions but no entries", crl([](CrlSpec& s) { s.pad = 4; }, p.ca_key), kInside,
         RevocationStatus::good()},
        {"at nextUpdate", crl(none, p.ca_key), Time{2025, 2, 1, 0, 0, 0}, RevocationStatus::good()},
        {"after nextUpdate", crl(none, p.ca_key), Time{2025, 2, 1, 0, 0, 1}, RevocationStatus::unknown()},
        {"before thisUpdate", crl(none, p.ca_key), Time{2024, 12, 31, 23, 59, 59}, RevocationStatus::unknown()},
        {"signature by another key", crl(listed, p.other_key), kInside, RevocationStatus::unknown()},
        {"a CRL of another issuer", crl([&](CrlSpec& s) { s.issuer = p.other_ca.subject.der; }, p.other_key),
         kInside, RevocationStatus::unknown(), &other_leaf, &p.other_ca},
        {"a certificate of another issuer", crl(none, p.ca_key), kInside, RevocationStatus::unknown(),
         &other_leaf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = CertificateList::parse(c.list);
        ASSERT_TRUE(l) << l.error().message();
        const x509::Certificate& cert = c.cert ? *c.cert : p.leaf;
        const x509::Certificate& issuer = c.issuer ? *c.issuer : p.ca;
        if (c.issuer) {
            // The other CA's CRL asked about the CA's certificate.
            EXPECT_EQ(l->check(p.leaf, p.ca, c.at), c.want);
        } else {
            EXPECT_EQ(l->check(cert, issuer, c.at), c.want);
        }
    }
    const std::string m = "malformed data: revocation: ";
    // The last row is a well-formed list with one entry and is expected to read as "ok", in
    // contrast to the broken ones above it.
    const std::vector<std::pair<Bytes, std::string>> refusals = {
        {{0x30, 0x00}, m + "CertificateList"},
        {{0x30, 0x06, 0x30, 0x00, 0x30, 0x00, 0x03, 0x00}, m + "tbsCertList"},
        {{0x30, 0x09, 0x30, 0x03, 0x02, 0x01, 0x01, 0x30, 0x00, 0x03, 0x00}, m + "tbsCertList"},
        {crl([](CrlSpec& s) { s.revoked = {{{0x01}, Time{2025, 1, 1, 0, 0, 0}}}; }, p.ca_key), "ok"},
    };
    for (const auto& [bytes, text] : refusals) {
        SCOPED_TRACE(text);
        EXPECT_EQ(outcome_of(CertificateList::parse(bytes)), text);
    }
}

// Starts from a combination that verifies, then changes one input at a time, so each false result
// is down to that change.
TEST(Revocation, VerifySignature) {
    const Pki& p = pki();
    const Bytes message = {1, 2, 3};
    const Bytes alg = p.ca_key.signature_algorithm(DigestAlg::Sha256);
    const Bytes sig = *p.ca_key.sign(DigestAlg::Sha256, message);
    EXPECT_TRUE(verify_signature(message, alg, sig, p.ca));
    EXPECT_FALSE(verify_signature(message, alg, sig, p.other_ca));
    // The algorithm must be exactly one element; an octet after it makes the check fail even
    // though the signature itself is right.
    Bytes trailing = alg;
    trailing.push_back(0);
    EXPECT_FALSE(verify_signature(message, trailing, sig, p.ca));
    const Bytes ed25519 = der::algorithm(keys::kEd25519, std::nullopt);
    EXPECT_FALSE(verify_signature(message, ed25519, sig, p.ca));
    // This identifier names a kind of key, not a signature scheme, and gives no digest to hash the
    // message with.
    const Bytes bare_key = der::algorithm(keys::kEcPublicKey, std::nullopt);
    EXPECT_FALSE(verify_signature(message, bare_key, sig, p.ca));
}

}  // namespace
}  // namespace dovel_sign::revocation
