/*
 * Exercises the font side of replacement text: the number, hex and naming helpers, showing and
 * measuring text in a line's own font, building the Type 3 fallback fonts and encoding with them,
 * the choice between these, and the removal of fallback fonts that nothing selects. The tests
 * build small PDFs in memory, with object 4 as the page content and fonts mostly from object 5 up.
 * Fonts that type3_font or choose_font write are read back from the Dict passed to them, so one
 * test can check both the returned result and what was stored. WithoutOwnFaces is held where the
 * expected fonts or refusals depend on Dovel's own faces being absent.
 */
#include "edit/text/fallback.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "content/writer.h"
#include "cos/utf8.h"
#include "edit/test_util.h"
#include "edit/text/rewrite.h"
#include "fonts/script.h"
#include "fonts/trelk.h"
#include "fonts/without_own_faces.h"

namespace dovel_edit::text::fallback {
namespace {

using dovel_cos::object::Object;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::written;
using dovel_edit::testing::page_with;
using dovel_testing::PdfBuilder;

// Neither the lookup nor the decoding is checked, so the reference must lead to a stream that
// decodes.
std::string stream_text(const Document& doc, const Object& ref) {
    auto s = doc.resolve(ref);
    auto data = s->as_stream()->decoded();
    return {data->begin(), data->end()};
}

// The body becomes object 5 of a small document of its own, not of doc, so a reference inside it
// can only reach objects of that document. The Metrics returned outlives that document, which is
// destroyed on return.
Metrics font(const Document& doc, std::string_view body) {
    auto parsed = open_pdf(page_with("4 0 R").object(5, body).stream(4, "", "").build());
    (void)doc;
    return Metrics::from_dict(parsed, *parsed.resolve(Object::reference(5, 0))->as_dict());
}

TEST(PdfNum, WholeAndFourDecimals) {
    // Values are rounded at the fourth decimal: 0.00001 comes out as 0, and its negative keeps the
    // sign as -0. 1e15 has to be written out in digits, because PDF numbers have no exponent form.
    const std::pair<double, const char*> cases[] = {
        {500, "500"}, {12.5, "12.5"}, {0.00001, "0"}, {-0.00001, "-0"}, {-3.14159, "-3.1416"}, {1e15, "1000000000000000"},
    };
    for (auto [x, want] : cases) EXPECT_EQ(pdf_num(x), want) << x;
}

TEST(UnicodeHex, CodeUnits) {
    // Above U+FFFF a character takes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
    // ten bits 0x3D give D83D and whose lower ten 0x200 give DE00. U+FFFF is the last one written
    // as a single unit.
    const std::pair<char32_t, const char*> cases[] = {{U'A', "0041"}, {U'Ω', "03A9"}, {0x1F600, "D83DDE00"}, {0xFFFF, "FFFF"}};
    for (auto [c, want] : cases) EXPECT_EQ(unicode_hex(c), want);
}

TEST(NeedsType3, OnlyCharactersWithoutWinAnsiCodes) {
    // The euro sign, the dash and the curly quotes do have WinAnsi codes, though they lie outside
    // Latin-1. Ł and Ę are Latin letters without one, so script alone doesn't decide. Empty text
    // holds no character that could need a fallback.
    const std::pair<const char*, bool> cases[] = {
        {"plain", false}, {"tab\there", false}, {"Ünïcödé", false}, {"€ – “”", false},
        {"Καλημέρα", true}, {"Привет", true}, {"ŁĘ", true}, {"", false},
    };
    for (auto [text, want] : cases) EXPECT_EQ(needs_type3(text), want) << text;
}

TEST(SourceFamily, WordsInOrder) {
    using F = added::types::Family;
    // Several names hold more than one telling word, so the order of the tests shows here: "DejaVu
    // Sans Mono" is Courier despite its Sans, and "Sans Serif" is Helvetica despite its Serif. A
    // subset prefix doesn't get in the way of Georgia.
    const std::pair<const char*, F> cases[] = {
        {"CourierNewPSMT", F::Courier}, {"DejaVu Sans Mono", F::Courier}, {"TimesNewRomanPS-BoldMT", F::Times},
        {"Noto Sans CJK JP", F::Helvetica}, {"NotoSerif-Regular", F::Times}, {"Sans Serif", F::Helvetica},
        {"Arial", F::Helvetica}, {"ABCDEF+Georgia", F::Times},
    };
    for (auto [name, want] : cases) EXPECT_EQ(source_family(name), want) << name;
}

TEST(UniqueFontName, FirstFreeCounter) {
    Dict fonts;
    EXPECT_EQ(unique_font_name(fonts), "DVOcr");
    // Only the keys matter, so plain integers stand in the place of fonts. With the bare name and
    // counter 1 both taken, the first free name is DVOcr2.
    fonts.set("DVOcr", Object::integer(1));
    fonts.set("DVOcr1", Object::integer(1));
    EXPECT_EQ(unique_font_name(fonts), "DVOcr2");
}

TEST(IsType3Fallback, ByNameAndSubtype) {
    // Subtype and name must both fit, and the name must match in full: DVLat is the start of a
    // resource key such as DVLat1, while the font's /Name is DVLatin. A Type 3 font without a
    // /Name belongs to somebody else.
    const std::pair<const char*, bool> cases[] = {
        {"/Subtype /Type3 /Name /DVLatin", true}, {"/Subtype /Type3 /Name /DVThai", true},
        {"/Subtype /Type3 /Name /DVLat", false},  {"/Subtype /Type1 /Name /DVLatin", false},
        {"/Subtype /Type3", false},
    };
    for (auto [body, want] : cases) {
        auto doc = open_pdf(page_with("4 0 R").object(5, std::string("<<") + body + ">>").stream(4, "", "").build());
        EXPECT_EQ(is_type3_fallback(*doc.resolve(Object::reference(5, 0))->as_dict()), want) << body;
    }
}

// A Helvetica whose code 32 draws "a": it has every letter but no space.
constexpr const char* kNoSpace =
    "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding <</Differences [32 /a]>>>>";

TEST(SourceShow, WordGapsWhenTheFontHasNoSpace) {
    auto doc = open_pdf(page_with("4 0 R").stream(4, "", "").build());
    const Metrics m = font(doc, kNoSpace);
    ASSERT_FALSE(m.encode(" ")) << "the fixture font must lack a space";
    // The text is tested word by word, so it passes although encode(" ") gives nothing.
    EXPECT_TRUE(source_encodes(m, "ab cd"));
    struct Case {
        const char* text;
        double space, tc;
        const char* want;
    };
    // A TJ number is in thousandths of the font size, and a negative one moves right. The gap has
    // to carry the character spacing as well, since no space glyph is shown to take it: 0.5 + 0.1
    // / 10 = 0.51 em gives -510. Two spaces give two gaps. Text of spaces alone gets no Span, and
    // text without a space is shown whole by a plain Tj.
    const Case cases[] = {
        {"b c", 0.5, 0, "/Span <</ActualText (b c)>> BDC\n(b) Tj\n[-500] TJ\n(c) Tj\nEMC\n"},
        {"b c", 0.5, 0.1, "/Span <</ActualText (b c)>> BDC\n(b) Tj\n[-510] TJ\n(c) Tj\nEMC\n"},
        {"b c", 0.51234567, 0, "/Span <</ActualText (b c)>> BDC\n(b) Tj\n[-512.3457] TJ\n(c) Tj\nEMC\n"},
        {" b  c", 0.5, 0, "/Span <</ActualText ( b  c)>> BDC\n[-500] TJ\n(b) Tj\n[-500] TJ\n[-500] TJ\n(c) Tj\nEMC\n"},
        {"  ", 0.5, 0, "[-500] TJ\n[-500] TJ\n"},
        {"bc", 0.5, 0, "(bc) Tj\n"},
    };
    for (const Case& c : cases) {
        auto ops = source_show(m, c.text, 10, c.space, c.tc, 0);
        ASSERT_TRUE(ops) << c.text;
        EXPECT_EQ(written(*ops), c.want) << c.text;
    }
    // At size 0 the spacing can't be put in thousandths of the size, so the gap is refused rather
    // than written as a meaningless number.
    EXPECT_EQ(source_show(m, "b c", 0, 0.5, 0, 0).error().message(), kBadSpaceAdvance);
    // One character without a code refuses the whole text, and the words that would encode are not
    // shown on their own.
    EXPECT_EQ(source_show(m, "b Ω", 10, 0.5, 0, 0).error().message(), kSourceCannotShow);
    // Each space counts as size × space advance + Tc + Tw.
    const double b = m.width('b') * 10;
    // Tc is added after both letters and the space, Tw after the space only, so the space adds 5 +
    // 0.25 + 1 = 6.25.
    EXPECT_DOUBLE_EQ(source_width(m, "b b", 10, 0.5, 0.25, 1), 2 * (b + 0.25) + 10 * 0.5 + 0.25 + 1);
}

TEST(SourceSpace, OwnSpaceOrAnotherSubsetOfTheFont) {
    const std::string subset =
        "<</Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica /Encoding <</Differences [32 /a]>>>>";
    // Objects 5 and 6 are two subsets of Helvetica with different prefixes. The first draws "a" at
    // code 32 and so has no space, the second tells a width for code 32 alone. Object 7 is a
    // different font that does have a space.
    auto doc = open_pdf(page_with("4 0 R")
                            .stream(4, "", "")
                            .object(5, subset)
                            .object(6, "<</Type /Font /Subtype /Type1 /BaseFont /GHIJKL+Helvetica /FirstChar 32 /LastChar 32 /Widths [278]>>")
                            .object(7, "<</Type /Font /Subtype /Type1 /BaseFont /Times-Roman>>")
                            .build());
    const Metrics m = Metrics::from_dict(doc, *doc.resolve(Object::reference(5, 0))->as_dict());
    Dict fonts;
    fonts.set("F7", Object::reference(7, 0));
    // With only Times among the page's fonts there is no other subset to ask. Its 0.25 is not
    // borrowed, and the default of 0.33 is used.
    EXPECT_DOUBLE_EQ(source_space(doc, fonts, m), kDefaultSpace);
    fonts.set("F5", Object::reference(5, 0));
    fonts.set("F6", Object::reference(6, 0));
    // Without their prefixes both names are Helvetica, so the 278 of object 6 counts as 278 / 1000
    // em.
    EXPECT_DOUBLE_EQ(source_space(doc, fonts, m), 0.278);
    const Metrics times = Metrics::from_dict(doc, *doc.resolve(Object::reference(7, 0))->as_dict());
    // A font whose own space shows uses that one, here the standard Times width of 250 / 1000.
    EXPECT_DOUBLE_EQ(source_space(doc, fonts, times), 0.25);
    EXPECT_FALSE(source_program(doc, fonts, "F5"));  // a subset, and nothing embedded
    EXPECT_FALSE(source_program(doc, fonts, "Missing"));
}

// An entry that is a reference is taken for a stream and its decoded text returned. Any other
// value is written as the operand of a made-up operator x, and the last three bytes, a blank, the
// x and the line end, are cut off again. Font and entry must both exist.
std::string font_key_text(const Document& doc, const Dict& fonts, std::string_view key, std::string_view entry) {
    const Dict* f = fonts.get(key)->as_dict();
    const Object* v = f->get(entry);
    if (v->as_ref()) return stream_text(doc, *v);
    std::vector<std::uint8_t> out;
    dovel_content::write_op(Op("x", {*v}), out);
    return {out.begin(), out.end() - 3};
}

TEST(Type3Font, BoldGreekWordInOneFont) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    auto doc = open_pdf(page_with("4 0 R").stream(4, "", "").build());
    Dict fonts;
    auto fb = type3_font(doc, fonts, "Ωmega", true, kGlyphsPerFont);
    ASSERT_TRUE(fb) << fb.error().message();
    ASSERT_EQ(fb->fonts, std::vector<std::string>{"DVLat"});
    EXPECT_EQ(fb->family, "Inter");
    // Codes count from 1 in the order in which the characters first appear in the text.
    const std::pair<char32_t, std::uint8_t> codes[] = {{U'Ω', 1}, {U'm', 2}, {U'e', 3}, {U'g', 4}, {U'a', 5}};
    for (auto [c, code] : codes) EXPECT_EQ(fb->codes.at(c), std::make_pair(std::size_t{0}, code));
    const Dict* f = fonts.get("DVLat")->as_dict();
    EXPECT_EQ(f->name("Name"), "DVLatin");
    EXPECT_EQ(f->int_("LastChar"), 5);
    const Dict desc = *doc.dict(*f->get("FontDescriptor"));
    EXPECT_EQ(desc.name("FontName"), "Inter-SemiBold");
    // 4 is the Symbolic flag of a PDF font descriptor, which fits a font whose codes follow no
    // standard character set.
    EXPECT_EQ(desc.int_("Flags"), 4);
    const std::string cmap = font_key_text(doc, fonts, "DVLat", "ToUnicode");
    EXPECT_NE(cmap.find("5 beginbfchar\n<01> <03A9>\n<02> <006D>\n"), std::string::npos) << cmap;
    EXPECT_EQ(cmap.substr(0, 127).size(), 127u);
    EXPECT_TRUE(cmap.ends_with("endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"));
    // A glyph is named g plus its code in two hexadecimal digits, so code 5 is g05 and code 240 is
    // gF0.
    EXPECT_EQ(font_key_text(doc, fonts, "DVLat", "Encoding"), "<</Type /Encoding/Differences [1 /g01 /g02 /g03 /g04 /g05]>>");
    EXPECT_EQ(font_key_text(doc, fonts, "DVLat", "FontMatrix"), "[0.001 0 0 0.001 0 0]");
    // The second m reuses code 2, and because all codes lie in one font the text stays a single
    // run.
    auto runs = type3_encode(*fb, "Ωmegam");
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0], (Type3Run{"DVLat", {1, 2, 3, 4, 5, 2}, std::nullopt}));
    // The x was not in the text the font was made for, so the encoding refuses altogether instead
    // of leaving it out.
    EXPECT_FALSE(type3_encode(*fb, "Ωx"));
    // Empty text is no refusal: it encodes to a list without runs.
    EXPECT_EQ(type3_encode(*fb, "")->size(), 0u);
}

TEST(Type3Font, ManyCharactersMakeSeveralFontsAndFreeKeys) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    std::string text;
    std::size_t count = 0;
    // The ranges hold 246 characters and the loop stops at 241, one more than a font can take. The
    // Greek capitals are split in two because U+03A2 is not assigned. The last character taken is
    // the digit 4.
    const std::pair<char32_t, char32_t> ranges[] = {{0x41, 0x5A}, {0x61, 0x7A}, {0xC0, 0xFF}, {0x410, 0x44F}, {0x391, 0x3A1}, {0x3A3, 0x3C9}, {0x30, 0x39}};
    for (auto [lo, hi] : ranges)
        for (char32_t c = lo; c <= hi && count < 241; ++c, ++count) dovel_cos::utf8::append(c, text);
    ASSERT_EQ(count, 241u);
    auto doc = open_pdf(page_with("4 0 R").stream(4, "", "").build());
    Dict fonts;
    // The key is taken by something that isn't even a font, and must still not be overwritten, so
    // the new fonts start at DVLat1.
    fonts.set("DVLat", Object::integer(0));
    auto fb = type3_font(doc, fonts, text, false, kGlyphsPerFont);
    ASSERT_TRUE(fb) << fb.error().message();
    EXPECT_EQ(fb->fonts, (std::vector<std::string>{"DVLat1", "DVLat2"}));
    // The first font is filled up to code 240 before the second begins, and the codes start again
    // at 1 there.
    EXPECT_EQ(fonts.get("DVLat1")->as_dict()->int_("LastChar"), 240);
    EXPECT_EQ(fonts.get("DVLat2")->as_dict()->int_("LastChar"), 1);
    EXPECT_EQ(font_key_text(doc, fonts, "DVLat2", "Encoding"), "<</Type /Encoding/Differences [1 /g01]>>");
    EXPECT_NE(font_key_text(doc, fonts, "DVLat1", "Encoding").find("/gF0]"), std::string::npos);
    EXPECT_EQ(fb->widths.size(), 241u);
    auto runs = type3_encode(*fb, text);
    ASSERT_TRUE(runs);
    // A run ends where the font changes: 240 codes in DVLat1, then the one left over as code 1 of
    // DVLat2.
    ASSERT_EQ(runs->size(), 2u);
    EXPECT_EQ((*runs)[1].font, "DVLat2");
    EXPECT_EQ((*runs)[1].bytes, Bytes{1});
}

TEST(Type3Font, VariationSelectorsAndRefusals) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    auto doc = open_pdf(page_with("4 0 R").stream(4, "", "").build());
    Dict fonts;
    // The variation selector gets a glyph of its own with no advance, as code 2, so it stays in
    // the encoded text without taking up room.
    auto fb = type3_font(doc, fonts, "a\uFE0F", false, kGlyphsPerFont);
    ASSERT_TRUE(fb);
    ASSERT_EQ(fb->widths.size(), 2u);
    EXPECT_EQ(fb->widths[1].second, 0);
    auto runs = type3_encode(*fb, "a\uFE0Fa");
    ASSERT_TRUE(runs);
    // The selector stands in a run of its own with character spacing 0, otherwise the line's Tc
    // would move the pen after a glyph of no width. The run after it carries no spacing and so
    // goes back to the line's.
    ASSERT_EQ(runs->size(), 3u);
    EXPECT_EQ((*runs)[1].char_spacing, 0.0);
    EXPECT_EQ((*runs)[1].bytes, Bytes{2});
    EXPECT_FALSE((*runs)[2].char_spacing);
    const std::size_t entries = fonts.size();
    struct Refusal {
        const char* text;
        std::string want;
    };
    // A selector alone leaves nothing visible to draw and counts as empty. The pointed word lacks
    // a face in this build too, yet the points are what gets reported, so that test must come
    // before the search for a face.
    const Refusal refusals[] = {
        {"\uFE0F", kEmptyText},
        {"", kEmptyText},
        {"שלום", kNoHebrewFace},
        {"שָׁלוֹם", kHebrewPoints},
        {"日本", kNoJapaneseFace},
    };
    for (const auto& r : refusals) {
        auto got = type3_font(doc, fonts, r.text, false, kGlyphsPerFont);
        ASSERT_FALSE(got) << r.text;
        EXPECT_EQ(got.error().message(), r.want) << r.text;
    }
    auto thai = type3_font(doc, fonts, "aก", false, kGlyphsPerFont);
    ASSERT_FALSE(thai);
    EXPECT_TRUE(thai.error().message().starts_with(
        "the fallback fonts, which draw letter by letter, can't set Thai (ก, U+0E01); "))
        << thai.error().message();
    // The refusal names the face that would draw the script and how to
    // give it to the paragraph.
    const auto& inter = dovel_fonts::trelk::INTER_REGULAR_FACE;
    // The message can only point to a Thai face that script_face finds, so this part is checked
    // under that condition.
    if (dovel_fonts::trelk::script_face("Thai"))
        EXPECT_NE(no_glyph_for(inter, U'\u0E01').message().find("Dovel's Thai face (Noto Sans Thai) sets it: choose "
                                                                 "\"builtin:thai\" (text_fonts lists it)"),
                  std::string::npos)
            << no_glyph_for(inter, U'\u0E01').message();
    // Scripts that a font import would solve are named with their own face, and the Japanese
    // wording must not slip into their message.
    for (const auto& [c, face] : {std::pair{U'\u0645', "Noto Sans Arabic"}, std::pair{U'\u0928', "Noto Sans Devanagari"}}) {
        const std::string m = no_glyph_for(inter, c).message();
        EXPECT_NE(m.find(face), std::string::npos) << m;
        EXPECT_NE(m.find("with text_font_import"), std::string::npos) << m;
        EXPECT_EQ(m.find("IPAGothic"), std::string::npos) << m;
        EXPECT_EQ(m.find("official release"), std::string::npos) << m;
    }
    EXPECT_EQ(fonts.size(), entries);  // refusals write nothing
    // The space in front is passed over, so the message names the Thai letter and not the blank.
    EXPECT_TRUE(no_fallback_font(" ก").message().starts_with("the paragraph's font has no glyph for ก (U+0E01) and this build"));
    // Where the text holds no character of a script to be named, the Japanese message is the one
    // that remains.
    EXPECT_EQ(no_fallback_font("abc").message(), kNoJapaneseFace);
    EXPECT_EQ(no_fallback_font("a日").message(), kNoJapaneseFace);
}

TEST(Type3Glyph, GreekGetsEvenSideBearingsLatinKeepsItsOwn) {
    const auto& face = dovel_fonts::trelk::INTER_REGULAR_FACE;
    auto alpha = type3_glyph(face, U'Α');
    ASSERT_TRUE(alpha && *alpha);
    auto outline = dovel_fonts::script::glyph_in_face(face, U'Α');
    ASSERT_TRUE(outline);
    ASSERT_GT(outline->advance, outline->x1 - outline->x0);
    // Greek is set by its ink with 0.05 em on either side, so the advance is the ink width plus
    // 0.1. In the procedure the advance comes first, then 0, then the left edge of the ink at 50
    // thousandths.
    EXPECT_NEAR((*alpha)->width, outline->x1 - outline->x0 + 0.1, 1e-12);
    EXPECT_TRUE((*alpha)->procedure.starts_with(fmt::format("{} 0 50 ", pdf_num(1000 * (*alpha)->width))))
        << (*alpha)->procedure.substr(0, 40);
    auto latin = type3_glyph(face, U'A');
    auto a_outline = dovel_fonts::script::glyph_in_face(face, U'A');
    ASSERT_TRUE(latin && *latin && a_outline);
    // Latin takes the face's advance unchanged, which is why this compares exactly and the Greek
    // one within a tolerance.
    EXPECT_EQ((*latin)->width, a_outline->advance);
    EXPECT_TRUE((*latin)->procedure.ends_with("h\nf\n"));
    auto none = type3_glyph(face, U'ก');
    // A character the face lacks is a successful answer holding no glyph, not an error, so a
    // caller can go on to the next face.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// With the build's own faces, Hebrew is drawn from Noto Sans Hebrew (the
// others filling in what it lacks), Japanese from IPAGothic and the
// modifier capitals Inter lacks from Noto Sans; Hebrew points stay refused.
TEST(Type3Font, TheBuildsOwnFacesDrawWhatInterLacks) {
    if (dovel_fonts::trelk::fonts_dir().empty()) GTEST_SKIP() << "this build was given no fonts folder";
    struct Case {
        const char* text;
        const char* family;
        const char* key;
        const char* name;
    };
    // The key tells which set of faces was used and not the language: the modifier capitals are
    // drawn from Noto Sans and still written under DVJp and DVJapanese.
    const Case cases[] = {
        {"\u05E9\u05DC\u05D5\u05DD 1", "Noto Sans Hebrew", "DVHe", "DVHebrew"},
        {"\u65E5\u672C\u8A9E", "IPAGothic", "DVJp", "DVJapanese"},
        {"H\u1D34N\u1D3A", "Noto Sans", "DVJp", "DVJapanese"},
    };
    for (const Case& c : cases) {
        auto doc = open_pdf(page_with("4 0 R").stream(4, "", "").build());
        Dict fonts;
        auto fb = type3_font(doc, fonts, c.text, false, kGlyphsPerFont);
        ASSERT_TRUE(fb) << c.text << ": " << fb.error().message();
        EXPECT_EQ(fb->family, c.family) << c.text;
        ASSERT_EQ(fb->fonts, std::vector<std::string>{c.key}) << c.text;
        EXPECT_EQ(fonts.get(c.key)->as_dict()->name("Name"), c.name) << c.text;
        // The whole text has to encode again, so the space and the digit beside the Hebrew letters
        // must have found a glyph as well.
        EXPECT_TRUE(type3_encode(*fb, c.text)) << c.text;
    }
    auto doc = open_pdf(page_with("4 0 R").stream(4, "", "").build());
    Dict fonts;
    // Having a Hebrew face doesn't help here: the points are refused in this build too, before a
    // font is written.
    auto pointed = type3_font(doc, fonts, "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD", false, kGlyphsPerFont);
    ASSERT_FALSE(pointed);
    EXPECT_EQ(pointed.error().message(), kHebrewPoints);
    EXPECT_TRUE(fonts.empty());
}

TEST(ChooseFont, SourceStandardAndFallback) {
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    auto doc = open_pdf(page_with("4 0 R").stream(4, "", "").build());
    using F = added::types::Family;
    Dict fonts;
    const Metrics helv = font(doc, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
    // The line's own font can show the text, so it is kept under its own key, without a label and
    // without an entry added to fonts.
    auto source = rewrite::choose_font("F1", "hi", "Helvetica", &helv, nullptr, F::Helvetica, false, false, false, fonts);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->name, "F1");
    EXPECT_FALSE(source->label);
    EXPECT_EQ(source->encode("hi")->front(), (Type3Run{"F1", {'h', 'i'}, std::nullopt}));
    EXPECT_FALSE(source->encode("Ω"));
    EXPECT_TRUE(fonts.empty());
    // The second round must find the entry that the first one wrote, so the count stays at one.
    // The tab has no WinAnsi code and is encoded as a space.
    for (int i = 0; i < 2; ++i) {
        auto standard = rewrite::choose_font("F1", "a\tb", "Arial", nullptr, nullptr, F::Helvetica, false, false, false, fonts);
        ASSERT_TRUE(standard);
        EXPECT_EQ(standard->name, "DVEdHelvetica");
        EXPECT_EQ(standard->label, "Helvetica");
        EXPECT_EQ(standard->encode("a\tb")->front().bytes, (Bytes{'a', ' ', 'b'}));
    }
    EXPECT_EQ(fonts.size(), 1u);
    // Family and style make up the key, so this becomes a second entry beside the plain Helvetica.
    auto styled = rewrite::choose_font("F1", "x", "Arial", nullptr, nullptr, F::Times, true, true, true, fonts);
    ASSERT_TRUE(styled);
    EXPECT_EQ(styled->name, "DVEdTimesBoldItalic");
    EXPECT_FALSE(styled->label);
    EXPECT_EQ(fonts.get("DVEdTimesBoldItalic")->as_dict()->name("BaseFont"), "Times-BoldItalic");
    // Neither font has an Omega. The refusal names both of them and leaves fonts at two entries.
    auto refused = rewrite::choose_font("F1", "?Ω", "Arial", nullptr, nullptr, F::Courier, false, true, false, fonts);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "\"?Ω\" has characters neither Arial nor Courier-Oblique can show");
    EXPECT_EQ(fonts.size(), 2u);
    // A fallback without any font in it ends in the Japanese refusal, even for a plain x.
    Type3Fallback empty;
    auto japanese = rewrite::choose_font("F1", "x", "Arial", nullptr, &empty, F::Helvetica, false, false, false, fonts);
    ASSERT_FALSE(japanese);
    EXPECT_EQ(japanese.error().message(), kNoJapaneseFace);
    auto fb = type3_font(doc, fonts, "Ωx", false, kGlyphsPerFont);
    ASSERT_TRUE(fb);
    auto t3 = rewrite::choose_font("F1", "Ωx", "Arial", nullptr, &*fb, F::Helvetica, false, false, false, fonts);
    ASSERT_TRUE(t3);
    EXPECT_EQ(t3->name, "DVLat");
    EXPECT_EQ(t3->label, "Inter Type3");
    // The codes come from the text the font was made for, where Ω was 1 and x was 2, whatever
    // order the characters have now.
    EXPECT_EQ(t3->encode("xΩ")->front().bytes, (Bytes{2, 1}));
}

TEST(SourceFont, EncodesUnlessAStyleIsAsked) {
    auto doc = open_pdf(page_with("4 0 R").stream(4, "", "").object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>").build());
    Dict fonts;
    fonts.set("F1", Object::reference(5, 0));
    fonts.set("Bad", Object::integer(3));
    const auto f = rewrite::source_font(doc, fonts, "F1", false, "hello world", false, false);
    ASSERT_TRUE(f.metrics);
    EXPECT_TRUE(f.encodes);
    EXPECT_DOUBLE_EQ(f.space, 0.278);
    EXPECT_FALSE(rewrite::source_font(doc, fonts, "F1", false, "Ωmega", false, false).encodes);
    // The font could show the text, but asking for bold or italic rules it out, since it only has
    // its own style.
    EXPECT_FALSE(rewrite::source_font(doc, fonts, "F1", false, "hello", true, false).encodes);
    EXPECT_FALSE(rewrite::source_font(doc, fonts, "F1", false, "hello", false, true).encodes);
    // A key that leads to a number and a key that isn't there end alike: no metrics, nothing
    // encodes, and the default space.
    for (const char* name : {"Bad", "Missing"}) {
        const auto none = rewrite::source_font(doc, fonts, name, false, "hello", false, false);
        EXPECT_FALSE(none.metrics);
        EXPECT_FALSE(none.encodes);
        EXPECT_DOUBLE_EQ(none.space, kDefaultSpace);
    }
}

}  // namespace
}  // namespace dovel_edit::text::fallback

namespace dovel_edit::text::fallback {
namespace {

// The least that passes for one of the program's own fallback fonts: subtype and /Name mark it as
// such, and it has no glyphs.
constexpr const char* kLatin = "<</Type /Font /Subtype /Type3 /Name /DVLatin /CharProcs <<>> /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1 1] /Encoding <</Differences []>> /FirstChar 1 /LastChar 1 /Widths [0]>>";

// Lays down catalog, page tree and a single page as objects 1 to 3. The caller must add object 4
// as the content and whatever the resources refer to. The resources text is inserted as it stands,
// so it can be a dictionary or a reference.
PdfBuilder page_resources(std::string_view resources) {
    PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, std::string("<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources ") +
                       std::string(resources) + ">>");
    return b;
}

// The /Font keys of the page object's own /Resources, in order.
std::string font_keys(const Document& doc) {
    // Reads object 3 itself and follows no reference, so a case can tell a dictionary written into
    // the page from one still shared through a reference.
    auto page = doc.resolve(Object::reference(3, 0));
    const Object* res = page->as_dict()->get("Resources");
    if (res->as_ref()) return "indirect resources";
    const Object* fonts = res->as_dict()->get("Font");
    if (fonts->as_ref()) return "indirect fonts";
    std::string keys;
    for (const auto& [key, value] : *fonts->as_dict()) keys += (keys.empty() ? "" : " ") + key;
    return keys;
}

TEST(DropUnusedFallbackFonts, OnlyFontsNothingSelects) {
    const std::string latin(kLatin);
    const std::string thai = std::string(kLatin).replace(std::string(kLatin).find("DVLatin"), 7, "DVThai");
    struct Case {
        const char* name;
        PdfBuilder pdf;
        const char* want;
    };
    std::vector<Case> cases;
    // DVLat1 goes because no Tf selects it. F1 isn't selected either, but it is not a fallback
    // font and stays.
    cases.push_back({"selected one stays",
                     page_resources("<</Font <</DVLat 5 0 R /DVLat1 6 0 R /F1 7 0 R>>>>")
                         .stream(4, "", "BT /DVLat 12 Tf (a) Tj ET")
                         .object(5, latin).object(6, latin).object(7, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>"),
                     "DVLat F1"});
    // Form 8 has no resources and looks its fonts up in the page's, so it keeps DVLat1. Form 9 has
    // its own, though empty, so the DVLat it selects is not the page's font and that one goes.
    cases.push_back({"forms with and without resources",
                     page_resources("<</Font <</DVLat 5 0 R /DVLat1 6 0 R>> /XObject <</A 8 0 R /B 9 0 R>>>>")
                         .stream(4, "", "/A Do /B Do")
                         .object(5, latin).object(6, latin)
                         .stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "BT /DVLat1 9 Tf ET")
                         .stream(9, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources <<>>", "BT /DVLat 9 Tf ET"),
                     "DVLat1"});
    // The page content is empty here. The font is selected only inside a glyph procedure of T3,
    // which has no resources of its own and so relies on the page's.
    cases.push_back({"glyph procedure of another Type 3 font",
                     page_resources("<</Font <</DVLat 5 0 R /T3 10 0 R>>>>")
                         .stream(4, "", "")
                         .object(5, latin)
                         .object(10, "<</Type /Font /Subtype /Type3 /CharProcs <</g 11 0 R>> /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 1 1] /Encoding <</Differences []>> /FirstChar 1 /LastChar 1 /Widths [0]>>")
                         .stream(11, "", "0 0 d0 BT /DVLat 1 Tf ET"),
                     "DVLat T3"});
    cases.push_back({"standard fonts never go, shaped Thai ones do",
                     page_resources("<</Font <</DVEdHelvetica 7 0 R /DVThai 5 0 R>>>>")
                         .stream(4, "", "").object(5, thai).object(7, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>"),
                     "DVEdHelvetica"});
    // Object 12 could be used by other pages, so it isn't edited: the page gets a direct
    // dictionary without the unused font.
    cases.push_back({"indirect fonts become direct", page_resources("<</Font 12 0 R>>").stream(4, "", "").object(12, "<</DVLat 5 0 R /F 7 0 R>>").object(5, latin).object(7, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>"), "F"});
    cases.push_back({"indirect fonts untouched when nothing goes", page_resources("<</Font 12 0 R>>").stream(4, "", "BT /DVLat 1 Tf ET").object(12, "<</DVLat 5 0 R>>").object(5, latin), "indirect fonts"});
    // DVLat is unused here too, but the resources are not in the page object itself, so nothing is
    // removed.
    cases.push_back({"indirect resources left alone", page_resources("13 0 R").stream(4, "", "").object(13, "<</Font <</DVLat 5 0 R>>>>").object(5, latin), "indirect resources"});
    // Content that can't be decoded might select the font, so the font has to stay. The same goes
    // for content that is a number in the next case.
    cases.push_back({"unreadable content left alone", page_resources("<</Font <</DVLat 5 0 R>>>>").stream(4, "/Filter /NoSuchFilter", "x").object(5, latin), "DVLat"});
    cases.push_back({"content that is not a stream left alone", page_resources("<</Font <</DVLat 5 0 R>>>>").object(4, "42").object(5, latin), "DVLat"});
    for (auto& c : cases) {
        Document doc = open_pdf(c.pdf.build());
        drop_unused_fallback_fonts(doc, 0);
        EXPECT_EQ(font_keys(doc), c.want) << c.name;
    }
    Document doc = open_pdf(cases[0].pdf.build());
    // Page 0 of this document would lose DVLat1, so finding it still there shows that an index
    // past the end changes nothing.
    drop_unused_fallback_fonts(doc, 5);  // no such page: nothing happens
    EXPECT_EQ(font_keys(doc), "DVLat DVLat1 F1");
}

}  // namespace
}  // namespace dovel_edit::text::fallback
