// Signature algorithm identifiers and the verification of signatures with a
// public key: RSA through rsa_pad, ECDSA through libcrypto's curve
// arithmetic (brainpoolP512r1 through ec512), strict Ed25519.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <new>
#include <openssl/obj_mac.h>

#include "sign/ec512.h"
#include "sign/keys.h"
#include "sign/ossl.h"
#include "sign/rsa_pad.h"

namespace dovel_sign::keys {
namespace {

// One OID that fixes both the scheme and the digest. Algorithms whose OID does not settle the
// digest are handled in signature_algorithm() before this table is searched.
struct SigAlgRow {
    std::string_view oid;
    Scheme::Kind scheme;
    DigestAlg::Value digest;
};

constexpr std::array<SigAlgRow, 27> kSignatureAlgorithms = {{
    {"1.2.840.113549.1.1.5", Scheme::Kind::RsaPkcs1v15, DigestAlg::Sha1},
    {"1.2.840.113549.1.1.14", Scheme::Kind::RsaPkcs1v15, DigestAlg::Sha224},
    {"1.2.840.113549.1.1.11", Scheme::Kind::RsaPkcs1v15, DigestAlg::Sha256},
    {"1.2.840.113549.1.1.12", Scheme::Kind::RsaPkcs1v15, DigestAlg::Sha384},
    {"1.2.840.113549.1.1.13", Scheme::Kind::RsaPkcs1v15, DigestAlg::Sha512},
    {"1.2.840.113549.1.1.15", Scheme::Kind::RsaPkcs1v15, DigestAlg::Sha512_224},
    {"1.2.840.113549.1.1.16", Scheme::Kind::RsaPkcs1v15, DigestAlg::Sha512_256},
    {"2.16.840.1.101.3.4.3.13", Scheme::Kind::RsaPkcs1v15, DigestAlg::Sha3_224},
    {"2.16.840.1.101.3.4.3.14", Scheme::Kind::RsaPkcs1v15, DigestAlg::Sha3_256},
    {"2.16.840.1.101.3.4.3.15", Scheme::Kind::RsaPkcs1v15, DigestAlg::Sha3_384},
    {"2.16.840.1.101.3.4.3.16", Scheme::Kind::RsaPkcs1v15, DigestAlg::Sha3_512},
    {"1.3.36.3.3.1.2", Scheme::Kind::RsaPkcs1v15, DigestAlg::Ripemd160},
    {"1.2.840.10045.4.1", Scheme::Kind::Ecdsa, DigestAlg::Sha1},
    {"1.2.840.10045.4.3.1", Scheme::Kind::Ecdsa, DigestAlg::Sha224},
    {"1.2.840.10045.4.3.2", Scheme::Kind::Ecdsa, DigestAlg::Sha256},
    {"1.2.840.10045.4.3.3", Scheme::Kind::Ecdsa, DigestAlg::Sha384},
    {"1.2.840.10045.4.3.4", Scheme::Kind::Ecdsa, DigestAlg::Sha512},
    {"2.16.840.1.101.3.4.3.9", Scheme::Kind::Ecdsa, DigestAlg::Sha3_224},
    {"2.16.840.1.101.3.4.3.10", Scheme::Kind::Ecdsa, DigestAlg::Sha3_256},
    {"2.16.840.1.101.3.4.3.11", Scheme::Kind::Ecdsa, DigestAlg::Sha3_384},
    {"2.16.840.1.101.3.4.3.12", Scheme::Kind::Ecdsa, DigestAlg::Sha3_512},
    {"0.4.0.127.0.7.1.1.4.1.1", Scheme::Kind::Ecdsa, DigestAlg::Sha1},
    {"0.4.0.127.0.7.1.1.4.1.2", Scheme::Kind::Ecdsa, DigestAlg::Sha224},
    {"0.4.0.127.0.7.1.1.4.1.3", Scheme::Kind::Ecdsa, DigestAlg::Sha256},
    {"0.4.0.127.0.7.1.1.4.1.4", Scheme::Kind::Ecdsa, DigestAlg::Sha384},
    {"0.4.0.127.0.7.1.1.4.1.5", Scheme::Kind::Ecdsa, DigestAlg::Sha512},
    {"0.4.0.127.0.7.1.1.4.1.6", Scheme::Kind::Ecdsa, DigestAlg::Ripemd160},
}};

// Not in the table above, because the digest of a PSS signature stands in its parameters.
constexpr std::string_view kRsaPss = "1.2.840.113549.1.1.10";
constexpr std::string_view kMgf1 = "1.2.840.113549.1.1.8";
// Salt length in bytes when the parameters do not give one; it equals the output length of SHA-1,
// the default hash.
constexpr std::uint64_t kDefaultSaltLen = 20;

// The curves verified through libcrypto: kind, OpenSSL NID, field bytes, key error.
struct LibCurve {
    // The field size serves twice: as the length of one point coordinate and as the length of r
    // and of s in a raw signature.
    PublicKey::Kind kind;
    int nid;
    std::size_t field;
    std::string_view key_error;
};

// Sizes are rounded up to whole bytes: 521 bits need 66, as 65 bytes hold only 520.
// brainpoolP512r1 has no row because verify_ec512() handles it.
constexpr std::array<LibCurve, 5> kLibCurves = {{
    {PublicKey::Kind::P256, NID_X9_62_prime256v1, 32, "P-256 key"},
    {PublicKey::Kind::P384, NID_secp384r1, 48, "P-384 key"},
    {PublicKey::Kind::P521, NID_secp521r1, 66, "P-521 key"},
    {PublicKey::Kind::BrainpoolP256r1, NID_brainpoolP256r1, 32, "brainpoolP256r1 key"},
    {PublicKey::Kind::BrainpoolP384r1, NID_brainpoolP384r1, 48, "brainpoolP384r1 key"},
}};

// Null for a kind without a row. The callers dereference the result at once, so they must have
// ruled out such kinds first.
const LibCurve* lib_curve(PublicKey::Kind kind) {
    for (const LibCurve& c : kLibCurves)
        if (c.kind == kind) return &c;
    return nullptr;
}

// For OpenSSL calls that return 1 on success and have no reason to fail on the data given. A
// failure is thrown, so that a library problem is not mistaken for a signature that does not
// match.
void ok(int r) {
    if (r != 1) throw std::bad_alloc();
}

// A hash AlgorithmIdentifier inside PSS parameters.
Result<DigestAlg> pss_hash(const der::Tlv& alg) {
    // Only the first child, the OID, is read; parameters after it are ignored. Broken structure
    // gives a malformed error, a well-formed but unknown digest an unsupported one.
    auto parts = alg.children();
    if (!parts) return std::unexpected(std::move(parts.error()));
    if (parts->empty()) return std::unexpected(der::bad("PSS hash"));
    auto oid = (*parts)[0].oid();
    if (!oid) return std::unexpected(std::move(oid.error()));
    auto d = DigestAlg::from_oid(*oid);
    if (!d) return std::unexpected(SignError::unsupported(fmt::format("digest {}", *oid)));
    return *d;
}

// A SEC 1 point on one of the library's curves; none when it is not a
// usable public point.
ossl::Point decode_point(const EC_GROUP* group, const LibCurve& c, View key, const BIGNUM* p,
                         BN_CTX* ctx) {
    const auto& f = ossl::lib();
    // Must come before key[0] is read below.
    if (key.empty()) return nullptr;
    const std::size_t fs = c.field;
    const std::uint8_t form = key[0];
    ossl::Point pt(f.ec_point_new(group));
    if (!pt) throw std::bad_alloc();
    // Loads a coordinate into out and tells whether it is below the field prime. Larger values are
    // refused, not reduced, so a coordinate has only one accepted encoding.
    auto below_p = [&](View v, ossl::Bn& out) {
        out = ossl::bn(v);
        return f.bn_cmp(out.get(), p) < 0;
    };
    ossl::Bn x, y;
    // Forms 02 and 03 carry x and the parity of y; form 05 carries x alone. On P-256 each is 1 +
    // 32 = 33 bytes long.
    if ((form == 0x02 || form == 0x03 || form == 0x05) && key.size() == 1 + fs) {
        if (!below_p(key.subspan(1, fs), x)) return nullptr;
        // The low bit of the form is the parity of y: 02 gives 0, 03 gives 1. Form 05 has no
        // parity, so the even root is taken first and corrected below.
        const int bit = form == 0x05 ? 0 : form & 1;
        if (f.ec_point_set_compressed_coordinates(group, pt.get(), x.get(), bit, ctx) != 1) {
            // x has no point on the curve. The error is taken off OpenSSL's per-thread queue so
            // that it does not turn up in a later, unrelated call.
            f.err_clear_error();
            return nullptr;
        }
        if (form == 0x05) {
            // y is the smaller of the two roots.
            y = ossl::bn();
            ok(f.ec_point_get_affine_coordinates(group, pt.get(), nullptr, y.get(), ctx));
            ossl::Bn other = ossl::bn();
            ok(f.bn_sub(other.get(), p, y.get()));
            // The roots are y and p - y. With p = 23 and y = 16 the other root is 7, so the point
            // is set again with 7. A zero y is its own negative and stays.
            if (f.bn_is_zero(y.get()) != 1 && f.bn_cmp(other.get(), y.get()) < 0)
                ok(f.ec_point_set_affine_coordinates(group, pt.get(), x.get(), other.get(), ctx));
        }
    } else if (form == 0x04 && key.size() == 1 + 2 * fs) {
        if (!below_p(key.subspan(1, fs), x) || !below_p(key.subspan(1 + fs, fs), y))
            return nullptr;
        if (f.ec_point_set_affine_coordinates(group, pt.get(), x.get(), y.get(), ctx) != 1) {
            f.err_clear_error();
            return nullptr;
        }
    } else {
        return nullptr;  // the point at infinity (00) and every other form
    }
    // A last check for every form, so a point that is returned lies on the curve.
    if (f.ec_point_is_on_curve(group, pt.get(), ctx) != 1) {
        f.err_clear_error();
        return nullptr;
    }
    return pt;
}

// The integer of the digest's leftmost bits, as many as the order has.
ossl::Bn digest_number(View digest, int order_bits) {
    const auto& f = ossl::lib();
    ossl::Bn e = ossl::bn(digest);
    // SHA-512 with P-256 has 512 - 256 = 256 surplus bits, which are shifted out on the right. On
    // P-521 the difference is -9 and the digest is used whole.
    const long extra = static_cast<long>(digest.size()) * 8 - order_bits;
    if (extra > 0) ok(f.bn_rshift(e.get(), e.get(), static_cast<int>(extra)));
    return e;
}

// Checks the ECDSA equation step by step. A key that is no usable point is an error, whereas a
// signature that cannot be read or does not match is false. The key is decoded first, so a bad key
// is reported even when the signature is unreadable too.
Result<bool> verify_lib_ecdsa(const LibCurve& c, View key, View digest, View signature,
                              Notes& notes) {
    const auto& f = ossl::lib();
    const EC_GROUP* group = ossl::group(c.nid);
    ossl::BnCtx ctx = ossl::bn_ctx();
    ossl::Bn p = ossl::bn(), a = ossl::bn(), b = ossl::bn();
    ok(f.ec_group_get_curve(group, p.get(), a.get(), b.get(), ctx.get()));
    ossl::Point q = decode_point(group, c, key, p.get(), ctx.get());
    if (!q) return std::unexpected(der::bad(c.key_error));
    const auto rs = ecdsa_rs(signature, c.field, notes);
    if (!rs) return false;
    const BIGNUM* n = f.ec_group_get0_order(group);
    // ecdsa_rs() returns exactly two fields' worth of bytes, so the cut in the middle is exact: 66
    // and 66 for P-521.
    ossl::Bn r = ossl::bn(View(*rs).first(c.field)), s = ossl::bn(View(*rs).subspan(c.field));
    // r and s must lie in 1 to n - 1. A zero s would also have no inverse below.
    if (f.bn_is_zero(r.get()) == 1 || f.bn_is_zero(s.get()) == 1 || f.bn_cmp(r.get(), n) >= 0 ||
        f.bn_cmp(s.get(), n) >= 0)
        return false;
    ossl::Bn e = digest_number(digest, f.bn_num_bits(n));
    ossl::Bn w = ossl::bn(), u1 = ossl::bn(), u2 = ossl::bn();
    if (f.bn_mod_inverse(w.get(), s.get(), n, ctx.get()) == nullptr) {
        f.err_clear_error();
        return false;
    }
    // With w the inverse of s, u1 = e * w and u2 = r * w modulo n are the factors for the base
    // point and the public key.
    ok(f.bn_mod_mul(u1.get(), e.get(), w.get(), n, ctx.get()));
    ok(f.bn_mod_mul(u2.get(), r.get(), w.get(), n, ctx.get()));
    ossl::Point sum(f.ec_point_new(group));
    if (!sum) throw std::bad_alloc();
    // Computes u1 * G + u2 * Q in one call; the group supplies G.
    ok(f.ec_point_mul(group, sum.get(), u1.get(), q.get(), u2.get(), ctx.get()));
    // The point at infinity has no affine x, so asking for it below would fail and throw instead
    // of giving a plain false.
    if (f.ec_point_is_at_infinity(group, sum.get()) == 1) return false;
    ossl::Bn x = ossl::bn();
    ok(f.ec_point_get_affine_coordinates(group, sum.get(), x.get(), nullptr, ctx.get()));
    // x is a field element and can be n or more, while r is below n, so x is reduced before the
    // two are compared.
    ok(f.bn_nnmod(x.get(), x.get(), n, ctx.get()));
    return f.bn_cmp(x.get(), r.get()) == 0;
}

// The same equation as verify_lib_ecdsa(), with ec512 doing the point arithmetic and libcrypto the
// arithmetic modulo n. Here the signature is split before the key is looked at, so an unreadable
// signature gives false whatever the key is.
Result<bool> verify_ec512(View key, View digest, View signature, Notes& notes) {
    const auto rs = ecdsa_rs(signature, ec512::kBytes, notes);
    if (!rs) return false;
    const SignError bad_key = der::bad("brainpoolP512r1 key or signature");
    const ec512::Curve curve;
    // Only the uncompressed form is accepted. The length is tested first, which also covers an
    // empty key before key[0] is read.
    if (key.size() != 1 + 2 * ec512::kBytes || key[0] != 0x04) return std::unexpected(bad_key);
    auto x = ec512::big(key.subspan(1, ec512::kBytes));
    auto y = ec512::big(key.subspan(1 + ec512::kBytes, ec512::kBytes));
    if (!(*x < curve.p()) || !(*y < curve.p()) || !curve.on_curve(*x, *y))
        return std::unexpected(bad_key);
    auto r = ec512::big(View(*rs).first(ec512::kBytes));
    auto s = ec512::big(View(*rs).subspan(ec512::kBytes));
    if (r->is_zero() || s->is_zero() || !(*r < curve.n()) || !(*s < curve.n())) return false;
    // Cutting to whole bytes is enough here: the order has 512 bits, so no part of a byte has to
    // be shifted out as in digest_number().
    auto e = ec512::big(digest.first(std::min(digest.size(), ec512::kBytes)));
    const auto& f = ossl::lib();
    ossl::BnCtx ctx = ossl::bn_ctx();
    ok(f.bn_nnmod(e->get(), e->get(), curve.n().get(), ctx.get()));
    ec512::Number w, u1, u2;
    if (f.bn_mod_inverse(w.get(), s->get(), curve.n().get(), ctx.get()) == nullptr) {
        f.err_clear_error();
        return std::unexpected(bad_key);
    }
    ok(f.bn_mod_mul(u1.get(), e->get(), w.get(), curve.n().get(), ctx.get()));
    ok(f.bn_mod_mul(u2.get(), r->get(), w.get(), curve.n().get(), ctx.get()));
    // x and y are moved into q and must not be used after this.
    const ec512::Point q = std::pair(std::move(*x), std::move(*y));
    const ec512::Point sum = curve.mul_add(u1, curve.g(), u2, q);
    // An empty sum has no x to compare with r, so the signature does not match.
    if (!sum) return false;
    ec512::Number rx = sum->first;
    ok(f.bn_nnmod(rx.get(), rx.get(), curve.n().get(), ctx.get()));
    return rx == *r;
}

// Ed25519: whether 32 bytes decode as a point (RFC 8032 5.1.3), and the
// point's y when they do.
constexpr std::string_view kEdPrime =
    "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed";
// The y of the two points of order 8 (the others of order 8 share them).
constexpr std::string_view kEdOrder8Y =
    "05fc536d880238b13933c6d305acdfd5f098eff289f4c345b027b2c28f95e826";

// Reads two digits at a time, most significant byte first, so the text needs an even number of
// digits; an odd last one would be left out.
ossl::Bn bn_hex(std::string_view h) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return ossl::bn(b);
}

// Decodes an Ed25519 point encoding; none when it is no point. `small`
// tells whether the point has small order (order 1, 2, 4 or 8).
std::optional<bool> ed_decode(View enc) {
    if (enc.size() != 32) return std::nullopt;
    const auto& f = ossl::lib();
    std::array<std::uint8_t, 32> be{};
    // The encoding is little-endian and ossl::bn() reads big-endian, so the bytes are turned
    // round. The last byte, enc[31], becomes be[0], and its top bit is the sign of x.
    for (std::size_t i = 0; i < 32; ++i) be[i] = enc[31 - i];
    const bool sign = (be[0] & 0x80) != 0;
    // The sign bit is not part of y and has to be cleared before y is read, or y would look too
    // large.
    be[0] &= 0x7F;
    ossl::BnCtx ctx = ossl::bn_ctx();
    ossl::Bn p = bn_hex(kEdPrime), y = ossl::bn(be);
    // Values from p upwards would be second spellings of a smaller y and are refused.
    if (f.bn_cmp(y.get(), p.get()) >= 0) return std::nullopt;
    // d = -121665 / 121666 mod p
    ossl::Bn d = ossl::bn(), t = ossl::bn(), one = ossl::bn();
    ok(f.bn_set_word(one.get(), 1));
    ok(f.bn_set_word(t.get(), 121666));
    // 121666 is not a multiple of the prime p, so an inverse exists, and failing to get one can
    // only be a library failure.
    if (f.bn_mod_inverse(t.get(), t.get(), p.get(), ctx.get()) == nullptr) throw std::bad_alloc();
    ok(f.bn_set_word(d.get(), 121665));
    ok(f.bn_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()));
    ok(f.bn_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()));
    ossl::Bn y2 = ossl::bn(), u = ossl::bn(), v = ossl::bn(), x2 = ossl::bn();
    ok(f.bn_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()));
    // Solving the curve equation -x^2 + y^2 = 1 + d * x^2 * y^2 for x gives x^2 = u / v, with u =
    // y^2 - 1 and v = d * y^2 + 1.
    ok(f.bn_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get()));
    ok(f.bn_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()));
    ok(f.bn_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()));
    if (f.bn_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) == nullptr) {
        f.err_clear_error();
        return std::nullopt;
    }
    ok(f.bn_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get()));
    if (f.bn_is_zero(x2.get()) == 1) {
        // When x is 0 there is no negative x, so an encoding with the sign bit set is refused.
        // This concerns y = 1 and y = p - 1.
        if (sign) return std::nullopt;
    } else {
        // Only the existence of a root matters, not its value: without one, no x belongs to this
        // y.
        BIGNUM* root = f.bn_mod_sqrt(nullptr, x2.get(), p.get(), ctx.get());
        if (root == nullptr) {
            f.err_clear_error();
            return std::nullopt;
        }
        // The library checks the root it found; it has none for non-squares.
        f.bn_free(root);
    }
    ossl::Bn y8 = bn_hex(kEdOrder8Y), y8n = ossl::bn(), pm1 = ossl::bn();
    ok(f.bn_sub(y8n.get(), p.get(), y8.get()));
    ok(f.bn_sub(pm1.get(), p.get(), one.get()));
    // y alone decides, because x and -x give points of the same order. y = 1 has order 1, y = p -
    // 1 order 2, y = 0 order 4, and kEdOrder8Y and its negative order 8: 1 + 1 + 2 + 4 = 8 points
    // in all.
    const bool small = f.bn_is_zero(y.get()) == 1 || f.bn_cmp(y.get(), one.get()) == 0 ||
                       f.bn_cmp(y.get(), pm1.get()) == 0 || f.bn_cmp(y.get(), y8.get()) == 0 ||
                       f.bn_cmp(y.get(), y8n.get()) == 0;
    return small;
}

// The group order of Ed25519, little-endian.
constexpr std::array<std::uint8_t, 32> kEdOrderLe = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Whether s, read as a little-endian number, is below the group order. It reads 32 bytes without
// checking the length, so the caller must supply that many.
bool ed_s_canonical(View s) {
    // Goes from the most significant byte down, and the first difference decides: s[31] = 0x0f is
    // below 0x10 and gives true at once, whatever the lower bytes are.
    for (std::size_t i = 32; i-- > 0;) {
        if (s[i] != kEdOrderLe[i]) return s[i] < kEdOrderLe[i];
    }
    return false;  // equal to the order
}

}  // namespace

// Starts from the defaults, SHA-1 for both hashes and a 20-byte salt, and lets each tagged field
// replace its own. Null parameters, or parameters that are not a SEQUENCE, therefore give the
// defaults and no error.
Result<std::pair<DigestAlg, Scheme>> pss_params(const der::Tlv* params) {
    DigestAlg hash = DigestAlg::Sha1, mgf = DigestAlg::Sha1;
    std::uint64_t salt = kDefaultSaltLen;
    if (params != nullptr && params->tag == 0x30) {
        auto parts = params->children();
        if (!parts) return std::unexpected(std::move(parts.error()));
        for (const der::Tlv& part : *parts) {
            // Elements with other tags are passed over. A tag that occurs twice replaces the value
            // read before.
            if (part.tag != 0xA0 && part.tag != 0xA1 && part.tag != 0xA2) continue;
            // The fields are explicitly tagged, so the contents hold a complete element of their
            // own. It is read with the same BER setting as its parent and must fill the field.
            auto inner = der::Tlv::read(part.contents, params->ber);
            if (!inner) return std::unexpected(std::move(inner.error()));
            if (!inner->rest.empty())
                return std::unexpected(der::bad("trailing bytes after DER element"));
            if (part.tag == 0xA0) {
                auto h = pss_hash(*inner);
                if (!h) return std::unexpected(std::move(h.error()));
                hash = *h;
            } else if (part.tag == 0xA1) {
                auto m = inner->children();
                if (!m) return std::unexpected(std::move(m.error()));
                // Used both for a missing OID and for a different one.
                const SignError not_mgf1 =
                    SignError::unsupported("PSS mask generation function other than MGF1");
                if (m->empty()) return std::unexpected(not_mgf1);
                auto oid = (*m)[0].oid();
                if (!oid) return std::unexpected(std::move(oid.error()));
                if (*oid != kMgf1) return std::unexpected(not_mgf1);
                if (m->size() < 2) return std::unexpected(der::bad("MGF1 hash"));
                auto h = pss_hash((*m)[1]);
                if (!h) return std::unexpected(std::move(h.error()));
                mgf = *h;
            } else {
                const View c = inner->contents;
                // Nine bytes are allowed only when the first is the zero sign byte, which leaves
                // at most eight for the 64-bit value. A first byte of 0x80 or more would be a
                // negative number.
                if (inner->tag != 0x02 || c.empty() || c.size() > 9 || c[0] >= 0x80 ||
                    (c.size() == 9 && c[0] != 0))
                    return std::unexpected(der::bad("expected a small non-negative INTEGER"));
                std::uint64_t v = 0;
                // Contents 01 00 give 1 * 256 + 0 = 256; the leading zero of a nine-byte value
                // shifts out without loss.
                for (std::uint8_t b : c) v = v << 8 | b;
                salt = v;
            }
        }
    }
    return std::pair(hash, Scheme::rsa_pss(salt, mgf));
}

// The second part of the result is empty when the OID names no digest; the caller then has to know
// it from elsewhere.
Result<std::pair<Scheme, std::optional<DigestAlg>>> signature_algorithm(const der::Tlv& alg) {
    using Out = std::pair<Scheme, std::optional<DigestAlg>>;
    auto parts = alg.children();
    if (!parts) return std::unexpected(std::move(parts.error()));
    if (parts->empty()) return std::unexpected(der::bad("empty algorithm"));
    auto oid = (*parts)[0].oid();
    if (!oid) return std::unexpected(std::move(oid.error()));
    if (*oid == kEd25519) return Out(Scheme::ed25519(), std::nullopt);
    // This OID and the RSA one name key types, not signatures. They are accepted here and settle
    // only the scheme.
    if (*oid == kEcPublicKey) return Out(Scheme::ecdsa(), std::nullopt);
    if (*oid == kRsaEncryption) return Out(Scheme::rsa_pkcs1v15(), std::nullopt);
    if (*oid == kRsaPss) {
        // The pointer leads into parts, which stays alive for the whole call; null stands for
        // parameters that are not there.
        auto pss = pss_params(parts->size() > 1 ? &(*parts)[1] : nullptr);
        if (!pss) return std::unexpected(std::move(pss.error()));
        // pss_params() returns the hash first, this function the scheme first, hence the swap.
        return Out(pss->second, pss->first);
    }
    for (const SigAlgRow& row : kSignatureAlgorithms)
        if (row.oid == *oid)
            return Out(Scheme{row.scheme, std::nullopt, DigestAlg::Sha1}, DigestAlg(row.digest));
    return std::unexpected(SignError::unsupported(fmt::format("signature algorithm {}", *oid)));
}

// Returns r and s side by side, each padded on the left to f bytes, whichever of the two formats
// came in: a DER sequence of two INTEGERs, or the raw pair. Departures from strict DER are
// recorded in notes and not refused; a note may already be there when the result is empty.
std::optional<Bytes> ecdsa_rs(View signature, std::size_t f, Notes& notes) {
    auto seq = der::Tlv::read(signature, false);
    // Zero bytes after the sequence are tolerated as padding and noted below; any other trailing
    // byte rules out the DER reading.
    bool as_der = seq && seq->tag == 0x30 &&
                  std::all_of(seq->rest.begin(), seq->rest.end(), [](auto b) { return b == 0; });
    std::vector<der::Tlv> ints;
    if (as_der) {
        auto kids = seq->children();
        as_der = kids && kids->size() == 2 && (*kids)[0].tag == 0x02 && (*kids)[1].tag == 0x02;
        if (as_der) ints = std::move(*kids);
    }
    if (!as_der) {
        // Without a DER reading, only the exact raw length counts: 64 bytes for a 32-byte field.
        if (signature.size() != 2 * f) return std::nullopt;
        notes.emplace_back(kNoteEcdsaRaw);
        return Bytes(signature.begin(), signature.end());
    }
    bool irregular = !seq->rest.empty();
    for (const der::Tlv& i : ints) {
        const View c = i.contents;
        // Marks an empty INTEGER, one with its top bit set, which is then read as unsigned, and
        // one with a needless zero: 00 7F is irregular, 00 80 is not, because there the zero keeps
        // the number positive.
        if (c.empty() || c[0] >= 0x80 || (c.size() >= 2 && c[0] == 0 && c[1] < 0x80))
            irregular = true;
    }
    if (irregular) notes.emplace_back(kNoteEcdsaNotCanonical);
    Bytes out;
    for (const der::Tlv& i : ints) {
        View c = i.contents;
        while (!c.empty() && c[0] == 0) c = c.subspan(1);
        // Tested after the zeros are gone, so a 33-byte INTEGER made of 00 and 32 value bytes
        // still fits a 32-byte field.
        if (c.size() > f) return std::nullopt;
        // The value 05 with f = 32 becomes 31 zero bytes and 05, which is what lets the callers
        // cut the result at f.
        out.insert(out.end(), f - c.size(), 0);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// Picks the verifier by key kind. An error means that no verdict is possible, false that the
// signature does not match, which includes a scheme belonging to another kind of key.
Result<bool> PublicKey::verify_scheme(const Scheme& scheme, DigestAlg alg, View digest,
                                      View signature, Notes& notes) const {
    switch (kind_) {
        case Kind::Ed25519:
            return std::unexpected(
                SignError::unsupported("Ed25519 signs the message, not a digest"));
        case Kind::Unsupported:
            return std::unexpected(SignError::unsupported(text_));
        case Kind::Rsa:
            if (scheme.kind == Scheme::Kind::RsaPkcs1v15)
                return rsa_pad::pkcs1_verify(*this, alg, digest, signature, notes);
            if (scheme.kind == Scheme::Kind::RsaPss)
                return rsa_pad::pss_verify(*this, scheme, alg, digest, signature, notes);
            return false;
        case Kind::BrainpoolP512r1:
            if (scheme.kind != Scheme::Kind::Ecdsa) return false;
            return verify_ec512(first_, digest, signature, notes);
        // Covers the kinds listed in kLibCurves, so lib_curve() is not null here. A new kind needs
        // a row there or a case of its own.
        default:
            if (scheme.kind != Scheme::Kind::Ecdsa) return false;
            return verify_lib_ecdsa(*lib_curve(kind_), first_, digest, signature, notes);
    }
}

Result<bool> PublicKey::verify_noting(const Scheme& scheme, DigestAlg alg, View digest,
                                      View signature, Notes& notes) const {
    auto r = verify_scheme(scheme, alg, digest, signature, notes);
    // The remark on key length is added only to a signature that verified; for RSA keys first_
    // holds the modulus.
    if (r && *r && kind_ == Kind::Rsa && bit_length(first_) < kStrongRsaBits)
        notes.emplace_back(kNoteShortRsaKey);
    return r;
}

// Ed25519 works on the message itself, so it has its own entry point beside verify_scheme(). The
// key is judged before the signature: an undecodable key is an error, while everything wrong with
// the signature is false.
Result<bool> PublicKey::verify_message(const Scheme& scheme, View message, View signature) const {
    if (kind_ == Kind::Unsupported) return std::unexpected(SignError::unsupported(text_));
    if (kind_ != Kind::Ed25519 || scheme.kind != Scheme::Kind::Ed25519) return false;
    const auto key_small = ed_decode(first_);
    if (!key_small) return std::unexpected(der::bad("Ed25519 key"));
    if (signature.size() != 64) return false;
    // S, the second half, must be below the group order, because S plus the order satisfies the
    // same equation and would be a second signature for the same message. A key of small order is
    // turned down as well.
    if (*key_small || !ed_s_canonical(signature.subspan(32))) return false;
    // R, the first half, has to meet the same conditions as the key: it must decode and must not
    // have small order.
    const auto r_small = ed_decode(signature.first(32));
    if (!r_small || *r_small) return false;
    const auto& f = ossl::lib();
    // The fixed length of 32 holds because ed_decode() has already refused a key of any other
    // size.
    ossl::Pkey pkey(f.pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr, first_.data(), 32));
    if (!pkey) throw std::bad_alloc();
    ossl::MdCtx ctx(f.md_ctx_new());
    // No digest is named, as Ed25519 does its own hashing and takes the message in one piece.
    if (!ctx || f.digest_verify_init(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        throw std::bad_alloc();
    // The call returns 1 for a match, and 0 or a negative number otherwise. Everything but 1
    // counts as false, and the error queue is emptied either way.
    const int v = f.digest_verify(ctx.get(), signature.data(), signature.size(), message.data(),
                                  message.size());
    f.err_clear_error();
    return v == 1;
}

// Turns what a key store returns into the form written to documents: RSA signatures pass through
// unchanged, and an ECDSA pair of fixed-size halves becomes a DER sequence. Only P-256 and P-384
// are handled; other kinds are refused as unsupported.
Result<Bytes> PublicKey::store_signature_der(View raw) const {
    if (kind_ == Kind::Rsa) return Bytes(raw.begin(), raw.end());
    if (kind_ != Kind::P256 && kind_ != Kind::P384)
        return std::unexpected(SignError::unsupported(fmt::format("signing with {} keys", describe())));
    const LibCurve& c = *lib_curve(kind_);
    const SignError invalid = SignError::crypto(fmt::format(
        "the key store returned an invalid {} signature: {}",
        kind_ == Kind::P256 ? "P-256" : "P-384", "signature error"));
    // 64 bytes for P-256 and 96 for P-384.
    if (raw.size() != 2 * c.field) return std::unexpected(invalid);
    const auto& f = ossl::lib();
    const BIGNUM* n = f.ec_group_get0_order(ossl::group(c.nid));
    // Each half must lie in 1 to n - 1, the range verify_lib_ecdsa() insists on, so a pair that
    // could not verify is reported here instead of being encoded.
    for (View half : {raw.first(c.field), raw.subspan(c.field)}) {
        ossl::Bn v = ossl::bn(half);
        if (f.bn_is_zero(v.get()) == 1 || f.bn_cmp(v.get(), n) >= 0)
            return std::unexpected(invalid);
    }
    return der::seq({View(der::uint(raw.first(c.field))), View(der::uint(raw.subspan(c.field)))});
}

}  // namespace dovel_sign::keys
