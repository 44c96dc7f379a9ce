// The layouts of text, comb, list and multi-line fields, and whole text,
// combo and list appearances.
#include <gtest/gtest.h>

#include <algorithm>

#include "fonts/line_breaks.h"

#include "cos/writer.h"
#include "fonts/shaped_text.h"
#include "fonts/without_own_faces.h"
#include "forms/appearance/field_appearance.h"
#include "forms/appearance/layout.h"
#include "forms/read/reader.h"
#include "forms/read/test_docs.h"
#include "testing/corpus.h"

namespace dovel_forms::appearance {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using read::testing::doc_of;

std::string syntax_of(const dovel_cos::object::Object& o) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(o, out);
    return std::string(out.begin(), out.end());
}

std::string decoded_text(const dovel_cos::object::Stream& s) {
    auto bytes = s.decoded();
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<undecodable>";
}

// A document whose form holds the one field `body` (a merged field and
// widget, object 10, on page 3), with more objects and AcroForm entries.
Document form_of(const std::string& body, std::map<std::uint32_t, std::string> more = {},
                 const std::string& form_extra = "") {
    more[10] = body;
    more[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R] >>";
    return doc_of(more, "/AcroForm << /Fields [10 0 R] /DA (/Helv 0 Tf 0 g) " + form_extra + " >>");
}

Field only_field(const Document& doc) {
    auto fields = read::enumerate(doc).fields;
    EXPECT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields.empty() ? 0 : fields[0].widgets.size(), 1u);
    return fields.empty() ? Field{} : fields[0];
}

FieldAppearance draw(const Document& doc, bool format = true) {
    const Field f = only_field(doc);
    if (f.widgets.empty()) return {};
    return field_appearance_fit(doc, f, f.widgets[0], f.values, format);
}

// Layout inputs over Helvetica without a document behind them.
struct Bench {
    Document doc = doc_of({});
    Field field;
    Dict widget;
    std::vector<std::string> values;
    FontText font;
    LayoutInputs in(std::string_view text, double w, double h, double inset = 0, double da_size = 0) const {
        return LayoutInputs{doc, field, widget, values, text, font, false, w, h, inset, da_size, 0};
    }
};

TEST(TextLayout, OverflowTexts) {
    EXPECT_EQ((Overflow{Overflow::Lines{7, 5, 10}}.display()), "the value does not fit: 7 lines at 10 pt, room for 5");
    EXPECT_EQ((Overflow{Overflow::Width{123.4, 96, 12}}.display()),
              "the value does not fit: 123.4 pt wide at 12 pt, room for 96 pt");
    EXPECT_EQ((Overflow{Overflow::Height{27.75, 18, 30}}.display()),
              "the value does not fit: 27.75 pt high at 30 pt, room for 18 pt");
}

TEST(TextLayout, SingleLineSizesPlacesAndReports) {
    Bench b;
    // 20 high with inset 1: A = 14, size 14 / 1.15, the text at P = 3.
    const double auto_size = 14 / 1.15;
    auto short_text = single_line_layout(b.in("ab", 100, 20, 1));
    EXPECT_DOUBLE_EQ(short_text.size, auto_size);
    ASSERT_EQ(short_text.rows.size(), 1u);
    EXPECT_EQ(short_text.rows[0], (TextRow{3, 0.207 * auto_size + (20 - 0.925 * auto_size) * 0.5, "ab"}));
    EXPECT_EQ(short_text.overflow, std::nullopt);
    // Ten W (9.44 em) in a room of 94 shrink to 94 / 9.44; thirty stop at 4.
    EXPECT_NEAR(single_line_layout(b.in(std::string(10, 'W'), 100, 20, 1)).size, 94 / 9.44, 1e-9);
    auto long_text = single_line_layout(b.in(std::string(30, 'W'), 100, 20, 1));
    EXPECT_EQ(long_text.size, 4);
    EXPECT_EQ(long_text.overflow, (Overflow{Overflow::Width{30 * 9.44 * 4 / 10, 94, 4}}));
    // A very tall widget stops at 14400 / 1.15.
    EXPECT_DOUBLE_EQ(single_line_layout(b.in("a", 1e6, 1e5)).size, 14400 / 1.15);
    // Too high is reported before too wide.
    EXPECT_EQ(single_line_layout(b.in(std::string(30, 'W'), 100, 20, 1, 30)).overflow,
              (Overflow{Overflow::Height{0.925 * 30, 18, 30}}));
    EXPECT_EQ(single_line_layout(b.in("WWWWWW", 50, 20, 1, 12)).overflow,
              (Overflow{Overflow::Width{6 * 9.44 * 1.2, 44, 12}}));
    // A line break is shown as a blank; alignment measures the text as given.
    auto broken = single_line_layout(b.in("a\r\nb", 100, 20, 0, 10));
    EXPECT_EQ(broken.rows[0].text, "a  b");
    Bench right = b;
    const auto in = [&](std::int64_t q) {
        LayoutInputs i = right.in("a\nb", 100, 20, 0, 10);
        i.q = q;
        return single_line_layout(i).rows[0].x;
    };
    const double w = FontText{}.width("a\nb", 10);
    EXPECT_DOUBLE_EQ(in(2), 98 - w);
    EXPECT_DOUBLE_EQ(in(1), 2 + (96 - w) * 0.5);
    EXPECT_DOUBLE_EQ(in(7), 2);
}

// An auto-sized line in a shaped script is sized so that its glyphs, as
// shaped, stay inside the box: Arabic letters that reach below the Latin
// descent (reh, yeh), Devanagari vowel signs above and below its letters.
TEST(TextLayout, ShapedLinesAreSizedToTheirGlyphs) {
    using dovel_fonts::shaping::ShapedScript;
    struct Case {
        ShapedScript script;
        const char* text;
    };
    const Case cases[] = {
        {ShapedScript::Arabic, "\u0627\u0644\u0645\u0628\u0644\u063A \u0631\u064A\u0627\u0644"},
        {ShapedScript::Devanagari, "\u0926\u0941\u0928\u093F\u092F\u093E \u0915\u0943\u092A\u092F\u093E"},
    };
    Bench b;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (!dovel_fonts::shaping::face(c.script)) GTEST_SKIP() << "this build was given no fonts folder";
        // 48 high with inset 1, as a field of that height draws its text.
        LayoutInputs in = b.in(c.text, 500, 48, 1);
        in.thai = true;
        const Layout out = single_line_layout(in);
        ASSERT_EQ(out.rows.size(), 1u);
        const auto reach = dovel_fonts::shaped_text::shaped_reach(c.text, in.scripts);
        ASSERT_TRUE(reach);
        EXPECT_GE(out.rows[0].y + reach->first * out.size, 1 - 1e-9) << "below the box at size " << out.size;
        EXPECT_LE(out.rows[0].y + reach->second * out.size, 48 - 1 + 1e-9) << "above the box at size " << out.size;
    }
}

TEST(TextLayout, CombCellsAndDividers) {
    Bench b;
    b.field.flags = kFlagComb;
    b.field.max_len = 5;
    auto doc = doc_of({{10, "<< /MK << /BC [0] >> >>"}, {11, "<< /MK << /BC [0] >> /BS << /W 0 >> >>"}});
    b.widget = read::testing::dict_at(doc, 10);
    const LayoutInputs in{doc, b.field, b.widget, b.values, "abcdefg", b.font, false, 100, 20, 1, 0, 2};
    auto comb = single_line_layout(in);
    EXPECT_DOUBLE_EQ(comb.size, 12);  // at most 12 whatever the height gives
    ASSERT_EQ(comb.rows.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        const std::string one(1, static_cast<char>('a' + k));
        EXPECT_DOUBLE_EQ(comb.rows[k].x, k * 20.0 + (20 - FontText{}.width(one, 12)) * 0.5) << k;
        EXPECT_EQ(comb.rows[k].text, one);
    }
    EXPECT_EQ(comb.frame_extra, "0 G\n1 w\n20 1 m 20 19 l\n40 1 m 40 19 l\n60 1 m 60 19 l\n80 1 m 80 19 l\nS\n");
    EXPECT_EQ(comb.overflow, std::nullopt);  // no width check
    // No dividers without a border width, for one cell or past 500 cells.
    Dict thin = read::testing::dict_at(doc, 11);
    EXPECT_EQ(single_line_layout({doc, b.field, thin, b.values, "ab", b.font, false, 100, 20, 0, 0, 0}).frame_extra, "");
    for (std::uint64_t cells : {1ull, 501ull, 1000000000ull}) {
        b.field.max_len = cells;
        auto many = single_line_layout({doc, b.field, b.widget, b.values, "abc", b.font, false, 100, 20, 1, 0, 0});
        EXPECT_EQ(many.frame_extra, "") << cells;
        EXPECT_EQ(many.rows.size(), cells == 1 ? 1u : 3u) << cells;
    }
    b.field.max_len = 500;
    EXPECT_NE(single_line_layout({doc, b.field, b.widget, b.values, "", b.font, false, 100, 20, 1, 0, 0}).frame_extra,
              "");
    // Multi-line or password fields are never combs.
    b.field.flags = kFlagComb | kFlagPassword;
    EXPECT_FALSE(is_comb(b.field));
}

std::vector<std::string> wrapped(std::string_view text, double room, double size = 10) {
    Bench b;
    return wrap_lines(b.in(text, 100, 100), text, size, room);
}

TEST(TextLayout, WrappingRules) {
    // Helvetica at 10: "a" 5.56, blank 2.78, "W" 9.44; the room is 20.
    const std::string thai_pair = "\xE0\xB8\x81\xE0\xB8\xB5";  // ko kai with sara ii
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {""}},
        {"a a", {"a a"}},
        {"aa aa", {"aa", "aa"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\n", {"a", ""}},
        {"a  b", {"a  b"}},
        {"aa   aa", {"aa  ", "aa"}},
        {"aaaaa", {"aaa", "aa"}},
        {"   aaaaa", {"aaa", "aa"}},
        {"a aaaaa", {"a", "aaa", "aa"}},
        {"WWW", {"WW", "W"}},
        {thai_pair + thai_pair, {thai_pair, thai_pair}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrapped(c.text, 20), c.lines) << c.text;
    // One character wider than the room stands alone.
    EXPECT_EQ(wrapped("WW", 5), (std::vector<std::string>{"W", "W"}));
}

// Thai, written without spaces between words, wraps between its words (the
// line-break opportunities of ICU's dictionary), never inside one, at any
// room that holds its widest word.
TEST(TextLayout, ThaiWrapsBetweenWords) {
    const std::string text =
        "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22\u0E44\u0E21\u0E48\u0E21\u0E35\u0E01\u0E32\u0E23\u0E40"
        "\u0E27\u0E49\u0E19\u0E27\u0E23\u0E23\u0E04\u0E23\u0E30\u0E2B\u0E27\u0E48\u0E32\u0E07\u0E04\u0E33";
    const auto cuts = dovel_fonts::line_breaks::opportunities(text);
    ASSERT_FALSE(cuts.empty());
    Bench b;
    const auto in = b.in(text, 100, 100);
    double widest = 0;
    for (std::string_view word : dovel_fonts::line_breaks::segments(text)) widest = std::max(widest, in.measure(word, 10));
    const double whole = in.measure(text, 10);
    for (double room = widest; room < whole; room += 2) {
        const auto lines = wrapped(text, room);
        std::string joined;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            joined += lines[i];
            EXPECT_TRUE(std::binary_search(cuts.begin(), cuts.end(), joined.size()))
                << "room " << room << ": a line ends inside a word: " << lines[i];
        }
        EXPECT_EQ(joined + lines.back(), text) << room;
    }
}

TEST(TextLayout, MultiLineSizesLinesAndWidths) {
    Bench b;
    b.field.flags = kFlagMultiline;
    // Size 10 in a box 40 high, inset 0: baselines 29.5, 18, 6.5 fit, -5
    // is drawn but does not fit, -16.5 is not drawn.
    auto five = multi_line_layout(b.in("a\nb\nc\nd\ne", 100, 40, 0, 10));
    EXPECT_EQ(five.overflow, (Overflow{Overflow::Lines{5, 3, 10}}));
    ASSERT_EQ(five.rows.size(), 4u);
    EXPECT_EQ(five.rows[0], (TextRow{2, 29.5, "a"}));
    EXPECT_DOUBLE_EQ(five.rows[3].y, -5);
    // A descender that ends within 0.01 below the inner edge still fits:
    // baseline 2.07 + 0.005 above inset 0.
    auto edge = multi_line_layout(b.in("a", 100, 2.07 + 0.005 - 0.01 + 8.5 + 2, 0, 10));
    EXPECT_EQ(edge.overflow, std::nullopt);
    // Far too much text ends at 4 with lines left over.
    std::string much;
    for (int i = 0; i < 400; ++i) much += "word ";
    auto crowded = multi_line_layout(b.in(much, 100, 40, 1));
    EXPECT_EQ(crowded.size, 4);
    ASSERT_TRUE(crowded.overflow);
    EXPECT_EQ(crowded.overflow->v.index(), 1u);
    // Sizes step down by 0.5 until the lines fit: two lines of "aa" in a
    // box of room for 2 × 1.15 × 9.5.
    const double h = 2 * 1.15 * 9.5 + 4;
    EXPECT_EQ(multi_line_layout(b.in("aa\naa", 100, h)).size, 9.5);
    EXPECT_EQ(multi_line_layout(b.in("aa\naa", 100, h + 1.2)).size, 10);
    // A single cluster wider than the room: every line fits in height.
    EXPECT_EQ(multi_line_layout(b.in("W", 10, 40, 0, 10)).overflow, (Overflow{Overflow::Width{9.44, 6, 10}}));
    // A value ending in a line break has an empty last line.
    EXPECT_EQ(multi_line_layout(b.in("a\n", 100, 100, 0, 10)).rows.size(), 2u);
}

TEST(ListLayout, RowsFromTheTopIndexWithHighlights) {
    auto doc = form_of("<< /FT /Ch /T (l) /Subtype /Widget /Rect [0 0 50 50] /Opt [(a) (b) [(c) (C)] (d) (e)] /V (b) >>");
    const auto drawn = draw(doc);
    const std::string content = decoded_text(drawn.appearance);
    // Size 12 rows 13.8 high below 50 - 2: 34.2, 20.4 and 6.6.
    EXPECT_NE(content.find("0.6 0.75 0.86 rg\n0 20.4 50 13.8 re f\n"), std::string::npos) << content;
    EXPECT_NE(content.find("1 0 0 1 2 37.2 Tm (a) Tj\n1 0 0 1 2 23.4 Tm (b) Tj\n1 0 0 1 2 9.6 Tm (C) Tj\nET"),
              std::string::npos)
        << content;
    EXPECT_EQ(drawn.overflow, std::nullopt);
    auto past = form_of("<< /FT /Ch /T (l) /Subtype /Widget /Rect [0 0 50 50] /Opt [(a) (b) (c)] /TI 3 >>");
    EXPECT_EQ(decoded_text(draw(past).appearance).find("Tj"), std::string::npos);
    // Values other than the field's are selected by their export values.
    const Field f = only_field(doc);
    const auto other = field_appearance_fit(doc, f, f.widgets[0], {"d"}, true);
    EXPECT_EQ(decoded_text(other.appearance).find("0.6 0.75 0.86 rg"), std::string::npos);
    const auto first = field_appearance_fit(doc, f, f.widgets[0], {"a"}, true);
    EXPECT_NE(decoded_text(first.appearance).find("0.6 0.75 0.86 rg\n0 34.2 50 13.8 re f\n"), std::string::npos);
}

TEST(FieldAppearance, StreamLayoutAndContent) {
    auto doc = form_of("<< /FT /Tx /T (t) /Subtype /Widget /Rect [10 10 110 30] /V (Hi) /DA (/Helv 10 Tf 1 0 0 rg) "
                       "/MK << /BC [0] >> >>");
    const auto drawn = draw(doc);
    std::vector<std::string> keys;
    for (const auto& [key, value] : drawn.appearance.dict) keys.emplace_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "BBox", "Resources", "Filter"}));
    EXPECT_EQ(syntax_of(*drawn.appearance.dict.get("BBox")), "[0 0 100 20]");
    EXPECT_EQ(syntax_of(*drawn.appearance.dict.get("Resources")),
              "<</Font <</Helv <</Type /Font/Subtype /Type1/BaseFont /Helvetica/Encoding /WinAnsiEncoding>>>>>>");
    const double y = 0.207 * 10 + (20 - 9.25) * 0.5;
    EXPECT_EQ(decoded_text(drawn.appearance),
              "/Tx BMC\nq\n0 G\n1 w\n0.5 0.5 99 19 re S\n[] 0 d\n1 1 98 18 re W n\nBT\n/Helv 10 Tf\n1 0 0 rg\n"
              "1 0 0 1 3 " + n(y) + " Tm (Hi) Tj\nET\nQ\nEMC\n");
    EXPECT_EQ(drawn.undrawn, std::nullopt);
}

TEST(FieldAppearance, ShownTextsFontsAndBoxes) {
    // The standard fonts alone: the build's own faces would draw U+0100.
    const dovel_fonts::WithoutOwnFaces none;
    struct Case {
        std::string field;
        std::string shown;  // the text operand drawn
        std::optional<char32_t> undrawn;
    };
    const Case cases[] = {
        {"/FT /Tx /Ff 8192 /V (abc)", "(***) Tj", {}},
        {"/FT /Tx /Ff 8192 /V <FEFF00E900E9>", "(**) Tj", {}},
        {"/FT /Ch /Ff 131072 /Opt [[(1) (One)] [(2) (Two)]] /V (1)", "(One) Tj", {}},
        {"/FT /Ch /Ff 131072 /Opt [[(1) (One)]] /V [(1) (3)]", "(One, 3) Tj", {}},
        {"/FT /Ch /Ff 131072 /V (x)", "(x) Tj", {}},
        {"/FT /Tx /V <FEFF0100>", "(?) Tj", char32_t{0x100}},
        {"/FT /Tx /V (a\\(b)", "(a\\(b) Tj", {}},
    };
    for (const auto& c : cases) {
        auto doc = form_of("<< " + c.field + " /T (f) /Subtype /Widget /Rect [0 0 100 20] >>");
        const auto drawn = draw(doc);
        EXPECT_NE(decoded_text(drawn.appearance).find(c.shown), std::string::npos)
            << c.field << "\n" << decoded_text(drawn.appearance);
        EXPECT_EQ(drawn.undrawn, c.undrawn) << c.field;
    }
    // An empty password draws nothing and reports nothing.
    auto empty = form_of("<< /FT /Tx /Ff 8192 /T (f) /Subtype /Widget /Rect [0 0 10 20] /DA (/Helv 40 Tf 0 g) >>");
    const auto nothing = draw(empty);
    EXPECT_NE(decoded_text(nothing.appearance).find("() Tj"), std::string::npos);
    EXPECT_EQ(nothing.overflow, std::nullopt);

    // A font missing from DR: Helvetica under Helv.
    auto missing = form_of("<< /FT /Tx /T (f) /Subtype /Widget /Rect [0 0 100 20] /V (x) /DA (/F9 10 Tf 0 g) >>");
    const auto helv = draw(missing);
    EXPECT_NE(decoded_text(helv.appearance).find("BT\n/Helv 10 Tf\n"), std::string::npos);
    // Rotated 90: the box is swapped and the matrix set.
    auto turned = form_of("<< /FT /Tx /T (f) /Subtype /Widget /Rect [0 0 100 20] /V (x) /MK << /R 90 >> >>");
    const auto rotated = draw(turned);
    EXPECT_EQ(syntax_of(*rotated.appearance.dict.get("BBox")), "[0 0 20 100]");
    EXPECT_EQ(syntax_of(*rotated.appearance.dict.get("Matrix")), "[0 1 -1 0 100 0]");
    auto flat = form_of("<< /FT /Tx /T (f) /Subtype /Widget /Rect [5 5 5 5] /V (x) >>");
    EXPECT_EQ(syntax_of(*draw(flat).appearance.dict.get("BBox")), "[0 0 1 1]");
}

TEST(FieldAppearance, FormFontUsedWhenItShowsTheText) {
    const std::map<std::uint32_t, std::string> fonts = {
        {20, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /StandardEncoding >>"}};
    const std::string dr = "/DR << /Font << /TiRo 20 0 R >> >>";
    auto shows = form_of("<< /FT /Tx /T (f) /Subtype /Widget /Rect [0 0 100 20] /V (Go) /DA (/TiRo 10 Tf 0 g) >>",
                         fonts, dr);
    const auto drawn = draw(shows);
    EXPECT_NE(decoded_text(drawn.appearance).find("BT\n/TiRo 10 Tf\n"), std::string::npos);
    EXPECT_EQ(syntax_of(*drawn.appearance.dict.get("Resources")), "<</Font <</TiRo 20 0 R>>>>");
    // The euro sign is outside StandardEncoding: Helvetica draws it.
    auto euro = form_of(
        "<< /FT /Tx /T (f) /Subtype /Widget /Rect [0 0 100 20] /V <FEFF20AC> /DA (/TiRo 10 Tf 0 g) >>", fonts, dr);
    EXPECT_NE(decoded_text(draw(euro).appearance).find("BT\n/Helv 10 Tf\n"), std::string::npos);
}

TEST(FieldAppearance, FormattedValuesAndOverflowQueries) {
    const std::string number_format =
        "/AA << /F << /S /JavaScript /JS (AFNumber_Format\\(2, 0, 0, 0, \"\", true\\);) >> >>";
    auto doc = form_of("<< /FT /Tx /T (f) /Subtype /Widget /Rect [0 0 100 20] /V (1234.5) " + number_format + " >>");
    EXPECT_NE(decoded_text(draw(doc).appearance).find("(1,234.50) Tj"), std::string::npos);
    EXPECT_NE(decoded_text(draw(doc, false).appearance).find("(1234.5) Tj"), std::string::npos);
    // A list box is never formatted nor reported.
    const Field f = only_field(doc);
    EXPECT_EQ(value_overflow(doc, f, f.widgets[0]), std::nullopt);
    auto wide = form_of("<< /FT /Tx /T (f) /Subtype /Widget /Rect [0 0 30 20] /V (WWWWWW) /DA (/Helv 12 Tf 0 g) >>");
    const Field w = only_field(wide);
    EXPECT_EQ(value_overflow(wide, w, w.widgets[0]), (Overflow{Overflow::Width{6 * 9.44 * 1.2, 26, 12}}));
    auto combo = form_of("<< /FT /Ch /Ff 131072 /T (f) /Subtype /Widget /Rect [0 0 30 20] /V (WWWWWW) "
                         "/DA (/Helv 12 Tf 0 g) >>");
    const Field c = only_field(combo);
    EXPECT_EQ(value_overflow(combo, c, c.widgets[0]), std::nullopt);
    EXPECT_TRUE(field_appearance_fit(combo, c, c.widgets[0], c.values, true).overflow);
}

TEST(FieldAppearance, ThaiRunsAreShapedWhenNoFormFontShowsThem) {
    const std::string thai = "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5";
    auto face = dovel_testing::read_file("/usr/share/fonts/truetype/tlwg/Loma.ttf");
    if (!face) GTEST_SKIP() << "fonts-thai-tlwg is not installed";
    using dovel_fonts::shaping::ShapedScript;
    dovel_fonts::shaping::set_face(ShapedScript::Thai, std::make_shared<const std::vector<std::uint8_t>>(std::move(*face)));
    struct Reset {
        ~Reset() { dovel_fonts::shaping::reset_faces(); }
    } reset;
    ASSERT_EQ(dovel_fonts::shaped_text::thai_refusal(thai), std::nullopt);
    auto doc = form_of("<< /FT /Tx /T (f) /Subtype /Widget /Rect [0 0 200 20] /V <FEFF0041> /DA (/Helv 10 Tf 0 g) >>");
    Field f = only_field(doc);
    const auto drawn = field_appearance_fit(doc, f, f.widgets[0], {"Hi " + thai}, true);
    const std::string content = decoded_text(drawn.appearance);
    EXPECT_NE(content.find("(Hi ) Tj"), std::string::npos) << content;
    EXPECT_NE(content.find("/DVTh0"), std::string::npos) << content;
    EXPECT_EQ(drawn.undrawn, std::nullopt);
    const auto* fonts = drawn.appearance.dict.get("Resources")->as_dict()->get("Font")->as_dict();
    ASSERT_NE(fonts, nullptr);
    EXPECT_TRUE(fonts->get("DVTh0"));
    // A comb field never shapes: the Thai characters are reported.
    auto comb = form_of("<< /FT /Tx /T (f) /Subtype /Widget /Rect [0 0 200 20] /Ff 16777216 /MaxLen 10 >>");
    Field cf = only_field(comb);
    EXPECT_EQ(field_appearance_fit(comb, cf, cf.widgets[0], {thai}, true).undrawn, std::optional<char32_t>(0x0E2A));
}

// Japanese and modifier letters are drawn from the build's document faces
// when the field's font can't show them; a form font of a Unicode CMap
// shows them itself, as before.
TEST(FieldAppearance, OtherScriptsDrawnFromTheDocumentFaces) {
    using dovel_fonts::shaping::ShapedScript;
    if (!dovel_fonts::shaping::face(ShapedScript::Japanese) || !dovel_fonts::shaping::face(ShapedScript::Latin))
        GTEST_SKIP() << "this build was given no fonts folder";
    const std::string text = "Hi \u65E5\u672C H\u1D34";  // Hi 日本 Hᴴ
    auto doc = form_of("<< /FT /Tx /T (f) /Subtype /Widget /Rect [0 0 200 20] /DA (/Helv 10 Tf 0 g) >>");
    Field f = only_field(doc);
    const auto drawn = field_appearance_fit(doc, f, f.widgets[0], {text}, true);
    const std::string content = decoded_text(drawn.appearance);
    EXPECT_NE(content.find("(Hi ) Tj"), std::string::npos) << content;
    EXPECT_NE(content.find("/DVTh0"), std::string::npos) << content;
    EXPECT_EQ(content.find("(?"), std::string::npos) << content;
    EXPECT_EQ(drawn.undrawn, std::nullopt);

    auto cjk = form_of("<< /FT /Tx /T (f) /Subtype /Widget /Rect [0 0 200 20] /DA (/Cjk 10 Tf 0 g) >>",
                       {{12, "<< /Type /Font /Subtype /Type0 /Encoding /UniJIS-UCS2-H /BaseFont /X >>"}},
                       "/DR << /Font << /Cjk 12 0 R >> >>");
    Field cf = only_field(cjk);
    const auto own = field_appearance_fit(cjk, cf, cf.widgets[0], {text}, true);
    const std::string shown = decoded_text(own.appearance);
    EXPECT_EQ(shown.find("/DVTh"), std::string::npos) << shown;
    EXPECT_NE(shown.find("/Cjk 10 Tf"), std::string::npos) << shown;
}

}  // namespace
}  // namespace dovel_forms::appearance

namespace dovel_forms::appearance {
namespace {

// Hostile entries draw a stream in bounded time: huge values, a DA of many
// tokens, a comb of 10^9 cells, TI past the options, a million options,
// rotation 450 and rectangles of NaN, 0 or 10^30.
TEST(FieldAppearance, HostileEntriesStillDrawAStream) {
    const std::string big(1 << 20, 'w');
    std::string da;
    for (int i = 0; i < 100000; ++i) da += "1 ";
    da += "/Helv 9 Tf 0 g";
    std::string options;
    for (int i = 0; i < 1000000; ++i) options += "(o) ";
    struct Case {
        std::string field;
        std::vector<std::string> values;
    };
    const std::vector<Case> cases = {
        {"/FT /Tx /Rect [0 0 100 20]", {big}},
        {"/FT /Tx /Ff 4096 /Rect [0 0 100 60]", {big}},
        {"/FT /Tx /Ff 4096 /Rect [0 0 100 60]", {std::string(1 << 20, ' ')}},
        {"/FT /Tx /Rect [0 0 100 20] /DA (" + da + ")", {"x"}},
        {"/FT /Tx /Ff 16777216 /MaxLen 1000000000 /Rect [0 0 100 20] /MK << /BC [0] >>", {"abc"}},
        {"/FT /Ch /Rect [0 0 100 100] /Opt [(a) (b)] /TI 5", {"a"}},
        {"/FT /Ch /Rect [0 0 100 1e30] /Opt [" + options + "]", {"o"}},
        {"/FT /Tx /Rect [0 0 100 20] /MK << /R 450 >>", {"x"}},
        {"/FT /Tx /Rect [0 0 0 0]", {"x"}},
        {"/FT /Tx /Ff 4096 /Rect [0 0 1e30 1e30]", {"some words here"}},
        {"/FT /Tx /Rect [0 0 1e30 20]", {"x"}},
    };
    for (const auto& c : cases) {
        auto doc = form_of("<< " + c.field + " /T (f) /Subtype /Widget >>");
        const Field f = only_field(doc);
        if (f.widgets.empty()) continue;
        const auto drawn = field_appearance_fit(doc, f, f.widgets[0], c.values, true);
        const std::string content = decoded_text(drawn.appearance);
        EXPECT_TRUE(content.starts_with("/Tx BMC\nq\n")) << c.field.substr(0, 80);
        EXPECT_TRUE(content.ends_with("ET\nQ\nEMC\n")) << c.field.substr(0, 80);
    }
    // NaN coordinates in a widget read by hand.
    auto doc = form_of("<< /FT /Tx /T (f) /Subtype /Widget /Rect [0 0 100 20] >>");
    Field f = only_field(doc);
    f.widgets[0].rect = {NAN, 0, NAN, NAN};
    const auto drawn = field_appearance_fit(doc, f, f.widgets[0], {"x"}, true);
    EXPECT_EQ(syntax_of(*drawn.appearance.dict.get("BBox")), "[0 0 1 1]");
}

}  // namespace
}  // namespace dovel_forms::appearance
