/*
 * Checks the drawing of button looks at two levels, on small documents built in memory. The first
 * tests call frame_only, form_stream and button_appearance directly and compare the drawn
 * operators and boxes as exact text and numbers. The later ones go through the calls that change a
 * document, then read the widget again to see which entries were written. Object numbers carry
 * meaning throughout: 10 is the widget under test, or the first one of a built form.
 */
#include "forms/author/look.h"

#include <gtest/gtest.h>

#include "forms/author/lifecycle.h"
#include "forms/read/reader.h"
#include "forms/read/test_docs.h"
#include "forms/values/test_form.h"

namespace dovel_forms::author::look {
namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using read::testing::dict_at;
using read::testing::doc_of;

std::string content_of(const dovel_cos::object::Stream& s) {
    auto bytes = s.decoded();
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Only the reference and the rectangle are filled in; frame_only and button_appearance take MK
// from the document through that reference, not from this struct.
Widget widget_at(std::uint32_t num, std::array<double, 4> rect) {
    Widget w;
    w.reference = {num, 0};
    w.rect = rect;
    return w;
}

// An absent array gives an empty list, which lets a case expect "no Matrix" as {}. An element that
// is not a number becomes -999 rather than being dropped, so the others keep their positions and
// the comparison fails visibly.
std::vector<double> numbers(const Object* array) {
    std::vector<double> out;
    if (!array || !array->as_array()) return out;
    for (const auto& e : *array->as_array()) out.push_back(e.as_f64().value_or(-999));
    return out;
}

TEST(FrameOnly, SizeRotationAndColours) {
    struct Case {
        const char* what;
        std::string widget;
        std::array<double, 4> rect;
        std::string content;
        std::vector<double> bbox;
        std::vector<double> matrix;
    };
    // A width of 0.5 is raised to 1. For the quarter turn, the 100 by 20 widget is drawn in a 20
    // by 100 box, its 1 wide border inset by half its width, hence 19 by 99. The matrix sends (x,
    // y) to (100 - y, x), so the corner (20, 100) lands on (0, 20) and the box covers the widget
    // again.
    const std::vector<Case> cases = {
        {"half a point wide", "<< /MK << /BG [1 1 1] >> >>", {0, 0, 0.5, 20},
         "1 1 1 rg 0 0 1.000 20.000 re f\n", {0, 0, 1, 20}, {}},
        {"turned 90", "<< /MK << /R 90 /BC [0.55 0.55 0.55] >> >>", {0, 0, 100, 20},
         "0.55 0.55 0.55 RG 1 w 0.5 0.5 19.000 99.000 re S\n", {0, 0, 20, 100}, {0, 1, -1, 0, 100, 0}},
        {"gray and CMYK not drawn", "<< /MK << /BG [0.5] /BC [0 0 0 1] >> >>", {0, 0, 10, 10}, "", {0, 0, 10, 10}, {}},
        {"indirect MK gives no colours", "<< /MK 9 0 R >>", {0, 0, 10, 10}, "", {0, 0, 10, 10}, {}},
        {"other elements skipped", "<< /MK << /BG [1 /x 0 0] >> >>", {0, 0, 10, 10},
         "1 0 0 rg 0 0 10.000 10.000 re f\n", {0, 0, 10, 10}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Object 9 holds a valid white background, so the indirect case shows that the reference
        // is not followed, not that the colour is missing.
        auto doc = doc_of({{10, c.widget}, {9, "<< /BG [1 1 1] >>"}});
        const auto frame = frame_only(doc, widget_at(10, c.rect));
        EXPECT_EQ(frame.content, c.content);
        auto stream = form_stream(frame.content, frame, {});
        EXPECT_EQ(numbers(stream.dict.get("BBox")), c.bbox);
        EXPECT_EQ(numbers(stream.dict.get("Matrix")), c.matrix);
        EXPECT_EQ(content_of(stream), c.content);
    }
}

TEST(ButtonAppearance, IconAndCaptionByLayout) {
    struct Case {
        const char* what;
        std::string mk;
        bool icon;
        bool caption;
        std::string icon_line;
    };
    // The 100 by 100 icon goes into a 50 by 60 button. Inset by 1 on each side, 48 by 58 remain:
    // the scale is 48 / 100 = 0.48 and the icon is centred at y = 1 + (58 - 48) / 2 = 6. With FB
    // true the whole button counts, giving 0.5 and y = (60 - 50) / 2 = 5.
    const std::vector<Case> cases = {
        {"icon only by TP 1", "/CA (Go) /TP 1 /I 20 0 R", true, false,
         "q 0.480000 0 0 0.480000 1.000 6.000 cm /Icon Do Q\n"},
        {"TP 1.0 as a real", "/CA (Go) /TP 1.0", false, false, ""},
        {"TP 2 draws both", "/CA (Go) /TP 2 /I 20 0 R", true, true, ""},
        {"empty icon box skipped", "/CA (Go) /I 21 0 R", false, true, ""},
        {"missing icon box skipped", "/I 22 0 R", false, false, ""},
        {"fit to the box", "/TP 1 /I 20 0 R /IF << /FB true >>", true, false,
         "q 0.500000 0 0 0.500000 0.000 5.000 cm /Icon Do Q\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Object 20 is a usable icon, 21 has a box of zero width and 22 has no BBox; the last two
        // must be left out without failing the button.
        auto doc = doc_of({{10, "<< /Rect [0 0 50 60] /MK << " + c.mk + " >> >>"},
                           {20, "<< /Subtype /Form /BBox [0 0 100 100] /Length 0 >>stream\n\nendstream"},
                           {21, "<< /Subtype /Form /BBox [0 0 0 10] /Length 0 >>stream\n\nendstream"},
                           {22, "<< /Subtype /Form /Length 0 >>stream\n\nendstream"}});
        auto look = button_appearance(doc, widget_at(10, {0, 0, 50, 60}), "/Helv 0 Tf 0 g");
        const std::string content = content_of(look.stream);
        const Dict* res = look.stream.dict.get("Resources")->as_dict();
        ASSERT_TRUE(res);
        // The font resource is expected even where no caption is drawn, while XObject appears only
        // together with an icon.
        EXPECT_TRUE(res->get("Font"));
        EXPECT_EQ(res->contains("XObject"), c.icon);
        EXPECT_EQ(content.find("/Icon Do") != std::string::npos, c.icon);
        // Either text operator counts, so the test does not depend on how the caption is laid out.
        EXPECT_EQ(content.find("Tj") != std::string::npos || content.find("TJ") != std::string::npos, c.caption)
            << content;
        if (!c.icon_line.empty()) {
            EXPECT_NE(content.find(c.icon_line), std::string::npos) << content;
        }
    }
}

TEST(Redraw, EveryKindDrawnAndUndrawnMarkCleared) {
    // Four kinds with one widget each: text, check box, signature and push button (Ff 65536). Two
    // start with DVUndrawn, which a successful redraw has to clear.
    auto doc = values::testing::single_widgets({
                                                   "/T (t) /FT /Tx /V (hello) /DA (/Helv 0 Tf 0 g)",
                                                   "/T (c) /FT /Btn /V /Off /DVUndrawn (x)",
                                                   "/T (s) /FT /Sig /DVUndrawn (x) /MK << /BG [1 0 0] >>",
                                                   "/T (b) /FT /Btn /Ff 65536 /MK << /CA (Go) >>",
                                               })
                   .build();
    for (const auto& f : read::fields(doc)) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(redraw_widgets_target(doc, f.name, std::nullopt, std::nullopt));
        // Read after the redraw; `f` comes from the list taken before it and serves only for the
        // name, the kind and the reference.
        const Dict w = dict_at(doc, f.widgets[0].reference.num);
        EXPECT_FALSE(w.contains("DVUndrawn"));
        const Dict* ap = w.get("AP")->as_dict();
        ASSERT_TRUE(ap);
        // A check box keeps one appearance per state, so N is a dictionary with an entry for
        // "Yes"; the other kinds have a single stream, which N refers to.
        if (f.kind == FieldKind::CheckBox) {
            EXPECT_TRUE(ap->get("N")->as_dict()->contains("Yes"));
        } else {
            EXPECT_TRUE(ap->reference("N"));
        }
    }
    auto missing = redraw_widgets_target(doc, "nope", std::nullopt, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "there is no field named \"nope\"");
    // Index 5 is past the field's only widget. That is no error, and the unchanged highest number
    // shows that no new object was added.
    const auto before = doc.highest_reference();
    auto fields = read::fields(doc);
    ASSERT_TRUE(redraw_widgets_of(doc, fields[0], 5));
    EXPECT_EQ(doc.highest_reference(), before);
    // A field without widgets is also a success with nothing to draw.
    Field none;
    EXPECT_TRUE(redraw_widgets_of(doc, none, std::nullopt));
}

TEST(Redraw, UndrawableCaptionAsksViewersToRedraw) {
    // The caption is UTF-16 with a byte order mark and holds one character, U+4E2D, which cannot
    // be drawn here. The redraw still succeeds: the widget is marked and the form, object 4, asks
    // viewers to make the appearances.
    auto doc = values::testing::single_widgets({"/T (b) /FT /Btn /Ff 65536 /MK << /CA <FEFF4E2D> >>"}).build();
    ASSERT_TRUE(redraw_widgets_target(doc, "b", std::nullopt, std::nullopt));
    EXPECT_TRUE(dict_at(doc, 10).contains("DVUndrawn"));
    EXPECT_EQ(dict_at(doc, 4).get("NeedAppearances")->as_bool(), true);
}

TEST(SetButtonIcon, IconFormOnEveryWidgetThenRedrawn) {
    auto doc = values::testing::single_widgets({"/T (b) /FT /Btn /Ff 65536 /MK << /TP 0 >>", "/T (t) /FT /Tx"}).build();
    // The image has to be an object of the document already, since the icon form refers to it by
    // number. Its size comes from the arguments, not from the stream.
    const ObjRef image{doc.add(Object(dovel_cos::object::Stream::from_raw({}, {0, 0, 0}))), 0};
    ASSERT_TRUE(set_button_icon_target(doc, "b", std::nullopt, image, 0, 30));
    const Dict w = dict_at(doc, 10);
    const Dict* mk = w.get("MK")->as_dict();
    // A TP the widget already has is kept, even when it is 0.
    EXPECT_EQ(mk->int_("TP"), 0);
    auto icon = mk->reference("I");
    ASSERT_TRUE(icon);
    const auto* form = doc.get(icon->num, icon->generation)->as_stream();
    ASSERT_TRUE(form);
    // The width of 0 is raised to 1, both in the box and in the matrix that scales the unit square
    // of the image to 1 by 30.
    EXPECT_EQ(numbers(form->dict.get("BBox")), (std::vector<double>{0, 0, 1, 30}));
    EXPECT_EQ(content_of(*form), "q 1 0 0 30 0 0 cm /Im0 Do Q");
    auto n = w.get("AP")->as_dict()->reference("N");
    ASSERT_TRUE(n);
    // The new normal appearance draws the icon, so setting it includes the redraw and needs no
    // second call.
    EXPECT_NE(content_of(*doc.get(n->num, n->generation)->as_stream()).find("/Icon Do"), std::string::npos);

    auto refused = set_button_icon_target(doc, "t", std::nullopt, image, 1, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "t is not a button or image field");

    // Without an MK, one is created and TP becomes 1, which shows the icon alone.
    auto fresh = values::testing::single_widgets({"/T (b) /FT /Btn /Ff 65536"}).build();
    ASSERT_TRUE(set_button_icon_target(fresh, "b", std::nullopt, image, 4, 4));
    EXPECT_EQ(dict_at(fresh, 10).get("MK")->as_dict()->int_("TP"), 1);
}

}  // namespace
}  // namespace dovel_forms::author::look
