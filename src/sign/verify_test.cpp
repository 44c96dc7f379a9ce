// Signature algorithm identifiers, ECDSA value reading, RSA padding, the
// brainpoolP512r1 arithmetic and the verification entry points, with
// fixtures built in code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign/ec512.h"
#include "sign/keys.h"
#include "sign/ossl.h"
#include "sign/rsa_pad.h"
#include "sign/test_support.h"

namespace dovel_sign::keys {
namespace {

using dovel_sign::testing::hex;

// Either step can fail, reading the element or interpreting it, and both errors leave through the
// same Result, so a table row can expect a message from either one.
Result<std::pair<Scheme, std::optional<DigestAlg>>> sig_alg(const std::string& h) {
    const Bytes b = hex(h);
    auto t = der::Tlv::read(b, false);
    if (!t) return std::unexpected(t.error());
    return signature_algorithm(*t);
}

// A row has one of two shapes. With error set, scheme and digest are ignored. With error null,
// scheme must hold a value because the test dereferences it unchecked, and an empty digest is
// itself an expectation: the identifier names no digest.
struct AlgRow {
    const char* der;
    std::optional<Scheme> scheme;
    std::optional<DigestAlg> digest;
    const char* error;  // the display text when it fails
};

// Lengths are written out by hand, so a change inside a row has to be carried into every enclosing
// length. In the full PSS row the parameters are 17 + 30 + 5 = 52 bytes, hence 30 34; with their
// two header bytes and the 11 bytes of the OID the outer content is 65, hence 41. The nine-byte
// salt length starts with 00 to stay a positive INTEGER; with 01 in that place the value no longer
// fits 64 bits. The unknown digest row encodes 1.2.3.4.5 as 2a 03 04 05, since 2a is 40 * 1 + 2.
const AlgRow kAlgRows[] = {
    // sha256WithRSAEncryption with and without NULL
    {"30 0d 06 09 2a864886f70d01010b 05 00", Scheme::rsa_pkcs1v15(), DigestAlg::Sha256, nullptr},
    {"30 0b 06 09 2a864886f70d01010b", Scheme::rsa_pkcs1v15(), DigestAlg::Sha256, nullptr},
    {"30 0b 06 09 2a864886f70d010105", Scheme::rsa_pkcs1v15(), DigestAlg::Sha1, nullptr},
    // rsaEncryption, id-ecPublicKey, Ed25519: no digest
    {"30 0b 06 09 2a864886f70d010101", Scheme::rsa_pkcs1v15(), std::nullopt, nullptr},
    {"30 09 06 07 2a8648ce3d0201", Scheme::ecdsa(), std::nullopt, nullptr},
    {"30 05 06 03 2b6570", Scheme::ed25519(), std::nullopt, nullptr},
    // ecdsa-with-SHA384, ecdsa-plain-SHA256
    {"30 0a 06 08 2a8648ce3d040303", Scheme::ecdsa(), DigestAlg::Sha384, nullptr},
    {"30 0c 06 0a 04007f00070101040103", Scheme::ecdsa(), DigestAlg::Sha256, nullptr},
    // RSASSA-PSS: absent parameters, NULL, and the full set
    {"30 0b 06 09 2a864886f70d01010a", Scheme::rsa_pss(20, DigestAlg::Sha1), DigestAlg::Sha1,
     nullptr},
    {"30 0d 06 09 2a864886f70d01010a 05 00", Scheme::rsa_pss(20, DigestAlg::Sha1), DigestAlg::Sha1,
     nullptr},
    {"30 41 06 09 2a864886f70d01010a 30 34"
     " a0 0f 30 0d 06 09 608648016503040201 05 00"
     " a1 1c 30 1a 06 09 2a864886f70d010108 30 0d 06 09 608648016503040201 05 00"
     " a2 03 02 01 20",
     Scheme::rsa_pss(32, DigestAlg::Sha256), DigestAlg::Sha256, nullptr},
    // a trailer field of any value is accepted
    {"30 13 06 09 2a864886f70d01010a 30 06 a3 04 02 02 01 00", Scheme::rsa_pss(20, DigestAlg::Sha1),
     DigestAlg::Sha1, nullptr},
    // a nine-byte salt length up to 2^64 - 1
    {"30 1a 06 09 2a864886f70d01010a 30 0d a2 0b 02 09 00ffffffffffffffff",
     Scheme::rsa_pss(UINT64_MAX, DigestAlg::Sha1), DigestAlg::Sha1, nullptr},
    {"30 1a 06 09 2a864886f70d01010a 30 0d a2 0b 02 09 01ffffffffffffffff", std::nullopt,
     std::nullopt, "malformed data: expected a small non-negative INTEGER"},
    {"30 13 06 09 2a864886f70d01010a 30 06 a2 04 02 01 20 00", std::nullopt, std::nullopt,
     "malformed data: trailing bytes after DER element"},
    // a mask generation function other than MGF1, MGF1 without its hash
    {"30 1a 06 09 2a864886f70d01010a 30 0d a1 0b 30 09 06 07 2a8648ce3d0201", std::nullopt,
     std::nullopt, "not supported: PSS mask generation function other than MGF1"},
    {"30 1c 06 09 2a864886f70d01010a 30 0f a1 0d 30 0b 06 09 2a864886f70d010108", std::nullopt,
     std::nullopt, "malformed data: MGF1 hash"},
    {"30 13 06 09 2a864886f70d01010a 30 06 a0 04 30 02 05 00", std::nullopt, std::nullopt,
     "malformed data: expected an OID"},
    {"30 11 06 09 2a864886f70d01010a 30 04 a0 02 30 00", std::nullopt, std::nullopt,
     "malformed data: PSS hash"},
    {"30 17 06 09 2a864886f70d01010a 30 0a a0 08 30 06 06 04 2a030405", std::nullopt, std::nullopt,
     "not supported: digest 1.2.3.4.5"},
    // DSA with SHA-1 and the empty identifier
    {"30 09 06 07 2a8648ce380403", std::nullopt, std::nullopt,
     "not supported: signature algorithm 1.2.840.10040.4.3"},
    {"30 00", std::nullopt, std::nullopt, "malformed data: empty algorithm"},
};

TEST(SignatureAlgorithm, Table) {
    for (const AlgRow& row : kAlgRows) {
        // The rows share one test body, so the trace is what tells a failing row from the others.
        SCOPED_TRACE(row.der);
        const auto got = sig_alg(row.der);
        if (row.error != nullptr) {
            // ASSERT, not EXPECT: the next line reads error(), which is valid only on a failed
            // Result.
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), row.error);
        } else {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(got->first, *row.scheme);
            EXPECT_EQ(got->second, row.digest);
        }
    }
}

// f is the width in bytes of one number, so a non-null want is 2f bytes long, with r and s each
// padded on the left. For f = 2, r = 0080 and s = 01 give 0080 0001. The notes are checked for
// refused rows too, because a note can be recorded before the value turns out not to fit.
struct RsRow {
    const char* sig;
    std::size_t f;
    const char* want;  // r||s, or null for none
    std::vector<std::string_view> notes;
};

// The rows ending in 05 show the fallback from DER to raw. Nine bytes can't be 2f for any f, so
// they give none; with ff appended the length is 10, which is 2f for f = 5, and the whole input is
// taken as r||s although it begins like a SEQUENCE. Two trailing zero bytes, by contrast, still
// leave the DER reading in force.
const RsRow kRsRows[] = {
    // canonical DER, r with its sign byte
    {"30 08 02 02 0080 02 02 0081", 2, "0080 0081", {}},
    {"30 07 02 02 0080 02 01 01", 2, "0080 0001", {}},
    // the missing sign byte, padding, trailing zero bytes: noted once
    {"30 06 02 01 80 02 01 01", 2, "0080 0001", {kNoteEcdsaNotCanonical}},
    {"30 07 02 02 0001 02 01 81", 2, "0001 0081", {kNoteEcdsaNotCanonical}},
    {"30 06 02 01 01 02 01 01 00 00", 2, "0001 0001", {kNoteEcdsaNotCanonical}},
    {"30 05 02 00 02 01 01", 2, "0000 0001", {kNoteEcdsaNotCanonical}},
    // an integer longer than f: none, the note stays
    {"30 08 02 03 010203 02 01 01", 2, nullptr, {}},
    {"30 08 02 03 810203 02 01 01", 2, nullptr, {kNoteEcdsaNotCanonical}},
    // a trailing non-zero byte: raw when the length is 2f, else none
    {"30 06 02 01 01 02 01 01 05", 2, nullptr, {}},
    {"30 06 02 01 01 02 01 01 05", 0, nullptr, {}},
    {"30 06 02 01 01 02 01 01 05 ff", 5, "30 06 02 01 01 02 01 01 05 ff", {kNoteEcdsaRaw}},
    // raw r||s only at exactly 2f bytes
    {"01020304", 2, "01020304", {kNoteEcdsaRaw}},
    {"010203", 2, nullptr, {}},
    {"", 2, nullptr, {}},
    // three integers, or a non-INTEGER child
    {"30 09 02 01 01 02 01 01 02 01 01", 2, nullptr, {}},
    {"30 06 02 01 01 04 01 01", 2, nullptr, {}},
};

TEST(EcdsaRs, Table) {
    for (const RsRow& row : kRsRows) {
        SCOPED_TRACE(row.sig);
        // A fresh list for each row, so a note from an earlier row can't satisfy or spoil the
        // comparison below.
        Notes notes;
        const auto got = ecdsa_rs(hex(row.sig), row.f, notes);
        if (row.want == nullptr)
            EXPECT_FALSE(got);
        else
            EXPECT_EQ(got, hex(row.want));
        EXPECT_EQ(notes, Notes(row.notes.begin(), row.notes.end()));
    }
}

// Rows that share a message probe different ways to reach it: an empty, a zero and an even
// modulus, and an exponent not below n, all end in "invalid modulus". The exponent limit is tested
// from both sides: 01 FF FF FF FF is 2^33 - 1 and passes, 02 00 00 00 01 is 2^33 + 1 and is
// refused.
TEST(RsaPad, KeyRefusalsInOrder) {
    struct Row {
        Bytes n, e;
        const char* error;
    };
    Bytes n8200(1025, 0xFF);  // 8200 bits
    // With a top byte of 01 this has 1024 * 8 + 1 = 8193 bits, one more than 8192, so the size
    // check has to count bits closely.
    Bytes n8193(1025, 0xFF);
    n8193[0] = 0x01;
    // C5 has its top bit set, so 256 bytes make a full 2048 bits, and the last byte 01 keeps the
    // number odd. No private key is needed for it, since the tests run only the public operation.
    Bytes n2048(256, 0xC5);
    n2048.back() = 0x01;
    const Row rows[] = {
        {n8200, {0x01, 0x00, 0x01}, "modulus too large"},
        {n8193, {0x01, 0x00, 0x01}, "modulus too large"},
        {{}, {0x03}, "invalid modulus"},
        {{0x00, 0x00}, {0x03}, "invalid modulus"},
        {{0xC4}, {0x03}, "invalid modulus"},
        {{0x05}, {0x07}, "invalid modulus"},  // e not below n
        {n2048, {0x04}, "invalid exponent"},
        {n2048, {}, "invalid exponent"},
        {n2048, {0x01}, "public exponent too small"},
        {n2048, {0x02, 0x00, 0x00, 0x00, 0x01}, "public exponent too large"},
        {n2048, {0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, "public exponent too large"},
        {n2048, {0x01, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr},  // 2^33 - 1
        {n2048, {0x03}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error ? row.error : "accepted");
        Notes notes;
        // The signature is as long as the modulus, so an accepted key isn't tripped up by the
        // signature's length.
        const auto got = rsa_pad::encoded_message(row.n, row.e, Bytes(row.n.size(), 0), notes);
        if (row.error == nullptr) {
            ASSERT_TRUE(got);
            // Two layers are told apart here: the outer Result fails when the key is refused,
            // while an empty inner value means the key was fine but the signature gives no encoded
            // message.
            EXPECT_FALSE(*got);  // a signature of zeros only
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), fmt::format("malformed data: RSA key: {}", row.error));
        }
    }
}

TEST(RsaPad, SignatureOutOfRangeAndLengthNote) {
    // n = 0xC5..01 (256 bytes), e = 3.
    Bytes n(256, 0xC5);
    n.back() = 0x01;
    const Bytes e = {0x03};
    // some says whether an encoded message comes out, note whether the length note is recorded.
    // They are independent: 257 bytes of 0x11 give the note without a message.
    struct Row {
        Bytes sig;
        bool some;
        bool note;
    };
    // This is n + 2, so together with the row for n itself it covers both equal to and above the
    // modulus.
    Bytes above = n;
    above.back() = 0x03;
    // One byte less than the modulus, so the number is certainly below n and only its length is
    // unusual.
    Bytes shorter(255, 0x11);
    Bytes longer = shorter;
    // Two zero bytes in front make 257 bytes of the same number as shorter. It is accepted with
    // the note, which shows that the range check looks at the value and not at the length.
    longer.insert(longer.begin(), 2, 0x00);
    const Row rows[] = {
        {n, false, false},
        {above, false, false},
        {Bytes(256, 0), false, false},
        {Bytes(10, 0), false, true},
        {Bytes(257, 0x11), false, true},
        {shorter, true, true},
        {longer, true, true},
    };
    for (const Row& row : rows) {
        Notes notes;
        const auto got = rsa_pad::encoded_message(n, e, row.sig, notes);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->has_value(), row.some);
        if (*got) {
            // The message has the modulus's length whatever the length of the signature, 255 or
            // 257 bytes here.
            EXPECT_EQ((*got)->size(), 256u);
        }
        EXPECT_EQ(notes, row.note ? Notes{std::string(kNoteRsaLength)} : Notes{});
    }
}

TEST(RsaPad, Mgf1AndDigestInfo) {
    const Bytes seed = {1, 2, 3};
    EXPECT_TRUE(rsa_pad::mgf1(DigestAlg::Sha256, seed, 0).empty());
    // The block counters of MGF1, four bytes with the most significant first, hashed after the
    // seed.
    const Bytes zero = {0, 0, 0, 0}, one = {0, 0, 0, 1};
    Bytes want = DigestAlg(DigestAlg::Sha256).digest({View(seed), View(zero)});
    const Bytes second = DigestAlg(DigestAlg::Sha256).digest({View(seed), View(one)});
    want.insert(want.end(), second.begin(), second.end());
    // 33 bytes need a second SHA-256 block but use one byte of it, which tests the counter step
    // and the truncation together.
    want.resize(33);
    EXPECT_EQ(rsa_pad::mgf1(DigestAlg::Sha256, seed, 33), want);
    const Bytes d(32, 0xAB);
    // The last argument decides whether the NULL parameters are written. They take two bytes, so
    // the inner length goes from 0d to 0b and the outer from 31 (15 + 34 = 49) to 2f (47).
    EXPECT_EQ(rsa_pad::digest_info(DigestAlg::Sha256, d, true),
              hex("3031300d060960864801650304020105000420"
                  "abababababababababababababababababababababababababababababababab"));
    EXPECT_EQ(rsa_pad::digest_info(DigestAlg::Sha256, d, false),
              hex("302f300b0609608648016503040201 0420"
                  "abababababababababababababababababababababababababababababababab"));
}

}  // namespace
}  // namespace dovel_sign::keys

namespace dovel_sign::ec512 {
namespace {

// y + 1 (no reduction), p - y and n - 1 for the fixtures.
bool ossl_add_for_test(Number& y, const Number& one) {
    // y is operand and result at once, so the caller passes a copy it can spare.
    return ossl::lib().bn_add(y.get(), y.get(), one.get()) == 1;
}
// For a point (x, y) with y not zero, p - y is the other y on the curve at the same x, which makes
// the pair the point's inverse.
Number negate_for_test(const Curve& c, const Number& y) {
    Number out;
    ossl::lib().bn_sub(out.get(), c.p().get(), y.get());
    return out;
}
Number minus_one_for_test(const Number& n) {
    Number out;
    ossl::lib().bn_sub(out.get(), n.get(), ossl::lib().bn_value_one());
    return out;
}

TEST(Ec512, NumbersFromBytesAndHex) {
    const std::vector<std::uint8_t> b64(64, 0x5A), b65(65, 0);
    EXPECT_EQ(big(b64)->bytes(), b64);
    EXPECT_TRUE(big({})->is_zero());
    const std::uint8_t three = 3;
    std::vector<std::uint8_t> want3(64, 0);
    want3.back() = 3;
    EXPECT_EQ(big(std::span(&three, 1))->bytes(), want3);
    // The limit is on the number of bytes, not on the value: 65 zero bytes are refused although
    // they spell zero. Shorter input is accepted and comes back padded to 64 bytes.
    EXPECT_FALSE(big(b65));
    // This hex isn't the testing one used by the tables above, whose using-declaration sits in the
    // other namespace. Here 128 digits are read, so the first string fails by its last digit alone
    // and the next one by being two digits short.
    EXPECT_FALSE(hex(std::string(127, '0') + "g"));
    EXPECT_FALSE(hex(std::string(126, '0')));
    EXPECT_EQ(hex(std::string(126, '0') + "0A")->bytes().back(), 10);
}

// An empty Point is the point at infinity, so EXPECT_FALSE on a result states that the sum or
// multiple is the identity, not that the call failed.
TEST(Ec512, GroupLaw) {
    const Curve c;
    const Point& g = c.g();
    ASSERT_TRUE(g);
    EXPECT_TRUE(c.on_curve(g->first, g->second));
    // A copy, because the addition below works in place and g belongs to the curve.
    Number y1 = g->second;
    const std::uint8_t one = 1;
    ASSERT_EQ(ossl_add_for_test(y1, *big(std::span(&one, 1))), true);
    EXPECT_FALSE(c.on_curve(g->first, y1));

    EXPECT_FALSE(c.add(std::nullopt, std::nullopt));
    EXPECT_EQ(c.add(g, std::nullopt), g);
    EXPECT_EQ(c.add(std::nullopt, g), g);
    // Equal points need the doubling path: the chord formula divides by the difference of the x
    // values, which is zero here. It is zero for g and neg as well, where the answer is infinity
    // instead.
    EXPECT_EQ(c.add(g, g), c.dbl(g));
    Point neg = std::pair(g->first, negate_for_test(c, g->second));
    EXPECT_FALSE(c.add(g, neg));
    // A default Number is zero. With y = 0 the tangent is vertical, so doubling gives infinity;
    // the pair isn't on the curve and serves to reach that branch.
    EXPECT_FALSE(c.dbl(Point(std::pair(g->first, Number()))));

    EXPECT_FALSE(c.mul(Number(), g));
    EXPECT_EQ(c.mul(*big(std::span(&one, 1)), g), g);
    EXPECT_FALSE(c.mul(c.n(), std::nullopt));
    EXPECT_FALSE(c.mul(c.n(), g));
    // Since n times g is infinity, n - 1 times g must be the inverse of g, a known answer for a
    // full-length scalar.
    EXPECT_EQ(c.mul(minus_one_for_test(c.n()), g), neg);
    const std::uint8_t five = 5;
    const Point g5 = c.mul(*big(std::span(&five, 1)), g);
    ASSERT_TRUE(g5);
    EXPECT_TRUE(c.on_curve(g5->first, g5->second));
    // 5g is rebuilt as 2(2g) + g, which checks mul against add and dbl rather than against a
    // stored constant.
    EXPECT_EQ(g5, c.add(c.dbl(c.dbl(g)), g));
}

}  // namespace
}  // namespace dovel_sign::ec512
