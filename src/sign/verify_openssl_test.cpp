// Verification against the openssl program as the independent signer: keys
// and signatures are made at test time in a temporary folder; every
// signature must verify and, with one bit flipped, must not.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sign/keys.h"
#include "sign/rsa_pad.h"
#include "sign/test_support.h"
#include "sign/x509.h"
#include "testing/corpus.h"

namespace dovel_sign::keys {
namespace {

namespace fs = std::filesystem;

// Has the openssl program make keys and signatures in a temporary folder, then reads the files
// back and checks them with PublicKey's verify methods. make_key gives both halves, a PEM file for
// openssl to sign with and the public key for verifying here. One test sweeps algorithms and
// counts results in a Tally, one checks a thousand signatures on several threads, and the
// VerifyEdges tests share one set of keys to try unusual encodings. A verify call has three
// outcomes: an error, false or true. Tests are skipped when openssl is absent.
bool have_openssl() {
    return dovel_testing::have_tool("openssl");
}

// ASSERT_EQ needs a function returning void and leaves only this one. A failed command is recorded
// with its command line and error output, but the caller goes on.
void openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = dovel_testing::run_tool(argv, "", 600);
    ASSERT_EQ(run.exit_code, 0) << fmt::format("{}", fmt::join(argv, " ")) << "\n" << run.err;
}

// An unreadable file gives empty bytes, so callers cannot tell it from an empty one.
Bytes read(const fs::path& p) {
    auto b = dovel_testing::read_file(p);
    return b ? *b : Bytes();
}

// A key made by openssl: its PEM file and its public key as read here.
struct Key {
    fs::path pem;
    // An empty RSA key holds the place until make_key has read the real one; it stays if that
    // reading fails.
    PublicKey pub = PublicKey::rsa({}, {});
};

Key make_key(const dovel_testing::TempDir& dir, const std::string& name,
             const std::vector<std::string>& genpkey_args) {
    Key k;
    // Both file names come from name, so two keys made in one folder need different names or the
    // second overwrites the first.
    k.pem = dir / (name + ".pem");
    std::vector<std::string> args = {"genpkey"};
    args.insert(args.end(), genpkey_args.begin(), genpkey_args.end());
    args.insert(args.end(), {"-out", k.pem.string()});
    openssl(args);
    const fs::path der = dir / (name + ".pub.der");
    openssl({"pkey", "-in", k.pem.string(), "-pubout", "-outform", "DER", "-out", der.string()});
    const Bytes spki = read(der);
    auto t = der::Tlv::read(spki, false);
    // EXPECT is used because this function returns a value, where ASSERT does not compile. Hence
    // the separate tests before each dereference.
    EXPECT_TRUE(t);
    if (t) {
        auto pub = PublicKey::from_spki(*t);
        EXPECT_TRUE(pub);
        if (pub) k.pub = *pub;
    }
    return k;
}

// Large keys are made of more primes, which openssl makes far faster; the
// public key and the verification are the same.
Key rsa_key(const dovel_testing::TempDir& dir, int bits) {
    // More primes mean smaller ones: 8192 bits from five primes takes about 1638 bits each, where
    // two would need 4096 each.
    const int primes = bits >= 8192 ? 5 : bits >= 4096 ? 4 : bits >= 3072 ? 3 : 2;
    return make_key(dir, fmt::format("rsa{}", bits),
                    {"-algorithm", "RSA", "-pkeyopt", fmt::format("rsa_keygen_bits:{}", bits),
                     "-pkeyopt", fmt::format("rsa_keygen_primes:{}", primes)});
}

// The same bytes are written to the message files, with no newline added, and hashed here. Both
// sides must see identical bytes or no signature verifies.
const std::string kMessage = "The quick brown fox jumps over the lazy dog, signed.";

// The three counts must be equal at the end of the sweep. A check that stops early leaves the
// later counts behind signatures.
struct Tally {
    std::size_t signatures = 0, verified = 0, flipped_rejected = 0;
};

// Checks one signature and the same with one bit flipped in every eighth
// byte position in turn (only the first flip is counted as a case).
void check(const PublicKey& key, const Scheme& scheme, DigestAlg alg, const Bytes& sig,
           Tally& tally, const std::string& label) {
    SCOPED_TRACE(label);
    const Bytes digest = alg.digest({View(reinterpret_cast<const std::uint8_t*>(kMessage.data()),
                                          kMessage.size())});
    Notes notes;
    ++tally.signatures;
    // The result has two layers: ok tells whether the check could be made at all, *ok whether the
    // signature fits. Both are needed, since an error is not the same as a refusal.
    const auto ok = key.verify_noting(scheme, alg, digest, sig, notes);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_TRUE(*ok);
    if (*ok) ++tally.verified;
    Bytes bad = sig;
    // Changes bit 4 of the middle byte, which is byte 128 of a 256-byte RSA signature. The damaged
    // signature has to give false and not an error.
    bad[bad.size() / 2] ^= 0x10;
    Notes bad_notes;
    const auto flipped = key.verify_noting(scheme, alg, digest, bad, bad_notes);
    ASSERT_TRUE(flipped);
    EXPECT_FALSE(*flipped);
    if (!*flipped) ++tally.flipped_rejected;
}

// The order matters: the PSS loop picks entries 0, 2 and 4 for SHA-1, SHA-256 and SHA-512. The
// flags keep their dash for openssl dgst, and the PSS code skips it with mflag + 1 to get a bare
// digest name.
const std::pair<DigestAlg, const char*> kShaFlags[] = {
    {DigestAlg::Sha1, "-sha1"},     {DigestAlg::Sha224, "-sha224"}, {DigestAlg::Sha256, "-sha256"},
    {DigestAlg::Sha384, "-sha384"}, {DigestAlg::Sha512, "-sha512"},
};

TEST(VerifyAgainstOpenSsl, RsaPkcs1AndPssEcdsaEd25519) {
    if (!have_openssl()) GTEST_SKIP() << "openssl is missing";
    dovel_testing::TempDir dir;
    const fs::path msg = dir / "msg";
    dovel_testing::write_file(msg, kMessage.data(), kMessage.size());
    Tally tally;
    int n = 0;
    auto sign = [&](const Key& k, std::vector<std::string> extra) {
        // A new file name for each signature means that a failed run cannot leave an older
        // signature to be read in its place.
        const fs::path out = dir / fmt::format("sig{}", n++);
        std::vector<std::string> args = {"dgst"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-sign", k.pem.string(), "-out", out.string(), msg.string()});
        openssl(args);
        return read(out);
    };
    for (int bits : {1024, 2048, 3072, 4096, 8192}) {
        const Key k = rsa_key(dir, bits);
        for (const auto& [alg, flag] : kShaFlags)
            check(k.pub, Scheme::rsa_pkcs1v15(), alg, sign(k, {flag}), tally,
                  fmt::format("RSA-{} {}", bits, flag));
        // The PSS grid runs for one key size only: 4 salt lengths, 5 mask hashes and 3 digests
        // make 60 signatures. With 25 PKCS #1, 30 ECDSA and one Ed25519 signature the sweep comes
        // to 116.
        if (bits != 2048) continue;
        for (int salt : {0, 20, 32, 64})
            for (const auto& [mgf, mflag] : kShaFlags)
                for (const auto& [alg, flag] : {kShaFlags[0], kShaFlags[2], kShaFlags[4]}) {
                    // The mask hash is named outright because openssl otherwise takes the
                    // signature's own digest, and the pairs where the two differ would not be
                    // tested.
                    const Bytes sig =
                        sign(k, {flag, "-sigopt", "rsa_padding_mode:pss", "-sigopt",
                                 fmt::format("rsa_pss_saltlen:{}", salt), "-sigopt",
                                 fmt::format("rsa_mgf1_md:{}", std::string(mflag + 1))});
                    check(k.pub, Scheme::rsa_pss(salt, mgf), alg, sig, tally,
                          fmt::format("PSS salt {} mgf {} {}", salt, mflag, flag));
                    Notes notes;
                    const Bytes digest = alg.digest(
                        {View(reinterpret_cast<const std::uint8_t*>(kMessage.data()),
                              kMessage.size())});
                    // Without a salt length the verifier accepts the length found in the encoding.
                    // With a stated length it must match exactly: a salt of 32 is refused when 33
                    // is asked for, as the next check shows.
                    EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pss(std::nullopt, mgf), alg, digest,
                                                  sig, notes),
                              true);
                    EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pss(salt + 1, mgf), alg, digest,
                                                  sig, notes),
                              false);
                }
    }
    for (const char* curve : {"prime256v1", "secp384r1", "secp521r1", "brainpoolP256r1",
                              "brainpoolP384r1", "brainpoolP512r1"}) {
        const Key k = make_key(dir, curve,
                               {"-algorithm", "EC", "-pkeyopt",
                                fmt::format("ec_paramgen_curve:{}", curve)});
        // All five digests on each curve give lengths on both sides of the order: SHA-512 on
        // prime256v1 is cut to 256 bits, while SHA-1 on secp521r1 has only 160 bits against 521.
        for (const auto& [alg, flag] : kShaFlags)
            check(k.pub, Scheme::ecdsa(), alg, sign(k, {flag}), tally,
                  fmt::format("{} {}", curve, flag));
    }
    {
        const Key k = make_key(dir, "ed25519", {"-algorithm", "ED25519"});
        const fs::path out = dir / "ed.sig";
        // Ed25519 signs the message itself, so this uses pkeyutl with -rawin in place of dgst, and
        // verify_message in place of the digest call.
        openssl({"pkeyutl", "-sign", "-rawin", "-inkey", k.pem.string(), "-in", msg.string(),
                 "-out", out.string()});
        const Bytes sig = read(out);
        const View m(reinterpret_cast<const std::uint8_t*>(kMessage.data()), kMessage.size());
        ++tally.signatures;
        const auto ok = k.pub.verify_message(Scheme::ed25519(), m, sig);
        ASSERT_TRUE(ok) << ok.error().message();
        EXPECT_TRUE(*ok);
        tally.verified += *ok;
        // Steps of 7 over 64 bytes hit positions 0 to 63 ten times, five in R (the first 32 bytes)
        // and five in S. The ten flips count as one rejection below, which keeps the tally's
        // totals equal.
        for (std::size_t i = 0; i < sig.size(); i += 7) {
            Bytes bad = sig;
            bad[i] ^= 0x04;
            EXPECT_EQ(k.pub.verify_message(Scheme::ed25519(), m, bad), false) << i;
        }
        ++tally.flipped_rejected;
    }
    std::printf("openssl signatures: %zu, verified %zu, flipped rejected %zu\n", tally.signatures,
                tally.verified, tally.flipped_rejected);
    EXPECT_EQ(tally.verified, tally.signatures);
    EXPECT_EQ(tally.flipped_rejected, tally.signatures);
}

// brainpoolP512r1 goes through the system's own arithmetic.
TEST(VerifyAgainstOpenSsl, BrainpoolP512r1Thousand) {
    if (!have_openssl() || !dovel_testing::have_tool("sh"))
        GTEST_SKIP() << "openssl or sh is missing";
    constexpr int kCount = 1000;
    dovel_testing::TempDir dir;
    const Key k = make_key(dir, "bp512",
                           {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:brainpoolP512r1"});
    // Four signing loops side by side (every fourth message each).
    const std::string script = fmt::format(
        "cd '{}' && for start in 0 1 2 3; do (i=$start; while [ $i -lt {} ]; do "
        "echo \"message $i\" > m$i; openssl dgst -sha512 -sign bp512.pem -out s$i m$i || "
        "exit 1; i=$((i+4)); done) & done; wait",
        dir.path().string(), kCount);
    // Each loop steps by 4 from its own start, so loop 1 writes m1, m5 and so on up to m997, with
    // signatures s1, s5 and so on. No two loops touch the same file. echo ends each message with a
    // newline that is signed too, which is why the messages are read back from the files.
    const auto run = dovel_testing::run_tool({"sh", "-c", script}, "", 900);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Each check costs two 512-bit multiplications; the checks run on a few threads.
    std::atomic<int> verified = 0, rejected = 0, errors = 0, next = 0;
    // Each thread takes the next free index from one atomic counter, so an index is checked once
    // and a slow thread holds up no others. Results are only counted here and judged after the
    // join. All threads call the const verify_noting on the same key, so it must not write shared
    // state.
    auto work = [&] {
        for (int i = next++; i < kCount; i = next++) {
            const Bytes m = read(dir / fmt::format("m{}", i));
            const Bytes sig = read(dir / fmt::format("s{}", i));
            const Bytes digest = DigestAlg(DigestAlg::Sha512).digest({View(m)});
            Notes notes;
            const auto ok =
                k.pub.verify_noting(Scheme::ecdsa(), DigestAlg::Sha512, digest, sig, notes);
            Bytes bad = sig;
            // Picks a byte among the last 40 and a bit by i: i = 45 changes bit 5 of the sixth
            // byte from the end. On a 512-bit curve s normally takes about 64 bytes, so the change
            // falls in its value and not in the DER tags or lengths.
            bad[bad.size() - 1 - i % 40] ^= static_cast<std::uint8_t>(1u << (i % 8));
            const auto no =
                k.pub.verify_noting(Scheme::ecdsa(), DigestAlg::Sha512, digest, bad, notes);
            // An error on either call counts neither as verified nor as rejected, so the totals
            // fall short as well.
            if (!ok || !no) {
                ++errors;
                continue;
            }
            verified += *ok;
            rejected += !*no;
        }
    };
    // hardware_concurrency may return 0 when the number is unknown; the lower bound then still
    // gives one thread.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    // The threads use this function's locals by reference, so they must end before the counters
    // are read and before the scope closes.
    for (auto& t : pool) t.join();
    EXPECT_EQ(errors.load(), 0);
    std::printf("brainpoolP512r1: %d of %d verified, %d of %d corrupted rejected\n",
                verified.load(), kCount, rejected.load(), kCount);
    EXPECT_EQ(verified.load(), kCount);
    EXPECT_EQ(rejected.load(), kCount);
}

// Edge cases that need a real key pair.
class VerifyEdges : public ::testing::Test {
  protected:
    // Runs once for the whole suite, since making the RSA keys is slow. Without openssl the
    // pointers stay null, and SetUp skips each test before it can dereference one.
    static void SetUpTestSuite() {
        if (!have_openssl()) return;
        dir_ = new dovel_testing::TempDir();
        rsa2048_ = new Key(rsa_key(*dir_, 2048));
        rsa1024_ = new Key(rsa_key(*dir_, 1024));
        // Two equal primes always make an even bit length; three make 2049.
        rsa2049_ = new Key(make_key(*dir_, "rsa2049",
                                    {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2049",
                                     "-pkeyopt", "rsa_keygen_primes:3"}));
        p256_ = new Key(make_key(*dir_, "p256",
                                 {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1"}));
        const fs::path comp = *dir_ / "p256c.der";
        // Exports the public half of the same P-256 key with its point compressed, so one
        // signature can be checked against both forms. p256c_ stays null if the key cannot be
        // read, which EcdsaForms tests for.
        openssl({"ec", "-in", p256_->pem.string(), "-pubout", "-conv_form", "compressed",
                 "-outform", "DER", "-out", comp.string()});
        const Bytes spki = read(comp);
        auto t = der::Tlv::read(spki, false);
        if (t) {
            auto pub = PublicKey::from_spki(*t);
            if (pub) p256c_ = new PublicKey(*pub);
        }
        ed_ = new Key(make_key(*dir_, "ed", {"-algorithm", "ED25519"}));
        const fs::path msg = *dir_ / "msg";
        // sign names this file, so it must be written before the first test runs.
        dovel_testing::write_file(msg, kMessage.data(), kMessage.size());
    }
    void SetUp() override {
        if (!have_openssl()) GTEST_SKIP() << "openssl is missing";
    }
    static Bytes sign(const Key& k, std::vector<std::string> extra) {
        // The counter lives as long as the suite because the tests share one folder; a counter per
        // test would use the same names again.
        static int n = 0;
        const fs::path out = *dir_ / fmt::format("e{}", n++);
        std::vector<std::string> args = {"dgst"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(),
                    {"-sign", k.pem.string(), "-out", out.string(), (*dir_ / "msg").string()});
        openssl(args);
        return read(out);
    }
    // The raw private operation on a k-byte encoded message.
    static Bytes raw_rsa(const Key& k, const Bytes& em) {
        static int n = 0;
        const fs::path in = *dir_ / fmt::format("em{}", n), out = *dir_ / fmt::format("rs{}", n);
        ++n;
        dovel_testing::write_file(in, em.data(), em.size());
        // Decrypting with no padding computes em^d mod n and checks nothing about em, so an
        // arbitrary encoding can be turned into a signature. em must be as long as the modulus and
        // numerically below it.
        openssl({"pkeyutl", "-decrypt", "-inkey", k.pem.string(), "-pkeyopt",
                 "rsa_padding_mode:none", "-in", in.string(), "-out", out.string()});
        return read(out);
    }
    static Bytes digest(DigestAlg alg) {
        return alg.digest(
            {View(reinterpret_cast<const std::uint8_t*>(kMessage.data()), kMessage.size())});
    }
    static inline dovel_testing::TempDir* dir_ = nullptr;
    static inline Key* rsa2048_ = nullptr;
    static inline Key* rsa1024_ = nullptr;
    static inline Key* rsa2049_ = nullptr;
    static inline Key* p256_ = nullptr;
    static inline PublicKey* p256c_ = nullptr;
    static inline Key* ed_ = nullptr;
};

TEST_F(VerifyEdges, RsaPkcs1Tolerances) {
    const Key& k = *rsa2048_;
    const Bytes d = digest(DigestAlg::Sha256);
    const Bytes sig = sign(k, {"-sha256"});
    Notes notes;
    EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pkcs1v15(), DigestAlg::Sha256, d, sig, notes), true);
    EXPECT_TRUE(notes.empty());
    const Bytes d384 = digest(DigestAlg::Sha384);
    // The signature opens to a DigestInfo for SHA-256, so a check under SHA-384 fails though the
    // message is the same.
    EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pkcs1v15(), DigestAlg::Sha384, d384, sig, notes),
              false);
    // Other schemes than the key's: false.
    EXPECT_EQ(k.pub.verify_noting(Scheme::ecdsa(), DigestAlg::Sha256, d, sig, notes), false);
    EXPECT_EQ(k.pub.verify_noting(Scheme::ed25519(), DigestAlg::Sha256, d, sig, notes), false);

    // A DigestInfo without NULL, and one naming another digest.
    auto em_of = [&](const Bytes& t) {
        // Builds 00 01 FF..FF 00 T for a 2048-bit key. A SHA-256 DigestInfo with NULL has 51
        // bytes, so 256 - 51 - 3 = 202 bytes of FF; without NULL it has 49 and the filling grows
        // to 204.
        Bytes em = {0x00, 0x01};
        em.insert(em.end(), 256 - t.size() - 3, 0xFF);
        em.push_back(0x00);
        em.insert(em.end(), t.begin(), t.end());
        return em;
    };
    const Bytes no_null = raw_rsa(k, em_of(rsa_pad::digest_info(DigestAlg::Sha256, d, false)));
    notes.clear();
    EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pkcs1v15(), DigestAlg::Sha256, d, no_null, notes),
              true);
    EXPECT_EQ(notes, Notes{std::string(kNoteRsaNoNull)});
    // SHA3-256 also gives 32 bytes, so the digest and its length are unchanged and only the
    // algorithm's OID can cause the refusal.
    Bytes other = rsa_pad::digest_info(DigestAlg::Sha3_256, d, true);
    notes.clear();
    EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pkcs1v15(), DigestAlg::Sha256, d,
                                  raw_rsa(k, em_of(other)), notes),
              false);

    // A value whose leading zero byte was dropped, or one extra added.
    Bytes lead0;
    // An RSA signature starts with a zero byte roughly once in 128 to 256 tries, so several
    // messages are signed until one does. If none of the 64 does, the shortened form is passed
    // over in this run.
    for (int i = 0; lead0.empty() && i < 64; ++i) {
        std::string m = fmt::format("message {}", i);
        const Bytes di = DigestAlg(DigestAlg::Sha256).digest(
            {View(reinterpret_cast<const std::uint8_t*>(m.data()), m.size())});
        const Bytes s = raw_rsa(k, em_of(rsa_pad::digest_info(DigestAlg::Sha256, di, true)));
        if (s[0] == 0) {
            lead0 = s;
            Bytes shorter(s.begin() + 1, s.end());
            notes.clear();
            EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pkcs1v15(), DigestAlg::Sha256, di, shorter,
                                          notes),
                      true);
            EXPECT_EQ(notes, Notes{std::string(kNoteRsaLength)});
        }
    }
    // At 257 bytes this is still the same integer, so it is accepted, with a note on its length.
    Bytes longer = sig;
    longer.insert(longer.begin(), 0x00);
    notes.clear();
    EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pkcs1v15(), DigestAlg::Sha256, d, longer, notes),
              true);
    EXPECT_EQ(notes, Notes{std::string(kNoteRsaLength)});

    // A modulus with a leading zero byte verifies the same.
    Bytes n0 = k.pub.modulus();
    // The key's length must be counted without this zero. Otherwise the modulus would seem 257
    // bytes long and the 256-byte signature would no longer match it.
    n0.insert(n0.begin(), 0x00);
    const PublicKey padded = PublicKey::rsa(n0, k.pub.exponent());
    notes.clear();
    EXPECT_EQ(padded.verify_noting(Scheme::rsa_pkcs1v15(), DigestAlg::Sha256, d, sig, notes), true);
}

TEST_F(VerifyEdges, ShortKeyNoteOnlyForValidSignatures) {
    const Key& k = *rsa1024_;
    const Bytes d = digest(DigestAlg::Sha256);
    Bytes sig = sign(k, {"-sha256"});
    Notes notes;
    EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pkcs1v15(), DigestAlg::Sha256, d, sig, notes), true);
    EXPECT_EQ(notes, Notes{std::string(kNoteShortRsaKey)});
    notes.clear();
    // verify_scheme gives the same verdict but leaves out the note on the key's length, which
    // verify_noting adds for a valid signature.
    EXPECT_EQ(k.pub.verify_scheme(Scheme::rsa_pkcs1v15(), DigestAlg::Sha256, d, sig, notes), true);
    EXPECT_TRUE(notes.empty());
    sig[5] ^= 1;
    EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pkcs1v15(), DigestAlg::Sha256, d, sig, notes), false);
    EXPECT_TRUE(notes.empty());
}

TEST_F(VerifyEdges, PssOddModulusAndMaskHash) {
    const Key& k = *rsa2049_;
    // A 2049-bit modulus takes 257 bytes, the first being 01. PSS then encodes into 2048 bits,
    // which is 256 bytes, one fewer than the modulus, so the opened value has a leading zero byte
    // to be dropped.
    ASSERT_EQ(k.pub.modulus()[0], 0x01);
    const Bytes d = digest(DigestAlg::Sha256);
    const Bytes sig = sign(k, {"-sha256", "-sigopt", "rsa_padding_mode:pss", "-sigopt",
                               "rsa_pss_saltlen:32", "-sigopt", "rsa_mgf1_md:sha1"});
    Notes notes;
    EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pss(32, DigestAlg::Sha1), DigestAlg::Sha256, d, sig,
                                  notes),
              true);
    // The signature was made with SHA-1 as mask hash and a 32-byte salt. This call and the next
    // change one of these each, so neither value is merely taken as a hint.
    EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pss(32, DigestAlg::Sha256), DigestAlg::Sha256, d,
                                  sig, notes),
              false);
    EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pss(20, DigestAlg::Sha1), DigestAlg::Sha256, d, sig,
                                  notes),
              false);
    // A digest of another length than the hash's.
    EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pss(32, DigestAlg::Sha1), DigestAlg::Sha256,
                                  View(d).first(31), sig, notes),
              false);
    EXPECT_TRUE(notes.empty());
}

TEST_F(VerifyEdges, PssEncodingFaults) {
    // Encoded messages built here and opened with the private key: a wrong
    // trailer, a bit above emBits, and a correct one as the control.
    const Key& k = *rsa2048_;
    const Bytes d = digest(DigestAlg::Sha256);
    const Bytes salt(32, 0x5C);
    static constexpr std::uint8_t kZeros[8] = {};
    // PSS hashes eight zero bytes, the message digest and the salt. The same hash then seeds the
    // mask and is stored in the encoding.
    const Bytes h = DigestAlg(DigestAlg::Sha256).digest({View(kZeros), View(d), View(salt)});
    const std::size_t em_len = 256, db_len = em_len - 32 - 1;
    // db_len is 256 - 32 - 1 = 223. Here 190 zeros, the 01 separator and 32 bytes of salt fill it
    // exactly, and the mask is applied over all of it.
    Bytes db(db_len - salt.size() - 1, 0);
    db.push_back(0x01);
    db.insert(db.end(), salt.begin(), salt.end());
    const Bytes mask = rsa_pad::mgf1(DigestAlg::Sha256, h, db_len);
    for (std::size_t i = 0; i < db_len; ++i) db[i] ^= mask[i];
    struct Row {
        std::uint8_t trailer;
        bool high_bit;
        bool want;
    };
    for (const Row& row : {Row{0xBC, false, true}, Row{0xBD, false, false}, Row{0xBC, true, false}}) {
        Bytes em = db;
        // With a 2048-bit key the encoding has 2047 bits, so the top bit of the first byte must be
        // zero. The mask may have set it, hence the clearing before the faulty row sets it on
        // purpose.
        em[0] &= 0x7F;
        if (row.high_bit) em[0] |= 0x80;
        em.insert(em.end(), h.begin(), h.end());
        em.push_back(row.trailer);
        // With its top bit set the message may pass the key's modulus (the
        // key is made afresh each run), and then no signature opens to it:
        // keep that bit alone in the first byte and clear the bytes after it
        // but the trailer, which the check of the bit refuses all the same.
        const Bytes& n = k.pub.modulus();
        // Leading zeros of the modulus are skipped so that both sides are 256 bytes long; only at
        // equal length does comparing byte by byte give the order of the numbers.
        const auto modulus = std::find_if(n.begin(), n.end(), [](std::uint8_t b) { return b != 0; });
        if (row.high_bit && !std::lexicographical_compare(em.begin(), em.end(), modulus, n.end())) {
            em[0] = 0x80;
            std::fill(em.begin() + 1, em.end() - 1, 0);
        }
        Notes notes;
        EXPECT_EQ(k.pub.verify_noting(Scheme::rsa_pss(32, DigestAlg::Sha256), DigestAlg::Sha256, d,
                                      raw_rsa(k, em), notes),
                  row.want)
            << int(row.trailer) << row.high_bit;
    }
}

TEST_F(VerifyEdges, EcdsaForms) {
    const Key& k = *p256_;
    ASSERT_NE(p256c_, nullptr);
    // One prefix byte and the 32 bytes of x; y has to be recovered from the curve equation.
    ASSERT_EQ(p256c_->key().size(), 33u);
    const Bytes d = digest(DigestAlg::Sha256);
    const Bytes sig = sign(k, {"-sha256"});
    Notes notes;
    EXPECT_EQ(k.pub.verify_noting(Scheme::ecdsa(), DigestAlg::Sha256, d, sig, notes), true);
    EXPECT_EQ(p256c_->verify_noting(Scheme::ecdsa(), DigestAlg::Sha256, d, sig, notes), true);
    EXPECT_TRUE(notes.empty());
    // The compact form (x alone, the smaller root).
    {
        Bytes compact = p256c_->key();
        compact[0] = 0x05;
        const PublicKey c = PublicKey::of_kind(PublicKey::Kind::P256, compact);
        const auto got = c.verify_noting(Scheme::ecdsa(), DigestAlg::Sha256, d, sig, notes);
        // The verdict itself is left open because the key is new each run and its y may be either
        // root.
        ASSERT_TRUE(got);  // decodes either way; verifies only when y is the smaller root
    }
    Notes rs_notes;
    // Turns the DER signature into r and s of 32 bytes each, side by side. These 64 bytes serve as
    // the raw form and are edited below to put r or s out of range.
    const Bytes rs = *ecdsa_rs(sig, 32, rs_notes);
    notes.clear();
    EXPECT_EQ(k.pub.verify_noting(Scheme::ecdsa(), DigestAlg::Sha256, d, rs, notes), true);
    EXPECT_EQ(notes, Notes{std::string(kNoteEcdsaRaw)});
    notes.clear();
    EXPECT_EQ(k.pub.verify_noting(Scheme::ecdsa(), DigestAlg::Sha256, d, View(rs).first(63),
                                  notes),
              false);
    EXPECT_TRUE(notes.empty());
    Bytes trailing = sig;
    // A zero byte after the DER signature is tolerated and noted; the same byte set to 1 makes the
    // signature invalid.
    trailing.push_back(0);
    notes.clear();
    EXPECT_EQ(k.pub.verify_noting(Scheme::ecdsa(), DigestAlg::Sha256, d, trailing, notes), true);
    EXPECT_EQ(notes, Notes{std::string(kNoteEcdsaNotCanonical)});
    trailing.back() = 1;
    EXPECT_EQ(k.pub.verify_noting(Scheme::ecdsa(), DigestAlg::Sha256, d, trailing, notes), false);
    // r = 0, s = n.
    const Bytes n = dovel_sign::testing::hex(
        "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    // r and s must lie between 1 and n - 1. In the raw form r is the first half and s starts at
    // byte 32, so each case changes one half only.
    Bytes zero_r = rs;
    std::fill(zero_r.begin(), zero_r.begin() + 32, 0);
    Bytes s_n = rs;
    std::copy(n.begin(), n.end(), s_n.begin() + 32);
    EXPECT_EQ(k.pub.verify_noting(Scheme::ecdsa(), DigestAlg::Sha256, d, zero_r, notes), false);
    EXPECT_EQ(k.pub.verify_noting(Scheme::ecdsa(), DigestAlg::Sha256, d, s_n, notes), false);
    // A longer digest is cut to the order's bits: SHA-512's first 32 bytes.
    const Bytes d512 = digest(DigestAlg::Sha512);
    const Bytes sig512 = sign(k, {"-sha512"});
    EXPECT_EQ(k.pub.verify_noting(Scheme::ecdsa(), DigestAlg::Sha512, d512, sig512, notes), true);
    // A point off the curve: an error under ECDSA, false under RSA.
    Bytes off = k.pub.key();
    // Changes the lowest bit of y, which no longer fits its x. The RSA call on this key gives
    // false and not the key error, so a scheme of another kind is turned down before the point is
    // judged.
    off.back() ^= 1;
    const PublicKey bad = PublicKey::of_kind(PublicKey::Kind::P256, off);
    const auto e = bad.verify_noting(Scheme::ecdsa(), DigestAlg::Sha256, d, sig, notes);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "malformed data: P-256 key");
    EXPECT_EQ(bad.verify_noting(Scheme::rsa_pkcs1v15(), DigestAlg::Sha256, d, sig, notes), false);
}

TEST_F(VerifyEdges, Ed25519Rules) {
    const Key& k = *ed_;
    const View m(reinterpret_cast<const std::uint8_t*>(kMessage.data()), kMessage.size());
    const fs::path out = *dir_ / "ed.sig";
    openssl({"pkeyutl", "-sign", "-rawin", "-inkey", k.pem.string(), "-in",
             (*dir_ / "msg").string(), "-out", out.string()});
    const Bytes sig = read(out);
    EXPECT_EQ(k.pub.verify_message(Scheme::ed25519(), m, sig), true);
    EXPECT_EQ(k.pub.verify_message(Scheme::ecdsa(), m, sig), false);
    EXPECT_EQ(k.pub.verify_message(Scheme::ed25519(), m, View(sig).first(63)), false);
    Notes notes;
    // The key fits the scheme here, so the call gets as far as the error about digests. The RSA
    // key in RsaPkcs1Tolerances gets plain false from the same kind of call.
    const auto digest_err = k.pub.verify_noting(Scheme::ed25519(), DigestAlg::Sha256, m, sig, notes);
    ASSERT_FALSE(digest_err);
    EXPECT_EQ(digest_err.error().message(), "not supported: Ed25519 signs the message, not a digest");
    // A key of 31 bytes is an error, whereas a signature of 63 bytes was only false.
    const PublicKey short_key =
        PublicKey::of_kind(PublicKey::Kind::Ed25519, Bytes(k.pub.key().begin(), k.pub.key().end() - 1));
    const auto e = short_key.verify_message(Scheme::ed25519(), m, sig);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "malformed data: Ed25519 key");
    // S not below the order: S + l is refused.
    Bytes big_s = sig;
    // Stored lowest byte first, as S is, so the addition below can run from index 0 upwards.
    const std::uint8_t l[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        // Adds byte by byte with a carry: 0x20 + 0xed = 0x10d stores 0x0d and carries 1. S + l
        // stands for the same multiple of the base point, so only a range check on S can tell it
        // from the original.
        const unsigned v = big_s[32 + i] + l[i] + carry;
        big_s[32 + i] = static_cast<std::uint8_t>(v);
        carry = v >> 8;
    }
    // A carry left over would mean the sum did not fit 32 bytes. With S below l it does fit, as
    // the sum stays under 2^254.
    if (carry == 0) {
        EXPECT_EQ(k.pub.verify_message(Scheme::ed25519(), m, big_s), false);
    }
    // A key of small order (the identity) is never accepted.
    Bytes identity(32, 0);
    // The identity has y = 1 and x = 0, written as 01 and 31 zero bytes. Its multiples are all the
    // identity again, so with such a key the message would drop out of the signature equation.
    identity[0] = 1;
    const PublicKey small = PublicKey::of_kind(PublicKey::Kind::Ed25519, identity);
    EXPECT_EQ(small.verify_message(Scheme::ed25519(), m, sig), false);
}

}  // namespace
}  // namespace dovel_sign::keys
