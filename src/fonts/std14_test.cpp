/*
 * Pins the width table, the name matching and the text measuring of the standard faces to fixed
 * values. Faces appear as row numbers 0 to 13, which index WIDTHS and BASE_FONTS alike and equal
 * Std14::index(), so reordering any of them breaks these tests.
 */
#include "fonts/std14.h"

#include <gtest/gtest.h>

#include "fonts/std14_metrics.h"

namespace dovel_fonts::std14 {
namespace {

using std14_metrics::BASE_FONTS;
using std14_metrics::WIDTHS;

// Includes codes that are easy to get wrong: the quotes 0x27 and 0x60, the Euro at 0x80, and 0xA0
// and 0xAD, which in Helvetica are as wide as space (278) and hyphen (333).
TEST(Std14Widths, SpotValuesOfThePublishedMetrics) {
    struct Case { int face; int code; int width; };
    const Case cases[] = {
        {0, ' ', 278}, {0, 'A', 667}, {0, 'a', 556}, {0, 0x27, 191}, {0, 0x60, 333},
        {0, '@', 1015}, {0, 0x95, 350}, {0, 0x97, 1000}, {0, 0x99, 1000}, {0, 0x80, 556},
        {1, 'A', 722}, {1, 0x27, 238}, {4, ' ', 250}, {4, 'A', 722}, {4, 'a', 444},
        {4, 0x99, 980}, {4, 0x80, 500}, {6, 'A', 611}, {7, 'A', 667}, {8, 0x80, 600},
        {12, 0x41, 722}, {12, 0x61, 631}, {12, 0xA0, 750}, {13, 0x20, 278}, {13, 0x21, 974},
        {13, 0x80, 390}, {0, 0xA0, 278}, {0, 0xAD, 333}};
    for (const Case& c : cases)
        EXPECT_EQ(WIDTHS[c.face][c.code], c.width) << BASE_FONTS[c.face] << " " << c.code;
}

TEST(Std14Widths, EmptyPositionsAndRowShapes) {
    auto nonzero = [](int face) {
        int n = 0;
        for (auto w : WIDTHS[face]) n += w != 0;
        return n;
    };
    for (int f = 0; f < 12; ++f) {
        // 256 codes less 32 controls and the six unused ones from 0x7F to 0x9D leaves 218.
        EXPECT_EQ(nonzero(f), 218) << BASE_FONTS[f];
        for (int b : {0x00, 0x1F, 0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(WIDTHS[f][b], 0);
    }
    EXPECT_EQ(nonzero(12), 189);
    EXPECT_EQ(nonzero(13), 202);
    EXPECT_EQ(WIDTHS[12][0x80], 0);  // the URW file's extra glyph stays out
    for (int b : {0x7F, 0x8E, 0xA0, 0xF0, 0xFF}) EXPECT_EQ(WIDTHS[13][b], 0);
    // Slanted Helvetica and Courier repeat the widths of their upright rows. Times is not
    // compared, as its italics have widths of their own.
    EXPECT_EQ(WIDTHS[2], WIDTHS[0]);
    EXPECT_EQ(WIDTHS[3], WIDTHS[1]);
    EXPECT_EQ(WIDTHS[10], WIDTHS[8]);
    EXPECT_EQ(WIDTHS[11], WIDTHS[9]);
    for (int f = 8; f < 12; ++f)
        for (auto w : WIDTHS[f]) EXPECT_TRUE(w == 0 || w == 600);
    EXPECT_EQ(BASE_FONTS[0], "Helvetica");
    EXPECT_EQ(BASE_FONTS[13], "ZapfDingbats");
}

// Case, spaces and punctuation must not matter, and "Semibold" counts as bold.
// "DejaVuSansMono-Bold" matches only by "mono", so it becomes Courier bold, 8 + 1 = 9, marked
// approximate.
TEST(Std14Recognise, NamesTable) {
    struct Case { const char* name; int face; bool approximate; };
    const Case cases[] = {
        {"ABCDEF+Arial,BoldItalic", 3, false},  {"TimesNewRomanPS-BoldMT", 5, false},
        {"CourierNewPSMT", 8, false},           {"DejaVuSansMono-Bold", 9, true},
        {"LiberationSerif-Italic", 6, true},    {"Symbol,Bold", 12, false},
        {"XYZ+ABC+Helvetica", 0, false},        {"HELVETICA-BOLD", 1, false},
        {"helvetica_bold", 1, false},           {"Helvetica Bold", 1, false},
        {"Times-Semibold", 5, false},           {"Arial-ObliqueMT", 2, false},
        {"Courier-BoldOblique", 11, false},     {"CourierSymbol", 12, false},
        {"ZapfDingbatsITC", 13, false},         {"Roman", 4, true},
        {"Wingdings-Dingbats", 13, false},      {"Times-Roman", 4, false}};
    for (const Case& c : cases) {
        auto m = Std14::recognise(c.name);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->face.index(), c.face) << c.name;
        EXPECT_EQ(m->approximate, c.approximate) << c.name;
    }
    // Nothing follows the plus in "Helvetica+", and "sans" cancels "serif" in "MS-Sans-Serif".
    for (const char* none : {"Helvetica+", "Sans", "MS-Sans-Serif", "Calibri", "", "DejaVuSans"})
        EXPECT_FALSE(Std14::recognise(none)) << none;
}

TEST(Std14TextWidth, Table) {
    EXPECT_NEAR(Std14::text_width(Std14::Helvetica, "A", 10), 6.67, 1e-9);
    EXPECT_NEAR(Std14::text_width(Std14::Courier, "abcde", 10), 30, 1e-9);
    // The tab is measured as 250, the width of a Times space, not as an empty position.
    EXPECT_NEAR(Std14::text_width(Std14::TimesRoman, "\t", 10), 2.5, 1e-9);
    EXPECT_EQ(Std14::text_width(Std14::Symbol, "", 10), 0);
    EXPECT_NEAR(Std14::text_width(Std14::Symbol, "a", 1), 0.631, 1e-9);
    // A Thai letter outside WinAnsi counts as one substitute character with a width of its own,
    // neither 0 nor three bytes' worth.
    EXPECT_NEAR(Std14::text_width(Std14::Helvetica, "\u0E01", 1), 0.556, 1e-9);
    EXPECT_NEAR(Std14::text_width(Std14::TimesRoman, "\u0E01", 1), 0.444, 1e-9);
    // 13 is the last valid number, so 14 is the first to give nothing.
    EXPECT_EQ(Std14::from_index(14), std::nullopt);
    EXPECT_EQ(Std14::from_index(13)->face(), Std14::ZapfDingbats);
}

}  // namespace
}  // namespace dovel_fonts::std14
