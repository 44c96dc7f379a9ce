// Private keys: loading PKCS #8, the signature AlgorithmIdentifier of a key,
// and signing (RSA PKCS #1 v1.5 through libcrypto, ECDSA in keys_ecdsa.cpp,
// external keys through their own interface).
#include <fmt/format.h>

#include <array>
#include <new>
#include <openssl/obj_mac.h>

#include "sign/keys_private.h"
#include "sign/ossl.h"

namespace dovel_sign::keys {
namespace {

using dovel_crypt::SecureBytes;

// RSA and ECDSA signature algorithm OIDs by digest number.
constexpr std::array<std::string_view, DigestAlg::kCount> kRsaSigOids = {
    "1.2.840.113549.1.1.5",    "1.2.840.113549.1.1.14",   "1.2.840.113549.1.1.11",
    "1.2.840.113549.1.1.12",   "1.2.840.113549.1.1.13",   "1.2.840.113549.1.1.15",
    "1.2.840.113549.1.1.16",   "2.16.840.1.101.3.4.3.13", "2.16.840.1.101.3.4.3.14",
    "2.16.840.1.101.3.4.3.15", "2.16.840.1.101.3.4.3.16", "1.3.36.3.3.1.2",
};
// SHA-512/224 and SHA-512/256 have no ECDSA identifier; they get ecdsa-with-SHA256.
constexpr std::array<std::string_view, DigestAlg::kCount> kEcdsaSigOids = {
    "1.2.840.10045.4.1",      "1.2.840.10045.4.3.1",     "1.2.840.10045.4.3.2",
    "1.2.840.10045.4.3.3",    "1.2.840.10045.4.3.4",     "1.2.840.10045.4.3.2",
    "1.2.840.10045.4.3.2",    "2.16.840.1.101.3.4.3.9",  "2.16.840.1.101.3.4.3.10",
    "2.16.840.1.101.3.4.3.11", "2.16.840.1.101.3.4.3.12", "0.4.0.127.0.7.1.1.4.1.6",
};

// These two are compared as text with the OID that curve_of returns; a curve outside the pair is
// refused as unsupported.
constexpr std::string_view kP256Oid = "1.2.840.10045.3.1.7";
constexpr std::string_view kP384Oid = "1.3.132.0.34";

// Scalars shorter than the field are padded on the left, down to this many bytes.
constexpr std::size_t kMinScalarBytes = 24;

// Passes an error on from a Result of one type to a function that returns another; `r` must hold
// an error, and its error is moved out.
template <class T>
std::unexpected<SignError> refusal(Result<T>& r) {
    return std::unexpected(std::move(r.error()));
}

// An INTEGER's contents as an unsigned magnitude without one leading zero byte.
Bytes integer_magnitude(View contents) {
    // DER puts a zero byte before a magnitude whose top bit is set: 00 C3 becomes C3. A lone 00
    // stays as it is, and so do empty contents.
    if (contents.size() >= 2 && contents[0] == 0) contents = contents.subspan(1);
    return Bytes(contents.begin(), contents.end());
}

// Takes over the caller's reference. The deleter travels with the pointer, so copies of a
// PrivateKey can share one libcrypto key and the last one frees it.
std::shared_ptr<evp_pkey_st> share(EVP_PKEY* k) {
    return std::shared_ptr<evp_pkey_st>(k, [](EVP_PKEY* p) { ossl::lib().pkey_free(p); });
}

// Whether a signature the key makes over a fixed message verifies with its
// own public key.
bool signs_verifiably(EVP_PKEY* key) {
    const auto& f = ossl::lib();
    static const std::uint8_t kMessage[] = {'k', 'e', 'y', ' ', 'c', 'h', 'e', 'c', 'k'};
    // The size libcrypto gives is the room a signature may need; digest_sign then sets `len` to
    // the bytes written, and the verification reads just those.
    Bytes sig(static_cast<std::size_t>(f.pkey_get_size(key)));
    std::size_t len = sig.size();
    ossl::MdCtx sign(f.md_ctx_new());
    ossl::MdCtx verify(f.md_ctx_new());
    if (!sign || !verify) throw std::bad_alloc();
    EVP_PKEY_CTX* pctx = nullptr;
    const bool signed_ok =
        f.digest_sign_init(sign.get(), &pctx, ossl::md(DigestAlg::Sha256), nullptr, key) == 1 &&
        f.pkey_ctx_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
        f.digest_sign(sign.get(), sig.data(), &len, kMessage, sizeof kMessage) == 1;
    // The padding context belongs to the digest context that handed it out, so the verifying side
    // has to get its own.
    pctx = nullptr;
    const bool ok =
        signed_ok &&
        f.digest_verify_init(verify.get(), &pctx, ossl::md(DigestAlg::Sha256), nullptr, key) == 1 &&
        f.pkey_ctx_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
        f.digest_verify(verify.get(), sig.data(), len, kMessage, sizeof kMessage) == 1;
    // A key whose parts disagree is an expected outcome here, so its errors are dropped and the
    // caller sees the bool alone.
    f.err_clear_error();
    return ok;
}

// libcrypto's reading of `bytes` as a PKCS #8 key (or a bare RSAPrivateKey),
// accepted only as an RSA key of the sizes a signing key may have; else the
// short reason of the refusal.
std::expected<ossl::Pkey, std::string_view> rsa_load(View bytes, bool pkcs8) {
    const auto& f = ossl::lib();
    // The decoder moves this pointer past what it read, so it gets a copy and `bytes` keeps its
    // start.
    const unsigned char* p = bytes.data();
    const long len = static_cast<long>(bytes.size());
    ossl::Pkey key(pkcs8 ? f.d2i_auto_private_key(nullptr, &p, len)
                         : f.d2i_private_key(EVP_PKEY_RSA, nullptr, &p, len));
    f.err_clear_error();
    if (!key) return std::unexpected("UnexpectedError");
    if (f.pkey_get_base_id(key.get()) != EVP_PKEY_RSA) return std::unexpected("Unspecified");
    // The cheap checks of type and size come before the trial signature, which therefore runs on
    // RSA keys within the allowed range and nothing else.
    const int bits = f.pkey_get_bits(key.get());
    if (bits < static_cast<int>(kMinRsaPrivateBits)) return std::unexpected("TooSmall");
    if (bits > static_cast<int>(kMaxRsaPrivateBits)) return std::unexpected("TooLarge");
    // The private parts must belong to the public key: a key that is not
    // consistent would sign with values nobody can verify. One signature
    // checked with the public key shows it (libcrypto's own pairwise check
    // also tests both primes, which costs far more than the signature).
    if (!signs_verifiably(key.get())) return std::unexpected("Unspecified");
    return key;
}

// Builds the key from two readings of the same bytes: the public half from the INTEGERs at
// positions 1 and 2 (modulus and exponent, after the version), the private half through libcrypto.
// The element count is checked first, since both positions are indexed directly.
Result<PrivateKey> rsa_from(View der, View inner, auto make) {
    auto top = der::Tlv::only(inner, false);
    if (!top) return refusal(top);
    auto ints = top->children();
    if (!ints) return refusal(ints);
    if (ints->size() < 3) return std::unexpected(der::bad("RSAPrivateKey"));
    PublicKey pub = PublicKey::rsa(integer_magnitude((*ints)[1].contents), integer_magnitude((*ints)[2].contents));
    auto key = rsa_load(der, true);
    if (!key) {
        // libcrypto may refuse the wrapper and still read the bare RSAPrivateKey inside it. When
        // both fail, the reason reported is that of this second attempt.
        key = rsa_load(inner, false);
        if (!key) return std::unexpected(der::bad(fmt::format("RSA private key: {}", key.error())));
    }
    return make(Inner{Inner::Rsa{share(key->release())}}, std::move(pub));
}

// The curve OID of an EC key: the AlgorithmIdentifier's parameters, else the
// ECPrivateKey's first [0] element.
Result<std::string> curve_of(const std::vector<der::Tlv>& alg, const std::vector<der::Tlv>& eck) {
    // Parameters that are present decide alone: if they are not an OID, that error is returned and
    // the key's own [0] element is not tried.
    if (alg.size() >= 2) return alg[1].oid();
    for (const der::Tlv& child : eck) {
        if (child.tag != 0xA0) continue;
        auto inside = der::Tlv::only(child.contents, false);
        // Only the first [0] element counts. If it holds something other than an OID, the search
        // ends and the answer is the general "EC curve" error.
        if (!inside || inside->tag != 0x06) break;
        auto oid = inside->oid();
        if (!oid) break;
        return oid;
    }
    return std::unexpected(der::bad("EC curve"));
}

}  // namespace

// Every kind other than P384 gets the P-256 entry, so an RSA kind must be sorted out by the
// caller. The entries are static, and the references stay valid for the whole run.
const EcCurve& ec_curve(PublicKey::Kind kind) {
    static const EcCurve kP256{PublicKey::Kind::P256, NID_X9_62_prime256v1, 32, DigestAlg::Sha256,
                               "P-256 key"};
    static const EcCurve kP384{PublicKey::Kind::P384, NID_secp384r1, 48, DigestAlg::Sha384,
                               "P-384 key"};
    return kind == PublicKey::Kind::P384 ? kP384 : kP256;
}

// Needs a scalar in 1 to n - 1: for zero the product is the point at infinity, which has no affine
// coordinates, and the function throws. The result is 04, x and y, so 1 + 2·32 = 65 bytes on P-256
// and 97 on P-384.
Bytes ec_public_point(const EcCurve& c, View d) {
    const auto& f = ossl::lib();
    const EC_GROUP* group = ossl::group(c.nid);
    ossl::BnCtx ctx = ossl::bn_ctx();
    ossl::SecretBn scalar = ossl::secret_bn(d);
    ossl::Point pt(f.ec_point_new(group));
    if (!pt) throw std::bad_alloc();
    ossl::Bn x = ossl::bn(), y = ossl::bn();
    // With a null point and a null second factor, the call multiplies the generator alone by the
    // scalar.
    if (f.ec_point_mul(group, pt.get(), scalar.get(), nullptr, nullptr, ctx.get()) != 1 ||
        f.ec_point_get_affine_coordinates(group, pt.get(), x.get(), y.get(), ctx.get()) != 1)
        throw std::bad_alloc();
    Bytes out{0x04};
    const Bytes xb = ossl::bn_bytes(x.get(), c.field), yb = ossl::bn_bytes(y.get(), c.field);
    out.insert(out.end(), xb.begin(), xb.end());
    out.insert(out.end(), yb.begin(), yb.end());
    return out;
}

// Compares numbers, not lengths: leading zero bytes change nothing, n - 1 passes, and 0 and n do
// not.
bool ec_scalar_in_range(const EcCurve& c, View d) {
    const auto& f = ossl::lib();
    ossl::SecretBn v = ossl::secret_bn(d);
    return f.bn_is_zero(v.get()) != 1 &&
           f.bn_cmp(v.get(), f.ec_group_get0_order(ossl::group(c.nid))) < 0;
}

// Walks the PrivateKeyInfo from the outside in and returns the first refusal, so the order of the
// checks decides which error a key with several defects gets. The version, and elements after the
// third such as an attached public key, are not looked at.
Result<PrivateKey> PrivateKey::from_pkcs8(View der) {
    // Read without insisting on a single element, so that bytes after it get an error of their
    // own.
    auto top = der::Tlv::read(der, false);
    if (!top) return refusal(top);
    if (!top->rest.empty()) return std::unexpected(der::bad("trailing bytes after DER element"));
    auto parts = top->children();
    if (!parts) return refusal(parts);
    if (parts->size() < 3) return std::unexpected(der::bad("PrivateKeyInfo"));
    auto alg = (*parts)[1].children();
    if (!alg) return refusal(alg);
    if (alg->empty()) return std::unexpected(der::bad("key algorithm"));
    auto alg_oid = (*alg)[0].oid();
    if (!alg_oid) return refusal(alg_oid);
    auto octets = (*parts)[2].expect(0x04, "private key");
    if (!octets) return refusal(octets);
    const View inner = octets->contents;
    // Keeps the input as it came, byte for byte, beside the parsed key; pkcs8() therefore returns
    // the caller's encoding and not a normalised one.
    auto make = [&](Inner material, PublicKey pub) {
        return PrivateKey(std::move(material), std::move(pub), dovel_crypt::secure_copy(der));
    };

    if (*alg_oid == kRsaEncryption) return rsa_from(der, inner, make);
    if (*alg_oid != kEcPublicKey)
        return std::unexpected(
            SignError::unsupported(fmt::format("private key algorithm {}", *alg_oid)));

    auto ec = der::Tlv::only(inner, false);
    if (!ec) return refusal(ec);
    auto eck = ec->children();
    if (!eck) return refusal(eck);
    if (eck->size() < 2) return std::unexpected(der::bad("ECPrivateKey"));
    auto scalar = (*eck)[1].expect(0x04, "EC private key");
    if (!scalar) return refusal(scalar);
    auto curve = curve_of(*alg, *eck);
    if (!curve) return refusal(curve);
    PublicKey::Kind kind;
    if (*curve == kP256Oid)
        kind = PublicKey::Kind::P256;
    else if (*curve == kP384Oid)
        kind = PublicKey::Kind::P384;
    else
        return std::unexpected(SignError::unsupported(fmt::format("elliptic curve {}", *curve)));
    const EcCurve& c = ec_curve(kind);
    const View s = scalar->contents;
    // On P-256 this admits 24 to 32 bytes, on P-384 24 to 48. The upper bound also keeps the
    // subtraction below from wrapping around.
    if (s.size() < kMinScalarBytes || s.size() > c.field)
        return std::unexpected(der::bad(c.key_error));
    // A 31-byte P-256 scalar gets one zero byte in front. The nonce generator hashes the scalar's
    // bytes, so the short and the full form must become equal here to give equal signatures.
    SecureBytes d(c.field - s.size(), 0);
    d.insert(d.end(), s.begin(), s.end());
    if (!ec_scalar_in_range(c, d)) return std::unexpected(der::bad(c.key_error));
    // The public point is computed from the scalar, after the range check that ec_public_point
    // relies on; a point stored in the key does not enter into it.
    PublicKey pub = PublicKey::of_kind(kind, ec_public_point(c, d));
    Inner material = kind == PublicKey::Kind::P256 ? Inner{Inner::P256{std::move(d)}}
                                                   : Inner{Inner::P384{std::move(d)}};
    return make(std::move(material), std::move(pub));
}

// There are no private bytes to keep, so the PKCS #8 of an external key is empty. The public key
// is taken as given and not matched against the signer.
PrivateKey PrivateKey::external(std::shared_ptr<const ExternalKey> key, PublicKey public_key) {
    return PrivateKey(Inner{Inner::External{std::move(key)}}, std::move(public_key), {});
}

// Goes by the public key's kind, so external keys are covered too. RSA identifiers carry a NULL
// parameter, ECDSA ones have no parameters at all. It answers for every digest number, including
// those that sign refuses.
Bytes PrivateKey::signature_algorithm(DigestAlg alg) const {
    if (public_key_.kind() == PublicKey::Kind::Rsa) {
        const Bytes null = der::null();
        return der::algorithm(kRsaSigOids[alg.number()], View(null));
    }
    return der::algorithm(kEcdsaSigOids[alg.number()], std::nullopt);
}

// The digest is checked before the kind of key, so an external signer is not called for a refused
// one. RSA hands the message to libcrypto, which hashes it; the curves hash it here and pass the
// digest to ecdsa_sign.
Result<Bytes> PrivateKey::sign(DigestAlg alg, View message) const {
    if (alg != DigestAlg::Sha256 && alg != DigestAlg::Sha384 && alg != DigestAlg::Sha512)
        return std::unexpected(
            SignError::unsupported(fmt::format("{} for new signatures", alg.name())));
    if (const auto* rsa = std::get_if<Inner::Rsa>(&inner_.value)) {
        const auto& f = ossl::lib();
        ossl::MdCtx ctx(f.md_ctx_new());
        if (!ctx) throw std::bad_alloc();
        EVP_PKEY_CTX* pctx = nullptr;
        Bytes sig(static_cast<std::size_t>(f.pkey_get_size(rsa->key.get())));
        std::size_t len = sig.size();
        // An empty view may have a null data pointer; this byte gives libcrypto a valid address to
        // go with length 0.
        static const std::uint8_t kNothing = 0;
        const bool done =
            f.digest_sign_init(ctx.get(), &pctx, ossl::md(alg), nullptr, rsa->key.get()) == 1 &&
            f.pkey_ctx_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
            f.digest_sign(ctx.get(), sig.data(), &len,
                          message.empty() ? &kNothing : message.data(), message.size()) == 1 &&
            len == sig.size();
        f.err_clear_error();
        if (!done) return std::unexpected(SignError::crypto("RSA signing failed"));
        return sig;
    }
    if (const auto* p = std::get_if<Inner::P256>(&inner_.value))
        return ecdsa_sign(ec_curve(PublicKey::Kind::P256), p->d, alg.digest({message}));
    if (const auto* p = std::get_if<Inner::P384>(&inner_.value))
        return ecdsa_sign(ec_curve(PublicKey::Kind::P384), p->d, alg.digest({message}));
    // The one alternative left: if the variant held anything else, std::get would throw.
    return std::get<Inner::External>(inner_.value).key->sign(alg, message);
}

}  // namespace dovel_sign::keys
