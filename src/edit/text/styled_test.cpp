/*
 * Checks how replacement text for a PDF paragraph is styled, given fonts, shaped and wrapped into
 * rows. The tests build small PDFs, read their first text line with the text model and pass it
 * along the same path: range styles cut the text into runs, preparation gives the characters their
 * fonts, shaping places glyphs, and measuring feeds the row wrapping. The helper prepare_on joins
 * the first stages, so later tests can begin from prepared characters. Font dictionaries and
 * metrics travel as a pair, because preparation may add fonts to both. Tests that need an
 * installed font or command line tool skip when it is absent, and otherwise compare with hb-shape
 * or pdftotext as an independent reference.
 */
#include "edit/text/styled.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "edit/linebreak.h"
#include "edit/text/fallback.h"
#include "edit/text/test_pages.h"
#include "fonts/embedding.h"
#include "fonts/pdf/thai/thai_fixture.h"
#include "testing/corpus.h"
#include "fonts/without_own_faces.h"

namespace dovel_edit::text::regions::styled {
namespace {

using dovel_cos::object::Object;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::text_page;

// Lets assertions compare the full wording of an error, which these tests treat as part of the
// behaviour.
std::string styled_message(const EditError& e) { return e.message(); }

// A line of the given font as the text model reads it from a page.
TextLine page_line(const Document& doc) {
    // The page must show at least one line of text. The first line is returned by value, so it
    // outlives the list it came from.
    auto lines = lines::text_lines(doc, 0);
    EXPECT_TRUE(lines && !lines->empty());
    return lines->front();
}

// F1 comes from text_page's default resources. It is a Helvetica with no complete program, which
// the shaping messages further down rely on.
Document hello_page() { return open_pdf(text_page("BT /F1 12 Tf 20 200 Td (Hello world) Tj ET").build()); }

// ---- range styles ----

TEST(StyledRanges, CutsRunsAtRangeBoundaries) {
    Document doc = hello_page();
    const TextLine line = page_line(doc);
    const std::vector<TextLine> lines{line};
    // Spans are half-open byte ranges followed by a line index. Index 0 is the source line, and
    // the style lines are appended after it.
    struct Case {
        const char* name;
        std::vector<Span> runs;
        std::vector<RangeStyle> ranges;
        std::vector<Span> want;  // line index 1 and up are style lines
    };
    RangeStyle r38;
    r38.start = 3, r38.end = 8, r38.size = 20;
    // Starts before a run that begins at byte 2, so the range has to be clipped to 2-4 and must
    // not pull in bytes 0 and 1.
    RangeStyle before;
    before.start = 0, before.end = 4, before.size = 20;
    // Ends exactly where the run ends, so no empty piece may be left behind at 10-10.
    RangeStyle to_end;
    to_end.start = 6, to_end.end = 10, to_end.size = 20;
    // The first case also shows that an empty run, 10-10, is dropped even when there are no
    // ranges. In the last case the range touches only the second run, so 0-5 passes through uncut
    // while 5-10 splits at 6.
    const Case cases[] = {
        {"no ranges", {{0, 10, 0}, {10, 10, 0}}, {}, {{0, 10, 0}}},
        {"inside", {{0, 10, 0}}, {r38}, {{0, 3, 0}, {3, 8, 1}, {8, 10, 0}}},
        {"starts before the run", {{2, 10, 0}}, {before}, {{2, 4, 1}, {4, 10, 0}}},
        {"ends at the run's end", {{0, 10, 0}}, {to_end}, {{0, 6, 0}, {6, 10, 1}}},
        {"two runs, two style lines", {{0, 5, 0}, {5, 10, 0}}, {to_end}, {{0, 5, 0}, {5, 6, 0}, {6, 10, 1}}},
    };
    for (const Case& c : cases) {
        auto out = apply_range_styles(line, lines, c.runs, c.ranges, BlockStyle{});
        EXPECT_EQ(out.runs, c.want) << c.name;
    }
    // One range over two source runs yields two style lines, not a shared one, because a style
    // line is derived from the run it covers. That makes three lines in all, the source plus two,
    // and two entries in range_styles.
    RangeStyle whole;
    whole.start = 0, whole.end = 10, whole.size = 9;
    auto two = apply_range_styles(line, lines, {{0, 5, 0}, {5, 10, 0}}, std::vector<RangeStyle>{whole}, BlockStyle{});
    ASSERT_EQ(two.lines.size(), 3u);
    EXPECT_EQ(two.runs, (std::vector<Span>{{0, 5, 1}, {5, 10, 2}}));
    EXPECT_EQ(two.range_styles.size(), 2u);
}

TEST(StyledRanges, StyleLinesTakeTheRequestedFormatting) {
    Document doc = hello_page();
    TextLine line = page_line(doc);
    const std::vector<TextLine> lines{line};
    // Applies one range over bytes 0 to 5 and returns the style line made for it, which is the
    // last of two. It captures line by reference, so a later change to line.scale takes effect in
    // the next call. Any start and end set by the caller are overwritten.
    auto one = [&](RangeStyle r, BlockStyle style = {}) {
        r.start = 0, r.end = 5;
        auto out = apply_range_styles(line, std::vector<TextLine>{line}, {{0, 5, 0}}, std::vector<RangeStyle>{r}, style);
        EXPECT_EQ(out.lines.size(), 2u);
        return out.lines.back();
    };
    struct FontCase {
        const char* family;
        bool bold, italic;
        const char* resource;
        const char* base;
    };
    // The resource name is DVRange followed by the base font name without its hyphen, so Times
    // with neither flag becomes DVRangeTimesRoman and not DVRangeTimes. Helvetica and Courier
    // slant as Oblique, Times as Italic.
    const FontCase fonts[] = {
        {"Times", true, true, "DVRangeTimesBoldItalic", "Times-BoldItalic"},
        {"Courier", false, false, "DVRangeCourier", "Courier"},
        {"Helvetica", true, false, "DVRangeHelveticaBold", "Helvetica-Bold"},
        {"Helvetica", false, true, "DVRangeHelveticaOblique", "Helvetica-Oblique"},
        {"Times", false, false, "DVRangeTimesRoman", "Times-Roman"},
    };
    for (const FontCase& f : fonts) {
        RangeStyle r;
        r.standard_font = RangeStyle::StandardFont{f.family, f.bold, f.italic};
        const TextLine l = one(r);
        EXPECT_EQ(l.font, f.resource);
        EXPECT_EQ(l.font_name, f.base);
        EXPECT_EQ(l.bold, f.bold);
        EXPECT_EQ(l.italic, f.italic);
    }
    struct ScaleCase {
        double percent, factor;
    };
    // The request is a percentage and the stored value a factor, held between 0.1 and 10. So 150
    // gives 1.5, while 5 would give 0.05 and is raised to 0.1, and 2000 would give 20 and is
    // lowered to 10.
    for (ScaleCase s : {ScaleCase{5, 0.1}, ScaleCase{2000, 10}, ScaleCase{150, 1.5}}) {
        RangeStyle r;
        r.h_scale = s.percent;
        EXPECT_DOUBLE_EQ(one(r).state.h_scale, s.factor) << s.percent;
    }
    {
        RangeStyle r;
        r.char_spacing = 2;
        // Spacing is divided by the line's scale. A scale of zero is replaced by a tiny floor
        // instead of dividing by zero: 2 / 0.000001 = 2000000. With scale 2 the same request gives
        // 2 / 2 = 1.
        line.scale = 0;
        EXPECT_DOUBLE_EQ(one(r).state.char_spacing, 2000000);
        line.scale = 2;
        EXPECT_DOUBLE_EQ(one(r).state.char_spacing, 1);
    }
    {
        // With both a standard font and a resource given, the resource decides which font entry is
        // used, while the font name still comes from the standard font.
        RangeStyle r;
        r.standard_font = RangeStyle::StandardFont{"Times", false, false};
        r.font_resource = "F9";
        const TextLine l = one(r);
        EXPECT_EQ(l.font, "F9");
        EXPECT_EQ(l.font_name, "Times-Roman");
    }
    {
        // A colour replaces the paint operators with a single rg, so nothing inherited from the
        // source line is left in front of it. The underline is recorded under the style line's
        // index, here 1, and not under the source line's.
        RangeStyle r;
        r.colour = std::array<double, 3>{1, 0, 0.5};
        r.underline = true;
        r.start = 0, r.end = 5;
        auto out = apply_range_styles(line, lines, {{0, 5, 0}}, std::vector<RangeStyle>{r}, BlockStyle{});
        ASSERT_EQ(out.lines.back().paint_ops.size(), 1u);
        EXPECT_EQ(out.lines.back().paint_ops[0].operator_, "rg");
        EXPECT_EQ(out.underlines.at(1), true);
    }
    // A bold-only request on an italic serif line keeps the family and slant.
    TextLine serif = line;
    // The subset prefix and the PS and MT parts of the name must not hide that this is a Times
    // face.
    serif.font_name = "ABCDEF+TimesNewRomanPS-ItalicMT";
    serif.italic = true;
    const std::vector<TextLine> serif_lines{serif};
    // Bold set to false is still a request, different from leaving it unset, so it also makes a
    // style line. No ranges are passed: the block style alone restyles the whole run.
    for (bool bold : {true, false}) {
        BlockStyle style;
        style.bold = bold;
        auto out = apply_range_styles(serif, serif_lines, {{0, 5, 0}}, {}, style);
        ASSERT_EQ(out.lines.size(), 2u);
        EXPECT_EQ(out.lines.back().font, bold ? "DVRangeTimesBoldItalic" : "DVRangeTimesItalic");
    }
}

TEST(StyledRanges, RangeValidation) {
    // The text is 7 bytes long: a and b at 0 and 1, the Thai letter at 2 to 4, c and d at 5 and 6.
    // Valid cut points are therefore 0, 1, 2, 5, 6 and 7.
    const std::string text = "ab\u0E01cd";  // the Thai letter is bytes 2-4
    auto r = [](std::size_t s, std::size_t e) {
        RangeStyle x;
        x.start = s, x.end = e;
        return x;
    };
    struct Case {
        const char* name;
        std::vector<RangeStyle> ranges;
        bool ok;
    };
    // The offsets of this range are fine; only its size is not a number, so the refusal has to
    // come from checking the values.
    RangeStyle nan = r(0, 1);
    nan.size = std::nan("");
    // Ranges that touch are allowed, as 0-2 followed by 2-5. A range to byte 3 would split the
    // Thai letter, and one to byte 8 passes the end at 7. Order matters: ranges that do not
    // overlap are still refused when listed backwards.
    const Case cases[] = {
        {"none", {}, true},
        {"ascending", {r(0, 2), r(2, 5), r(5, 7)}, true},
        {"inside a character", {r(0, 3)}, false},
        {"overlapping", {r(0, 2), r(1, 5)}, false},
        {"out of order", {r(5, 7), r(0, 2)}, false},
        {"empty", {r(2, 2)}, false},
        {"past the end", {r(5, 8)}, false},
        {"not finite", {nan}, false},
        {"too many", std::vector<RangeStyle>(kMaxRanges + 1, r(0, 1)), false},
    };
    for (const Case& c : cases) {
        auto v = validate_ranges(text, c.ranges);
        EXPECT_EQ(v.has_value(), c.ok) << c.name;
        if (!v) {
            // The refusals share one message, so callers can't learn from it which rule was
            // broken.
            EXPECT_EQ(styled_message(v.error()), kBadRanges) << c.name;
        }
    }
    // Exactly kMaxRanges adjacent one-byte ranges must pass, which fixes the limit as inclusive.
    // The text is just as long, so the last range ends at its final byte.
    std::vector<RangeStyle> many;
    for (std::size_t i = 0; i < kMaxRanges; ++i) many.push_back(r(i, i + 1));
    EXPECT_TRUE(validate_ranges(std::string(kMaxRanges, 'x'), many));
}

TEST(StyledRanges, PageFontMetrics) {
    // 300 fonts, the paragraph's own at entry 280.
    std::string fonts = "<<";
    // The 300 names refer to the same font object, which keeps the file small; what counts here is
    // the number of entries, not of fonts.
    for (int i = 0; i < 300; ++i) fonts += fmt::format("/F{} 5 0 R ", i);
    fonts += ">>";
    Document doc = open_pdf(text_page("BT /F280 12 Tf 20 200 Td (Hi) Tj ET", "<</Font " + fonts + ">>").build());
    auto page = lines::page_dict(doc, 0);
    ASSERT_TRUE(page);
    const Dict* resources = page->dict.get("Resources")->as_dict();
    TextLine line = page_line(doc);
    ASSERT_EQ(line.font, "F280");
    RangeStyle r;
    r.start = 0, r.end = 2;
    r.standard_font = RangeStyle::StandardFont{"Courier", true, false};
    auto ranged = apply_range_styles(line, std::vector<TextLine>{line}, {{0, 2, 0}}, std::vector<RangeStyle>{r}, {});
    // Indices into the lines given to page_font_metrics that belong to the paragraph itself. Index
    // 0 is the source line, whose font must be measured whatever its place in the dictionary.
    const std::size_t own[] = {0};
    auto pf = page_font_metrics(doc, *resources, own, ranged.lines);
    // Of 300 entries only part is measured, so a page with a huge font list stays cheap. F280 lies
    // beyond where a plain front-to-back cut would stop and still has to be there, since the
    // paragraph can't be laid out without it.
    EXPECT_EQ(pf.metrics.size(), 257u);
    EXPECT_TRUE(pf.metrics.contains("F280"));
    // The style line names a font the page never had, so a dictionary for it must have been added
    // to the returned fonts.
    ASSERT_NE(pf.fonts.get("DVRangeCourierBold"), nullptr);
    EXPECT_EQ(pf.fonts.get("DVRangeCourierBold")->as_dict()->name("BaseFont"), "Courier-Bold");

    // /Font given as a reference to a stream.
    auto b = text_page("BT /F1 12 Tf 20 200 Td (Hi) Tj ET", "<</Font 7 0 R>>");
    // The entries of the stream's own dictionary serve as the font dictionary; its data is empty
    // and plays no part.
    b.stream(7, "/F1 5 0 R", "");
    Document sdoc = open_pdf(b.build());
    auto spage = lines::page_dict(sdoc, 0);
    auto spf = page_font_metrics(sdoc, *spage->dict.get("Resources")->as_dict(), {}, std::vector<TextLine>{});
    EXPECT_TRUE(spf.metrics.contains("F1"));
}

// ---- character preparation ----

struct Prepared {
    // The fonts are kept next to the result because preparation can add entries to them, and the
    // tests look at both afterwards.
    std::expected<PreparedText, EditError> result;
    PageFonts fonts;
};

Prepared prepare_on(Document& doc, const TextLine& line, std::string_view text, BlockStyle style = {},
                    std::size_t glyphs_per_font = 240, Dict* fonts_in = nullptr) {
    // Runs the stages in the order they depend on each other: fonts and metrics of the page, then
    // the styled runs and lines, then the preparation. A caller whose fonts are not in the page's
    // resources passes its own dictionary in fonts_in.
    auto page = lines::page_dict(doc, 0);
    const Dict* resources = page->dict.get("Resources")->as_dict();
    // The result starts as an error only because it needs some value until prepare overwrites it.
    Prepared out{std::unexpected(EditError::message("")), {}};
    std::vector<TextLine> lines{line};
    const std::size_t own[] = {0};
    out.fonts = page_font_metrics(doc, *resources, own, lines);
    if (fonts_in) {
        // Metrics are cleared and rebuilt whenever the dictionary is swapped, so that no entry
        // describes a font that is gone. Entries that don't resolve to a dictionary get no
        // metrics.
        out.fonts.fonts = *fonts_in;
        out.fonts.metrics.clear();
        for (const auto& [k, v] : *fonts_in)
            if (auto d = doc.resolve(v); d && d->as_dict()) out.fonts.metrics.emplace(k, Metrics::from_dict(doc, *d->as_dict()));
    }
    auto ranged = apply_range_styles(line, lines, {{0, text.size(), 0}}, style.ranges, style);
    // Fonts and metrics from out go in here and additions made by the preparation show up there,
    // which is how tests see new fonts. The braces fill members by position, so the order has to
    // follow the declaration.
    CharacterPreparation prep{std::move(ranged.runs), doc,        line,     ranged.lines,         text,
                              style,                  ranged.range_styles, out.fonts.fonts, out.fonts.metrics,
                              glyphs_per_font};
    out.result = CharacterPreparation::prepare(std::move(prep));
    return out;
}

TEST(StyledPrepare, OwnFontAndRowBreaks) {
    Document doc = hello_page();
    const TextLine line = page_line(doc);
    auto p = prepare_on(doc, line, "Hello there");
    ASSERT_TRUE(p.result) << styled_message(p.result.error());
    // A font that already shows the text must be kept, with no added entry: the dictionary still
    // has just F1.
    for (const auto& c : p.result->characters) EXPECT_EQ(c.font, "F1");
    EXPECT_FALSE(p.result->font_used);
    EXPECT_EQ(p.fonts.fonts.len(), 1u);

    struct Case {
        const char* text;
        std::u32string want;
    };
    // CR LF stays as two characters, while a lone CR, U+2028, vertical tab and form feed each turn
    // into one line feed. Vertical tab and form feed in a row therefore give two. The last literal
    // is split because a hex escape would otherwise take in the letter b as another digit.
    const Case cases[] = {
        {"a\r\nb", U"a\r\nb"},
        {"a\rb", U"a\nb"},
        {"a\u2028b", U"a\nb"},
        {"a\x0b\x0c" "b", U"a\n\nb"},
    };
    for (const Case& c : cases) {
        BlockStyle style;
        style.font_resource = "F1";
        auto q = prepare_on(doc, line, c.text, style);
        ASSERT_TRUE(q.result) << c.text;
        std::u32string got;
        for (const auto& pc : q.result->characters) {
            got.push_back(pc.c);
            // Break characters carry the chosen font as well, so a row break doesn't interrupt a
            // run with a missing font name.
            EXPECT_EQ(pc.font, "F1");
        }
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(StyledPrepare, Refusals) {
    // Has to stay in scope until the test ends, since the first message below depends on the
    // bundled faces being absent.
    const dovel_fonts::WithoutOwnFaces without;  // a build without Dovel's own faces
    Document doc = hello_page();
    const TextLine line = page_line(doc);
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> font;
        std::string want;
    };
    // The message names the first character the font can't show. In the last case this is U+0061
    // and not the line feed before it, so breaks are not looked up in the font.
    const Case cases[] = {
        {"the bundled Thai choice", "x", "builtin:thai",
         "the bundled Thai font (builtin:thai) is not in this build, which has no trelk-fonts Thai face; load a "
         "complete Thai font or choose one the page lists"},
        {"a chosen font without the character", "a\u0E01", "F1", "the selected font resource F1 cannot show U+0E01"},
        {"a chosen font the page lacks", "\na", "F7", "the selected font resource F7 cannot show U+0061"},
    };
    for (const Case& c : cases) {
        BlockStyle style;
        style.font_resource = c.font;
        auto p = prepare_on(doc, line, c.text, style);
        ASSERT_FALSE(p.result) << c.name;
        EXPECT_EQ(styled_message(p.result.error()), c.want) << c.name;
    }
    // A page font literally named builtin:thai is the page's own.
    Document named = open_pdf(text_page("BT /F1 12 Tf 20 200 Td (Hi) Tj ET",
                                        "<</Font <</F1 5 0 R /builtin#3Athai 5 0 R>>>>")
                                  .build());
    // In a PDF name #3A stands for a colon, so the second font key reads builtin:thai. The page's
    // own entry is looked up before the bundled choice; otherwise this would end in the refusal
    // tested above, because the bundled faces are still switched off.
    BlockStyle style;
    style.font_resource = "builtin:thai";
    auto p = prepare_on(named, page_line(named), "Hi", style);
    ASSERT_TRUE(p.result) << styled_message(p.result.error());
    EXPECT_EQ(p.result->characters[0].font, "builtin:thai");
}

TEST(StyledPrepare, StandardAndFallbackFonts) {
    // A subset that shows only capital letters.
    auto b = text_page("BT /F1 12 Tf 20 200 Td (HI) Tj ET");
    // One width for each code from 65 to 90, matching FirstChar and LastChar. Characters outside A
    // to Z then count as not shown by the font.
    std::string widths = "[";
    for (int i = 0; i < 26; ++i) widths += "600 ";
    widths += "]";
    b.object(5, "<</Type /Font /Subtype /TrueType /BaseFont /ABCDEF+ArialMT /FirstChar 65 /LastChar 90 /Widths " +
                    widths + " /Encoding /WinAnsiEncoding>>");
    Document doc = open_pdf(b.build());
    TextLine line = page_line(doc);
    struct Case {
        const char* font_name;
        bool bold, italic;
        const char* want;
    };
    // The family of the replacement font is taken from the font name, its weight and slant from
    // the flags of the line. The subset prefix has no influence.
    const Case cases[] = {
        {"ABCDEF+ArialMT", false, false, "DVEdHelvetica"},
        {"ABCDEF+TimesNewRoman-Bold", true, false, "DVEdTimesBold"},
        {"ABCDEF+CourierNew-Italic", false, true, "DVEdCourierOblique"},
    };
    for (const Case& c : cases) {
        TextLine l = line;
        l.font_name = c.font_name;
        l.bold = c.bold;
        l.italic = c.italic;
        auto p = prepare_on(doc, l, "H\u00E9\tI");
        ASSERT_TRUE(p.result) << styled_message(p.result.error());
        const auto& chars = p.result->characters;
        ASSERT_EQ(chars.size(), 4u);
        EXPECT_EQ(chars[0].font, "F1");
        EXPECT_EQ(chars[1].font, c.want) << c.font_name;
        EXPECT_EQ(chars[2].font, c.want) << c.font_name;
        EXPECT_EQ(chars[3].font, "F1");
        // The replacement font must be in the dictionary and in the metrics, or the characters
        // given to it could be neither drawn nor measured.
        ASSERT_NE(p.fonts.fonts.get(c.want), nullptr);
        EXPECT_TRUE(p.fonts.metrics.contains(c.want));
    }

    // Cyrillic no standard font shows: one fallback glyph for a letter
    // repeated 1,000 times.
    std::string repeated;
    // Two distinct letters in 1001 characters, far below the default of 240 glyphs per font. A
    // glyph made per character instead of per distinct letter would need more than one font, and
    // the check that all share one name would fail.
    for (int i = 0; i < 1000; ++i) repeated += "\u0416";
    auto p = prepare_on(doc, line, repeated + "\u0436");
    ASSERT_TRUE(p.result) << styled_message(p.result.error());
    ASSERT_EQ(p.result->characters.size(), 1001u);
    const std::string t3 = p.result->characters[0].font;
    EXPECT_FALSE(t3.empty());
    for (const auto& c : p.result->characters) EXPECT_EQ(c.font, t3);
    ASSERT_NE(p.fonts.fonts.get(t3), nullptr);
    EXPECT_EQ(p.fonts.fonts.get(t3)->as_dict()->name("Subtype"), "Type3");
    EXPECT_TRUE(p.result->font_used);
    EXPECT_TRUE(p.fonts.metrics.contains(t3));

    // The glyph limit: glyphs per font 0 acts as 1, so 64 glyphs at most.
    std::string many;
    // 65 distinct letters, U+0410 to U+0450, one more than the limit allows.
    for (char32_t c = 0x0410; c < 0x0410 + 65; ++c) many += fallback::utf8_of(std::u32string(1, c));
    // The last argument asks for zero glyphs per font, which is treated as one. Each letter then
    // needs a font of its own, and the 65th is refused.
    auto over = prepare_on(doc, line, many, {}, 0);
    ASSERT_FALSE(over.result);
    EXPECT_EQ(styled_message(over.result.error()),
              "the replacement needs more than 64 fallback glyphs; edit a smaller paragraph or load a complete font");
    // Each of these letters takes two bytes in UTF-8, so 128 bytes are the first 64 letters, and
    // exactly 64 still fits.
    auto fits = prepare_on(doc, line, many.substr(0, 64 * 2), {}, 0);
    EXPECT_TRUE(fits.result) << styled_message(fits.result.error());
}

TEST(StyledPrepare, FontStyleAndProgramCandidates) {
    auto b = text_page("BT /F1 12 Tf 20 200 Td (Hi) Tj ET");
    // Both fonts are called Plain, so the name gives no hint and only the descriptor's ItalicAngle
    // can decide.
    b.object(6, "<</Type /Font /Subtype /TrueType /BaseFont /Plain /FontDescriptor 7 0 R>>")
        .object(7, "<</Type /FontDescriptor /ItalicAngle -12>>")
        .object(8, "<</Type /Font /Subtype /TrueType /BaseFont /Plain /FontDescriptor 9 0 R>>")
        .object(9, "<</Type /FontDescriptor /ItalicAngle 0.05>>");
    Document doc = open_pdf(b.build());
    auto font = [&](std::uint32_t n) { return *doc.resolve(Object::reference(n, 0))->as_dict(); };
    const Dict slanted = font(6), upright = font(8);
    // An angle of -12 counts as slanted, one of 0.05 does not. Testing for a non-zero angle would
    // wrongly turn upright fonts with rounding noise into italics.
    EXPECT_TRUE(FontStyle::of(doc, slanted, Metrics::from_dict(doc, slanted)).italic);
    EXPECT_FALSE(FontStyle::of(doc, upright, Metrics::from_dict(doc, upright)).italic);

    Dict fonts;
    // 300 upright entries and one slanted entry make 301 in total, yet only 129 are returned: the
    // search is bounded, so its cost doesn't grow with the page's font list.
    for (int i = 0; i < 300; ++i) fonts.set(fmt::format("P{}", i), Object::reference(8, 0));
    fonts.set("S", Object::reference(6, 0));
    EXPECT_EQ(program_candidates(doc, fonts, "P0", upright, "Plain").size(), 129u);
}

// ---- complete programs: preparation and shaping against hb-shape ----

struct PeerShaped {
    // Values are in the font's design units, as hb-shape prints them. Offsets stay zero when its
    // output leaves them out.
    std::uint32_t glyph = 0;
    long dx = 0, dy = 0, advance = 0;
};

// Writes one text per line, runs hb-shape on the file and parses one line of output per text, so
// results and texts share their indices. If the command fails the result is empty, which the
// caller catches by comparing sizes.
std::vector<std::vector<PeerShaped>> hb_shape_lines(const std::string& font, const std::vector<std::string>& texts) {
    const dovel_testing::TempDir dir;  // of this process: test programs run side by side
    const std::string in = (dir / "styled_words.txt").string(), out = (dir / "styled_peer.txt").string();
    {
        std::ofstream f(in);
        for (const auto& w : texts) f << w << "\n";
    }
    const std::string cmd =
        "hb-shape --no-glyph-names --text-file='" + in + "' '" + font + "' > '" + out + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream f(out);
    std::vector<std::vector<PeerShaped>> lines;
    std::string line;
    while (std::getline(f, line)) {
        std::vector<PeerShaped> glyphs;
        // An output line is enclosed in brackets, with glyphs separated by bars. The first and
        // last characters are cut off before splitting.
        std::stringstream items(line.substr(1, line.size() - 2));
        std::string item;
        while (std::getline(items, item, '|')) {
            PeerShaped g;
            char sep = 0;
            std::uint32_t cluster = 0;
            // An item such as 36=0@10,-5+600 reads as glyph 36, cluster 0, offsets 10 and -5,
            // advance 600. The cluster is read only to get past it.
            std::stringstream is(item);
            is >> g.glyph >> sep >> cluster;
            // The offset part is optional, so the separator read here decides what follows: an at
            // sign brings two numbers with a comma between them, a plus sign the advance.
            while (is >> sep) {
                if (sep == '@') is >> g.dx >> sep >> g.dy;
                else if (sep == '+') is >> g.advance;
            }
            glyphs.push_back(g);
        }
        lines.push_back(std::move(glyphs));
    }
    return lines;
}

// Finds the head table in the font's table directory and reads its units per em. The directory
// starts at byte 12 with 16 bytes per record, the table count is at byte 4, and a record keeps the
// table's offset at its byte 8. Reads past the end give 0, and so does a font without a head
// table.
double styled_units_per_em(const std::vector<std::uint8_t>& p) {
    auto u16 = [&](std::size_t o) { return o + 2 <= p.size() ? (p[o] << 8 | p[o + 1]) : 0; };
    auto u32 = [&](std::size_t o) { return static_cast<std::size_t>(u16(o)) << 16 | u16(o + 2); };
    for (std::size_t i = 0, n = u16(4); i < n; ++i) {
        const std::size_t rec = 12 + 16 * i;
        if (p.size() >= rec + 16 && std::equal(p.begin() + rec, p.begin() + rec + 4, "head"))
            return u16(u32(rec + 8) + 18);
    }
    return 0;
}

struct ScriptFace {
    // The package name only appears in the note printed when the font file isn't there.
    const char* path;
    const char* package;
    std::vector<std::string> texts;
};

const std::vector<ScriptFace>& script_faces() {
    // The texts mix scripts that need contextual shaping with ones that don't, so the test below
    // goes through both results of shape_source.
    static const std::vector<ScriptFace> faces = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
         "fonts-dejavu-core",
         {"Hello world", "Привет мир", "Γειά σου", "مرحبا بالعالم", "שלום עולם", "A\u0301\u0323 e\u0300"}},
        {"/usr/share/fonts/truetype/tlwg/Loma.ttf", "fonts-thai-tlwg", {"สวัสดีครับ", "น้ำใจ", "ภาษาไทย"}},
        {"/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf",
         "fonts-lohit-deva",
         {"नमस्ते दुनिया", "क्षत्रिय"}},
        {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", "fonts-droid-fallback", {"中文字体", "日本語"}},
    };
    return faces;
}

TEST(StyledShaping, CompleteProgramsBindAndShapeAsTheStandAloneShaper) {
    if (std::system("hb-shape --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "hb-shape is not installed";
    for (const ScriptFace& face : script_faces()) {
        // A missing font skips just that face, so the others are still tested on a machine that
        // has only some of the packages.
        auto bytes = dovel_testing::read_file(face.path);
        if (!bytes) {
            std::printf("skipping %s: %s is not installed\n", face.path, face.package);
            continue;
        }
        Document doc = hello_page();
        TextLine line = page_line(doc);
        auto page = lines::page_dict(doc, 0);
        // A copy of the page's font dictionary. Embedding adds the new face to this copy, and the
        // name it returns is the key to use from there on.
        Dict fonts = *page->dict.get("Resources")->as_dict()->get("Font")->as_dict();
        auto name = dovel_fonts::embedding::embed(doc, fonts, *bytes, "ScriptFace");
        ASSERT_TRUE(name) << face.path << ": " << name.error().message();
        line.font = *name;
        {
            // The line has to describe the embedded font, not the Helvetica it was read with, so
            // its name is taken from the new font's own metrics.
            const Metrics m = Metrics::from_dict(doc, *doc.resolve(*fonts.get(*name))->as_dict());
            line.font_name = std::string(m.base_font.begin(), m.base_font.end());
        }
        auto peer = hb_shape_lines(face.path, face.texts);
        ASSERT_EQ(peer.size(), face.texts.size()) << face.path;
        // hb-shape reports design units and the shaper reports fractions of an em. With 1000 units
        // per em, an advance of 500 is compared as 0.5.
        const double scale = 1.0 / styled_units_per_em(*bytes);
        for (std::size_t t = 0; t < face.texts.size(); ++t) {
            const std::string& text = face.texts[t];
            // The embedded face is only in the local dictionary, so it is handed over explicitly
            // instead of being read from the page.
            auto p = prepare_on(doc, line, text, {}, 240, &fonts);
            ASSERT_TRUE(p.result) << text << ": " << styled_message(p.result.error());
            for (const auto& c : p.result->characters) EXPECT_EQ(c.font, *name) << text;
            EXPECT_EQ(p.fonts.fonts.len(), fonts.len()) << text << ": nothing is added";
            auto shaped = shape_source(doc, p.fonts.fonts, p.result->shaping, *name, text);
            ASSERT_TRUE(shaped) << text << ": " << styled_message(shaped.error());
            // Success with an empty optional means that the text can be drawn character by
            // character. It is a different outcome from an error, so both levels are checked.
            if (!has_contextual(text)) {
                EXPECT_FALSE(*shaped) << text << " needs no shaping";
                continue;
            }
            ASSERT_TRUE(*shaped) << text;
            const ShapedText& s = **shaped;
            ASSERT_TRUE(std::holds_alternative<ShapedFont::Program>(s.font.v));
            ASSERT_EQ(s.glyphs.size(), peer[t].size()) << text;
            // The pen adds up advances only; an offset moves its own glyph and nothing after it.
            // If the first glyph advances 600 and the second has dx -50, the second sits at 550
            // while the pen stays at 600 before its own advance.
            long pen = 0;
            for (std::size_t i = 0; i < s.glyphs.size(); ++i) {
                EXPECT_EQ(s.glyphs[i].glyph, peer[t][i].glyph) << text << " glyph " << i;
                EXPECT_NEAR(s.glyphs[i].x, (pen + peer[t][i].dx) * scale, 1e-3) << text << " glyph " << i;
                EXPECT_NEAR(s.glyphs[i].y, peer[t][i].dy * scale, 1e-3) << text << " glyph " << i;
                pen += peer[t][i].advance;
            }
            EXPECT_NEAR(s.advance, pen * scale, 1e-3) << text;
        }
    }
}

TEST(StyledShaping, SourcesAndMessages) {
    Document doc = hello_page();
    auto page = lines::page_dict(doc, 0);
    const Dict fonts = *page->dict.get("Resources")->as_dict()->get("Font")->as_dict();
    // Empty shaping data, with no aliases and no legacy faces, so the outcome depends only on the
    // font and the text.
    ThaiShaping none;
    struct Case {
        const char* name;
        std::string font;
        std::string text;
        std::optional<std::string> error;  // none: no shaping
    };
    // F9 is asked for with Hebrew text on purpose: only text that needs shaping gets as far as
    // looking for the font.
    const Case cases[] = {
        {"Latin needs none", "F1", "Hello", std::nullopt},
        {"a joiner alone needs shaping", "F1", "\u200D", "complex text in Helvetica needs its complete source "
                                                          "TrueType/OpenType font; use Load font to keep it"},
        {"a font the page lacks", "F9", "\u05D0", "the shaped text has no font resource"},
    };
    for (const Case& c : cases) {
        auto r = shape_source(doc, fonts, none, c.font, c.text);
        if (!c.error) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_FALSE(*r) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(styled_message(r.error()), *c.error) << c.name;
        }
    }
    ThaiShaping alias;
    // An alias sends a made-up font name to a page resource. With an alias, even the plain letter
    // x must be shaped, whereas Latin text in F1 needed nothing above.
    alias.program_aliases["DVProgramThai0"] = "F9";
    auto missing = shape_source(doc, fonts, alias, "DVProgramThai0", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(styled_message(missing.error()), kAliasMissing);
    // The alias now leads to a font that exists but has no program to shape with. The message
    // names that font, Helvetica, and not the alias, which means nothing to a user.
    alias.program_aliases["DVProgramThai0"] = "F1";
    auto cannot = shape_source(doc, fonts, alias, "DVProgramThai0", "x");
    ASSERT_FALSE(cannot);
    EXPECT_EQ(styled_message(cannot.error()),
              "Helvetica cannot shape this text with its own layout; choose a font that covers it");
}

TEST(StyledShaping, ContextualRowsAreDrawnFromOneSource) {
    // Takes the line index and font of each character from parallel lists, which must be as long
    // as the text.
    auto row = [](std::u32string text, std::vector<std::size_t> lines, std::vector<std::string> fonts) {
        std::vector<PreparedChar> out;
        for (std::size_t i = 0; i < text.size(); ++i) out.push_back({text[i], lines[i], fonts[i]});
        return out;
    };
    struct Case {
        const char* name;
        std::vector<PreparedChar> row;
        bool untouched;
        bool ok;
    };
    // Contextual text in a row must come from one source line and one font, because its glyphs
    // depend on their neighbours. Latin may mix fonts freely. A row marked untouched isn't
    // checked, as the same Thai row passes once the flag is set.
    const Case cases[] = {
        {"Thai from two lines", row(U"\u0E01\u0E02", {0, 1}, {"F1", "F1"}), false, false},
        {"Thai from two fonts", row(U"\u0E01\u0E02", {0, 0}, {"F1", "F2"}), false, false},
        {"Latin from two fonts", row(U"ab", {0, 0}, {"F1", "F2"}), false, true},
        {"untouched", row(U"\u0E01\u0E02", {0, 1}, {"F1", "F1"}), true, true},
        {"uniform Hebrew", row(U"\u05D0\u05D1", {2, 2}, {"F1", "F1"}), false, true},
    };
    for (const Case& c : cases) {
        const std::vector<std::vector<PreparedChar>> rows{c.row};
        const bool flags[] = {c.untouched};
        auto v = validate_contextual_rows(rows, flags);
        EXPECT_EQ(v.has_value(), c.ok) << c.name;
        if (!v) {
            EXPECT_EQ(styled_message(v.error()), kMixedContextual);
        }
    }
    // Rows past the flags are not checked.
    const std::vector<std::vector<PreparedChar>> rows{cases[0].row};
    EXPECT_TRUE(validate_contextual_rows(rows, {}));
}

// ---- legacy Thai ----

namespace thai = dovel_fonts::pdf::thai::testing;

// A page whose F1 (and, with `siblings`, F2 and F3 of the same face) is the
// legacy THSarabunPSK subset; `content` is what the page shows.
std::string legacy_thai_pdf(const std::string& content, const thai::ThaiOptions& options = {},
                            const std::string& name = "ABCDEF+THSarabunPSK", bool siblings = false) {
    // The options decide which tables the program carries, so a page that shows glyph codes must
    // be built with the same options as the page the codes were computed for.
    const auto program = thai::thai_program(options);
    dovel_testing::PdfBuilder b;
    // Font 10 leads to descendant 11, descriptor 12 and program 13, with the text mapping in 14.
    // The Identity-H encoding and the identity glyph map make a two-byte code in the content equal
    // to the glyph number, so <00D6> shows glyph 214.
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, std::string("<</Type /Page /Parent 2 0 R /MediaBox [0 0 600 300] /Contents 4 0 R "
                               "/Resources <</Font <</F1 10 0 R") +
                       (siblings ? " /F3 10 0 R /F2 20 0 R" : "") + ">>>> >>")
        .stream(4, "", content)
        .object(10, "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
                        " /Encoding /Identity-H /DescendantFonts [11 0 R] /ToUnicode 14 0 R >>")
        .object(11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
                        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 12 0 R /DW 600 /CIDToGIDMap /Identity >>")
        .object(12, "<< /Type /FontDescriptor /FontName /" + name +
                        " /Flags 4 /FontBBox [0 -200 1000 800] /Ascent 800 /Descent -200 /CapHeight 700 "
                        "/ItalicAngle 0 /StemV 80 /FontFile2 13 0 R >>")
        .stream(13, "", std::string(program.begin(), program.end()))
        .stream(14, "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
                            thai::thai_to_unicode() + "endcmap CMapName currentdict /CMap defineresource pop end end\n");
    // F2 gets a font object of its own with another subset prefix but shares the descendant font.
    // F3 points to the same object as F1, which lets a test tell one object under two names from
    // two objects.
    if (siblings)
        b.object(20, "<< /Type /Font /Subtype /Type0 /BaseFont /GHIJKL+THSarabunPSK /Encoding /Identity-H "
                     "/DescendantFonts [11 0 R] /ToUnicode 14 0 R >>");
    return b.build();
}

// Thai text as a reader compares it: SARA AM as NIKHAHIT and SARA AA (as
// legacy fonts draw it) and the marks on one base in code point order.
std::u32string thai_reading_key(std::string_view text) {
    // Example: U+0E19 U+0E49 U+0E33 first becomes U+0E19 U+0E49 U+0E4D U+0E32. The two marks in
    // the middle are then sorted, so a reader that returns U+0E4D before U+0E49 gives the same
    // key.
    std::u32string out;
    for (char32_t c : fallback::chars_of(text)) {
        if (c == 0x0E33) {
            out += U"\u0E4D\u0E32";
            continue;
        }
        out.push_back(c);
    }
    // SARA AA, U+0E32, is not counted as a mark, so it ends a run of marks and keeps its place
    // when they are sorted.
    auto mark = [](char32_t c) { return c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E); };
    // Sorts each run of marks in place. Where no mark is found, j equals i and the index moves on
    // by one; without that step the loop would never end.
    for (std::size_t i = 0; i < out.size();) {
        std::size_t j = i;
        while (j < out.size() && mark(out[j])) ++j;
        std::sort(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(j));
        i = j == i ? i + 1 : j;
    }
    return out;
}

std::string hex_of(const Bytes& b) {
    std::string out;
    // Two digits per byte, so leading zeros are kept and the result can go straight into a PDF hex
    // string.
    for (auto c : b) out += fmt::format("{:02X}", c);
    return out;
}

TEST(StyledLegacyThai, SyllablesReadBackThroughPdftotext) {
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
    // Marks above, below and stacked, with and without the program's own
    // mark positioning.
    const std::vector<std::string> syllables = {
        "\u0E01", "\u0E01\u0E48", "\u0E1B\u0E34", "\u0E1B\u0E48", "\u0E1B\u0E34\u0E48", "\u0E0D\u0E38",
        "\u0E0E\u0E39", "\u0E10\u0E38", "\u0E19\u0E49\u0E33", "\u0E1B\u0E31\u0E48\u0E19", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35",
        "\u0E01\u0E38\u0E49", "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22", "\u0E01 \u0E02"};
    // Runs the list twice, because the program's own positioning table and the fallback placement
    // must both give text that reads back correctly.
    for (bool own_marks : {false, true}) {
        thai::ThaiOptions options;
        options.gpos_marks = own_marks;
        // The single glyph on this page only serves to give the text model a line in F1; the
        // syllables are drawn on a second page further down.
        Document doc = open_pdf(legacy_thai_pdf("BT /F1 20 Tf 20 200 Td <00D6> Tj ET", options));
        const TextLine line = page_line(doc);
        ASSERT_EQ(line.font_name, "ABCDEF+THSarabunPSK");
        std::string content;
        // 14 syllables at steps of 20 put the last one at 280 - 13 * 20 = 20, still on the page of
        // height 300. One more would fall on the bottom edge, so a longer list needs smaller steps
        // or a taller page.
        double y = 280;
        for (const std::string& s : syllables) {
            auto p = prepare_on(doc, line, s);
            ASSERT_TRUE(p.result) << s << ": " << styled_message(p.result.error());
            for (const auto& c : p.result->characters) EXPECT_EQ(c.font, "F1") << s;
            EXPECT_EQ(p.fonts.fonts.len(), 1u) << s;
            auto shaped = shape_existing_thai(p.result->shaping.legacy_faces, "F1", s);
            ASSERT_TRUE(shaped) << s << ": " << styled_message(shaped.error());
            // The general entry point must choose the legacy route by itself and arrive at the
            // same glyph count as the direct call.
            auto via_source = shape_source(doc, p.fonts.fonts, p.result->shaping, "F1", s);
            ASSERT_TRUE(via_source && *via_source) << s;
            EXPECT_EQ((*via_source)->glyphs.size(), shaped->glyphs.size());
            // Holds for each glyph the font resource and the bytes that show it, in glyph order,
            // which is why the sizes must match before indexing.
            const auto& pieces = std::get<ShapedFont::Legacy>(shaped->font.v).pieces;
            ASSERT_EQ(pieces.size(), shaped->glyphs.size());
            content += fmt::format("BT /F1 18 Tf 20 {} Td ", y);
            for (std::size_t g = 0; g < pieces.size(); ++g) {
                EXPECT_EQ(pieces[g].first, "F1");
                // An empty piece has no code to show, as can happen for a space, so a literal
                // space string is drawn in its place.
                if (!pieces[g].second.empty()) content += "<" + hex_of(pieces[g].second) + "> Tj ";
                else content += "( ) Tj ";
            }
            content += "ET\n";
            y -= 20;
        }
        dovel_testing::TempDir tmp;
        // Uses the same options as before, because the glyph codes in the content only make sense
        // with the same font program.
        const std::string pdf = legacy_thai_pdf(content, options);
        ASSERT_TRUE(dovel_testing::write_file(tmp / "thai.pdf", pdf.data(), pdf.size()));
        auto run = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", (tmp / "thai.pdf").string(), "-"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::vector<std::string> got;
        std::stringstream lines_in(run.out);
        // pdftotext ends a page with a form feed and may print blank lines between rows. Both are
        // dropped so that the remaining lines match the syllables by index.
        for (std::string l; std::getline(lines_in, l);)
            if (!l.empty() && l != "\f") got.push_back(l);
        ASSERT_EQ(got.size(), syllables.size()) << run.out << run.err << (tmp / "thai.pdf").string() << "\n" << content;
        for (std::size_t i = 0; i < syllables.size(); ++i) {
            // Compares reading keys and not raw text, since the order of marks and the spelling of
            // SARA AM may differ without a visible difference.
            EXPECT_EQ(thai_reading_key(got[i]), thai_reading_key(syllables[i]))
                << "syllable " << i << ": " << got[i] << " for " << syllables[i] << (own_marks ? " (own marks)" : "");
        }
    }
}

TEST(StyledLegacyThai, MessagesAndCandidates) {
    // Built with siblings, so the page offers F1, F2 and F3, though its content uses only F1.
    // Preparation must collect the other two as well, because they can supply glyphs.
    Document doc = open_pdf(legacy_thai_pdf("BT /F1 20 Tf 20 200 Td <00D6> Tj ET", {}, "ABCDEF+THSarabunPSK", true));
    const TextLine line = page_line(doc);
    auto p = prepare_on(doc, line, "\u0E01");
    ASSERT_TRUE(p.result) << styled_message(p.result.error());
    const auto& faces = p.result->shaping.legacy_faces;
    EXPECT_TRUE(faces.contains("F1"));
    EXPECT_TRUE(faces.contains("F2"));
    EXPECT_TRUE(faces.contains("F3"));
    // F1 and F3 are one font object: read once, shared.
    EXPECT_EQ(faces.at("F1").legacy.get(), faces.at("F3").legacy.get());

    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"a Latin letter no subset has", "\u0E01B",
         "ABCDEF+THSarabunPSK has no source glyph for B (U+0042); load the complete original face or explicitly "
         "select a replacement"},
        {"too long", std::string(kMaxThaiRowBytes + 1, 'A'), kThaiBudget},
    };
    for (const Case& c : cases) {
        auto r = shape_existing_thai(faces, "F1", c.text);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(styled_message(r.error()), c.want) << c.name;
    }
    auto missing = shape_existing_thai(faces, "F9", "\u0E01");
    ASSERT_FALSE(missing);
    EXPECT_EQ(styled_message(missing.error()), kThaiFaceMissing);
    // A space no subset shows still advances.
    auto spaced = shape_existing_thai(faces, "F1", "\u0E01 \u0E02");
    ASSERT_TRUE(spaced) << styled_message(spaced.error());
    // Two letters and the space between them. The space counts as a glyph, and the second letter
    // must lie to the right of it.
    EXPECT_EQ(spaced->glyphs.size(), 3u);
    EXPECT_GT(spaced->glyphs[2].x, spaced->glyphs[1].x);

    // A replacement with a letter the subsets lack, through the preparation:
    // the legacy message, nothing added.
    auto refused = prepare_on(doc, line, "\u0E01B");
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(styled_message(refused.result.error()), styled_message(shape_existing_thai(faces, "F1", "\u0E01B").error()));
}

TEST(StyledLegacyThai, SubsetWithoutACmapIsNoLegacyFace) {
    // With both character maps off, the program itself no longer says which glyph stands for which
    // character.
    thai::ThaiOptions options;
    options.thai_cmap = false;
    options.pua_cmap = false;
    Document doc = open_pdf(legacy_thai_pdf("BT /F1 20 Tf 20 200 Td <00D6> Tj ET", options));
    const TextLine line = page_line(doc);
    auto p = prepare_on(doc, line, "\u0E01\u0E48");
    // The family's glyph layout still gives the legacy face: the run stays in
    // its own font and nothing is added to the page; else a sentence.
    EXPECT_EQ(p.fonts.fonts.len(), 1u);
    // Two outcomes are accepted: a refusal with a message, or text that stays in F1 and can be
    // shaped. Either way the font dictionary must not have grown.
    if (!p.result) {
        EXPECT_FALSE(styled_message(p.result.error()).empty());
        return;
    }
    for (const auto& c : p.result->characters) EXPECT_EQ(c.font, "F1");
    auto shaped = shape_source(doc, p.fonts.fonts, p.result->shaping, "F1", "\u0E01\u0E48");
    ASSERT_TRUE(shaped && *shaped) << (shaped ? "" : styled_message(shaped.error()));
    // One glyph for the letter and one for the tone mark above it.
    EXPECT_EQ((*shaped)->glyphs.size(), 2u);
}

// ---- rows ----

std::vector<PreparedChar> chars_of_text(std::string_view text, std::size_t line = 0, std::string font = "F1") {
    // Puts all characters on the same line and in the same font, so the result is a single run
    // unless a test changes it.
    std::vector<PreparedChar> out;
    for (char32_t c : fallback::chars_of(text)) out.push_back({c, line, font});
    return out;
}

// Makes a row's width its character count times a constant. With 1, the widths in the tests below
// are simply numbers of characters.
PieceWidth fixed_width(double each) {
    return [each](std::span<const PreparedChar> cs) -> std::expected<double, EditError> {
        return each * static_cast<double>(cs.size());
    };
}

std::vector<std::string> row_texts(const WrappedRows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows.rows) out.push_back(text_of(r));
    return out;
}

TEST(StyledRows, BreakingRule) {
    // The last three lists run parallel to the rows: the source line used for alignment, whether
    // the row began after a soft break, and how many spaces that break removed.
    struct Case {
        const char* name;
        std::string text;
        double width;
        std::vector<std::string> rows;
        std::vector<std::size_t> align;
        std::vector<bool> soft;
        std::vector<std::size_t> removed;
    };
    // At width 6, "alpha beta" has 10 characters and breaks at the space, which is removed and
    // counted on the second row. At 9.5 it stays whole because half a point over is tolerated: 10
    // <= 9.5 + 0.5. A soft break keeps the alignment index, a line feed raises it by one. A final
    // line feed opens no empty row, and a word with no break inside overflows instead of being
    // split.
    const Case cases[] = {
        {"a soft break removes the space", "alpha beta", 6, {"alpha", "beta"}, {0, 0}, {false, true}, {0, 1}},
        {"two spaces removed", "alpha  beta", 6, {"alpha", "beta"}, {0, 0}, {false, true}, {0, 2}},
        {"fits", "alpha beta", 10, {"alpha beta"}, {0}, {false}, {0}},
        {"within half a point", "alpha beta", 9.5, {"alpha beta"}, {0}, {false}, {0}},
        {"a word wider than the row", "extraordinary", 4, {"extraordinary"}, {0}, {false}, {0}},
        {"an empty row between line feeds", "a\n\nb", 10, {"a", "", "b"}, {0, 1, 2}, {false, false, false}, {0, 0, 0}},
        {"a trailing line feed", "a\n", 10, {"a"}, {0}, {false}, {0}},
        {"a carriage return joins no row", "a\r\nb", 10, {"a", "b"}, {0, 1}, {false, false}, {0, 0}},
    };
    for (const Case& c : cases) {
        const auto chars = chars_of_text(c.text);
        auto rows = wrap_styled_rows(chars, c.width, fixed_width(1));
        ASSERT_TRUE(rows) << c.name;
        EXPECT_EQ(row_texts(*rows), c.rows) << c.name;
        EXPECT_EQ(rows->alignment_indices, c.align) << c.name;
        EXPECT_EQ(rows->soft_breaks, c.soft) << c.name;
        EXPECT_EQ(rows->removed_spaces, c.removed) << c.name;
    }
    // A shaping failure ends the wrap with its error.
    auto failing = [](std::span<const PreparedChar>) -> std::expected<double, EditError> {
        return std::unexpected(EditError::message("no"));
    };
    auto failed = wrap_styled_rows(chars_of_text("x"), 10, failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(styled_message(failed.error()), "no");
}

TEST(StyledRows, ThaiBreaksOnlyAtWordBoundaries) {
    // Thai written without spaces, so the only places to break are the word boundaries found by
    // the line breaker.
    const std::string text = "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22\u0E40\u0E1B\u0E47\u0E19\u0E20\u0E32"
                             "\u0E29\u0E32\u0E17\u0E35\u0E48\u0E2A\u0E27\u0E22\u0E07\u0E32\u0E21";
    const auto boundaries = linebreak::breaks(text);
    ASSERT_FALSE(boundaries.empty());
    // Starts at widths smaller than a word, where a wrapper that counted characters would cut
    // inside one.
    for (double width : {2.0, 5.0, 8.0, 12.0}) {
        auto rows = wrap_styled_rows(chars_of_text(text), width, fixed_width(1));
        ASSERT_TRUE(rows);
        std::size_t byte = 0;
        // The boundaries are byte offsets, so row lengths are summed in bytes. The last row is
        // left out, since it ends with the text and not at a break.
        for (std::size_t r = 0; r + 1 < rows->rows.size(); ++r) {
            byte += text_of(rows->rows[r]).size();
            EXPECT_TRUE(std::find(boundaries.begin(), boundaries.end(), byte) != boundaries.end())
                << "row " << r << " ends at byte " << byte << " at width " << width;
        }
        // There are no spaces to remove, so the rows together must hold the full text, with
        // nothing lost or repeated.
        EXPECT_EQ(byte + text_of(rows->rows.back()).size(), text.size());
    }
}

// Rows of mixed-script text measured with the real measures of a page in
// DejaVu Sans never exceed the width + 0.5 unless one piece does.
TEST(StyledRows, MixedScriptRowsKeepTheirWidth) {
    auto bytes = dovel_testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!bytes) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    Document doc = hello_page();
    TextLine line = page_line(doc);
    auto page = lines::page_dict(doc, 0);
    // A copy of the page's font dictionary, which the embedding extends with the new face.
    Dict fonts = *page->dict.get("Resources")->as_dict()->get("Font")->as_dict();
    auto name = dovel_fonts::embedding::embed(doc, fonts, *bytes, "DejaVuSans");
    ASSERT_TRUE(name);
    line.font = *name;
    line.font_name = "DejaVuSans";
    const std::vector<std::string> texts = {
        "The quick brown fox jumps over the lazy dog again and again",
        "Привет мир, это проверка переноса строк в абзаце",
        "שלום עולם זוהי בדיקה של גלישת שורות",
        "مرحبا بالعالم هذا اختبار لالتفاف الأسطر",
        "Mixed Latin Ελληνικά and Кириллица words in one paragraph",
    };
    for (const std::string& text : texts) {
        auto p = prepare_on(doc, line, text, {}, 240, &fonts);
        ASSERT_TRUE(p.result) << text << ": " << styled_message(p.result.error());
        const std::vector<TextLine> lines{line};
        const BlockStyle style;
        const std::unordered_map<std::size_t, RangeStyle> none;
        // One object serves all widths tried for a text, so runs measured at one width can be
        // reused at the next.
        Measures m(doc, p.fonts.fonts, p.result->shaping, p.fonts.metrics, lines, line, none, style);
        for (double width : {60.0, 100.0, 150.0, 250.0}) {
            // Rows are checked below with the same measure that wrapped them, so a failure points
            // to the wrapping and not to two ways of measuring.
            auto rows = wrap_styled_rows(p.result->characters, width,
                                         [&](std::span<const PreparedChar> cs) { return m.piece_width(cs); });
            ASSERT_TRUE(rows) << text;
            for (const auto& row : rows->rows) {
                auto w = m.piece_width(row);
                ASSERT_TRUE(w);
                // Uses the same tolerance of half a point as the wrapping itself.
                if (*w <= width + 0.5) continue;
                // Only a single unbreakable piece may be wider.
                const std::string t = text_of(row);
                // A row that is too wide must contain no space, since a space would have been a
                // place to break.
                EXPECT_EQ(t.find(' '), std::string::npos) << text << " at " << width << ": " << t;
            }
        }
        EXPECT_GT(m.shape_calls, 0u);
    }
}

TEST(StyledRows, CalibrationAndShapedRows) {
    Document doc = hello_page();
    TextLine line = page_line(doc);
    auto page = lines::page_dict(doc, 0);
    const Dict fonts = *page->dict.get("Resources")->as_dict()->get("Font")->as_dict();
    const FontMetrics metrics{{"F1", Metrics::from_dict(doc, *doc.resolve(*fonts.get("F1"))->as_dict())}};
    std::unordered_map<std::string, double> spaces;
    const std::unordered_map<std::size_t, RangeStyle> none;
    // The width of the line as drawn on the page, which the font's metrics should reproduce
    // without correction.
    const double natural = line.box[2] - line.box[0];
    ASSERT_GT(natural, 0);
    struct Case {
        double stretch;
        double want;
    };
    // The factor is drawn width divided by measured width, held between 0.5 and 2. A box stretched
    // threefold gives 2 and one shrunk to a quarter gives 0.5, so an odd box can't distort the new
    // text without limit.
    for (Case c : {Case{2, 2}, Case{3, 2}, Case{0.25, 0.5}, Case{1, 1}}) {
        TextLine l = line;
        l.box[2] = l.box[0] + natural * c.stretch;
        auto f = calibration_factors(doc, fonts, std::vector<TextLine>{l}, metrics, false, none, spaces);
        ASSERT_TRUE(f.contains(0));
        EXPECT_NEAR(f.at(0), c.want, 1e-6) << c.stretch;
    }
    TextLine empty = line;
    // No text means no measured width to divide by, so the factor stays at 1.
    empty.text.clear();
    EXPECT_EQ(calibration_factors(doc, fonts, std::vector<TextLine>{empty}, metrics, false, none, spaces).at(0), 1);
    EXPECT_EQ(calibration_factors(doc, fonts, std::vector<TextLine>{line}, metrics, true, none, spaces).at(0), 1);
    TextLine unknown = line;
    unknown.font = "F9";
    // A font without metrics gets no entry at all, which differs from a factor of 1.
    EXPECT_TRUE(calibration_factors(doc, fonts, std::vector<TextLine>{unknown}, metrics, false, none, spaces).empty());

    // An unshaped run scales with the line's factor; untouched rows have no entries.
    const std::vector<TextLine> lines{line};
    const BlockStyle style;
    ThaiShaping shaping;
    Measures m(doc, fonts, shaping, metrics, lines, line, none, style);
    const auto chars = chars_of_text("Hello");
    auto plain = m.piece_width(chars);
    m.calibration[0] = 2;
    auto doubled = m.piece_width(chars);
    ASSERT_TRUE(plain && doubled);
    EXPECT_NEAR(*doubled, 2 * *plain, 1e-9);
    // Two identical rows, of which only the second counts as changed, so a difference in the
    // results can only come from the flag.
    const std::vector<std::vector<PreparedChar>> rows{chars, chars};
    const bool untouched[] = {true, false};
    auto shaped = prepare_shaped_rows(m, rows, untouched);
    ASSERT_TRUE(shaped);
    // The first number of a RunKey is the row. Row 0 is untouched and must have no widths; row 1
    // has them, calibration included.
    EXPECT_FALSE(shaped->run_widths.contains(RunKey{0, 0}));
    ASSERT_TRUE(shaped->run_widths.contains(RunKey{1, 0}));
    EXPECT_NEAR(shaped->run_widths.at(RunKey{1, 0}), *doubled, 1e-9);
    // One width for each of the five letters of Hello. Latin text needs no shaping, so the map of
    // shaped runs stays empty.
    EXPECT_EQ(shaped->char_widths.at(RunKey{1, 0}).size(), 5u);
    EXPECT_TRUE(shaped->shaped.empty());
}

TEST(StyledRows, ShapedRunsAreShapedOncePerRewrite) {
    auto bytes = dovel_testing::read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!bytes) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    Document doc = hello_page();
    TextLine line = page_line(doc);
    auto page = lines::page_dict(doc, 0);
    Dict fonts = *page->dict.get("Resources")->as_dict()->get("Font")->as_dict();
    auto name = dovel_fonts::embedding::embed(doc, fonts, *bytes, "DejaVuSans");
    ASSERT_TRUE(name);
    line.font = *name;
    const FontMetrics metrics{{*name, Metrics::from_dict(doc, *doc.resolve(*fonts.get(*name))->as_dict())}};
    const std::vector<TextLine> lines{line};
    const BlockStyle style;
    const std::unordered_map<std::size_t, RangeStyle> none;
    // Stays empty: the embedded font has its complete program, so the run can be shaped without
    // aliases or legacy faces.
    ThaiShaping shaping;
    Measures m(doc, fonts, shaping, metrics, lines, line, none, style);
    // Hebrew text forces real shaping, so the call counter has something to count.
    const auto chars = chars_of_text("שלום", 0, *name);
    auto first = m.piece_width(chars);
    auto second = m.piece_width(chars);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // The second measurement must come from the stored result. Wrapping measures the same pieces
    // again and again, so shaping each time would be slow.
    EXPECT_EQ(m.shape_calls, 1u);
    // A shaped run's width ignores the calibration factor.
    m.calibration[0] = 2;
    auto third = m.piece_width(chars);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, *first);
    // Passes no flags, and a row without a flag is treated as changed, so it does appear among the
    // shaped runs.
    const std::vector<std::vector<PreparedChar>> rows{chars};
    auto shaped = prepare_shaped_rows(m, rows, {});
    ASSERT_TRUE(shaped);
    EXPECT_TRUE(shaped->shaped.contains(RunKey{0, 0}));
    // Preparing the rows reuses the run shaped during measuring, so what is drawn has the same
    // glyphs and width as what was measured.
    EXPECT_EQ(m.shape_calls, 1u);
}

}  // namespace
}  // namespace dovel_edit::text::regions::styled
