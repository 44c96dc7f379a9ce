// Private keys and CMS SignedData against the openssl program: keys it
// makes load here and sign what `openssl dgst -verify` accepts; keys made
// here pass `openssl pkey -check`; SignedData built here passes `openssl cms
// -verify`, and SignedData `openssl cms -sign` makes reads and verifies here.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sign/cms.h"
#include "sign/keys.h"
#include "sign/test_support.h"
#include "testing/corpus.h"

namespace dovel_sign::cms::openssl_tests {
namespace {

namespace fs = std::filesystem;
using keys::DigestAlg;
using keys::PrivateKey;

bool have_openssl() {
    return dovel_testing::have_tool("openssl");
}

// Callers pass the subcommand and its options only; the program name is put in front here.
dovel_testing::ToolRun openssl(const std::vector<std::string>& args, const std::string& in = "") {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, in, 600);
}

// For steps that only prepare a test. ASSERT_EQ needs a void function and returns from this one
// alone, so after a failure the calling test is marked failed but runs on.
void must(const std::vector<std::string>& args) {
    const auto run = openssl(args);
    ASSERT_EQ(run.exit_code, 0) << fmt::format("openssl {}", fmt::join(args, " ")) << "\n"
                                << run.err;
}

// A file that cannot be read gives empty bytes, so a failed openssl step shows up later as a parse
// error or an unequal comparison.
Bytes read(const fs::path& p) {
    auto b = dovel_testing::read_file(p);
    return b ? *b : Bytes();
}

void write(const fs::path& p, View b) {
    ASSERT_TRUE(dovel_testing::write_file(p, b.data(), b.size()));
}

// A key made by openssl: its PEM, its PKCS #8 DER and a self-signed certificate.
struct Made {
    std::string label;
    fs::path pem, der, cert_pem;
    Bytes pkcs8;
    // Filled by certify, not by make. Until then it is a default certificate, and cert_pem names a
    // file that does not exist yet.
    x509::Certificate cert;
};

// Runs genpkey with the given options and reads the key back as PKCS #8. Files are named after the
// label, so labels must differ within one directory.
Made make(const dovel_testing::TempDir& dir, const std::string& label,
          std::vector<std::string> genpkey) {
    Made m;
    m.label = label;
    m.pem = dir / (label + ".pem");
    m.der = dir / (label + ".der");
    m.cert_pem = dir / (label + ".crt");
    std::vector<std::string> args = {"genpkey"};
    args.insert(args.end(), genpkey.begin(), genpkey.end());
    args.insert(args.end(), {"-out", m.pem.string()});
    must(args);
    // genpkey writes PEM, while PrivateKey::from_pkcs8 is given DER; -nocrypt keeps the key
    // unencrypted, so no passphrase is asked for.
    must({"pkcs8", "-topk8", "-nocrypt", "-in", m.pem.string(), "-outform", "DER", "-out",
          m.der.string()});
    m.pkcs8 = read(m.der);
    return m;
}

// Must run after make, whose PEM key it signs with. The certificate is self-signed, so it is its
// own issuer and can also serve as the trust anchor of a verification.
void certify(const dovel_testing::TempDir& dir, Made& m) {
    must({"req", "-x509", "-new", "-key", m.pem.string(), "-subj", "/CN=" + m.label + "/O=Dovel",
          "-days", "30", "-out", m.cert_pem.string()});
    const fs::path der = dir / (m.label + ".crt.der");
    must({"x509", "-in", m.cert_pem.string(), "-outform", "DER", "-out", der.string()});
    auto c = x509::Certificate::parse(read(der));
    // On a parse failure this returns before the assignment and m.cert stays a default
    // certificate.
    ASSERT_TRUE(c) << c.error().message();
    m.cert = *c;
}

// More than two primes gives a multi-prime key. Each prime is then shorter: 8192 bits over 5
// primes is about 1638 bits each, against 4096 with two, which makes generation much quicker.
std::vector<std::string> rsa_args(int bits, int primes = 2) {
    return {"-algorithm", "RSA", "-pkeyopt", fmt::format("rsa_keygen_bits:{}", bits), "-pkeyopt",
            fmt::format("rsa_keygen_primes:{}", primes)};
}

std::vector<std::string> ec_args(const std::string& curve) {
    return {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + curve};
}

// The generator is seeded with a fixed number, so a test sees the same bytes on each run. Each
// character takes the low 8 bits of one generator output, so zero bytes and line ends occur as
// well.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// The view borrows the string's storage, so the string must outlive it and stay unchanged
// meanwhile.
View view_of(const std::string& s) {
    return View(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// P-384 keys are paired with SHA-384; RSA keys of every size and P-256 fall to SHA-256.
DigestAlg digest_for(const PrivateKey& k) {
    return k.public_key().kind() == keys::PublicKey::Kind::P384 ? DigestAlg::Sha384
                                                                : DigestAlg::Sha256;
}

TEST(KeysAgainstOpenSsl, OpenSslKeysLoadAndSignWhatItVerifies) {
    if (!have_openssl()) GTEST_SKIP() << "openssl is missing";
    dovel_testing::TempDir dir;
    const std::string message = random_bytes(100'000, 7);
    const fs::path msg = dir / "msg";
    write(msg, view_of(message));
    std::vector<Made> made;
    // The RSA keys after the first have three, four and five primes, so loading and signing are
    // also tried on keys with more than the usual two.
    made.push_back(make(dir, "rsa2048", rsa_args(2048)));
    made.push_back(make(dir, "rsa3072", rsa_args(3072, 3)));
    made.push_back(make(dir, "rsa4096", rsa_args(4096, 4)));
    made.push_back(make(dir, "rsa8192", rsa_args(8192, 5)));
    made.push_back(make(dir, "p256", ec_args("P-256")));
    made.push_back(make(dir, "p384", ec_args("P-384")));
    std::size_t verified = 0, signatures = 0;
    for (const Made& m : made) {
        SCOPED_TRACE(m.label);
        auto k = PrivateKey::from_pkcs8(m.pkcs8);
        ASSERT_TRUE(k) << k.error().message();
        // The key must give back the very bytes it was loaded from, not an equivalent encoding.
        EXPECT_EQ(Bytes(k->pkcs8().begin(), k->pkcs8().end()), m.pkcs8);
        // The public key is the one openssl derives.
        const fs::path pub = dir / (m.label + ".pub");
        must({"pkey", "-in", m.pem.string(), "-pubout", "-outform", "DER", "-out", pub.string()});
        EXPECT_EQ(k->public_key().spki(), read(pub));
        // Each key signs with all three hashes, not just the one that fits its size. P-256 with
        // SHA-512, for example, depends on cutting the 64-byte digest to its leftmost 32 bytes.
        // Six keys and three hashes make 18 signatures.
        for (auto [alg, flag] : {std::pair{DigestAlg(DigestAlg::Sha256), "-sha256"},
                                 std::pair{DigestAlg(DigestAlg::Sha384), "-sha384"},
                                 std::pair{DigestAlg(DigestAlg::Sha512), "-sha512"}}) {
            auto sig = k->sign(alg, view_of(message));
            ASSERT_TRUE(sig) << sig.error().message();
            const fs::path s = dir / "sig";
            write(s, *sig);
            ++signatures;
            // openssl hashes the message file itself, so acceptance confirms both the digest and
            // the signature. The checks below are EXPECT, so one refusal does not hide the results
            // of the remaining combinations.
            const auto run = openssl({"dgst", flag, "-verify", pub.string(), "-keyform", "DER",
                                      "-signature", s.string(), msg.string()});
            EXPECT_EQ(run.exit_code, 0) << alg.name() << "\n" << run.out << run.err;
            if (run.exit_code == 0) ++verified;
        }
    }
    EXPECT_EQ(verified, signatures);
    std::printf("openssl dgst -verify accepted %zu of %zu signatures\n", verified, signatures);
}

TEST(KeysAgainstOpenSsl, RefusedKinds) {
    if (!have_openssl()) GTEST_SKIP() << "openssl is missing";
    dovel_testing::TempDir dir;
    // Texts are compared whole, so the prefix matters too: a wrong RSA size counts as malformed
    // data, an unknown curve or algorithm as not supported. The 8200-bit key is only 8 bits longer
    // than the 8192-bit one the test above loads.
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {"rsa1024", rsa_args(1024), "malformed data: RSA private key: TooSmall"},
        {"rsa8200", rsa_args(8200, 5), "malformed data: RSA private key: TooLarge"},
        {"p521", ec_args("P-521"), "not supported: elliptic curve 1.3.132.0.35"},
        {"brainpool", ec_args("brainpoolP256r1"),
         "not supported: elliptic curve 1.3.36.3.3.2.8.1.1.7"},
        {"ed25519", {"-algorithm", "ED25519"}, "not supported: private key algorithm 1.3.101.112"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Made m = make(dir, c.label, c.args);
        auto k = PrivateKey::from_pkcs8(m.pkcs8);
        ASSERT_FALSE(k);
        EXPECT_EQ(k.error().message(), c.text);
    }
}

TEST(KeysAgainstOpenSsl, GeneratedKeysPassItsCheck) {
    if (!have_openssl()) GTEST_SKIP() << "openssl is missing";
    dovel_testing::TempDir dir;
    // The results are stored unopened, so a failed generation is reported inside the loop under
    // its label.
    std::vector<std::pair<std::string, Result<PrivateKey>>> keys;
    keys.emplace_back("rsa2048", PrivateKey::generate_rsa(2048));
    keys.emplace_back("rsa4096", PrivateKey::generate_rsa(4096));
    keys.emplace_back("p256", PrivateKey::generate_p256());
    for (auto& [label, k] : keys) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(k) << k.error().message();
        const fs::path der = dir / (label + ".der");
        write(der, k->pkcs8());
        const auto run = openssl({"pkey", "-check", "-inform", "DER", "-in", der.string(), "-noout"});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        // The printed verdict is required as well as the exit code, so a run that ends normally
        // without calling the key valid still fails.
        EXPECT_NE(run.out.find("Key is valid"), std::string::npos) << run.out;
    }
}

// The attribute types `openssl cms -cmsout -print` shows inside signedAttrs.
std::vector<std::string> printed_signed_attrs(const std::string& out) {
    std::vector<std::string> types;
    const auto start = out.find("signedAttrs:");
    // The signature algorithm follows the signed attributes in a SignerInfo, so stopping there
    // keeps unsigned attributes, such as a time-stamp token, out of the list.
    const auto end = out.find("signatureAlgorithm:", start);
    if (start == std::string::npos) return types;
    for (auto at = out.find("object: ", start); at != std::string::npos && at < end;
         at = out.find("object: ", at + 1)) {
        // The name starts after the 8 characters of "object: " and ends at the next space or line
        // end. For "object: contentType (" found at 0, eol is 19 and the 11 characters from 8 are
        // taken.
        const auto eol = out.find_first_of(" \n", at + 8);
        types.push_back(out.substr(at + 8, eol - at - 8));
    }
    return types;
}

TEST(CmsAgainstOpenSsl, BuiltSignaturesVerify) {
    if (!have_openssl()) GTEST_SKIP() << "openssl is missing";
    dovel_testing::TempDir dir;
    std::vector<Made> made;
    made.push_back(make(dir, "rsa2048", rsa_args(2048)));
    made.push_back(make(dir, "rsa3072", rsa_args(3072)));
    made.push_back(make(dir, "rsa4096", rsa_args(4096)));
    made.push_back(make(dir, "p256", ec_args("P-256")));
    made.push_back(make(dir, "p384", ec_args("P-384")));
    for (Made& m : made) certify(dir, m);
    std::size_t built = 0, accepted = 0;
    unsigned seed = 1;
    for (const Made& m : made) {
        auto k = PrivateKey::from_pkcs8(m.pkcs8);
        ASSERT_TRUE(k);
        // Each key is tried without and with an added token, ten signatures in all. The second
        // round shows that attach_timestamp_token leaves the signature and its signed attributes
        // intact.
        for (bool stamped : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{}", m.label, stamped ? " with a token" : ""));
            // The seed advances each round, so every signature is over a different 1,048,576-byte
            // message although the files are reused; a leftover signature would not verify.
            const std::string message = random_bytes(1 << 20, seed++);
            const fs::path msg = dir / "msg";
            write(msg, view_of(message));
            const DigestAlg alg = digest_for(*k);
            // The chain repeats the signer's certificate on purpose of the call: build has to
            // leave out the second copy.
            const std::vector<x509::Certificate> chain = {m.cert};
            // Only the digest is handed over and no content is encapsulated, so openssl needs the
            // message through -content below.
            auto cms = build(*k, m.cert, chain, kIdData, alg.digest({view_of(message)}),
                             std::nullopt, alg);
            ASSERT_TRUE(cms) << cms.error().message();
            if (stamped) {
                // Any ContentInfo stands in for a token: nothing reads it here.
                auto with = attach_timestamp_token(*cms, *cms);
                ASSERT_TRUE(with) << with.error().message();
                cms = with;
            }
            const fs::path sig = dir / "sig.der";
            write(sig, *cms);
            ++built;
            // -binary keeps openssl from translating line ends, which would change the digest of
            // random bytes. The self-signed certificate is given as its own authority, and
            // -purpose any asks for no particular certificate usage.
            const auto run = openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in",
                                      sig.string(), "-content", msg.string(), "-CAfile",
                                      m.cert_pem.string(), "-purpose", "any", "-out", "/dev/null"});
            EXPECT_EQ(run.exit_code, 0) << run.err;
            if (run.exit_code == 0) ++accepted;
            const auto print = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in",
                                        sig.string(), "-noout"});
            EXPECT_EQ(print.exit_code, 0) << print.err;
            // The comparison is exact in number and order, so an additional signed attribute, such
            // as a signing time, fails it. It holds for the stamped round too, because the token
            // is unsigned.
            EXPECT_EQ(printed_signed_attrs(print.out),
                      (std::vector<std::string>{"contentType", "messageDigest",
                                                "id-smime-aa-signingCertificateV2"}))
                << print.out;
        }
    }
    EXPECT_EQ(accepted, built);
    std::printf("openssl cms -verify accepted %zu of %zu built signatures\n", accepted, built);
}

TEST(CmsAgainstOpenSsl, OpenSslSignaturesReadAndVerify) {
    if (!have_openssl()) GTEST_SKIP() << "openssl is missing";
    dovel_testing::TempDir dir;
    std::vector<Made> made;
    made.push_back(make(dir, "rsa2048", rsa_args(2048)));
    made.push_back(make(dir, "p256", ec_args("P-256")));
    for (Made& m : made) certify(dir, m);
    const std::string message = random_bytes(50'000, 99);
    const fs::path msg = dir / "msg";
    write(msg, view_of(message));

    struct Variant {
        // The label is more than a name: the checks below search it for "stream", "nodetach" and
        // "noattr" to decide what to expect. A new variant using those options must carry the
        // matching words.
        std::string label;
        std::vector<std::string> args;
        // The digest the parsed SignerInfo must name; it does not choose openssl's digest, which
        // follows from args.
        DigestAlg alg = DigestAlg::Sha256;
        // PSS is an RSA padding, so these variants are skipped for the P-256 key. That leaves 12
        // variants for RSA and 10 for P-256, 22 signatures in all.
        bool rsa_only = false;
    };
    std::vector<Variant> variants = {
        {"default", {}, DigestAlg::Sha256},
        {"noattr", {"-noattr"}, DigestAlg::Sha256},
        {"nodetach", {"-nodetach"}, DigestAlg::Sha256},
        {"stream", {"-stream"}, DigestAlg::Sha256},
        {"nodetach stream", {"-nodetach", "-stream"}, DigestAlg::Sha256},
        {"pss", {"-keyopt", "rsa_padding_mode:pss"}, DigestAlg::Sha256, true},
        {"pss noattr", {"-noattr", "-keyopt", "rsa_padding_mode:pss"}, DigestAlg::Sha256, true},
        {"sha1", {"-md", "sha1"}, DigestAlg::Sha1},
        {"sha224", {"-md", "sha224"}, DigestAlg::Sha224},
        {"sha384", {"-md", "sha384"}, DigestAlg::Sha384},
        {"sha512", {"-md", "sha512"}, DigestAlg::Sha512},
        {"sha1 noattr", {"-md", "sha1", "-noattr"}, DigestAlg::Sha1},
    };
    std::size_t tried = 0, verified = 0;
    for (const Made& m : made) {
        for (const Variant& v : variants) {
            if (v.rsa_only && m.label != "rsa2048") continue;
            SCOPED_TRACE(fmt::format("{} {}", m.label, v.label));
            const fs::path sig = dir / "sig.der";
            std::vector<std::string> args = {"cms", "-sign", "-binary", "-in", msg.string(),
                                             "-signer", m.cert_pem.string(), "-inkey",
                                             m.pem.string(), "-outform", "DER", "-out",
                                             sig.string()};
            args.insert(args.end(), v.args.begin(), v.args.end());
            must(args);
            const Bytes der = read(sig);
            auto sd = SignedData::parse(der);
            ASSERT_TRUE(sd) << sd.error().message();
            ++tried;
            // The BER note exactly when the outer length is indefinite.
            const bool outer_ber = der.size() > 1 && der[1] == 0x80;
            // Byte 1 is the first length octet after the tag. 0x80 means an indefinite length,
            // while a value such as 0x82 announces two octets holding a definite one.
            EXPECT_EQ(std::count(sd->notes.begin(), sd->notes.end(), kNoteBer), outer_ber ? 1 : 0);
            EXPECT_EQ(outer_ber, v.label.find("stream") != std::string::npos);
            // openssl -stream with DER output encapsulates the content too.
            const bool attached = v.label.find("nodetach") != std::string::npos ||
                                  v.label.find("stream") != std::string::npos;
            EXPECT_EQ(sd->content.has_value(), attached);
            if (attached) {
                // A streamed content can arrive in several segments; equality with the whole
                // message shows they were joined in order without their headers.
                EXPECT_EQ(*sd->content, Bytes(view_of(message).begin(), view_of(message).end()));
            }
            EXPECT_EQ(sd->content_type, kIdData);
            EXPECT_EQ(sd->signer.digest_alg, v.alg);
            // The pointer refers to an element of sd->certificates, so sd has to stay alive and
            // unchanged while signer is used.
            const x509::Certificate* signer = sd->signer_certificate();
            ASSERT_NE(signer, nullptr);
            EXPECT_EQ(*signer, m.cert);
            const DigestAlg alg = sd->signer.digest_alg;
            const Bytes digest = alg.digest({view_of(message)});
            const bool with_attrs = v.label.find("noattr") == std::string::npos;
            EXPECT_EQ(sd->signer.signed_attrs.has_value(), with_attrs);
            if (with_attrs) {
                // parse does not compare this digest, and with signed attributes the verification
                // below does not use the one passed in. This line is therefore what ties the
                // signature to the message.
                EXPECT_EQ(sd->signer.signed_attrs->message_digest, digest);
                EXPECT_EQ(sd->signer.signed_attrs->content_type, std::string(kIdData));
                EXPECT_TRUE(sd->signer.signed_attrs->signing_time);
            }
            keys::Notes notes;
            auto ok = sd->verify_signature_noting(signer->public_key, digest, notes);
            ASSERT_TRUE(ok) << ok.error().message();
            EXPECT_TRUE(*ok);
            if (*ok) ++verified;
            // SHA-1 must verify and leave exactly one note; the other hashes, SHA-224 included,
            // must leave none.
            const keys::Notes want = alg == DigestAlg::Sha1 ? keys::Notes{std::string(kNoteSha1)}
                                                            : keys::Notes{};
            EXPECT_EQ(notes, want);
            // Another digest does not verify without signed attributes.
            if (!with_attrs) {
                // One flipped bit is enough to make the digest another one. The check is limited
                // to signatures without signed attributes because only there does the digest
                // argument take part, and the answer is false, not an error.
                Bytes wrong = digest;
                wrong[0] ^= 1;
                EXPECT_FALSE(sd->verify_signature(signer->public_key, wrong).value());
            }
        }
    }
    EXPECT_EQ(verified, tried);
    std::printf("%zu of %zu openssl signatures verified\n", verified, tried);

    // openssl 3.0's CMS cannot sign with Ed25519: its signature over signed
    // attributes written here is made with `openssl pkeyutl`.
    Made ed = make(dir, "ed25519", {"-algorithm", "ED25519"});
    certify(dir, ed);
    // The set is kept under its SET tag 0x31, since that is the form a signature covers. The
    // digest is SHA-512, matching the digest algorithm written into the SignerInfo below.
    const Bytes attrs_set = der::set_of(
        {View(attribute(kAttrContentType, der::oid(kIdData))),
         View(attribute(kAttrMessageDigest,
                        der::tlv(0x04, DigestAlg(DigestAlg::Sha512).digest({view_of(message)}))))});
    write(dir / "attrs", attrs_set);
    // -rawin passes the attributes themselves to the signer: Ed25519 takes the whole message and
    // not a digest made beforehand.
    must({"pkeyutl", "-sign", "-rawin", "-inkey", ed.pem.string(), "-in", (dir / "attrs").string(),
          "-out", (dir / "edsig").string()});
    const Bytes edsig = read(dir / "edsig");
    // Assembles a ContentInfo by hand around a given signature, so that the same signature can be
    // placed with or without attributes, and also in a damaged form.
    auto ed_cms = [&](bool with_attrs, View signature) {
        Bytes a0 = attrs_set;
        // Only the copy is retagged to [0]; attrs_set keeps the SET tag for the next call.
        a0[0] = 0xA0;
        const Bytes v1 = der::uint(testing::hex("01"));
        const Bytes sid = der::seq({View(ed.cert.issuer.der), View(der::uint(ed.cert.serial))});
        const Bytes dalg = der::algorithm(DigestAlg(DigestAlg::Sha512).oid(), std::nullopt);
        const Bytes salg = der::algorithm(keys::kEd25519, std::nullopt);
        const Bytes sig = der::tlv(0x04, signature);
        // Without attributes the field is left out entirely, so the signature algorithm follows
        // the digest algorithm directly.
        const Bytes si = with_attrs ? der::seq({View(v1), View(sid), View(dalg), View(a0), View(salg), View(sig)})
                                    : der::seq({View(v1), View(sid), View(dalg), View(salg), View(sig)});
        const Bytes sd = der::seq({View(v1), View(der::set_of({View(dalg)})),
                                   View(der::seq({View(der::oid(kIdData))})),
                                   View(der::tlv(0xA0, ed.cert.der)), View(der::set_of({View(si)}))});
        return der::seq({View(der::oid(kIdSignedData)), View(der::tlv(0xA0, sd))});
    };
    {
        auto sd = SignedData::parse(ed_cms(true, edsig));
        ASSERT_TRUE(sd) << sd.error().message();
        ASSERT_NE(sd->signer_certificate(), nullptr);
        keys::Notes notes;
        // The digest argument is empty, yet the signature verifies, because with signed attributes
        // the signature covers their encoding.
        EXPECT_TRUE(sd->verify_signature_noting(sd->signer_certificate()->public_key, {}, notes).value());
        EXPECT_TRUE(notes.empty());
        Bytes flipped = edsig;
        // The signature is an opaque OCTET STRING to the reader, so the damaged one still parses
        // and the change shows only as a false verification.
        flipped[10] ^= 4;
        auto bad = SignedData::parse(ed_cms(true, flipped));
        ASSERT_TRUE(bad);
        EXPECT_FALSE(bad->verify_signature(ed.cert.public_key, {}).value());
        auto bare = SignedData::parse(ed_cms(false, edsig));
        ASSERT_TRUE(bare);
        auto refused = bare->verify_signature(ed.cert.public_key, {});
        // Without attributes only a digest of the content is at hand, while Ed25519 needs the
        // content itself. The answer is thus an Unsupported error, which callers can tell apart
        // from a signature that does not match.
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), SignError::Kind::Unsupported);
    }

    // A certificates-only bundle.
    const fs::path p7 = dir / "bundle.p7b";
    std::vector<std::string> args = {"crl2pkcs7", "-nocrl", "-outform", "DER", "-out", p7.string()};
    // -certfile is repeated once per certificate. Only the RSA and P-256 certificates go in, as
    // the Ed25519 one is not part of made.
    for (const Made& m : made) args.insert(args.end(), {"-certfile", m.cert_pem.string()});
    must(args);
    auto bundle = certificate_bundle(read(p7));
    ASSERT_TRUE(bundle) << bundle.error().message();
    ASSERT_EQ(bundle->size(), made.size());
    // Comparing by index requires the bundle to keep the order in which the certificates were
    // given.
    for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ((*bundle)[i], made[i].cert);
}

}  // namespace
}  // namespace dovel_sign::cms::openssl_tests
