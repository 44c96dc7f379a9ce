// Free-text appearances: the frame (callout line, fill, rectangle, circle,
// oval and cloud borders) and the text set in its box: alignment, rotation,
// opacity, line breaks, the lines that fit and the Thai runs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "annot/appearance.h"
#include "annot/draw_fixture.h"
#include "fonts/shaping.h"
#include "testing/corpus.h"

namespace {

using namespace dovel_annot::appearance;
using dovel_annot::test_util::decoded_text;
using dovel_annot::test_util::drawn;
using dovel_annot::test_util::form_of;
using dovel_annot::test_util::one_annot;
using dovel_annot::test_util::open_built;
using dovel_annot::modify::n;

// The search resumes one character after a match, so overlapping matches count too.
std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t k = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++k;
    return k;
}

// The keys go unchanged into the dictionary. With the default border of 1 and 12-point text the
// padding is 3 and a line may be 194 wide, numbers that many expectations below rest on.
std::string text_box(std::string_view keys) {
    return fmt::format("<< /Subtype /FreeText /Rect [0 0 200 100] {} >>", keys);
}

TEST(FreeText, SimpleBoxContentInFull) {
    // Compares the full content and so pins the order of frame, clip, font, colour and text.
    // Without Contents one empty line is still shown, its baseline at 100 - 3 - 0.9 × 12 = 86.2.
    EXPECT_EQ(drawn(text_box("")),
              "0 0 0 RG\n1 w\n0.5 0.5 199 99 re S\n[] 0 d\n0 0 200 100 re W n\nBT\n/Helv 12 Tf\n"
              "0 0 0 rg\n1 0 0 1 3 86.2 Tm () Tj\nET\n");
    // Without a border no stroke operators appear and the padding drops to 2, so 10-point text
    // starts at x 2 with its baseline at 100 - 2 - 9 = 89.
    EXPECT_EQ(drawn(text_box("/C [1 1 0] /Border [0 0 0] /DA (/Cour 10 Tf 0 0 1 rg) "
                              "/Contents (Hi)")),
              "1 1 0 rg\n0 0 200 100 re f\n0 0 200 100 re W n\nBT\n/Cour 10 Tf\n0 0 1 rg\n"
              "1 0 0 1 2 89 Tm (Hi) Tj\nET\n");
}

TEST(FreeText, LineBreaks) {
    // The doubled backslashes reach the PDF string as its own escapes. CR LF is one break, a lone
    // CR is a break too, and a break at the end opens an empty last line.
    const struct {
        const char* contents;
        std::size_t lines;
        const char* last;
    } cases[] = {
        {"(a\\nb)", 2, "(b) Tj"},
        {"(a\\n)", 2, "() Tj"},
        {"(a\\r\\nb)", 2, "(b) Tj"},
        {"(a\\rb)", 2, "(b) Tj"},
        {"(a\\n\\nb)", 3, "(b) Tj"},
    };
    for (const auto& c : cases) {
        auto t = drawn(text_box(fmt::format("/Contents {}", c.contents)));
        ASSERT_TRUE(t) << c.contents;
        // A plain line is a single piece and ends in one Tj, so the operators count the lines.
        EXPECT_EQ(occurrences(*t, " Tj\n"), c.lines) << c.contents << "\n" << *t;
        EXPECT_NE(t->find(c.last), std::string::npos) << *t;
    }
    // Each line 1.2 × s below the one before.
    auto t = drawn(text_box("/Contents (a\\nb)"));
    EXPECT_NE(t->find("1 0 0 1 3 86.2 Tm (a) Tj\n1 0 0 1 3 71.8 Tm (b) Tj\n"), std::string::npos);
}

TEST(FreeText, Alignment) {
    const double w = text_width("Hi", 12);
    const std::string left = "1 0 0 1 3 ";
    // The line starts at padding 3 plus half of what the text leaves free of the 194 available.
    const std::string centre = fmt::format("1 0 0 1 {} ", n(3 + (194 - w) / 2));
    // The text ends at 200 less the padding of 3.
    const std::string right = fmt::format("1 0 0 1 {} ", n(197 - w));
    // Numbers with a whole value work as integers; other values fall back to left. In the last
    // case the circle overrides Q 2: RD makes the text box 190 wide, which leaves 184 after
    // padding, starting from 5 + 3.
    const struct {
        const char* keys;
        std::string start;
    } cases[] = {
        {"/Q 1", centre},           {"/Q 1.0", centre},     {"/Q 2", right},
        {"/Q 1.5", left},           {"/Q (1)", left},       {"/Q 0", left},
        {"/Q 7", left},             {"", left},
        {"/Q 2 /DVBorderShape /Circle /RD [5 5 5 5]", fmt::format("1 0 0 1 {} ", n(3 + 5 + (184 - w) / 2))},
    };
    for (const auto& c : cases) {
        auto t = drawn(text_box(fmt::format("/Contents (Hi) {}", c.keys)));
        ASSERT_TRUE(t) << c.keys;
        EXPECT_NE(t->find(c.start), std::string::npos) << c.keys << "\n" << *t;
    }
}

TEST(FreeText, Rotation) {
    // 450 degrees acts as 90 and -90 as 270, while angles that aren't quarter turns leave the box
    // on the page rectangle without a Matrix. A half turn keeps the width and height; quarter
    // turns exchange them.
    const struct {
        const char* rotate;
        std::vector<double> bbox;
        std::vector<double> matrix;
    } cases[] = {
        {"90", {0, 0, 100, 200}, {0, 1, -1, 0, 300, 50}},
        {"450", {0, 0, 100, 200}, {0, 1, -1, 0, 300, 50}},
        {"-90", {0, 0, 100, 200}, {0, -1, 1, 0, 100, 150}},
        {"180", {0, 0, 200, 100}, {-1, 0, 0, -1, 300, 150}},
        {"45", {100, 50, 300, 150}, {}},
        {"90.5", {100, 50, 300, 150}, {}},
        {"90.0", {0, 0, 100, 200}, {0, 1, -1, 0, 300, 50}},
    };
    for (const auto& c : cases) {
        const auto doc = open_built(one_annot(fmt::format(
            "<< /Subtype /FreeText /Rect [100 50 300 150] /DVTextRotate {} >>", c.rotate)));
        auto f = form_of(doc);
        ASSERT_TRUE(f) << c.rotate;
        EXPECT_EQ(nums(f->dict, "BBox").value_or(std::vector<double>{}), c.bbox) << c.rotate;
        // A missing Matrix reads as an empty vector, which is what the unturned cases expect.
        EXPECT_EQ(nums(f->dict, "Matrix").value_or(std::vector<double>{}), c.matrix) << c.rotate;
    }
    // Turned text needs sides of at least 1, whereas the same flat rectangle is drawn when it
    // isn't turned.
    EXPECT_FALSE(drawn("<< /Subtype /FreeText /Rect [0 0 200 0.5] /DVTextRotate 90 >>"));
    EXPECT_TRUE(drawn("<< /Subtype /FreeText /Rect [0 0 200 0.5] >>"));
    // A callout is never turned.
    const auto doc = open_built(one_annot(
        "<< /Subtype /FreeText /Rect [0 0 200 100] /CL [0 0 50 50] /DVTextRotate 90 >>"));
    auto f = form_of(doc);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->dict.contains("Matrix"));
}

TEST(FreeText, StrokeColourAndTextOpacity) {
    // DA sets different fill and stroke colours: the callout line and border have to come out red
    // and the text blue.
    auto t = drawn(text_box("/DA (0 0 1 rg 1 0 0 RG /Helv 12 Tf) /CL [0 0 20 20]"));
    ASSERT_TRUE(t);
    // Finding the text with rfind at position 0 means that the content starts with it.
    EXPECT_EQ(t->rfind("1 0 0 RG\n1 1 1 rg\n1 w 1 J 1 j\n0 0 m\n20 20 l\nS\n1 0 0 RG\n1 w\n", 0),
              0u)
        << *t;
    EXPECT_NE(t->find("0 0 1 rg\n1 0 0 1"), std::string::npos);
    // Without a stroke colour in DA the border takes the text colour.
    auto own = drawn(text_box("/DA (0 0.5 0 rg /Helv 12 Tf)"));
    EXPECT_EQ(own->rfind("0 0.5 0 RG\n", 0), 0u) << *own;
    // The text opacity differs from the fill's here, so the graphics state has to be set after the
    // border and before the clip.
    auto half = drawn(text_box("/ca 0.5 /DVTextOpacity 1"));
    EXPECT_NE(half->find("/GS1 gs\n0 0 200 100 re W n"), std::string::npos) << *half;
    // When no separate text opacity is given, the text has the same opacity as the fill and no
    // second state is selected.
    for (const char* same : {"/ca 0.5", "/CA 0.5", ""}) {
        auto t2 = drawn(text_box(same));
        EXPECT_EQ(t2->find("/GS1"), std::string::npos) << same;
    }
}

TEST(FreeTextFrame, Callouts) {
    // The insets [10 20 30 40] leave 160 × 40 at 10, 20, stroked half a unit further in. A zero
    // border still draws the line at 0.5 but no rectangle. The cases with an empty expectation
    // cover wrong counts and types, unknown endings, negative or too large insets, a cloud and a
    // number that overflows.
    const struct {
        const char* keys;
        const char* expected;  // a part of the content; empty: no appearance
    } cases[] = {
        {"/CL [0 0 50 50]", "0 0 0 RG\n1 1 1 rg\n1 w 1 J 1 j\n0 0 m\n50 50 l\nS\n0 0 0 RG\n1 w\n"
                            "0.5 0.5 199 99 re S\n"},
        {"/CL [0 0 50 50] /RD [10 20 30 40]", "10.5 20.5 159 39 re S\n[] 0 d\n10 20 160 40 re W n"},
        {"/CL [0 0 50 50] /RD null", "0.5 0.5 199 99 re S\n"},
        {"/CL [0 0 50 50 60 70]", "0 0 m\n50 50 l\n60 70 l\nS\n"},
        {"/CL [0 0 50 50] /LE /OpenArrow", "S\n"},
        {"/CL [0 0 50 50] /Border [0 0 0]", "0.5 w 1 J 1 j\n0 0 m\n50 50 l\nS\n0 0 200 100 re W n"},
        {"/CL [0 0 50 50] /C [1 0 0]", "1 0 0 rg\n1 w 1 J 1 j\n"},
        {"/CL [0 0 50 50 60]", ""},
        {"/CL [0 0]", ""},
        {"/CL [0 0 50 (a)]", ""},
        {"/CL 5", ""},
        {"/CL [0 0 50 50] /LE /openarrow", ""},
        {"/CL [0 0 50 50] /LE [/OpenArrow]", ""},
        {"/CL [0 0 50 50] /LE (OpenArrow)", ""},
        {"/CL [0 0 50 50] /RD [10 20 30]", ""},
        {"/CL [0 0 50 50] /RD [10 -1 30 40]", ""},
        {"/CL [0 0 50 50] /RD [100 0 100 0]", ""},
        {"/CL [0 0 50 50] /RD [0 0 0 1e9]", ""},
        {"/CL [0 0 50 50] /BE << /S /C /I 1 >>", ""},
        {"/CL [0 0 50 1e400]", ""},
    };
    for (const auto& c : cases) {
        auto t = drawn(text_box(c.keys));
        // An empty string is found in any content, so these cases need a branch of their own that
        // asks for no appearance at all.
        if (std::string_view(c.expected).empty()) {
            EXPECT_FALSE(t) << c.keys << "\n" << t.value_or("");
            continue;
        }
        ASSERT_TRUE(t) << c.keys;
        EXPECT_NE(t->find(c.expected), std::string::npos) << c.keys << "\n" << *t;
    }
    // The ending sits at the first point, pointing away from the second.
    auto arrow = drawn(text_box("/CL [0 0 50 0] /LE /OpenArrow"));
    std::string end;
    // The expected ending is built with the same points and line width that the callout passes on,
    // so the comparison covers where it is placed and not the drawing of the arrow itself.
    ASSERT_TRUE(line_end(end, "OpenArrow", 0, 0, 50, 0, 1));
    EXPECT_NE(arrow->find("0 0 m\n50 0 l\nS\n" + end), std::string::npos) << *arrow;
}

TEST(FreeTextFrame, CirclesOvalsAndClouds) {
    // Circle 100 × 50, border 1, no RD: k = 23 / hypot(50, 25).
    {
        // Half the short side is 25; the border of 1 and a gap of 1 leave 23 for the half diagonal
        // of the text box.
        const double k = 23 / std::hypot(50.0, 25.0);
        const double hx = 50 * k, hy = 25 * k;
        auto t = drawn("<< /Subtype /FreeText /Rect [0 0 100 50] /DVBorderShape /Circle >>");
        ASSERT_TRUE(t);
        EXPECT_NE(t->find(fmt::format("{} {} {} {} re W n", n(50 - hx), n(25 - hy), n(2 * hx),
                                      n(2 * hy))),
                  std::string::npos)
            << *t;
        // The circle's side is 50 less the border, 49, centred at 50, 25. The stroke directly
        // after the path shows that nothing is filled.
        EXPECT_NE(t->find(symbols::ellipse(25.5, 0.5, 74.5, 49.5) + "S\n"), std::string::npos);
    }
    // The first two insets apply to both opposite sides and are exchanged for a quarter turn. A
    // lower-case name or a string gives the plain rectangle. The oval without a border starts at
    // its rightmost point, 200, 50, since nothing is taken off for the stroke. An uncoloured cloud
    // still sets white.
    const struct {
        const char* keys;
        const char* expected;
    } cases[] = {
        {"/DVBorderShape /Circle /RD [5 8 0 0]", "5 8 190 84 re W n"},
        {"/DVBorderShape /Oval /RD [5 8 0 0]", "5 8 190 84 re W n"},
        {"/DVBorderShape /Oval /RD [5 8 0 0] /DVTextRotate 90", "8 5 84 190 re W n"},
        {"/DVBorderShape /circle", "0.5 0.5 199 99 re S\n"},
        {"/DVBorderShape (Circle)", "0.5 0.5 199 99 re S\n"},
        {"/DVBorderShape /Oval /C [0 1 0] /Border [0 0 0]", "0 1 0 rg\n200 50 m\n"},
        {"/BE << /S /C /I 1 >>", "0 0 0 RG\n1 1 1 rg\n1 w 1 j\n"},
        {"/BE << /S /C /I 1 >> /C [0 0 1]", "0 0 1 rg\n1 w 1 j\n"},
    };
    for (const auto& c : cases) {
        auto t = drawn(text_box(c.keys));
        ASSERT_TRUE(t) << c.keys;
        EXPECT_NE(t->find(c.expected), std::string::npos) << c.keys << "\n" << *t;
    }
    auto stroked = drawn(text_box("/BE << /S /C /I 1 >>"));
    EXPECT_NE(stroked->find("S\n[] 0 d\n"), std::string::npos);
    // White is set as the fill colour, yet the cloud must not be painted with it.
    EXPECT_EQ(stroked->find("B\n[] 0 d\n"), std::string::npos);
    auto filled = drawn(text_box("/BE << /S /C /I 1 >> /C [0 0 1]"));
    EXPECT_NE(filled->find("B\n[] 0 d\n"), std::string::npos);
    // A cloud over an oval is still a centred block.
    auto cloudy_oval = drawn(text_box("/BE << /S /C /I 1 >> /DVBorderShape /Oval /Contents (a)"));
    auto cloudy = drawn(text_box("/BE << /S /C /I 1 >> /Contents (a)"));
    ASSERT_TRUE(cloudy_oval && cloudy);
    // The two differ in where the text lies, while the equal curve counts below show that the oval
    // adds no border of its own.
    EXPECT_NE(*cloudy_oval, *cloudy);
    EXPECT_EQ(occurrences(*cloudy_oval, "c\n"), occurrences(*cloudy, "c\n"));
}

TEST(FreeText, LinesDrawnWhileTheirBaselineIsInTheBox) {
    // pad 3, s 12: the first baseline lies at top − 13.8; a line is drawn
    // while its baseline is at least the bottom − 12.
    const struct {
        double height;
        std::size_t lines;
    } cases[] = {{1.7, 0}, {1.9, 1}, {16, 1}, {20, 2}, {40, 3}};
    for (const auto& c : cases) {
        auto t = drawn(fmt::format("<< /Subtype /FreeText /Rect [0 0 200 {}] "
                                   "/Contents (a\\nb\\nc\\nd\\ne\\nf) >>",
                                   c.height));
        ASSERT_TRUE(t) << c.height;
        EXPECT_EQ(occurrences(*t, " Tj\n"), c.lines) << c.height << "\n" << *t;
    }
}

using dovel_annot::test_util::ThaiFace;

// Starts with the byte order mark that makes the string UTF-16. Characters beyond U+FFFF would
// need a surrogate pair and are left out.
std::string utf16_hex(std::u32string_view text) {
    std::string out = "<FEFF";
    for (char32_t c : text) {
        if (c >= 0x10000) continue;
        out += fmt::format("{:04X}", static_cast<unsigned>(c));
    }
    return out + ">";
}

// Thai words made of many distinct clusters (a consonant with an upper
// vowel and a tone mark), separated by spaces.
std::u32string thai_words(std::size_t chars) {
    std::u32string out;
    // The fixed seed gives the same text on each run, and unsigned arithmetic wraps by definition.
    std::uint32_t seed = 7;
    const char32_t vowels[] = {0, 0x0E34, 0x0E35, 0x0E36, 0x0E37};
    const char32_t tones[] = {0, 0x0E48, 0x0E49, 0x0E4A, 0x0E4B};
    // Whole words are added, so the result can be a few characters longer than asked for.
    while (out.size() < chars) {
        for (int i = 0; i < 4; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The 46 values run from U+0E01 to U+0E2E.
            out += static_cast<char32_t>(0x0E01 + (seed >> 16) % 46);
            // The zero entry stands for no vowel; the tones below work the same way. This mixes
            // bare consonants with stacked clusters.
            if (const char32_t v = vowels[(seed >> 8) % 5]) out += v;
            if (const char32_t t = tones[(seed >> 4) % 5]) out += t;
        }
        out += U' ';
    }
    return out;
}

TEST(FreeText, OnlyTheLinesInTheBoxAreLaidOut) {
    // 2 MiB of Thai (1 Mi UTF-16 units) in a 100 × 50 box: only what shows is
    // wrapped and turned into glyphs.
    const ThaiFace face;
    if (!face.ok) GTEST_SKIP() << "fonts-thai-tlwg is not installed";
    const auto huge = thai_words(std::size_t{1} << 20);
    // 400 characters are far more than the box can show, so both texts must give the same drawing.
    const auto short_text = huge.substr(0, 400);
    auto shown = [&](std::u32string_view text) {
        const auto doc = open_built(one_annot(fmt::format(
            "<< /Subtype /FreeText /Rect [0 0 100 50] /Contents {} >>", utf16_hex(text))));
        return form_of(doc);
    };
    auto big = shown(huge);
    auto small = shown(short_text);
    ASSERT_TRUE(big && small);
    const std::string content = decoded_text(*big);
    // Equal content shows that nothing past the visible lines affects wrapping or placement.
    EXPECT_EQ(content, decoded_text(*small));
    EXPECT_NE(content.find("/DVTh0 "), std::string::npos) << content;
    // Everything the appearance holds: its content and the Type 3 fonts.
    std::size_t bytes = content.size();
    // These pointers lead into `big`, which has to stay alive while they are used.
    const auto* fonts = big->dict.get("Resources")->as_dict()->get("Font")->as_dict();
    for (const auto& [name, font] : *fonts) {
        const auto* procs = font.as_dict() ? font.as_dict()->get("CharProcs") : nullptr;
        // The standard face has no glyph procedures and is passed over.
        if (!procs || !procs->as_dict()) continue;
        for (const auto& [glyph, proc] : *procs->as_dict())
            if (const auto* s = proc.as_stream()) bytes += s->data.size();
    }
    // The glyphs are those of the drawn clusters alone (at most ten a line,
    // each procedure some 3 KB of outline, about 1 KB compressed), not the
    // thousand and more distinct clusters of the whole text.
    std::size_t procs_count = 0;
    for (const auto& [name, font] : *fonts) {
        const auto* procs = font.as_dict() ? font.as_dict()->get("CharProcs") : nullptr;
        if (procs && procs->as_dict()) procs_count += procs->as_dict()->len();
    }
    // Without this the upper limits would also hold if no Thai had been drawn at all.
    EXPECT_GT(procs_count, 0u);
    // The first baseline is at most 50 - 3 - 10.8 = 36.2 and the last allowed is -12, which leaves
    // room for four lines of about ten clusters.
    EXPECT_LE(procs_count, 40u);
    EXPECT_LT(bytes, 64u * 1024);
    EXPECT_EQ(fonts->len(), small->dict.get("Resources")->as_dict()->get("Font")->as_dict()->len());
}

TEST(FreeText, ThaiRunsUseShapedFontsAndReselectTheFace) {
    const ThaiFace face;
    if (!face.ok) GTEST_SKIP() << "fonts-thai-tlwg is not installed";
    // Latin letters stand on both sides of the Thai cluster, so the standard face has to be
    // selected again for the second one.
    auto t = drawn(text_box("/Contents <FEFF004100200E010E4900200042>"));
    ASSERT_TRUE(t);
    EXPECT_NE(t->find("/DVTh0 12 Tf "), std::string::npos) << *t;
    // A space after Tf comes from selecting the face again between pieces; the first selection
    // ends in a line break.
    EXPECT_NE(t->find("/Helv 12 Tf 1 0 0 1 "), std::string::npos) << *t;
}

// Japanese and modifier letters are drawn from the build's document faces
// as shaped glyphs, not as "?".
TEST(FreeText, OtherScriptsDrawnFromTheDocumentFaces) {
    // Two faces are needed, the Japanese one for the kanji and the Latin one for the modifier
    // letter.
    if (!dovel_fonts::shaping::face(dovel_fonts::shaping::ShapedScript::Japanese) ||
        !dovel_fonts::shaping::face(dovel_fonts::shaping::ShapedScript::Latin))
        GTEST_SKIP() << "this build was given no fonts folder";
    auto t = drawn(text_box("/Contents <FEFF65E5672C0020004800201D34>"));  // 日本 H ᴴ
    ASSERT_TRUE(t);
    EXPECT_NE(t->find("/DVTh0 12 Tf "), std::string::npos) << *t;
    EXPECT_NE(t->find("/Helv 12 Tf 1 0 0 1 "), std::string::npos) << *t;
    // A literal that starts with a question mark would mean that a character fell back to plain
    // text.
    EXPECT_EQ(t->find("(?"), std::string::npos) << *t;
}

// Each word of a comment is measured on its own; the face's program is
// opened once for the whole comment, not once for every word that brings a
// glyph not read yet.
TEST(FreeText, WordsReadTheirGlyphsThroughOneOpenedFace) {
    dovel_fonts::shaping::reset_faces();  // no glyph of the face read yet on this thread
    // Looked up before the counter is read, so whatever this lookup opens isn't counted.
    if (!dovel_fonts::shaping::face(dovel_fonts::shaping::ShapedScript::Arabic))
        GTEST_SKIP() << "this build was given no Arabic face";
    // Later words bring letters that earlier ones lack, so glyphs are still being read after the
    // first word.
    const std::u32string words = U"\u0628\u064A\u062A \u0642\u0644\u0645 \u0634\u0645\u0633 "
                                 U"\u0648\u0631\u062F\u0629 \u0633\u0641\u064A\u0646\u0629 "
                                 U"\u0643\u062A\u0627\u0628 \u0637\u0631\u064A\u0642";
    const std::uint64_t before = dovel_fonts::shaping::glyph_program_opens();
    auto t = drawn(text_box(fmt::format("/Contents {}", utf16_hex(words))));
    ASSERT_TRUE(t);
    EXPECT_NE(t->find("/DVTh0 "), std::string::npos) << *t;
    // Exactly one opening: none would mean that no glyph was read, and more would mean that the
    // scope held by the drawing function no longer spans all the words.
    EXPECT_EQ(dovel_fonts::shaping::glyph_program_opens() - before, 1u);
}

}  // namespace
