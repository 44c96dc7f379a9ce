// Code splitting through an encoding CMap, the glyph transform, glyph and
// transform keys.
#include "lurra/interpret/font/font.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/siphash.h"

namespace lurra_interpret::font {
namespace font_test {
namespace {

using types::Affine;

// A failed parse is recorded by the expectation and an empty CMap is returned, so the calling test
// goes on without dereferencing an empty result.
cmap::CMap parse(std::string_view text) {
    auto m = cmap::CMap::parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, nullptr, 0);
    EXPECT_TRUE(m);
    return m ? std::move(*m) : cmap::CMap();
}

// Reads every code of a string in turn.
std::vector<CodeRead> split(const cmap::CMap& m, std::vector<std::uint8_t> bytes) {
    std::vector<CodeRead> out;
    for (std::size_t pos = 0; pos < bytes.size();) {
        out.push_back(read_cmap_code(m, bytes, pos));
        // Ends only because the reader consumes at least one byte for every code, even an unmapped
        // one; a length of 0 would loop forever.
        pos += out.back().length;
    }
    return out;
}

TEST(ReadCMapCode, ShortestMappedLengthFirst) {
    const cmap::CMap identity = cmap::CMap::identity(false);
    // One-, two- and four-byte codes with no three-byte ones. 41 81 40 A0 splits as 41, which is
    // in the first range; 8140, since 81 alone is above 80; and A0, which starts nothing mapped
    // and yields code 0 with length 1.
    const cmap::CMap mixed = parse(
        "1 begincidrange <00> <80> 1 endcidrange 1 begincidrange <8140> <9ffc> 500 endcidrange "
        "1 begincidchar <ffffff01> 9 endcidchar");
    struct Case {
        const cmap::CMap* m;
        std::vector<std::uint8_t> bytes;
        std::vector<CodeRead> want;
    };
    const Case cases[] = {
        {&identity, {0x00, 0x41}, {{0x41, 2}}},
        {&identity, {0x00, 0x41, 0x30}, {{0x41, 2}, {0, 1}}},  // a lone last byte: code 0
        {&identity, {0x41}, {{0, 1}}},
        {&mixed, {0x41, 0x81, 0x40, 0xA0}, {{0x41, 1}, {0x8140, 2}, {0, 1}}},
        {&mixed, {0x81, 0x3f}, {{0, 1}, {0x3f, 1}}},  // 0x813f unmapped: one byte at a time
        {&mixed, {0xff, 0xff, 0xff, 0x01}, {{0xffffff01, 4}}},
        {&mixed, {0xff, 0xff, 0xff}, {{0, 1}, {0, 1}, {0, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(*c.m, c.bytes), c.want);
    const std::vector<std::uint8_t> two{0x00, 0x41};
    EXPECT_EQ(read_cmap_code(identity, two, 2), (CodeRead{0, 1}));  // at the end
}

// 0x41 is mapped both as <41> and as <0041>, and the one-byte entry wins with 5; 0x42 exists as
// two bytes alone, so the second lookup finds 8.
TEST(CidOfCode, OneByteLookupFirst) {
    const cmap::CMap m = parse("1 begincidchar <41> 5 endcidchar 1 begincidchar <0041> 7 <0042> 8 endcidchar");
    EXPECT_EQ(cid_of_code(m, 0x41), 5u);
    EXPECT_EQ(cid_of_code(m, 0x42), 8u);
    EXPECT_EQ(cid_of_code(m, 0x43), std::nullopt);
    EXPECT_EQ(cid_of_code(cmap::CMap::identity(true), 0x41), 0x41u);  // as a 2-byte code
}

TEST(GlyphTransform, ProductOfItsParts) {
    struct Case {
        GlyphPlacement p;
        double x, y;
    };
    const Case cases[] = {
        {{Affine{{1, 0, 0, 1, 0, 0}}, 1, 100, 0}, 0, 0},
        {{Affine{{2, 0.5, 0.25, 3, 10, 20}}, 12, 50, 4}, 100, -200},
        {{Affine{{-1, 0, 0, 1, 72, 700}}, 9.5f, 133.3f, -2}, -500, 880},
    };
    for (const auto& c : cases) {
        // 100.0f lets a float scaling be rounded as float before it widens; the tolerance below is
        // finer than float precision, so the rounding has to match.
        const double th = c.p.horizontal_scaling / 100.0f;
        const Affine font{{c.p.font_size * th, 0, 0, c.p.font_size, 0, c.p.rise}};
        const Affine want = c.p.text_matrix * font * Affine{{0.001, 0, 0, 0.001, 0, 0}} * Affine{{1, 0, 0, 1, c.x, c.y}};
        const Affine got = glyph_transform(c.p, c.x, c.y);
        // The tolerance grows with the value: 1e-9 near 0, about 7e-7 for a translation of 700.
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(got.m[i], want.m[i], 1e-9 * (1 + std::abs(want.m[i]))) << i;
    }
    // Written out for the identity text matrix at 10 pt: a scale of 0.01.
    const Affine t = glyph_transform({Affine{}, 10, 100, 0}, 0, 0);
    EXPECT_EQ(t, (Affine{{0.01, 0, 0, 0.01, 0, 0}}));
}

cache::Key128 sip(const std::vector<std::uint8_t>& bytes) {
    dovel_platform::siphash::Sip13 h({0, 0});
    h.wide();
    h.write(bytes);
    const auto r = h.finish128();
    return {r[0], r[1]};
}

// Writes the low n bytes of v, lowest first: 77 in four bytes is 4D 00 00 00.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

TEST(FontKeys, ByteLayouts) {
    const cache::Key128 font{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    std::vector<std::uint8_t> g;
    put(g, 77, 4);
    put(g, font.lo, 8);
    put(g, font.hi, 8);
    EXPECT_EQ(glyph_identifier_key(77, font), sip(g));
    EXPECT_NE(glyph_identifier_key(78, font), glyph_identifier_key(77, font));
    EXPECT_NE(glyph_identifier_key(77, {font.lo, font.hi + 1}), glyph_identifier_key(77, font));

    const Affine t{{2, 0.5, 0.25, 3, 10, 20}};
    std::vector<std::uint8_t> a;
    // The count of the coefficients goes in front of them as eight bytes, and the key covers it.
    put(a, 6, 8);
    for (double v : t.m) put(a, std::bit_cast<std::uint64_t>(v), 8);
    EXPECT_EQ(affine_cache_key(t), sip(a));
    // 0.0 and -0.0 compare equal but differ in the sign bit, and the key follows the bits.
    Affine z{}, nz{};
    nz.m[4] = -0.0;
    EXPECT_NE(affine_cache_key(z), affine_cache_key(nz));
    // Two NaNs that differ in their payload alone must also get separate keys.
    Affine n1{}, n2{};
    n1.m[0] = std::bit_cast<double>(0x7ff8000000000001ULL);
    n2.m[0] = std::bit_cast<double>(0x7ff8000000000002ULL);
    EXPECT_NE(affine_cache_key(n1), affine_cache_key(n2));
    EXPECT_EQ(affine_cache_key(t), affine_cache_key(Affine{{2, 0.5, 0.25, 3, 10, 20}}));
}

}  // namespace
}  // namespace font_test
}  // namespace lurra_interpret::font
