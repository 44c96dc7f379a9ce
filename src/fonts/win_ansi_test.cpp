/*
 * Pins character mapping, string escaping, text widths and CMap handling to exact bytes and
 * numbers. Expected bytes are built with B from integers or S from text, then compared with what
 * the encoders return. The tests share no state and can run in any order.
 */
#include "fonts/win_ansi.h"

#include <gtest/gtest.h>

namespace dovel_fonts {
namespace {

// Takes ints so that a list can mix character literals with values such as 0xFF; each is cut to
// its low eight bits.
Bytes B(std::initializer_list<int> v) {
    Bytes out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}
Bytes S(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(WinAnsi, ByteMap) {
    int count = 0;
    for (char32_t c = 0; c < 0x10000; ++c)
        if (win_ansi_byte(c)) ++count;
    // 95 characters from 0x20 to 0x7E, 96 from 0xA0 to 0xFF and 27 single cases make 218.
    EXPECT_EQ(count, 218);
    for (char32_t c : {U'\t', U'\x7F', U'\x81', U'\x0A', U'\x9D'}) EXPECT_FALSE(win_ansi_byte(c));
    EXPECT_EQ(win_ansi_char(U'\t'), 0x20);
    EXPECT_EQ(win_ansi_byte(0x20AC), 0x80);
    EXPECT_EQ(win_ansi_byte(0x2026), 0x85);
    EXPECT_EQ(win_ansi_byte(0x0178), 0x9F);
    EXPECT_EQ(win_ansi_byte(0x2122), 0x99);
    EXPECT_TRUE(win_ansi_encodable(U'\t'));
    EXPECT_FALSE(win_ansi_encodable(0x0E01));
    // Every byte is reached at most once and never the five holes.
    std::array<int, 256> hits{};
    // Counts how many code points land on each byte; two sharing one would show up as a 2.
    for (char32_t c = 0; c < 0x10000; ++c)
        if (auto b = win_ansi_byte(c)) ++hits[*b];
    for (int b = 0; b < 256; ++b) EXPECT_LE(hits[b], 1);
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(hits[b], 0);
}

TEST(WinAnsi, EncodeOneBytePerCharacter) {
    EXPECT_EQ(win_ansi("\u00F6\u00E5\u20AC\u2013"), B({0xF6, 0xE5, 0x80, 0x96}));
    EXPECT_EQ(win_ansi("a\tb"), B({0x61, 0x20, 0x62}));
    // LF is not treated like tab: it becomes "?", not a space.
    EXPECT_EQ(win_ansi("a\nb"), B({0x61, 0x3F, 0x62}));
    EXPECT_EQ(win_ansi("\u03A9"), B({0x3F}));
    EXPECT_EQ(win_ansi("\U0001F600"), B({0x3F}));
    EXPECT_TRUE(win_ansi("").empty());
    EXPECT_EQ(win_ansi("\xFF"), B({0x3F}));  // ill-formed UTF-8 counts as one character
}

TEST(WinAnsi, Checks) {
    EXPECT_TRUE(fits_win_ansi(""));
    EXPECT_TRUE(fits_win_ansi("ab\tc"));
    EXPECT_FALSE(fits_win_ansi("abc\u0E01"));
    // Two characters here have no byte, and the earlier one must be reported.
    EXPECT_EQ(first_non_win_ansi("abc\u0E01d\u03A9"), U'\u0E01');
    EXPECT_EQ(first_non_win_ansi("a\tb"), std::nullopt);
}

TEST(WinAnsi, Literal) {
    EXPECT_EQ(literal(B({0x61, 0x28, 0x62, 0x29, 0x5C})),
              B({0x28, 0x61, 0x5C, 0x28, 0x62, 0x5C, 0x29, 0x5C, 0x5C, 0x29}));
    // The result is six bytes, with CR and LF each spelled as a backslash and a letter, so no raw
    // line end remains.
    EXPECT_EQ(literal(B({0x0D, 0x0A})), B({0x28, 0x5C, 0x72, 0x5C, 0x6E, 0x29}));
    EXPECT_EQ(literal({}), S("()"));
    EXPECT_EQ(literal(B({0x09, 0xFF})), B({0x28, 0x09, 0xFF, 0x29}));
}

TEST(WinAnsi, Widths) {
    EXPECT_NEAR(helvetica_width("A", 10), 6.67, 1e-9);
    // A space is 278 units: 278 * 12 / 1000 = 3.336. Tab is measured as the same space below.
    EXPECT_NEAR(helvetica_width(" ", 12), 3.336, 1e-9);
    EXPECT_EQ(helvetica_width("", 12), 0);
    EXPECT_NEAR(helvetica_width("\t", 1), 0.278, 1e-12);
    EXPECT_NEAR(cjk_width("\u4E2D", 10), 10, 1e-9);
    EXPECT_NEAR(cjk_width("\uFF71", 10), 5, 1e-9);
    EXPECT_NEAR(cjk_width("\uFF21", 10), 10, 1e-9);
    EXPECT_NEAR(cjk_width("A", 10), 6.67, 1e-9);
    // Thai is neither wide nor half-width and has no WinAnsi byte, so it takes the 556 units of
    // "?".
    EXPECT_NEAR(cjk_width("\u0E01", 10), 5.56, 1e-9);
    // Covers all three branches in one text: a supplementary ideograph, a Helvetica letter and a
    // half-width form.
    EXPECT_NEAR(cjk_width("\U00020000A\uFFE8", 10), 10 + 6.67 + 5, 1e-9);
}

TEST(UnicodeCMapTest, FromName) {
    using F = UnicodeCMap::Form;
    EXPECT_EQ(UnicodeCMap::from_name("UniGB-UCS2-H")->form(), F::Ucs2);
    EXPECT_EQ(UnicodeCMap::from_name("UniJIS-UCS2-HW-H")->form(), F::Ucs2);
    EXPECT_EQ(UnicodeCMap::from_name("UniJIS-UTF16-H")->form(), F::Utf16);
    EXPECT_EQ(UnicodeCMap::from_name("UniKS-UTF8-H")->form(), F::Utf8);
    EXPECT_EQ(UnicodeCMap::from_name("UniCNS-UTF32-H")->form(), F::Utf32);
    // In turn: a vertical suffix, a wrong prefix, a form in lower case, two names without a form
    // part, and a bare suffix.
    for (const char* none : {"UniJIS-UTF16-V", "Identity-H", "UniGB-ucs2-H", "Uni-H", "UniGB-H", "-H"})
        EXPECT_FALSE(UnicodeCMap::from_name(none)) << none;
    // Prefix, form and suffix all fit here; only the UTF-8 check turns the name down, because 0xFF
    // can't occur in UTF-8.
    EXPECT_FALSE(UnicodeCMap::from_name(B({'U', 'n', 'i', 0xFF, '-', 'U', 'C', 'S', '2', '-', 'H'})));
}

TEST(UnicodeCMapTest, Encode) {
    // One character above U+FFFF becomes a surrogate pair in UTF-16, while UCS-2 has to give it up
    // for "?".
    EXPECT_EQ(UnicodeCMap(UnicodeCMap::Utf16).encode("\U0001F600"), B({0xD8, 0x3D, 0xDE, 0x00}));
    EXPECT_EQ(UnicodeCMap(UnicodeCMap::Ucs2).encode("\U0001F600"), B({0x00, 0x3F}));
    EXPECT_EQ(UnicodeCMap(UnicodeCMap::Utf32).encode("A"), B({0, 0, 0, 0x41}));
    EXPECT_EQ(UnicodeCMap(UnicodeCMap::Ucs2).encode("\t"), B({0x00, 0x20}));
    EXPECT_EQ(UnicodeCMap(UnicodeCMap::Utf8).encode("\u00E9\t"), B({0xC3, 0xA9, 0x20}));
    EXPECT_TRUE(UnicodeCMap(UnicodeCMap::Utf8).encode("").empty());
    EXPECT_EQ(UnicodeCMap(UnicodeCMap::Utf8).first_unencodable("\U0001F600"), std::nullopt);
    EXPECT_EQ(UnicodeCMap(UnicodeCMap::Ucs2).first_unencodable("a\U0001F600"), U'\U0001F600');
    EXPECT_EQ(UnicodeCMap(UnicodeCMap::Ucs2).first_unencodable("abc"), std::nullopt);
}

}  // namespace
}  // namespace dovel_fonts
