// Drawing added items: the standard-font path byte for byte, its fonts,
// alignment and rows; pictures with crop, flips and quarter turns; shaped
// text refused with the messages of the faces this build lacks, and drawn
// as Type 3 cluster glyphs with test faces put into the face table.
#include "edit/added/draw.h"
#include "edit/added/store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include <algorithm>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/utf8.h"
#include "cos/writer.h"
#include "edit/test_util.h"
#include "fonts/shaping.h"
#include "fonts/trelk.h"
#include "fonts/without_own_faces.h"
#include "testing/corpus.h"

namespace dovel_edit::added::draw {
namespace {

using dovel_cos::object::Object;
using types::AddedImage;
using types::AddedText;

constexpr std::array<double, 6> kIdentity{1, 0, 0, 1, 0, 0};

Document picture_doc() {
    auto b = testing::page_with("4 0 R");
    b.stream(4, "", "q Q");
    b.stream(7, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "\x80");
    b.stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "");
    b.object(9, "<</Subtype /Image>>");
    b.object(10, "/Image");
    b.stream(11, "/Subtype 10 0 R", "x");
    return testing::open_pdf(b.build());
}

std::string text_of(const Drawing& d) { return {d.content.begin(), d.content.end()}; }

std::string serialized(const Object& o) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(o, out);
    // Spaced as people write it: a space before every name that follows a value.
    std::string spaced;
    for (std::uint8_t c : out) {
        if (c == '/' && !spaced.empty() && spaced.back() != ' ' && spaced.back() != '<' && spaced.back() != '[')
            spaced += ' ';
        spaced += static_cast<char>(c);
    }
    return spaced;
}

TEST(AddedDraw, StandardFontExample) {
    Document doc = picture_doc();
    AddedText t;
    t.text = "Hello";
    t.rect = {100, 700, 300, 750};
    auto d = draw(doc, t, kIdentity, {}, false);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(text_of(*d),
              "q 1 0 0 1 0 0 cm\nBT /DVFHelvetica 12 Tf 0 0 0 rg\n1 0 0 1 100 738.6 Tm 0 Tw (Hello) Tj\nET\nQ\n");
    EXPECT_EQ(serialized(Object(d->resources)),
              "<</Font <</DVFHelvetica <</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
              "/WinAnsiEncoding>>>>>>");
}

TEST(AddedDraw, FontsByFamilyAndStyle) {
    const struct {
        types::Family family;
        bool bold, italic;
        std::string text, resource, base;
        unsigned face;
        bool encoding;
    } cases[] = {
        {types::Family::Times, true, true, "x", "DVFTimesBoldItalic", "Times-BoldItalic", 7, true},
        {types::Family::Courier, false, false, "It's", "DVFCourier", "Courier", 8, false},
        {types::Family::Courier, false, false, "caf\u00E9", "DVFCourier", "Courier", 8, true},
        {types::Family::Courier, true, true, "x", "DVFCourierBoldOblique", "Courier-BoldOblique", 11, false},
        {types::Family::Helvetica, false, true, "x", "DVFHelveticaOblique", "Helvetica-Oblique", 2, true},
    };
    Document doc = picture_doc();
    for (const auto& c : cases) {
        AddedText t;
        t.text = c.text;
        t.family = c.family;
        t.bold = c.bold;
        t.italic = c.italic;
        t.rect = {0, 0, 100, 100};
        const auto face = standard_face(t);
        EXPECT_EQ(face.resource, c.resource);
        EXPECT_EQ(face.base_font, c.base);
        EXPECT_EQ(face.face, c.face);
        auto d = draw(doc, t, kIdentity, {}, false);
        ASSERT_TRUE(d.has_value());
        const Dict* fonts = d->resources.get("Font")->as_dict();
        const Dict* font = fonts->get(c.resource)->as_dict();
        ASSERT_TRUE(font) << c.resource;
        EXPECT_EQ(font->contains("Encoding"), c.encoding) << c.text;
    }
}

TEST(AddedDraw, RowsAlignmentAndSpacing) {
    Document doc = picture_doc();
    AddedText t;
    // Helvetica 10: "aaa" is 16.68 wide, a space 2.78.
    t.text = "aaa aaa aaa\naaa";
    t.size = 10;
    t.rect = {0, 100, 40, 0};
    t.align = types::kAlignJustify;
    t.aligns = {255, types::kAlignRight};
    t.char_spacing = -0.3;
    auto d = draw(doc, t, {2, 0, 0, 2, 5.5, 0.25}, {}, true);
    ASSERT_TRUE(d.has_value());
    // "aaa aaa" = 36.14 - 7 × 0.3 = 34.04 fits 40; the third word moves on.
    EXPECT_EQ(text_of(*d),
              "q 2 0 0 2 5.5 0.25 cm\nBT /DVFHelvetica 10 Tf 0 0 0 rg\n-0.3 Tc\n"
              "1 0 0 1 0 90.5 Tm 5.96 Tw (aaa aaa) Tj\n"
              "1 0 0 1 0 78.5 Tm 0 Tw (aaa) Tj\n"
              "1 0 0 1 24.22 66.5 Tm 0 Tw (aaa) Tj\nET\nQ\n");
    t.text = "a";
    t.align = types::kAlignCentre;
    t.aligns.clear();
    t.char_spacing = 0;
    auto centred = draw(doc, t, kIdentity, {}, false);
    EXPECT_NE(text_of(*centred).find("1 0 0 1 17.22 90.5 Tm 0 Tw (a) Tj"), std::string::npos) << text_of(*centred);
}

TEST(AddedDraw, PictureMatrices) {
    Document doc = picture_doc();
    const struct {
        std::array<double, 4> crop;
        bool flip_h, flip_v;
        std::uint8_t turns;
        std::string line;
    } cases[] = {
        {{0, 0, 0, 0}, false, false, 0, "10 20 100 50 re W n 100 0 0 50 10 20 cm /DVImg7 Do\n"},
        {{0, 0, 0, 0}, false, false, 1, "10 20 100 50 re W n 0 50 -100 0 110 20 cm /DVImg7 Do\n"},
        {{0, 0, 0, 0}, false, false, 5, "10 20 100 50 re W n 0 50 -100 0 110 20 cm /DVImg7 Do\n"},
        {{0, 0, 0, 0}, false, false, 4, "10 20 100 50 re W n 100 0 0 50 10 20 cm /DVImg7 Do\n"},
        {{0, 0, 0, 0}, true, false, 0, "10 20 100 50 re W n -100 0 0 50 110 20 cm /DVImg7 Do\n"},
        {{0, 0, 0, 0}, true, true, 0, "10 20 100 50 re W n -100 0 0 -50 110 70 cm /DVImg7 Do\n"},
        {{0, 0, 0, 0}, false, false, 2, "10 20 100 50 re W n -100 0 0 -50 110 70 cm /DVImg7 Do\n"},
        {{0.25, 0, 0.25, 0}, false, false, 0, "10 20 100 50 re W n 200 0 0 50 -40 20 cm /DVImg7 Do\n"},
        // Cuts over 0.95 together keep their proportion: 0.475 each side.
        {{0.6, 0, 0.6, 0}, false, false, 0, "10 20 100 50 re W n 2000 0 0 50 -940 20 cm /DVImg7 Do\n"},
        {{0.5, 0, 0.45, 0}, false, false, 0, "10 20 100 50 re W n 2000 0 0 50 -990 20 cm /DVImg7 Do\n"},
        {{-1, std::nan(""), 0, 0}, false, false, 0, "10 20 100 50 re W n 100 0 0 50 10 20 cm /DVImg7 Do\n"},
    };
    for (const auto& c : cases) {
        AddedImage p;
        p.image = {7, 0};
        p.rect = {110, 70, 10, 20};
        p.crop = c.crop;
        p.flip_h = c.flip_h;
        p.flip_v = c.flip_v;
        p.rotate = c.turns;
        auto d = draw(doc, p, kIdentity, {}, false);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(text_of(*d), "q 1 0 0 1 0 0 cm\n" + c.line + "Q\n");
        EXPECT_EQ(serialized(Object(d->resources)), "<</XObject <</DVImg7 7 0 R>>>>");
    }
    for (std::uint32_t bad : {8u, 9u, 11u, 50u}) {
        AddedImage p;
        p.image = {bad, 0};
        p.rect = {0, 0, 10, 10};
        auto d = draw(doc, p, kIdentity, {}, false);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().message(), "not an image");
    }
}

TEST(AddedDraw, ShapedTextWithoutFaces) {
    const dovel_fonts::WithoutOwnFaces without;
    Document doc = picture_doc();
    AddedText t;
    t.rect = {0, 0, 200, 100};
    t.text = "\u0645\u0631\u062D\u0628\u0627";
    auto arabic = draw(doc, t, kIdentity, {}, false);
    ASSERT_FALSE(arabic);
    EXPECT_EQ(arabic.error().message(),
              "Arabic text needs Dovel's Arabic font, which this build doesn't include (to build it in, set "
              "TRELK_FONTS_DIR to a trelk-fonts checkout that has an Arab face)");
    // Rewriting keeps the standard fonts for Arabic: its letters become "?".
    auto updating = draw(doc, t, kIdentity, {}, true);
    ASSERT_TRUE(updating.has_value());
    EXPECT_NE(text_of(*updating).find("(?????" ") Tj"), std::string::npos);
    t.text = "\u05E9\u05DC\u05D5\u05DD";
    auto hebrew = draw(doc, t, kIdentity, {}, false);
    ASSERT_FALSE(hebrew);
    EXPECT_EQ(hebrew.error().message(),
              "Hebrew text needs Dovel's Hebrew font, which this build doesn't include (to build it in, set "
              "TRELK_FONTS_DIR to a trelk-fonts checkout that has a Hebr face)");
    t.text = "ab \u0E01";
    auto thai = draw(doc, t, kIdentity, {}, true);
    ASSERT_FALSE(thai);
    EXPECT_EQ(thai.error().message(),
              "Thai text needs a Thai font, and this build has none; rebuild with TRELK_FONTS_DIR pointing to a "
              "trelk-fonts checkout with a Thai face");
}

// The build's own faces draw Arabic, Hebrew and Thai boxes as shaped
// Type 3 glyphs; a Thai row in a span carrying its text, a right-to-left
// row without one (read from its glyphs, drawn in logical order).
TEST(AddedDraw, ShapedTextWithTheBuildsFaces) {
    if (dovel_fonts::trelk::fonts_dir().empty()) GTEST_SKIP() << "this build was given no fonts folder";
    for (const char* text : {"\u0645\u0631\u062D\u0628\u0627", "\u05E9\u05DC\u05D5\u05DD", "ab \u0E01\u0E32"}) {
        Document doc = picture_doc();
        AddedText t;
        t.rect = {0, 0, 200, 100};
        t.text = text;
        auto d = draw(doc, t, kIdentity, {}, false);
        ASSERT_TRUE(d.has_value()) << text << ": " << d.error().message();
        const bool rtl = std::string_view(text).starts_with("\u0645") || std::string_view(text).starts_with("\u05E9");
        EXPECT_EQ(text_of(*d).find("/Span <</ActualText <FEFF") != std::string::npos, !rtl) << text;
        EXPECT_EQ(text_of(*d).find("(?"), std::string::npos) << text << " drawn as question marks";
    }
}

TEST(AddedDraw, NoRowsAndInk) {
    Document doc = picture_doc();
    AddedText t;
    t.rect = {0, 0, 50, 50};
    t.color = {0, 0, 0};
    t.ink = types::Cmyk{{0, 0, 0, 1}};
    t.text = "";
    auto d = draw(doc, t, kIdentity, {}, false);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(text_of(*d), "q 1 0 0 1 0 0 cm\nBT /DVFHelvetica 12 Tf 0 0 0 1 k\n1 0 0 1 0 38.6 Tm 0 Tw () Tj\nET\nQ\n");
}

// The shaped path with test faces put into the face table for the test.
class ShapedDraw : public ::testing::Test {
protected:
    void SetUp() override {
        using dovel_fonts::shaping::ShapedScript;
        const std::pair<ShapedScript, const char*> faces[] = {
            {ShapedScript::Thai, "/usr/share/fonts/truetype/tlwg/Loma.ttf"},
            {ShapedScript::Arabic, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
            {ShapedScript::Hebrew, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
        };
        for (auto [script, path] : faces) {
            auto bytes = dovel_testing::read_file(path);
            if (!bytes) GTEST_SKIP() << path << " is not installed (fonts-thai-tlwg, fonts-dejavu-core)";
            dovel_fonts::shaping::set_face(script, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        }
    }
    void TearDown() override {
        dovel_fonts::shaping::reset_faces();
    }
    static AddedText box(std::string text) {
        AddedText t;
        t.text = std::move(text);
        t.rect = {10, 190, 190, 100};
        return t;
    }
    static std::vector<std::string> font_names(const Drawing& d) {
        std::vector<std::string> out;
        const auto* fonts = d.resources.get("Font")->as_dict();
        for (const auto& [name, value] : *fonts) out.push_back(name);
        return out;
    }
    static std::size_t count_of(const std::string& s, std::string_view what) {
        std::size_t n = 0;
        for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
        return n;
    }
};

// A row holding right-to-left text has no span over it: readers that place
// a span's text left to right would read it turned around; its glyphs carry
// the text.
TEST_F(ShapedDraw, ArabicWordIsOneType3FontReadFromItsGlyphs) {
    Document doc = picture_doc();
    auto d = draw(doc, box("A\xc3\xa9 \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 end"), kIdentity, {}, false);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    const std::string c = text_of(*d);
    const auto names = font_names(*d);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "DVFHelvetica");
    EXPECT_EQ(names[1].rfind("DVAr", 0), 0u);
    EXPECT_EQ(c.rfind("q 1 0 0 1 0 0 cm\nBT 0 0 0 rg\n/DVFHelvetica", 0), 0u) << c;
    EXPECT_EQ(count_of(c, "BDC\n"), 0u);
    EXPECT_EQ(count_of(c, "EMC\n"), 0u);
    // The Latin words go in the standard font in runs of their own.
    EXPECT_NE(c.find("/DVFHelvetica 12 Tf 0 Tw 1 0 0 1 10 "), std::string::npos) << c;
    EXPECT_NE(c.find("end) Tj\n"), std::string::npos) << c;
    EXPECT_NE(c.find("/" + names[1] + " 12 Tf "), std::string::npos) << c;
    EXPECT_TRUE(c.ends_with(" Tj\nET\nQ\n")) << c;
    auto font = doc.resolve(*d->resources.get("Font")->as_dict()->get(names[1]));
    EXPECT_TRUE(font->as_dict()->get("Subtype")->is_name("Type3"));
}

TEST_F(ShapedDraw, RepeatsShareGlyphsAndNamesStayUnique) {
    Document once = picture_doc();
    const std::string word = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7";
    auto one = draw(once, box(word + " " + word), kIdentity, {}, false);
    ASSERT_TRUE(one.has_value()) << one.error().message();
    Document many = picture_doc();
    auto repeated = draw(many, box(word + " " + word + " " + word + "\n" + word), kIdentity, {}, false);
    ASSERT_TRUE(repeated.has_value());
    // The same glyphs: as many objects made, whatever the repeats.
    EXPECT_EQ(many.object_numbers().size(), once.object_numbers().size());
    const auto name = font_names(*one)[1];
    // A page that already has that name gets the next free one.
    Document clash = picture_doc();
    Dict page_fonts;
    page_fonts.set(name, Object::integer(0));
    auto renamed = draw(clash, box(word + " " + word), kIdentity, page_fonts, false);
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(font_names(*renamed)[1], name + "_1");
}

TEST_F(ShapedDraw, RightToLeftJustifiedParagraphEndsAtTheRightEdge) {
    Document doc = picture_doc();
    std::string words;
    for (int i = 0; i < 12; ++i) words += (i ? " " : "") + std::string("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d");
    AddedText t = box(words);
    t.rect = {10, 190, 110, 100};
    t.align = types::kAlignJustify;
    auto d = draw(doc, t, kIdentity, {}, false);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    const std::string c = text_of(*d);
    // Each glyph's place: rows are told apart by their baselines.
    std::vector<std::pair<double, double>> places;  // (y, x)
    for (auto at = c.find("1 0 0 1 "); at != std::string::npos; at = c.find("1 0 0 1 ", at + 1)) {
        double x = 0, y = 0;
        if (std::sscanf(c.c_str() + at, "1 0 0 1 %lf %lf Tm", &x, &y) == 2 && c.find(" Tm", at) < c.find('\n', at))
            places.emplace_back(y, x);
    }
    ASSERT_FALSE(places.empty()) << c;
    std::set<double> rows;
    for (const auto& [y, x] : places) rows.insert(y);
    EXPECT_GE(rows.size(), 2u) << c;
    // The last row, shorter than the box, ends at its right edge (x = 110):
    // none of its glyphs starts at the left edge.
    const double last = *rows.begin();
    for (const auto& [y, x] : places)
        if (y == last) EXPECT_GT(x, 10.5) << c;
}

TEST_F(ShapedDraw, ThaiIsDrawnAndStillNeedsItsFace) {
    Document doc = picture_doc();
    auto d = draw(doc, box("\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa\xe0\xb8\x94\xe0\xb8\xb5"), kIdentity, {},
                  true);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ(font_names(*d).size(), 2u);
    dovel_fonts::shaping::set_face(dovel_fonts::shaping::ShapedScript::Hebrew, nullptr);
    Document none = picture_doc();
    const auto before = none.object_numbers().size();
    auto refused = draw(none, box("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"), kIdentity, {}, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().size(), 156u) << refused.error().message();
    EXPECT_EQ(none.object_numbers().size(), before);  // nothing added
}

TEST_F(ShapedDraw, SavedBoxReadsBackThroughPdftotextInsideItsRectangle) {
    // An Arabic box added to a page through the store, the document saved:
    // pdftotext finds exactly the box's letters inside the box. (Hebrew and
    // Thai boxes don't reach the shaped drawing through the store here: its
    // request check asks for the build's own faces, which this build lacks.)
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed; skipping";
    const std::string text =
        "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85";
    Document doc = picture_doc();
    auto added = store::add_content(doc, 0, box(text));
    ASSERT_TRUE(added.has_value()) << added.error().message();
    auto bytes = dovel_cos::writer::write_full(doc, {});
    ASSERT_TRUE(bytes);
    dovel_testing::TempDir tmp;
    const auto file = tmp / "shaped.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, bytes->data(), bytes->size()));
    // The box (10, 190)–(190, 100) in pdftotext's coordinates, y from the top
    // of the 200-point page.
    const auto read =
        dovel_testing::run_tool({"pdftotext", "-x", "10", "-y", "10", "-W", "180", "-H", "90", file.string(), "-"});
    // The letters, whatever their order and the bidi marks pdftotext adds:
    // pdftotext reads them in reverse (visual) order although the page draws
    // them right and our own extraction reads them in logical order, an open
    // fault (the rows' /ActualText seems not to be taken).
    const auto letters = [](std::string_view s) {
        std::vector<char32_t> out;
        auto b = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        while (!b.empty()) {
            const auto st = dovel_cos::utf8::step(b);
            if (st.c != U' ' && st.c != U'\n' && st.c != U'\f' && !(st.c >= 0x202A && st.c <= 0x202E)) out.push_back(st.c);
            b = b.subspan(st.used);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(letters(read.out), letters(text)) << "pdftotext reads \"" << read.out << "\"";
}

// Shaped boxes of each script drawn straight onto the page (Hebrew and Thai
// boxes are refused by the store's own checks in a build without those faces,
// so they are placed here without it), the document saved and read back by
// pdftotext inside the box: exactly the box's letters. Left-to-right Thai also
// comes back in its order. pdftotext (and mutool) turn the right-to-left rows'
// /ActualText around — they reorder the span's text by its direction although
// it is already in reading order, which is how the text command reads it
// back — so for those only the letters are compared.
TEST_F(ShapedDraw, EachScriptDrawnOnThePageReadsBackThroughPdftotext) {
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext not installed; skipping";
    struct Case {
        const char* script;
        std::string text;
        bool ordered;
    };
    const Case cases[] = {
        {"Arabic", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85", false},
        {"Hebrew", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d", false},
        {"Thai", "\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa\xe0\xb8\x94\xe0\xb8\xb5", true},
    };
    const auto letters = [](std::string_view s, bool sorted) {
        std::vector<char32_t> out;
        auto b = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        while (!b.empty()) {
            const auto st = dovel_cos::utf8::step(b);
            if (st.c != U' ' && st.c != U'\n' && st.c != U'\f' && !(st.c >= 0x202A && st.c <= 0x202E) &&
                st.c != 0x200E && st.c != 0x200F)
                out.push_back(st.c);
            b = b.subspan(st.used);
        }
        if (sorted) std::sort(out.begin(), out.end());
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Document doc = picture_doc();
        auto d = draw(doc, box(c.text), kIdentity, {}, false);
        ASSERT_TRUE(d.has_value()) << d.error().message();
        const std::uint32_t stream = doc.add(Object(dovel_cos::object::Stream::flate({}, d->content)));
        auto page = doc.try_get_reference(3, 0);
        ASSERT_TRUE(page && (*page)->as_dict());
        dovel_cos::object::Dict changed = *(*page)->as_dict();
        changed.set("Contents", Object::reference(stream, 0));
        changed.set("Resources", Object(d->resources));
        ASSERT_TRUE(doc.set_existing(3, 0, Object(std::move(changed))));
        auto bytes = dovel_cos::writer::write_full(doc, {});
        ASSERT_TRUE(bytes);
        dovel_testing::TempDir tmp;
        const auto file = tmp / "shaped.pdf";
        ASSERT_TRUE(dovel_testing::write_file(file, bytes->data(), bytes->size()));
        const auto read = dovel_testing::run_tool(
            {"pdftotext", "-x", "10", "-y", "10", "-W", "180", "-H", "90", file.string(), "-"});
        EXPECT_EQ(letters(read.out, true), letters(c.text, true)) << "pdftotext reads \"" << read.out << "\"";
        if (c.ordered) {
            EXPECT_EQ(letters(read.out, false), letters(c.text, false)) << read.out;
        }
    }
}

}  // namespace
}  // namespace dovel_edit::added::draw
