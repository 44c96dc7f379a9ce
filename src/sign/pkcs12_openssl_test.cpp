// Digital ID files against the openssl program: every kind of file its
// `pkcs12 -export` makes opens here with the key, certificate, chain and
// name it prints itself, and the files written here open in it with the
// same key and name.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sign/pkcs12.h"
#include "sign/test_pki.h"
#include "testing/corpus.h"

namespace dovel_sign::pkcs12_openssl_tests {
namespace {

namespace fs = std::filesystem;
using namespace dovel_sign::pkcs12;
using keys::PrivateKey;
using x509::Certificate;

#define NEED_OPENSSL()                                                       \
    if (!dovel_testing::have_tool("openssl")) GTEST_SKIP() << "openssl is not installed"

dovel_testing::ToolRun openssl(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "openssl");
    return dovel_testing::run_tool(args, input, 600);
}

void write_text(const fs::path& p, const std::string& s) {
    ASSERT_TRUE(dovel_testing::write_file(p, s.data(), s.size()));
}

Bytes bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// What `openssl pkcs12 -info -nodes` prints of a file: the public key of its
// private key (DER), its certificates (DER, in its order) and friendly names.
struct Theirs {
    Bytes spki;
    std::vector<Bytes> certs;
    std::vector<std::string> names;
};

std::optional<Theirs> openssl_view(const fs::path& file, const std::string& password, bool legacy) {
    std::vector<std::string> args = {"pkcs12", "-info", "-nodes", "-in", file.string(),
                                     "-passin", "pass:" + password};
    if (legacy) args.push_back("-legacy");
    const auto run = openssl(args);
    if (run.exit_code != 0) {
        ADD_FAILURE() << "openssl pkcs12 -info: " << run.err;
        return std::nullopt;
    }
    Theirs out;
    const auto begin = run.out.find("-----BEGIN PRIVATE KEY-----");
    const auto end = run.out.find("-----END PRIVATE KEY-----");
    if (begin == std::string::npos || end == std::string::npos) return std::nullopt;
    const auto pub = openssl({"pkey", "-pubout", "-outform", "DER"},
                             run.out.substr(begin, end + 26 - begin));
    out.spki = bytes(pub.out);
    auto certs = x509::load_certificates(bytes(run.out));
    if (certs)
        for (const auto& c : *certs) out.certs.push_back(c.der);
    std::size_t at = 0;
    while ((at = run.out.find("friendlyName: ", at)) != std::string::npos) {
        at += 14;
        out.names.push_back(run.out.substr(at, run.out.find('\n', at) - at));
    }
    return out;
}

std::vector<Bytes> sorted(std::vector<Bytes> v) {
    std::sort(v.begin(), v.end());
    return v;
}

struct Pki {
    PrivateKey ec = *PrivateKey::generate_p256();
    PrivateKey rsa = *PrivateKey::generate_rsa(2048);
    PrivateKey ca_key = *PrivateKey::generate_p256();
    Certificate ca = dovel_sign::testing::make_cert(dovel_sign::testing::ca_spec("Test CA", "Test CA"),
                                                    ca_key, ca_key);
    Certificate ec_cert = leaf("EC signer", ec);
    Certificate rsa_cert = leaf("RSA signer", rsa);

    Certificate leaf(const std::string& name, const PrivateKey& key) const {
        dovel_sign::testing::CertSpec s;
        s.subject = name;
        s.issuer = "Test CA";
        return dovel_sign::testing::make_cert(s, key, ca_key);
    }
};

const Pki& pki() {
    static const Pki p;
    return p;
}

TEST(Pkcs12Openssl, FilesOpensslMakesOpenWithItsView) {
    NEED_OPENSSL();
    const Pki& p = pki();
    dovel_testing::TempDir dir;
    write_text(dir / "ec.key", dovel_sign::testing::pem("PRIVATE KEY", p.ec.pkcs8()));
    write_text(dir / "rsa.key", dovel_sign::testing::pem("PRIVATE KEY", p.rsa.pkcs8()));
    write_text(dir / "ec.crt", dovel_sign::testing::pem("CERTIFICATE", p.ec_cert.der));
    write_text(dir / "rsa.crt", dovel_sign::testing::pem("CERTIFICATE", p.rsa_cert.der));
    write_text(dir / "chain.crt", dovel_sign::testing::pem("CERTIFICATE", p.ca.der) +
                                      dovel_sign::testing::pem("CERTIFICATE", p.rsa_cert.der));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string password;
        bool rsa;
        bool chain;
        std::optional<std::string> friendly;
        bool legacy;
    };
    auto mk = [](const char* name, std::vector<std::string> options, std::string password = "pw",
                 bool rsa = false, bool chain = false, std::optional<std::string> friendly = std::nullopt,
                 bool legacy = false) {
        return Case{name, std::move(options), std::move(password), rsa, chain, std::move(friendly), legacy};
    };
    const std::vector<Case> cases = {
        mk("default: PBES2 AES-256, SHA-256 MAC", {}),
        mk("default with chain and name", {}, "pw", false, true, "Alice's ID"),
        mk("RSA key", {}, "pw", true, true),
        mk("legacy: RC2-40 certificates, 3DES key, SHA-1 MAC", {"-legacy"}, "pw", true, true, "legacy", true),
        mk("2-key 3DES key, RC2-128 certificates",
         {"-legacy", "-keypbe", "PBE-SHA1-2DES", "-certpbe", "PBE-SHA1-RC2-128"}, "pw", false, false,
         std::nullopt, true),
        mk("3-key 3DES key, 2-key 3DES certificates",
         {"-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-2DES"}),
        mk("AES-128 key, AES-192 certificates", {"-keypbe", "AES-128-CBC", "-certpbe", "AES-192-CBC"}),
        mk("AES-192 key, AES-128 certificates, chain and name",
           {"-keypbe", "AES-192-CBC", "-certpbe", "AES-128-CBC"}, "pw", true, true, "mixed"),
        mk("RC2-128 key, 3-key 3DES certificates",
           {"-legacy", "-keypbe", "PBE-SHA1-RC2-128", "-certpbe", "PBE-SHA1-3DES"}, "pw", true, true,
           "rc2 key", true),
        mk("2-key 3DES for both, SHA-256 MAC",
           {"-keypbe", "PBE-SHA1-2DES", "-certpbe", "PBE-SHA1-2DES", "-macalg", "sha256"}),
        mk("AES-256 for both, SHA-1 MAC, 100,000 iterations",
           {"-keypbe", "AES-256-CBC", "-certpbe", "AES-256-CBC", "-macalg", "sha1", "-iter", "100000"},
           "pw", true),
        mk("unencrypted certificates", {"-certpbe", "NONE"}, "pw", false, true, "clear certs"),
        mk("unencrypted key and certificates, no MAC", {"-keypbe", "NONE", "-certpbe", "NONE", "-nomac"}),
        mk("SHA-1 MAC", {"-macalg", "sha1"}),
        mk("SHA-384 MAC", {"-macalg", "sha384"}),
        mk("SHA-512 MAC", {"-macalg", "sha512"}, "pw", true),
        mk("one iteration", {"-iter", "1"}),
        mk("2,000,000 iterations", {"-iter", "2000000"}),
        mk("no MAC", {"-nomac"}),
        mk("no MAC, chain and name", {"-nomac"}, "pw", true, true, "no mac"),
        mk("no MAC, legacy", {"-nomac", "-legacy"}, "pw", false, false, std::nullopt, true),
        mk("empty password", {}, ""),
        mk("empty password, legacy", {"-legacy"}, "", false, false, std::nullopt, true),
        mk("non-ASCII password", {}, "pässwört €"),
        mk("non-ASCII password, legacy", {"-legacy"}, "pässwört €", false, false, std::nullopt, true),
        mk("password beyond the BMP", {}, "𝄞 clef", true, true, "clef"),
        mk("password beyond the BMP, legacy", {"-legacy"}, "𝄞 clef", true, true, "clef", true),
        mk("empty password, chain and name, SHA-512 MAC", {"-macalg", "sha512"}, "", true, true, "empty"),
    };
    std::size_t opened = 0;
    std::size_t checked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = c.rsa ? "rsa" : "ec";
        const fs::path file = dir / "id.p12";
        std::vector<std::string> args = {"pkcs12", "-export", "-inkey", (dir / (stem + ".key")).string(),
                                         "-in", (dir / (stem + ".crt")).string(), "-passout",
                                         "pass:" + c.password, "-out", file.string()};
        if (c.chain) args.insert(args.end(), {"-certfile", (dir / "chain.crt").string()});
        if (c.friendly) args.insert(args.end(), {"-name", *c.friendly});
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto made = openssl(args);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const Bytes der = *dovel_testing::read_file(file);
        const auto theirs = openssl_view(file, c.password, c.legacy);
        ASSERT_TRUE(theirs.has_value());
        const auto b64 = openssl({"base64", "-in", file.string()});
        ASSERT_EQ(b64.exit_code, 0);
        const std::vector<std::pair<const char*, Bytes>> forms = {
            {"DER", der},
            {"Base64", bytes(b64.out)},
            {"PEM", bytes("-----BEGIN PKCS12-----\n" + b64.out + "-----END PKCS12-----\n")},
        };
        for (const auto& [form, input] : forms) {
            SCOPED_TRACE(form);
            ++checked;
            auto id = open(input, c.password);
            ASSERT_TRUE(id.has_value()) << id.error().message();
            EXPECT_EQ(id->key.public_key().spki(), theirs->spki);
            std::vector<Bytes> ours = {id->certificate.der};
            for (const auto& ch : id->chain) ours.push_back(ch.der);
            // Both ways: the same certificates, each as often.
            EXPECT_EQ(sorted(ours), sorted(theirs->certs));
            EXPECT_EQ(id->certificate.der, c.rsa ? p.rsa_cert.der : p.ec_cert.der);
            EXPECT_EQ(id->name, c.friendly);
            if (c.friendly) {
                EXPECT_NE(std::find(theirs->names.begin(), theirs->names.end(), *c.friendly),
                          theirs->names.end());
            }
            ++opened;
        }
        const bool has_mac =
            std::find(c.options.begin(), c.options.end(), "-nomac") == c.options.end();
        if (has_mac) {
            auto wrong = open(der, c.password + "x");
            ASSERT_FALSE(wrong.has_value());
            EXPECT_EQ(wrong.error().message(), "the password is incorrect");
        }
    }
    EXPECT_EQ(opened, checked) << "every file opens, 100%";
    std::printf("openssl-made digital ID files opened: %zu of %zu\n", opened, checked);
}

TEST(Pkcs12Openssl, FilesOverTheBudgetAreRefused) {
    NEED_OPENSSL();
    const Pki& p = pki();
    dovel_testing::TempDir dir;
    write_text(dir / "ec.key", dovel_sign::testing::pem("PRIVATE KEY", p.ec.pkcs8()));
    write_text(dir / "ec.crt", dovel_sign::testing::pem("CERTIFICATE", p.ec_cert.der));
    // MAC, certificates and key at 3,400,000 rounds each: the key's is refused.
    const auto made = openssl({"pkcs12", "-export", "-inkey", (dir / "ec.key").string(), "-in",
                               (dir / "ec.crt").string(), "-passout", "pass:pw", "-iter", "3400000",
                               "-out", (dir / "id.p12").string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto r = open(*dovel_testing::read_file(dir / "id.p12"), "pw");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "not supported: PKCS #12 files that need more than 10000000 rounds of key derivation "
              "(3400000 asked for)");
}

TEST(Pkcs12Openssl, WrittenFilesOpenInOpenssl) {
    NEED_OPENSSL();
    const Pki& p = pki();
    dovel_testing::TempDir dir;
    struct Case {
        const char* name;
        std::optional<std::size_t> rsa_bits;  // none: P-256
        std::optional<std::string> friendly;
        bool chain;
    } cases[] = {
        {"RSA 2048", 2048, "Alice Example", false},
        {"RSA 3072", 3072, std::nullopt, false},
        {"RSA 4096", 4096, "Four thousand and ninety-six", false},
        {"P-256 with chain", std::nullopt, "EC signer", true},
    };
    std::size_t accepted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = c.rsa_bits ? PrivateKey::generate_rsa(*c.rsa_bits) : PrivateKey::generate_p256();
        ASSERT_TRUE(key.has_value());
        auto cert = Certificate::self_signed(x509::Name::build(c.name, "", "", "", ""), *key,
                                             der::Time{2025, 1, 1, 0, 0, 0}, 5, Bytes{1, 2, 3});
        ASSERT_TRUE(cert.has_value());
        std::vector<Certificate> chain;
        if (c.chain) chain = {p.ca};
        const DigitalId id{*key, *cert, chain, c.friendly};
        auto file = write(id, "secret pw");
        ASSERT_TRUE(file.has_value());
        const fs::path path = dir / "ours.p12";
        ASSERT_TRUE(dovel_testing::write_file(path, file->data(), file->size()));
        const auto theirs = openssl_view(path, "secret pw", false);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(theirs->spki, key->public_key().spki());
        std::vector<Bytes> ours = {cert->der};
        for (const auto& ch : chain) ours.push_back(ch.der);
        EXPECT_EQ(theirs->certs, ours);
        if (c.friendly) {
            // On the key bag and on the certificate's bag.
            EXPECT_EQ(theirs->names, std::vector<std::string>(2, *c.friendly));
        } else {
            EXPECT_TRUE(theirs->names.empty());
        }
        const auto wrong = openssl({"pkcs12", "-info", "-noout", "-in", path.string(), "-passin",
                                    "pass:secret"});
        EXPECT_NE(wrong.exit_code, 0);
        EXPECT_NE(wrong.err.find("Mac verify error"), std::string::npos) << wrong.err;
        ++accepted;
    }
    std::printf("written digital ID files accepted by openssl: %zu of 4\n", accepted);
}

}  // namespace
}  // namespace dovel_sign::pkcs12_openssl_tests
