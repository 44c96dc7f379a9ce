// brainpoolP512r1 arithmetic for ECDSA verification: affine points over
// 512-bit numbers, one modular inverse per addition and per doubling, none
// for the point at infinity; a scalar multiplication works in Jacobian
// coordinates and takes a single inverse, at the end. Only public values
// pass through here (keys, signatures, digests), so running times may
// depend on them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

struct bignum_st;
struct bignum_ctx;

namespace dovel_sign::ec512 {

// Bytes of one field element or scalar.
inline constexpr std::size_t kBytes = 64;

// An unsigned number at 512-bit precision, compared by value. Copies are deep.
class Number {
  public:
    Number();  // zero
    Number(const Number& other);
    Number& operator=(const Number& other);
    Number(Number&&) noexcept = default;
    Number& operator=(Number&&) noexcept = default;
    ~Number();

    bignum_st* get() const { return value_.get(); }
    bool is_zero() const;
    // Big-endian in 64 bytes.
    std::vector<std::uint8_t> bytes() const;

    friend bool operator==(const Number& a, const Number& b);
    friend bool operator<(const Number& a, const Number& b);

  private:
    struct Free {
        void operator()(bignum_st* b) const;
    };
    std::unique_ptr<bignum_st, Free> value_;
};

// At most 64 big-endian bytes, padded on the left; none for more.
std::optional<Number> big(std::span<const std::uint8_t> bytes);
// 128 hexadecimal digits; none when a pair is not two digits.
std::optional<Number> hex(std::string_view text);

// None is the point at infinity.
using Point = std::optional<std::pair<Number, Number>>;

class Curve {
  public:
    // brainpoolP512r1, made from its six stored constants.
    Curve();
    Curve(const Curve&) = delete;
    Curve& operator=(const Curve&) = delete;
    ~Curve();

    const Number& p() const { return p_; }
    const Number& a() const { return a_; }
    const Number& b() const { return b_; }
    const Point& g() const { return g_; }
    const Number& n() const { return n_; }

    // Whether (x, y), both already below p, satisfy the curve equation.
    bool on_curve(const Number& x, const Number& y) const;
    Point add(const Point& p, const Point& q) const;
    Point dbl(const Point& p) const;
    // k times p, whose coordinates are below p.
    Point mul(const Number& k, const Point& p) const;
    // k times p plus l times q, both points' coordinates below p, in one
    // pass over the bits of k and l.
    Point mul_add(const Number& k, const Point& p, const Number& l, const Point& q) const;

  private:
    Number p_, a_, b_, n_;
    Point g_;
    bignum_ctx* ctx_;
};

}  // namespace dovel_sign::ec512
