// brainpoolP512r1 scalar multiplication (Jacobian coordinates, one inverse)
// against the affine double-and-add it replaces, built from the curve's own
// affine addition and doubling, for scalars at the edges and at full size.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sign/ec512.h"

namespace dovel_sign::ec512 {
namespace ec512_test {

// Ends in the digit 9, which is why order_ending gives n - 1 for '8' and n + 1 for 'a'.
constexpr std::string_view kOrder =
    "aadd9db8dbe9c48b3fd4e6ae33c9fc07cb308db3b3c9d20ed6639cca70330870553e5c414ca92619418661197fac"
    "10471db1d381085ddaddb58796829ca90069";

// Walks all 512 bits, leading zeros included; doubling infinity leaves it unchanged, so they do
// not affect the result.
Point affine_ladder(const Curve& c, const Number& k, const Point& p) {
    Point r;
    const std::vector<std::uint8_t> bytes = k.bytes();
    for (std::uint8_t b : bytes)
        for (int bit = 7; bit >= 0; --bit) {
            r = c.dbl(r);
            if ((b >> bit) & 1) r = c.add(r, p);
        }
    return r;
}

Number small(std::uint8_t v) {
    return *big(std::span(&v, 1));
}

// The order with its last hexadecimal digit replaced.
Number order_ending(char last) {
    std::string text(kOrder);
    text.back() = last;
    return *hex(text);
}

// Two points at infinity count as equal. A failed ASSERT_EQ leaves only this helper, so the
// calling test goes on to its next case.
void expect_same(const Point& a, const Point& b, const std::string& what) {
    ASSERT_EQ(a.has_value(), b.has_value()) << what;
    if (!a) return;
    EXPECT_TRUE(a->first == b->first) << what;
    EXPECT_TRUE(a->second == b->second) << what;
}

TEST(Ec512Multiply, EqualsTheAffineLadder) {
    const Curve c;
    std::vector<std::pair<std::string, Number>> scalars;
    // 0 must give infinity, 1 is a single addition, and 255 adds at each of its eight bits.
    for (std::uint8_t v : {0, 1, 2, 3, 4, 7, 255}) scalars.emplace_back(std::to_string(v), small(v));
    scalars.emplace_back("n - 1", order_ending('8'));
    scalars.emplace_back("n + 1", order_ending('a'));
    std::array<std::uint8_t, kBytes> bytes{};
    for (int round = 0; round < 3; ++round) {
        // The cast keeps the low eight bits: byte 0 of round 2 is 331, stored as 75. The pattern
        // is fixed, so a failure repeats.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>((i * 73 + round * 151 + 29) ^ (i >> 2));
        if (round == 0) bytes[0] = 0xff;  // above the order: longer than any reduced scalar
        scalars.emplace_back("pattern " + std::to_string(round), *big(bytes));
    }
    const Point twice = c.dbl(c.g());
    for (const auto& [name, k] : scalars) {
        expect_same(c.mul(k, c.g()), affine_ladder(c, k, c.g()), name + " times G");
        expect_same(c.mul(k, twice), affine_ladder(c, k, twice), name + " times 2G");
    }
}

TEST(Ec512Multiply, OrderGivesInfinityAndItsNeighboursGiveMinusAndPlusG) {
    const Curve c;
    // The order is odd, so its last step adds G to (n - 1) G, which is -G; this reaches the branch
    // where only the x coordinates agree.
    EXPECT_FALSE(c.mul(order_ending('9'), c.g()).has_value());
    const Point minus = c.mul(order_ending('8'), c.g());
    ASSERT_TRUE(minus.has_value());
    EXPECT_TRUE(minus->first == c.g()->first);
    EXPECT_TRUE(c.add(minus, c.g()) == std::nullopt);
    expect_same(c.mul(order_ending('a'), c.g()), c.g(), "n + 1 times G");
    EXPECT_FALSE(c.mul(small(5), std::nullopt).has_value());
    const Point p = c.mul(small(3), c.g());
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(c.on_curve(p->first, p->second));
}

TEST(Ec512Multiply, SumOfTwoProductsEqualsTheSumOfEach) {
    const Curve c;
    const Point g = c.g();
    const Point minus_g = c.mul(order_ending('8'), g);
    const Point q = c.mul(small(7), g);
    std::array<std::uint8_t, kBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // Makes the number 511 bits long and puts it below the order, whose first byte is 0xaa.
    bytes[0] = 0x5a;
    const Number full = *big(bytes), other = order_ending('1');
    struct Case {
        std::string name;
        Number k;
        Point p;
        Number l;
        Point q;
    };
    // Where the second point is -G, p + q is infinity and equal scalars set the same bits, so the
    // sum stays at infinity throughout. In "short and long", the bits of 2 above its length have
    // to read as unset.
    const std::vector<Case> cases = {
        {"full sizes", full, g, other, q},
        {"k zero", small(0), g, full, q},
        {"l zero", full, g, small(0), q},
        {"the same point twice", full, g, other, g},
        {"a point and its negative", full, g, full, minus_g},
        {"equal bits, opposite points", small(3), g, small(3), minus_g},
        {"short and long", small(2), q, full, g},
        {"no first point", full, std::nullopt, other, q},
    };
    for (const auto& t : cases)
        expect_same(c.mul_add(t.k, t.p, t.l, t.q), c.add(c.mul(t.k, t.p), c.mul(t.l, t.q)), t.name);
}

}  // namespace ec512_test
}  // namespace dovel_sign::ec512
