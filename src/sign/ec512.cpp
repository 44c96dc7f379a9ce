/*
 * Wraps libcrypto big numbers in an owning value type and builds the curve's point arithmetic on
 * them. Single additions and doublings work on affine points, while scalar multiplication runs a
 * double-and-add loop in Jacobian form and converts back once at the end. A failed arithmetic call
 * throws std::bad_alloc, which keeps an empty Point free to mean infinity. A Curve's methods,
 * though const, share its one scratch context, so two threads must not use the same Curve at once.
 */
#include "sign/ec512.h"

#include <algorithm>
#include <array>
#include <utility>
#include <new>

#include "sign/ossl.h"

namespace dovel_sign::ec512 {
namespace {

// RFC 5639's brainpoolP512r1: p, A, B, the base point's x and y, q.
constexpr std::array<std::string_view, 6> kConstants = {
    "aadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca703308717d4d9b009bc66842aecda12ae6a3"
    "80e62881ff2f2d82c68528aa6056583a48f3",
    "7830a3318b603b89e2327145ac234cc594cbdd8d3df91610a83441caea9863bc2ded5d5aa8253aa10a2ef1c98b9a"
    "c8b57f1117a72bf2c7b9e7c1ac4d77fc94ca",
    "3df91610a83441caea9863bc2ded5d5aa8253aa10a2ef1c98b9ac8b57f1117a72bf2c7b9e7c1ac4d77fc94cadc08"
    "3e67984050b75ebae5dd2809bd638016f723",
    "81aee4bdd82ed9645a21322e9c4c6a9385ed9f70b5d916c1b43b62eef4d0098eff3b1f78e2d0d48d50d1687b93b9"
    "7d5f7c6d5047406a5e688b352209bcb9f822",
    "7dde385d566332ecc0eabfa9cf7822fdf209f70024a57b1aa000c55b881f8111b2dcde494a5f485e5bca4bd88a27"
    "63aed1ca2b2fa8f0540678cd1e0f3ad80892",
    "aadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca70330870553e5c414ca92619418661197fac"
    "10471db1d381085ddaddb58796829ca90069",
};

const dovel_crypt::libcrypto::Functions& lib512() {
    return ossl::lib();
}

// libcrypto's arithmetic calls return 1 on success; anything else is turned into an exception, so
// no half-computed number is used further.
void check(int ok) {
    if (ok != 1) throw std::bad_alloc();
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The index follows the order of kConstants, so the order q is entry 5 and the base point is
// entries 3 and 4. Reordering the table means changing the Curve constructor too.
Number constant(std::size_t i) {
    auto v = hex(kConstants[i]);
    if (!v) throw std::bad_alloc();  // the stored texts always read
    return std::move(*v);
}

}  // namespace

void Number::Free::operator()(bignum_st* b) const {
    lib512().bn_free(b);
}

Number::Number() : value_(ossl::bn().release()) {}
// Delegating to the default constructor first means the object counts as built, so its destructor
// frees the number if the copy then throws.
Number::Number(const Number& other) : Number() {
    if (lib512().bn_copy(value_.get(), other.get()) == nullptr) throw std::bad_alloc();
}
// The digits are copied into the number already owned, so the target must still hold one: a
// moved-from Number has a null pointer and can only take a move.
Number& Number::operator=(const Number& other) {
    if (this != &other && lib512().bn_copy(value_.get(), other.get()) == nullptr)
        throw std::bad_alloc();
    return *this;
}
Number::~Number() = default;

bool Number::is_zero() const {
    return lib512().bn_is_zero(get()) == 1;
}

std::vector<std::uint8_t> Number::bytes() const {
    return ossl::bn_bytes(get(), kBytes);
}

bool operator==(const Number& a, const Number& b) {
    return lib512().bn_cmp(a.get(), b.get()) == 0;
}
bool operator<(const Number& a, const Number& b) {
    return lib512().bn_cmp(a.get(), b.get()) < 0;
}

// The size check also keeps the cast to int in range. An empty span skips the call and leaves
// zero. The value is not reduced, so it may be p or more, and callers of the curve methods have to
// compare it with p first.
std::optional<Number> big(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kBytes) return std::nullopt;
    Number n;
    if (!bytes.empty() &&
        lib512().bn_bin2bn(bytes.data(), static_cast<int>(bytes.size()), n.get()) == nullptr)
        throw std::bad_alloc();
    return n;
}

std::optional<Number> hex(std::string_view text) {
    if (text.size() != 2 * kBytes) return std::nullopt;
    std::array<std::uint8_t, kBytes> bytes{};
    for (std::size_t i = 0; i < kBytes; ++i) {
        const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Each pair makes one byte: for "a9", 10 << 4 | 9 is 169.
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return big(bytes);
}

// The raw context is created last, so an exception while reading the constants cannot leak it.
Curve::Curve()
    : p_(constant(0)),
      a_(constant(1)),
      b_(constant(2)),
      n_(constant(5)),
      g_(std::pair(constant(3), constant(4))),
      ctx_(ossl::bn_ctx().release()) {}

Curve::~Curve() {
    lib512().bn_ctx_free(ctx_);
}

// Computes y^2 and x^3 + a x + b separately, each reduced modulo p. The final comparison is by
// value and holds only because both sides are reduced.
bool Curve::on_curve(const Number& x, const Number& y) const {
    Number y2, x2, x3, ax, rhs;
    check(lib512().bn_mod_sqr(y2.get(), y.get(), p_.get(), ctx_));
    check(lib512().bn_mod_sqr(x2.get(), x.get(), p_.get(), ctx_));
    check(lib512().bn_mod_mul(x3.get(), x2.get(), x.get(), p_.get(), ctx_));
    check(lib512().bn_mod_mul(ax.get(), a_.get(), x.get(), p_.get(), ctx_));
    check(lib512().bn_mod_add(rhs.get(), x3.get(), ax.get(), p_.get(), ctx_));
    check(lib512().bn_mod_add(rhs.get(), rhs.get(), b_.get(), p_.get(), ctx_));
    return y2 == rhs;
}

// Chord rule: the slope is (yq - yp) / (xq - xp). Equal x would make the divisor zero, so it is
// settled first: the same point goes to dbl, and a point with its negative gives infinity. The
// comparison needs coordinates below p, since x and x + p would look different here.
Point Curve::add(const Point& p, const Point& q) const {
    if (!p) return q;
    if (!q) return p;
    const auto& [xp, yp] = *p;
    const auto& [xq, yq] = *q;
    if (xp == xq) {
        if (yp == yq) return dbl(p);
        return std::nullopt;
    }
    Number num, den, lambda;
    check(lib512().bn_mod_sub(num.get(), yq.get(), yp.get(), p_.get(), ctx_));
    check(lib512().bn_mod_sub(den.get(), xq.get(), xp.get(), p_.get(), ctx_));
    if (lib512().bn_mod_inverse(den.get(), den.get(), p_.get(), ctx_) == nullptr) {
        // Clears libcrypto's error queue so that this failure is not reported by a later,
        // unrelated call.
        lib512().err_clear_error();
        return std::nullopt;
    }
    check(lib512().bn_mod_mul(lambda.get(), num.get(), den.get(), p_.get(), ctx_));
    // x' = slope^2 - xp - xq has to be finished first, because y' = slope (xp - x') - yp reads it.
    Number xr, yr;
    check(lib512().bn_mod_sqr(xr.get(), lambda.get(), p_.get(), ctx_));
    check(lib512().bn_mod_sub(xr.get(), xr.get(), xp.get(), p_.get(), ctx_));
    check(lib512().bn_mod_sub(xr.get(), xr.get(), xq.get(), p_.get(), ctx_));
    check(lib512().bn_mod_sub(yr.get(), xp.get(), xr.get(), p_.get(), ctx_));
    check(lib512().bn_mod_mul(yr.get(), lambda.get(), yr.get(), p_.get(), ctx_));
    check(lib512().bn_mod_sub(yr.get(), yr.get(), yp.get(), p_.get(), ctx_));
    return std::pair(std::move(xr), std::move(yr));
}

// Tangent rule: the slope is (3 x^2 + a) / (2 y). A point with y = 0 has a vertical tangent, so
// its double is infinity, and returning early avoids inverting zero.
Point Curve::dbl(const Point& p) const {
    if (!p || p->second.is_zero()) return std::nullopt;
    const auto& [xp, yp] = *p;
    static constexpr std::uint8_t kTwo = 2, kThree = 3;
    const Number two = *big(std::span(&kTwo, 1)), three = *big(std::span(&kThree, 1));
    Number num, den, lambda;
    check(lib512().bn_mod_sqr(num.get(), xp.get(), p_.get(), ctx_));
    check(lib512().bn_mod_mul(num.get(), three.get(), num.get(), p_.get(), ctx_));
    check(lib512().bn_mod_add(num.get(), num.get(), a_.get(), p_.get(), ctx_));
    check(lib512().bn_mod_mul(den.get(), two.get(), yp.get(), p_.get(), ctx_));
    if (lib512().bn_mod_inverse(den.get(), den.get(), p_.get(), ctx_) == nullptr) {
        lib512().err_clear_error();
        return std::nullopt;
    }
    check(lib512().bn_mod_mul(lambda.get(), num.get(), den.get(), p_.get(), ctx_));
    Number xr, yr;
    check(lib512().bn_mod_sqr(xr.get(), lambda.get(), p_.get(), ctx_));
    check(lib512().bn_mod_sub(xr.get(), xr.get(), xp.get(), p_.get(), ctx_));
    check(lib512().bn_mod_sub(xr.get(), xr.get(), xp.get(), p_.get(), ctx_));
    check(lib512().bn_mod_sub(yr.get(), xp.get(), xr.get(), p_.get(), ctx_));
    check(lib512().bn_mod_mul(yr.get(), lambda.get(), yr.get(), p_.get(), ctx_));
    check(lib512().bn_mod_sub(yr.get(), yr.get(), yp.get(), p_.get(), ctx_));
    return std::pair(std::move(xr), std::move(yr));
}

namespace {

// A point in Jacobian coordinates: (x, y, z) stands for the affine point
// (x / z^2, y / z^3); none is the point at infinity. Every coordinate stays
// below p.
struct Jacobian {
    Number x, y, z;
    // Starts as infinity, so the coordinates mean nothing until the first add_affine fills them.
    bool infinity = true;
};

// Doubling and mixed addition in Jacobian coordinates, with scratch numbers
// of their own (the formulas of "Guide to Elliptic Curve Cryptography",
// 3.2.2, for a curve of any a).
class JacobianMath {
  public:
    // Keeps references to p and a and borrows the context, so it must not outlive the Curve that
    // supplied them.
    JacobianMath(const Number& p, const Number& a, bignum_ctx* ctx) : f_(lib512()), p_(p), a_(a), ctx_(ctx) {}

    // Doubles r in place. With a = 1 and p = 23, (3, 10, 1) gives s = 4, m = 5 and the result (17,
    // 21, 20), which affine turns into (7, 12).
    void dbl(Jacobian& r) {
        if (r.infinity) return;
        if (r.y.is_zero()) {
            r.infinity = true;
            return;
        }
        sqr(t1_, r.y);            // y^2
        mul(t2_, r.x, t1_);       // x y^2
        add(t2_, t2_, t2_);
        add(t2_, t2_, t2_);       // s = 4 x y^2
        sqr(t3_, r.z);
        sqr(t3_, t3_);
        mul(t3_, a_, t3_);        // a z^4
        sqr(t4_, r.x);
        add(t5_, t4_, t4_);
        add(t4_, t5_, t4_);
        add(t4_, t4_, t3_);       // m = 3 x^2 + a z^4
        // Needs the old y, so it has to come before r.y is overwritten; the old z was last needed
        // for a z^4.
        mul(r.z, r.y, r.z);
        add(r.z, r.z, r.z);       // z' = 2 y z
        sqr(t5_, t4_);
        sub(t5_, t5_, t2_);
        sub(t5_, t5_, t2_);       // x' = m^2 - 2 s
        sub(t2_, t2_, t5_);
        mul(t2_, t4_, t2_);       // m (s - x')
        sqr(t1_, t1_);
        add(t1_, t1_, t1_);
        add(t1_, t1_, t1_);
        add(t1_, t1_, t1_);       // 8 y^4
        sub(r.y, t2_, t1_);       // y' = m (s - x') - 8 y^4
        // Swapping exchanges the owned pointers without copying digits; the old x becomes scratch.
        std::swap(r.x, t5_);
    }

    // r += (qx, qy), an affine point.
    void add_affine(Jacobian& r, const Number& qx, const Number& qy) {
        if (r.infinity) {
            r.x = qx;
            r.y = qy;
            check(f_.bn_set_word(r.z.get(), 1));
            r.infinity = false;
            return;
        }
        sqr(t1_, r.z);
        mul(t2_, qx, t1_);        // qx z^2
        mul(t1_, t1_, r.z);
        mul(t1_, qy, t1_);        // qy z^3
        sub(t2_, t2_, r.x);       // h
        sub(t1_, t1_, r.y);       // d
        // h is zero when both points have the same affine x, and d is zero when y matches as well.
        // Carrying on with h = 0 would set z' to 0, which affine cannot invert, so equal points
        // are doubled and opposite ones give infinity.
        if (t2_.is_zero()) {
            if (t1_.is_zero()) {
                dbl(r);
            } else {
                r.infinity = true;
            }
            return;
        }
        mul(r.z, r.z, t2_);       // z' = z h
        sqr(t3_, t2_);            // h^2
        mul(t4_, t3_, t2_);       // h^3
        mul(t3_, r.x, t3_);       // x h^2
        sqr(t5_, t1_);
        sub(t5_, t5_, t4_);
        sub(t5_, t5_, t3_);
        sub(t5_, t5_, t3_);       // x' = d^2 - h^3 - 2 x h^2
        sub(t3_, t3_, t5_);
        mul(t3_, t1_, t3_);       // d (x h^2 - x')
        mul(t4_, r.y, t4_);       // y h^3
        sub(r.y, t3_, t4_);       // y' = d (x h^2 - x') - y h^3
        std::swap(r.x, t5_);
    }

    // Infinity is tested first because z may be stale or zero then. Otherwise one inverse of z
    // yields both factors, z^-2 for x and z^-3 for y.
    Point affine(const Jacobian& r) {
        if (r.infinity) return std::nullopt;
        if (f_.bn_mod_inverse(t1_.get(), r.z.get(), p_.get(), ctx_) == nullptr) {
            f_.err_clear_error();
            return std::nullopt;
        }
        sqr(t2_, t1_);
        Number x, y;
        mul(x, r.x, t2_);
        mul(t2_, t2_, t1_);
        mul(y, r.y, t2_);
        return std::pair(std::move(x), std::move(y));
    }

  private:
    void mul(Number& r, const Number& x, const Number& y) {
        check(f_.bn_mod_mul(r.get(), x.get(), y.get(), p_.get(), ctx_));
    }
    void sqr(Number& r, const Number& x) { check(f_.bn_mod_sqr(r.get(), x.get(), p_.get(), ctx_)); }
    // Both operands below p, as every coordinate is.
    void add(Number& r, const Number& x, const Number& y) {
        check(f_.bn_mod_add_quick(r.get(), x.get(), y.get(), p_.get()));
    }
    void sub(Number& r, const Number& x, const Number& y) {
        // Adds p once when the difference is negative, so 3 - 5 gives p - 2; larger operands would
        // leave the range below p.
        check(f_.bn_mod_sub_quick(r.get(), x.get(), y.get(), p_.get()));
    }

    const dovel_crypt::libcrypto::Functions& f_;
    const Number& p_;
    const Number& a_;
    bignum_ctx* ctx_;
    Number t1_, t2_, t3_, t4_, t5_;
};

}  // namespace

// Goes through the bits of k from the top, doubling at each and adding p where the bit is set: for
// k = 5, binary 101, r becomes p, 2p, 4p, then 5p. A zero k has no bits, so the loop is skipped
// and the result is infinity. k need not be below the order.
Point Curve::mul(const Number& k, const Point& p) const {
    if (!p) return std::nullopt;
    JacobianMath math(p_, a_, ctx_);
    Jacobian r;
    for (int i = lib512().bn_num_bits(k.get()) - 1; i >= 0; --i) {
        math.dbl(r);
        if (lib512().bn_is_bit_set(k.get(), i) == 1) math.add_affine(r, p->first, p->second);
    }
    return math.affine(r);
}

Point Curve::mul_add(const Number& k, const Point& p, const Number& l, const Point& q) const {
    if (!p) return mul(l, q);
    if (!q) return mul(k, p);
    // Computed once, so a position set in both scalars costs one addition. With k = 5 and l = 3, r
    // goes p, 2p + q, 4p + 2q, 5p + 3q.
    const Point both = add(p, q);
    JacobianMath math(p_, a_, ctx_);
    Jacobian r;
    const auto& f = lib512();
    for (int i = std::max(f.bn_num_bits(k.get()), f.bn_num_bits(l.get())) - 1; i >= 0; --i) {
        math.dbl(r);
        const bool in_k = f.bn_is_bit_set(k.get(), i) == 1, in_l = f.bn_is_bit_set(l.get(), i) == 1;
        if (in_k && in_l) {
            // When p and q are opposite their sum is infinity, so there is nothing to add.
            if (both) math.add_affine(r, both->first, both->second);
        } else if (in_k) {
            math.add_affine(r, p->first, p->second);
        } else if (in_l) {
            math.add_affine(r, q->first, q->second);
        }
    }
    return math.affine(r);
}

}  // namespace dovel_sign::ec512
