// Text under the marks: which glyphs go, how the operation is rewritten so
// that kept glyphs stay in place, the collected runs, the sanitiser's hidden
// text and the flags.
#include <gtest/gtest.h>

#include "redact/interp/walk_fixture.h"

namespace {

using namespace dovel_redact;
using namespace dovel_redact::interp;
using fixture::Doc;
using fixture::Options;

// A simple font whose code 65 is 500 units wide and code 66 is 0 wide, with
// an ascent of 1 and the default descent of -0.25.
const std::string kBoxFont =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Boxy /FirstChar 65 /LastChar 66 /Widths [500 0] "
    "/FontDescriptor 5 0 R >>";
// Test documents number their extra objects from 4, so the font comes first in the list and its
// descriptor second, to match the 5 0 R in kBoxFont.
const std::string kBoxDescriptor = "<< /Type /FontDescriptor /FontName /Boxy /Ascent 1000 /Descent 0 /Flags 32 >>";

// A scale of 10^308 each way: glyph corners at 0 become NaN.
const std::string kHugeScale = "1" + std::string(308, '0') + " 0 0 1" + std::string(308, '0') + " 0 0";

// One row of the rewriting test: a single content stream, the marks laid over it, the exact bytes
// expected back and the number of glyphs that go.
struct TextCase {
    const char* name;
    std::string content;
    std::vector<Rect> marks;
    std::string expected;  // the rewritten stream, or "<unchanged>"
    std::uint64_t removed;
};

// Each adjustment is the removed advance in thousandths of the font size. The space with 3 Tw is
// 2.78 + 3 = 5.78 at size 10, so -578. At size 3 with 0.1 Tc, H advances by 2.266, so -755.3333.
// With 50 Tz the number stays -556, because the scaling applies to it when it is shown.
TEST(ShowText, RemovesGlyphsUnderTheMarksAndKeepsTheRestInPlace) {
    // Helvetica (the fallback) at 10: H 7.22 wide, e 5.56, l 2.22, o 5.56.
    const std::vector<TextCase> cases = {
        {"one glyph of a Tj", "BT /F9 10 Tf 100 100 Td (Hello) Tj ET", {{108, 90, 112, 120}},
         "BT\n/F9 10 Tf\n100 100 Td\n[(H) -556 (llo)] TJ\nET\n", 1},
        {"a removed glyph merges with the number after it", "BT /F9 10 Tf 100 100 Td [(H) -250 (e)] TJ ET",
         {{100, 90, 106, 120}}, "BT\n/F9 10 Tf\n100 100 Td\n[-972 (e)] TJ\nET\n", 1},
        {"every glyph of a Tj", "BT /F9 10 Tf 100 100 Td (He) Tj ET", {{90, 90, 130, 120}},
         "BT\n/F9 10 Tf\n100 100 Td\n[-1278] TJ\nET\n", 2},
        {"character spacing joins the adjustment", "BT /F9 10 Tf 2 Tc 100 100 Td (He) Tj ET", {{100, 90, 106, 120}},
         "BT\n/F9 10 Tf\n2 Tc\n100 100 Td\n[-922 (e)] TJ\nET\n", 1},
        {"font size 0 leaves no adjustment", "BT /F9 0 Tf 100 100 Td (He) Tj ET", {{99, 99, 101, 101}},
         "BT\n/F9 0 Tf\n100 100 Td\n[] TJ\nET\n", 2},
        {"a removed space takes the word spacing", "BT /F9 10 Tf 3 Tw 100 100 Td (H e) Tj ET",
         {{107.5, 90, 109.5, 120}}, "BT\n/F9 10 Tf\n3 Tw\n100 100 Td\n[(H) -578 (e)] TJ\nET\n", 1},
        {"' moves to the next line first", "BT /F9 10 Tf 12 TL 100 112 Td (He) ' ET", {{100, 90, 106, 120}},
         "BT\n/F9 10 Tf\n12 TL\n100 112 Td\nT*\n[-722 (e)] TJ\nET\n", 1},
        {"\" sets the spacings, then moves", "BT /F9 10 Tf 12 TL 100 112 Td 2 1 (He) \" ET", {{100, 90, 106, 120}},
         "BT\n/F9 10 Tf\n12 TL\n100 112 Td\n2 Tw\n1 Tc\nT*\n[-822 (e)] TJ\nET\n", 1},
        {"a glyph beside the mark stays", "BT /F9 10 Tf 100 100 Td (H) Tj ET", {{107.3, 90, 120, 120}},
         "<unchanged>", 0},
        {"horizontal scaling moves the glyphs", "BT /F9 10 Tf 50 Tz 100 100 Td (He) Tj ET", {{104, 90, 106, 120}},
         "BT\n/F9 10 Tf\n50 Tz\n100 100 Td\n[(H) -556] TJ\nET\n", 1},
        {"a hex string's kept glyphs come back literal", "BT /F9 10 Tf 100 100 Td <4865> Tj ET",
         {{108, 90, 112, 120}}, "BT\n/F9 10 Tf\n100 100 Td\n[(H) -556] TJ\nET\n", 1},
        {"a non-integral adjustment keeps four decimals", "BT /F9 3 Tf 0.1 Tc 100 100 Td (He) Tj ET",
         {{99, 99, 101.5, 103}}, "BT\n/F9 3 Tf\n0.1 Tc\n100 100 Td\n[-755.3333 (e)] TJ\nET\n", 1},
        {"other elements of a TJ array are dropped", "BT /F9 10 Tf 100 100 Td [/X (He) 0] TJ ET",
         {{100, 90, 106, 120}}, "BT\n/F9 10 Tf\n100 100 Td\n[-722 (e)] TJ\nET\n", 1},
    };
    for (const auto& c : cases) {
        // Each case gets a document of its own, so no object written by one walk can reach the
        // next.
        Doc d;
        const auto r = fixture::walk(d, {c.content}, c.marks);
        EXPECT_EQ(r.stream(0), c.expected) << c.name;
        EXPECT_EQ(r.tally.glyphs_removed, c.removed) << c.name;
        // Kept glyphs have not moved: the rewritten content finds nothing more.
        const auto again = fixture::walk(d, fixture::rewritten({c.content}, r), c.marks, fixture::counting());
        if (c.content.find(" 0 Tf") == std::string::npos) {
            EXPECT_EQ(again.out.found, 0u) << c.name;
        }
    }
}

// The comparison is strict and the limit is the lesser of 20 % and 1 unit. At size 4 the limits
// are 0.4 across and 1 up, where the share and the cap meet. At size 200 the box is 100 by 250, so
// the cap decides: an overlap of 1.5 removes the glyph and one of exactly 1.0 doesn't.
TEST(ShowText, DecidesByTheThresholdsAndTheOrigin) {
    // The box font at size 4: code 65 is 2 wide and 5 high, from (0, -1).
    struct Case {
        const char* name;
        std::string content;
        Rect mark;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"overlap of exactly 20 % of the width", "BT /B 4 Tf (A) Tj ET", {-10, -10, 0.4, 10}, false},
        {"overlap of slightly more", "BT /B 4 Tf (A) Tj ET", {-10, -10, 0.41, 10}, true},
        {"overlap of exactly 20 % of the height", "BT /B 4 Tf (A) Tj ET", {-10, -10, 10, 0}, false},
        {"overlap of slightly more in height", "BT /B 4 Tf (A) Tj ET", {-10, -10, 10, 0.01}, true},
        {"a large box overlapping by 1.5 both ways", "BT /B 200 Tf (A) Tj ET", {98.5, 198.5, 200, 300}, true},
        {"a large box overlapping by 1.0", "BT /B 200 Tf (A) Tj ET", {99, 198.5, 200, 300}, false},
        {"a zero-width glyph with its origin on the edge", "BT /B 4 Tf (B) Tj ET", {0, 0, 10, 10}, true},
        {"a zero-width glyph with its origin outside", "BT /B 4 Tf (B) Tj ET", {0.001, 0, 10, 10}, false},
        {"a NaN position keeps the glyph", kHugeScale + " cm BT /B 4 Tf (A) Tj ET", {-1e300, -1e300, 1e300, 1e300},
         false},
        {"Tz 0 places by the origin", "BT /B 4 Tf 0 Tz (A) Tj ET", {0, -1, 1, 1}, true},
    };
    for (const auto& c : cases) {
        // /B names object 4, the box font. Its exact widths put the box edges on round numbers,
        // which the cases at the limit itself depend on.
        Doc d("/Font << /B 4 0 R >>", {kBoxFont, kBoxDescriptor});
        const auto r = fixture::walk(d, {c.content}, {c.mark});
        EXPECT_EQ(r.tally.glyphs_removed, c.removed ? 1u : 0u) << c.name;
    }
}

TEST(ShowText, AMarkOnTheDrawnShapeTakesAGlyphOfATallFontBox) {
    // Ascent 3 and descent -0.5 em: at size 10 code 65 is 5 wide and its box
    // runs from -5 to 30, where its letter is drawn from 0 to about 7. A mark
    // on the letter alone holds neither the box's centre nor half its area,
    // yet covers what is seen: the glyph goes, and a verify walk counts it.
    const std::string tall_descriptor =
        "<< /Type /FontDescriptor /FontName /Boxy /Ascent 3000 /Descent -500 /Flags 32 >>";
    const std::string content = "BT /B 10 Tf (A) Tj ET";
    // The box is 35 high, so a fifth of it is 7, exactly the height this mark overlaps and thus
    // not more than it. The glyph goes because the 1 unit cap is the lower limit.
    const Rect on_the_letter{0, 0, 5, 7};
    Doc d("/Font << /B 4 0 R >>", {kBoxFont, tall_descriptor});
    const auto applied = fixture::walk(d, {content}, {on_the_letter});
    EXPECT_EQ(applied.tally.glyphs_removed, 1u);
    const auto counted = fixture::walk(d, {content}, {on_the_letter}, fixture::counting());
    EXPECT_EQ(counted.out.found, 1u);
    // A mark over the next line, reaching half a point into the top of the box,
    // leaves it.
    const auto grazed = fixture::walk(d, {content}, {{0, 29.5, 5, 40}});
    EXPECT_EQ(grazed.tally.glyphs_removed, 0u);
}

// The found count and the tally are separate: a count-only walk adds to out.found and leaves
// glyphs_removed at 0, so the tally speaks only of glyphs that really went.
TEST(ShowText, CountOnlyWalksCountAndChangeNothing) {
    Doc d;
    const auto r = fixture::walk(d, {"BT /F9 10 Tf 100 100 Td (Hello) Tj ET"}, {{90, 90, 120, 120}},
                                 fixture::counting());
    EXPECT_TRUE(r.unchanged());
    // Hello ends at 122.78, past the mark, but its o starts at 117.22 and overlaps by 2.78, so all
    // five glyphs count.
    EXPECT_EQ(r.out.found, 5u);
    EXPECT_EQ(r.tally.glyphs_removed, 0u);
    EXPECT_TRUE(r.runs.empty()) << "count-only walks collect no text";
}

// Gaps are compared with the glyph size of 10: -500 leaves a gap of 5, over 1.5 and so a space,
// while -2000 leaves 20, over 15 and so a new run. In the row with a space already there, the run
// ends in white space and no second one is added.
TEST(ShowText, CollectsRunsOfRemovedText) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> runs;
    };
    // A at 10 is 6.67 wide; B 6.67.
    const std::vector<Case> cases = {
        {"adjacent glyphs join", "BT /F9 10 Tf 100 100 Td (AB) Tj ET", {"AB"}},
        {"a gap of half the size makes a space", "BT /F9 10 Tf 100 100 Td [(A) -500 (B)] TJ ET", {"A B"}},
        {"a gap of twice the size makes two runs", "BT /F9 10 Tf 100 100 Td [(A) -2000 (B)] TJ ET", {"A", "B"}},
        {"a kept glyph ends the run", "BT /F9 10 Tf 100 100 Td (AB) Tj 200 0 Td (C) Tj -200 0 Td (D) Tj ET",
         {"AB", "D"}},
        {"a space already in the run is not doubled", "BT /F9 10 Tf 100 100 Td [(A ) -500 (B)] TJ ET", {"A B"}},
        {"runs continue across operations", "BT /F9 10 Tf 100 100 Td (A) Tj (B) Tj ET", {"AB"}},
    };
    for (const auto& c : cases) {
        Doc d;
        // The mark ends at 199, so only the C drawn at x = 300 is kept. D is back at x = 100 and
        // would touch AB's run if the kept glyph hadn't ended it.
        const auto r = fixture::walk(d, {c.content}, {{90, 90, 199, 120}});
        EXPECT_EQ(r.runs, c.runs) << c.name;
        EXPECT_FALSE(r.incomplete) << c.name;
    }
}

TEST(ShowText, CodesWithoutTextMarkTheCollectionIncomplete) {
    Doc d("/Font << /B 4 0 R >>", {kBoxFont, kBoxDescriptor});
    // The doubled backslash leaves the octal escape for the PDF string, which makes it code 1. The
    // mark surrounds the origin, so the glyph goes, but the font gives no text for it, and the
    // loss has to be reported.
    const auto r = fixture::walk(d, {"BT /B 10 Tf (\\001) Tj ET"}, {{-10, -10, 10, 10}});
    EXPECT_TRUE(r.incomplete);
}

// At size 0.001 the 70,000 glyphs take up about 46.7 units, so the mark holds them all and they
// form a single run. An A is one byte, which lets the run fill up to the limit exactly; what is
// beyond it is dropped and reported.
TEST(ShowText, RunsStopAtTheirByteLimit) {
    Doc d;
    const std::string text(70'000, 'A');
    const auto r = fixture::walk(d, {"BT /F9 0.001 Tf (" + text + ") Tj ET"}, {{-10, -10, 1000, 1000}});
    ASSERT_EQ(r.runs.size(), 1u);
    EXPECT_EQ(r.runs[0].size(), kMaxRunBytes);
    EXPECT_TRUE(r.incomplete);
}

// The walk gets a visible area and no marks. Modes 3 and 7 go even inside the page. At x = 195 the
// H reaches over the edge at 200 and stays, while the i starts at 202.22 and goes. The tiny glyph
// is outside too, but its box is too small both ways to count as hidden.
TEST(ShowText, TheSanitiserRemovesInvisibleAndOffPageText) {
    struct Case {
        const char* name;
        std::string content;
        std::uint64_t removed;
    };
    const std::vector<Case> cases = {
        {"render mode 3 inside the page", "BT /F9 10 Tf 3 Tr 100 100 Td (Hi) Tj ET", 2},
        {"render mode 7 inside the page", "BT /F9 10 Tf 7 Tr 100 100 Td (Hi) Tj ET", 2},
        {"visible text inside the page", "BT /F9 10 Tf 100 100 Td (Hi) Tj ET", 0},
        {"visible text wholly outside", "BT /F9 10 Tf 300 100 Td (Hi) Tj ET", 2},
        {"text across the edge: the glyph outside goes", "BT /F9 10 Tf 195 100 Td (Hi) Tj ET", 1},
        {"a glyph too small to see outside", "BT /F9 0.001 Tf 300 100 Td (H) Tj ET", 0},
    };
    for (const auto& c : cases) {
        Doc d;
        const auto r = fixture::walk(d, {c.content}, {}, fixture::sanitising(Rect{0, 0, 200, 200}));
        EXPECT_EQ(r.tally.glyphs_removed, c.removed) << c.name;
        EXPECT_TRUE(r.runs.empty()) << c.name << ": the sanitiser collects no text";
    }
}

// The flag depends on the font, the marks and a string with bytes in it, and not on whether a
// glyph lies under a mark, because it is set before the glyphs are placed.
TEST(ShowText, FlagsVerticalTextOnlyWithMarks) {
    const std::string font = "<< /Type /Font /Subtype /Type0 /BaseFont /V /Encoding /Identity-V >>";
    struct Case {
        const char* name;
        std::vector<Rect> marks;
        Options options;
        std::string content;
        bool flagged;
    };
    const std::vector<Case> cases = {
        {"with a mark", {{0, 0, 1, 1}}, {}, "BT /V 10 Tf (ab) Tj ET", true},
        {"with a mark, an empty string", {{0, 0, 1, 1}}, {}, "BT /V 10 Tf () Tj ET", false},
        {"without marks", {}, {}, "BT /V 10 Tf (ab) Tj ET", false},
        {"count-only", {{0, 0, 1, 1}}, fixture::counting(), "BT /V 10 Tf (ab) Tj ET", false},
        {"the sanitiser", {}, fixture::sanitising(Rect{0, 0, 200, 200}), "BT /V 10 Tf (ab) Tj ET", false},
    };
    for (const auto& c : cases) {
        Doc d("/Font << /V 4 0 R >>", {font});
        const auto r = fixture::walk(d, {c.content}, c.marks, c.options);
        EXPECT_EQ(r.out.vertical_text, c.flagged) << c.name;
    }
}

// These walks have no marks, which shows that patterns are recorded for text that stays as it is.
// The render mode picks the colour: 1 Tr only strokes and reports P2, 2 Tr reports the fill before
// the stroke, and 3 Tr reports nothing.
TEST(ShowText, RecordsThePatternsTextPaintsWith) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> used;
    };
    const std::vector<Case> cases = {
        {"fill", "/Pattern cs /P1 scn BT /F9 10 Tf (a) Tj ET", {"P1"}},
        {"stroke mode records only the stroke", "/Pattern cs /P1 scn /P2 SCN BT 1 Tr (a) Tj ET", {"P2"}},
        {"fill and stroke", "/P1 scn /P2 SCN BT 2 Tr (a) Tj ET", {"P1", "P2"}},
        {"invisible text paints nothing", "/P1 scn /P2 SCN BT 3 Tr (a) Tj ET", {}},
        {"a colour clears the pattern", "/P1 scn 0 g BT (a) Tj ET", {}},
    };
    for (const auto& c : cases) {
        Doc d;
        const auto r = fixture::walk(d, {c.content}, {});
        // Compared as ordered lists, so the fill's name has to come before the stroke's.
        EXPECT_EQ(r.out.used_patterns, c.used) << c.name;
    }
}

TEST(ShowText, Type3TextWithoutResourcesPaintsWithEveryPattern) {
    // The font has no /Resources, so nothing in it limits which of the page's patterns its glyph
    // procedures may name.
    const std::string font =
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> "
        "/Encoding << /Differences [65 /a] >> /FirstChar 65 /LastChar 65 /Widths [500] >>";
    // Both names lead to the same object, yet both are expected: patterns are recorded by resource
    // name, not by the object behind it.
    Doc d("/Font << /T3 4 0 R >> /Pattern << /PA 5 0 R /PB 5 0 R >>", {font, "<< /PatternType 1 >>"});
    const auto r = fixture::walk(d, {"BT /T3 10 Tf (A) Tj ET"}, {});
    EXPECT_TRUE(r.out.type3_text);
    EXPECT_EQ(r.out.used_patterns, (std::vector<std::string>{"PA", "PB"}));
}

}  // namespace
