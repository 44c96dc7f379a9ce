// Validation of files whose evidence openssl made at test time: a CA of its
// own issues the signers (their OCSP responder, started on 127.0.0.1, named
// in the certificates), `openssl ca -gencrl` and the responder's answers go
// into /DSS by an incremental update, `openssl ts -reply` stamps documents;
// pdfsig (querying the responder) judges revocation the same way. And the
// trust of files pdfsig signed with an NSS test database.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cos/document/document.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/test_signed.h"
#include "sign/pdf/validate.h"
#include "sign/timestamp.h"
#include "sign/x509.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

extern char** environ;

namespace {
namespace validate_openssl {

namespace fs = std::filesystem;
namespace sp = dovel_sign::testing::signed_pdf;
namespace validate = dovel_sign::pdf::validate;
namespace listing = dovel_sign::pdf::listing;
namespace types = dovel_sign::pdf::types;
using dovel_sign::der::Bytes;
using dovel_sign::der::Time;
using dovel_sign::keys::DigestAlg;
using dovel_sign::pdf::SignatureInfo;
using dovel_sign::x509::Certificate;
using types::Status;

std::string run(const std::vector<std::string>& argv) {
    // A failing tool is recorded with its command line and error output, but does not end the
    // test. Its output is returned all the same, so callers must be ready for files that were not
    // made.
    auto r = dovel_testing::run_tool(argv, "", 120);
    EXPECT_EQ(r.exit_code, 0) << fmt::format("{}", fmt::join(argv, " ")) << "\n" << r.err;
    return r.out;
}

void write_text(const fs::path& p, const std::string& s) {
    // ASSERT leaves this helper alone, not the test that called it; after a failed write the
    // caller goes on.
    ASSERT_TRUE(dovel_testing::write_file(p, s.data(), s.size()));
}

Bytes read(const fs::path& p) {
    // A file that cannot be read gives empty bytes. start_responder relies on this while the log
    // does not exist yet, and the DSS test checks for empty answers before using them.
    return dovel_testing::read_file(p).value_or(Bytes{});
}

// A free port of 127.0.0.1 (bound once and released).
int free_port() {
    // The address is zeroed, so port 0 is bound and the system picks a free one, which getsockname
    // then reads back. The socket is closed so that the responder can bind the same port. The
    // result is 0 when the bind or the query fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// The openssl time form of the index file: YYMMDDHHMMSSZ.
std::string index_time(const Time& t) {
    // Two digits for the year: 2025-03-04 05:06:07 becomes 250304050607Z.
    return fmt::format("{:02}{:02}{:02}{:02}{:02}{:02}Z", t.year % 100, t.month, t.day, t.hour,
                       t.minute, t.second);
}

// Negative seconds give a time in the past; now_plus(-3600) is an hour ago.
Time now_plus(std::int64_t seconds) {
    return Time::from_unix(static_cast<std::int64_t>(std::time(nullptr)) + seconds);
}

// DIR and PORT are placeholders that the constructor of Ca fills in. One file serves several
// commands: [ca] for making the CRL, the v3 sections for the extensions of each certificate, [tsa]
// for stamping. The responder's address stands in [v3_signer] alone, which is how pdfsig finds it.
// The authority's extended key usage is critical and names time stamping alone, as RFC 3161 asks
// of such a certificate.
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
[v3_signer]
keyUsage = critical,digitalSignature,nonRepudiation
authorityInfoAccess = OCSP;URI:http://127.0.0.1:PORT
[v3_tsa]
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[tsa]
default_tsa = tsa_config1
[tsa_config1]
dir = DIR
serial = DIR/tsaserial
signer_cert = DIR/tsa.pem
signer_key = DIR/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
ess_cert_id_alg = sha256
)";

// openssl's CA: a root, the signers "good" and "revoked" (revoked an hour
// ago), a time-stamp authority, the CRL and a running OCSP responder.
struct Ca {
    // The directory holds the keys, certificates, index and log that the responder uses. A
    // destructor's body runs before the members are destroyed, so the responder is stopped before
    // the directory object goes.
    dovel_testing::TempDir dir;
    // Chosen before the constructor's body runs, since the port is written into the signers'
    // certificates and the responder must later listen on that same one.
    int port = free_port();
    // Stays -1 until the fork, which the destructor and the tests read as "not started".
    pid_t responder = -1;
    Certificate root;
    std::optional<sp::Signer> good, revoked;
    // Taken once and kept, because the index file and the text expected in the revocation finding
    // must name the same second.
    Time revoked_at = now_plus(-3600);

    std::string s(const std::string& n) const { return (dir / n).string(); }

    // Makes key, request and certificate as files, then loads them into a Signer. It needs ca.pem,
    // ca.key, ca.cnf and the member `root` to be ready. The serial is hexadecimal and has to match
    // the one the index file gives for this name.
    sp::Signer issue(const std::string& name, const std::string& ext, const std::string& serial) {
        run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-out", s(name + ".key")});
        run({"openssl", "req", "-new", "-key", s(name + ".key"), "-subj", "/CN=" + name, "-out",
             s(name + ".csr")});
        // The extensions are taken from the section `ext` of the configuration, not from the
        // request. The 100 days agree with the expiry written to the index.
        run({"openssl", "x509", "-req", "-in", s(name + ".csr"), "-CA", s("ca.pem"), "-CAkey",
             s("ca.key"), "-set_serial", serial, "-days", "100", "-extfile", s("ca.cnf"),
             "-extensions", ext, "-out", s(name + ".pem")});
        // from_pkcs8 is given an unencrypted DER key, so the PEM file that genpkey wrote is
        // converted first.
        run({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", s(name + ".key"), "-outform", "DER",
             "-out", s(name + ".p8")});
        auto key = dovel_sign::keys::PrivateKey::from_pkcs8(read(dir / (name + ".p8")));
        auto cert = dovel_sign::x509::load_certificates(read(dir / (name + ".pem")));
        EXPECT_TRUE(key && cert) << name;
        return sp::Signer{*key, cert->front(), {root}};
    }

    // The order of the steps matters: the configuration comes before the CA certificate, the CA
    // before the leaves, the index before the CRL that is made from it, and the responder last, as
    // it needs the index, the CA's certificate and its key.
    Ca() {
        std::string config = kConfig;
        // DIR occurs several times, so it is replaced until none is left; PORT occurs once and
        // needs a single replacement.
        for (std::size_t i; (i = config.find("DIR")) != std::string::npos;)
            config.replace(i, 3, dir.path().string());
        config.replace(config.find("PORT"), 4, std::to_string(port));
        write_text(dir / "ca.cnf", config);
        write_text(dir / "serial", "1000\n");
        write_text(dir / "tsaserial", "01\n");
        run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-out", s("ca.key")});
        run({"openssl", "req", "-x509", "-new", "-key", s("ca.key"), "-subj", "/CN=Root", "-days",
             "365", "-config", s("ca.cnf"), "-extensions", "v3_ca", "-out", s("ca.pem")});
        // Has to be loaded before the calls to issue(), each of which copies it into its signer's
        // chain.
        root = dovel_sign::x509::load_certificates(read(dir / "ca.pem"))->front();
        good = issue("good", "v3_signer", "0x80");
        revoked = issue("revoked", "v3_signer", "0x81");
        // The returned signer is dropped: `openssl ts` works with the files tsa.pem and tsa.key,
        // which the [tsa_config1] section names.
        issue("tsa", "v3_tsa", "0x82");
        const std::string expiry = index_time(now_plus(100 * 86400));
        // Written by hand because `openssl x509` issues certificates without recording them in the
        // CA's database. The fields, parted by tabs, are status, expiry, revocation time (empty
        // for a valid one), serial, file name and subject. Serials 80 and 81 are the 0x80 and 0x81
        // given to issue(), so CRL and responder both report "revoked" as revoked and "good" as
        // good.
        write_text(
            dir / "index.txt",
            fmt::format("V\t{}\t\t80\tunknown\t/CN=good\nR\t{}\t{}\t81\tunknown\t/CN=revoked\n",
                        expiry, expiry, index_time(revoked_at)));
        run({"openssl", "ca", "-config", s("ca.cnf"), "-gencrl", "-keyfile", s("ca.key"), "-cert",
             s("ca.pem"), "-out", s("crl.pem"), "-crldays", "30"});
        // The /DSS streams carry DER, whereas the CRL was written as PEM.
        run({"openssl", "crl", "-in", s("crl.pem"), "-outform", "DER", "-out", s("crl.der")});
        start_responder();
    }
    ~Ca() {
        // The check also guards kill itself: with -1, the value before a start or after a failed
        // fork, kill would signal every process this one may signal. waitpid then collects the
        // ended child so that no zombie is left.
        if (responder > 0) {
            ::kill(responder, SIGTERM);
            ::waitpid(responder, nullptr, 0);
        }
    }

    void start_responder() {
        // The CA signs the answers itself (-rsigner is ca.pem), so no separate responder
        // certificate has to be issued and checked.
        const std::vector<std::string> args = {
            "openssl",  "ocsp",      "-index", s("index.txt"), "-port", std::to_string(port),
            "-rsigner", s("ca.pem"), "-rkey",  s("ca.key"),    "-CA",   s("ca.pem"),
            "-ndays",   "1"};
        // The pointers lead into the strings of `args`, which must stay alive and unchanged until
        // the exec. The array, its closing null and the log's path are prepared before the fork,
        // so the child allocates nothing between fork and exec.
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::string log = s("responder.log");
        // The responder ends with this test program, however it ends.
        responder = ::fork();
        // In the child, standard output is dropped and standard error goes to the log that the
        // parent reads below. If the exec fails, _exit ends the child at once, without running the
        // exit handlers and destructors it inherited from the test program.
        if (responder == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = ::open("/dev/null", O_WRONLY);
            // Truncated on opening, so that a "waiting" line found later can come just from this
            // start.
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) ::dup2(out, 1);
            if (err >= 0) ::dup2(err, 2);
            ::execvp("openssl", argv.data());
            ::_exit(127);
        }
        // A probing connection would hold the responder (it serves one
        // connection at a time): wait for its own word instead.
        for (int i = 0; i < 200 && responder > 0; ++i) {
            // Reads the whole log again every 50 ms, at most 200 times, which makes about ten
            // seconds. After that the code goes on without an error, and a responder that is not
            // ready shows up as a failing query in ocsp(). When the fork failed there is no wait
            // at all.
            const Bytes said = read(dir / "responder.log");
            if (std::string(said.begin(), said.end()).find("waiting for OCSP client connections") !=
                std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The responder's answer about `who` ("good" or "revoked").
    Bytes ocsp(const std::string& who) const {
        // Needs the running responder. -noverify leaves out openssl's own check of the answer,
        // which is simply saved in DER; judging it is left to the validation under test. An answer
        // that was not written comes back empty.
        run({"openssl", "ocsp", "-issuer", s("ca.pem"), "-cert", s(who + ".pem"), "-url",
             fmt::format("http://127.0.0.1:{}", port), "-respout", s(who + ".ocsp"), "-noverify"});
        return read(dir / (who + ".ocsp"));
    }
};

// One authority per test program; its destructor stops the responder.
Ca& ca() {
    // Built at the first call, which starts openssl many times and creates the responder, so a
    // test must have passed NEED_OPENSSL before it calls this.
    static Ca c;
    return c;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, and that
// has to be the test itself.
#define NEED_OPENSSL() \
    if (!dovel_testing::have_tool("openssl")) GTEST_SKIP() << "openssl is not installed"

std::string stream_body(const Bytes& data) {
    // The data is binary and may hold zero bytes. Building the string from both iterators keeps
    // them, so that /Length agrees with what is written.
    return fmt::format("<< /Length {} >>\nstream\n{}\nendstream", data.size(),
                       std::string(data.begin(), data.end()));
}

// A file signed by `signer` now (its /M a minute ahead), then /DSS with the
// given CRLs and OCSP responses added by an incremental update.
std::string signed_with_dss(const sp::Signer& signer, const std::vector<Bytes>& crls,
                            const std::vector<Bytes>& ocsps) {
    // The certificates and the evidence were made shortly before, so a claimed time a minute ahead
    // lies after the start of their validity. The revocation an hour ago lies well before it and
    // therefore counts.
    const Time m = now_plus(60);
    const std::string entries =
        fmt::format("/SubFilter /ETSI.CAdES.detached /M (D:{:04}{:02}{:02}{:02}{:02}{:02}Z)",
                    m.year, m.month, m.day, m.hour, m.minute, m.second);
    std::string f = sp::one_signature(sp::placeholder(entries));
    // Sealed before the update is appended: the evidence lies outside the signed ranges and has to
    // be accepted as a later change.
    sp::seal(f, [&](auto a, auto b) { return sp::cms_signature(signer, a, b); });
    std::map<std::uint32_t, std::string> bodies;
    // The streams are numbered from 20, clear of the file's own low numbers and of the /DSS in
    // object 7. `next` ends one past the last stream and is what append_update receives; with two
    // streams it is 22, with none it stays 20.
    std::uint32_t next = 20;
    std::string crl_refs, ocsp_refs;
    for (const Bytes& c : crls) {
        bodies[next] = stream_body(c);
        crl_refs += fmt::format("{} 0 R ", next++);
    }
    for (const Bytes& o : ocsps) {
        bodies[next] = stream_body(o);
        ocsp_refs += fmt::format("{} 0 R ", next++);
    }
    bodies[7] = fmt::format("<< /CRLs [{}] /OCSPs [{}] >>", crl_refs, ocsp_refs);
    // An update replaces an object as a whole, so the new catalog repeats /Pages and /AcroForm
    // beside /DSS. Without the /Fields entry the signature's field would drop out of the field
    // tree.
    bodies[1] =
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> /DSS 7 0 R >>";
    dovel_testing::append_update(f, bodies, next);
    return f;
}

SignatureInfo first_entry(const std::string& file, const std::vector<Certificate>& trusted) {
    const auto bytes = sp::buffer(file);
    // at(0) throws on an empty listing, which fails the test instead of reading a missing entry.
    return listing::list(sp::open(bytes), bytes, types::TrustStore{trusted}).at(0);
}

std::vector<std::string> texts(const SignatureInfo& s) {
    // Keeps the order of the findings, which the tests rely on when they look at the first or last
    // one or compare the whole list.
    std::vector<std::string> out;
    for (const auto& d : s.details) out.push_back(d.text);
    return out;
}

// pdfsig's certificate line with an NSS database that trusts the root,
// querying the responder the certificates name.
std::string pdfsig_certificate(const std::string& file) {
    Ca& c = ca();
    const fs::path db = c.dir / "nss";
    // The database is made at the first call and reused after that. The flags CT,C,C mark the CA's
    // root as trusted, matching the trust store that holds the same root on our side.
    if (!fs::exists(db)) {
        fs::create_directories(db);
        run({"certutil", "-N", "-d", "sql:" + db.string(), "--empty-password"});
        run({"certutil", "-A", "-d", "sql:" + db.string(), "-n", "root", "-t", "CT,C,C", "-i",
             c.s("ca.pem")});
    }
    const fs::path path = c.dir / "checked.pdf";
    write_text(path, file);
    // Run directly and not through run(), so the exit code is not looked at. What counts is the
    // line in the output; without it the result is empty and the caller's comparison fails.
    auto r = dovel_testing::run_tool({"pdfsig", "-nssdir", "sql:" + db.string(), path.string()}, "",
                                     120);
    const std::string tag = "  - Certificate Validation: ";
    const auto at = r.out.find(tag);
    if (at == std::string::npos) return "";
    // Takes the text after the tag up to the end of its line, for instance "Certificate is
    // Trusted.". Were there no line end, the length would come out huge and substr would stop at
    // the end of the output.
    return r.out.substr(at + tag.size(), r.out.find('\n', at) - at - tag.size());
}

TEST(SignatureEvidenceFromOpenssl, CrlsAndOcspResponsesInTheDss) {
    NEED_OPENSSL();
    Ca& c = ca();
    ASSERT_GT(c.responder, 0) << "the OCSP responder did not start";
    const Bytes crl = read(c.dir / "crl.der");
    const Bytes good_ocsp = c.ocsp("good"), revoked_ocsp = c.ocsp("revoked");
    // An empty value means that a file was not made. Stopping here keeps that from looking like a
    // wrong verdict in the cases below.
    ASSERT_FALSE(crl.empty() || good_ocsp.empty() || revoked_ocsp.empty());
    const std::string dss_allowed =
        fmt::format(fmt::runtime(validate::kModifiedAllowed), "metadata, document security store");
    // Formatted from the time kept in Ca, the same one that went into the index, so the finding's
    // text can be compared in full.
    const std::string revoked_time = fmt::format("{}", c.revoked_at);
    struct Case {
        const char* what;
        const sp::Signer* signer;
        std::vector<Bytes> crls, ocsps;
        Status verdict;
        std::string first;
        const char* pdfsig;  // pdfsig's certificate line, or null when not asked
    };
    // The evidence in the file decides. The revoked signer without any is still Valid, and its
    // first finding is the one on the allowed update. With a CRL and an OCSP answer that both
    // revoke, the finding names the CRL; with the answer alone it names OCSP. The signers are
    // pointers into the one Ca, which lives until the program ends.
    const std::vector<Case> cases = {
        {"good, CRL and OCSP",
         &*c.good,
         {crl},
         {good_ocsp},
         Status::Valid,
         std::string(validate::kNotRevoked),
         "Certificate is Trusted."},
        {"good, OCSP only",
         &*c.good,
         {},
         {good_ocsp},
         Status::Valid,
         std::string(validate::kNotRevoked),
         nullptr},
        {"revoked, CRL and OCSP",
         &*c.revoked,
         {crl},
         {revoked_ocsp},
         Status::Invalid,
         fmt::format(fmt::runtime(validate::kRevoked), "CRL, " + revoked_time),
         "Certificate has been Revoked."},
        {"revoked, OCSP only",
         &*c.revoked,
         {},
         {revoked_ocsp},
         Status::Invalid,
         fmt::format(fmt::runtime(validate::kRevoked), "OCSP, " + revoked_time),
         nullptr},
        {"revoked, no evidence", &*c.revoked, {}, {}, Status::Valid, dss_allowed, nullptr},
    };
    // Both tools are needed, certutil for building the database. Without them the comparison is
    // left out, and the rest of each case still runs.
    const bool have_pdfsig =
        dovel_testing::have_tool("pdfsig") && dovel_testing::have_tool("certutil");
    for (const Case& k : cases) {
        const std::string file = signed_with_dss(*k.signer, k.crls, k.ocsps);
        // The root is trusted in every case, so the verdicts differ by the revocation evidence
        // alone.
        const SignatureInfo s = first_entry(file, {c.root});
        EXPECT_EQ(s.verdict, k.verdict) << k.what;
        ASSERT_FALSE(s.details.empty()) << k.what;
        EXPECT_EQ(s.details.front().text, k.first) << k.what;
        // Without a time stamp the time rests on the signer's clock, and that finding closes the
        // list. It is required here for the valid outcomes.
        if (k.verdict == Status::Valid) {
            EXPECT_EQ(texts(s).back(), validate::kSignerClock) << k.what;
        }
        // pdfsig asks the responder itself, so its line reflects the certificate's status at the
        // CA. It is compared just in the cases that name an expected line.
        if (k.pdfsig && have_pdfsig) {
            EXPECT_EQ(pdfsig_certificate(file), k.pdfsig) << k.what;
        }
    }
}

TEST(SignatureEvidenceFromOpenssl, DocumentTimestampsOfOpensslTs) {
    NEED_OPENSSL();
    Ca& c = ca();
    std::string f = sp::one_signature("");
    // The update rewrites field 5 without a /V, which leaves it unsigned, and adds the time stamp
    // as object 9, to which no field points. The listing therefore has two entries, and the time
    // stamp comes second under the name "DocumentTimestamp".
    dovel_testing::append_update(
        f,
        {{5,
          "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /Rect [10 20 110 60] /P 3 0 R /F 4 "
          ">>"},
         {9, "<< " + sp::placeholder("/Type /DocTimeStamp /SubFilter /ETSI.RFC3161") + " >>"}},
        10);
    std::optional<Time> generated;
    // Sealed after the update, so the ranges cover it too. The callback turns their digest into a
    // query, lets openssl answer it and returns the token. It returns a value, so the fatal ASSERT
    // forms cannot be used inside it.
    sp::seal(f, [&](auto a, auto b) {
        auto query = dovel_sign::timestamp::TimestampQuery::make(
            DigestAlg::Sha256, sp::digest_of(DigestAlg::Sha256, a, b));
        const Bytes der = *query->encode();
        EXPECT_TRUE(dovel_testing::write_file(c.dir / "q.tsq", der.data(), der.size()));
        run({"openssl", "ts", "-reply", "-queryfile", c.s("q.tsq"), "-config", c.s("ca.cnf"),
             "-out", c.s("r.tsr")});
        // The response is parsed against the query it answers. On failure the error is recorded
        // and an empty value goes into the file, which the later checks then report.
        auto token = dovel_sign::timestamp::parse_response(read(c.dir / "r.tsr"), *query);
        EXPECT_TRUE(token) << (token ? "" : token.error().message());
        if (!token) return Bytes{};
        // openssl chooses the time, so it is kept here to be compared with the time the listing
        // shows.
        generated = token->gen_time;
        // Just the token goes into /Contents, not the whole response with its status.
        return token->der;
    });
    const auto bytes = sp::buffer(f);
    const auto doc = sp::open(bytes);
    struct Case {
        std::vector<Certificate> trusted;
        Status verdict;
        std::vector<std::string_view> findings;
    };
    // The same file is listed with and without the root as trusted. The verdict and the second
    // finding change; signer, time and the finding that nothing was modified stay the same.
    for (const Case& k :
         {Case{{c.root}, Status::Valid, {validate::kTsNotModified, validate::kTsTrusted}},
          Case{{}, Status::Unknown, {validate::kTsNotModified, validate::kTsUntrusted}}}) {
        const auto listed = listing::list(doc, bytes, types::TrustStore{k.trusted});
        ASSERT_EQ(listed.size(), 2u);
        const SignatureInfo& s = listed[1];
        EXPECT_EQ(s.field, "DocumentTimestamp");
        EXPECT_EQ(s.verdict, k.verdict);
        EXPECT_EQ(s.signer, "tsa");
        EXPECT_EQ(s.timestamp_time, generated);
        EXPECT_EQ(texts(s), std::vector<std::string>(k.findings.begin(), k.findings.end()));
    }
}

// ---- trust of files pdfsig signed ----

TEST(SignatureTrustAgainstPdfsig, NssSignedFixtures) {
    if (!dovel_testing::corpus_available())
        GTEST_SKIP()
            << "corpus not found at ../shared/corpus (relative to the project root); skipping";
    if (!dovel_testing::have_tool("pdfsig") || !dovel_testing::have_tool("certutil"))
        GTEST_SKIP() << "pdfsig or certutil (libnss3-tools) missing; skipping";
    dovel_testing::TempDir dir;
    // Two databases give pdfsig the same two situations our trust store gets: one holds the test
    // certificate as trusted, the other is empty.
    const std::string trusting = "sql:" + (dir / "trusting").string(),
                      empty = "sql:" + (dir / "empty").string();
    fs::create_directories(dir / "trusting");
    fs::create_directories(dir / "empty");
    run({"certutil", "-N", "-d", trusting, "--empty-password"});
    run({"certutil", "-N", "-d", empty, "--empty-password"});
    // certutil mixes in the file given by -z when it makes a key; without one it would ask for
    // typed input and hold up the test.
    const std::string noise(64, 'n');
    write_text(dir / "noise", noise);
    // -x makes the certificate self-signed, so the signer's certificate is also the one to be
    // trusted and no further chain is needed.
    run({"certutil", "-S", "-n", "test", "-s", "CN=Dovel Test", "-x", "-t", "CT,C,C", "-d",
         trusting, "-z", (dir / "noise").string(), "-k", "rsa", "-g", "2048", "-v", "120"});
    // Exported as PEM, so that our trust store holds the very certificate pdfsig signs with.
    const std::string pem = run({"certutil", "-L", "-d", trusting, "-n", "test", "-a"});
    auto cert =
        dovel_sign::x509::load_certificates(std::vector<std::uint8_t>(pem.begin(), pem.end()));
    ASSERT_TRUE(cert) << pem;
    std::size_t checked = 0, agreed = 0;
    // One file from each of the three categories is judged twice, trusted and untrusted, which
    // makes the six verdicts counted at the end.
    for (const std::string category : {"basic", "forms-acro", "annotations"}) {
        auto files = dovel_testing::corpus_pdfs(category);
        // Smallest first, so that the first file pdfsig can sign is also a quick one to check.
        std::sort(files.begin(), files.end(),
                  [](const auto& a, const auto& b) { return fs::file_size(a) < fs::file_size(b); });
        for (const auto& f : files) {
            const auto out = dir / (category + ".pdf");
            // Called directly and not through run(): a file that pdfsig cannot sign is no failure,
            // the next one is tried.
            if (dovel_testing::run_tool({"pdfsig", "-add-signature", "-nssdir", trusting, "-nick",
                                         "test", "-new-signature-field-name", "DovelTest",
                                         f.string(), out.string()})
                    .exit_code != 0)
                continue;
            // Each attempt within a category writes the same output path, so the file is read
            // again after every signing.
            const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(read(out));
            auto doc = dovel_cos::document::Document::open(bytes);
            if (!doc) continue;
            // pdfsig sometimes leaves its new field out of /AcroForm (qpdf:
            // "not reachable from /AcroForm"); such a file is passed over.
            const auto walk = listing::walk_sig_fields(*doc);
            if (std::none_of(walk.fields.begin(), walk.fields.end(),
                             [](const auto& w) { return w.name == "DovelTest"; }))
                continue;
            for (bool trusted : {true, false}) {
                const auto listed = listing::list(
                    *doc, bytes, types::TrustStore{trusted ? *cert : std::vector<Certificate>{}});
                // Looked up by field name, because a corpus file may bring signature fields of its
                // own and the position of the new one is not fixed.
                auto it = std::find_if(listed.begin(), listed.end(),
                                       [](const auto& s) { return s.field == "DovelTest"; });
                ASSERT_NE(it, listed.end()) << f;
                auto theirs = dovel_testing::run_tool(
                    {"pdfsig", "-nssdir", trusted ? trusting : empty, out.string()});
                const bool they_trust =
                    theirs.out.find("Certificate is Trusted.") != std::string::npos;
                ++checked;
                // Only the question "trusted or not" is compared. Any verdict other than Valid
                // agrees with pdfsig when it does not call the certificate trusted, whether that
                // verdict is Unknown or Invalid.
                if ((it->verdict == Status::Valid) == they_trust)
                    ++agreed;
                else
                    ADD_FAILURE() << f << (trusted ? " trusted" : " untrusted") << ": ours "
                                  << static_cast<int>(it->verdict) << " ["
                                  << (it->details.empty() ? "" : it->details.front().text)
                                  << "], pdfsig\n"
                                  << theirs.out;
            }
            // Reached once a file has been judged in both ways; the files that were passed over
            // used `continue`. One file per category is enough.
            break;
        }
    }
    std::cout << fmt::format(
        "pdfsig-signed fixtures: {} of {} verdicts agree with pdfsig's trust\n", agreed, checked);
    // Catches a category in which no file could be used: with two categories left, `checked` would
    // be 4, even if all of those verdicts agreed.
    EXPECT_EQ(checked, 6u);
}

}  // namespace validate_openssl
}  // namespace
