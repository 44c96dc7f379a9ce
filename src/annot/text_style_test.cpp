/*
 * Checks how a free-text comment gets its size, colour and face, mostly through tables that pair
 * an input with the expected value. The first tests feed single words and names to the small
 * parsers; the next read the font name from DA and look up its face in the DR of a built document.
 * The last run text_style on whole dictionaries, where an unusable DS declaration leaves the value
 * from DA or the default. There the DR face is handed in directly.
 */
#include "annot/text_style.h"

#include <gtest/gtest.h>

#include <string>

#include "annot/test_util.h"

namespace {

using namespace dovel_annot::text_style;
using dovel_annot::appearance::Rgb;
using dovel_annot::test_util::parse_dict;
using dovel_cos::object::Object;

constexpr Rgb kBlack{0, 0, 0};

TEST(TextStyleWords, SlantWeightAndSize) {
    const struct {
        const char* text;
        std::optional<bool> slant, weight;
    } words[] = {
        {"italic", true, std::nullopt},  {"OBLIQUE", true, std::nullopt},
        {"normal", false, false},        {"", std::nullopt, std::nullopt},
        {"bold", std::nullopt, true},    {"Bolder", std::nullopt, true},
        {"600", std::nullopt, true},     {"900", std::nullopt, true},
        {"lighter", std::nullopt, false}, {"100", std::nullopt, false},
        {"500", std::nullopt, false},    {"550", std::nullopt, std::nullopt},
        {" bold", std::nullopt, std::nullopt},
    };
    // Both functions see each word, so a row also shows that one ignores the other's words; both
    // accept "normal". Weights are no plain threshold: 500 is not bold and 600 is, yet 550 is
    // unrecognised. Blanks are not trimmed here, so " bold" gives none.
    for (const auto& w : words) {
        EXPECT_EQ(slant(w.text), w.slant) << w.text;
        EXPECT_EQ(weight(w.text), w.weight) << w.text;
    }
    const struct {
        const char* text;
        bool bare;
        std::optional<double> want;
    } sizes[] = {
        {"14", true, 14},       {"14pt", true, 14},   {"14PT", false, 14},
        {"14", false, std::nullopt}, {"14px", true, std::nullopt}, {"500pt", false, 500},
        {"12pt/1.5", false, 12}, {" 9.5pt ", false, 9.5}, {"0pt", false, std::nullopt},
        {"-3", true, std::nullopt}, {"pt", false, std::nullopt}, {"t", true, std::nullopt},
        {"inf", true, std::nullopt}, {"14Pt", true, std::nullopt}, {"/12", true, std::nullopt},
    };
    // The size stands before the slash: "12pt/1.5" gives 12, while "/12" leaves nothing to read.
    // The suffix may be pt or PT but not Pt. Zero, negative and infinite sizes give none, which
    // keeps TextStyle's size positive and finite.
    for (const auto& s : sizes) EXPECT_EQ(font_size(s.text, s.bare), s.want) << s.text;
}

TEST(TextStyleWords, Colours) {
    const struct {
        const char* text;
        std::optional<Rgb> want;
    } cases[] = {
        {"#f00", Rgb{1, 0, 0}},
        {"#ff0000", Rgb{1, 0, 0}},
        {" #00FF00 ", Rgb{0, 1, 0}},
        {"#8000ff", Rgb{128 / 255.0, 0, 1}},
        {"#abc", Rgb{0xaa / 255.0, 0xbb / 255.0, 0xcc / 255.0}},
        {"red", std::nullopt},
        {"#ff00", std::nullopt},
        {"#ggg", std::nullopt},
        {"#", std::nullopt},
        {"rgb(0, 0)", std::nullopt},
        {"rgb(0,0,0,0)", std::nullopt},
        {"RGB(50%, 0, 0)", Rgb{0.5, 0, 0}},
        {"rgb( 255 , 51 , 0 )", Rgb{1, 0.2, 0}},
        {"rgb(300,0,0)", Rgb{300 / 255.0, 0, 0}},
        {"rgb(x,0,0)", std::nullopt},
        {"rgb()", std::nullopt},
        {"rgba(0,0,0,1)", std::nullopt},
        {"hsl(0, 0%, 0%)", std::nullopt},
    };
    // A short form doubles its digits, so the a of "#abc" becomes 0xaa, 170 / 255. In rgb() a
    // plain number is divided by 255 and a percentage by 100: 51 gives 0.2, 50% gives 0.5. 300
    // stays at about 1.18, so a result can exceed 1.
    for (const auto& c : cases) EXPECT_EQ(css_color(c.text), c.want) << c.text;
}

TEST(TextStyleWords, FacesFromNames) {
    const struct {
        const char* name;
        std::optional<Std14> resource, family;
    } cases[] = {
        {"Helv", Std14::Helvetica, std::nullopt},
        {"TiBo", Std14::TimesBold, std::nullopt},
        {"CoBO", Std14::CourierBoldOblique, std::nullopt},
        {"HeIt", Std14::HelveticaOblique, std::nullopt},
        {"HeBI", Std14::HelveticaBoldOblique, std::nullopt},
        {"CoIt", Std14::CourierOblique, std::nullopt},
        {"CoBI", Std14::CourierBoldOblique, std::nullopt},
        {"helv", std::nullopt, std::nullopt},
        {"Helvetica-Oblique", Std14::HelveticaOblique, Std14::HelveticaOblique},
        {"Arial,Bold", Std14::HelveticaBold, Std14::HelveticaBold},
        {"ABCDEF+TimesNewRoman", Std14::TimesRoman, Std14::TimesRoman},
        {"Courier New", Std14::Courier, Std14::Courier},
        {"Symbol", std::nullopt, std::nullopt},
        {"ZapfDingbats", std::nullopt, std::nullopt},
        {"DejaVuSansMono", std::nullopt, std::nullopt},  // guessed: no
        {"F1", std::nullopt, std::nullopt},
        {"monospace", std::nullopt, Std14::Courier},
        {"SERIF", std::nullopt, Std14::TimesRoman},
        {"sans-serif", std::nullopt, Std14::Helvetica},
        {" 'Times' ", Std14::TimesRoman, Std14::TimesRoman},
        {"\"'Courier'\"", Std14::Courier, Std14::Courier},
        {"'Segoe UI'", std::nullopt, std::nullopt},
    };
    // The columns differ where a name belongs to one setting: short resource names such as Helv
    // count for resource_face alone, and in their exact case, while generic families such as SERIF
    // count for family_face alone. Quotes, outer blanks and a prefix such as ABCDEF+ do not hide a
    // font name from either.
    for (const auto& c : cases) {
        EXPECT_EQ(resource_face(c.name), c.resource) << c.name;
        EXPECT_EQ(family_face(c.name), c.family) << c.name;
    }
}

TEST(TextStyleDa, FontName) {
    const struct {
        const char* dict;
        std::optional<std::string> want;
    } cases[] = {
        {"<< >>", std::nullopt},
        {"<< /DA /Helv >>", std::nullopt},
        {"<< /DA (/Helv 12 Tf 0 g) >>", "Helv"},
        {"<< /DA (12 /TiBo Tf) >>", "TiBo"},
        {"<< /DA (/F1 Tf) >>", "F1"},
        {"<< /DA (Tf) >>", std::nullopt},
        {"<< /DA (/ 12 Tf) >>", std::nullopt},
        {"<< /DA (Helv 12 Tf) >>", std::nullopt},
        {"<< /DA (/A 9 Tf /B 10 Tf 0 g) >>", "B"},
        {"<< /DA (0 g) >>", std::nullopt},
    };
    // The name need not come first or have a size beside it: "12 /TiBo Tf" gives TiBo and "/F1 Tf"
    // gives F1. Of two Tf operators the later wins, so B is chosen over A. A lone slash counts as
    // no name.
    for (const auto& c : cases) EXPECT_EQ(da_font_name(parse_dict(c.dict)), c.want) << c.dict;
}

// The document holding the comment as object 5 with an AcroForm DR font TiBo
// of the given BaseFont entry (none: no DR).
dovel_cos::document::Document with_dr(const char* annot, const char* tibo) {
    dovel_testing::PdfBuilder b;
    // With a null tibo the catalog has no AcroForm entry; objects 3 and 4 are still written, but
    // the catalog does not lead to them.
    b.object(1, tibo ? "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>"
                     : "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(3, "<< /Fields [] /DR << /Font << /TiBo 4 0 R >> >> >>");
    // A null tibo has to be replaced here, since appending a null char pointer to a std::string is
    // undefined behaviour.
    b.object(4, std::string("<< /Type /Font /Subtype /TrueType ") + (tibo ? tibo : "") + " >>");
    // The number has to match the ObjRef that the test resolves; the page tree is empty and does
    // not list the comment.
    b.object(5, annot);
    return dovel_annot::test_util::open_built(b);
}

TEST(TextStyleDr, FaceOfTheDrFont) {
    const char* tibo = "<< /DA (/TiBo 9 Tf 0 0 1 rg) >>";
    const struct {
        const char* annot;
        const char* base;  // null: no DR
        std::optional<Std14> want;
    } cases[] = {
        {tibo, nullptr, std::nullopt},
        {tibo, "/BaseFont /Arial,Bold", Std14::HelveticaBold},
        {tibo, "/BaseFont /Wingdings", Std14::Helvetica},
        {tibo, "", Std14::Helvetica},
        {tibo, "/BaseFont (Times-Italic)", Std14::Helvetica},  // not a name
        {tibo, "/BaseFont /Symbol", Std14::Helvetica},
        {"<< /DA (/F1 9 Tf) >>", "/BaseFont /Courier", std::nullopt},
        {"<< >>", "/BaseFont /Courier", std::nullopt},
    };
    // The form has one font, TiBo. Once DA selects it, a BaseFont that is not a name or names no
    // Latin face falls back to Helvetica, whereas a DA asking for F1 gives none. With none,
    // text_style can still go by the resource name.
    for (const auto& c : cases) {
        const auto doc = with_dr(c.annot, c.base);
        const auto a = doc.resolve(Object(dovel_cos::object::ObjRef{5, 0}));
        ASSERT_TRUE(a && a->as_dict());
        EXPECT_EQ(dr_face(doc, *a->as_dict()), c.want) << c.annot << " " << (c.base ? c.base : "-");
    }
}

TEST(TextStyle, FromDaDsAndDr) {
    const struct {
        const char* annot;
        std::optional<Std14> dr;
        TextStyle want;
    } cases[] = {
        {"<< >>", std::nullopt, {12, kBlack, Std14::Helvetica}},
        {"<< /DA (/TiBo 9 Tf 0 0 1 rg) >>", std::nullopt, {9, {0, 0, 1}, Std14::TimesBold}},
        {"<< /DA (/TiBo 9 Tf 0 0 1 rg) >>", Std14::HelveticaBold, {9, {0, 0, 1}, Std14::HelveticaBold}},
        {"<< /DA (/F1 10 Tf) >>", std::nullopt, {10, kBlack, Std14::Helvetica}},
        {"<< /DA (/Helvetica-Oblique 10 Tf) >>", std::nullopt, {10, kBlack, Std14::HelveticaOblique}},
        {"<< /DS (font: bold italic 12pt Courier New) >>", std::nullopt,
         {12, kBlack, Std14::CourierBoldOblique}},
        {"<< /DS (font: 12 Times) >>", std::nullopt, {12, kBlack, Std14::TimesRoman}},
        {"<< /DA (/Helv 10 Tf) /DS (font: 12 Times) >>", std::nullopt, {10, kBlack, Std14::TimesRoman}},
        {"<< /DS (font-size: 14) >>", std::nullopt, {14, kBlack, Std14::Helvetica}},
        {"<< /DS (font-size: 14pt) >>", std::nullopt, {14, kBlack, Std14::Helvetica}},
        {"<< /DA (/Helv 10 Tf) /DS (font-size: 14px) >>", std::nullopt, {10, kBlack, Std14::Helvetica}},
        {"<< /DS (font-size: 500pt) >>", std::nullopt, {500, kBlack, Std14::Helvetica}},
        {"<< /DS (font-family: 'Segoe UI', serif) >>", std::nullopt, {12, kBlack, Std14::TimesRoman}},
        {"<< /DA (/HeBo 10 Tf) /DS (font-weight: normal) >>", std::nullopt, {10, kBlack, Std14::Helvetica}},
        {"<< /DA (/TiRo 10 Tf) /DS (font-style: oblique) >>", std::nullopt, {10, kBlack, Std14::TimesItalic}},
        {"<< /DA (/CoBO 10 Tf) /DS (font-family: Times) >>", std::nullopt,
         {10, kBlack, Std14::TimesRoman}},  // the DS family's own weight and slant
        {"<< /DA (/CoBO 10 Tf) /DS (font-weight: normal) >>", std::nullopt,
         {10, kBlack, Std14::CourierOblique}},
        {"<< /DS (color: #f00) >>", std::nullopt, {12, {1, 0, 0}, Std14::Helvetica}},
        {"<< /DS (color: #ff0000) >>", std::nullopt, {12, {1, 0, 0}, Std14::Helvetica}},
        {"<< /DS (color: red) >>", std::nullopt, {12, kBlack, Std14::Helvetica}},
        {"<< /DS (color: RGB(50%, 0, 0)) >>", std::nullopt, {12, {0.5, 0, 0}, Std14::Helvetica}},
        {"<< /DA (0 g) /DS (color: rgb(0, 0, 0.4)) >>", std::nullopt, {12, kBlack, Std14::Helvetica}},
        {"<< /DA (0.5 g) /DS (color: #808080) >>", std::nullopt, {12, {0.5, 0.5, 0.5}, Std14::Helvetica}},
        {"<< /DS (color: rgb(300, 0, 0)) >>", std::nullopt, {12, {300 / 255.0, 0, 0}, Std14::Helvetica}},
        {"<< /DS (;;font-size:;color;  ;font-weight: heavy;) >>", std::nullopt,
         {12, kBlack, Std14::Helvetica}},
        {"<< /DS (font-size: 9pt; font-size: 11pt) >>", std::nullopt, {11, kBlack, Std14::Helvetica}},
        {"<< /DS (FONT-WEIGHT : BOLD ; text-align: right) >>", std::nullopt,
         {12, kBlack, Std14::HelveticaBold}},
        {"<< /DS (font: normal small-caps 10pt/12pt serif; font-weight: bold) >>", std::nullopt,
         {10, kBlack, Std14::TimesBold}},
        {"<< /DS (font: 10pt Symbol) >>", std::nullopt, {10, kBlack, Std14::Helvetica}},
        {"<< /DS 5 >>", std::nullopt, {12, kBlack, Std14::Helvetica}},
        {"<< /DA (/TiRo 8 Tf) /DS <FEFF0066006F006E0074002D00730069007A0065003A00310036> >>",
         std::nullopt, {16, kBlack, Std14::TimesRoman}},
    };
    // The DR face beats the one that DA's resource name stands for. A DS family brings its own
    // weight and slant, while font-weight alone keeps the slant, so CoBO becomes CourierOblique.
    // "font: 12 Times" over a DA size of 10 stays at 10, as the shorthand takes no bare number,
    // though font-size does. A DS colour very close to DA's keeps DA's value: #808080 is 128 /
    // 255, about 0.502, yet 0.5 remains.
    for (const auto& c : cases) EXPECT_EQ(dovel_annot::text_style::text_style(parse_dict(c.annot), c.dr), c.want) << c.annot;
}

TEST(TextStyle, DsReadUpToItsLimit) {
    // A declaration that starts before the limit and ends after it is cut.
    const std::string pad(kMaxDsBytes - 20, ' ');
    const auto read = [](const std::string& ds) {
        return dovel_annot::text_style::text_style(parse_dict("<< /DS (" + ds + ") >>"), std::nullopt).size;
    };
    EXPECT_EQ(read(pad + ";font-size: 14pt"), 14);  // ends at byte 4,076 + 16
    EXPECT_EQ(read(pad + ";font-size: 14pt;" + std::string(1'000'000, 'x')), 14);
    EXPECT_EQ(read(std::string(kMaxDsBytes, ';') + "font-size: 14pt"), 12);
    // 4,076 blanks, 7 more and the 12 bytes of ";font-size: " make 4,095, which leaves one byte
    // for the number. The remaining "1" is then accepted because font-size allows a bare number.
    EXPECT_EQ(read(pad + "       ;font-size: 19pt"), 1);  // cut inside the number: "1"
}

}  // namespace
