/*
 * Tests how annotation text is measured, wrapped, read from dictionaries and checked for
 * characters that the fonts at hand can't draw. Most tests run a table of inputs through one
 * function, with parse_dict turning PDF source into the dictionary that function reads. Results
 * depend on which faces are available, so a test either holds a WithoutOwnFaces guard while it
 * measures or skips itself when a face it needs is absent. The last test goes further: it builds a
 * small PDF, resolves an annotation from it and checks whether redrawing is refused, with the
 * exact message.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fonts/line_breaks.h"

#include <string>
#include <vector>

#include "fonts/without_own_faces.h"
#include "annot/appearance.h"
#include "annot/draw_fixture.h"
#include "annot/modify.h"
#include "annot/test_util.h"
#include "annot/text_scan.h"
#include "fonts/std14_metrics.h"
#include "fonts/win_ansi.h"
#include "fonts/shaping.h"
#include "testing/corpus.h"

namespace {

using namespace dovel_annot::appearance;
using dovel_annot::test_util::parse_dict;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_fonts::std14::Std14;
using Lines = std::vector<std::string>;

using dovel_annot::test_util::ThaiFace;

TEST(TextWidth, StandardFaces) {
    // The standard fonts alone: the build's own faces would measure the
    // Cyrillic with their glyphs.
    const dovel_fonts::WithoutOwnFaces none;
    // Widths are sums of thousandths of the font size. Helvetica "Hello" is 722 + 556 + 222 + 222
    // + 556 = 2278, so 22.78 at size 10; Courier is 600 for every character, so "x y" at 100 is
    // 180. The rows at size 1000 therefore show a character's table width directly.
    const struct {
        Std14 face;
        const char* text;
        double size;
        double want;
    } cases[] = {
        {Std14::Helvetica, "", 12, 0},
        {Std14::Helvetica, "Hello", 10, 22.78},
        {Std14::Courier, "Hello", 10, 30},
        {Std14::CourierBoldOblique, "x y", 100, 180},
        {Std14::Helvetica, "\t", 10, 2.78},             // a tab measures as a space
        {Std14::Helvetica, "\u20AC", 1000, 556},        // the euro sign has byte 0x80
        {Std14::Helvetica, "\u0416", 1000, 556},        // no byte: measured as "?"
        {Std14::Helvetica, "\xFF", 1000, 556},          // ill-formed UTF-8 as "?"
        {Std14::TimesRoman, "W", 1000, 944},
        {Std14::HelveticaBold, "W", 1000, 944},
        {Std14::Helvetica, "W", 1000, 944},
        {Std14::Helvetica, "i", 1000, 222},
    };
    // The expected values are decimal fractions and the result comes from floating-point
    // arithmetic, so these compare within a small tolerance.
    for (const auto& c : cases)
        EXPECT_NEAR(text_width_in(c.face, c.text, c.size), c.want, 1e-9) << c.text;
    // text_width without a face means Helvetica. Both calls must give the identical double, hence
    // no tolerance.
    EXPECT_EQ(text_width("Hello", 10), text_width_in(Std14::Helvetica, "Hello", 10));
}

// Widths summed character by character through the general decoding: the
// reading of ASCII bytes on their own must give the same sums.
double decoded_width(Std14 face, std::string_view text, double size) {
    // The row is indexed by the WinAnsi byte of each character, and a character without such a
    // byte takes the width of "?". Units are added as integers and scaled once at the end; adding
    // already scaled doubles could differ in the last bit and break the exact comparison in the
    // test below.
    const auto& row = dovel_fonts::std14_metrics::WIDTHS[face.index()];
    std::uint64_t units = 0;
    dovel_annot::text_scan::each_char(
        text, [&](char32_t c, std::string_view) { units += row[dovel_fonts::win_ansi_char(c).value_or('?')]; });
    return size * static_cast<double>(units) / 1000.0;
}

TEST(TextWidth, AsciiBytesMeasureAsTheirDecodedCharacters) {
    std::vector<std::string> texts;
    // The count-and-character constructor keeps the zero byte as a string of length one; built
    // from a C string, that entry would be empty.
    for (int b = 0; b < 0x80; ++b) texts.emplace_back(1, static_cast<char>(b));
    std::string all;
    for (int b = 0; b < 0x80; ++b) all += static_cast<char>(b);
    texts.push_back(all);
    // These mix ASCII with valid two, three and four byte sequences, stray bytes and sequences cut
    // off at the end of the text. Some literals are split because a hex escape takes in every hex
    // digit that follows: "\x80c" would be read as one escape, not as a byte and the letter c.
    for (const char* t : {"caf\xC3\xA9 au lait", "\xE2\x82\xAC" "5 and \xE2\x82", "a\xFF" "b\x80" "c",
                          "\xC3", "x\xF0\x9F\x98\x80y", "tab\there\x7F", "\xE0\xB8"})
        texts.emplace_back(t);
    // Symbol and ZapfDingbats are included because their width rows differ from the Latin faces
    // while the text still goes through the same WinAnsi bytes.
    for (Std14 face : {Std14::Helvetica, Std14::Courier, Std14::TimesBold, Std14::Symbol, Std14::ZapfDingbats})
        for (const auto& t : texts) EXPECT_EQ(text_width_in(face, t, 10), decoded_width(face, t, 10)) << t;
}

TEST(TextWidth, ThaiByShapedAdvances) {
    // Without a Thai face a Thai character measures as "?".
    const dovel_fonts::WithoutOwnFaces none;
    // At size 1000 both the "?" standing in for the Thai letter and the "a" are 556 wide in
    // Helvetica.
    EXPECT_NEAR(text_width_in(Std14::Helvetica, "\u0E01a", 1000), 556 + 556, 1e-9);
    ThaiFace thai;
    // Skipping ends the test here, but the fallback expectation above has already been checked on
    // every machine.
    if (!thai.ok) GTEST_SKIP() << "fonts-thai-tlwg is not installed";
    const double ko = text_width_in(Std14::Helvetica, "\u0E01", 10);
    EXPECT_GT(ko, 0);
    // 5.56 is the width of "?" at size 10, so any other value shows that the Thai face supplied
    // the advance.
    EXPECT_NE(ko, 5.56);
    // The Thai advance is the same whichever standard face surrounds it: Courier adds only its own
    // "ab", 2 × 6 = 12.
    EXPECT_NEAR(text_width_in(Std14::Courier, "\u0E01ab", 10), ko + 12, 1e-9);
}

// A line may fill the width exactly: Courier "ab cd" is 5 × 6 = 30 and stays whole at 30. At 12,
// "ab" is 11.12 and fits while "ab cd" is 24.46, so the break falls on the space and consumes it.
// At 20, "WW" is 18.88 and "WWW" 28.32, so a word too long for any line is cut after two letters.
// CR LF counts as one break but LF CR as two, which leaves an empty line between. Empty text still
// gives one line, and a width too small for anything, even a negative one, still puts one cluster
// on each line.
TEST(Wrap, LinesOfAText) {
    // Helvetica at 10: a 5.56, b 5.56, c 5, d 5.56, W 9.44, space 2.78.
    const struct {
        const char* text;
        double width;
        Lines want;
    } cases[] = {
        {"", 100, {""}},
        {"  ab", 100, {"  ab"}},
        {"ab cd", 100, {"ab cd"}},
        {"ab cd", 12, {"ab", "cd"}},
        {"a\nb", 100, {"a", "b"}},
        {"a\n", 100, {"a", ""}},
        {"a\r\nb", 100, {"a", "b"}},
        {"a\rb", 100, {"a", "b"}},
        {"a\n\rb", 100, {"a", "", "b"}},
        {"a\n\n", 100, {"a", "", ""}},
        {"\r\nb\r", 100, {"", "b", ""}},
        {"WWW", 20, {"WW", "W"}},                  // broken between clusters
        {"abc", 1, {"a", "b", "c"}},                // each cluster on its own line
        {"  WWWW", 20, {"WW", "WW"}},               // the line of spaces is dropped
        {"   ", 100, {"   "}},                      // a paragraph of spaces stays
        {"   ", 1, {""}},
        {"a  b", 100, {"a  b"}},                    // runs of spaces kept
        {"ab WWWW", 20, {"ab", "WW", "WW"}},
        {"a\tb", 100, {"a\tb"}},                    // a tab belongs to its word
        {"a WW", 20, {"a", "WW"}},                  // a word that fits lands whole
        {"a b", -1, {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap(c.text, 10, c.width), c.want) << c.text;
    // Courier: every character 6 wide at 10.
    EXPECT_EQ(wrap_in(Std14::Courier, "ab cd ef", 10, 30), (Lines{"ab cd", "ef"}));
}

// A width of 0.1 holds no cluster, so each one lands on a line of its own and the result shows
// where the cluster boundaries lie.
TEST(Wrap, ThaiMarksStayWithTheirCharacter) {
    // A base character and its marks form one cluster with or without a face.
    EXPECT_EQ(wrap("\u0E01\u0E31\u0E01\u0E48\u0E49x", 10, 0.1),
              (Lines{"\u0E01\u0E31", "\u0E01\u0E48\u0E49", "x"}));
    ThaiFace thai;
    if (!thai.ok) GTEST_SKIP() << "fonts-thai-tlwg is not installed";
    // U+0E33 is a spacing vowel and not a combining mark, yet with the face present it too must
    // stay with the consonant before it.
    EXPECT_EQ(wrap("\u0E01\u0E31\u0E01\u0E33", 10, 0.1), (Lines{"\u0E01\u0E31", "\u0E01\u0E33"}));
    EXPECT_EQ(wrap("\u0E01\u0E31 \u0E01", 10, 1000), (Lines{"\u0E01\u0E31 \u0E01"}));
}

// Thai, written without spaces between words, wraps between its words (the
// line-break opportunities of ICU's dictionary), never inside one, at any
// width that holds its widest word.
TEST(Wrap, ThaiWrapsBetweenWords) {
    const std::string text =
        "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22\u0E44\u0E21\u0E48\u0E21\u0E35\u0E01\u0E32\u0E23\u0E40"
        "\u0E27\u0E49\u0E19\u0E27\u0E23\u0E23\u0E04\u0E23\u0E30\u0E2B\u0E27\u0E48\u0E32\u0E07\u0E04\u0E33";
    // The cuts are byte offsets into the UTF-8 text, in ascending order as the binary search below
    // requires.
    const auto cuts = dovel_fonts::line_breaks::opportunities(text);
    // Without any cut the single segment would be the whole text, widest would equal whole, and
    // the loop below would pass without running once.
    ASSERT_FALSE(cuts.empty());
    double widest = 0;
    // The widest word sets the smallest width tried. Anything narrower would force a break between
    // clusters inside that word, which wrap permits but this test counts as a failure.
    for (std::string_view word : dovel_fonts::line_breaks::segments(text))
        widest = std::max(widest, text_width_in(Std14::Helvetica, word, 10));
    const double whole = text_width_in(Std14::Helvetica, text, 10);
    // Staying below the full width means the text can't fit on one line, so every pass has at
    // least one break to check.
    for (double width = widest; width < whole; width += 2) {
        const Lines lines = wrap(text, 10, width);
        std::string joined;
        // The last line is left out because it ends at the end of the text, not at a chosen break.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            joined += lines[i];
            EXPECT_TRUE(std::binary_search(cuts.begin(), cuts.end(), joined.size()))
                << "width " << width << ": a line ends inside a word: " << lines[i];
        }
        // Breaks between Thai words consume nothing, as there is no space to drop, so the lines
        // joined together must give back the text byte for byte.
        EXPECT_EQ(joined + lines.back(), text) << width;
    }
}

TEST(Wrap, LongInputsStayBounded) {
    const std::string words = [] {
        std::string s;
        for (int i = 0; i < 20'000; ++i) s += "word ";
        return s;
    }();
    const auto lines = wrap(words, 10, 100);
    // "word" is 21.67 wide and a space 2.78, so four words take 95.02 and a fifth doesn't fit.
    // That makes about 5000 lines; the bound is deliberately loose.
    EXPECT_GT(lines.size(), 1000u);
    // Every break takes the one space it falls on.
    std::size_t chars = 0;
    for (const auto& l : lines) chars += l.size();
    // With 5000 lines, 4999 of them hold 19 characters and the last holds 20, because its trailing
    // space still fits. That is 95,001 characters, and the 4999 spaces taken by the breaks bring
    // it to 100,000.
    EXPECT_EQ(chars + lines.size() - 1, words.size());
}

TEST(DaReader, ColourAndSize) {
    // Black at size 12 is the default. A size of zero or below, or one that isn't finite, falls
    // back to 12, while 500 is capped at 400. Colour components are clamped to 0..1, so "-1 0.5 3
    // rg" gives 0, 0.5, 1. An operator with too few or unreadable operands is passed over, and of
    // several valid ones the last wins. The capital operators set the stroke colour and leave this
    // result alone; "14Tf" is a single token and so no operator at all.
    const struct {
        const char* dict;
        DaText want;
    } cases[] = {
        {"<< >>", {{0, 0, 0}, 12}},
        {"<< /DA /Helv >>", {{0, 0, 0}, 12}},
        {"<< /DA (Tf) >>", {{0, 0, 0}, 12}},
        {"<< /DA (/Helv 0 Tf 0 g) >>", {{0, 0, 0}, 12}},
        {"<< /DA (/Helv 500 Tf) >>", {{0, 0, 0}, 400}},
        {"<< /DA (/Helv -3 Tf) >>", {{0, 0, 0}, 12}},
        {"<< /DA (/Helv 9 Tf 0 0 1 rg) >>", {{0, 0, 1}, 9}},
        {"<< /DA (0.5 0.5 rg) >>", {{0, 0, 0}, 12}},
        {"<< /DA (1 0 0 rg) >>", {{1, 0, 0}, 12}},
        {"<< /DA (0.5 g /F1 7.5 Tf) >>", {{0.5, 0.5, 0.5}, 7.5}},
        {"<< /DA (2 g) >>", {{1, 1, 1}, 12}},
        {"<< /DA (-1 0.5 3 rg) >>", {{0, 0.5, 1}, 12}},
        {"<< /DA (1 0 0 RG 0.5 G) >>", {{0, 0, 0}, 12}},
        {"<< /DA (0 0 0 1 k) >>", {{0, 0, 0}, 12}},
        {"<< /DA (1 0 0 rg 0 1 0 rg) >>", {{0, 1, 0}, 12}},
        {"<< /DA (1 x 0 rg) >>", {{0, 0, 0}, 12}},
        {"<< /DA (inf Tf nan g) >>", {{0, 0, 0}, 12}},
        {"<< /DA (/Helv 8 Tf /Helv 14 Tf) >>", {{0, 0, 0}, 14}},
        {"<< /DA (/Helv\xC2\xA0" "14\xC2\xA0Tf) >>", {{0, 0, 0}, 14}},  // no-break spaces part tokens
        {"<< /DA (/Helv\n\t14\rTf) >>", {{0, 0, 0}, 14}},
        {"<< /DA (/Helv 14Tf) >>", {{0, 0, 0}, 12}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_da(parse_dict(c.dict)), c.want) << c.dict;
}

TEST(DaReader, StrokeColour) {
    // Here only the stroke operators RG and G count, and without a valid one there is no colour
    // rather than black. An operator that can't be read leaves the earlier colour standing: "0 0 1
    // RG x G" stays blue.
    const struct {
        const char* dict;
        std::optional<Rgb> want;
    } cases[] = {
        {"<< >>", std::nullopt},
        {"<< /DA (1 0 0 rg) >>", std::nullopt},
        {"<< /DA (1 0 0 RG) >>", Rgb{1, 0, 0}},
        {"<< /DA (0.25 G) >>", Rgb{0.25, 0.25, 0.25}},
        {"<< /DA (1 0 RG) >>", std::nullopt},
        {"<< /DA (2 0 -1 RG) >>", Rgb{1, 0, 0}},
        {"<< /DA (1 0 0 RG 0 G) >>", Rgb{0, 0, 0}},
        {"<< /DA (0 0 1 RG x G) >>", Rgb{0, 0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(da_border(parse_dict(c.dict)), c.want) << c.dict;
}

TEST(DaReader, MegabytesOfDa) {
    std::string da = "(";
    // This makes 1.8 million bytes, with the font size in the very last tokens, so a reader that
    // stopped early would return 12 and not 9.
    for (int i = 0; i < 200'000; ++i) da += "1 0 0 rg ";
    da += "/Helv 9 Tf)";
    const Dict d = parse_dict("<< /DA " + da + " >>");
    EXPECT_EQ(parse_da(d), (DaText{{1, 0, 0}, 9}));
}

TEST(LineCaption, ContentsAndRichText) {
    const std::string many(300, 'x');
    // Exactly as long as the rich text limit, so an X appended to it is the first character past
    // the limit. With one space removed, X becomes the last character still read.
    const std::string lots_of_spaces(symbols::kMaxCaptionRichChars, ' ');
    // /Cap must be the boolean true, and a measurement value suppresses the caption. /Contents
    // comes first; when it is blank or not a string, /RC is used. Runs of white space become one
    // space and the ends are trimmed. Control characters go afterwards, so "\001 a" is first
    // joined as two words and then keeps the space between them. Block tags and line breaks part
    // words, while inline or unknown tags vanish without a space: "E<span>F" gives "EF". Entities
    // that don't decode, such as a surrogate or a number above 10FFFF, stay as written.
    const struct {
        std::string dict;
        std::optional<std::string> want;
    } cases[] = {
        {"<< /Cap true /Contents ( two \n words ) >>", "two words"},
        {"<< /Cap false /Contents (a) >>", std::nullopt},
        {"<< /Contents (a) >>", std::nullopt},
        {"<< /Cap 1 /Contents (a) >>", std::nullopt},
        {"<< /Cap true /Contents (a) /DVMeasureValue (3 mm) >>", std::nullopt},
        {"<< /Cap true /Contents (a\\001b) >>", "ab"},
        {"<< /Cap true /Contents (   ) /RC (<p>X</p>) >>", "X"},
        {"<< /Cap true /RC (<p>Hello&amp;<b>World</b></p>) >>", "Hello&World"},
        {"<< /Cap true /RC (<body><p>A</p><p>B</p></body>) >>", "A B"},
        {"<< /Cap true /RC (A<br/>B<BR>C<li>D</li>E<span>F) >>", "A B C D EF"},
        {"<< /Cap true /RC (&lt;&gt;&quot;&apos;&#65;&#x42;&#X43;&#+68;&#x+45;) >>", "<>\"'ABCDE"},
        {"<< /Cap true /RC (&#xD800; &#x110000; &toolongentity; &unknown; &#; &#x;) >>",
         "&#xD800; &#x110000; &toolongentity; &unknown; &#; &#x;"},
        {"<< /Cap true /RC (&amp &amp;) >>", "&amp &"},
        {"<< /Cap true /RC (A<b) >>", "A"},
        {"<< /Cap true /RC (A<pxxxxxxxxxxxxxxxxxxxxxxxxx>B) >>", "AB"},
        {"<< /Cap true /RC (A<p                      class='x'>B) >>", "A B"},
        {"<< /Cap true /RC (A</div >B) >>", "A B"},
        {"<< /Cap true /RC (<p></p>) >>", std::nullopt},
        {"<< /Cap true /RC 5 >>", std::nullopt},
        {"<< /Cap true /Contents (" + many + ") >>", std::string(symbols::kMaxCaptionChars, 'x')},
        {"<< /Cap true /RC (" + lots_of_spaces + "X) >>", std::nullopt},  // X lies past the limit
        {"<< /Cap true /RC (" + lots_of_spaces.substr(1) + "X) >>", "X"},
        {"<< /Cap true /Contents <FEFF0416002000200041> >>", "\u0416 A"},
        {"<< /Cap true /Contents (\\001 a) >>", " a"},  // controls go after the join
    };
    for (const auto& c : cases) EXPECT_EQ(symbols::line_caption(parse_dict(c.dict)), c.want) << c.dict;
}

TEST(LineCaption, AskedInTurnForDictionariesThatDifferInOneString) {
    // Each answer follows from its own dictionary, whatever was asked before.
    const std::string x(5000, 'x'), y(5000, 'y');
    // The order of the rows is part of the test, since neighbours differ in a single value. The
    // long x and y captions have equal length and differ only in content, and <62> is the hex
    // spelling of (b), so both must give the same caption.
    const struct {
        std::string dict;
        std::optional<std::string> want;
    } cases[] = {
        {"<< /Cap true /Contents (a) >>", "a"},
        {"<< /Cap true /Contents (a) >>", "a"},
        {"<< /Cap true /Contents (b) >>", "b"},
        {"<< /Cap true /Contents <62> >>", "b"},
        {"<< /Cap false /Contents (b) >>", std::nullopt},
        {"<< /Cap true /Contents (b) /DVMeasureValue (1 m) >>", std::nullopt},
        {"<< /Cap true /Contents (   ) /RC (<p>X</p>) >>", "X"},
        {"<< /Cap true /Contents (   ) /RC (<p>Y</p>) >>", "Y"},
        {"<< /Cap true /Contents (   ) >>", std::nullopt},
        {"<< /Cap true /RC (<p>Y</p>) >>", "Y"},
        {"<< /Cap true /Contents 5 /RC (<p>Z</p>) >>", "Z"},
        {"<< /Cap true /Contents (" + x + ") >>", std::string(symbols::kMaxCaptionChars, 'x')},
        {"<< /Cap true /Contents (" + y + ") >>", std::string(symbols::kMaxCaptionChars, 'y')},
        {"<< /Cap true /Contents (a) >>", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(symbols::line_caption(parse_dict(c.dict)), c.want) << c.dict;
}

TEST(LineCaption, HostileRichText) {
    // A million entities and an unterminated tag: bounded, nothing lost
    // before the limit.
    std::string rc = "(";
    // Each "&" could open an entity whose ";" never comes, so looking ahead to the end of the text
    // from every one of them would take quadratic time.
    for (int i = 0; i < 1'000'000; ++i) rc += "&";
    rc += ")";
    const auto caption = symbols::line_caption(parse_dict("<< /Cap true /RC " + rc + " >>"));
    EXPECT_EQ(caption, std::string(symbols::kMaxCaptionChars, '&'));
    // A tag that is never closed swallows the rest of the text, leaving what stood before the "<".
    EXPECT_EQ(symbols::line_caption(parse_dict("<< /Cap true /RC (ab<" + std::string(100'000, 'x') + ") >>")),
              "ab");
}

TEST(UndrawableText, LabelsBySubtype) {
    // The standard fonts alone: the build's own faces would draw the
    // comment's Cyrillic.
    const dovel_fonts::WithoutOwnFaces none;
    using U = UndrawableText;
    // The result pairs a label for the text with its first character that can't be drawn. In
    // <FEFF00410416>, FEFF marks UTF-16BE, "A" is drawable and U+0416 is reported. Tabs and line
    // breaks don't count as undrawable. A text is examined only if the annotation would show it: a
    // line's caption needs /Cap true and no measurement value, even one that isn't a string, and a
    // stamp's "By" line needs /DVStamp true or a /DVPicture. The subtype must be a name, so the
    // string (FreeText) matches nothing.
    const struct {
        const char* dict;
        std::optional<U> want;
    } cases[] = {
        {"<< /Subtype /FreeText /Contents <FEFF00410416> >>", U{"the comment's text", 0x416}},
        {"<< /Subtype /FreeText /Contents (a\tb\r\nc) >>", std::nullopt},
        {"<< /Subtype /FreeText /Contents /Name >>", std::nullopt},
        {"<< /Subtype /FreeText >>", std::nullopt},
        {"<< /Subtype /Line /Cap true /Contents <FEFF0416> >>", U{"the line's caption", 0x416}},
        {"<< /Subtype /Line /Contents <FEFF0416> >>", std::nullopt},
        {"<< /Subtype /Line /Cap true /Contents <FEFF0416> /DVMeasureValue 5 >>", std::nullopt},
        {"<< /Subtype /Line /DVMeasureValue <FEFF03A9> >>", U{"the measurement label", 0x3A9}},
        {"<< /Subtype /Polygon /DVMeasureValue <FEFF03A9> >>", U{"the measurement label", 0x3A9}},
        {"<< /Subtype /PolyLine /DVMeasureValue <FEFF03A9> >>", U{"the measurement label", 0x3A9}},
        {"<< /Subtype /Stamp /DVStamp true /DVByLine <FEFF0416> >>", U{"the stamp's \"By\" line", 0x416}},
        {"<< /Subtype /Stamp /DVPicture 1 /DVByLine <FEFF0416> >>", U{"the stamp's \"By\" line", 0x416}},
        {"<< /Subtype /Stamp /DVStamp false /DVByLine <FEFF0416> >>", std::nullopt},
        {"<< /Subtype /Stamp /DVByLine <FEFF0416> >>", std::nullopt},
        {"<< /Subtype /Redact /OverlayText <FEFF0416> >>", U{"the redaction's overlay text", 0x416}},
        {"<< /Subtype /Square /Contents <FEFF0416> >>", std::nullopt},
        {"<< /Subtype (FreeText) /Contents <FEFF0416> >>", std::nullopt},
        {"<< /Contents <FEFF0416> >>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(undrawable_text(parse_dict(c.dict)), c.want) << c.dict;
}

TEST(UndrawableText, ThaiOnlyInFreeText) {
    const char* freetext = "<< /Subtype /FreeText /Contents <FEFF0E01> >>";
    const char* redact = "<< /Subtype /Redact /OverlayText <FEFF0E01> >>";
    ThaiFace thai;
    if (!thai.ok) GTEST_SKIP() << "fonts-thai-tlwg is not installed";
    // The same Thai letter passes in a text box, which can draw from the Thai face, and fails in a
    // redaction, whose overlay text uses the standard fonts alone.
    EXPECT_EQ(undrawable_text(parse_dict(freetext)), std::nullopt);
    EXPECT_EQ(undrawable_text(parse_dict(redact)),
              (UndrawableText{"the redaction's overlay text", 0x0E01}));
}

// With the build's document faces a text box's Japanese, Cyrillic and
// modifier letters are drawn from them; the other labelled texts are still
// drawn in the standard fonts alone.
TEST(UndrawableText, TextBoxesTakeWhatTheDocumentFacesHold) {
    // Both faces are needed because the table holds Japanese as well as Latin, Cyrillic and
    // modifier letters; with one missing, some rows would report characters as undrawable.
    if (!dovel_fonts::shaping::face(dovel_fonts::shaping::ShapedScript::Japanese) ||
        !dovel_fonts::shaping::face(dovel_fonts::shaping::ShapedScript::Latin))
        GTEST_SKIP() << "this build was given no fonts folder";
    using U = UndrawableText;
    // DBFF DFFD is a surrogate pair: 0x10000 + 0x3FF × 0x400 + 0x3FD = 0x10FFFD, reported as one
    // character. That code point and the control U+0001 remain undrawable even with the document
    // faces.
    const struct {
        const char* dict;
        std::optional<U> want;
    } cases[] = {
        {"<< /Subtype /FreeText /Contents <FEFF65E5672C8A9E> >>", std::nullopt},  // 日本語
        {"<< /Subtype /FreeText /Contents <FEFF00480020004800201D34> >>", std::nullopt},  // H H ᴴ
        {"<< /Subtype /FreeText /Contents <FEFF00410416> >>", std::nullopt},
        {"<< /Subtype /FreeText /Contents <FEFF0041DBFFDFFD> >>", U{"the comment's text", 0x10FFFD}},
        {"<< /Subtype /FreeText /Contents <FEFF00410001> >>", U{"the comment's text", 0x1}},
        {"<< /Subtype /Stamp /DVStamp true /DVByLine <FEFF65E5> >>", U{"the stamp's \"By\" line", 0x65E5}},
        {"<< /Subtype /Redact /OverlayText <FEFF65E5> >>", U{"the redaction's overlay text", 0x65E5}},
        {"<< /Subtype /Line /Cap true /Contents <FEFF0416> >>", U{"the line's caption", 0x416}},
    };
    for (const auto& c : cases) EXPECT_EQ(undrawable_text(parse_dict(c.dict)), c.want) << c.dict;
}

// The kept decoding gives each string its own text: strings in turn that
// differ in one byte or in their length, in UTF-16 and PDFDocEncoding, at
// and beyond the lengths kept, and a string again after another.
TEST(StringText, KeptDecodingGivesEachStringItsOwnText) {
    using dovel_cos::object::PdfString;
    // Builds a byte order mark, then chars - 1 Thai letters cycling through U+0E01 to U+0E28, then
    // one Latin character. For 100 characters that is 202 bytes, and strings made with 'a' and 'b'
    // differ only in the final one.
    auto utf16 = [](std::size_t chars, std::uint8_t last) {
        std::vector<std::uint8_t> b{0xFE, 0xFF};
        for (std::size_t i = 0; i + 1 < chars; ++i) b.insert(b.end(), {0x0E, static_cast<std::uint8_t>(0x01 + i % 40)});
        b.insert(b.end(), {0x00, last});
        return PdfString(std::move(b));
    };
    // Without a byte order mark these bytes are read as PDFDocEncoding, where the ASCII letters
    // used here stand for themselves.
    auto doc_text = [](std::size_t bytes, char fill) { return PdfString(std::vector<std::uint8_t>(bytes, fill)); };
    // The sequence matters: each string follows one that it could be mistaken for, by equal
    // length, equal beginning or an earlier appearance. Reordering the rows would weaken the
    // check.
    const PdfString strings[] = {
        utf16(100, 'a'),           utf16(100, 'b'), utf16(100, 'a'), utf16(101, 'a'),
        doc_text(63, 'x'),         doc_text(64, 'x'), doc_text(64, 'y'), utf16(100, 'a'),
        doc_text(kMaxKeptStringBytes, 'z'), doc_text(kMaxKeptStringBytes + 1, 'z'), doc_text(kMaxKeptStringBytes, 'w'),
        utf16(100, 'b'),
    };
    for (const PdfString& s : strings) {
        // Each string is asked for twice in a row, so that an answer kept from the first call is
        // compared with a fresh decoding as well.
        EXPECT_EQ(string_text_of(s), s.to_text()) << s.bytes.size();
        EXPECT_EQ(string_text_of(s), s.to_text()) << s.bytes.size();
    }
}

TEST(DebugEscape, Characters) {
    const struct {
        char32_t c;
        const char* want;
    } cases[] = {
        {U'a', "a"},          {0x416, "\u0416"},      {0x1F600, "\U0001F600"},
        {0, "\\0"},           {U'\t', "\\t"},         {U'\n', "\\n"},
        {U'\r', "\\r"},       {U'"', "\\\""},         {U'\'', "\\'"},
        {U'\\', "\\\\"},      {U' ', " "},            {0x01, "\\u{1}"},
        {0x7F, "\\u{7f}"},    {0x85, "\\u{85}"},      {0xA0, "\\u{a0}"},
        {0xAD, "\\u{ad}"},    {0x301, "\\u{301}"},    {0xE31, "\\u{e31}"},
        {0x378, "\\u{378}"},  {0x200B, "\\u{200b}"},  {0x2028, "\\u{2028}"},
        {0x3000, "\\u{3000}"}, {0xE000, "\\u{e000}"}, {0xFEFF, "\\u{feff}"},
        {0x10FFFF, "\\u{10ffff}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dovel_annot::modify::debug_escaped(c.c), c.want) << static_cast<std::uint32_t>(c.c);
}

TEST(RefuseForeignText, DrawnElsewhere) {
    const dovel_fonts::WithoutOwnFaces none;
    const std::string foreign =
        "Dovel can't redraw this comment: the standard fonts can't draw \"\u0416\" (U+0416) in the "
        "comment's text, which would then show as ? (the comment was left as it is)";
    // Refusal takes three things together: text with an undrawable character, an existing normal
    // appearance under /AP, and no /DVUndrawn entry. /AP may be a reference: 7 0 R leads to a
    // dictionary with /N and is refused, while 6 0 R is the form stream itself, which has no /N
    // and passes. An appearance with only /D passes as well.
    const struct {
        const char* annot;
        std::optional<std::string> refusal;
    } cases[] = {
        {"<< /Subtype /FreeText /Contents <FEFF0416> /AP << /N 6 0 R >> >>", foreign},
        {"<< /Subtype /FreeText /Contents <FEFF0416> /AP 7 0 R >>", foreign},
        {"<< /Subtype /FreeText /Contents <FEFF0416> /AP << /N 6 0 R >> /DVUndrawn (?) >>",
         std::nullopt},
        {"<< /Subtype /FreeText /Contents <FEFF0416> >>", std::nullopt},
        {"<< /Subtype /FreeText /Contents <FEFF0416> /AP << /D 6 0 R >> >>", std::nullopt},
        {"<< /Subtype /FreeText /Contents <FEFF0416> /AP 6 0 R >>", std::nullopt},
        {"<< /Subtype /FreeText /Contents (plain) /AP << /N 6 0 R >> >>", std::nullopt},
        {"<< /Subtype /Redact /OverlayText <FEFF00010041> /AP << /N 6 0 R >> >>",
         "Dovel can't redraw this comment: the standard fonts can't draw \"\\u{1}\" (U+0001) in the "
         "redaction's overlay text, which would then show as ? (the comment was left as it is)"},
    };
    for (const auto& c : cases) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        // No page lists the annotation, so it is fetched by its object number below. Objects 6 and
        // 7 are the targets of the references in the table.
        b.object(5, c.annot);
        b.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "");
        b.object(7, "<< /N 6 0 R >>");
        const auto doc = dovel_annot::test_util::open_built(b);
        const auto annot = doc.resolve(Object(dovel_cos::object::ObjRef{5, 0}));
        // A fatal assertion, because the next step dereferences both the resolved object and its
        // dictionary.
        ASSERT_TRUE(annot && annot->as_dict());
        const auto got = dovel_annot::modify::refuse_foreign_text(doc, *annot->as_dict());
        if (!c.refusal) {
            // The streamed message is evaluated only when the expectation fails, which is exactly
            // when there is an error to read.
            EXPECT_TRUE(got) << c.annot << ": " << got.error().message();
            continue;
        }
        // Leaves the test when nothing was refused, since the lines after it read the error of a
        // result that would hold none.
        ASSERT_FALSE(got) << c.annot;
        EXPECT_EQ(got.error().kind(), dovel_annot::AnnotError::Kind::Undrawable);
        EXPECT_EQ(got.error().message(), *c.refusal);
    }
}

}  // namespace
