/*
 * Checks how page marks (headers, footers, Bates numbers, watermark pictures) turn their settings
 * into text and PDF operators. Inputs are literals and results are compared exactly, so a change
 * in rounding, spacing or fallback shows up here. The tests share nothing but one fixed date and
 * can run in any order.
 */
#include "edit/marks.h"

#include <gtest/gtest.h>

#include <string>

namespace dovel_edit::marks {
namespace {

constexpr MarkDate kMarch5{2026, 3, 5};

TEST(Expand, TokensPerPage) {
    struct Case {
        const char* text;
        std::uint32_t page;
        std::uint64_t count;
        std::uint64_t bates;
        MarkDate date;
        const char* want;
    };
    // Unknown or unclosed tokens come back as typed. A failed opening gives up one character, so
    // "<<<1>>" yields "<" and then the page number. Months clamp to 1..12, and a two-digit year
    // wraps upwards, so -1 prints 99. A Bates width that doesn't parse falls back to 6, and 20 is
    // cut to 15. Width only pads: 1234567 at width 4 keeps its seven digits. The number printed is
    // the argument, not the start written in the token.
    const Case cases[] = {
        {"Page <<1>> of <<n>>", 3, 10, 1, kMarch5, "Page 3 of 10"},
        {"<<Page 1 of n>>", 3, 10, 1, kMarch5, "Page 3 of 10"},
        {"<<1/n>> <<1 of n>> <<Page 1>>", 2, 9, 1, kMarch5, "2/9 2 of 9 Page 2"},
        {"<<foo>> <<>>", 1, 1, 1, kMarch5, "<<foo>> <<>>"},
        {"<<1", 4, 1, 1, kMarch5, "<<1"},
        {"<<<1>>", 4, 1, 1, kMarch5, "<4"},
        {"<<dd/mm/yy>>", 1, 1, 1, kMarch5, "<<dd/mm/yy>>"},
        {"<<mm/dd/yy>>", 1, 1, 1, kMarch5, "03/05/26"},
        {"<<mmmm d, yyyy>>", 1, 1, 1, kMarch5, "March 5, 2026"},
        {"<<mmmm d, yyyy>>", 1, 1, 1, {2026, 0, 5}, "January 5, 2026"},
        {"<<mmmm d, yyyy>>", 1, 1, 1, {2026, 13, 5}, "December 5, 2026"},
        {"<<yyyy-mm-dd>>", 1, 1, 1, kMarch5, "2026-03-05"},
        {"<<d.m.yy>>", 1, 1, 1, kMarch5, "5.3.26"},
        {"<<d.m.yy>>", 1, 1, 1, {2005, 3, 5}, "5.3.05"},
        {"<<d.m.yy>>", 1, 1, 1, {-1, 3, 5}, "5.3.99"},
        {"<<m/d/yyyy>>", 1, 1, 1, {1969, 12, 31}, "12/31/1969"},
        {"<<m/d>> <<m/d/yy>> <<mm/dd/yyyy>>", 1, 1, 1, kMarch5, "3/5 3/5/26 03/05/2026"},
        {"<<d/m/yy>> <<d/m/yyyy>> <<dd/mm/yyyy>>", 1, 1, 1, kMarch5, "5/3/26 5/3/2026 05/03/2026"},
        {"<<d.m.yyyy>> <<dd.mm.yy>> <<dd.mm.yyyy>>", 1, 1, 1, kMarch5, "5.3.2026 05.03.26 05.03.2026"},
        {"<<yyyy/m/d>> <<yyyy/mm/dd>>", 1, 1, 1, kMarch5, "2026/3/5 2026/03/05"},
        {"<<Bates Number#4#1#AB-#-X>>", 1, 1, 7, kMarch5, "AB-0007-X"},
        {"<<Bates Number>>", 1, 1, 7, kMarch5, "000007"},
        {"<<Bates Number#0>>", 1, 1, 7, kMarch5, "7"},
        {"<<Bates Number#20>>", 1, 1, 7, kMarch5, "000000000000007"},
        {"<<Bates Number#x>>", 1, 1, 7, kMarch5, "000007"},
        {"<<Bates Number#+>>", 1, 1, 7, kMarch5, "000007"},
        {"<<Bates Number#-3>>", 1, 1, 7, kMarch5, "000007"},
        {"<<Bates Number#99999999999999999999>>", 1, 1, 7, kMarch5, "000007"},
        {"<<Bates Number#4>>", 1, 1, 1234567, kMarch5, "1234567"},
        {"<<Bates Number#15>>", 1, 1, 1000000000000001ull, kMarch5, "1000000000000001"},
        {"<<Bates NumberX#3>>", 1, 1, 5, kMarch5, "005"},
        {"<<Bates Numbe>>", 1, 1, 5, kMarch5, "<<Bates Numbe>>"},
        {"<<page 1>>", 1, 1, 5, kMarch5, "<<page 1>>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand(c.text, c.page, c.count, c.bates, c.date), c.want) << c.text;
}

// The sizes make repeated scanning show up as a very slow test. In the last input each "<<x" has
// the same distant ">>", so searching for it afresh from every opening would take quadratic time.
TEST(Expand, ManyTokensStayLinear) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "<<1>>";
    const std::string out = expand(text, 7, 9, 1, kMarch5);
    EXPECT_EQ(out, std::string(100000, '7'));
    std::string bad(200000, '<');
    EXPECT_EQ(expand(bad, 1, 1, 1, kMarch5), bad);
    // 10^5 unrecognised openings sharing one far ">>".
    std::string unmatched;
    for (int i = 0; i < 100000; ++i) unmatched += "<<x";
    unmatched += ">><<n>>";
    // The last five characters, "<<n>>", are the one valid token and become the count, 4;
    // everything before them must survive unchanged.
    EXPECT_EQ(expand(unmatched, 1, 4, 1, kMarch5), unmatched.substr(0, unmatched.size() - 5) + "4");
}

TEST(Lines, SplitAndBlank) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_lines("a\r\nb\n"), (V{"a", "b"}));
    EXPECT_EQ(split_lines("a\n\nb"), (V{"a", "", "b"}));
    EXPECT_EQ(split_lines(""), (V{""}));
    // A carriage return is dropped only as part of "\r\n"; alone at the end it stays in the line.
    // Empty input still gives one empty line.
    EXPECT_EQ(split_lines("a\r"), (V{"a\r"}));
    EXPECT_TRUE(blank("   \t\n"));
    EXPECT_TRUE(blank(""));
    EXPECT_FALSE(blank(" x "));
    EXPECT_EQ(trimmed("\n  CONFIDENTIAL  \n"), "CONFIDENTIAL");
    EXPECT_EQ(trimmed("a\n\nb\n"), "a\n\nb");
}

// An empty result means there is no complete Bates token. A token whose start is absent, malformed
// or too big gives 1: 18446744073709551616 is one past the 64-bit maximum, while the value below
// it is accepted.
TEST(BatesStart, FirstTokenPartTwo) {
    EXPECT_EQ(bates_start("x <<Bates Number#6#100#P#S>>"), 100u);
    EXPECT_EQ(bates_start("<<Bates Number#6#+42>>"), 42u);
    EXPECT_EQ(bates_start("<<Bates Number#6>>"), 1u);
    EXPECT_EQ(bates_start("<<Bates Number#6#abc>>"), 1u);
    EXPECT_EQ(bates_start("<<Bates Number#6#18446744073709551616>>"), 1u);
    EXPECT_EQ(bates_start("<<Bates Number#6#18446744073709551615>>"), 18446744073709551615ull);
    EXPECT_FALSE(bates_start("<<Bates Number#6#5"));
    EXPECT_FALSE(bates_start("Page <<1>>"));
}

// Numbers keep at most three decimals and lose trailing zeros, and a tiny negative prints "0"
// rather than "-0". Colour parts are clamped to 0..1.
TEST(Numbers, MarkFormats) {
    EXPECT_EQ(n(0.0004), "0");
    EXPECT_EQ(n(-0.0004), "0");
    EXPECT_EQ(n(2.0), "2");
    EXPECT_EQ(n(0.1256), "0.126");
    EXPECT_EQ(n(1.5), "1.5");
    EXPECT_EQ(n(12.5), "12.5");
    EXPECT_EQ(n(100), "100");
    EXPECT_EQ(rgb(1.2, -0.5, 0.25), "1 0 0.25 rg");
    EXPECT_EQ(matrix_number(1), "1");
    EXPECT_EQ(matrix_number(0.5), "0.5");
}

TEST(HeaderFooterSettings, DefaultsAndBands) {
    HeaderFooter hf;
    EXPECT_EQ(hf.font_size, 8);
    EXPECT_EQ(hf.margins, (std::array<double, 4>{36, 36, 72, 72}));
    EXPECT_EQ(hf.start_number, 1u);
    EXPECT_FALSE(hf.shrink);
    EXPECT_FALSE(hf.underline);
    EXPECT_EQ(hf.font, Font::Helvetica);
    EXPECT_EQ(hf.bands(), std::make_pair(std::optional<std::size_t>{}, std::optional<std::size_t>{}));
    hf.texts[0] = "a\nb";
    hf.texts[2] = "   ";
    hf.texts[4] = "x\ny\nz\n";
    // Blank text adds no lines and a trailing newline isn't counted, so "a\nb" gives 2 for the
    // first band and "x\ny\nz\n" gives 3 for the second.
    EXPECT_EQ(hf.bands(), std::make_pair(std::optional<std::size_t>{2}, std::optional<std::size_t>{3}));
    EXPECT_FALSE(hf.first_undrawable());
    // Han is drawn from the document faces; a character no face holds is not.
    hf.texts[5] = "ok\n\U0010FFFD";
    EXPECT_EQ(hf.first_undrawable(), U'\U0010FFFD');
    EXPECT_TRUE(MarkText{}.fonts.empty());
}

TEST(Pictures, Placement) {
    MarkPicture pic{{12, 0}, 100, 50, MarkPicture::Kind::Image};
    // The fit factor is min(600/100, 800/50) = 6, centred at (300, 400). An image fills a unit
    // square, so its matrix holds the full 600 by 300; a form has its own units, so its matrix
    // holds just the factor 6.
    EXPECT_EQ(picture(pic, 600, 800, 1, 0, 0, 0), "1 0 0 1 300 400 cm\n600 0 0 300 -300 -150 cm\n/DVPic12 Do\n");
    pic.kind = MarkPicture::Kind::Form;
    EXPECT_EQ(picture(pic, 600, 800, 1, 0, 0, 0), "1 0 0 1 300 400 cm\n6 0 0 6 -300 -150 cm\n/DVPic12 Do\n");
    EXPECT_EQ(picture(pic, 600, 800, 0, 0, 0, 0), picture(pic, 600, 800, 1, 0, 0, 0));
    EXPECT_EQ(picture(pic, 600, 800, -2, 0, 0, 0), picture(pic, 600, 800, 1, 0, 0, 0));
    // The offset moves the centre to (310, 380), the quarter turn gives 0 1 -1 0, and half of the
    // fit factor 6 gives 3.
    EXPECT_EQ(picture(pic, 600, 800, 0.5, 90, 10, -20).substr(0, 22), "0 1 -1 0 310 380 cm\n3 ");
    pic.width = 0;
    pic.height = std::nan("");
    // A zero width or NaN height must still produce a drawing call.
    EXPECT_NE(picture(pic, 600, 800, 1, 0, 0, 0).find("/DVPic12 Do"), std::string::npos);
}

}  // namespace
}  // namespace dovel_edit::marks
