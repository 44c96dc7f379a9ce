// A comment's text: the rich text and default style of free-text comments
// byte for byte (paragraphs, entities, faces, colours, alignment), and
// changing the text of notes, locked comments and text boxes.
#include <gtest/gtest.h>

#include "annot/create.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "annot/test_util.h"

namespace dovel_annot::modify {
namespace {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;
using dovel_fonts::std14::Std14;

std::string text_of(const Dict& d, const char* key) {
    const Object* v = d.get(key);
    return v && v->as_string() ? v->as_string()->to_text() : "-";
}

const std::string kHead =
    "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\" "
    "xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\" xfa:spec=\"2.0.2\" style=\"";

TEST(RichText, ParagraphsAndEntities) {
    struct Case {
        const char* contents;
        const char* paragraphs;
    };
    const Case cases[] = {
        {"", "<p dir=\"ltr\"></p>"},
        {"a\n", "<p dir=\"ltr\">a</p><p dir=\"ltr\"></p>"},
        {"one\r\ntwo", "<p dir=\"ltr\">one</p><p dir=\"ltr\">two</p>"},
        {"one\ntwo", "<p dir=\"ltr\">one</p><p dir=\"ltr\">two</p>"},
        {"a\rb", "<p dir=\"ltr\">a\rb</p>"},
        {"x & <y> \"z\" 'w' &amp;", "<p dir=\"ltr\">x &amp; &lt;y&gt; &quot;z&quot; 'w' &amp;amp;</p>"},
    };
    for (const auto& c : cases) {
        Dict d;
        d.set("Contents", Object(PdfString::text(c.contents)));
        rich_text_in(d, text_style::TextStyle{});
        const std::string style =
            "font-size:12pt;text-align:left;color:#000000;font-weight:normal;font-style:normal;"
            "font-family:Helvetica;font-stretch:normal";
        EXPECT_EQ(text_of(d, "RC"), kHead + style + "\">" + c.paragraphs + "</body>") << c.contents;
        EXPECT_EQ(text_of(d, "DS"), "font: Helvetica 12pt; text-align:left; color:#000000");
    }
}

TEST(RichText, FacesColoursAndAlignment) {
    struct Case {
        Std14 face;
        appearance::Rgb colour;
        std::optional<Object> q;
        const char* ds;
        const char* style;
    };
    const Case cases[] = {
        {Std14::HelveticaBoldOblique, {0.5, -0.2, 1.7}, Object::real(1.0),
         "font: italic bold Helvetica 9.5pt; text-align:center; color:#8000FF",
         "font-size:9.5pt;text-align:center;color:#8000FF;font-weight:bold;font-style:italic;font-family:Helvetica;"
         "font-stretch:normal"},
        {Std14::Symbol, {0, 0, 0}, Object::real(1.5), "font: Helvetica 9.5pt; text-align:left; color:#000000",
         "font-size:9.5pt;text-align:left;color:#000000;font-weight:normal;font-style:normal;font-family:Helvetica;"
         "font-stretch:normal"},
        {Std14::TimesItalic, {1, 0, 0}, Object::integer(2), "font: italic Times 9.5pt; text-align:right; color:#FF0000",
         "font-size:9.5pt;text-align:right;color:#FF0000;font-weight:normal;font-style:italic;font-family:Times;"
         "font-stretch:normal"},
        {Std14::CourierBold, {0, 0, 1}, std::nullopt, "font: bold Courier 9.5pt; text-align:left; color:#0000FF",
         "font-size:9.5pt;text-align:left;color:#0000FF;font-weight:bold;font-style:normal;font-family:Courier;"
         "font-stretch:normal"},
    };
    for (const auto& c : cases) {
        Dict d;
        d.set("Contents", Object(PdfString::text("hi")));
        if (c.q) d.set("Q", *c.q);
        d.set("DS", Object(PdfString::text("old")));
        rich_text_in(d, text_style::TextStyle{9.5, c.colour, c.face});
        EXPECT_EQ(text_of(d, "DS"), c.ds);
        EXPECT_EQ(text_of(d, "RC"), kHead + c.style + "\"><p dir=\"ltr\">hi</p></body>");
        EXPECT_EQ(d.iter().back().first, "RC") << "DS keeps its place, RC is appended";
    }
}

// A note, a locked square and a text box with rich text of its own.
dovel_cos::document::Document commented() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R] >>");
    b.object(10, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (old) /RC (<body>old</body>) "
                 "/AP << /N 20 0 R >> >>");
    b.object(11, "<< /Type /Annot /Subtype /Square /Rect [40 40 90 90] /F 128 /Contents (locked) >>");
    b.object(12, "<< /Type /Annot /Subtype /FreeText /Rect [100 100 300 200] /DA (0 0 1 rg /Helv 10 Tf) "
                 "/Contents (box) >>");
    b.stream(20, "/Type /XObject /Subtype /Form /BBox [0 0 20 20]", "0 0 20 20 re f");
    return test_util::open_built(b);
}

TEST(SetContents, NotesLockedCommentsAndTextBoxes) {
    auto doc = commented();
    const types::Meta meta{"", "D:20250101000000Z"};
    ASSERT_TRUE(set_contents(doc, 0, 0, "new words", meta));
    auto note = lookup::annot_dict(doc, *lookup::annots(doc, (*lookup::page_refs(doc))[0])[0].as_ref());
    EXPECT_EQ(text_of(note, "Contents"), "new words");
    EXPECT_EQ(text_of(note, "M"), "D:20250101000000Z");
    EXPECT_FALSE(note.contains("RC")) << "rich text belongs to free text only";
    EXPECT_EQ(note.get("AP")->as_dict()->reference("N"), (dovel_cos::object::ObjRef{20, 0})) << "not redrawn";

    ASSERT_TRUE(set_contents(doc, 0, 1, "still locked", meta)) << "a locked comment's text may change";

    auto box = set_contents(doc, 0, 2, "a & b\nc", meta);
    const auto d = lookup::annot_dict(doc, *lookup::annots(doc, (*lookup::page_refs(doc))[0])[2].as_ref());
    EXPECT_EQ(text_of(d, "Contents"), "a & b\nc");
    EXPECT_EQ(text_of(d, "DS"), "font: Helvetica 10pt; text-align:left; color:#0000FF");
    EXPECT_NE(text_of(d, "RC").find("<p dir=\"ltr\">a &amp; b</p><p dir=\"ltr\">c</p>"), std::string::npos);
    // Until free text is drawn by the appearance layer the redraw is refused.
    if (!box) {
        EXPECT_EQ(box.error().kind(), AnnotError::Kind::CannotRestyle) << box.error().message();
    }

    auto missing = set_contents(doc, 0, 7, "x", meta);
    ASSERT_FALSE(missing);
}

TEST(SetContents, NewTextBoxesCarryTheirRichText) {
    auto doc = commented();
    types::NewAnnotation a;
    a.shape = types::Shape::TextBox{{{{100, 300}, {300, 400}}}, 14};
    a.style = types::Style::default_for(a.shape);
    a.contents = "Hello";
    auto built = create::build_dict(doc, a, {});
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(text_of(built->dict, "DS"), "font: Helvetica 14pt; text-align:left; color:#000000");
    EXPECT_NE(text_of(built->dict, "RC").find("<p dir=\"ltr\">Hello</p>"), std::string::npos);
}

// Text boxes of every outline refitted to new text: a plain box keeps its
// left and top edges and takes the height of its lines, a box without width
// takes the width of its widest line, a circle never shrinks, a snug circle
// stays snug, and a callout's line re-attaches to its refitted box.
dovel_cos::document::Document text_boxes() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R] >>");
    const std::string common = "/Type /Annot /Subtype /FreeText /DA (0 0 0 rg /Helv 10 Tf) /Contents (old) ";
    b.object(10, "<< " + common + "/Rect [100 100 300 200] >>");
    b.object(11, "<< " + common + "/Rect [100 100 100 200] >>");
    b.object(12, "<< " + common + "/Rect [0 400 200 600] /DVBorderShape /Circle /RD [20 20 20 20] >>");
    b.object(13, "<< " + common + "/Rect [0 0 300 300] /RD [100 100 0 100] /CL [10 10 50 50 100 150] /IT "
                 "/FreeTextCallout >>");
    b.object(14, "<< " + common + "/Rect [100 100 300 200] /BS 20 0 R >>");
    b.object(20, "<< /W 15 >>");
    return test_util::open_built(b);
}

std::vector<double> numbers_of(const Dict& d, const char* key) {
    std::vector<double> out;
    const Object* v = d.get(key);
    if (const auto* a = v ? v->as_array() : nullptr) {
        for (const auto& e : *a) out.push_back(e.as_f64().value_or(-1));
    }
    return out;
}

TEST(SetContents, TextBoxesRefitToTheirText) {
    struct Case {
        const char* what;
        std::uint64_t index;
        const char* text;
        std::vector<double> rect;
    };
    const Case cases[] = {
        // 1.2 em a line, margins 2(w + 2) and 2 below.
        {"one line", 0, "one line", {100, 180, 300, 200}},
        {"three lines", 0, "a\nb\r\nc", {100, 156, 300, 200}},
        {"no width: the widest line, at least 40", 1, "ab", {100, 180, 140, 200}},
        {"a circle keeps its bottom", 2, "short", {20, 420, 180, 580}},
        // The drawing reads the border through its reference, and so does
        // the fit: margins of 2(15 + 2), not a box that clips the text.
        {"border style of its own object", 4, "one line", {100, 152, 300, 200}},
    };
    for (const auto& c : cases) {
        auto doc = text_boxes();
        const types::Meta meta{"", "D:20250101000000Z"};
        auto r = set_contents(doc, 0, c.index, c.text, meta);
        ASSERT_TRUE(r) << c.what << ": " << r.error().message();
        auto found = lookup::annot_ref(doc, 0, c.index);
        ASSERT_TRUE(found);
        const Dict d = lookup::annot_dict(doc, found->second);
        const auto rect = numbers_of(d, "Rect");
        ASSERT_EQ(rect.size(), 4u) << c.what;
        for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(rect[k], c.rect[k], 1e-9) << c.what << " " << k;
        EXPECT_TRUE(d.contains("AP")) << c.what;
        EXPECT_EQ(text_of(d, "M"), "D:20250101000000Z");
    }
}

TEST(SetContents, CalloutLineFollowsItsRefittedBox) {
    auto doc = text_boxes();
    ASSERT_TRUE(set_contents(doc, 0, 3, "a\nb\nc", {}));
    const Dict d = lookup::annot_dict(doc, lookup::annot_ref(doc, 0, 3)->second);
    const auto box = callout_text_box(doc, d);
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, (types::Rect{100, 156, 300, 200}));
    const auto line = callout_line(doc, d);
    ASSERT_TRUE(line);
    // The arrow point stays; the knee sits 12 outside the side facing it,
    // and the line meets the middle of that side.
    EXPECT_EQ(*line, (std::vector<types::Point>{{10, 10}, {88, 178}, {100, 178}}));
    EXPECT_EQ(numbers_of(d, "Rect"), (std::vector<double>{-0.5, -0.5, 300, 200}));
}

TEST(SetContents, SnugCircleStaysSnug) {
    auto doc = text_boxes();
    Dict scratch;
    scratch.set("Contents", Object(PdfString::text("hi")));
    scratch.set("DA", Object(PdfString::text("0 0 0 rg /Helv 12 Tf")));
    const auto snug = snug_text_box(scratch, {300, 600, 400, 700}, 1, 300).first;
    types::NewAnnotation a;
    a.shape = types::Shape::TextBox{{{{snug[0], snug[1]}, {snug[2], snug[3]}}}, 12};
    a.style = types::Style::default_for(a.shape);
    a.style.border_shape = types::BorderShape::Circle;
    a.style.width = 1;
    a.contents = "hi";
    auto index = create::add_annotation(doc, a, {});
    ASSERT_TRUE(index) << index.error().message();
    const auto ref = lookup::annot_ref(doc, 0, *index)->second;
    ASSERT_TRUE(is_snug(lookup::annot_dict(doc, ref))) << "made around its text";
    ASSERT_TRUE(set_contents(doc, 0, *index, "a longer text than before", {}));
    const Dict d = lookup::annot_dict(doc, ref);
    EXPECT_TRUE(is_snug(d));
    const auto tb = text_box_of(d);
    ASSERT_TRUE(tb);
    EXPECT_GT((*tb)[2] - (*tb)[0], snug[2] - snug[0] + 50) << "it grew round the longer text";
    EXPECT_NEAR(((*tb)[0] + (*tb)[2]) / 2, (snug[0] + snug[2]) / 2, 1e-9) << "about the same centre";
}

}  // namespace
}  // namespace dovel_annot::modify
