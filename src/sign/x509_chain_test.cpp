// Certificate files, subjects read alone, chains through pools, and the
// judgements on one certificate, on certificates built in code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign/test_pki.h"
#include "sign/x509.h"

namespace dovel_sign::x509 {
namespace {

using namespace dovel_sign::testing;

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

struct Pki {
    PrivateKey root_key = p256(), leaf_key = p256(), other_key = p256();
    Certificate root = make_cert(ca_spec("Root", "Root"), root_key, root_key);
    Certificate leaf = make_cert(CertSpec{}, leaf_key, root_key);
    Certificate other = make_cert([] {
        CertSpec s;
        s.subject = "Other";
        s.serial = 7;
        return s;
    }(), other_key, root_key);
    // A certificate whose Base64 has no padding: whole groups of four.
    Certificate whole_groups = [this] {
        for (std::string name = "W";; name += "w") {
            CertSpec s;
            s.subject = name;
            Certificate c = make_cert(s, leaf_key, root_key);
            if (c.der.size() % 3 == 0) return c;
        }
    }();
};

const Pki& pki() {
    static const Pki p;
    return p;
}

std::string message_of(const Result<std::vector<Certificate>>& r) {
    return r ? std::string("ok") : r.error().message();
}

TEST(LoadCertificates, FilesOfEveryForm) {
    const Pki& p = pki();
    const std::string a = pem("CERTIFICATE", p.leaf.der), b = pem("CERTIFICATE", p.other.der);
    std::string crlf = a;
    for (std::size_t i = 0; (i = crlf.find('\n', i)) != std::string::npos; i += 2) crlf.insert(i, "\r");
    std::string spaced = "   -----BEGIN CERTIFICATE-----\n";
    const std::string body = base64(p.leaf.der);
    for (std::size_t i = 0; i < body.size(); i += 10)
        spaced += "\t " + body.substr(i, 5) + " " + body.substr(std::min(body.size(), i + 5), 5) + "  \n";
    spaced += "  -----END CERTIFICATE-----  \n";
    std::string mid_equals = "-----BEGIN CERTIFICATE-----\n" + body.substr(0, 8) + "==" + body.substr(8) +
                             "\n-----END CERTIFICATE-----\n";
    const std::string key_block = "-----BEGIN PRIVATE KEY-----\nnot*base64\n-----END PRIVATE KEY-----\n";
    const std::string dropped = "-----BEGIN CERTIFICATE-----\nAAAA\n" + a;
    const std::string wrong_end = "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END PKCS7-----\n";
    const std::string bom = "\xEF\xBB\xBF" + a;
    const std::string ok = "ok";
    const std::string none = "malformed data: no certificate found (expected DER, PEM or a PKCS #7 bundle)";

    struct Case {
        std::string name;
        Bytes input;
        std::string result;                // "ok" or the error's display text
        std::vector<const Certificate*> certs;
    };
    const std::vector<Case> cases = {
        {"empty", {}, none, {}},
        {"DER certificate", p.leaf.der, ok, {&p.leaf}},
        {"two PEM blocks with text between", bytes_of("intro\n" + a + "between\n" + b + "end\n"), ok,
         {&p.leaf, &p.other}},
        {"CRLF line ends", bytes_of(crlf), ok, {&p.leaf}},
        {"indented lines, spaces in the Base64", bytes_of(spaced), ok, {&p.leaf}},
        {"other block ignored with its body", bytes_of(key_block + a), ok, {&p.leaf}},
        {"second BEGIN drops the open block", bytes_of(dropped), ok, {&p.leaf}},
        {"END of another label keeps the block open", bytes_of(wrong_end),
         "malformed data: a PEM block is not closed", {}},
        {"block not closed after a good one", bytes_of(a + "-----BEGIN CERTIFICATE-----\nAAAA\n"),
         "malformed data: a PEM block is not closed", {}},
        {"hyphen in the body",
         bytes_of("-----BEGIN CERTIFICATE-----\nAB-D\n-----END CERTIFICATE-----\n"),
         "malformed data: PEM base64", {}},
        {"asterisk in the body",
         bytes_of("-----BEGIN CERTIFICATE-----\nAB*D\n-----END CERTIFICATE-----\n"),
         "malformed data: PEM base64", {}},
        {"equals signs in the middle", bytes_of(mid_equals), ok, {&p.leaf}},
        {"one character over",
         bytes_of("-----BEGIN CERTIFICATE-----\n" + base64(p.whole_groups.der) +
                  "Q\n-----END CERTIFICATE-----\n"),
         ok, {&p.whole_groups}},
        {"empty body", bytes_of("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"),
         Certificate::parse({}).error().message(), {}},
        {"byte-order mark before BEGIN", bytes_of(bom), none, {}},
        {"short BEGIN line is body text", bytes_of("-----BEGIN X-----\n"), none, {}},
        {"DER neither certificate nor bundle", {0x30, 0x03, 0x02, 0x01, 0x01},
         Certificate::parse(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}).error().message(), {}},
        {"text only", bytes_of("hello\n"), none, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = load_certificates(c.input);
        EXPECT_EQ(message_of(r), c.result);
        if (!r) continue;
        ASSERT_EQ(r->size(), c.certs.size());
        for (std::size_t i = 0; i < c.certs.size(); ++i) EXPECT_EQ((*r)[i].der, c.certs[i]->der);
    }
}

TEST(SubjectOf, ReadsOnlyTheSubject) {
    const Pki& p = pki();
    ASSERT_TRUE(subject_of(p.leaf.der));
    EXPECT_EQ(subject_of(p.leaf.der)->der, p.leaf.subject.der);
    CertSpec v1;
    v1.version = 0;
    v1.subject = "Version one";
    const Certificate old = make_cert(v1, p.leaf_key, p.root_key);
    EXPECT_EQ(subject_of(old.der)->der, old.subject.der);
    Bytes trailing = p.leaf.der;
    trailing.push_back(0);
    EXPECT_FALSE(subject_of(trailing));
    EXPECT_FALSE(subject_of(Bytes{0x30, 0x00}));
    EXPECT_FALSE(subject_of(Bytes{0x31, 0x00}));
    EXPECT_FALSE(subject_of({}));
}

struct Line {
    std::vector<PrivateKey> keys;
    std::vector<Certificate> certs;  // [0] the root, then down to the leaf
};

// A root, `cas` intermediates below it and a leaf, each issued by the one above.
Line line(std::size_t cas, const std::string& prefix = "CA") {
    Line l;
    for (std::size_t i = 0; i < cas + 2; ++i) l.keys.push_back(p256());
    l.certs.push_back(make_cert(ca_spec(prefix + "0", prefix + "0"), l.keys[0], l.keys[0]));
    for (std::size_t i = 1; i <= cas; ++i)
        l.certs.push_back(make_cert(ca_spec(prefix + std::to_string(i), prefix + std::to_string(i - 1)),
                                    l.keys[i], l.keys[i - 1]));
    CertSpec leaf;
    leaf.subject = "Signer";
    leaf.issuer = prefix + std::to_string(cas);
    l.certs.push_back(make_cert(leaf, l.keys[cas + 1], l.keys[cas]));
    return l;
}

std::vector<std::string> names(const NotedChain& c) {
    std::vector<std::string> out;
    for (const Certificate* k : c.chain) out.push_back(k->display_name());
    return out;
}

TEST(BuildChain, PoolsAndFindings) {
    const PrivateKey root_key = p256(), mid_key = p256(), leaf_key = p256(), mid2_key = p256();
    const Certificate root = make_cert(ca_spec("Root", "Root"), root_key, root_key);
    CertSpec expired_spec = ca_spec("Mid", "Root");
    expired_spec.not_after = Time{2021, 1, 1, 0, 0, 0};
    expired_spec.serial = 2;
    const Certificate expired = make_cert(expired_spec, mid_key, root_key);
    const Certificate mid = make_cert(ca_spec("Mid", "Root"), mid_key, root_key);
    CertSpec leaf_spec;
    leaf_spec.subject = "Signer";
    leaf_spec.issuer = "Mid";
    const Certificate leaf = make_cert(leaf_spec, leaf_key, mid_key);
    CertSpec no_bc = ca_spec("Mid", "Root");
    no_bc.basic_constraints = false;
    const Certificate not_ca = make_cert(no_bc, mid_key, root_key);
    CertSpec ku = ca_spec("Mid", "Root");
    ku.key_usage = 1u << 0;
    const Certificate no_cert_sign = make_cert(ku, mid_key, root_key);
    CertSpec crit = ca_spec("Mid", "Root");
    crit.unknown_critical = {"1.2.3.4"};
    const Certificate critical_mid = make_cert(crit, mid_key, root_key);
    CertSpec crit_root = ca_spec("Root", "Root");
    crit_root.unknown_critical = {"1.2.3.4"};
    const Certificate critical_root = make_cert(crit_root, root_key, root_key);
    CertSpec v1_root_spec;
    v1_root_spec.subject = v1_root_spec.issuer = "Root";
    v1_root_spec.version = 0;
    const Certificate v1_root = make_cert(v1_root_spec, root_key, root_key);
    CertSpec v1_mid_spec;
    v1_mid_spec.subject = "Mid";
    v1_mid_spec.issuer = "Root";
    v1_mid_spec.version = 0;
    const Certificate v1_mid = make_cert(v1_mid_spec, mid_key, root_key);
    CertSpec pl0 = ca_spec("Mid", "Mid2");
    pl0.path_len = 0;
    const Certificate mid_pathlen0 = make_cert(pl0, mid_key, mid2_key);
    const Certificate mid2 = make_cert(ca_spec("Mid2", "Root"), mid2_key, root_key);
    CertSpec sub_spec = ca_spec("Sub", "Mid");
    const PrivateKey sub_key = p256();
    const Certificate sub = make_cert(sub_spec, sub_key, mid_key);
    CertSpec below_sub = leaf_spec;
    below_sub.issuer = "Sub";
    const Certificate leaf_under_sub = make_cert(below_sub, leaf_key, sub_key);
    const Certificate wrong_key_mid = make_cert(ca_spec("Mid", "Root"), p256(), root_key);
    // Cross-issued pair: A issued by B and B by A.
    const PrivateKey a_key = p256(), b_key = p256();
    const Certificate a_by_b = make_cert(ca_spec("A", "B"), a_key, b_key);
    const Certificate b_by_a = make_cert(ca_spec("B", "A"), b_key, a_key);
    CertSpec under_a = leaf_spec;
    under_a.issuer = "A";
    const Certificate leaf_a = make_cert(under_a, leaf_key, a_key);

    const Time at{2030, 1, 1, 0, 0, 0};
    const Time at_end = mid.not_after;
    const Time after_end = at_end.add_seconds(1);

    struct Case {
        std::string name;
        const Certificate* signer;
        std::vector<const Certificate*> pool;
        std::optional<Time> time;
        std::vector<std::string> chain;
        std::optional<std::string_view> finding;
        std::pair<std::string, std::string> about{"Mid", "Signer"};
    };
    const std::vector<Case> cases = {
        {"self-issued signer", &root, {&mid, &root}, at, {"Root"}, {}},
        {"empty pool", &leaf, {}, at, {"Signer"}, {}},
        {"straight chain", &leaf, {&mid, &root}, at, {"Signer", "Mid", "Root"}, {}},
        {"no time checks no validity", &leaf, {&expired, &root}, {}, {"Signer", "Mid", "Root"}, {}},
        {"expired issuer first, valid one next", &leaf, {&expired, &mid, &root}, at,
         {"Signer", "Mid", "Root"}, {}},
        {"only an expired issuer", &leaf, {&expired, &root}, at, {"Signer"}, kFindingValidity},
        {"time equal to notAfter is inside", &leaf, {&mid}, at_end, {"Signer", "Mid"}, {}},
        {"a second after notAfter", &leaf, {&mid}, after_end, {"Signer"}, kFindingValidity},
        {"version 3 without basic constraints", &leaf, {&not_ca, &root}, at, {"Signer"}, kFindingNotCa},
        {"key usage without keyCertSign", &leaf, {&no_cert_sign}, at, {"Signer"}, kFindingNotCa},
        {"unrecognised critical extension", &leaf, {&critical_mid}, at, {"Signer"}, kFindingCritical},
        {"self-issued root with a critical extension", &leaf, {&mid, &critical_root}, at,
         {"Signer", "Mid", "Root"}, {}},
        {"version 1 root", &leaf, {&mid, &v1_root}, at, {"Signer", "Mid", "Root"}, {}},
        {"version 1 intermediate", &leaf, {&v1_mid, &root}, at, {"Signer"}, kFindingNotCa},
        {"path length 0 directly above the signer", &leaf, {&mid_pathlen0, &mid2, &root}, at,
         {"Signer", "Mid", "Mid2", "Root"}, {}},
        {"path length 0 above an intermediate", &leaf_under_sub, {&sub, &mid_pathlen0}, at,
         {"Signer", "Sub"}, kFindingPathLen, {"Mid", "Sub"}},
        {"issuer whose key does not verify", &leaf, {&wrong_key_mid}, at, {"Signer"}, {}},
        {"the last refused candidate's finding", &leaf, {&critical_mid, &expired}, at, {"Signer"},
         kFindingValidity},
        {"a refusal before the accepted issuer leaves no finding", &leaf, {&critical_mid, &mid, &root}, at,
         {"Signer", "Mid", "Root"}, {}},
        {"a finding at the level where the chain stopped", &leaf, {&mid, &expired}, at,
         {"Signer", "Mid"}, {}},
        {"issued by each other", &leaf_a, {&a_by_b, &b_by_a}, at, {"Signer", "A", "B"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Certificate> pool;
        for (const Certificate* k : c.pool) pool.push_back(*k);
        const NotedChain got = build_chain_noted(*c.signer, pool, c.time);
        EXPECT_EQ(names(got), c.chain);
        for (std::size_t i = 1; i < got.chain.size(); ++i) EXPECT_GE(got.chain[i], pool.data());
        ASSERT_EQ(got.finding.has_value(), c.finding.has_value());
        if (c.finding) {
            EXPECT_EQ(got.finding->key, *c.finding);
            EXPECT_EQ(got.finding->fill,
                      pdf::types::Fill(pdf::types::Fill::Pair{c.about.first, c.about.second}));
            EXPECT_EQ(got.finding->said(pdf::types::in_english), got.finding->text);
        }
    }
    // The message of one finding in full.
    std::vector<Certificate> pool = {expired};
    EXPECT_EQ(build_chain_noted(leaf, pool, at).finding->text,
              "The certificate of Mid was not valid at the time of signing, so it is not used to "
              "vouch for Signer.");
}

TEST(BuildChain, StopsAtTenCertificates) {
    const Line l = line(11);
    const NotedChain got = build_chain_noted(l.certs.back(), l.certs, std::nullopt);
    EXPECT_EQ(got.chain.size(), kMaxChain);
    EXPECT_FALSE(got.finding);
    const Line short_line = line(7);
    EXPECT_EQ(build_chain_noted(short_line.certs.back(), short_line.certs, std::nullopt).chain.size(), 9u);
}

// Many certificates under the issuer's name but with other keys cost at
// most kMaxIssuerCandidates signature checks a level: an issuer standing
// behind that many of them is not reached.
TEST(BuildChain, BoundsTheCandidatesOfOneLevel) {
    const Line l = line(0);
    const PrivateKey impostor_key = p256();
    for (std::size_t impostors : {std::size_t(0), kMaxIssuerCandidates - 1, kMaxIssuerCandidates,
                                  std::size_t(1000)}) {
        SCOPED_TRACE(impostors);
        std::vector<Certificate> pool;
        for (std::size_t i = 0; i < impostors; ++i) {
            CertSpec s = ca_spec("CA0", "CA0");
            s.serial = 100 + i;
            pool.push_back(make_cert(s, impostor_key, impostor_key));
        }
        pool.push_back(l.certs[0]);
        const NotedChain got = build_chain_noted(l.certs.back(), pool, std::nullopt);
        EXPECT_EQ(got.chain.size(), impostors < kMaxIssuerCandidates ? 2u : 1u);
        EXPECT_FALSE(got.finding);
    }
}

TEST(CertificateChecks, SigningProblems) {
    const Pki& p = pki();
    struct Case {
        std::string name;
        std::optional<std::uint16_t> key_usage;
        std::optional<std::vector<std::string>> eku;
        std::vector<std::string> critical;
        std::optional<std::string> text;
        std::optional<std::string> clause;
    };
    const std::string ku_text(kProblemKeyUsage), eku_text(kProblemExtKeyUsage);
    const std::vector<Case> cases = {
        {"nothing", {}, {}, {}, {}, {}},
        {"keyCertSign alone", 1u << 5, {}, {}, ku_text,
         "it does not allow digital signatures (its key usage has neither digital signature nor "
         "non-repudiation)"},
        {"nonRepudiation only", 1u << 1, {}, {}, {}, {}},
        {"serverAuth alone", {}, std::vector<std::string>{"1.3.6.1.5.5.7.3.1"}, {}, eku_text,
         "it is not issued for signing documents (its extended key usage has no document-signing "
         "purpose)"},
        {"serverAuth and emailProtection", {}, std::vector<std::string>{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.4"}, {}, {}, {}},
        {"codeSigning alone", {}, std::vector<std::string>{"1.3.6.1.5.5.7.3.3"}, {}, {}, {}},
        {"anyExtendedKeyUsage", {}, std::vector<std::string>{"2.5.29.37.0"}, {}, {}, {}},
        {"documentSigning", {}, std::vector<std::string>{"1.3.6.1.5.5.7.3.36"}, {}, {}, {}},
        {"Adobe", {}, std::vector<std::string>{"1.2.840.113583.1.1.5"}, {}, {}, {}},
        {"Microsoft", {}, std::vector<std::string>{"1.3.6.1.4.1.311.10.3.12"}, {}, {}, {}},
        {"empty extended key usage", {}, std::vector<std::string>{}, {}, eku_text, {}},
        {"two unrecognised critical extensions", {}, {}, {"1.2.3.4", "1.2.3.5"},
         "The signer's certificate has critical extensions Dovel does not recognize (1.2.3.4, "
         "1.2.3.5).",
         "it has critical extensions Dovel does not recognize (1.2.3.4, 1.2.3.5)"},
        {"key usage and critical: key usage only", 1u << 5, {}, {"1.2.3.4"}, ku_text, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CertSpec s;
        s.key_usage = c.key_usage;
        s.eku = c.eku;
        s.unknown_critical = c.critical;
        const Certificate cert = make_cert(s, p.leaf_key, p.root_key);
        const auto problem = cert.signing_problem();
        ASSERT_EQ(problem.has_value(), c.text.has_value());
        if (!problem) {
            EXPECT_FALSE(cert.signing_problem_clause());
            continue;
        }
        EXPECT_EQ(problem->text, *c.text);
        if (c.clause) EXPECT_EQ(cert.signing_problem_clause(), c.clause);
    }
}

TEST(CertificateChecks, MayTimestamp) {
    const Pki& p = pki();
    const std::string ts(kTimeStamping);
    struct Case {
        std::string name;
        std::optional<std::uint16_t> key_usage;
        std::optional<std::vector<std::string>> eku;
        std::vector<std::string> critical;
        bool may;
    };
    const std::vector<Case> cases = {
        {"no extended key usage", {}, {}, {}, false},
        {"timeStamping, no key usage", {}, std::vector<std::string>{ts}, {}, true},
        {"timeStamping with keyCertSign only", 1u << 5, std::vector<std::string>{ts}, {}, false},
        {"timeStamping with digitalSignature", 1u << 0, std::vector<std::string>{ts}, {}, true},
        {"timeStamping with an unrecognised critical extension", {}, std::vector<std::string>{ts},
         {"1.2.3.4"}, false},
        {"emailProtection only", {}, std::vector<std::string>{std::string(kEmailProtection)}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CertSpec s;
        s.key_usage = c.key_usage;
        s.eku = c.eku;
        s.unknown_critical = c.critical;
        EXPECT_EQ(make_cert(s, p.leaf_key, p.root_key).may_timestamp(), c.may);
    }
}

TEST(CertificateChecks, SelfSignedNeedsTheSameNameBytes) {
    const Pki& p = pki();
    EXPECT_TRUE(p.root.is_self_signed());
    EXPECT_FALSE(p.leaf.is_self_signed());
    // CN=Root as PrintableString and as UTF8String.
    CertSpec s;
    s.subject_der = Bytes{0x30, 0x0F, 0x31, 0x0D, 0x30, 0x0B, 0x06, 0x03, 0x55, 0x04,
                          0x03, 0x13, 0x04, 'R',  'o',  'o',  't'};
    s.issuer_der = Bytes{0x30, 0x0F, 0x31, 0x0D, 0x30, 0x0B, 0x06, 0x03, 0x55, 0x04,
                         0x03, 0x0C, 0x04, 'R',  'o',  'o',  't'};
    const Certificate mixed = make_cert(s, p.root_key, p.root_key);
    std::optional<Bytes> cache;
    EXPECT_TRUE(mixed.signed_by_cached(mixed, cache));
    EXPECT_FALSE(mixed.is_self_signed());
}

TEST(SelfSigned, FieldsOfANewCertificate) {
    const PrivateKey key = p256();
    const Name name = Name::build("Alice", "", "Example", "alice@example.org", "DE");
    struct Case {
        std::string name;
        Time not_before;
        std::uint32_t years;
        Bytes serial;
        std::uint8_t before_tag, after_tag;
        Time not_after;
        std::string serial_hex;
    };
    const std::vector<Case> cases = {
        {"plain", {2026, 6, 1, 12, 0, 0}, 5, {0x01, 0x02}, 0x17, 0x17, {2031, 6, 1, 12, 0, 0}, "0102"},
        {"serial with the top bit", {2026, 6, 1, 12, 0, 0}, 5,
         {0x80, 1, 2, 3, 4, 5, 6, 7}, 0x17, 0x17, {2031, 6, 1, 12, 0, 0}, "008001020304050607"},
        {"leading zero octets dropped", {2026, 6, 1, 12, 0, 0}, 1, {0x00, 0x00, 0x7F}, 0x17, 0x17,
         {2027, 6, 1, 12, 0, 0}, "7F"},
        {"notAfter past 2049", {2045, 3, 1, 0, 0, 0}, 10, {0x01}, 0x17, 0x18, {2055, 3, 1, 0, 0, 0}, "01"},
        {"29 February kept", {2024, 2, 29, 0, 0, 0}, 5, {0x01}, 0x17, 0x17, {2029, 2, 29, 0, 0, 0}, "01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cert = Certificate::self_signed(name, key, c.not_before, c.years, c.serial);
        ASSERT_TRUE(cert) << cert.error().message();
        EXPECT_EQ(cert->version, 2u);
        EXPECT_EQ(cert->key_usage, std::uint16_t{0x0003});
        EXPECT_EQ(cert->extended_key_usage,
                  (std::vector<std::string>{"1.3.6.1.5.5.7.3.4", "1.2.840.113583.1.1.5"}));
        EXPECT_FALSE(cert->has_basic_constraints);
        ASSERT_TRUE(cert->subject_key_id);
        EXPECT_EQ(cert->subject_key_id->size(), 20u);
        EXPECT_EQ(*cert->subject_key_id,
                  DigestAlg(DigestAlg::Sha1).digest({View(key.public_key().spki())}));
        EXPECT_EQ(cert->issuer.der, name.der);
        EXPECT_EQ(cert->subject.der, name.der);
        EXPECT_TRUE(cert->is_self_signed());
        EXPECT_FALSE(cert->signing_problem());
        EXPECT_TRUE(cert->unrecognized_critical.empty());
        EXPECT_EQ(cert->not_before, c.not_before);
        EXPECT_EQ(cert->not_after, c.not_after);
        EXPECT_EQ(cert->serial_hex(), c.serial_hex);
        EXPECT_EQ(cert->signature_algorithm, key.signature_algorithm(DigestAlg::Sha256));
        // The validity's two time tags as written.
        auto tbs = der::Tlv::read(cert->tbs, false)->children();
        auto validity = (*tbs)[4].children();
        EXPECT_EQ((*validity)[0].tag, c.before_tag);
        EXPECT_EQ((*validity)[1].tag, c.after_tag);
        // The extensions as written, byte for byte.
        const auto ext = (*tbs)[7];
        EXPECT_EQ(ext.tag, 0xA3);
        const Bytes expect_ku = {0x30, 0x0E, 0x06, 0x03, 0x55, 0x1D, 0x0F, 0x01, 0x01, 0xFF,
                                 0x04, 0x04, 0x03, 0x02, 0x06, 0xC0};
        const Bytes got(ext.contents.begin() + 2, ext.contents.begin() + 2 + expect_ku.size());
        EXPECT_EQ(got, expect_ku);
    }
}

}  // namespace
}  // namespace dovel_sign::x509
