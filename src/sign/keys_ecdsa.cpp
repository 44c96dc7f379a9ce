// Deterministic ECDSA (FIPS 186-4) on P-256 and P-384: the nonce comes from
// the HMAC_DRBG of RFC 6979 section 3.2, with HMAC-SHA-256 on P-256 and
// HMAC-SHA-384 on P-384 whatever digest hashed the message. The scalar,
// the nonce and the generator's state are wiped when released.
#include <array>
#include <cstring>
#include <new>

#include "crypt/secure.h"
#include "sign/keys_private.h"
#include "sign/ossl.h"

namespace dovel_sign::keys {
namespace {

using dovel_crypt::SecretArray;

void must(int r) {
    if (r != 1) throw std::bad_alloc();
}

// The generator's state: K and V, each as long as the HMAC's output, and
// libcrypto's HMAC context, keyed anew with each K.
class HmacDrbg {
  public:
    HmacDrbg(DigestAlg alg, View x, View h)
        : len_(alg.output_len()), ctx_(ossl::lib().mac_ctx_new(ossl::hmac())) {
        const auto& f = ossl::lib();
        if (!ctx_) throw std::bad_alloc();
        std::array<char, 16> name{};
        std::strncpy(name.data(), ossl::md_name(alg), name.size() - 1);
        const OSSL_PARAM params[] = {f.param_construct_utf8_string("digest", name.data(), 0),
                                     f.param_construct_end()};
        if (f.mac_ctx_set_params(ctx_.get(), params) != 1) throw std::bad_alloc();
        for (std::size_t i = 0; i < len_; ++i) v_[i] = 0x01;  // K stays all zeros
        for (std::uint8_t sep : {std::uint8_t{0x00}, std::uint8_t{0x01}}) {
            mac_into(k_, {view(v_), View(&sep, 1), x, h});
            mac_into(v_, {view(v_)});
        }
    }

    // The next block of output (one HMAC output: the order's length here).
    View next() {
        mac_into(v_, {view(v_)});
        return view(v_);
    }

    // A secret derived from the state without changing it: HMAC_K(V || 02).
    SecretArray<64> blinding() {
        static constexpr std::uint8_t kTwo = 0x02;
        SecretArray<64> out;
        mac_into(out, {view(v_), View(&kTwo, 1)});
        return out;
    }

    // After a refused candidate.
    void reseed() {
        static constexpr std::uint8_t kZero = 0x00;
        mac_into(k_, {view(v_), View(&kZero, 1)});
        mac_into(v_, {view(v_)});
    }

  private:
    View view(const SecretArray<64>& a) const { return a.span().first(len_); }

    void mac_into(SecretArray<64>& out, std::initializer_list<View> parts) {
        const auto& f = ossl::lib();
        SecretArray<64> result;
        std::size_t n = 0;
        bool done = f.mac_init(ctx_.get(), k_.data(), len_, nullptr) == 1;
        for (View p : parts)
            done = done && (p.empty() || f.mac_update(ctx_.get(), p.data(), p.size()) == 1);
        if (!done || f.mac_final(ctx_.get(), result.data(), &n, result.size()) != 1 || n != len_)
            throw std::bad_alloc();
        out = result;
    }

    std::size_t len_;
    ossl::MacCtx ctx_;
    SecretArray<64> k_;
    SecretArray<64> v_;
};

// Fixed-size numbers of 64-bit words, least significant first, one word
// more than the largest order needs (x + n must fit).
constexpr std::size_t kWords = 7;
using Words = std::array<std::uint64_t, kWords>;

Words from_be(View b) {
    Words w{};
    for (std::size_t i = 0; i < b.size(); ++i)
        w[i / 8] |= static_cast<std::uint64_t>(b[b.size() - 1 - i]) << (8 * (i % 8));
    return w;
}

bool is_one(const Words& x) {
    if (x[0] != 1) return false;
    for (std::size_t i = 1; i < kWords; ++i)
        if (x[i] != 0) return false;
    return true;
}

bool at_least(const Words& x, const Words& y) {
    for (std::size_t i = kWords; i-- > 0;)
        if (x[i] != y[i]) return x[i] > y[i];
    return true;
}

void add_to(Words& x, const Words& y) {
    unsigned __int128 carry = 0;
    for (std::size_t i = 0; i < kWords; ++i) {
        carry += static_cast<unsigned __int128>(x[i]) + y[i];
        x[i] = static_cast<std::uint64_t>(carry);
        carry >>= 64;
    }
}

void sub_from(Words& x, const Words& y) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < kWords; ++i) {
        const std::uint64_t yi = y[i] + borrow;
        const std::uint64_t next = (yi < borrow) || (x[i] < yi) ? 1 : 0;
        x[i] -= yi;
        borrow = next;
    }
}

void halve(Words& x) {
    for (std::size_t i = 0; i + 1 < kWords; ++i) x[i] = (x[i] >> 1) | (x[i + 1] << 63);
    x[kWords - 1] >>= 1;
}

// x/2 mod n for x < n (n odd).
void halve_mod(Words& x, const Words& n) {
    if (x[0] & 1) add_to(x, n);
    halve(x);
}

// x − y mod n for x, y < n.
void sub_mod(Words& x, const Words& y, const Words& n) {
    if (!at_least(x, y)) add_to(x, n);
    sub_from(x, y);
}

}  // namespace

dovel_crypt::SecureBytes inverse_mod_odd(View a, View n) {
    // The binary extended Euclidean algorithm: u·x2 ≡ v·x1 invariants kept
    // as u ≡ a·x1 and v ≡ a·x2 (mod n).
    const Words nw = from_be(n);
    Words u = from_be(a), v = nw, x1{}, x2{};
    x1[0] = 1;
    while (!is_one(u) && !is_one(v)) {
        while ((u[0] & 1) == 0) {
            halve(u);
            halve_mod(x1, nw);
        }
        while ((v[0] & 1) == 0) {
            halve(v);
            halve_mod(x2, nw);
        }
        if (at_least(u, v)) {
            sub_from(u, v);
            sub_mod(x1, x2, nw);
        } else {
            sub_from(v, u);
            sub_mod(x2, x1, nw);
        }
    }
    const Words& r = is_one(u) ? x1 : x2;
    dovel_crypt::SecureBytes out(n.size());
    for (std::size_t i = 0; i < n.size(); ++i)
        out[n.size() - 1 - i] = static_cast<std::uint8_t>(r[i / 8] >> (8 * (i % 8)));
    for (Words* w : {&u, &v, &x1, &x2}) dovel_crypt::wipe(w->data(), sizeof(Words));
    return out;
}

Bytes ecdsa_sign(const EcCurve& c, View d, View hash) {
    const auto& f = ossl::lib();
    const EC_GROUP* group = ossl::group(c.nid);
    const BIGNUM* n = f.ec_group_get0_order(group);
    ossl::BnCtx ctx = ossl::bn_ctx();

    // bits2int: the order has 8·field bits, so the leftmost bits of a longer
    // hash are its first bytes; bits2octets reduces that modulo n.
    const View left = hash.size() > c.field ? hash.first(c.field) : hash;
    ossl::Bn e = ossl::bn(left);
    must(f.bn_nnmod(e.get(), e.get(), n, ctx.get()));
    const Bytes h_octets = ossl::bn_bytes(e.get(), c.field);

    ossl::SecretBn x = ossl::secret_bn(d);
    const Bytes n_bytes = ossl::bn_bytes(n, c.field);
    HmacDrbg drbg(c.nonce_hmac, d, h_octets);
    ossl::Point point(f.ec_point_new(group));
    if (!point) throw std::bad_alloc();
    ossl::Bn r = ossl::bn(), s = ossl::bn(), px = ossl::bn();
    ossl::SecretBn k = ossl::secret_bn(), k_inv = ossl::secret_bn(), t = ossl::secret_bn(),
                   b = ossl::secret_bn();
    for (;;) {
        const View block = drbg.next();
        if (f.bn_bin2bn(block.data(), static_cast<int>(c.field), k.get()) == nullptr)
            throw std::bad_alloc();
        if (f.bn_is_zero(k.get()) != 1 && f.bn_cmp(k.get(), n) < 0) {
            must(f.ec_point_mul(group, point.get(), k.get(), nullptr, nullptr, ctx.get()));
            must(f.ec_point_get_affine_coordinates(group, point.get(), px.get(), nullptr,
                                                 ctx.get()));
            must(f.bn_nnmod(r.get(), px.get(), n, ctx.get()));
            if (f.bn_is_zero(r.get()) != 1) {
                // k⁻¹ = b·(k·b)⁻¹: the inverse's time depends on k·b only,
                // b a secret of the generator's state that the output never shows.
                const SecretArray<64> blind = drbg.blinding();
                if (f.bn_bin2bn(blind.data(), static_cast<int>(c.field), b.get()) == nullptr)
                    throw std::bad_alloc();
                must(f.bn_nnmod(b.get(), b.get(), n, ctx.get()));
                if (f.bn_is_zero(b.get()) == 1) must(f.bn_set_word(b.get(), 1));
                must(f.bn_mod_mul(t.get(), k.get(), b.get(), n, ctx.get()));
                dovel_crypt::SecureBytes kb(c.field);
                if (f.bn_bn2binpad(t.get(), kb.data(), static_cast<int>(c.field)) < 0)
                    throw std::bad_alloc();
                const dovel_crypt::SecureBytes inv = inverse_mod_odd(kb, n_bytes);
                if (f.bn_bin2bn(inv.data(), static_cast<int>(inv.size()), t.get()) == nullptr)
                    throw std::bad_alloc();
                must(f.bn_mod_mul(k_inv.get(), t.get(), b.get(), n, ctx.get()));
                // s = k⁻¹ · (e + r·d) mod n
                must(f.bn_mod_mul(t.get(), r.get(), x.get(), n, ctx.get()));
                must(f.bn_mod_add(t.get(), t.get(), e.get(), n, ctx.get()));
                must(f.bn_mod_mul(s.get(), k_inv.get(), t.get(), n, ctx.get()));
                if (f.bn_is_zero(s.get()) != 1) break;
            }
        }
        drbg.reseed();
    }
    const Bytes rb = ossl::bn_bytes(r.get(), c.field), sb = ossl::bn_bytes(s.get(), c.field);
    return der::seq({View(der::uint(rb)), View(der::uint(sb))});
}

}  // namespace dovel_sign::keys
