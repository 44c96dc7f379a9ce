/*
 * Checks the SipHash functions against fixed vectors and against each other: the generic form with
 * chosen round counts, the one-call forms and the streaming Sip13 have to agree.
 */
#include "platform/siphash.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace dovel_platform::siphash {
namespace {

constexpr std::array<std::uint64_t, 2> kKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

// Gives the bytes 00, 01, 02 and so on; the cast wraps after 255.
std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i);
    return v;
}

// The rounds and both finishing forms against the published SipHash-2-4
// vectors (key 00..0f, messages 00, 01, ...).
TEST(SipHash, GenericRoundsMatchPublishedVectors) {
    EXPECT_EQ(siphash_generic(2, 4, false, kKey, counting(0))[0], 0x726fdb47dd0e0e31ULL);
    // 15 bytes make one whole 8-byte block and a tail of 7, while the empty message has no whole
    // block.
    EXPECT_EQ(siphash_generic(2, 4, false, kKey, counting(15))[0], 0xa129ca6149be45e5ULL);
    const auto empty = siphash_generic(2, 4, true, kKey, counting(0));
    EXPECT_EQ(empty[0], 0xe6a825ba047f81a3ULL);
    EXPECT_EQ(empty[1], 0x930255c71472f66dULL);
    const auto one = siphash_generic(2, 4, true, kKey, counting(1));
    EXPECT_EQ(one[0], 0x44af996bd8c187daULL);
    EXPECT_EQ(one[1], 0x45fc229b11597634ULL);
}

TEST(SipHash, WideSip13IsItsOwnHashAndPiecewiseEqualsWhole) {
    const auto data = counting(37);
    const auto whole = siphash13_128({0, 0}, data);
    Sip13 h;
    // Chosen before the first write, because SipHash's 128-bit form starts from a different state.
    h.wide();
    // The first 5 bytes leave a block part-filled, so the second write has to complete it with 3
    // more.
    h.write(std::span(data).first(5));
    h.write(std::span(data).subspan(5));
    EXPECT_EQ(h.finish128(), whole);
    // The narrow hash is unchanged by the wide form's existence.
    EXPECT_EQ(siphash_generic(1, 3, false, {0, 0}, data)[0], siphash13({0, 0}, data));
    EXPECT_NE(whole[0], siphash13({0, 0}, data));
}

}  // namespace
}  // namespace dovel_platform::siphash
