/*
 * Describes digests and public keys through two constant tables, and converts keys to and from
 * their DER form. A digest's number is its row in the first table, which supplies name, OID and
 * length, while the hashing itself goes through libcrypto. from_spki picks a key's kind from the
 * algorithm and curve OIDs and stores its bytes. What the first stored field holds depends on that
 * kind, so spki, describe and key_bits each switch on the kind before they use it.
 */
#include "sign/keys.h"

#include <fmt/format.h>

#include <bit>
#include <new>

#include "sign/ossl.h"

namespace dovel_sign::keys {
namespace {

struct DigestRow {
    std::string_view name;
    std::string_view oid;
    std::size_t output_len;
};

// Row n must describe the digest whose enum value is n, since the accessors index by value: Sha256
// is 2 and so reads the third row. Swapped rows would still compile but give digests the wrong OID
// and length. A new digest needs its enum value, kCount, all() and this table changed together.
constexpr std::array<DigestRow, DigestAlg::kCount> kDigests = {{
    {"SHA-1", "1.3.14.3.2.26", 20},
    {"SHA-224", "2.16.840.1.101.3.4.2.4", 28},
    {"SHA-256", "2.16.840.1.101.3.4.2.1", 32},
    {"SHA-384", "2.16.840.1.101.3.4.2.2", 48},
    {"SHA-512", "2.16.840.1.101.3.4.2.3", 64},
    {"SHA-512/224", "2.16.840.1.101.3.4.2.5", 28},
    {"SHA-512/256", "2.16.840.1.101.3.4.2.6", 32},
    {"SHA3-224", "2.16.840.1.101.3.4.2.7", 28},
    {"SHA3-256", "2.16.840.1.101.3.4.2.8", 32},
    {"SHA3-384", "2.16.840.1.101.3.4.2.9", 48},
    {"SHA3-512", "2.16.840.1.101.3.4.2.10", 64},
    {"RIPEMD-160", "1.3.36.3.2.1", 20},
}};

struct CurveRow {
    std::string_view oid;
    PublicKey::Kind kind;
    std::string_view name;
};

// Rows are found by search, so their order is free. Each elliptic-curve kind needs one, because
// spki() and describe() use the result of curve_of without a null test.
constexpr std::array<CurveRow, 6> kCurves = {{
    {"1.2.840.10045.3.1.7", PublicKey::Kind::P256, "P-256"},
    {"1.3.132.0.34", PublicKey::Kind::P384, "P-384"},
    {"1.3.132.0.35", PublicKey::Kind::P521, "P-521"},
    {"1.3.36.3.3.2.8.1.1.7", PublicKey::Kind::BrainpoolP256r1, "brainpoolP256r1"},
    {"1.3.36.3.3.2.8.1.1.11", PublicKey::Kind::BrainpoolP384r1, "brainpoolP384r1"},
    {"1.3.36.3.3.2.8.1.1.13", PublicKey::Kind::BrainpoolP512r1, "brainpoolP512r1"},
}};

// Null for Rsa, Ed25519 and Unsupported, which callers handle in cases of their own before they
// get here.
const CurveRow* curve_of(PublicKey::Kind kind) {
    for (const CurveRow& c : kCurves)
        if (c.kind == kind) return &c;
    return nullptr;
}

// An RSA integer's contents without one leading zero byte (when longer than one byte).
Bytes magnitude(View contents) {
    // DER puts a zero byte before a positive integer whose top bit is set. So 00 C1 becomes C1, a
    // lone 00 stays, and 00 00 05 loses one byte to become 00 05.
    if (contents.size() >= 2 && contents[0] == 0) contents = contents.subspan(1);
    return Bytes(contents.begin(), contents.end());
}

// Shared by spki() and key_bits(), so that both give the same bytes for an RSA key.
Bytes rsa_public_key(const Bytes& modulus, const Bytes& exponent) {
    return der::seq({View(der::uint(modulus)), View(der::uint(exponent))});
}

}  // namespace

std::optional<DigestAlg> DigestAlg::from_number(std::uint8_t n) {
    // Numbers from 12 up, kNone among them, stop here and never become a table index.
    if (n >= kCount) return std::nullopt;
    return DigestAlg(static_cast<Value>(n));
}

std::optional<DigestAlg> DigestAlg::from_oid(std::string_view dotted) {
    for (std::size_t n = 0; n < kCount; ++n)
        if (kDigests[n].oid == dotted) return DigestAlg(static_cast<Value>(n));
    return std::nullopt;
}

// Listed in the order of their numbers, so element n is the digest numbered n.
std::array<DigestAlg, DigestAlg::kCount> DigestAlg::all() {
    return {Sha1,       Sha224,   Sha256,   Sha384,   Sha512,   Sha512_224,
            Sha512_256, Sha3_224, Sha3_256, Sha3_384, Sha3_512, Ripemd160};
}

std::string_view DigestAlg::name() const {
    return kDigests[value_].name;
}
std::string_view DigestAlg::oid() const {
    return kDigests[value_].oid;
}
std::size_t DigestAlg::output_len() const {
    return kDigests[value_].output_len;
}

Bytes DigestAlg::digest(std::span<const View> parts) const { return digest(parts, {}); }

// A libcrypto step that fails throws std::bad_alloc, so a caller gets a whole digest or none at
// all. The context is held by an owner that releases it on those paths too.
Bytes DigestAlg::digest(std::span<const View> parts, const std::function<void(View)>& fed) const {
    const auto& f = ossl::lib();
    ossl::MdCtx ctx(f.md_ctx_new());
    if (!ctx || f.digest_init_ex(ctx.get(), ossl::md(*this), nullptr) != 1) throw std::bad_alloc();
    for (View p : parts) {
        if (!p.empty() && f.digest_update(ctx.get(), p.data(), p.size()) != 1)
            throw std::bad_alloc();
        // An empty part skips the hash update but is still reported, so the callback runs once for
        // each part, in order.
        if (fed) fed(p);
    }
    Bytes out(output_len());
    unsigned int n = 0;
    // The length libcrypto reports must match the table's, 32 for SHA-256, or the digest is not
    // handed out.
    if (f.digest_final_ex(ctx.get(), out.data(), &n) != 1 || n != out.size())
        throw std::bad_alloc();
    return out;
}

std::size_t bit_length(View m) {
    std::size_t k = 0;
    while (k < m.size() && m[k] == 0) ++k;
    // With no bytes or zeros only, k has reached the end and m[k] below would read past it.
    if (k == m.size()) return 0;
    // For 01 00 01 this is 8 * 3 - 7 = 17. Leading zero bytes do not change the result.
    return 8 * (m.size() - k) - static_cast<std::size_t>(std::countl_zero(m[k]));
}

PublicKey PublicKey::rsa(Bytes modulus, Bytes exponent) {
    return PublicKey(Kind::Rsa, std::move(modulus), std::move(exponent), {});
}

PublicKey PublicKey::of_kind(Kind kind, Bytes key) {
    return PublicKey(kind, std::move(key), {}, {});
}

PublicKey PublicKey::unsupported(std::string description, Bytes spki) {
    return PublicKey(Kind::Unsupported, std::move(spki), {}, std::move(description));
}

// Broken structure is an error, whereas a well-formed key with an unknown algorithm or curve OID
// becomes Unsupported and keeps the whole element.
Result<PublicKey> PublicKey::from_spki(const der::Tlv& spki) {
    auto parts = spki.children();
    if (!parts) return std::unexpected(std::move(parts.error()));
    if (parts->size() != 2) return std::unexpected(der::bad("SubjectPublicKeyInfo"));
    auto algorithm = (*parts)[0].children();
    if (!algorithm) return std::unexpected(std::move(algorithm.error()));
    if (algorithm->empty()) return std::unexpected(der::bad("key algorithm"));
    auto alg = (*algorithm)[0].oid();
    if (!alg) return std::unexpected(std::move(alg.error()));
    auto bits = (*parts)[1].bits();
    if (!bits) return std::unexpected(std::move(bits.error()));
    const Bytes whole(spki.raw.begin(), spki.raw.end());
    if (*alg == kRsaEncryption) {
        // For RSA the bit string wraps a further DER element, a sequence of modulus and exponent.
        auto key = der::Tlv::only(*bits, false);
        if (!key) return std::unexpected(std::move(key.error()));
        auto ints = key->children();
        if (!ints) return std::unexpected(std::move(ints.error()));
        if (ints->size() != 2) return std::unexpected(der::bad("RSAPublicKey"));
        return rsa(magnitude((*ints)[0].contents), magnitude((*ints)[1].contents));
    }
    if (*alg == kEcPublicKey) {
        // The algorithm names no curve at all, so the description carries "?" in its place.
        if (algorithm->size() == 1) return unsupported("elliptic curve ?", whole);
        auto curve = (*algorithm)[1].oid();
        if (!curve) return std::unexpected(std::move(curve.error()));
        for (const CurveRow& c : kCurves)
            if (c.oid == *curve) return of_kind(c.kind, Bytes(bits->begin(), bits->end()));
        return unsupported(fmt::format("elliptic curve {}", *curve), whole);
    }
    if (*alg == kEd25519) return of_kind(Kind::Ed25519, Bytes(bits->begin(), bits->end()));
    return unsupported(fmt::format("public key algorithm {}", *alg), whole);
}

// Known kinds are rebuilt from their parts, so the result can differ from the element that was
// read, for example when an RSA algorithm came without its NULL. Unsupported keys come back byte
// for byte.
Bytes PublicKey::spki() const {
    switch (kind_) {
        case Kind::Rsa: {
            const Bytes params = der::null();
            return der::seq({View(der::algorithm(kRsaEncryption, View(params))),
                             View(der::bit_string(rsa_public_key(first_, second_)))});
        }
        case Kind::Ed25519:
            return der::seq(
                {View(der::algorithm(kEd25519, std::nullopt)), View(der::bit_string(first_))});
        case Kind::Unsupported:
            return first_;
        default: {
            const Bytes curve = der::oid(curve_of(kind_)->oid);
            return der::seq(
                {View(der::algorithm(kEcPublicKey, View(curve))), View(der::bit_string(first_))});
        }
    }
}

std::string PublicKey::describe() const {
    switch (kind_) {
        case Kind::Rsa:
            // Counts significant bits and not stored bytes: 256 bytes with the top bit set give
            // 2048.
            return fmt::format("RSA {}-bit", bit_length(first_));
        case Kind::Ed25519:
            return "Ed25519";
        case Kind::Unsupported:
            return fmt::format("unsupported ({})", text_);
        default:
            return fmt::format("ECDSA {}", curve_of(kind_)->name);
    }
}

Bytes PublicKey::key_bits() const {
    switch (kind_) {
        case Kind::Rsa:
            return rsa_public_key(first_, second_);
        // The whole element is stored for this kind, so the bit string has to be read out of it
        // again. Whatever does not parse gives empty bytes, as there is no error to return.
        case Kind::Unsupported: {
            auto whole = der::Tlv::read(first_, false);
            if (!whole) return {};
            auto parts = whole->children();
            if (!parts || parts->size() < 2) return {};
            const der::Tlv& bits = (*parts)[1];
            // The first content octet of a BIT STRING (tag 0x03) counts its unused bits. Just zero
            // is accepted, and that octet is then dropped: 00 04 AB gives 04 AB.
            if (bits.tag != 0x03 || bits.contents.empty() || bits.contents[0] != 0) return {};
            return Bytes(bits.contents.begin() + 1, bits.contents.end());
        }
        default:
            return first_;
    }
}

}  // namespace dovel_sign::keys
