// Deterministic ECDSA (FIPS 186-4) on P-256 and P-384: the nonce comes from
// the HMAC_DRBG of RFC 6979 section 3.2, with HMAC-SHA-256 on P-256 and
// HMAC-SHA-384 on P-384 whatever digest hashed the message. The scalar,
// the nonce and the generator's state are wiped when released.
#include <new>

#include "crypt/secure.h"
#include "sign/keys_private.h"
#include "sign/ossl.h"

namespace dovel_sign::keys {
namespace {

using dovel_crypt::SecretArray;
using dovel_crypt::SecureBytes;

void must(int r) {
    if (r != 1) throw std::bad_alloc();
}

// The generator's state: K and V, each as long as the HMAC's output.
class HmacDrbg {
  public:
    HmacDrbg(DigestAlg alg, View x, View h) : md_(ossl::md(alg)), len_(alg.output_len()) {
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

    // After a refused candidate.
    void reseed() {
        static constexpr std::uint8_t kZero = 0x00;
        mac_into(k_, {view(v_), View(&kZero, 1)});
        mac_into(v_, {view(v_)});
    }

  private:
    View view(const SecretArray<64>& a) const { return a.span().first(len_); }

    void mac_into(SecretArray<64>& out, std::initializer_list<View> parts) {
        buf_.clear();
        for (View p : parts) buf_.insert(buf_.end(), p.begin(), p.end());
        SecretArray<64> result;
        unsigned int n = 0;
        if (ossl::lib().hmac(md_, k_.data(), static_cast<int>(len_), buf_.data(), buf_.size(),
                             result.data(), &n) == nullptr ||
            n != len_)
            throw std::bad_alloc();
        out = result;
    }

    const EVP_MD* md_;
    std::size_t len_;
    SecretArray<64> k_;
    SecretArray<64> v_;
    SecureBytes buf_;
};

}  // namespace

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
    HmacDrbg drbg(c.nonce_hmac, d, h_octets);
    ossl::Point point(f.ec_point_new(group));
    if (!point) throw std::bad_alloc();
    ossl::Bn r = ossl::bn(), s = ossl::bn(), px = ossl::bn();
    ossl::SecretBn k = ossl::secret_bn(), k_inv = ossl::secret_bn(), t = ossl::secret_bn();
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
                if (f.bn_mod_inverse(k_inv.get(), k.get(), n, ctx.get()) == nullptr)
                    throw std::bad_alloc();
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
