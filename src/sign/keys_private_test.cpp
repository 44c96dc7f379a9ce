/*
 * Builds private keys as DER by hand or by generation and checks what loading, signing, naming the
 * algorithm and inverting modulo the order give back. Small builders wrap a scalar or an inner
 * structure into PKCS #8, so that a test can change one element and leave the rest well formed.
 * Exact error texts pin down which check refuses a key, and the RFC 6979 vectors pin down the
 * ECDSA bytes. Where no fixed answer exists, as with generated keys, a test verifies the signature
 * with the public key or loads the key's own PKCS #8 again and compares.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "sign/keys.h"
#include "sign/keys_private.h"
#include "sign/ossl.h"
#include "sign/test_support.h"

namespace dovel_sign::keys::private_tests {
namespace {

using dovel_sign::testing::hex;
using dovel_sign::testing::to_hex;

// Borrows the characters without copying them, so the string must outlive the view; the tests pass
// literals and locals that do.
View text(std::string_view s) {
    return View(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

Bytes octets(View v) {
    return der::tlv(0x04, v);
}

constexpr std::string_view kP256 = "1.2.840.10045.3.1.7";
constexpr std::string_view kP384 = "1.3.132.0.34";
// The order n in hex. It is used as the first scalar too large to load and, less one, as the
// largest that loads.
constexpr std::string_view kP256Order =
    "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

// A PrivateKeyInfo around an ECPrivateKey: the curve in the algorithm's
// parameters, or (with `in_key`) as the key's [0] element.
Bytes ec_pkcs8(const Bytes& scalar, std::string_view curve, bool in_key = false,
               std::string_view version = "00") {
    const Bytes ver = der::uint(hex(version));
    const Bytes one = der::uint(hex("01"));
    const Bytes s = octets(scalar);
    const Bytes params = der::tlv(0xA0, der::oid(curve));
    // The curve goes into exactly one of the two places, so each form exercises its own branch of
    // the loader's search for it.
    const Bytes eck = in_key ? der::seq({View(one), View(s), View(params)})
                             : der::seq({View(one), View(s)});
    const Bytes c = der::oid(curve);
    const Bytes alg = in_key ? der::algorithm(kEcPublicKey, std::nullopt)
                             : der::algorithm(kEcPublicKey, View(c));
    return der::seq({View(ver), View(alg), View(octets(eck))});
}

// Wraps any inner structure under any algorithm OID with NULL parameters, for keys that the EC
// builder cannot express.
Bytes pkcs8_of(std::string_view alg_oid, const Bytes& inner) {
    const Bytes ver = der::uint(hex("00"));
    const Bytes null = der::null();
    return der::seq({View(ver), View(der::algorithm(alg_oid, View(null))), View(octets(inner))});
}

// The RFC 6979 examples' keys.
const Bytes kRfcP256 = hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
const Bytes kRfcP384 = hex(
    "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2"
    "EDF5");

std::string message_of(const SignError& e) {
    return e.message();
}

// Each case breaks one thing and expects both the error's kind and its full text. As the loader
// stops at the first refusal, the text shows which check was reached.
TEST(PrivateKeys, Pkcs8RefusalsInOrder) {
    const Bytes good = ec_pkcs8(kRfcP256, kP256);
    Bytes trailing = good;
    trailing.push_back(0);
    const Bytes ver = der::uint(hex("00"));
    // An encrypted key has two elements, an algorithm and an OCTET STRING, so it is already
    // refused by the count of three.
    const Bytes two = der::seq({View(der::algorithm("1.2.840.113549.1.5.13", std::nullopt)),
                                View(octets(hex("0102")))});
    // An algorithm SEQUENCE without elements must be caught before its first element is read as
    // the OID.
    const Bytes empty_alg =
        der::seq({View(ver), View(der::seq({})), View(octets(hex("3000")))});
    const Bytes not_octets = der::seq(
        {View(ver), View(der::algorithm(kEcPublicKey, View(der::oid(kP256)))), View(der::seq({}))});
    // One element is too few: the loader needs position 1 for the scalar.
    const Bytes one_child = pkcs8_of(kEcPublicKey, der::seq({View(der::uint(hex("01")))}));
    // Well formed but without a curve in either place, so the search ends with nothing found.
    const Bytes no_curve = [] {
        const Bytes ver = der::uint(hex("00"));
        const Bytes eck = der::seq({View(der::uint(hex("01"))), View(octets(kRfcP256))});
        return der::seq({View(ver), View(der::algorithm(kEcPublicKey, std::nullopt)),
                         View(octets(eck))});
    }();
    Bytes zero(32, 0), order = hex(kP256Order);
    // A valid scalar with a zero byte in front. Its value is in range, so the length alone gets it
    // refused.
    Bytes long33 = {0x00};
    long33.insert(long33.end(), kRfcP256.begin(), kRfcP256.end());
    // The algorithm is refused before the inner bytes are parsed, so their content does not
    // matter.
    const Bytes ed25519 = pkcs8_of(kEd25519, octets(Bytes(32, 7)));
    // Two INTEGERs are refused by the element count; the variant below has the three that the
    // count asks for and fails later, when libcrypto reads it neither wrapped nor bare.
    const Bytes rsa_two = pkcs8_of(kRsaEncryption, der::seq({View(der::uint(hex("00"))),
                                                             View(der::uint(hex("C3")))}));
    const Bytes rsa_junk = pkcs8_of(
        kRsaEncryption, der::seq({View(der::uint(hex("00"))), View(der::uint(hex("00C3"))),
                                  View(der::uint(hex("03")))}));
    // Some rows sit on an edge. Dropping 9 of 32 bytes leaves 23, one under the minimum of 24. The
    // 32 zero bytes on P-384 pass the length check, are padded to 48 and fail as a zero scalar.
    // The unsupported curves carry a valid P-256 scalar, since the curve is judged before the
    // scalar.
    const struct {
        const char* what;
        Bytes der;
        SignError::Kind kind;
        std::string text;
    } cases[] = {
        {"trailing byte", trailing, SignError::Kind::Malformed,
         "malformed data: trailing bytes after DER element"},
        {"truncated", Bytes(good.begin(), good.end() - 1), SignError::Kind::Malformed,
         "malformed data: DER element runs past the end"},
        {"EncryptedPrivateKeyInfo", two, SignError::Kind::Malformed,
         "malformed data: PrivateKeyInfo"},
        {"empty algorithm", empty_alg, SignError::Kind::Malformed, "malformed data: key algorithm"},
        {"key not an OCTET STRING", not_octets, SignError::Kind::Malformed,
         "malformed data: private key: expected tag 0x04, found 0x30"},
        {"Ed25519", ed25519, SignError::Kind::Unsupported,
         "not supported: private key algorithm 1.3.101.112"},
        {"ECPrivateKey of one element", one_child, SignError::Kind::Malformed,
         "malformed data: ECPrivateKey"},
        {"no curve", no_curve, SignError::Kind::Malformed, "malformed data: EC curve"},
        {"secp521r1", ec_pkcs8(kRfcP256, "1.3.132.0.35"), SignError::Kind::Unsupported,
         "not supported: elliptic curve 1.3.132.0.35"},
        {"brainpoolP256r1", ec_pkcs8(kRfcP256, "1.3.36.3.3.2.8.1.1.7"),
         SignError::Kind::Unsupported, "not supported: elliptic curve 1.3.36.3.3.2.8.1.1.7"},
        {"23-byte scalar", ec_pkcs8(Bytes(kRfcP256.begin() + 9, kRfcP256.end()), kP256),
         SignError::Kind::Malformed, "malformed data: P-256 key"},
        {"33-byte scalar", ec_pkcs8(long33, kP256), SignError::Kind::Malformed,
         "malformed data: P-256 key"},
        {"zero scalar", ec_pkcs8(zero, kP256), SignError::Kind::Malformed,
         "malformed data: P-256 key"},
        {"scalar n", ec_pkcs8(order, kP256), SignError::Kind::Malformed,
         "malformed data: P-256 key"},
        {"P-384 scalar of 32 zero bytes", ec_pkcs8(zero, kP384), SignError::Kind::Malformed,
         "malformed data: P-384 key"},
        {"RSAPrivateKey of two integers", rsa_two, SignError::Kind::Malformed,
         "malformed data: RSAPrivateKey"},
        {"RSAPrivateKey that is no key", rsa_junk, SignError::Kind::Malformed,
         "malformed data: RSA private key: UnexpectedError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto k = PrivateKey::from_pkcs8(c.der);
        ASSERT_FALSE(k);
        EXPECT_EQ(k.error().kind(), c.kind);
        EXPECT_EQ(message_of(k.error()), c.text);
    }
}

TEST(PrivateKeys, EcKeyFormsThatLoad) {
    // The RFC 6979 P-256 example's public key.
    const Bytes point = hex(
        "0460FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB67903FE1008B8BC99A41AE9E9"
        "5628BC64F2F1B20C2D7E9F5177A3C294D4462299");
    const Bytes plain = ec_pkcs8(kRfcP256, kP256);
    const Bytes in_key = ec_pkcs8(kRfcP256, kP256, true);
    // Takes the parsed key apart and puts it together again with version 1 and the public key as a
    // fourth element. The `raw` views point into `plain`, which outlives them.
    const Bytes version1 = [&] {
        auto t = der::Tlv::read(plain, false).value();
        auto kids = t.children().value();
        const Bytes v1 = der::uint(hex("01"));
        const Bytes pub = der::tlv(0x81, der::bit_string(point));
        return der::seq({View(v1), kids[1].raw, kids[2].raw, View(pub)});
    }();
    for (const Bytes& der : {plain, in_key, version1}) {
        auto k = PrivateKey::from_pkcs8(der);
        ASSERT_TRUE(k) << k.error().message();
        // All three forms hold the same scalar, so they must give the same point, wherever the
        // curve was written and whether or not a public key came along.
        EXPECT_EQ(k->public_key(), PublicKey::of_kind(PublicKey::Kind::P256, point));
        EXPECT_TRUE(std::holds_alternative<Inner::P256>(k->inner().value));
        // The stored encoding is the input itself: three forms of one key keep three different
        // byte strings.
        EXPECT_EQ(Bytes(k->pkcs8().begin(), k->pkcs8().end()), der);
    }
    // A scalar whose top byte is zero may be written in 31 bytes (or as few as 24).
    Bytes small(32, 0);
    // Byte 0 stays zero and byte 1 does not, so dropping the first byte leaves the same number in
    // 31 bytes.
    small[1] = 0x42;
    small[31] = 0x07;
    auto full = PrivateKey::from_pkcs8(ec_pkcs8(small, kP256));
    auto short31 = PrivateKey::from_pkcs8(ec_pkcs8(Bytes(small.begin() + 1, small.end()), kP256));
    ASSERT_TRUE(full && short31);
    EXPECT_EQ(full->public_key(), short31->public_key());
    // Equal signatures show that both forms end up as the same padded scalar, because the nonce is
    // derived from its bytes and nothing random takes part.
    EXPECT_EQ(full->sign(DigestAlg::Sha256, text("m")), short31->sign(DigestAlg::Sha256, text("m")));
    // The scalar 1 in the fewest bytes accepted: the lower edge of both the length and the value.
    Bytes tiny(24, 0);
    tiny[23] = 1;
    EXPECT_TRUE(PrivateKey::from_pkcs8(ec_pkcs8(tiny, kP256)));
    // n - 1 is the largest scalar.
    Bytes top = hex(kP256Order);
    // The order ends in 51, so taking one from the last byte needs no borrow.
    top[31] -= 1;
    EXPECT_TRUE(PrivateKey::from_pkcs8(ec_pkcs8(top, kP256)));
}

// RFC 6979 appendix A.2.5 and A.2.6: P-256 with SHA-256 and P-384 with SHA-384.
TEST(PrivateKeys, DeterministicEcdsaMatchesRfc6979) {
    // The expected r and s are fixed, so a change anywhere in the nonce's derivation shows up,
    // even one whose signatures would still verify.
    const struct {
        const char* what;
        Bytes key;
        std::string_view curve;
        DigestAlg alg;
        const char* message;
        const char* r;
        const char* s;
    } cases[] = {
        {"P-256 sample", kRfcP256, kP256, DigestAlg::Sha256, "sample",
         "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
         "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
        {"P-256 test", kRfcP256, kP256, DigestAlg::Sha256, "test",
         "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
         "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
        {"P-384 sample", kRfcP384, kP384, DigestAlg::Sha384, "sample",
         "94EDBB92A5ECB8AAD4736E56C691916B3F88140666CE9FA73D64C4EA95AD133C81A648152E44ACF96E36DD1E"
         "80FABE46",
         "99EF4AEB15F178CEA1FE40DB2603138F130E740A19624526203B6351D0A3A94FA329C145786E679E7B82C71A"
         "38628AC8"},
        {"P-384 test", kRfcP384, kP384, DigestAlg::Sha384, "test",
         "8203B63D3C853E8D77227FB377BCF7B7B772E97892A80F36AB775D509D7A5FEB0542A7F0812998DA8F1DD3CA"
         "3CF023DB",
         "DDD0760448D42D8A43AF45AF836FCE4DE8BE06B485E9B61B827C2F13173923E06A739F040649A667BF3B8282"
         "46BAA5A5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto k = PrivateKey::from_pkcs8(ec_pkcs8(c.key, c.curve));
        ASSERT_TRUE(k) << k.error().message();
        auto sig = k->sign(c.alg, text(c.message));
        ASSERT_TRUE(sig) << sig.error().message();
        // Compares the whole DER value, so the encoding of the two integers is tested along with
        // their values.
        const Bytes want = der::seq({View(der::uint(hex(c.r))), View(der::uint(hex(c.s)))});
        EXPECT_EQ(to_hex(*sig), to_hex(want));
        Notes notes;
        // Checks the same signature from the public side as well, and expects the verifier to have
        // nothing to note about it.
        auto ok = k->public_key().verify_noting(Scheme::ecdsa(), c.alg, c.alg.digest({text(c.message)}),
                                                *sig, notes);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(*ok);
        EXPECT_TRUE(notes.empty());
    }
}

// The inverse behind the nonce's: a·a⁻¹ ≡ 1 for values across both orders,
// the edges 1 and n − 1 among them.
TEST(PrivateKeys, InverseModuloTheOrder) {
    const auto& f = ossl::lib();
    ossl::BnCtx ctx = ossl::bn_ctx();
    // A fixed seed: each run tests the same values, and a failure can be repeated.
    std::mt19937_64 gen(11);
    for (auto kind : {PublicKey::Kind::P256, PublicKey::Kind::P384}) {
        const EcCurve& c = ec_curve(kind);
        const BIGNUM* n = f.ec_group_get0_order(ossl::group(c.nid));
        const Bytes nb = ossl::bn_bytes(n, c.field);
        // The first two rounds are the edges: 1 is its own inverse, and so is n - 1, since
        // (-1)·(-1) = 1. After them every third value has its upper half cleared, 16 of 32 bytes
        // on P-256, so that the operands differ much in length; the others are random over the
        // full width.
        for (int i = 0; i < 300; ++i) {
            Bytes a(c.field);
            for (auto& b : a) b = static_cast<std::uint8_t>(gen());
            if (i == 0) {
                a.assign(c.field, 0);
                a.back() = 1;
            } else if (i == 1) {
                a = nb;
                // The order is odd, so its last byte is not zero and the subtraction cannot
                // borrow.
                a.back() -= 1;
            } else if (i % 3 == 0) {
                std::fill(a.begin(), a.begin() + c.field / 2, 0);  // small values
            }
            ossl::Bn av = ossl::bn(a);
            // Random bytes can exceed n, while inverse_mod_odd requires a value from 1 to n - 1;
            // this reduces them, and the next line skips a zero, which has no inverse.
            ASSERT_EQ(f.bn_nnmod(av.get(), av.get(), n, ctx.get()), 1);
            if (f.bn_is_zero(av.get()) == 1) continue;
            const Bytes reduced = ossl::bn_bytes(av.get(), c.field);
            const auto inv = inverse_mod_odd(reduced, nb);
            ASSERT_EQ(inv.size(), c.field);
            ossl::Bn iv = ossl::bn(inv), product = ossl::bn();
            // The product alone would also accept an inverse that is too large by a multiple of n,
            // so the range is checked separately.
            EXPECT_LT(f.bn_cmp(iv.get(), n), 0);
            ASSERT_EQ(f.bn_mod_mul(product.get(), av.get(), iv.get(), n, ctx.get()), 1);
            EXPECT_EQ(f.bn_cmp(product.get(), f.bn_value_one()), 0) << to_hex(reduced);
        }
    }
}

// An external key that counts its calls and answers with fixed bytes.
struct CountingKey : ExternalKey {
    // Mutable because sign is const in the interface, and atomic so that counting stays correct if
    // calls come from several threads.
    mutable std::atomic<int> calls{0};
    Result<Bytes> sign(DigestAlg, View) const override {
        ++calls;
        return Bytes{1, 2, 3};
    }
};

TEST(PrivateKeys, SigningDigestsAlgorithmsAndDeterminism) {
    auto rsa = PrivateKey::generate_rsa(2048);
    ASSERT_TRUE(rsa) << rsa.error().message();
    auto p256 = PrivateKey::from_pkcs8(ec_pkcs8(kRfcP256, kP256));
    auto p384 = PrivateKey::from_pkcs8(ec_pkcs8(kRfcP384, kP384));
    ASSERT_TRUE(p256 && p384);
    auto counting = std::make_shared<CountingKey>();
    // Borrows the P-256 public key, though its fixed answer is no signature of that key: the tests
    // look at how calls are routed, not at whether the result verifies.
    const PrivateKey external = PrivateKey::external(counting, p256->public_key());
    EXPECT_TRUE(external.pkcs8().empty());

    const std::vector<const PrivateKey*> all = {&*rsa, &*p256, &*p384, &external};
    for (const PrivateKey* k : all) {
        for (DigestAlg refused : {DigestAlg::Sha1, DigestAlg::Sha224, DigestAlg::Sha512_256,
                                  DigestAlg::Sha3_256, DigestAlg::Ripemd160}) {
            auto s = k->sign(refused, text("m"));
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().message(),
                      fmt::format("not supported: {} for new signatures", refused.name()));
        }
    }
    // None of the refused digests may reach the external signer; the count moves to 1 only with
    // the accepted one below.
    EXPECT_EQ(counting->calls, 0);
    auto ext = external.sign(DigestAlg::Sha256, text("m"));
    ASSERT_TRUE(ext);
    // The signer's bytes come back as they are, without being checked or encoded again.
    EXPECT_EQ(*ext, (Bytes{1, 2, 3}));
    EXPECT_EQ(counting->calls, 1);

    // Same bytes twice; every accepted digest verifies with the public key.
    const std::string message(1000, 'x');
    for (const PrivateKey* k : {&*rsa, &*p256, &*p384}) {
        for (DigestAlg alg : {DigestAlg::Sha256, DigestAlg::Sha384, DigestAlg::Sha512}) {
            SCOPED_TRACE(fmt::format("{} {}", k->public_key().describe(), alg.name()));
            auto a = k->sign(alg, text(message));
            auto b = k->sign(alg, text(message));
            ASSERT_TRUE(a && b);
            EXPECT_EQ(*a, *b);
            const bool is_rsa = k->public_key().kind() == PublicKey::Kind::Rsa;
            if (is_rsa) {
                EXPECT_EQ(a->size(), 256u);
            } else {
                // The longest possible encodings. On P-256 each integer takes up to 33 bytes with
                // its sign byte, so 2 + 2·(2 + 33) = 72; on P-384 it is 2 + 2·(2 + 49) = 104.
                // Shorter ones occur, hence the upper bound instead of equality.
                EXPECT_LE(a->size(), k == &*p256 ? 72u : 104u);
                EXPECT_EQ((*a)[0], 0x30);
            }
            Notes notes;
            // SHA-384 and SHA-512 digests are longer than P-256's 32-byte order, so these rounds
            // also check that signer and verifier shorten them alike.
            auto ok = k->public_key().verify_noting(
                is_rsa ? Scheme::rsa_pkcs1v15() : Scheme::ecdsa(), alg, alg.digest({text(message)}),
                *a, notes);
            ASSERT_TRUE(ok);
            EXPECT_TRUE(*ok);
        }
    }
    // A message that differs signs differently.
    EXPECT_NE(p256->sign(DigestAlg::Sha256, text("a")), p256->sign(DigestAlg::Sha256, text("b")));
    // Pairs other than those of the RFC use the curve's HMAC, not the message's hash.
    EXPECT_NE(p256->sign(DigestAlg::Sha256, text("sample")),
              p256->sign(DigestAlg::Sha512, text("sample")));

    // Covers digests that sign refuses as well, since the identifier is looked up independently of
    // it. SHA-512/224 on a curve shares the identifier of SHA-256, and the external key gets an
    // ECDSA one because its public key is P-256.
    const struct {
        const PrivateKey* key;
        DigestAlg alg;
        const char* der;
    } ids[] = {
        {&*rsa, DigestAlg::Sha256, "300D06092A864886F70D01010B0500"},
        {&*rsa, DigestAlg::Sha384, "300D06092A864886F70D01010C0500"},
        {&*rsa, DigestAlg::Sha512, "300D06092A864886F70D01010D0500"},
        {&*rsa, DigestAlg::Sha1, "300D06092A864886F70D0101050500"},
        {&*rsa, DigestAlg::Sha3_256, "300D060960864801650304030E0500"},
        {&*rsa, DigestAlg::Ripemd160, "300A06062B2403030102 0500"},
        {&*p256, DigestAlg::Sha256, "300A06082A8648CE3D040302"},
        {&*p384, DigestAlg::Sha384, "300A06082A8648CE3D040303"},
        {&*p256, DigestAlg::Sha512, "300A06082A8648CE3D040304"},
        {&*p256, DigestAlg::Sha1, "300906072A8648CE3D0401"},
        {&*p256, DigestAlg::Sha512_224, "300A06082A8648CE3D040302"},
        {&*p256, DigestAlg::Ripemd160, "300C060A04007F00070101040106"},
        {&external, DigestAlg::Sha256, "300A06082A8648CE3D040302"},
    };
    for (const auto& c : ids)
        EXPECT_EQ(to_hex(c.key->signature_algorithm(c.alg)), to_hex(hex(c.der))) << c.der;
}

// Both keys have the same size and exponent, so the mixed key passes the checks of type and size.
// It is the trial signature that has to refuse it.
TEST(PrivateKeys, RsaKeyWhosePartsDisagreeIsRefused) {
    auto rsa = PrivateKey::generate_rsa(2048);
    auto other = PrivateKey::generate_rsa(2048);
    ASSERT_TRUE(rsa && other);
    // The PKCS #8 of the key with another key's modulus in its RSAPrivateKey.
    auto outer = der::Tlv::only(rsa->pkcs8(), false);
    ASSERT_TRUE(outer);
    auto top = *outer->children();
    // Opens the OCTET STRING and splits the RSAPrivateKey, whose element 0 is the version and
    // element 1 the modulus.
    auto inner = *der::Tlv::only(top[2].contents, false)->children();
    std::vector<Bytes> parts;
    for (const auto& t : inner) parts.push_back(Bytes(t.raw.begin(), t.raw.end()));
    // Only the modulus changes; the exponents and primes still belong to the first key.
    parts[1] = der::uint(other->public_key().modulus());
    const Bytes bad = der::seq({View(top[0].raw), View(top[1].raw),
                                View(octets(der::seq(std::span<const Bytes>(parts))))});
    auto r = PrivateKey::from_pkcs8(bad);
    ASSERT_FALSE(r);
    // The text comes from the second attempt, on the bare RSAPrivateKey, after the whole PKCS #8
    // was refused.
    EXPECT_EQ(r.error().message(), "malformed data: RSA private key: Unspecified");
}

TEST(PrivateKeys, RsaModulusKeepsNoSignByte) {
    auto rsa = PrivateKey::generate_rsa(2048);
    ASSERT_TRUE(rsa);
    const Bytes& n = rsa->public_key().modulus();
    // 2048 / 8 = 256 bytes. With the top bit set, DER writes the modulus with a zero byte in
    // front, and the loader has to take that byte off again.
    ASSERT_EQ(n.size(), 256u);
    EXPECT_GE(n[0], 0x80);
    EXPECT_EQ(rsa->public_key().exponent(), (Bytes{0x01, 0x00, 0x01}));
    // The same key loaded from its PKCS #8 again signs the same bytes.
    auto again = PrivateKey::from_pkcs8(rsa->pkcs8());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->public_key(), rsa->public_key());
    // PKCS #1 v1.5 signatures contain nothing random, so equal bytes mean that the reloaded key is
    // the same one.
    EXPECT_EQ(again->sign(DigestAlg::Sha256, text("x")), rsa->sign(DigestAlg::Sha256, text("x")));
}

TEST(KeyGeneration, SizesAndForms) {
    // Zero, both neighbours of an allowed size, and sizes below and above the list: the check is
    // for membership, not for a range.
    for (std::size_t bits : {0u, 1024u, 2047u, 2049u, 8192u}) {
        auto k = PrivateKey::generate_rsa(bits);
        ASSERT_FALSE(k);
        EXPECT_EQ(k.error().kind(), SignError::Kind::Unsupported);
        EXPECT_EQ(k.error().message(), fmt::format("not supported: {}-bit RSA keys", bits));
    }
    auto rsa = PrivateKey::generate_rsa(3072);
    ASSERT_TRUE(rsa) << rsa.error().message();
    // 3072 / 8 = 384 bytes, which is also the length of each signature by this key.
    EXPECT_EQ(rsa->public_key().modulus().size(), 384u);
    EXPECT_EQ(rsa->public_key().exponent(), (Bytes{0x01, 0x00, 0x01}));
    auto sig = rsa->sign(DigestAlg::Sha256, text("hello"));
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->size(), 384u);

    auto a = PrivateKey::generate_p256();
    auto b = PrivateKey::generate_p256();
    ASSERT_TRUE(a && b);
    // Written out again instead of taken from the generator's table, so an accidental change there
    // fails here.
    const Bytes head = hex(
        "30818702010030130607 2A8648CE3D0201 06082A8648CE3D030107 046D306B020101 0420");
    for (const PrivateKey* k : {&*a, &*b}) {
        // 36 bytes of head, 32 of scalar, 5 between and 65 of point make 138. The scalar therefore
        // ends at 68 and the point starts at 73, the offsets used below.
        ASSERT_EQ(k->pkcs8().size(), 138u);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), k->pkcs8().begin()));
        EXPECT_EQ(to_hex(Bytes(k->pkcs8().begin() + 68, k->pkcs8().begin() + 73)), "a144034200");
        // The point written into the key is the key's public point.
        EXPECT_EQ(Bytes(k->pkcs8().begin() + 73, k->pkcs8().end()), k->public_key().key());
        auto again = PrivateKey::from_pkcs8(k->pkcs8());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->public_key(), k->public_key());
        // The signature depends on the scalar, so the comparison covers the private half where the
        // line above covers the public one.
        EXPECT_EQ(again->sign(DigestAlg::Sha256, text("msg")), k->sign(DigestAlg::Sha256, text("msg")));
    }
    // Two calls must not return the same key; a generator that repeated its bytes would fail here.
    EXPECT_NE(a->public_key(), b->public_key());
}

}  // namespace
}  // namespace dovel_sign::keys::private_tests
