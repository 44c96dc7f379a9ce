// Frames, check-box and radio marks and push-button captions, byte for byte.
#include <gtest/gtest.h>

#include "cos/writer.h"
#include "forms/appearance/caption.h"
#include "forms/appearance/check_box.h"
#include "forms/appearance/frame.h"
#include "forms/appearance/toolkit.h"
#include "forms/read/test_docs.h"

namespace dovel_forms::appearance {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::ObjRef;
using read::testing::dict_at;
using read::testing::doc_of;

// A stream that fails to decode yields a marker text, so the comparison fails with a readable
// message instead of dereferencing an empty result.
std::string text_of(const dovel_cos::object::Stream& s) {
    auto bytes = s.decoded();
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<undecodable>";
}

// Reads the appearance stored under a state name. The entry has to be an indirect reference: a
// stream held directly in the dictionary would be reported as missing.
std::string content_at(const Document& doc, const Dict& normal, std::string_view key) {
    const auto* ref = normal.get(key);
    if (!ref || !ref->as_ref()) return "<missing>";
    auto object = doc.get(ref->as_ref()->num, ref->as_ref()->generation);
    return object->as_stream() ? text_of(*object->as_stream()) : "<not a stream>";
}

// Serialized syntax lets arrays such as BBox and Matrix be compared as plain text.
std::string pdf(const dovel_cos::object::Object& o) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(o, out);
    return std::string(out.begin(), out.end());
}

// Keys come back in the dictionary's own iteration order, so comparisons against this list check
// the order of the entries as well as their names.
std::vector<std::string> keys_of(const Dict& d) {
    std::vector<std::string> out;
    for (const auto& [key, value] : d) out.emplace_back(key);
    return out;
}

// With W 1 the stroke runs half a unit inside the 100 × 20 box, and the two shading bands take up
// the next unit, from 1 to 2. That is why the inset is 2 and not 1.
TEST(WidgetFrame, WorkedExampleOfABeveledBorder) {
    auto doc = doc_of({{10, "<< /MK << /BG [1] /BC [0] >> /BS << /W 1 /S /B >> >>"}});
    const Frame f = frame(doc, dict_at(doc, 10), 100, 20);
    EXPECT_EQ(f.content,
              "1 g\n0 0 100 20 re f\n0 G\n1 w\n0.5 0.5 99 19 re S\n[] 0 d\n1 g\n"
              "1 1 m 1 19 l 99 19 l 98 18 l 2 18 l 2 2 l f\n0.5 g\n"
              "99 19 m 99 1 l 1 1 l 2 2 l 98 2 l 98 18 l f\n");
    EXPECT_EQ(f.inset, 2);
}

TEST(WidgetFrame, StylesWidthsAndRoundWidgets) {
    // Radius 5 fills a 10 × 10 box to its edges, the size used for a round background; the stroked
    // rings below use 4.5, half of W 1 less.
    const std::string circle10 = circle_path(5, 5, 5);
    struct Case {
        std::string widget;
        double w, h;
        std::string content;
        double inset;
    };
    // The rows cover the early exits (no colours, W 0, a background without a border), the colour
    // operator chosen by the number of components (one gives G, three RG, four K), and the styles
    // on rectangles and circles. In the row with W 99.99999 the operators show the rounded 100
    // while the inset keeps the exact value, so the two must not be expected to agree to the last
    // digit.
    const Case cases[] = {
        {"<< /BS << /W 3 /S /B >> >>", 100, 20, "", 0},
        {"<< /MK << /BC [1 0 0] >> >>", 50, 10, "1 0 0 RG\n1 w\n0.5 0.5 49 9 re S\n[] 0 d\n", 1},
        {"<< /MK << /BG [0.5] /BC [0] >> /BS << /W 0 >> >>", 50, 10, "0.5 g\n0 0 50 10 re f\n", 0},
        {"<< /MK << /BC [0] >> /BS << /S /D /W 2 >> >>", 50, 10, "0 G\n2 w\n[3] 0 d\n1 1 48 8 re S\n[] 0 d\n", 2},
        {"<< /MK << /BG [1] >> /BS << /S /B >> >>", 50, 10, "1 g\n0 0 50 10 re f\n", 0},
        {"<< /MK << /BC [0 0 0 1] >> /BS << /S /U /W 2 >> >>", 50, 10, "0 0 0 1 K\n2 w\n0 1 m 50 1 l S\n", 2},
        {"<< /MK << /BC [0] >> /BS << /S /I /W 1 >> >>", 10, 10,
         "0 G\n1 w\n0.5 0.5 9 9 re S\n[] 0 d\n0.5 g\n1 1 m 1 9 l 9 9 l 8 8 l 2 8 l 2 2 l f\n0.75 g\n"
         "9 9 m 9 1 l 1 1 l 2 2 l 8 2 l 8 8 l f\n",
         2},
        {"<< /MK << /BC [0] >> /BS << /S /Solid >> >>", 10, 10, "0 G\n1 w\n0.5 0.5 9 9 re S\n[] 0 d\n", 1},
        {"<< /MK << /BC [0] >> /BS << /W 99.99999 >> >>", 300, 300, "0 G\n100 w\n50 50 200 200 re S\n[] 0 d\n", 99.99999},
        {"<< /DVXfaRound true /MK << /BG [1] /BC [0] >> /BS << /W 20 >> >>", 10, 10,
         "1 g\n" + circle10 + "f\n0 g\n" + circle10 + "f\n", 10},
        {"<< /DVXfaRound true /MK << /BC [0] >> /BS << /W 1 /S /B >> >>", 10, 10,
         "0 G\n1 w\n" + circle_path(5, 5, 4.5) + "S\n[] 0 d\n", 1},
        {"<< /DVXfaRound true /MK << /BC [0] >> /BS << /W 1 /S /D >> >>", 10, 10,
         "0 G\n1 w\n[3] 0 d\n" + circle_path(5, 5, 4.5) + "S\n[] 0 d\n", 1},
        {"<< /DVXfaRound true /MK << /BC [0] >> /BS << /W 1 /S /U >> >>", 10, 20, "0 G\n1 w\n0 0.5 m 10 0.5 l S\n", 1},
    };
    // Each widget gets a fresh document, and its source text is attached to the failure message to
    // tell the rows apart.
    for (const auto& c : cases) {
        auto doc = doc_of({{10, c.widget}});
        const Frame f = frame(doc, dict_at(doc, 10), c.w, c.h);
        EXPECT_EQ(f.content, c.content) << c.widget;
        EXPECT_EQ(f.inset, c.inset) << c.widget;
    }
}

TEST(WidgetFrame, CirclePathFromTheRightCounterClockwise) {
    EXPECT_EQ(circle_path(10, 10, 10),
              "20 10 m 20 15.523 15.523 20 10 20 c 4.477 20 0 15.523 0 10 c 0 4.477 4.477 0 10 0 c "
              "15.523 0 20 4.477 20 10 c ");
}

// Just the reference and the rectangle are set. The MK and DA entries of a case can therefore be
// reached only through the reference, so `num` has to name the widget's object in the document
// passed along.
Widget widget_of(std::uint32_t num, std::array<double, 4> rect) {
    Widget w;
    w.reference = {num, 0};
    w.rect = rect;
    return w;
}

// Without an MK caption a check box gets the tick. Its points are offsets from the centre scaled
// by the side of 20: 10 - 0.28 × 20 = 4.4, then 10 - 0.08 × 20 = 8.4 and 10 - 0.22 × 20 = 5.6,
// then 10 + 0.3 × 20 = 16 and 10 + 0.25 × 20 = 15.
TEST(CheckBoxStates, WorkedExampleOfATick) {
    auto doc = doc_of({{10, "<< /Subtype /Widget >>"}});
    const Dict ap = check_box_states(doc, widget_of(10, {0, 0, 20, 20}), FieldKind::CheckBox, "Yes", "/ZaDb 0 Tf 0 g");
    ASSERT_EQ(keys_of(ap), std::vector<std::string>{"N"});
    const Dict* normal = ap.get("N")->as_dict();
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(keys_of(*normal), (std::vector<std::string>{"Yes", "Off"}));
    EXPECT_EQ(content_at(doc, *normal, "Yes"), "0 G\n2 w 1 J 1 j\n4.4 10 m 8.4 5.6 l 16 15 l S\n");
    EXPECT_EQ(content_at(doc, *normal, "Off"), "");
    // An unrotated widget gets no Matrix entry, in contrast to the rotated one tested further
    // down.
    const auto on = doc.get(normal->get("Yes")->as_ref()->num, 0);
    EXPECT_EQ(keys_of(on->as_stream()->dict),
              (std::vector<std::string>{"Type", "Subtype", "BBox", "Filter"}));
}

TEST(CheckBoxStates, MarksByCaptionAndKind) {
    // A 20 × 20 widget: Y = 20, centre (10, 10); the mark follows MK CA.
    struct Case {
        std::string widget;
        FieldKind kind;
        std::string mark;
    };
    // The disc's radius is a quarter of the side, 20 / 4 = 5.
    const std::string disc = "0 g\n" + circle_path(10, 10, 5) + "f\n";
    // A caption of two characters (44) or an unlisted letter (x) falls back to the mark of the
    // field kind, a disc for a radio button and a tick for a check box. The row with its own DA
    // shows the widget's colour winning over the one passed in, turned from the fill operator rg
    // into the stroke operator RG because the cross is stroked.
    const Case cases[] = {
        {"<< >>", FieldKind::Radio, disc},
        {"<< /MK << /CA (l) >> >>", FieldKind::CheckBox, disc},
        {"<< /MK << /CA (8) >> /DA (1 0 0 rg) >>", FieldKind::CheckBox,
         "1 0 0 RG\n2 w 1 J\n5 5 m 15 15 l S\n5 15 m 15 5 l S\n"},
        {"<< /MK << /CA (u) >> >>", FieldKind::Radio, "0 g\n10 16 m 16 10 l 10 4 l 4 10 l h f\n"},
        {"<< /MK << /CA (n) >> >>", FieldKind::CheckBox, "0 g\n5.6 5.6 8.8 8.8 re f\n"},
        {"<< /MK << /CA (4) >> >>", FieldKind::Radio, "0 G\n2 w 1 J 1 j\n4.4 10 m 8.4 5.6 l 16 15 l S\n"},
        {"<< /MK << /CA (44) >> >>", FieldKind::Radio, disc},
        {"<< /MK << /CA (x) >> >>", FieldKind::CheckBox, "0 G\n2 w 1 J 1 j\n4.4 10 m 8.4 5.6 l 16 15 l S\n"},
        {"<< /MK << /CA (H) >> >>", FieldKind::CheckBox,
         "0 g\n10 16.4 m 8.563 11.978 l 3.913 11.978 l 7.675 9.245 l 6.238 4.822 l 10 7.555 l 13.762 4.822 l "
         "12.325 9.245 l 16.087 11.978 l 11.437 11.978 l h f\n"},
    };
    for (const auto& c : cases) {
        auto doc = doc_of({{10, c.widget}});
        const Dict ap = check_box_states(doc, widget_of(10, {0, 0, 20, 20}), c.kind, "On", "/ZaDb 0 Tf 0 g");
        EXPECT_EQ(content_at(doc, *ap.get("N")->as_dict(), "On"), c.mark) << c.widget;
    }
}

TEST(CheckBoxStates, FramesRotationSmallBoxesAndAnOffState) {
    // Frame first in both states, the mark after it in the on state.
    auto doc = doc_of({{10, "<< /MK << /BC [0] /R 90 >> >>"}, {11, "<< >>"}});
    // The on-state is passed in its escaped form, and #20 becomes a blank in the dictionary key.
    const Dict ap = check_box_states(doc, widget_of(10, {0, 0, 40, 20}), FieldKind::CheckBox, "A#20b", "0 g");
    const Dict& normal = *ap.get("N")->as_dict();
    EXPECT_EQ(keys_of(normal), (std::vector<std::string>{"A b", "Off"}));
    // A rotation of 90 swaps the sides, so the 40 × 20 rectangle is drawn as a 20 × 40 form and
    // the frame measures 19 × 39.
    const std::string framed = "0 G\n1 w\n0.5 0.5 19 39 re S\n[] 0 d\n";
    EXPECT_EQ(content_at(doc, normal, "Off"), framed);
    EXPECT_EQ(content_at(doc, normal, "A b"), framed + "0 G\n2 w 1 J 1 j\n4.4 20 m 8.4 15.6 l 16 25 l S\n");
    const auto on = doc.get(normal.get("A b")->as_ref()->num, 0);
    const auto& dict = on->as_stream()->dict;
    EXPECT_EQ(pdf(*dict.get("BBox")), "[0 0 20 40]");
    // The matrix sends a form point (x, y) to (40 - y, x): the corner (20, 40) lands on (0, 20),
    // which puts the turned form back within 40 × 20.
    EXPECT_EQ(pdf(*dict.get("Matrix")), "[0 1 -1 0 40 0]");

    // Under 10 on the smaller side the line is 1 wide; a zero-size box is 1 × 1.
    const Dict small = check_box_states(doc, widget_of(11, {0, 0, 5, 8}), FieldKind::CheckBox, "On", "0 g");
    // The marks scale with the smaller side, 5, around the centre (2.5, 4): the tick starts at 2.5
    // - 0.28 × 5 = 1.1 and ends at 4 + 0.25 × 5 = 5.25.
    EXPECT_EQ(content_at(doc, *small.get("N")->as_dict(), "On"), "0 G\n1 w 1 J 1 j\n1.1 4 m 2.1 2.9 l 4 5.25 l S\n");
    const Dict none = check_box_states(doc, widget_of(11, {5, 5, 5, 5}), FieldKind::Radio, "On", "0 g");
    const auto tiny = doc.get(none.get("N")->as_dict()->get("On")->as_ref()->num, 0);
    EXPECT_EQ(pdf(*tiny->as_stream()->dict.get("BBox")), "[0 0 1 1]");

    // An on-state named Off leaves one entry, the off appearance; both
    // streams are still added.
    const std::uint32_t before = doc.next_num;
    const Dict off = check_box_states(doc, widget_of(11, {0, 0, 20, 20}), FieldKind::CheckBox, "Off", "0 g");
    EXPECT_EQ(keys_of(*off.get("N")->as_dict()), std::vector<std::string>{"Off"});
    // The on stream takes the number `before` and the off stream the next one, so the entry that
    // remains under the shared key is the one added last.
    EXPECT_EQ(off.get("N")->as_dict()->get("Off")->as_ref(), std::optional<ObjRef>(ObjRef{before + 1, 0}));
    EXPECT_EQ(doc.next_num, before + 2);
}

TEST(ButtonCaption, WorkedExampleAndItsRules) {
    auto doc = doc_of({});
    // The DA's size 0 comes out as 12. In Helvetica "OK" is (778 + 667) / 1000 × 12 = 17.34 wide,
    // so x = (72 - 17.34) / 2 = 27.33; the baseline is 24 / 2 - 0.35 × 12 = 7.8.
    const Caption ok = button_caption(doc, "/Helv 0 Tf 0 g", "OK", 72, 24, 12);
    EXPECT_EQ(ok.content, "BT /Helv 12.00 Tf 0 g 1 0 0 1 27.330 7.800 Tm (OK) Tj ET\n");
    EXPECT_EQ(ok.font_name, "Helv");
    EXPECT_EQ(ok.font, helvetica());
    EXPECT_EQ(ok.undrawn, std::nullopt);

    struct Case {
        std::string da, caption;
        double w, h;
        std::string content;
        std::optional<char32_t> undrawn;
    };
    // A box of size 0 still centres the text, which gives negative positions: "?" is 5.56 wide at
    // size 10, hence x = -2.78 and y = -3.5. Parentheses and backslashes are escaped in the string
    // operand. An unknown font name falls back to Helv, and a character it can't draw is shown as
    // "?" and reported.
    const Case cases[] = {
        {"/Helv 9 Tf 1 0 0 rg", "OK", 72, 24, "BT /Helv 9.00 Tf 1 0 0 rg 1 0 0 1 29.497 8.850 Tm (OK) Tj ET\n", {}},
        // 10 × 0.5 × 667 / 1000 × 13 = 86.71 wider than 80: x = -3.355.
        {"/Helv 10 Tf 0 g", "AAAAAAAAAAAAA", 80, 20,
         "BT /Helv 10.00 Tf 0 g 1 0 0 1 -3.355 6.500 Tm (AAAAAAAAAAAAA) Tj ET\n", {}},
        {"/Helv 10 Tf 0 g", "a(b)\\", 0, 0, "BT /Helv 10.00 Tf 0 g 1 0 0 1 -10.280 -3.500 Tm (a\\(b\\)\\\\) Tj ET\n", {}},
        {"/Missing 10 Tf 0 g", "\xC4\x80", 0, 0, "BT /Helv 10.00 Tf 0 g 1 0 0 1 -2.780 -3.500 Tm (?) Tj ET\n",
         char32_t{0x100}},
    };
    for (const auto& c : cases) {
        const Caption got = button_caption(doc, c.da, c.caption, c.w, c.h, 12);
        EXPECT_EQ(got.content, c.content) << c.caption;
        EXPECT_EQ(got.undrawn, c.undrawn) << c.caption;
    }
}

TEST(ButtonCaption, FormFontsThatShowTheCaptionAreUsed) {
    // F1 is a simple font without "€" among its codes; F2 a Unicode CMap
    // font, which shows everything but characters above U+FFFF in UCS-2.
    auto doc = doc_of({{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /StandardEncoding >>"},
                       {11, "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /UniGB-UCS2-H >>"},
                       {12, "<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"}},
                      "/AcroForm << /Fields [] /DR << /Font << /F1 10 0 R /F2 11 0 R /ZaDb 12 0 R >> >> >>");
    const Caption plain = button_caption(doc, "/F1 10 Tf 0 g", "Go", 40, 20, 12);
    EXPECT_EQ(plain.font_name, "F1");
    EXPECT_EQ(plain.font, dovel_cos::object::Object(ObjRef{10, 0}));
    // F1 can't show the euro sign, so the caption moves to Helv, and nothing is reported because
    // the fallback can draw it.
    const Caption euro = button_caption(doc, "/F1 10 Tf 0 g", "\xE2\x82\xAC", 40, 20, 12);
    EXPECT_EQ(euro.font_name, "Helv");
    EXPECT_EQ(euro.undrawn, std::nullopt);  // WinAnsi has the euro sign
    // F2 stays in use although this character is beyond its reach; the character is reported
    // instead of switching the font.
    const Caption cjk = button_caption(doc, "/F2 10 Tf 0 g", "\xF0\x9F\x98\x80", 40, 20, 12);
    EXPECT_EQ(cjk.font_name, "F2");
    EXPECT_EQ(cjk.undrawn, std::optional<char32_t>(0x1F600));
    // ZapfDingbats has symbols in place of letters, so a caption of plain letters is drawn in
    // Helv.
    EXPECT_EQ(button_caption(doc, "/ZaDb 10 Tf 0 g", "Go", 40, 20, 12).font_name, "Helv");
}

// P, AP, Kids, Parent and Fields are passed over even though most of them point to object 11,
// which is counted once, through A. The direct MK dictionary adds nothing, as it holds no
// reference.
TEST(ButtonCaption, InputsAreTheReferencedObjectsBesideTheTreeLinks) {
    auto doc = doc_of({{10, "<< /A 11 0 R /P 3 0 R /AP 11 0 R /Kids [11 0 R] /Parent 11 0 R /Fields 11 0 R "
                            "/MK << /CA (x) >> /DR 12 0 R /Missing 99 0 R >>"},
                       {11, "<< /S /URI >>"},
                       {12, "<< /Font << >> >>"}});
    std::vector<dovel_cos::document::SharedObject> got;
    appearance_inputs(doc, dict_at(doc, 10), got);
    // The count has to stop the test when it is wrong, since the lines below index the list.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(pdf(*got[0]), pdf(*doc.get(11, 0)));
    EXPECT_EQ(pdf(*got[1]), pdf(*doc.get(12, 0)));
    // A reference to an object that does not exist still takes its place in the list, as a null
    // object.
    EXPECT_EQ(got[2]->kind(), dovel_cos::object::Object::Kind::Null);
}

}  // namespace
}  // namespace dovel_forms::appearance
