/*
 * Checks the appearance helpers against small documents built from PDF source text. Tables run the
 * default-appearance parser, number writer, colours, borders and rotations through ordinary and
 * malformed values. The font tests look fonts up through a form's DR, then compare the shared
 * pointers a lookup returns: the same pointer means the metrics were kept, another one that they
 * were read again. Widths tell which font was read after an edit.
 */
#include "forms/appearance/toolkit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "forms/read/test_docs.h"

namespace dovel_forms::appearance {
namespace {

using read::testing::dict_at;
using read::testing::doc_of;

TEST(AppearanceToolkit, ParseDaTable) {
    struct Case {
        std::string da;
        Da want;
    };
    // 400 is cut to the largest size, while a negative or unreadable size becomes the automatic 0.
    // "12 Tf" has too few operands and changes nothing, RG sets no fill colour, and a bad operand
    // leaves the default colour. "0.50 g" keeps its spelling. In the last row no-break spaces
    // separate the tokens.
    const Case cases[] = {
        {"", {"Helv", "0 g", 0}},
        {" \t\n ", {"Helv", "0 g", 0}},
        {"/Helv 12 Tf 0 g", {"Helv", "0 g", 12}},
        {"/Helv 12 Tf 1 0 0 rg", {"Helv", "1 0 0 rg", 12}},
        {"/Helv 12 Tf 0.5 g 0 0 1 rg", {"Helv", "0 0 1 rg", 12}},
        {"/Helv 400 Tf", {"Helv", "0 g", 300}},
        {"/Helv -2 Tf", {"Helv", "0 g", 0}},
        {"/Helv x Tf", {"Helv", "0 g", 0}},
        {"12 Tf", {"Helv", "0 g", 0}},
        {"/F1 9 Tf 1 0 0 RG", {"F1", "0 g", 9}},
        {"/F1 9 Tf 1 x 0 rg", {"F1", "0 g", 9}},
        {"//Helv 10 Tf", {"Helv", "0 g", 10}},
        {"/ 10 Tf", {"", "0 g", 10}},
        {"0.50 g /Cour 8 Tf", {"Cour", "0.50 g", 8}},
        {"0 0 0 1 k", {"Helv", "0 0 0 1 k", 0}},
        {"/Helv\u00a012\u00a0Tf", {"Helv", "0 g", 12}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_da(c.da), c.want) << c.da;
}

TEST(AppearanceToolkit, NumbersAndColours) {
    // 0.0625 is an exact tie and goes to the even 0.062. The double nearest 2.0005 lies just above
    // the tie and the one nearest 1.0005 just below, hence 2.001 and 1. A negative that rounds to
    // zero loses its sign.
    const std::pair<double, std::string> numbers[] = {
        {12, "12"}, {0.5, "0.5"}, {1.23456, "1.235"}, {0.0625, "0.062"}, {2.0005, "2.001"}, {1.0005, "1"},
        {-0.0004, "0"}, {0.0005, "0.001"}, {-0.0006, "-0.001"}, {1e21, "1000000000000000000000"}};
    for (const auto& [x, want] : numbers) EXPECT_EQ(n(x), want) << x;
    EXPECT_EQ(stroke_op("0.2 0.4 0.6 rg"), "0.2 0.4 0.6 RG");
    EXPECT_EQ(stroke_op("0 0 0 1 k"), "0 0 0 1 K");
    // A lone operator has no blank to split at, so it gives black just as the empty string does.
    EXPECT_EQ(stroke_op("g"), "0 G");
    EXPECT_EQ(stroke_op(""), "0 G");
    // Five entries with one name among them leave four numbers, so that row ends in the same k
    // colour as the four-entry row, where the name reads as 0. The reference row needs object 9,
    // which holds [0.25].
    const std::pair<std::string, std::optional<std::string>> arrays[] = {
        {"[1 0 0]", "1 0 0 rg"},       {"[0.5]", "0.5 g"},         {"[]", std::nullopt},
        {"[0 0]", std::nullopt},       {"[1 /X 0 0]", "1 0 0 0 k"}, {"[1 /X 0 0 0]", "1 0 0 0 k"},
        {"9 0 R", "0.25 g"},           {"(x)", std::nullopt}};
    for (const auto& [array, want] : arrays) {
        auto doc = doc_of({{9, "[0.25]"}, {10, "<< /BG " + array + " >>"}});
        auto mk = dict_at(doc, 10);
        EXPECT_EQ(color_array(doc, &mk, "BG"), want) << array;
    }
}

TEST(AppearanceToolkit, BordersRotationsAndListRows) {
    struct Case {
        std::string widget;
        double line, border;
    };
    // The second row has a line of 2 but no BC colour, so its border is 0. In the fifth W is a
    // name and reads as 1, and the Border entry has no say.
    const Case borders[] = {
        {"<< /BS << /W 2 /S /B >> /MK << /BC [0] >> >>", 2, 4},
        {"<< /BS << /W 2 /S /B >> >>", 2, 0},
        {"<< /BS << /W 0 >> /MK << /BC [0] >> >>", 0, 0},
        {"<< /MK << /BC [0] >> >>", 1, 1},
        {"<< /BS << /W /X >> /MK << /BC [1 0 0] >> /Border [0 0 5] >>", 1, 1},
        {"<< /BS << /W 1.5 /S /I >> /MK << /BC [0] >> >>", 1.5, 3},
    };
    for (const auto& c : borders) {
        auto doc = doc_of({{10, c.widget}});
        auto w = dict_at(doc, 10);
        EXPECT_EQ(line_width(doc, w), c.line) << c.widget;
        EXPECT_EQ(border_width(doc, w), c.border) << c.widget;
    }
    // 90.5 rounds to 91, which is no quarter turn. 2000000.5 is both fractional and beyond the
    // limit for rounding, and the string is no number.
    const std::pair<std::string, std::int64_t> rotations[] = {
        {"-90", 270}, {"360", 0}, {"89.6", 90}, {"450", 90}, {"45", 0}, {"90.5", 0}, {"2000000.5", 0}, {"(x)", 0}};
    for (const auto& [r, want] : rotations) {
        auto doc = doc_of({{10, "<< /MK << /R " + r + " >> >>"}});
        EXPECT_EQ(mk_rotation(doc, dict_at(doc, 10)), want) << r;
    }
    auto doc = doc_of({{10, "<< /TI -2 >>"}, {11, "<< /TI 2.5 /DA (/Helv 10 Tf) >>"}, {12, "<< /TI 3 >>"}});
    // The default appearance asks for an automatic size, so rows are 1.15 times 12. With no BC
    // colour the border adds nothing to the inset of 2.
    auto a = list_rows_of(doc, "/Helv 0 Tf 0 g", nullptr, dict_at(doc, 10));
    EXPECT_EQ(a.top, 0u);
    EXPECT_EQ(a.size, 12.0);
    EXPECT_DOUBLE_EQ(a.row_height, 13.8);
    EXPECT_EQ(a.inset, 2.0);
    auto field = dict_at(doc, 12);
    // The widget's TI of 2.5 is no integer, so the field's 3 is used; the widget's own DA brings
    // the size to 10.
    auto b = list_rows_of(doc, "/Helv 0 Tf 0 g", &field, dict_at(doc, 11));
    EXPECT_EQ(b.top, 3u);
    EXPECT_EQ(b.size, 10.0);
}

TEST(AppearanceToolkit, FormBoxes) {
    const std::array<double, 4> rect{10, 20, 110, 70};
    EXPECT_EQ(form_box(rect, 0), (FormBox{std::nullopt, 100, 50}));
    EXPECT_EQ(form_box(rect, 90), (FormBox{std::array<double, 6>{0, 1, -1, 0, 100, 0}, 50, 100}));
    EXPECT_EQ(form_box(rect, 180), (FormBox{std::array<double, 6>{-1, 0, 0, -1, 100, 50}, 100, 50}));
    EXPECT_EQ(form_box(rect, 270), (FormBox{std::array<double, 6>{0, -1, 1, 0, 0, 50}, 50, 100}));
    // A width of 0.5 and a height that is NaN both end as 1.
    EXPECT_EQ(form_box({0, 0, 0.5, std::nan("")}, 0), (FormBox{std::nullopt, 1, 1}));
    dovel_cos::object::Dict d;
    set_form_box(d, form_box(rect, 90));
    ASSERT_TRUE(d.get("Matrix"));
    // The last BBox number is the box's height, which on a quarter turn is the rectangle's width,
    // 110 - 10.
    EXPECT_EQ(d.get("BBox")->as_array()->at(3).as_f64(), std::optional<double>(100));
}

TEST(AppearanceToolkit, FontsOfTheForm) {
    // One font for each outcome: two that can't draw field text, one with a named CMap and one
    // simple font.
    auto doc = doc_of({{10, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"},
                       {11, "<< /Type /Font /Subtype /Type3 >>"},
                       {12, "<< /Type /Font /Subtype /Type0 /Encoding /UniGB-UCS2-H /BaseFont /X >>"},
                       {13, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}},
                      "/AcroForm << /Fields [] /DR << /Font << /ZaDb 10 0 R /T3 11 0 R /Cjk 12 0 R /Helv 13 0 R >> >> >>");
    EXPECT_EQ(dr_font(doc, "ZaDb"), std::nullopt);
    EXPECT_EQ(dr_font(doc, "T3"), std::nullopt);
    EXPECT_EQ(dr_font(doc, "Missing"), std::nullopt);
    auto cjk = dr_font(doc, "Cjk");
    ASSERT_TRUE(cjk);
    EXPECT_TRUE(std::holds_alternative<FontText::Cjk>(cjk->second.v));
    EXPECT_EQ(cjk->first.as_ref(), std::optional<dovel_cos::object::ObjRef>(dovel_cos::object::ObjRef{12, 0}));
    // The character lies above U+FFFF, out of reach of the two-byte codes of this CMap.
    EXPECT_EQ(cjk->second.first_unencodable("a\U0001F600"), std::optional<char32_t>(0x1F600));
    auto helv = dr_font(doc, "Helv");
    ASSERT_TRUE(helv);
    EXPECT_TRUE(std::holds_alternative<FontText::Simple>(helv->second.v));
    EXPECT_TRUE(helv->second.can_encode("a\tb"));
    // Metrics read from a Helvetica dictionary must agree with the built-in Helvetica widths that
    // a default FontText uses.
    EXPECT_NEAR(helv->second.width("ab", 10), FontText{}.width("ab", 10), 1e-9);
    // A default FontText holds WinAnsi, the first alternative of its variant.
    const FontText win;
    EXPECT_EQ(win.first_unencodable("ab\t\ncd"), std::nullopt);
    // The euro sign has a byte in WinAnsi although its code point is far above 255.
    EXPECT_EQ(win.first_unencodable("\u20ac"), std::nullopt);
    EXPECT_EQ(win.first_unencodable("x\u0100y"), std::optional<char32_t>(0x100));
}


// A form whose DR font dictionary is object 6: /Helv names object 13
// (Helvetica), /Cour object 14 (Courier), /F0 to /F32 objects 20 to 52.
dovel_cos::document::Document cached_fonts_doc() {
    std::map<std::uint32_t, std::string> objects = {
        {13, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {14, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>"}};
    std::string fonts = "<< /Helv 13 0 R /Cour 14 0 R ";
    // The loop includes the limit itself, so there is one font more than the cache keeps. The
    // differing Name entries matter: the cache compares dictionaries by value, and equal ones
    // would share a single entry.
    for (std::uint32_t i = 0; i <= kMaxCachedFormFonts; ++i) {
        objects[20 + i] = fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Name /F{} >>", i);
        fonts += fmt::format("/F{} {} 0 R ", i, 20 + i);
    }
    objects[6] = fonts + ">>";
    return doc_of(objects, "/AcroForm << /Fields [] /DR << /Font 6 0 R >> >>");
}

// Hands out the shared pointer itself, so that tests can compare identity and not just widths.
std::shared_ptr<const FontText> measuring(const dovel_cos::document::Document& doc, std::string_view name) {
    auto found = dr_font_shared(doc, name);
    return found ? found->text : nullptr;
}

TEST(AppearanceToolkit, FontCacheKeepsMetricsWhileTheFontAndDrStay) {
    auto doc = cached_fonts_doc();
    const double helvetica = FontText{}.width("ab", 10);
    // Courier's characters are 0.6 of the size wide: two of them at size 10 make 12.
    const double courier = 12;
    {
        // Without a scope every lookup reads the font again.
        auto a = measuring(doc, "Helv"), b = measuring(doc, "Helv");
        ASSERT_TRUE(a && b);
        // Both pointers are held at once, so two separate readings can't end up at the same
        // address.
        EXPECT_NE(a, b);
    }
    const FontCacheScope scope;
    auto first = measuring(doc, "Helv");
    ASSERT_TRUE(first);
    EXPECT_EQ(measuring(doc, "Helv"), first);
    {
        const FontCacheScope inner;  // shares the outer cache
        EXPECT_EQ(measuring(doc, "Helv"), first);
    }
    // The end of the inner scope must not have freed or emptied the outer cache.
    EXPECT_EQ(measuring(doc, "Helv"), first);
    EXPECT_EQ(dr_font_shared(doc, "Helv")->stored.as_ref(),
              std::optional<dovel_cos::object::ObjRef>(dovel_cos::object::ObjRef{13, 0}));

    // The font dictionary changes: read afresh.
    auto font = dict_at(doc, 13);
    font.set("BaseFont", dovel_cos::object::Object::name("Courier"));
    // The edited dictionary no longer equals the kept key, so the next lookup misses.
    doc.set(13, 0, dovel_cos::object::Object(font));
    auto changed = measuring(doc, "Helv");
    ASSERT_TRUE(changed);
    EXPECT_NE(changed, first);
    EXPECT_NEAR(changed->width("ab", 10), courier, 1e-9);

    // The DR entry names another font: read afresh, and the entry as stored.
    font.set("BaseFont", dovel_cos::object::Object::name("Helvetica"));
    // Object 13 is Helvetica again, so a width of 12 below can come only from the DR entry now
    // leading to object 14.
    doc.set(13, 0, dovel_cos::object::Object(font));
    auto dr = dict_at(doc, 6);
    dr.set("Helv", dovel_cos::object::Object::reference(14, 0));
    doc.set(6, 0, dovel_cos::object::Object(dr));
    auto moved = dr_font_shared(doc, "Helv");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->stored.as_ref(), std::optional<dovel_cos::object::ObjRef>(dovel_cos::object::ObjRef{14, 0}));
    EXPECT_NEAR(moved->text->width("ab", 10), courier, 1e-9);
    EXPECT_NEAR(measuring(doc, "Cour")->width("ab", 10), courier, 1e-9);
    EXPECT_NEAR(dr_font(doc, "Cour")->second.width("ab", 10), courier, 1e-9);

    // A font given directly in DR is looked at by its dictionary too.
    dr.set("Helv", dovel_cos::object::Object(font));
    doc.set(6, 0, dovel_cos::object::Object(dr));
    // `font` is the Helvetica dictionary once more, now held in DR itself with no reference to
    // follow.
    EXPECT_NEAR(measuring(doc, "Helv")->width("ab", 10), helvetica, 1e-9);

    // Another document with an equal font dictionary keeps its own entry.
    auto other = cached_fonts_doc();
    // The two Courier dictionaries are equal, so it is the document's token that keeps the entries
    // apart.
    EXPECT_NE(measuring(other, "Cour"), measuring(doc, "Cour"));
    EXPECT_EQ(measuring(other, "Cour"), measuring(other, "Cour"));
}

TEST(AppearanceToolkit, FontCacheIsBounded) {
    auto doc = cached_fonts_doc();
    const FontCacheScope scope;
    auto oldest = measuring(doc, "F0");
    // F0 and these 31 fill the cache to its limit of 32 without dropping any.
    for (std::size_t i = 1; i < kMaxCachedFormFonts; ++i) measuring(doc, fmt::format("F{}", i));
    // This hit doesn't make F0 any younger; it is still the first to go.
    EXPECT_EQ(measuring(doc, "F0"), oldest);
    auto newest = measuring(doc, fmt::format("F{}", kMaxCachedFormFonts));  // drops F0
    // `oldest` is still held, so the new reading can't reuse its address. Reading F0 again drops
    // F1, the oldest by now, which is why F32 is still kept below.
    EXPECT_NE(measuring(doc, "F0"), oldest);
    EXPECT_EQ(measuring(doc, fmt::format("F{}", kMaxCachedFormFonts)), newest);
}

}  // namespace
}  // namespace dovel_forms::appearance
