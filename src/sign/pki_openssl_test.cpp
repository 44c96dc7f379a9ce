// Chains, self-signed certificates, time stamps, OCSP responses and CRLs
// against the openssl program: its verifier judges the chains built here,
// it reads the certificates made here, and what its time-stamp authority,
// OCSP responder and CA make is read here with the answers it gives itself.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "sign/revocation.h"
#include "sign/test_pki.h"
#include "sign/timestamp.h"
#include "sign/x509.h"
#include "testing/corpus.h"

namespace dovel_sign::openssl_pki_tests {
namespace {

namespace fs = std::filesystem;
using namespace dovel_sign::testing;
using revocation::RevocationStatus;
using x509::Certificate;

// A macro and not a function because GTEST_SKIP returns from the function it is expanded in: only
// here does that end the test itself. It goes first in a test, before anything runs openssl or
// builds the CA.
#define NEED_OPENSSL()                                                       \
    if (!dovel_testing::have_tool("openssl")) GTEST_SKIP() << "openssl is not installed"

// Hands back the exit code and both streams without judging them, for the calls where a refusal is
// a valid answer, such as verifying a broken token. Calls that have to succeed go through must().
dovel_testing::ToolRun openssl(const std::vector<std::string>& args, const fs::path& dir = {}) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    (void)dir;
    return dovel_testing::run_tool(argv, "", 600);
}

// Runs a command that has to succeed. EXPECT is used since a function that returns a value cannot
// hold an ASSERT; after a failure the test goes on and later steps may fail for want of the output
// file. The two streams are joined so that callers can search the text wherever openssl printed
// it.
std::string must(const std::vector<std::string>& args) {
    const auto run = openssl(args);
    EXPECT_EQ(run.exit_code, 0) << fmt::format("openssl {}", fmt::join(args, " ")) << "\n" << run.err;
    return run.out + run.err;
}

// An unreadable file gives empty bytes, so a missing output shows up as a parse failure in the
// caller and not here.
Bytes read(const fs::path& p) {
    auto b = dovel_testing::read_file(p);
    return b ? *b : Bytes();
}

// ASSERT ends only this helper: when writing fails, the test is marked as failed but its next
// statement still runs. The same holds for write_text.
void write(const fs::path& p, View b) {
    ASSERT_TRUE(dovel_testing::write_file(p, b.data(), b.size()));
}

void write_text(const fs::path& p, const std::string& s) {
    ASSERT_TRUE(dovel_testing::write_file(p, s.data(), s.size()));
}

// PEM blocks one after the other, the form in which -CAfile and -untrusted take several
// certificates from one file. The pointers are dereferenced unchecked and must not be null.
std::string pems(const std::vector<const Certificate*>& certs) {
    std::string out;
    for (const Certificate* c : certs) out += pem("CERTIFICATE", c->der);
    return out;
}

// ---- Chains --------------------------------------------------------------

// The subjects of `openssl verify -show_chain`, or none when it refuses.
std::optional<std::vector<std::string>> openssl_chain(const std::string& out, int code) {
    if (code != 0) return std::nullopt;
    std::vector<std::string> names;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Each certificate has a line such as "depth=1: CN = Mid (untrusted)". The text after the
        // five characters of "CN = " is kept and the trailing mark cut, which leaves "Mid". Depth
        // 0 is the signer, so the names run from the signer upwards, as in the chain built here.
        if (!line.starts_with("depth=")) continue;
        auto at = line.find("CN = ");
        if (at == std::string::npos) continue;
        std::string name = line.substr(at + 5);
        if (auto u = name.find(" (untrusted)"); u != std::string::npos) name.resize(u);
        names.push_back(name);
    }
    return names;
}

// Each case gives both sides the same signer, pool and moment. Where OpenSSL accepts, the chain
// built here must have the same names in the same order, end at the trusted certificate and carry
// no finding; where it refuses, the chain must not get as far as the trusted certificate.
TEST(ChainsAgainstOpenssl, PoolsOfTheTable) {
    NEED_OPENSSL();
    // All the variants called "Mid" below share mid_key and are signed with root_key, so the
    // signature on `leaf` verifies under any of them and only the altered property can decide a
    // case. `root` and `v1_root` share a name and a key in the same way.
    const PrivateKey root_key = p256(), mid_key = p256(), leaf_key = p256(), sub_key = p256();
    const Certificate root = make_cert(ca_spec("Root", "Root"), root_key, root_key);
    CertSpec expired_spec = ca_spec("Mid", "Root");
    // Ended in 2021, before the moment of the check in 2030. In one case this certificate comes
    // before the good `mid` in the pool, so taking the first issuer with a matching name would
    // give the wrong chain.
    expired_spec.not_after = Time{2021, 1, 1, 0, 0, 0};
    expired_spec.serial = 2;
    const Certificate expired = make_cert(expired_spec, mid_key, root_key);
    const Certificate mid = make_cert(ca_spec("Mid", "Root"), mid_key, root_key);
    CertSpec pl0 = ca_spec("Mid", "Root");
    // Path length 0 allows no further CA below this one. Signer, Mid, Root is within that; Signer,
    // Sub, Mid, Root is not, because Sub then stands between Mid and the signer. The table has a
    // case for each.
    pl0.path_len = 0;
    pl0.serial = 3;
    const Certificate mid_pl0 = make_cert(pl0, mid_key, root_key);
    const Certificate sub = make_cert(ca_spec("Sub", "Mid"), sub_key, mid_key);
    CertSpec leaf_spec;
    leaf_spec.subject = "Signer";
    leaf_spec.issuer = "Mid";
    const Certificate leaf = make_cert(leaf_spec, leaf_key, mid_key);
    CertSpec under_sub = leaf_spec;
    under_sub.issuer = "Sub";
    const Certificate leaf_sub = make_cert(under_sub, leaf_key, sub_key);
    CertSpec v1 = CertSpec{};
    v1.subject = v1.issuer = "Root";
    // The version field counts from zero, so 0 means version 1, a form that has no extensions and
    // so cannot state that it is a CA.
    v1.version = 0;
    const Certificate v1_root = make_cert(v1, root_key, root_key);
    CertSpec crit = ca_spec("Mid", "Root");
    crit.unknown_critical = {"1.2.3.4"};
    const Certificate critical_mid = make_cert(crit, mid_key, root_key);
    CertSpec no_bc = ca_spec("Mid", "Root");
    no_bc.basic_constraints = false;
    const Certificate not_ca = make_cert(no_bc, mid_key, root_key);
    CertSpec ku = ca_spec("Mid", "Root");
    // Bit 0 of KeyUsage is digitalSignature; signing certificates is bit 5, so this CA has a key
    // usage that leaves keyCertSign out.
    ku.key_usage = 1u << 0;
    const Certificate no_cert_sign = make_cert(ku, mid_key, root_key);
    // Cross-issued pair.
    const PrivateKey a_key = p256(), b_key = p256();
    // A is issued by B and B by A, so following issuers alone would go round for ever. Neither is
    // self-signed; the chain has to stop by itself at B, giving Signer, A, B.
    const Certificate a_by_b = make_cert(ca_spec("A", "B"), a_key, b_key);
    const Certificate b_by_a = make_cert(ca_spec("B", "A"), b_key, a_key);
    CertSpec under_a = leaf_spec;
    under_a.issuer = "A";
    const Certificate leaf_a = make_cert(under_a, leaf_key, a_key);
    // Eleven certificates above a signer, in one line.
    std::vector<PrivateKey> line_keys;
    std::vector<Certificate> line;
    // Twelve keys: 0 to 10 belong to L0 to L10, and key 11 to the signer below L10. Each L(i) is
    // signed with key i - 1, while L0 signs itself. The whole line is therefore twelve
    // certificates long, signer included.
    for (int i = 0; i < 12; ++i) line_keys.push_back(p256());
    line.push_back(make_cert(ca_spec("L0", "L0"), line_keys[0], line_keys[0]));
    for (int i = 1; i < 11; ++i)
        line.push_back(make_cert(ca_spec(fmt::format("L{}", i), fmt::format("L{}", i - 1)), line_keys[i],
                                 line_keys[i - 1]));
    CertSpec line_leaf = leaf_spec;
    line_leaf.issuer = "L10";
    const Certificate leaf_line = make_cert(line_leaf, line_keys[11], line_keys[10]);
    std::vector<const Certificate*> line_pool;
    // The pointers are taken only once `line` is complete, since a push_back may move its elements
    // and leave earlier pointers dangling.
    for (const Certificate& c : line) line_pool.push_back(&c);

    // OpenSSL ends its chain at the first trusted certificate it meets, so
    // its trusted file holds only the certificate the chain should end at;
    // every certificate of the pool is also untrusted input.
    struct Case {
        // One row of the table. The pointers refer to the certificates above, which outlive the
        // table. An empty `difference` demands agreement; a text there sends the row through the
        // branch for a shorter chain.
        std::string name;
        const Certificate* signer;
        std::vector<const Certificate*> pool;
        const Certificate* trusted;
        std::string difference;  // a deliberate difference, when there is one
    };
    const std::vector<Case> cases = {
        {"straight chain", &leaf, {&mid, &root}, &root, ""},
        {"right issuer twice, the first expired", &leaf, {&expired, &mid, &root}, &root, ""},
        {"only an expired issuer", &leaf, {&expired, &root}, &root, ""},
        {"path length 0 directly above the signer", &leaf, {&mid_pl0, &root}, &root, ""},
        {"path length 0 above an intermediate", &leaf_sub, {&sub, &mid_pl0, &root}, &root, ""},
        {"version 1 root", &leaf, {&mid, &v1_root}, &v1_root, ""},
        {"unknown critical extension on an intermediate", &leaf, {&critical_mid, &root}, &root, ""},
        {"intermediate without basic constraints", &leaf, {&not_ca, &root}, &root, ""},
        {"intermediate without keyCertSign", &leaf, {&no_cert_sign, &root}, &root, ""},
        {"cross-issued pair", &leaf_a, {&a_by_b, &b_by_a}, &b_by_a, ""},
        {"eleven in a line", &leaf_line, line_pool, &line[0],
         "chains stop at ten certificates here; OpenSSL goes on to the root"},
    };
    const dovel_testing::TempDir dir;
    // The same moment twice, once for each side. They have to change together, or the two would
    // judge validity at different times.
    const Time at{2030, 1, 1, 0, 0, 0};
    const std::string at_unix = "1893456000";  // 2030-01-01 00:00:00 UTC
    std::size_t agreed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / "pool.pem", pems(c.pool));
        write_text(dir / "trusted.pem", pems({c.trusted}));
        write_text(dir / "leaf.pem", pems({c.signer}));
        // -partial_chain lets openssl stop at a trusted certificate that is not self-signed, which
        // the cross-issued pair needs: its trusted end is B, issued by A.
        const auto run = openssl({"verify", "-show_chain", "-partial_chain", "-attime", at_unix,
                                  "-CAfile", (dir / "trusted.pem").string(), "-untrusted",
                                  (dir / "pool.pem").string(), (dir / "leaf.pem").string()});
        const auto theirs = openssl_chain(run.out, run.exit_code);
        std::vector<Certificate> pool;
        for (const Certificate* k : c.pool) pool.push_back(*k);
        const x509::NotedChain ours = x509::build_chain_noted(*c.signer, pool, at);
        std::vector<std::string> names;
        for (const Certificate* k : ours.chain) names.push_back(k->display_name());
        // Compared by encoding and not by name, because several certificates here share a subject:
        // a chain that ended at another "Root" would still show the right names.
        const bool reaches = ours.chain.back()->der == c.trusted->der;
        // OpenSSL returns all twelve certificates of the line, while the chain here ends after
        // kMaxChain. The names that exist on both sides must still match, so the first
        // names.size() of OpenSSL's are compared. The ASSERT comes first because `theirs` is
        // dereferenced.
        if (!c.difference.empty()) {
            ASSERT_TRUE(theirs) << run.out << run.err;
            EXPECT_EQ(names.size(), x509::kMaxChain);
            EXPECT_EQ(std::vector<std::string>(theirs->begin(), theirs->begin() + names.size()), names);
            ++agreed;
            continue;
        }
        if (theirs) {
            EXPECT_EQ(names, *theirs) << run.out;
            EXPECT_TRUE(reaches);
            EXPECT_FALSE(ours.finding);
        } else {
            EXPECT_FALSE(reaches) << run.out << run.err;
        }
        // Holds in one direction only. A finding must mean that OpenSSL refuses, but a refusal
        // need not bring a finding: the chain may just end short of the trusted certificate.
        if (ours.finding) EXPECT_FALSE(theirs) << "a finding where OpenSSL accepts";
        // HasFailure looks at the whole test so far, not at this case alone. After the first
        // failing case no later ordinary case is counted, so `agreed` tells that something failed,
        // not how many cases did.
        if (!::testing::Test::HasFailure()) ++agreed;
    }
    EXPECT_EQ(agreed, cases.size());
}

// ---- Self-signed certificates --------------------------------------------

TEST(SelfSignedAgainstOpenssl, ReadAndVerified) {
    NEED_OPENSSL();
    const dovel_testing::TempDir dir;
    // The P-384 key comes from openssl and enters through from_pkcs8, which also tests reading a
    // key made elsewhere. The second command turns the PEM file into unencrypted PKCS#8 in DER,
    // the form that is read below.
    must({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out",
          (dir / "p384.pem").string()});
    must({"pkcs8", "-topk8", "-nocrypt", "-in", (dir / "p384.pem").string(), "-outform", "DER", "-out",
          (dir / "p384.der").string()});
    struct Case {
        std::string name;
        std::optional<PrivateKey> key;
        // The signature algorithm in openssl's spelling. It follows the key: the P-256 key is to
        // sign with SHA-256 and the P-384 key with SHA-384.
        std::string algorithm;
    };
    std::vector<Case> cases;
    cases.push_back({"RSA 2048", PrivateKey::generate_rsa(2048).value(), "sha256WithRSAEncryption"});
    cases.push_back({"RSA 3072", PrivateKey::generate_rsa(3072).value(), "sha256WithRSAEncryption"});
    cases.push_back({"RSA 4096", PrivateKey::generate_rsa(4096).value(), "sha256WithRSAEncryption"});
    cases.push_back({"P-256", PrivateKey::generate_p256().value(), "ecdsa-with-SHA256"});
    cases.push_back({"P-384", PrivateKey::from_pkcs8(read(dir / "p384.der")).value(), "ecdsa-with-SHA384"});
    const x509::Name name = x509::Name::build("Alice Example", "Unit", "Example", "alice@example.org", "DE");
    std::size_t accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first byte has its top bit set, so DER needs a zero byte before it to keep the
        // integer positive. Without that byte openssl would read a negative number, and the serial
        // 9a:01:02:03:04:05:06:07 wanted below would not be in its text.
        const std::uint8_t serial[] = {0x9A, 1, 2, 3, 4, 5, 6, 7};
        // Five years from 1 January 2026 give the "Not After" of 1 January 2031 that is searched
        // for below; a change of the start or the length has to be made there too.
        auto cert = Certificate::self_signed(name, *c.key, Time{2026, 1, 1, 0, 0, 0}, 5, serial);
        ASSERT_TRUE(cert) << cert.error().message();
        write(dir / "cert.der", cert->der);
        write_text(dir / "cert.pem", pem("CERTIFICATE", cert->der));
        const std::string text = must({"x509", "-inform", "DER", "-noout", "-text", "-in", (dir / "cert.der").string()});
        for (const std::string& want : std::vector<std::string>{"Version: 3 (0x2)", "Signature Algorithm: " + c.algorithm, "X509v3 Key Usage: critical",
              "Digital Signature, Non Repudiation", "X509v3 Subject Key Identifier",
              "X509v3 Extended Key Usage", "E-mail Protection, 1.2.840.113583.1.1.5",
              "Not After : Jan  1 00:00:00 2031 GMT", "9a:01:02:03:04:05:06:07"})
            EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
        // The certificate is its own trust anchor, so this checks the self-signature and the
        // extensions together. No -attime is given: openssl judges by the current clock, which has
        // to lie within the five years of validity.
        const auto verified = openssl({"verify", "-CAfile", (dir / "cert.pem").string(), (dir / "cert.pem").string()});
        EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
        if (verified.exit_code == 0) ++accepted;
    }
    EXPECT_EQ(accepted, cases.size());
}

// ---- A small CA of openssl's own ----------------------------------------

constexpr const char* kConfig = R"([ca]
default_ca = CA_default
[CA_default]
dir = DIR
database = DIR/index.txt
new_certs_dir = DIR
serial = DIR/serial
default_md = sha256
policy = pol
default_crl_days = 30
[pol]
commonName = supplied
[v3_ca]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
[v3_leaf]
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = emailProtection
[v3_tsa]
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[v3_ocsp]
keyUsage = critical,digitalSignature
extendedKeyUsage = OCSPSigning
[v3_plain]
keyUsage = critical,digitalSignature
[tsa]
default_tsa = tsa_config1
[tsa_config1]
dir = DIR
serial = DIR/tsaserial
signer_cert = DIR/tsa.pem
signer_key = DIR/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.5
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
ess_cert_id_chain = no
)";

// A CA in a temporary directory, with the files that openssl's ca, ts and ocsp commands expect and
// the certificates loaded for the code under test. Each test builds its own, so a test may
// overwrite index.txt or add files without touching another. p() gives a path for the file
// helpers, s() the same as text for a command line.
struct OpensslCa {
    dovel_testing::TempDir dir;
    fs::path p(const std::string& n) const { return dir / n; }
    std::string s(const std::string& n) const { return (dir / n).string(); }
    Certificate ca, leaf, other, tsa, responder, plain_responder;

    // Takes the first certificate of the file. On failure it records the error and returns an
    // empty certificate, so the constructor can run to its end.
    Certificate load(const std::string& name) const {
        auto c = x509::load_certificates(read(p(name)));
        EXPECT_TRUE(c) << name;
        return c ? c->front() : Certificate{};
    }
    // Three steps: a P-256 key, a request for it, and a certificate signed by the CA, which leaves
    // name.key, name.csr and name.pem. `ext` must be the name of a section in kConfig, because the
    // extensions come from there and not from the request. The serial is fixed by the caller so
    // that the lines written to index.txt can refer to it.
    void issue(const std::string& name, const std::string& cn, const std::string& ext, const std::string& serial) {
        must({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", s(name + ".key")});
        must({"req", "-new", "-key", s(name + ".key"), "-subj", "/CN=" + cn, "-out", s(name + ".csr")});
        must({"x509", "-req", "-in", s(name + ".csr"), "-CA", s("ca.pem"), "-CAkey", s("ca.key"), "-set_serial",
              serial, "-days", "100", "-extfile", s("ca.cnf"), "-extensions", ext, "-out", s(name + ".pem")});
    }

    // The order matters: the configuration and its data files first, then the CA's key and
    // certificate, then the certificates that need ca.key and ca.pem to be issued, and the loading
    // last.
    OpensslCa() {
        std::string config = kConfig;
        // Puts the real directory in place of the marker. Each pass searches again from the start,
        // so the path itself must not contain the letters DIR.
        for (std::size_t i; (i = config.find("DIR")) != std::string::npos;) config.replace(i, 3, dir.path().string());
        write_text(p("ca.cnf"), config);
        write_text(p("index.txt"), "");
        write_text(p("serial"), "1000\n");
        write_text(p("tsaserial"), "01\n");
        must({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", s("ca.key")});
        must({"req", "-x509", "-new", "-key", s("ca.key"), "-subj", "/CN=Root", "-days", "365", "-config",
              s("ca.cnf"), "-extensions", "v3_ca", "-out", s("ca.pem")});
        // The serials cover two encodings: 0x80 has its top bit set and is stored in DER as 00 80,
        // while 0x0102 takes two bytes as it stands. The index lines of the OCSP and CRL tests
        // name them as 80 and 0102.
        issue("leaf", "leaf", "v3_leaf", "0x80");
        issue("other", "other", "v3_leaf", "0x0102");
        issue("tsa", "tsa", "v3_tsa", "0x81");
        issue("responder", "responder", "v3_ocsp", "0x82");
        issue("plain", "plain", "v3_plain", "0x83");
        ca = load("ca.pem");
        leaf = load("leaf.pem");
        other = load("other.pem");
        tsa = load("tsa.pem");
        responder = load("responder.pem");
        plain_responder = load("plain.pem");
    }
};

Time now_plus(std::int64_t seconds) {
    return Time::from_unix(static_cast<std::int64_t>(std::time(nullptr)) + seconds);
}

// OpenSSL's way of showing a time: "Jan  2 00:00:00 2025 GMT".
std::string openssl_time(const Time& t) {
    // (month + 11) % 12 turns 1 to 12 into an index: January gives 12 % 12 = 0 and December 23 %
    // 12 = 11. The day is padded with a space to two places, not with a zero, as openssl prints
    // it.
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return fmt::format("{} {:>2} {:02}:{:02}:{:02} {} GMT", kMonths[(t.month + 11) % 12], t.day, t.hour,
                       t.minute, t.second, t.year);
}

// ---- Time stamps ----------------------------------------------------------

TEST(TimestampsAgainstOpenssl, QueriesRepliesAndTokens) {
    // Queries made here go to openssl's authority, and its replies are then judged twice, by the
    // parser here and by openssl ts -verify. Besides good replies there are a rejected one, two
    // with a changed byte, and two checked against the wrong query.
    NEED_OPENSSL();
    const OpensslCa ca;
    const Bytes hello = {'h', 'e', 'l', 'l', 'o', '\n'}, other = {'o', 't', 'h', 'e', 'r'};
    auto q = timestamp::TimestampQuery::make(DigestAlg::Sha256, DigestAlg(DigestAlg::Sha256).digest({View(hello)}));
    auto q_other = timestamp::TimestampQuery::make(DigestAlg::Sha256, DigestAlg(DigestAlg::Sha256).digest({View(other)}));
    ASSERT_TRUE(q && q_other);
    write(ca.p("q.tsq"), *q->encode());
    write(ca.p("q_other.tsq"), *q_other->encode());
    const std::string shown = must({"ts", "-query", "-in", ca.s("q.tsq"), "-text"});
    // The query names no policy, so the authority uses its default, and has no nonce. It does ask
    // for the certificate, which is why the token can be tied to its signer further down.
    for (const char* want : {"Version: 1", "Hash Algorithm: sha256", "Policy OID: unspecified",
                             "Nonce: unspecified", "Certificate required: yes", "Extensions:"})
        EXPECT_NE(shown.find(want), std::string::npos) << want << "\n" << shown;

    must({"ts", "-reply", "-queryfile", ca.s("q.tsq"), "-config", ca.s("ca.cnf"), "-out", ca.s("r.tsr")});
    // With -token_out openssl writes the bare token without the status around it, which needs
    // parse_token instead of parse_response.
    must({"ts", "-reply", "-queryfile", ca.s("q.tsq"), "-config", ca.s("ca.cnf"), "-token_out", "-out",
          ca.s("t.tst")});
    // The authority takes no SHA-1 imprint: it rejects with status 2.
    auto q_sha1 = timestamp::TimestampQuery::make(DigestAlg::Sha1, DigestAlg(DigestAlg::Sha1).digest({View(hello)}));
    write(ca.p("q_sha1.tsq"), *q_sha1->encode());
    // A rejection is still a well-formed reply, so openssl exits with 0 here and must() is the
    // right call.
    must({"ts", "-reply", "-queryfile", ca.s("q_sha1.tsq"), "-config", ca.s("ca.cnf"), "-out", ca.s("rejected.tsr")});
    // One flipped byte inside the TSTInfo of the token and of the reply.
    auto flipped = [&](const std::string& from, const std::string& to) {
        Bytes b = read(ca.p(from));
        const auto sd = cms::SignedData::parse(b);
        ASSERT_TRUE(sd && sd->content);
        auto at = std::search(b.begin(), b.end(), sd->content->begin(), sd->content->end());
        ASSERT_NE(at, b.end());
        at[static_cast<std::ptrdiff_t>(sd->content->size() - 3)] ^= 0x01;
        write(ca.p(to), b);
    };
    flipped("t.tst", "t_flipped.tst");
    {
        // The token inside the reply starts after the outer header and the status.
        Bytes r = read(ca.p("r.tsr"));
        auto outer = der::Tlv::read(r, false);
        auto parts = outer->children();
        // A reply is a sequence of the status and the token, so child 1 is the token with its own
        // header. It is parsed only to learn the content; the search then runs over the whole
        // reply, because the byte has to be changed in `r`.
        const View token = (*parts)[1].raw;
        const auto sd = cms::SignedData::parse(token);
        ASSERT_TRUE(sd && sd->content);
        auto at = std::search(r.begin(), r.end(), sd->content->begin(), sd->content->end());
        ASSERT_NE(at, r.end());
        at[static_cast<std::ptrdiff_t>(sd->content->size() - 3)] ^= 0x01;
        write(ca.p("r_flipped.tsr"), r);
    }

    struct Case {
        std::string name;
        std::string file;
        // Selects the parser on this side and -token_in on openssl's. `query` and `queryfile` must
        // be the same query, once as an object and once as the file written from it.
        bool token;
        const timestamp::TimestampQuery* query;
        std::string queryfile;
    };
    const std::vector<Case> cases = {
        {"reply", "r.tsr", false, &*q, "q.tsq"},
        {"token", "t.tst", true, &*q, "q.tsq"},
        {"rejected (status 2)", "rejected.tsr", false, &*q_sha1, "q_sha1.tsq"},
        {"reply with a flipped TSTInfo byte", "r_flipped.tsr", false, &*q, "q.tsq"},
        {"token with a flipped TSTInfo byte", "t_flipped.tst", true, &*q, "q.tsq"},
        {"reply for another imprint", "r.tsr", false, &*q_other, "q_other.tsq"},
        {"token for another imprint", "t.tst", true, &*q_other, "q_other.tsq"},
    };
    std::size_t agreed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = read(ca.p(c.file));
        bool ours;
        std::string why;
        if (c.token) {
            auto t = timestamp::parse_token(bytes);
            // parse_token is given no query, so the algorithm and the hash are compared here.
            // parse_response takes the query, and its result alone is the verdict.
            ours = t && t->imprint_alg == c.query->alg && t->imprint == c.query->imprint;
            if (!t) why = t.error().message();
        } else {
            auto t = timestamp::parse_response(bytes, *c.query);
            ours = t.has_value();
            if (!t) why = t.error().message();
        }
        std::vector<std::string> args = {"ts", "-verify", "-queryfile", ca.s(c.queryfile), "-in", ca.s(c.file),
                                         "-CAfile", ca.s("ca.pem"), "-untrusted", ca.s("tsa.pem")};
        if (c.token) args.push_back("-token_in");
        const auto run = openssl(args);
        const bool theirs = run.exit_code == 0;
        // Only agreement is asked for, so two refusals pass as well as two acceptances. That the
        // good reply is really accepted is checked after the loop.
        EXPECT_EQ(ours, theirs) << why << "\n" << run.out << run.err;
        if (ours == theirs) ++agreed;
    }
    EXPECT_EQ(agreed, cases.size());
    // The good reply's token and the TSA's certificate.
    auto token = timestamp::parse_response(read(ca.p("r.tsr")), *q);
    ASSERT_TRUE(token);
    // The query left the policy open, so this is default_policy of kConfig.
    EXPECT_EQ(token->policy, "1.2.3.4.1");
    ASSERT_TRUE(token->signer_certificate());
    EXPECT_EQ(token->signer_certificate()->der, ca.tsa.der);
    EXPECT_TRUE(token->signer_certificate()->may_timestamp());
    // The configuration names no further certificates to add, so the token holds the authority's
    // own and not the CA's.
    EXPECT_EQ(timestamp::token_certs(token->der).size(), 1u);
    EXPECT_EQ(timestamp::parse_response(read(ca.p("rejected.tsr")), *q_sha1).error().message(),
              "malformed data: RFC 3161: TSA rejected the request (status 2)");
}

// ---- OCSP ----------------------------------------------------------------

std::string status_word(const RevocationStatus& s) {
    // Uses the words that openssl prints, so that the two answers compare as strings.
    switch (s.kind) {
        case RevocationStatus::Kind::Good: return "good";
        case RevocationStatus::Kind::Revoked: return "revoked";
        default: return "unknown";
    }
}

// What `openssl ocsp -respin` says of one certificate: its status word when
// the response verifies, else "unknown"; and the revocation time it shows.
std::pair<std::string, std::string> openssl_answer(const dovel_testing::ToolRun& run, const std::string& cert) {
    // Searching both streams together makes it unimportant which one holds the verdict on the
    // signature and which the status.
    const std::string all = run.out + run.err;
    // A response that does not verify says nothing about the certificate, whatever status it
    // states. It therefore counts as "unknown", the answer also expected here when the responder
    // has no right to answer.
    if (all.find("Response verify OK") == std::string::npos) return {"unknown", ""};
    std::string word = "unknown";
    // The line starts with the certificate's path exactly as it was given to -cert, for example
    // ".../leaf.pem: good", so `cert` has to be that same string.
    for (const char* w : {"good", "revoked", "unknown"})
        if (all.find(cert + ": " + w) != std::string::npos) word = w;
    std::string when;
    // "Revocation Time: " is 17 characters long; what follows up to the end of the line is the
    // time. It stays empty for a certificate that is not revoked.
    if (auto at = all.find("Revocation Time: "); at != std::string::npos)
        when = all.substr(at + 17, all.find('\n', at) - at - 17);
    return {word, when};
}

TEST(OcspAgainstOpenssl, ResponsesOfItsResponder) {
    NEED_OPENSSL();
    const OpensslCa ca;
    const Time revoked_at{2025, 1, 2, 0, 0, 0};
    // The fields are status, expiry, revocation time, serial, file and subject, separated by tabs,
    // with an empty third field for a valid entry. Serial 80 is `leaf`; 0102 is `other`, revoked
    // at 250102000000Z, the same moment as `revoked_at`. The tsa certificate, serial 0x81, has no
    // line, which makes the responder answer "unknown" for it.
    write_text(ca.p("index.txt"),
               "V\t300101000000Z\t\t80\tunknown\t/CN=leaf\n"
               "R\t300101000000Z\t250102000000Z\t0102\tunknown\t/CN=other\n");
    struct Case {
        std::string name;
        std::string cert;     // the certificate asked about
        std::string signer;   // the responder's certificate and key
        // With -resp_key_id the response names its responder by a hash of the key instead of by
        // subject, so finding the signer is tested in both ways.
        bool by_key;
    };
    const std::vector<Case> cases = {
        {"good, signed by the CA", "leaf", "ca", false},
        {"revoked, signed by the CA", "other", "ca", false},
        {"unknown, signed by the CA", "tsa", "ca", false},
        {"good, by key", "leaf", "ca", true},
        {"good, delegated responder", "leaf", "responder", false},
        {"revoked, delegated responder by key", "other", "responder", true},
        {"delegated responder without OCSPSigning", "leaf", "plain", false},
    };
    std::size_t agreed = 0;
    // The responses are made after this line, so their start time may be later than the current
    // second. A minute ahead leaves room for that and is well within the one day of -ndays.
    const Time at = now_plus(60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three commands without a server: write the request, answer it from index.txt into
        // resp.der, and let openssl check that file. No nonce is used, so the response stands by
        // itself.
        must({"ocsp", "-issuer", ca.s("ca.pem"), "-cert", ca.s(c.cert + ".pem"), "-no_nonce", "-reqout",
              ca.s("req.der")});
        std::vector<std::string> args = {"ocsp", "-index", ca.s("index.txt"), "-rsigner", ca.s(c.signer + ".pem"),
                                         "-rkey", ca.s(c.signer + ".key"), "-CA", ca.s("ca.pem"), "-reqin",
                                         ca.s("req.der"), "-respout", ca.s("resp.der"), "-ndays", "1"};
        if (c.by_key) args.push_back("-resp_key_id");
        must(args);
        const auto run = openssl({"ocsp", "-respin", ca.s("resp.der"), "-issuer", ca.s("ca.pem"), "-cert",
                                  ca.s(c.cert + ".pem"), "-CAfile", ca.s("ca.pem"), "-no_nonce"});
        const auto [word, when] = openssl_answer(run, ca.s(c.cert + ".pem"));
        auto parsed = revocation::OcspResponse::parse(read(ca.p("resp.der")));
        ASSERT_TRUE(parsed) << parsed.error().message();
        const Certificate cert = ca.load(c.cert + ".pem");
        const RevocationStatus ours = parsed->check(cert, ca.ca, at);
        EXPECT_EQ(status_word(ours), word) << run.out << run.err;
        // A revocation time is checked twice: against the moment written in the index, and as text
        // against what openssl shows for the same response.
        if (ours.revoked_at) {
            EXPECT_EQ(*ours.revoked_at, revoked_at);
            EXPECT_EQ(openssl_time(*ours.revoked_at), when);
        }
        if (status_word(ours) == word) ++agreed;
    }
    EXPECT_EQ(agreed, cases.size());
}

// ---- CRLs ----------------------------------------------------------------

TEST(CrlsAgainstOpenssl, ListsOfItsCa) {
    NEED_OPENSSL();
    const OpensslCa ca;
    // Index lines in the same form as for OCSP. The list names only the R entries, so leaving out
    // the second line yields a list without revoked serials.
    const std::string valid = "V\t300101000000Z\t\t80\tunknown\t/CN=leaf\n";
    const std::string revoked = "R\t300101000000Z\t250102000000Z\t0102\tunknown\t/CN=other\n";
    struct Case {
        std::string name;
        std::string index;
        std::vector<std::string> period;  // -crldays / -crlhours
        // Taken when the table is built, before the lists exist: 60 seconds leave time to make
        // them. In the last row the list is good for one hour and asked about after two (7200
        // seconds), so even the serial it lists gets "unknown".
        Time at;
        std::string leaf, other;          // the answers for the two certificates
    };
    const std::vector<Case> cases = {
        {"with the revoked serial", valid + revoked, {"-crldays", "30"}, now_plus(60), "good", "revoked"},
        {"without it", valid, {"-crldays", "30"}, now_plus(60), "good", "good"},
        {"after its window", valid + revoked, {"-crlhours", "1"}, now_plus(7200), "unknown", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(ca.p("index.txt"), c.index);
        std::vector<std::string> args = {"ca", "-config", ca.s("ca.cnf"), "-gencrl", "-keyfile", ca.s("ca.key"),
                                         "-cert", ca.s("ca.pem"), "-out", ca.s("crl.pem")};
        args.insert(args.end(), c.period.begin(), c.period.end());
        must(args);
        // The ca command writes PEM; the list is turned into DER for the parser, and the text is
        // printed from that same DER file, so both sides read the same bytes.
        must({"crl", "-in", ca.s("crl.pem"), "-outform", "DER", "-out", ca.s("crl.der")});
        const std::string text = must({"crl", "-noout", "-text", "-in", ca.s("crl.der"), "-inform", "DER"});
        auto list = revocation::CertificateList::parse(read(ca.p("crl.der")));
        ASSERT_TRUE(list) << list.error().message();
        // Both ways: every serial listed here is in OpenSSL's text, and as many.
        std::size_t theirs = 0;
        // Counts the entries in openssl's text; the step of 15 is the length of "Serial Number: ".
        // With equal numbers, and each parsed entry found in the text below, no entry is left out
        // or added.
        for (std::size_t at = 0; (at = text.find("Serial Number: ", at)) != std::string::npos; at += 15) ++theirs;
        EXPECT_EQ(list->revoked.size(), theirs) << text;
        for (const auto& e : list->revoked) {
            // The bytes are joined without separators as two upper-case hex digits each: 01 and 02
            // give "0102".
            EXPECT_NE(text.find("Serial Number: " + fmt::format("{:02X}", fmt::join(e.serial, ""))), std::string::npos);
            EXPECT_NE(text.find("Revocation Date: " + openssl_time(e.date)), std::string::npos);
        }
        EXPECT_NE(text.find("Last Update: " + openssl_time(list->this_update)), std::string::npos) << text;
        // An ASSERT, because the next line dereferences the optional field.
        ASSERT_TRUE(list->next_update);
        EXPECT_NE(text.find("Next Update: " + openssl_time(*list->next_update)), std::string::npos);
        // The issuer is compared as encoded bytes with the CA's subject, the name that ties a list
        // to its CA.
        EXPECT_EQ(list->issuer, ca.ca.subject.der);
        EXPECT_EQ(status_word(list->check(ca.leaf, ca.ca, c.at)), c.leaf);
        EXPECT_EQ(status_word(list->check(ca.other, ca.ca, c.at)), c.other);
    }
}

}  // namespace
}  // namespace dovel_sign::openssl_pki_tests
