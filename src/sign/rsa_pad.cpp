/*
 * Opens an RSA signature value with the public key and decides whether the resulting block encodes
 * a digest that the caller has already computed. Both verifiers start with `encoded_message`,
 * which gives an error for a refused key, nothing for a signature value out of range, and
 * otherwise a block as long as the modulus. The PKCS #1 v1.5 check builds the expected block and
 * compares it, while the PSS check unmasks the block with `mgf1`, recovers the salt and hashes
 * again. Notes go into the caller's list along the way, so it may have grown even when the answer
 * is false.
 */
#include "sign/rsa_pad.h"

#include <fmt/format.h>

#include <algorithm>

#include "sign/ossl.h"

namespace dovel_sign::rsa_pad {
namespace {

// Returns a view into the caller's bytes, not a copy. A value of all zeros becomes empty, which is
// how zero is recognised below.
View drop_zeros(View v) {
    std::size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return v.subspan(i);
}

SignError refused(std::string_view reason) {
    return der::bad(fmt::format("RSA key: {}", reason));
}

// Compares two magnitudes without leading zeros.
int compare_magnitudes(View a, View b) {
    // Without leading zeros the longer value is the larger one: 01 00 beats FF. Stripping both
    // sides first is therefore a precondition.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const auto [pa, pb] = std::mismatch(a.begin(), a.end(), b.begin());
    if (pa == a.end()) return 0;
    return *pa < *pb ? -1 : 1;
}

}  // namespace

Result<std::optional<Bytes>> encoded_message(View modulus, View exponent, View signature,
                                             keys::Notes& notes) {
    const View n = drop_zeros(modulus);
    const View e = drop_zeros(exponent);
    const std::size_t k = n.size();
    if (keys::bit_length(n) > kMaxModulusBits) return std::unexpected(refused("modulus too large"));
    // The emptiness test must come first, because `back()` on an empty view is undefined. The
    // exponent has to be smaller than the modulus.
    if (n.empty() || (n.back() & 1) == 0 || compare_magnitudes(e, n) >= 0)
        return std::unexpected(refused("invalid modulus"));
    if (e.empty() || (e.back() & 1) == 0) return std::unexpected(refused("invalid exponent"));
    // Only the value 1 gets here, since zero and even exponents are already refused. With 1 the
    // operation would return the signature value unchanged.
    if (e.size() == 1 && e[0] < 2) return std::unexpected(refused("public exponent too small"));
    std::uint64_t e_value = 0;
    // Five octets are enough for the largest exponent, 01 FF FF FF FF, and keep the shift below
    // from overflowing 64 bits.
    if (e.size() > 5) return std::unexpected(refused("public exponent too large"));
    for (std::uint8_t b : e) e_value = e_value << 8 | b;
    if (e_value > kMaxExponent) return std::unexpected(refused("public exponent too large"));

    // Compares the length as received, before zeros are dropped. A value with extra or absent
    // leading zeros is noted but can still verify.
    if (signature.size() != k) notes.emplace_back(keys::kNoteRsaLength);
    const View s = drop_zeros(signature);
    if (s.empty() || s.size() > k) return std::optional<Bytes>();
    // A value shorter than the modulus is surely smaller, so only equal lengths need comparing.
    if (s.size() == k && compare_magnitudes(s, n) >= 0) return std::optional<Bytes>();

    const auto& f = ossl::lib();
    ossl::Bn bs = ossl::bn(s), bn_n = ossl::bn(n), be = ossl::bn(e), m = ossl::bn();
    ossl::BnCtx ctx = ossl::bn_ctx();
    if (f.bn_mod_exp(m.get(), bs.get(), be.get(), bn_n.get(), ctx.get()) != 1)
        throw std::bad_alloc();
    // Padded on the left to k octets, because the callers check leading zeros by position.
    return std::optional<Bytes>(ossl::bn_bytes(m.get(), k));
}

Bytes digest_info(keys::DigestAlg alg, View digest, bool with_null) {
    // Kept in a named variable because the view passed on the next line does not own its bytes.
    const Bytes null = der::null();
    const Bytes id =
        der::algorithm(alg.oid(), with_null ? std::optional<View>(View(null)) : std::nullopt);
    return der::seq({View(id), View(der::tlv(0x04, digest))});
}

Result<bool> pkcs1_verify(const keys::PublicKey& key, keys::DigestAlg alg, View digest,
                          View signature, keys::Notes& notes) {
    auto em = encoded_message(key.modulus(), key.exponent(), signature, notes);
    if (!em) return std::unexpected(std::move(em.error()));
    if (!*em) return false;
    const Bytes& m = **em;
    const std::size_t k = m.size();
    for (bool with_null : {true, false}) {
        const Bytes t = digest_info(alg, digest, with_null);
        // The first test keeps the unsigned subtraction from wrapping. For SHA-256 with NULL the
        // DigestInfo has 51 octets, so a 256-octet block leaves 202 of padding. Skipping rather
        // than returning lets the shorter form without NULL be tried.
        if (k < t.size() + 3 || k - t.size() - 3 < kMinPadding) continue;
        const std::size_t p = k - t.size() - 3;
        bool same = m[0] == 0x00 && m[1] == 0x01 && m[2 + p] == 0x00;
        for (std::size_t i = 0; same && i < p; ++i) same = m[2 + i] == 0xFF;
        same = same && std::equal(t.begin(), t.end(), m.begin() + 3 + p);
        if (same) {
            if (!with_null) notes.emplace_back(keys::kNoteRsaNoNull);
            return true;
        }
    }
    return false;
}

Bytes mgf1(keys::DigestAlg hash, View seed, std::size_t length) {
    Bytes out;
    std::uint32_t counter = 0;
    // Each round hashes the seed followed by a big-endian counter. With SHA-256 and a length of
    // 223, seven rounds give 224 octets and the last is cut off.
    do {
        const std::uint8_t c[4] = {static_cast<std::uint8_t>(counter >> 24),
                                   static_cast<std::uint8_t>(counter >> 16),
                                   static_cast<std::uint8_t>(counter >> 8),
                                   static_cast<std::uint8_t>(counter)};
        const Bytes block = hash.digest({seed, View(c)});
        out.insert(out.end(), block.begin(), block.end());
        ++counter;
    } while (out.size() < length);
    out.resize(length);
    return out;
}

Result<bool> pss_verify(const keys::PublicKey& key, const keys::Scheme& scheme,
                        keys::DigestAlg alg, View digest, View signature, keys::Notes& notes) {
    auto em_or = encoded_message(key.modulus(), key.exponent(), signature, notes);
    if (!em_or) return std::unexpected(std::move(em_or.error()));
    if (!*em_or) return false;
    const Bytes& em = **em_or;
    const std::size_t k = em.size();
    const std::size_t mod_bits = keys::bit_length(key.modulus());
    // The PSS block is one bit shorter than the modulus. For 2048 bits it has 256 octets with one
    // unused top bit; for 2049 bits it has 256 octets while k is 257, so the extra leading octet
    // must be zero.
    const std::size_t em_bits = mod_bits - 1;
    const std::size_t em_len = (em_bits + 7) / 8;
    if (k < em_len) return false;
    for (std::size_t i = 0; i < k - em_len; ++i)
        if (em[i] != 0) return false;
    const View emp = View(em).subspan(k - em_len);
    const std::size_t h_len = alg.output_len();
    // Rules out wrapping in the subtraction below and leaves at least one octet, so `masked[0]`
    // and `db[0]` exist.
    if (digest.size() != h_len || em_len <= h_len || em_len - h_len - 1 == 0) return false;
    const std::size_t db_len = em_len - h_len - 1;
    if (emp.back() != 0xBC) return false;
    const View masked = emp.first(db_len);
    const View h = emp.subspan(db_len, h_len);
    const std::size_t z = 8 * em_len - em_bits;
    const std::uint8_t top = static_cast<std::uint8_t>(0xFF >> z);
    if (masked[0] > top) return false;
    Bytes db = mgf1(scheme.mgf1_hash, h, db_len);
    for (std::size_t i = 0; i < db_len; ++i) db[i] ^= masked[i];
    // Clears the unused top bits, which the mask may have set: for a 2048-bit modulus `top` is 7F.
    db[0] &= top;
    std::size_t i = 0;
    while (i < db_len && db[i] == 0) ++i;
    // After the zeros a single 01 must mark the start of the salt; whatever follows is the salt,
    // possibly empty.
    if (i == db_len || db[i] != 0x01) return false;
    const View salt = View(db).subspan(i + 1);
    // With no salt length in the scheme, any recovered length is accepted.
    if (scheme.salt_len && *scheme.salt_len != salt.size()) return false;
    static constexpr std::uint8_t kZeros[8] = {};
    const Bytes h2 = alg.digest({View(kZeros), digest, salt});
    return std::equal(h2.begin(), h2.end(), h.begin(), h.end());
}

}  // namespace dovel_sign::rsa_pad
