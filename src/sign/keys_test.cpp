/*
 * Pins the digest algorithms to fixed numbers, OIDs and known answers, and checks that public keys
 * survive the trip from SubjectPublicKeyInfo bytes to a key object and back. The digest tests walk
 * one table of expected rows; most key tests assemble DER with spki() and rsa_key(), parse it
 * through read(), then compare kind, description and re-encoded bytes. Keys of an unknown
 * algorithm or curve must still parse, as Unsupported, while broken DER must give a Malformed
 * error with an exact message. The two death tests run in a process of their own, because whether
 * libcrypto is loaded is state that the whole process shares.
 */
#include "sign/keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "crypt/libcrypto.h"
#include "sign/test_support.h"
#include "testing/corpus.h"

namespace dovel_sign::keys {
namespace {

using dovel_sign::testing::to_hex;

using dovel_sign::testing::hex;

// The view borrows the characters of s and copies nothing, so s has to outlive it; the string
// literals passed here do.
View text(std::string_view s) {
    return View(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Expected values for one algorithm; abc is lower-case hex, the form it is compared in after
// to_hex().
struct DigestRow {
    DigestAlg alg;
    const char* name;
    const char* oid;
    std::size_t len;
    const char* abc;  // the digest of "abc"
};

// Row order is part of the test: row n must be the algorithm whose number is n, so a new algorithm
// goes in at the place its number gives it, not simply where it reads well.
const DigestRow kDigestRows[] = {
    {DigestAlg::Sha1, "SHA-1", "1.3.14.3.2.26", 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestAlg::Sha224, "SHA-224", "2.16.840.1.101.3.4.2.4", 28,
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {DigestAlg::Sha256, "SHA-256", "2.16.840.1.101.3.4.2.1", 32,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestAlg::Sha384, "SHA-384", "2.16.840.1.101.3.4.2.2", 48,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5a7"},
    {DigestAlg::Sha512, "SHA-512", "2.16.840.1.101.3.4.2.3", 64,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {DigestAlg::Sha512_224, "SHA-512/224", "2.16.840.1.101.3.4.2.5", 28,
     "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
    {DigestAlg::Sha512_256, "SHA-512/256", "2.16.840.1.101.3.4.2.6", 32,
     "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
    {DigestAlg::Sha3_224, "SHA3-224", "2.16.840.1.101.3.4.2.7", 28,
     "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
    {DigestAlg::Sha3_256, "SHA3-256", "2.16.840.1.101.3.4.2.8", 32,
     "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {DigestAlg::Sha3_384, "SHA3-384", "2.16.840.1.101.3.4.2.9", 48,
     "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376"
     "d25"},
    {DigestAlg::Sha3_512, "SHA3-512", "2.16.840.1.101.3.4.2.10", 64,
     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e39"
     "34057"
     "340b4cf408d5a56592f8274eec53f0"},
    {DigestAlg::Ripemd160, "RIPEMD-160", "1.3.36.3.2.1", 20,
     "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
};

TEST(Digests, TableNumbersNamesOidsAndLengths) {
    // ASSERT rather than EXPECT, because the loop below indexes the table up to kCount and would
    // run past the end of a shorter one.
    ASSERT_EQ(std::size(kDigestRows), DigestAlg::kCount);
    for (std::size_t n = 0; n < DigestAlg::kCount; ++n) {
        const DigestRow& r = kDigestRows[n];
        EXPECT_EQ(r.alg.number(), n);
        EXPECT_EQ(DigestAlg::all()[n], r.alg);
        EXPECT_EQ(DigestAlg::from_number(static_cast<std::uint8_t>(n)), r.alg);
        EXPECT_EQ(r.alg.name(), r.name);
        EXPECT_EQ(r.alg.oid(), r.oid);
        EXPECT_EQ(r.alg.output_len(), r.len);
        // The OID goes out and back in, so two algorithms sharing an OID by mistake would show up
        // here.
        EXPECT_EQ(DigestAlg::from_oid(r.alg.oid()), r.alg);
    }
    // The rows take the numbers 0 to 11, so 12 is the first one that names no algorithm; kNone
    // must name none either.
    EXPECT_EQ(DigestAlg::from_number(12), std::nullopt);
    EXPECT_EQ(DigestAlg::from_number(DigestAlg::kNone), std::nullopt);
    static_assert(sizeof(DigestAlg) == 1);
    // Near misses showing that the whole string has to match: a trailing space, one arc too many
    // (a SHA-1 OID with .0 added), one arc too few, and the empty string all find nothing.
    for (const char* other : {"2.16.840.1.101.3.4.2.11", "1.2.840.113549.2.5", "1.3.14.3.2.26 ", "",
                              "2.16.840.1.101.3.4.2", "1.3.14.3.2.26.0"})
        EXPECT_EQ(DigestAlg::from_oid(other), std::nullopt) << other;
}

TEST(Digests, KnownAnswersAndSplitInput) {
    // Lengths around every block size (64, 72, 104, 128, 136, 144) and beyond.
    Bytes long_input(1000);
    // The pattern steps by 7 modulo 256 (3, 10, 17, ..., 255, 6, ...), so neighbouring bytes
    // differ and input that is lost, repeated or moved across a cut changes the digest.
    for (std::size_t k = 0; k < long_input.size(); ++k)
        long_input[k] = static_cast<std::uint8_t>(k * 7 + 3);
    // The cuts fall on both sides of 64 and 128, where buffering errors tend to sit; 0 and 1000
    // make the outer pieces empty.
    const std::size_t cuts[] = {0, 1, 63, 64, 65, 72, 104, 127, 128, 129, 136, 144, 200, 999, 1000};
    for (const DigestRow& r : kDigestRows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(to_hex(r.alg.digest({text("abc")})), r.abc);
        EXPECT_EQ(to_hex(r.alg.digest({text("ab"), text("c")})), r.abc);
        // Empty pieces at the front, middle and end must leave the digest as it was.
        EXPECT_EQ(to_hex(r.alg.digest({text(""), text("a"), text(""), text("bc"), text("")})),
                  r.abc);
        // No pieces at all and one empty piece are the same message.
        EXPECT_EQ(r.alg.digest({}), r.alg.digest({text("")}));
        EXPECT_EQ(r.alg.digest({}).size(), r.len);
        const Bytes whole = r.alg.digest({View(long_input)});
        for (std::size_t a : cuts)
            for (std::size_t b : cuts) {
                // Beyond skipping mirrored pairs, this keeps b - a from wrapping around, as the
                // lengths are unsigned. With 15 cuts, 120 splits remain for each algorithm.
                if (b < a) continue;
                const View v(long_input);
                // The pieces are [0, a), [a, b) and [b, 1000); a = 63 and b = 64, for instance,
                // feeds 63 bytes, then 1, then 936.
                EXPECT_EQ(r.alg.digest({v.first(a), v.subspan(a, b - a), v.subspan(b)}), whole)
                    << a << " " << b;
            }
    }
    EXPECT_EQ(to_hex(DigestAlg(DigestAlg::Sha256).digest({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Digests have been computed by now, so the library must report itself loaded in this process.
    EXPECT_TRUE(dovel_crypt::libcrypto::loaded());
}

// Looks for the library in the kernel's list of this process's mappings, which gives evidence
// independent of the loaded() flag. It works on Linux only; if the list cannot be opened, the loop
// does not run and the answer is false.
bool libcrypto_mapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libcrypto.so") != std::string::npos) return true;
    return false;
}

// A process that digests nothing never maps libcrypto; the first digest
// opens it. Run in a fresh copy of the test program, where no other test
// has digested yet.
TEST(DigestsDeathTest, LibcryptoIsOpenedOnFirstUse) {
    // The threadsafe style starts the test binary anew instead of only forking it, so the child
    // does not inherit a libcrypto that an earlier test has loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code carries the verdict: 0 only if the library was absent before the digest and
    // both mapped and reported as loaded after it.
    EXPECT_EXIT(
        {
            const bool before = libcrypto_mapped() || dovel_crypt::libcrypto::loaded();
            (void)DigestAlg(DigestAlg::Sha256).digest({text("abc")});
            std::exit(!before && libcrypto_mapped() && dovel_crypt::libcrypto::loaded() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The system's OpenSSL configuration file is not read: one whose default
// properties no loaded provider answers (a FIPS-only setting without the FIPS
// provider) made every digest fail, and with it the opening of any document
// whose signatures the listing checks. Run in a fresh copy of the test
// program, which opens libcrypto with the file named.
TEST(DigestsDeathTest, SystemConfigurationIsNotRead) {
    // Kept in scope until the child has finished, since the configuration file lies in it.
    dovel_testing::TempDir dir;
    const auto config = dir / "openssl.cnf";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before any process could open it.
    std::ofstream(config) << "openssl_conf = openssl_init\n[openssl_init]\nalg_section = evp_properties\n"
                             "[evp_properties]\ndefault_properties = fips=yes\n";
    const char* before = std::getenv("OPENSSL_CONF");
    // A copy is needed because setenv() may invalidate the pointer that getenv() returned.
    const std::string kept = before ? before : "";
    ::setenv("OPENSSL_CONF", config.c_str(), 1);
    // The new process runs this test body again from the top and so sets OPENSSL_CONF itself
    // before it reaches the statement below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool fresh = !dovel_crypt::libcrypto::loaded();
            bool digested = false;
            try {
                // If the digest fails with bad_alloc, digested stays false and the child exits
                // with 1, which fails the test in the ordinary way.
                digested = to_hex(DigestAlg(DigestAlg::Sha256).digest({text("abc")})) ==
                           "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
            } catch (const std::bad_alloc&) {
            }
            std::exit(fresh && digested ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Later tests share this environment, so it is put back; a variable that was not set is
    // removed, not left behind as an empty string.
    if (before) {
        ::setenv("OPENSSL_CONF", kept.c_str(), 1);
    } else {
        ::unsetenv("OPENSSL_CONF");
    }
}

// A SubjectPublicKeyInfo built from its parts.
Bytes spki(const Bytes& algorithm, const Bytes& key_bits, std::uint8_t unused = 0) {
    // The first content byte of a BIT STRING counts the unused bits of its last byte. Building the
    // contents by hand lets a test declare 3 or 4 unused bits, where a normal key has 0.
    Bytes bits = {unused};
    bits.insert(bits.end(), key_bits.begin(), key_bits.end());
    return der::seq({View(algorithm), View(der::tlv(0x03, bits))});
}

// The INTEGER contents go in exactly as given, sign byte and surplus zeros included, so that tests
// can write encodings such as 00 00 01.
Bytes rsa_key(const Bytes& modulus_contents, const Bytes& exponent_contents) {
    return der::seq(
        {View(der::tlv(0x02, modulus_contents)), View(der::tlv(0x02, exponent_contents))});
}

// Parses b as one DER element with nothing after it, then as a key; an error from either step is
// passed on. Callers hand in temporaries and use the key afterwards, so they rely on the key
// holding its own bytes.
Result<PublicKey> read(const Bytes& b) {
    auto t = der::Tlv::only(b, false);
    if (!t) return std::unexpected(t.error());
    return PublicKey::from_spki(*t);
}

TEST(PublicKeys, RsaKeys) {
    // A sign byte, C3 and 255 bytes of 5A: 257 content bytes for a 256-byte modulus. The top bit
    // of C3 is set, which makes the key exactly 2048 bits long.
    Bytes modulus = {0x00, 0xC3};
    modulus.resize(257, 0x5A);
    const Bytes exponent = hex("01 00 01");
    const Bytes rsa_alg = der::algorithm(kRsaEncryption, View(der::null()));
    const Bytes in = spki(rsa_alg, rsa_key(modulus, exponent));
    auto k = read(in);
    ASSERT_TRUE(k) << k.error().message();
    EXPECT_EQ(k->kind(), PublicKey::Kind::Rsa);
    EXPECT_EQ(k->modulus().size(), 256u);
    EXPECT_EQ(k->modulus()[0], 0xC3);
    EXPECT_EQ(k->exponent(), exponent);
    EXPECT_EQ(k->describe(), "RSA 2048-bit");
    EXPECT_EQ(k->spki(), in);
    EXPECT_EQ(k->key_bits(), rsa_key(modulus, exponent));

    // Without the NULL parameters: read, written back with them.
    const Bytes bare =
        spki(der::algorithm(kRsaEncryption, std::nullopt), rsa_key(modulus, exponent));
    auto kb = read(bare);
    ASSERT_TRUE(kb);
    // Both spellings of the algorithm come out as the same bytes, and the keys compare equal
    // although their input differed.
    EXPECT_EQ(kb->spki(), in);
    EXPECT_EQ(*kb, *k);

    struct Case {
        const char* modulus;
        const char* stored;
        std::size_t bits;
    };
    // One leading zero is taken off when more bytes follow, so 00 00 01 is stored as 00 01, while
    // a lone 00 stays. The bit count ignores zeros that remain: 01 FF has 1 + 8 = 9 bits.
    const Case cases[] = {
        {"00 00 01", "00 01", 1}, {"00", "00", 0}, {"00 80", "80", 8},
        {"01 FF", "01 FF", 9},    {"7F", "7F", 7},
    };
    for (const Case& c : cases) {
        auto m = read(spki(rsa_alg, rsa_key(hex(c.modulus), exponent)));
        ASSERT_TRUE(m) << c.modulus;
        EXPECT_EQ(m->modulus(), hex(c.stored)) << c.modulus;
        EXPECT_EQ(m->describe(), fmt::format("RSA {}-bit", c.bits)) << c.modulus;
    }
    // One more leading zero beyond the sign byte: another key.
    auto once = read(spki(rsa_alg, rsa_key(hex("00 C3 01"), exponent)));
    auto twice = read(spki(rsa_alg, rsa_key(hex("00 00 C3 01"), exponent)));
    ASSERT_TRUE(once && twice);
    EXPECT_NE(*once, *twice);
}

TEST(PublicKeys, Refusals) {
    const Bytes rsa_alg = der::algorithm(kRsaEncryption, View(der::null()));
    const Bytes good_rsa = rsa_key(hex("00 C3"), hex("03"));
    Bytes trailing = good_rsa;
    // The extra byte lands inside the BIT STRING, after the RSAPublicKey sequence, so the outer
    // structure is still well formed.
    trailing.push_back(0x00);
    const Bytes three = der::seq(
        {View(der::uint(hex("C3"))), View(der::uint(hex("03"))), View(der::uint(hex("05")))});
    struct Case {
        const char* what;
        Bytes spki;
        const char* error;
    };
    // Each row breaks one thing and names the detail expected in the error. In the last row the
    // key is a lone tag byte 05, so the parser runs out of input where the length should be.
    const Case cases[] = {
        {"trailing byte", spki(rsa_alg, trailing), "trailing bytes after DER element"},
        {"three integers", spki(rsa_alg, three), "RSAPublicKey"},
        {"unused bits", spki(rsa_alg, good_rsa, 4), "expected a whole-byte BIT STRING"},
        {"one child", der::seq({View(rsa_alg)}), "SubjectPublicKeyInfo"},
        {"three children",
         der::seq({View(rsa_alg), View(der::bit_string(good_rsa)), View(der::null())}),
         "SubjectPublicKeyInfo"},
        {"empty algorithm", spki(der::seq(std::vector<Bytes>{}), good_rsa), "key algorithm"},
        {"no OID", spki(der::seq({View(der::null())}), good_rsa), "expected an OID"},
        {"explicit curve",
         spki(der::seq({View(der::oid(kEcPublicKey)), View(der::seq({View(der::null())}))}),
              hex("04 01 02")),
         "expected an OID"},
        {"not a key", spki(rsa_alg, hex("05")), "truncated DER length"},
    };
    for (const Case& c : cases) {
        auto k = read(c.spki);
        ASSERT_FALSE(k) << c.what;
        EXPECT_EQ(k.error().kind(), SignError::Kind::Malformed);
        // message() puts the error kind in front, so the table holds only the detail.
        EXPECT_EQ(k.error().message(), std::string("malformed data: ") + c.error) << c.what;
    }
}

TEST(PublicKeys, CurvesEd25519AndUnsupported) {
    Bytes point = {0x04};
    // 65 bytes is the uncompressed size for P-256, yet the same point is used for every curve
    // below, even P-521, which would need 1 + 2 * 66 = 133. Parsing must accept it, because the
    // point is only checked when a signature is verified.
    point.resize(65, 0x11);
    struct Curve {
        const char* oid;
        PublicKey::Kind kind;
        const char* text;
    };
    const Curve curves[] = {
        {"1.2.840.10045.3.1.7", PublicKey::Kind::P256, "ECDSA P-256"},
        {"1.3.132.0.34", PublicKey::Kind::P384, "ECDSA P-384"},
        {"1.3.132.0.35", PublicKey::Kind::P521, "ECDSA P-521"},
        {"1.3.36.3.3.2.8.1.1.7", PublicKey::Kind::BrainpoolP256r1, "ECDSA brainpoolP256r1"},
        {"1.3.36.3.3.2.8.1.1.11", PublicKey::Kind::BrainpoolP384r1, "ECDSA brainpoolP384r1"},
        {"1.3.36.3.3.2.8.1.1.13", PublicKey::Kind::BrainpoolP512r1, "ECDSA brainpoolP512r1"},
    };
    for (const Curve& c : curves) {
        const Bytes in = spki(der::algorithm(kEcPublicKey, View(der::oid(c.oid))), point);
        auto k = read(in);
        ASSERT_TRUE(k) << c.oid;
        EXPECT_EQ(k->kind(), c.kind);
        EXPECT_EQ(k->key(), point);
        EXPECT_EQ(k->describe(), c.text);
        EXPECT_EQ(k->spki(), in);
        EXPECT_EQ(k->key_bits(), point);
    }
    // A compressed point stays as given.
    const Bytes compressed = [] {
        Bytes b = {0x02};
        b.resize(33, 0x22);
        return b;
    }();
    const Bytes p256c =
        spki(der::algorithm(kEcPublicKey, View(der::oid("1.2.840.10045.3.1.7"))), compressed);
    auto kc = read(p256c);
    ASSERT_TRUE(kc);
    EXPECT_EQ(kc->key(), compressed);
    EXPECT_EQ(kc->spki(), p256c);
    EXPECT_EQ(kc->key_bits(), compressed);
    // Children beyond the curve are ignored.
    auto extra = read(spki(
        der::seq({View(der::oid(kEcPublicKey)), View(der::oid("1.3.132.0.34")), View(der::null())}),
        point));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->kind(), PublicKey::Kind::P384);

    // Ed25519: any length, parameters ignored, written back without them.
    const Bytes ed(31, 0x33);
    // 31 bytes are one short of a real Ed25519 key; parsing takes them, and verify_message()
    // reports the key as bad later.
    auto ke = read(spki(der::seq({View(der::oid(kEd25519)), View(der::null())}), ed));
    ASSERT_TRUE(ke);
    EXPECT_EQ(ke->kind(), PublicKey::Kind::Ed25519);
    EXPECT_EQ(ke->key(), ed);
    EXPECT_EQ(ke->describe(), "Ed25519");
    EXPECT_EQ(ke->spki(), spki(der::algorithm(kEd25519, std::nullopt), ed));

    struct Unsup {
        Bytes spki;
        const char* text;
        Bytes bits;
    };
    const Bytes dsa = spki(der::algorithm("1.2.840.10040.4.1", std::nullopt), hex("02 01 05"));
    // A missing curve is described with a question mark, an unknown one by its OID. The key bits
    // can still be read in each case.
    const Unsup unsupported[] = {
        {spki(der::algorithm(kEcPublicKey, std::nullopt), point), "unsupported (elliptic curve ?)",
         point},
        {spki(der::algorithm(kEcPublicKey, View(der::oid("1.3.132.0.10"))), point),
         "unsupported (elliptic curve 1.3.132.0.10)", point},
        {dsa, "unsupported (public key algorithm 1.2.840.10040.4.1)", hex("02 01 05")},
    };
    for (const Unsup& u : unsupported) {
        auto k = read(u.spki);
        ASSERT_TRUE(k) << u.text;
        EXPECT_EQ(k->kind(), PublicKey::Kind::Unsupported);
        EXPECT_EQ(k->describe(), u.text);
        // An unsupported key has to give back its input unchanged, as nothing in it was
        // interpreted.
        EXPECT_EQ(k->spki(), u.spki);
        EXPECT_EQ(k->spki_bytes(), u.spki);
        EXPECT_EQ(k->key_bits(), u.bits);
    }
    // Key bits of an unsupported key with declared unused bits: none.
    EXPECT_TRUE(PublicKey::unsupported("x", spki(der::algorithm("1.2.3", std::nullopt), point, 3))
                    .key_bits()
                    .empty());
    // Neither input contains a BIT STRING: the first is no complete DER element, the second a
    // sequence holding only NULL. The result is empty instead of an error.
    EXPECT_TRUE(PublicKey::unsupported("x", hex("30 80")).key_bits().empty());
    EXPECT_TRUE(PublicKey::unsupported("x", der::seq({View(der::null())})).key_bits().empty());
}

TEST(PublicKeys, CopiesAndEquality) {
    const PublicKey a = PublicKey::of_kind(PublicKey::Kind::P256, hex("04 01 02"));
    const PublicKey b = a;
    EXPECT_EQ(a, b);
    // Equality takes in the kind and the bytes, and for unsupported keys the text as well.
    EXPECT_NE(a, PublicKey::of_kind(PublicKey::Kind::P384, hex("04 01 02")));
    EXPECT_NE(a, PublicKey::of_kind(PublicKey::Kind::P256, hex("02 01")));
    EXPECT_NE(PublicKey::unsupported("a", hex("30 00")), PublicKey::unsupported("b", hex("30 00")));
    EXPECT_NE(PublicKey::rsa(hex("C3"), hex("03")), PublicKey::rsa(hex("C3"), hex("01 00 01")));
    EXPECT_EQ(bit_length(hex("")), 0u);
    EXPECT_EQ(bit_length(hex("00 00")), 0u);
    // 00 01 00 is the number 256, which needs 9 bits; leading zero bytes do not count.
    EXPECT_EQ(bit_length(hex("00 01 00")), 9u);
}

}  // namespace
}  // namespace dovel_sign::keys
