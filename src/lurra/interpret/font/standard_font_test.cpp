// Standard faces: selection, widths, accents, fallback queries, and the
// standard kind over a hand-built program and the URW faces.
#include "lurra/interpret/font/standard_font.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "lurra/interpret/interpret/settings.h"
#include "lurra/syntax/object.h"
#include "lurra/syntax/test_doc.h"

namespace lurra_interpret::font::standard_font {
namespace {

using Buf = std::vector<std::uint8_t>;
using SF = StandardFont;

// Writes the low 16 bits with the high byte first, as font tables need. A negative coordinate cast
// to 16 bits comes out in two's complement: -100 is written as FF 9C.
void put16(Buf& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}
void put32(Buf& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// Opposite corners in font units, with y growing upwards from the baseline; x0, y0 is the lower
// left one.
struct Rect {
    int x0, y0, x1, y1;
};

// A TrueType program of named rectangles at 1000 units per em; glyph i's
// advance is 500 + i.
std::shared_ptr<const Buf> rect_font(const std::vector<std::pair<std::string, std::optional<Rect>>>& glyphs) {
    // The map keeps its tags sorted, which gives the table directory the ascending order the
    // format asks for without a separate sort.
    std::map<std::string, Buf> t;
    const auto n = static_cast<std::uint16_t>(glyphs.size());
    Buf head(54, 0);
    head[1] = 1;
    head[12] = 0x5F; head[13] = 0x0F; head[14] = 0x3C; head[15] = 0xF5;
    // Units per em, 1000 = 0x03E8 split into two bytes. It makes font units equal to the units of
    // the standard metrics, so that the expected numbers below need no conversion.
    head[18] = 1000 >> 8; head[19] = 1000 & 0xFF;
    head[51] = 1;  // long loca offsets
    t["head"] = head;
    Buf maxp(32, 0);
    maxp[1] = 1;
    maxp[4] = std::uint8_t(n >> 8); maxp[5] = std::uint8_t(n);
    // The largest glyph has four points and one contour. A shape with more corners would need
    // these limits raised.
    maxp[7] = 4; maxp[9] = 1;
    t["maxp"] = maxp;
    Buf hhea(36, 0);
    hhea[1] = 1;
    // Gives as many horizontal metrics as glyphs, so that every glyph has an advance of its own in
    // hmtx.
    hhea[34] = std::uint8_t(n >> 8); hhea[35] = std::uint8_t(n);
    t["hhea"] = hhea;
    Buf hmtx, loca, glyf, post;
    // Version 2 of the table carries glyph names. The first 258 indices mean the standard
    // Macintosh names, so the font's own names are numbered from 258 in glyph order.
    put32(post, 0x00020000);
    post.resize(32, 0);
    put16(post, n);
    for (std::size_t i = 0; i < glyphs.size(); ++i) put16(post, std::uint16_t(258 + i));
    for (auto& [name, r] : glyphs) {
        // Names are stored with a leading length byte, so a name has to stay under 256 characters.
        post.push_back(std::uint8_t(name.size()));
        post.insert(post.end(), name.begin(), name.end());
    }
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        put16(hmtx, std::uint16_t(500 + i));
        put16(hmtx, 0);
        // Written before the glyph's data. A glyph without a rectangle adds no data, so its offset
        // equals the next one, which is how the format marks an empty outline.
        put32(loca, std::uint32_t(glyf.size()));
        if (auto r = glyphs[i].second) {
            // One contour, then the bounding box, the index of the last point (3), no
            // instructions, and four flags of 1: on the curve, with 16-bit coordinates.
            put16(glyf, 1);
            put16(glyf, std::uint16_t(r->x0)); put16(glyf, std::uint16_t(r->y0));
            put16(glyf, std::uint16_t(r->x1)); put16(glyf, std::uint16_t(r->y1));
            put16(glyf, 3);
            put16(glyf, 0);
            for (int k = 0; k < 4; ++k) glyf.push_back(1);
            const int xs[] = {r->x0, r->x1, r->x1, r->x0}, ys[] = {r->y0, r->y0, r->y1, r->y1};
            int px = 0, py = 0;
            // Coordinates are stored as differences from the previous point, starting at 0. For x
            // from 100 to 400 the four values are 100, 300, 0 and -300.
            for (int x : xs) { put16(glyf, std::uint16_t(x - px)); px = x; }
            for (int y : ys) { put16(glyf, std::uint16_t(y - py)); py = y; }
        }
    }
    // The offsets need one entry more than there are glyphs, because the end of the last glyph is
    // read from it.
    put32(loca, std::uint32_t(glyf.size()));
    // Keeps the table from being empty when no glyph has a rectangle.
    if (glyf.empty()) glyf.resize(4, 0);
    t["hmtx"] = hmtx; t["loca"] = loca; t["glyf"] = glyf; t["post"] = post;
    Buf out;
    put32(out, 0x00010000);
    put16(out, std::uint16_t(t.size()));
    put16(out, 0); put16(out, 0); put16(out, 0);
    // Table data starts after the 12-byte header and 16 bytes for each directory entry: with the
    // seven tables built here, at 12 + 112 = 124.
    std::size_t at = 12 + 16 * t.size();
    Buf body;
    for (auto& [tag, b] : t) {
        for (char c : tag) out.push_back(std::uint8_t(c));
        // The checksum is left at 0, so the program suits readers that don't compare it.
        put32(out, 0);
        put32(out, std::uint32_t(at + body.size()));
        // Records the length before padding. The padding after the data then brings the next
        // table's offset to a multiple of four.
        put32(out, std::uint32_t(b.size()));
        body.insert(body.end(), b.begin(), b.end());
        while (body.size() % 4) body.push_back(0);
    }
    out.insert(out.end(), body.begin(), body.end());
    return std::make_shared<const Buf>(std::move(out));
}

// Builds a small document of one or two objects and resolves them as dictionaries, so that the
// tests can write PDF syntax. The first can refer to the second as "2 0 R". Members are destroyed
// from the bottom up, so the dictionaries go before the store and the document.
struct DictDoc {
    lurra_syntax::testing::TestDoc doc;
    lurra_syntax::xref::XRef store;
    std::optional<lurra_syntax::object::Dict> dict;
    std::optional<lurra_syntax::object::Dict> second;
    explicit DictDoc(const std::string& body, const std::string& obj2 = "") {
        doc.obj(1, body);
        // Without a second body no object 2 is made and second stays empty, so a test must pass
        // one before it dereferences second.
        if (!obj2.empty()) doc.obj(2, obj2);
        store = doc.store();
        auto ctx = lurra_syntax::testing::context_of(store);
        dict = lurra_syntax::reader::resolve<lurra_syntax::object::Dict>({1, 0}, ctx);
        if (!obj2.empty()) second = lurra_syntax::reader::resolve<lurra_syntax::object::Dict>({2, 0}, ctx);
    }
};

// The rows check the order of the rules as much as the names. "ABCDE+Helvetica" keeps its tag,
// misses the exact table and is still found by keyword; "TimesNewRomanPSMT" counts as exact while
// "Arial" is a substitute; "Symbol-Foo" and "Symbol," must give nothing rather than Symbol.
TEST(SelectStandardFont, Names) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> weight;
        bool angle;
        std::optional<Selection> want;
    } cases[] = {
        {"ABCDEF+Helvetica-Bold", {}, false, Selection{SF::HelveticaBold, false}},
        {"ABCDE+Helvetica", {}, false, Selection{SF::Helvetica, false}},
        {"ABCDEF+X+Helvetica", {}, false, Selection{SF::Helvetica, false}},
        {"Arial,Bold", {}, false, Selection{SF::HelveticaBold, true}},
        {"Arial", 700u, false, Selection{SF::HelveticaBold, true}},
        {"Arial", {}, true, Selection{SF::HelveticaOblique, true}},
        {"ArialNarrow-Italic", {}, false, Selection{SF::HelveticaOblique, true}},
        {"Arial,BoldItalic", {}, false, Selection{SF::HelveticaBoldOblique, true}},
        {"TimesNewRomanPSMT", {}, false, Selection{SF::TimesRoman, false}},
        {"CourierNewPS-BoldMT", {}, false, Selection{SF::CourierBold, false}},
        {"Symbol,Bold", {}, false, Selection{SF::Symbol, false}},
        {"SymbolMT", {}, false, Selection{SF::Symbol, false}},
        {"Symbol-Foo", {}, false, std::nullopt},
        {"Symbol,", {}, false, std::nullopt},
        {"FancyScript", {}, false, std::nullopt},
        {"ExampleSerifMono", {}, false, Selection{SF::Courier, true}},
        {"SansSerif-Demi", {}, false, Selection{SF::HelveticaBold, true}},
        {"ZapfDingbats", {}, false, Selection{SF::ZapfDingbats, false}},
        {"ITC-Dingbats-Bold", {}, false, Selection{SF::ZapfDingbats, true}},
        {"Times-Roman", {}, false, Selection{SF::TimesRoman, false}},
        {"helvetica", {}, false, Selection{SF::Helvetica, false}},
    };
    // The name is added to a failure's message, as the line number is the same for all rows.
    for (auto& c : cases) EXPECT_EQ(select_standard_font_by_name(c.name, c.weight, c.angle), c.want) << c.name;
}

TEST(SelectStandardFont, FromDictionaries) {
    // Weight 700 gives bold and an angle of -12 gives italic, though the name "Arial" says
    // neither: 0 + 2 + 1 is Helvetica Bold Oblique.
    DictDoc a("<</BaseFont /Arial /FontDescriptor 2 0 R>>", "<</FontWeight 700 /ItalicAngle -12>>");
    EXPECT_EQ(select_standard_font(*a.dict, &*a.second), (Selection{SF::HelveticaBoldOblique, true}));
    // The font dictionary doesn't refer to the descriptor here. That makes no difference, as
    // select_standard_font reads the pointer it is given. An angle written as 0.0 must count as
    // upright.
    DictDoc zero("<</BaseFont /Arial>>", "<</ItalicAngle 0.0>>");
    EXPECT_EQ(select_standard_font(*zero.dict, &*zero.second), (Selection{SF::Helvetica, true}));
    DictDoc none("<</Type /Font>>");
    EXPECT_FALSE(select_standard_font(*none.dict, nullptr));
}

// Covers the fixed .notdef width in a text face and in the dingbats face, and the two aliases:
// "nbspace" must give the Times space of 250 and "sfthyphen" its hyphen of 333. An unknown name
// gives no value, not 0.
TEST(StandardWidths, GetWidth) {
    EXPECT_EQ(get_width(SF::TimesRoman, ".notdef"), 250.f);
    EXPECT_EQ(get_width(SF::TimesRoman, "nbspace"), 250.f);
    EXPECT_EQ(get_width(SF::TimesRoman, "sfthyphen"), 333.f);
    EXPECT_EQ(get_width(SF::TimesRoman, "a"), 444.f);
    EXPECT_EQ(get_width(SF::Helvetica, "A"), 667.f);
    EXPECT_EQ(get_width(SF::HelveticaBold, "A"), 722.f);
    EXPECT_EQ(get_width(SF::Courier, "W"), 600.f);
    EXPECT_EQ(get_width(SF::Symbol, "alpha"), 631.f);
    EXPECT_EQ(get_width(SF::ZapfDingbats, "a1"), 974.f);
    EXPECT_EQ(get_width(SF::ZapfDingbats, ".notdef"), 250.f);
    EXPECT_FALSE(get_width(SF::TimesRoman, "no-such"));
}

// The first four names are split straight from the table, one for each placement. The next three
// aren't in it and get there by their code points. "Aacute" has a code point but no entry in the
// table, and "foo" gives nothing.
TEST(AccentedParts, TableAndCodePoints) {
    EXPECT_EQ(accented_parts("Scommaaccent"), (AccentParts{"S", "comma", Placement::CommaBelow}));
    EXPECT_EQ(accented_parts("itilde"), (AccentParts{"dotlessi", "tilde", Placement::Above}));
    EXPECT_EQ(accented_parts("Tcedilla"), (AccentParts{"T", "cedilla", Placement::Cedilla}));
    EXPECT_EQ(accented_parts("uogonek"), (AccentParts{"u", "ogonek", Placement::Ogonek}));
    EXPECT_EQ(accented_parts("uni0100"), (AccentParts{"A", "macron", Placement::Above}));
    EXPECT_EQ(accented_parts("uni0218"), (AccentParts{"S", "comma", Placement::CommaBelow}));
    EXPECT_EQ(accented_parts("Gcedilla"), (AccentParts{"G", "comma", Placement::CommaBelow}));  // U+0122
    EXPECT_FALSE(accented_parts("Aacute"));
    EXPECT_FALSE(accented_parts("foo"));
}

TEST(FallbackFontQuery, WithDescriptor) {
    // Flags of 1 say fixed pitch only; italic and bold come from the name once its tag is dropped.
    // The weight of 300 is kept and doesn't undo bold. The face is 4 + 2 + 1.
    DictDoc a("<</BaseFont /ABCDEF+Foo-BoldItalic>>", "<</Flags 1 /FontWeight 300>>");
    auto q = FallbackFontQuery::with_descriptor(*a.dict, &*a.second);
    EXPECT_EQ(q.post_script_name, "Foo-BoldItalic");
    EXPECT_TRUE(q.is_bold);
    EXPECT_TRUE(q.is_italic);
    EXPECT_TRUE(q.is_fixed_pitch);
    EXPECT_EQ(q.weight, 300u);
    EXPECT_EQ(q.standard_face(), SF::CourierBoldOblique);
    // Flags of 66 are 64 + 2, italic and serif, so the face is 8 + 2.
    DictDoc b("<</BaseFont /Foo>>", "<</Flags 66 /FontWeight 900>>");
    q = FallbackFontQuery::with_descriptor(*b.dict, &*b.second);
    EXPECT_TRUE(q.is_serif);
    EXPECT_TRUE(q.is_italic);
    EXPECT_FALSE(q.is_bold);  // the name alone decides
    EXPECT_EQ(q.standard_face(), SF::TimesItalic);
    // With no descriptor the query keeps its default weight, and the flags of the previous call
    // must not show up again.
    q = FallbackFontQuery::with_descriptor(*b.dict, nullptr);
    EXPECT_EQ(q.weight, 400u);
    EXPECT_FALSE(q.is_serif);
    DictDoc c("<</Type /Font>>");
    EXPECT_FALSE(FallbackFontQuery::with_descriptor(*c.dict, nullptr).post_script_name);
}

// ---- the kind over a hand-made program

std::shared_ptr<const Buf> kProgram = rect_font({
    {".notdef", std::nullopt},
    {"S", Rect{0, 0, 500, 700}},
    {"comma", Rect{0, -100, 100, 100}},
    {"x", Rect{0, 0, 400, 500}},
    {"A", Rect{0, 0, 500, 700}},
    {"macron", Rect{0, 600, 300, 650}},
});

FontResolver resolver_of(std::shared_ptr<const Buf> program) {
    // Ignores the query and hands the same bytes to whatever face is asked for, with face index 0
    // and no whole OpenType file. The captured shared pointer keeps the program alive as long as
    // the resolver.
    return [program](const FontQuery&) -> std::optional<FontData> { return FontData{program, 0}; };
}

// The program has S, A, comma and macron but neither accented letter, which forces composition.
// The oblique face brings the slant into the horizontal offset.
TEST(StandardKind, CompositeCommaBelowOnSlantedFace) {
    DictDoc d("<</BaseFont /Helvetica-Oblique /Encoding <</Differences [65 /Scommaaccent /uni0100 /Aacute]>>>>");
    auto k = StandardKind::make(*d.dict, resolver_of(kProgram));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->face(), SF::HelveticaOblique);
    EXPECT_FALSE(k->approximate());
    // Besides checking the id, this call records the code for the glyph, as the other tests do
    // before they draw.
    ASSERT_EQ(k->map_code(65), COMPOSITE_GLYPH_BASE + 65);
    auto box = k->outline_glyph(COMPOSITE_GLYPH_BASE + 65).bounds();
    // comma scaled by 0.75: height 150, top 75; dy = -22.5 - 75; dx = 212.5 + 0.27 dy.
    EXPECT_NEAR(box.y0, -75 - 97.5, 1e-6);
    EXPECT_NEAR(box.y1, 700, 1e-6);
    const OutlinePath composite = k->outline_glyph(COMPOSITE_GLYPH_BASE + 65);
    // The mark is appended after the base, and both are rectangles with equally many elements, so
    // the second half of the list is the comma alone. Its leftmost point shows the shift that the
    // bounds of the whole letter would hide.
    const auto& els = composite.elements();
    ASSERT_GE(els.size(), 6u);
    double min_x = 1e9;
    for (std::size_t i = els.size() / 2; i < els.size(); ++i)
        if (els[i].verb != outline::Verb::Close) min_x = std::min(min_x, els[i].p[0]);
    // 212.5 centres the comma and 0.27 * -97.5 = -26.325 leans it with the slope, which puts its
    // left edge at 186.175.
    EXPECT_NEAR(min_x, 212.5 + 0.27 * -97.5, 1e-3);
    // A macron above a capital: raised by its height over the x-height.
    ASSERT_EQ(k->map_code(66), COMPOSITE_GLYPH_BASE + 66);
    // The x is 500 high and the A 700, so the macron rises by 200 and its top goes from 650 to
    // 850.
    EXPECT_NEAR(k->outline_glyph(COMPOSITE_GLYPH_BASE + 66).bounds().y1, 850, 1e-6);
    // Aacute is not composed: glyph 0.
    EXPECT_EQ(k->map_code(67), 0u);
}

TEST(StandardKind, WidthFitting) {
    DictDoc exact("<</BaseFont /Helvetica /Encoding /WinAnsiEncoding>>");
    auto k = StandardKind::make(*exact.dict, resolver_of(kProgram));
    ASSERT_TRUE(k);
    const std::uint32_t a = k->map_code(65);
    // Glyph ids follow the order of the list in kProgram, counted from 0: "A" is the fifth entry,
    // so its advance is 500 + 4 = 504.
    ASSERT_EQ(a, 4u);
    // Program advance 504, standard width 667: stretched.
    EXPECT_NEAR(k->outline_glyph(a).bounds().x1, 500.0 * (667.f / 504.f), 1e-3);
    // Codes 65 and 66 both reach the glyph of "A" but have different widths, 700 and 400. The name
    // Arial makes the face a substitute, which is fitted to these widths and not to the standard
    // metrics.
    DictDoc wide("<</BaseFont /Arial /FirstChar 65 /LastChar 66 /Widths [700 400] /Encoding <</Differences [66 /A]>>>>");
    auto ap = StandardKind::make(*wide.dict, resolver_of(kProgram));
    ASSERT_TRUE(ap);
    EXPECT_TRUE(ap->approximate());
    EXPECT_NEAR(ap->outline_glyph(ap->map_code(65)).bounds().x1, 500, 1e-9);  // never widened
    // Mapping 66 replaces 65 as the code recorded for this glyph, so the same outline is now
    // fitted to 400.
    EXPECT_NEAR(ap->outline_glyph(ap->map_code(66)).bounds().x1, 500.0 * (400.f / 504.f), 1e-3);  // narrowed
    // The PDF's width is reported as it stands, though the outline wasn't stretched to it. The
    // exact face below has no /Widths and reports its metrics.
    EXPECT_EQ(ap->glyph_width(65), 700.f);
    EXPECT_EQ(k->glyph_width(65), 667.f);
    // A glyph never mapped is drawn unchanged.
    EXPECT_NEAR(k->outline_glyph(1).bounds().x1, 500, 1e-9);
}

TEST(StandardKind, NamesAndUnicode) {
    // A base encoding given for Symbol must be ignored while the Differences entry still counts.
    DictDoc sym("<</BaseFont /Symbol /Encoding <</BaseEncoding /WinAnsiEncoding /Differences [66 /bullet]>>>>");
    auto s = StandardKind::make(*sym.dict, resolver_of(kProgram));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->code_to_ps_name(97), "alpha");  // Symbol table, not WinAnsi
    EXPECT_EQ(s->code_to_ps_name(66), "bullet");
    DictDoc win("<</BaseFont /Helvetica /Encoding /WinAnsiEncoding>>");
    auto w = StandardKind::make(*win.dict, resolver_of(kProgram));
    // Soft hyphen and no-break space read as their plain forms in text, although the name at 160
    // remains "nbspace".
    EXPECT_EQ(w->char_code_to_unicode(173), U'-');
    EXPECT_EQ(w->char_code_to_unicode(160), U' ');
    EXPECT_EQ(w->code_to_ps_name(160), "nbspace");
    EXPECT_EQ(w->char_code_to_unicode(0x80), U'\u20AC');
    DictDoc mac("<</BaseFont /Helvetica /Encoding /MacRomanEncoding>>");
    EXPECT_EQ(StandardKind::make(*mac.dict, resolver_of(kProgram))->char_code_to_unicode(202), U' ');
    DictDoc plain("<</BaseFont /Helvetica>>");
    auto p = StandardKind::make(*plain.dict, resolver_of(kProgram));
    // Code 0 has no name in the standard encoding, so there is no glyph either and map_code
    // answers 0. With no /Encoding, 39 is the curly "quoteright", not the straight quote.
    EXPECT_FALSE(p->code_to_ps_name(0));
    EXPECT_EQ(p->map_code(0), 0u);
    EXPECT_EQ(p->code_to_ps_name(39), "quoteright");
    // The dingbats face's glyphs read as the characters they draw, at their
    // own codes and by their names in Differences.
    DictDoc zapf("<</BaseFont /ZapfDingbats /Encoding <</Differences [65 /a20 66 /a71 67 /a9999 68 /alpha]>>>>");
    auto z = StandardKind::make(*zapf.dict, resolver_of(kProgram));
    ASSERT_TRUE(z);
    // Takes the ends of the ranges (0x21 and 0x7E, 0x80 and 0x8D, 0xA1, 0xEF, 0xFE), exceptions
    // such as 0x6E, and the gaps 0x7F, 0xF0 and 0xFF. Codes 65 to 68 go through Differences: "a20"
    // and "a71" are found by name, "a9999" isn't, and "alpha" comes from the ordinary glyph list.
    const std::vector<std::pair<std::uint8_t, std::optional<char32_t>>> dingbats = {
        {0x20, U' '},      {0x21, U'\u2701'}, {0x25, U'\u260E'}, {0x33, U'\u2713'}, {0x34, U'\u2714'},
        {0x38, U'\u2718'}, {0x6E, U'\u25A0'}, {0x6F, U'\u274F'}, {0x71, U'\u2751'}, {0x7E, U'\u275E'},
        {0x80, U'\u2768'}, {0x8D, U'\u2775'}, {0xA1, U'\u2761'}, {0xAB, U'\u2660'}, {0xAC, U'\u2460'},
        {0xB6, U'\u2776'}, {0xD4, U'\u2794'}, {0xD5, U'\u2192'}, {0xEF, U'\u27AF'}, {0xFE, U'\u27BE'},
        {0x7F, std::nullopt}, {0xF0, std::nullopt}, {0xFF, std::nullopt},
        {65, U'\u2714'}, {66, U'\u25CF'}, {67, std::nullopt}, {68, U'\u03B1'}};
    for (const auto& [code, text] : dingbats) EXPECT_EQ(z->char_code_to_unicode(code), text) << int(code);
    // Other faces don't read dingbat names.
    DictDoc named("<</BaseFont /Helvetica /Encoding <</Differences [65 /a20]>>>>");
    EXPECT_FALSE(StandardKind::make(*named.dict, resolver_of(kProgram))->char_code_to_unicode(65));
    // Three ways construction can fail: a name no rule knows, a resolver with no data, and bytes
    // that open neither as CFF nor as OpenType.
    DictDoc none("<</BaseFont /FancyScript>>");
    EXPECT_FALSE(StandardKind::make(*none.dict, resolver_of(kProgram)));
    EXPECT_FALSE(StandardKind::make(*plain.dict, [](const FontQuery&) { return std::optional<FontData>(); }));
    EXPECT_FALSE(StandardKind::make(
        *plain.dict, resolver_of(std::make_shared<const Buf>(Buf{'j', 'u', 'n', 'k'}))));
}

// ---- the URW faces through their bare CFF programs

std::shared_ptr<const Buf> load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A null pointer tells the caller that the file can't be opened, so the test can be skipped on
    // a machine without these fonts.
    if (!in) return nullptr;
    return std::make_shared<const Buf>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(StandardKind, UrwHelveticaComposesOnlyWhatItLacks) {
    auto otf = load("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
    if (!otf) GTEST_SKIP() << "fonts-urw-base35 is not installed";
    // Puts an accented letter at 65 and a plain "A" at 66; the first must be taken from the
    // program even though it could be composed.
    DictDoc d("<</BaseFont /Helvetica /Encoding <</Differences [65 /Scommaaccent /A]>>>>");
    auto k = StandardKind::make(*d.dict, resolver_of(otf));
    ASSERT_TRUE(k);
    const auto g = k->map_code(65);
    EXPECT_LT(g, COMPOSITE_GLYPH_BASE);  // the program has the letter itself
    EXPECT_FALSE(k->outline_glyph(g).empty());
    // Exact face with the program's own advance equal to the metrics: unscaled.
    const auto a = k->map_code(66);
    auto box = k->outline_glyph(a).bounds();
    // The limits are loose on purpose: they hold for an "A" drawn near its standard width of 667
    // without tying the test to one release of the font.
    EXPECT_GT(box.x1, 600);
    EXPECT_LT(box.x1, 680);
}


// Each built-in face opens from its OpenType file whole, where FreeType
// takes the file's character maps instead of making a Unicode map of every
// glyph name: the same glyphs under the same names, with the same advances
// (the file's metrics) and outlines, as the bare 'CFF ' table the face is
// also given as; a name
// the face lacks finds nothing in either, nor in a file that is no
// OpenType program of CFF outlines.
TEST(StandardFontBlob, OpensWholeOpenTypeFileAsItsCffTable) {
    // Counts the faces found, so that a machine with none reports a skip instead of a pass that
    // checked nothing.
    std::size_t faces = 0;
    for (std::size_t i = 0; i < STANDARD_FONT_COUNT; ++i) {
        const auto data = interpret::builtin_font(FontQuery{static_cast<SF>(i)});
        if (!data) continue;
        ++faces;
        ASSERT_TRUE(data->open_type) << i;
        const auto bare = blob::CffFontBlob::make(data->bytes);
        const auto whole = blob::CffFontBlob::make_in_open_type(data->open_type);
        ASSERT_TRUE(bare && whole) << i;
        ASSERT_EQ(bare->glyph_count(), whole->glyph_count()) << i;
        const auto names = bare->glyph_names();
        ASSERT_EQ(names, whole->glyph_names()) << i;
        // Without a lower limit two empty name lists would compare equal and the loop below would
        // test nothing.
        ASSERT_GT(names.size(), 100u) << i;
        for (const auto& [glyph, name] : names) {
            ASSERT_EQ(bare->glyph_index_by_name(name), whole->glyph_index_by_name(name)) << i << " " << name;
            // The file's metrics give .notdef of the two symbol faces another
            // advance than their program: glyph 0 is what a standard face maps
            // a code it can't draw to, and it neither draws nor measures it.
            if (glyph != 0) {
                ASSERT_EQ(bare->advance(glyph), whole->advance(glyph)) << i << " " << name;
            }
            ASSERT_EQ(bare->outline_glyph(glyph), whole->outline_glyph(glyph)) << i << " " << name;
        }
        EXPECT_FALSE(whole->glyph_index_by_name("no-such-glyph-name")) << i;
        EXPECT_FALSE(bare->glyph_index_by_name("")) << i;
        const auto opened = StandardFontBlob::open(*data);
        ASSERT_TRUE(opened) << i;
        // Checks the path StandardKind uses: the last name in the list must lead back to the glyph
        // it was listed with.
        EXPECT_EQ(opened->name_to_glyph(names.back().second), names.back().first) << i;
    }
    if (faces == 0) GTEST_SKIP() << "fonts-urw-base35 is not installed";
    // The plain bytes of a built-in face are the bare table, not a file around it, and the
    // rectangle font has TrueType outlines; both must be refused.
    EXPECT_FALSE(blob::CffFontBlob::make_in_open_type(interpret::builtin_font(FontQuery{SF::Helvetica})->bytes));
    EXPECT_FALSE(blob::CffFontBlob::make_in_open_type(kProgram));
}

// A glyph's outline and advance read together are those of the two calls
// apart, for every glyph of each built-in face: its bare CFF program, the
// program opened in its OpenType file whole (one face, one load), and the
// OpenType file with its 'CFF ' table (the outline of the table, the
// advance of the file's metrics); and of the hand-built TrueType program.
TEST(StandardFontBlob, OutlineAndAdvanceTogetherAreThoseApart) {
    auto same_cff = [](const blob::CffFontBlob& b, const std::string& what) {
        for (std::uint32_t g = 0; g < b.glyph_count(); ++g) {
            // Starts from a value no glyph here has, so an advance left untouched shows up in the
            // comparison below.
            std::optional<float> advance = 12345.f;
            const auto before = blob::glyph_loads();
            const OutlinePath path = b.outline_and_advance(g, advance);
            // The counter keeps running over the whole process, so the difference is what counts.
            // It has to be checked before the two calls below, which load the glyph again.
            ASSERT_EQ(blob::glyph_loads() - before, 1u) << what << " " << g;
            ASSERT_EQ(path, b.outline_glyph(g)) << what << " " << g;
            ASSERT_EQ(advance, b.advance(g)) << what << " " << g;
        }
    };
    auto same_open = [](const blob::OpenTypeFontBlob& b, const std::string& what, std::uint64_t loads) {
        for (std::uint32_t g = 0; g < b.glyph_count(); ++g) {
            std::optional<float> advance = 12345.f;
            const auto before = blob::glyph_loads();
            const OutlinePath path = b.outline_and_advance(g, advance);
            ASSERT_EQ(blob::glyph_loads() - before, loads) << what << " " << g;
            ASSERT_EQ(path, b.outline_glyph(g)) << what << " " << g;
            ASSERT_EQ(advance, b.advance(g)) << what << " " << g;
        }
    };
    const auto rect = blob::OpenTypeFontBlob::make(kProgram, 0);
    // Makes sure that the program really has no CFF table, as the expected number of loads depends
    // on it.
    ASSERT_TRUE(rect && !rect->cff());
    same_open(*rect, "rectangles", 1);
    std::size_t faces = 0;
    for (std::size_t i = 0; i < STANDARD_FONT_COUNT; ++i) {
        const auto data = interpret::builtin_font(FontQuery{static_cast<SF>(i)});
        if (!data) continue;
        ++faces;
        const auto bare = blob::CffFontBlob::make(data->bytes);
        const auto whole = blob::CffFontBlob::make_in_open_type(data->open_type);
        const auto open = blob::OpenTypeFontBlob::make(data->open_type, 0);
        ASSERT_TRUE(bare && whole && open && open->cff()) << i;
        same_cff(*bare, "bare " + std::to_string(i));
        same_cff(*whole, "whole " + std::to_string(i));
        // Two loads are right here: the outline is read from the CFF table and the advance from
        // the file's own metrics. The other programs get both from one load.
        same_open(*open, "open type " + std::to_string(i), 2);
    }
    if (faces == 0) GTEST_SKIP() << "fonts-urw-base35 is not installed";
}

// A standard face's glyph fitted to its width is loaded once, for its
// outline and the program's advance together (it was loaded for each).
TEST(StandardKind, AFittedGlyphIsLoadedOnce) {
    const FontResolver builtin = [](const FontQuery& q) { return interpret::builtin_font(q); };
    const FontResolver bare = [](const FontQuery& q) -> std::optional<FontData> {
        auto data = interpret::builtin_font(q);
        if (!data) return std::nullopt;
        // Leaves out the whole OpenType file, so that StandardFontBlob::open goes on to the bare
        // CFF bytes.
        return FontData{data->bytes, 0};
    };
    struct Case {
        const char* what;
        FontResolver resolver;
        const char* dict;
        std::uint8_t code;
        bool builtin;
    };
    const Case cases[] = {
        {"rectangles", resolver_of(kProgram), "<</BaseFont /Helvetica /Encoding /WinAnsiEncoding>>", 65, false},
        {"rectangles, widths", resolver_of(kProgram),
         "<</BaseFont /Arial /FirstChar 65 /LastChar 66 /Widths [700 400] /Encoding <</Differences [66 /A]>>>>", 66,
         false},
        {"Helvetica", builtin, "<</BaseFont /Helvetica /Encoding /WinAnsiEncoding>>", 65, true},
        {"Times, widths", builtin, "<</BaseFont /TimesNewRoman /FirstChar 97 /LastChar 97 /Widths [300]>>", 97, true},
        {"Courier, bare program", bare, "<</BaseFont /Courier-Bold>>", 120, true},
    };
    for (const auto& c : cases) {
        // The rectangle cases stand first in the list, so they have already run when missing fonts
        // end the test here.
        if (c.builtin && !interpret::builtin_font(FontQuery{SF::Helvetica})) GTEST_SKIP() << "no built-in faces";
        DictDoc d(c.dict);
        auto k = StandardKind::make(*d.dict, c.resolver);
        ASSERT_TRUE(k) << c.what;
        // Mapped before the counter is read, so that loads made during the lookup aren't counted.
        // Without this call there would be no recorded code and the fitting would be passed over.
        const std::uint32_t glyph = k->map_code(c.code);
        ASSERT_NE(glyph, 0u) << c.what;
        // A composite loads its base and its mark separately, so the count of one below holds for
        // the program's own glyphs.
        ASSERT_LT(glyph, COMPOSITE_GLYPH_BASE) << c.what;
        const auto before = blob::glyph_loads();
        EXPECT_FALSE(k->outline_glyph(glyph).empty()) << c.what;
        EXPECT_EQ(blob::glyph_loads() - before, 1u) << c.what;
    }
}

}  // namespace
}  // namespace lurra_interpret::font::standard_font
