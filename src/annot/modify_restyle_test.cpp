// Restyling, reshaping, erasing, moving, font sizes and rectangles of
// existing comments, on small pages written as text.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "annot/appearance.h"
#include "annot/draw.h"
#include "annot/info.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "annot/test_util.h"
#include "cos/full_save.h"
#include "cos/writer.h"
#include "testing/corpus.h"

namespace dovel_annot::modify::restyle_test {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_testing::PdfBuilder;

// Builds small one-page PDFs from dictionary text, applies an edit to a comment and reads the
// result back as keys, numbers, error text or saved bytes. restyle_page() lays down catalog, page
// tree and page as objects 1 to 3, so the tests number their own objects from 10 and edit on page
// index 0; the annots text goes into /Annots as it stands. Edits mostly name a comment by page and
// position in /Annots, while at() reads it by object number, so a test has to keep the two in
// step. Refusals are matched on their exact message, and many tests also check that a refused edit
// wrote nothing.
Document restyle_page(std::string_view annots, const std::map<std::uint32_t, std::string>& objects) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots {} >>", annots));
    for (const auto& [num, body] : objects) b.object(num, body);
    return test_util::open_built(b);
}

// The comment becomes object 10, which is also the default of at(), and is the sole entry of
// /Annots, so edits reach it as page 0, index 0.
Document one(const std::string& body) { return restyle_page("[10 0 R]", {{10, body}}); }

// Returns the dictionary by value, so it shows the comment as it is at this call and has to be
// called again after an edit. A pointer taken from the returned temporary dies with the full
// expression; tests that keep one hold the Dict in a local first.
Dict at(const Document& doc, std::uint32_t num = 10) { return lookup::annot_dict(doc, ObjRef{num, 0}); }

// Gives the PDF text of a value, so that type, number format and nesting are all compared in one
// string such as "[1 0 0]". A missing key gives "-" instead of a null dereference. References are
// printed as references, not followed.
std::string w(const Object* o) {
    if (!o) return "-";
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(*o, out);
    return std::string(out.begin(), out.end());
}

// Gives the decoded text without parentheses, so a date reads D:1 here but (D:1) through w(). The
// result is "-" both for a missing key and for a value that is not a string.
std::string str(const Dict& d, const char* key) {
    const Object* v = d.get(key);
    return v && v->as_string() ? v->as_string()->to_text() : "-";
}

// A missing key or a value that is not an array gives an empty vector. An element that is not a
// number becomes NaN, which equals nothing, not even itself, so a comparison with expected numbers
// fails on it.
std::vector<double> nums(const Dict& d, const char* key) {
    std::vector<double> out;
    const Object* v = d.get(key);
    if (const auto* a = v ? v->as_array() : nullptr) {
        for (const Object& e : *a) out.push_back(e.as_f64().value_or(NAN));
    }
    return out;
}

// The second value is the one an edit writes to /M. That makes /M the tests' marker for a write:
// it appears after a successful edit and must stay absent or unchanged after a refusal.
const types::Meta kStamp{"0d4bd9a0-0000-4000-8000-000000000002", "D:20260202120000Z"};

// Folds success into "ok" and failure into its message, so one table column can hold either
// outcome and a failing comparison prints the reason.
std::string error_of(const std::expected<void, AnnotError>& r) { return r ? "ok" : r.error().message(); }

// None of these three bodies has /M or /AP, so either key turning up later shows that an edit
// wrote to the comment.
const char* kSquare = "<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /C [0 0 1] /BS << /W 1 >> >>";
const char* kLine = "<< /Type /Annot /Subtype /Line /Rect [90 90 210 110] /L [100 100 200 100] /C [0 0 1] /BS << /W 1 >> >>";
// The /DA string sets a text colour (rg) but no stroke colour (RG), which lets the border colour
// test see the RG operator being added and taken away again.
const char* kBox =
    "<< /Type /Annot /Subtype /FreeText /Rect [100 500 300 600] /Contents (Hello there) "
    "/DA (0 0 0 rg /Helv 12 Tf) /BS << /W 1 >> >>";

TEST(CommentStyle, ColourWidthOpacityOfAShapeAndRefusals) {
    Document doc = one(kSquare);
    // The four parts are colour, opacity, width and line endings, in that order. A part left as
    // nullopt is not asked to change.
    StyleChange c{types::Rgb{1, 0, 0}, 0.5, 3.0, std::nullopt};
    ASSERT_EQ(error_of(set_style(doc, 0, 0, c, kStamp)), "ok");
    const Dict d = at(doc);
    EXPECT_EQ(w(d.get("C")), "[1 0 0]");
    EXPECT_EQ(w(d.get("CA")), "0.5");
    EXPECT_EQ(d.get("BS")->as_dict()->get("W")->as_f64(), 3.0);
    EXPECT_EQ(str(d, "M"), "D:20260202120000Z");
    // The body had no /AP, so its presence shows that the edit also redrew the comment and did not
    // just change the keys.
    EXPECT_TRUE(d.contains("AP"));

    struct Case {
        const char* body;
        StyleChange change;
        const char* message;
    };
    // The product 1e308 * 10 is too large for a double and becomes infinity, so the second row
    // tests a width that is not finite. A line given one ending gets the same answer as a square,
    // since a line takes its endings as a pair. The value 128 in /F is the Locked flag of PDF
    // annotations.
    const Case cases[] = {
        {kSquare, {types::Rgb{NAN, 0, 0}, std::nullopt, std::nullopt, std::nullopt}, "invalid style"},
        {kSquare, {std::nullopt, std::nullopt, 1e308 * 10, std::nullopt}, "invalid style"},
        {kSquare, {std::nullopt, std::nullopt, std::nullopt, std::vector<types::LineEnding>{types::LineEnding::Square}},
         "this comment has no line endings to change"},
        {kLine, {std::nullopt, std::nullopt, std::nullopt, std::vector<types::LineEnding>{types::LineEnding::Square}},
         "this comment has no line endings to change"},
        {"<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /F 128 >>",
         {types::Rgb{1, 0, 0}, std::nullopt, std::nullopt, std::nullopt}, "the comment is locked"},
    };
    for (const auto& k : cases) {
        Document d2 = one(k.body);
        const Dict before = at(d2);
        EXPECT_EQ(error_of(set_style(d2, 0, 0, k.change, kStamp)), k.message) << k.body;
        // A refused change must leave the comment as it was. /Rect would move if the geometry had
        // been recomputed, and /M would appear if the stamp had been written before the checks
        // were done.
        EXPECT_EQ(w(&*at(d2).get("Rect")), w(before.get("Rect")));
        EXPECT_EQ(at(d2).contains("M"), before.contains("M"));
    }
}

// The drawability check looks at the comment as it is, before the change:
// an unreadable colour is refused even though the new colour would draw,
// and nothing is written.
TEST(CommentStyle, DrawabilityIsJudgedBeforeTheChange) {
    // A PDF colour array has 0, 1, 3 or 4 components, so the two in [1 0] can't be read as a
    // colour. The new red is valid by itself, which leaves the old colour as the reason for the
    // refusal.
    Document doc = one("<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /C [1 0] /BS << /W 1 >> >>");
    StyleChange red{types::Rgb{1, 0, 0}, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(error_of(set_style(doc, 0, 0, red, kStamp)),
              "Square comments can't be restyled yet (their appearance can't be regenerated)");
    EXPECT_EQ(w(at(doc).get("C")), "[1 0]");
    EXPECT_FALSE(at(doc).contains("M")) << "nothing written";
}

// Full opacity is what a comment has without the keys, so 1.0 removes both /CA and /ca and does
// not store a 1.
TEST(CommentStyle, OpacityOneRemovesCaAndNegativeWidthIsZero) {
    // There is no /BS here, so setting the width also has to create the border dictionary that is
    // read back below.
    Document doc = one("<< /Type /Annot /Subtype /Square /Rect [100 100 200 200] /CA 0.3 /ca 0.2 >>");
    ASSERT_EQ(error_of(set_style(doc, 0, 0, {std::nullopt, 1.0, -3.0, std::nullopt}, kStamp)), "ok");
    const Dict d = at(doc);
    EXPECT_FALSE(d.contains("CA"));
    EXPECT_FALSE(d.contains("ca"));
    // A width of -3 is accepted and stored as 0, unlike an infinite width, which is refused as an
    // invalid style.
    EXPECT_EQ(d.get("BS")->as_dict()->get("W")->as_f64(), 0.0);
}

// Setting the opacity and border keys moves the dictionary's entries; the
// drawing's Rect still follows the new width.
TEST(CommentStyle, InkRectFollowsTheWidthAfterNewKeys) {
    Document doc = one("<< /Subtype /Ink /C [1 0 0] /Rect [-2 -2 102 2] /InkList [[0 0 100 0]] /BS << /W 2 >> >>");
    ASSERT_EQ(error_of(set_style(doc, 0, 0, {types::Rgb{0, 0, 1}, 0.5, 4.0, std::nullopt}, kStamp)), "ok");
    // The margin around the points is half the width plus 1. Width 2 gave 2, hence the old -2 and
    // 102; width 4 gives 3, so the points 0 and 100 lead to -3 and 103.
    EXPECT_EQ(nums(at(doc), "Rect"), (std::vector<double>{-3, -3, 103, 3}));
}

// With width 1 the room is 3 + 6 + 0.5 + 1 = 10.5, so the line from (100, 100) to (200, 100) gets
// 89.5 to 210.5 across and 89.5 to 110.5 up. The room is the same on all four sides even though
// one end alone has an arrow.
TEST(CommentStyle, LineEndingsGrowTheRectOnly) {
    Document doc = one(kLine);
    StyleChange c{std::nullopt, std::nullopt, std::nullopt,
                  std::vector<types::LineEnding>{types::LineEnding::ClosedArrow, types::LineEnding::None}};
    ASSERT_EQ(error_of(set_style(doc, 0, 0, c, kStamp)), "ok");
    const Dict d = at(doc);
    EXPECT_EQ(w(d.get("LE")), "[/ClosedArrow /None]");
    // room 3w + 6 + w/2 + 1 = 10.5 around the points
    EXPECT_EQ(nums(d, "Rect"), (std::vector<double>{89.5, 89.5, 210.5, 110.5}));
}

TEST(CommentStyle, TextBoxColourRecoloursTheTextAndKeepsTheBorder) {
    Document doc = one(
        "<< /Type /Annot /Subtype /FreeText /Rect [100 500 300 600] /Contents (Hi) "
        "/DA (0 0 0 rg 0 1 0 RG /Helv 12 Tf) >>");
    ASSERT_EQ(error_of(set_style(doc, 0, 0, {types::Rgb{1, 0, 0}, std::nullopt, std::nullopt, std::nullopt}, kStamp)),
              "ok");
    const Dict d = at(doc);
    // The operands of rg are replaced where they stand. RG, the border's colour, and the font with
    // its size keep their values and their places in the string.
    EXPECT_EQ(str(d, "DA"), "1 0 0 rg 0 1 0 RG /Helv 12 Tf");
    // The text colour is also kept in the /DS style string as hexadecimal, where 1 0 0 is written
    // #FF0000. Both strings have to change together, or they would name two different colours for
    // the same text.
    EXPECT_NE(str(d, "DS").find("color:#FF0000"), std::string::npos);
    // A text box keeps its text colour in /DA and /DS, so a colour change must not add a /C as it
    // does for a square.
    EXPECT_FALSE(d.contains("C"));
}

TEST(CommentStyle, OvalTextBoxGrowsWithItsBorder) {
    Document doc = one(
        "<< /Type /Annot /Subtype /FreeText /Rect [0 0 100 50] /RD [10 10 10 10] /DVBorderShape /Oval "
        "/Contents (Hi) /DA (0 0 0 rg /Helv 12 Tf) /BS << /W 1 >> >>");
    ASSERT_EQ(error_of(set_style(doc, 0, 0, {std::nullopt, std::nullopt, 3.0, std::nullopt}, kStamp)), "ok");
    const auto box = text_box_of(at(doc));
    ASSERT_TRUE(box);
    // The text box is /Rect less the /RD margins: 10 to 90 across and 10 to 40 up. The border goes
    // from 1 to 3, and each edge checked here moves out by that difference of 2, giving 8, 92 and
    // 42.
    EXPECT_NEAR((*box)[0], 8, 1e-9);
    EXPECT_NEAR((*box)[2], 92, 1e-9);
    EXPECT_NEAR((*box)[3], 42, 1e-9);
}

// The strike-out names the caret in /IRT with /RT /Group, so the two make up one text replacement
// and are styled together.
TEST(CommentStyle, TextReplacementGroupTakesColourAndRestoresOnFailure) {
    const std::map<std::uint32_t, std::string> objects{
        {10, "<< /Type /Annot /Subtype /Caret /Rect [100 100 110 110] /C [0 0 1] /Contents (new) >>"},
        {11, "<< /Type /Annot /Subtype /StrikeOut /Rect [20 100 100 110] /QuadPoints [20 110 100 110 20 100 100 100] "
             "/IT /StrikeOutTextEdit /RT /Group /IRT 10 0 R /C [0 0 1] >>"}};
    Document doc = restyle_page("[10 0 R 11 0 R]", objects);
    // Index 1 is the strike-out, so the caret is reached through the group and not by being
    // addressed itself. The colour goes to both members.
    ASSERT_EQ(error_of(set_style(doc, 0, 1, {types::Rgb{1, 0, 0}, std::nullopt, 2.0, std::nullopt}, kStamp)), "ok");
    EXPECT_EQ(w(at(doc, 10).get("C")), "[1 0 0]");
    EXPECT_EQ(w(at(doc, 11).get("C")), "[1 0 0]");
    EXPECT_EQ(at(doc, 10).get("BS")->as_dict()->get("W")->as_f64(), 2.0) << "the caret takes the width";

    // A locked member refuses before anything changes.
    auto locked = objects;
    // Only the caret is locked, while the edit is aimed at the strike-out. The lock is therefore
    // found just when the whole group is looked at.
    locked[10] = "<< /Type /Annot /Subtype /Caret /Rect [100 100 110 110] /F 128 >>";
    Document d2 = restyle_page("[10 0 R 11 0 R]", locked);
    EXPECT_EQ(error_of(set_style(d2, 0, 1, {types::Rgb{1, 0, 0}, std::nullopt, std::nullopt, std::nullopt}, kStamp)),
              "the comment is locked");
    // The strike-out must still be blue. This holds only if each member is checked before the
    // first one is written; styling the strike-out first and meeting the lock afterwards would
    // leave half the group red.
    EXPECT_EQ(w(at(d2, 11).get("C")), "[0 0 1]");
}

// Tries the edits that change one property each, first for wrong kinds of comment and out-of-range
// values, then for the keys they write.
TEST(CommentSingleEdits, KindsValuesAndWrites) {
    struct Case {
        const char* name;
        const char* body;
        // Wrapping the call in a function lets one table cover edits with different parameters,
        // since each row fixes its own arguments and needs just a document.
        std::function<std::expected<void, AnnotError>(Document&)> edit;
        const char* message;
    };
    // The NaN rows matter because a comparison with NaN is false, so a range check written as
    // "below 1 or above 400" would let it through. The font size limits are inclusive: 1 and 400
    // pass, 0.99 and 400.01 do not. A border colour component of 2 is accepted, whereas a fill
    // component of 1e7 is refused.
    const Case cases[] = {
        {"border colour of a square", kSquare,
         [](Document& d) { return set_border_color(d, 0, 0, types::Rgb{1, 0, 0}, kStamp); },
         "only text boxes, typewriter text and callouts have a border colour"},
        {"border colour NaN", kBox, [](Document& d) { return set_border_color(d, 0, 0, types::Rgb{NAN, 0, 0}, kStamp); },
         "invalid colour"},
        {"border shape of a square", kSquare,
         [](Document& d) { return set_border_shape(d, 0, 0, types::BorderShape::Oval, kStamp); },
         "only text boxes and typewriter text have a border shape"},
        {"fill opacity of a line", kLine, [](Document& d) { return set_part_opacity(d, 0, 0, 0.5, std::nullopt, kStamp); },
         "only rectangles, ovals, polygons and text boxes have a fill of their own"},
        {"text opacity of a square", kSquare,
         [](Document& d) { return set_part_opacity(d, 0, 0, std::nullopt, 0.5, kStamp); },
         "only text boxes, typewriter text and callouts have text of their own"},
        {"fill opacity NaN", kSquare, [](Document& d) { return set_part_opacity(d, 0, 0, NAN, std::nullopt, kStamp); },
         "invalid opacity"},
        {"fill of a line", kLine, [](Document& d) { return set_fill(d, 0, 0, types::Rgb{1, 0, 0}, kStamp); },
         "only rectangles, ovals, polygons and text boxes can be filled"},
        {"fill 1e7", kSquare, [](Document& d) { return set_fill(d, 0, 0, types::Rgb{1e7, 0, 0}, kStamp); },
         "invalid fill colour"},
        {"font size of a square", kSquare, [](Document& d) { return set_font_size(d, 0, 0, 12, kStamp); },
         "only text boxes, typewriter text and callouts have a font size"},
        {"font size 0.99", kBox, [](Document& d) { return set_font_size(d, 0, 0, 0.99, kStamp); },
         "font size must be 1–400 pt"},
        {"font size 400.01", kBox, [](Document& d) { return set_font_size(d, 0, 0, 400.01, kStamp); },
         "font size must be 1–400 pt"},
        {"font size NaN", kBox, [](Document& d) { return set_font_size(d, 0, 0, NAN, kStamp); },
         "font size must be 1–400 pt"},
        {"resize a line", kLine, [](Document& d) { return set_rect(d, 0, 0, {0, 0, 50, 50}, kStamp); },
         "Line comments can't be resized"},
        {"border colour (2,0,0)", kBox, [](Document& d) { return set_border_color(d, 0, 0, types::Rgb{2, 0, 0}, kStamp); },
         "ok"},
        {"font size 400", kBox, [](Document& d) { return set_font_size(d, 0, 0, 400, kStamp); }, "ok"},
        {"font size 1", kBox, [](Document& d) { return set_font_size(d, 0, 0, 1, kStamp); }, "ok"},
    };
    for (const auto& k : cases) {
        // Each row starts from a document of its own, so an accepted edit can't change what a
        // later row sees.
        Document doc = one(k.body);
        EXPECT_EQ(error_of(k.edit(doc)), k.message) << k.name;
    }
    Document doc = one(kBox);
    ASSERT_EQ(error_of(set_border_color(doc, 0, 0, types::Rgb{2, 0, 0}, kStamp)), "ok");
    // The component 2 is stored as 1. As the box had no RG, the operator is inserted after the
    // text colour and before the font.
    EXPECT_EQ(str(at(doc), "DA"), "0 0 0 rg 1 0 0 RG /Helv 12 Tf");
    ASSERT_EQ(error_of(set_border_color(doc, 0, 0, std::nullopt, kStamp)), "ok");
    // Passing no colour takes out the operands together with their operator, and the string is
    // again exactly the one the box started with.
    EXPECT_EQ(str(at(doc), "DA"), "0 0 0 rg /Helv 12 Tf");

    Document filled = one(kSquare);
    ASSERT_EQ(error_of(set_fill(filled, 0, 0, types::Rgb{0, 1, 0}, kStamp)), "ok");
    EXPECT_EQ(w(at(filled).get("IC")), "[0 1 0]");
    // No fill means no /IC key at all, so the key is removed and not set to an empty array.
    ASSERT_EQ(error_of(set_fill(filled, 0, 0, std::nullopt, kStamp)), "ok");
    EXPECT_FALSE(at(filled).contains("IC"));

    Document op = one(kBox);
    // The first value is for the fill and the second for the text. They end up in separate keys,
    // /ca and /DVTextOpacity, and the table above shows that either can be passed without the
    // other.
    ASSERT_EQ(error_of(set_part_opacity(op, 0, 0, 0.5, 0.25, kStamp)), "ok");
    EXPECT_EQ(w(at(op).get("ca")), "0.5");
    EXPECT_EQ(w(at(op).get("DVTextOpacity")), "0.25");
}

TEST(CommentBorderShape, OvalAndBackToRectangle) {
    Document doc = one(kBox);
    ASSERT_EQ(error_of(set_border_shape(doc, 0, 0, types::BorderShape::Oval, kStamp)), "ok");
    Dict d = at(doc);
    EXPECT_EQ(d.name("DVBorderShape"), "Oval");
    const auto box = text_box_of(d);
    ASSERT_TRUE(box);
    // The text box keeps its left edge at 100 and its top at 600, the edges of the original /Rect.
    // Turning the box into an oval must not shift or shrink the area that holds the text.
    EXPECT_NEAR((*box)[0], 100, 1e-6);
    EXPECT_NEAR((*box)[3], 600, 1e-6);
    ASSERT_EQ(error_of(set_border_shape(doc, 0, 0, types::BorderShape::Rectangle, kStamp)), "ok");
    d = at(doc);
    // The rectangle is the shape without a key of its own, so going back removes /DVBorderShape.
    // It must leave no /RD either, as margins left behind would make the text box smaller than
    // /Rect.
    EXPECT_FALSE(d.contains("DVBorderShape"));
    EXPECT_FALSE(d.contains("RD"));
    // This is compared exactly and not with a tolerance, so the way through the oval and back may
    // leave no rounding error in /Rect.
    EXPECT_EQ(nums(d, "Rect"), (std::vector<double>{100, 500, 300, 600}));
    ASSERT_EQ(error_of(set_border_shape(doc, 0, 0, types::BorderShape::Circle, kStamp)), "ok");
    EXPECT_TRUE(is_snug(at(doc))) << "a new circle starts snug around its text";
}

// A smaller font leaves the box alone, while a larger one may extend it so that the text still
// fits. The growth goes downwards, keeping the top left corner where the reader sees the text
// begin.
TEST(CommentFontSize, LargerGrowsDownSmallerKeepsTheBox) {
    Document doc = one(kBox);
    ASSERT_EQ(error_of(set_font_size(doc, 0, 0, 6, kStamp)), "ok");
    EXPECT_EQ(nums(at(doc), "Rect"), (std::vector<double>{100, 500, 300, 600}));
    EXPECT_EQ(str(at(doc), "DA"), "0 0 0 rg /Helv 6 Tf");
    // In Helvetica the text is about 348 pt wide at this size, so it wraps in the 200 pt wide box,
    // and two lines of 72 pt need more than its 100 pt of height.
    ASSERT_EQ(error_of(set_font_size(doc, 0, 0, 72, kStamp)), "ok");
    const auto r = nums(at(doc), "Rect");
    EXPECT_EQ(r[0], 100);
    EXPECT_EQ(r[3], 600);
    // PDF coordinates run upwards, so growing down means that the lower edge falls below 500.
    EXPECT_LT(r[1], 500);
}

TEST(CommentPoints, LinesPolygonsAndRefusals) {
    Document doc = one(kLine);
    const std::vector<types::Point> two{{{10, 10}}, {{50, 60}}};
    ASSERT_EQ(error_of(set_points(doc, 0, 0, two, kStamp)), "ok");
    EXPECT_EQ(nums(at(doc), "L"), (std::vector<double>{10, 10, 50, 60}));
    // The points are valid numbers, so it is their count that a line refuses. A polygon further
    // down takes three.
    const std::vector<types::Point> three{{{1, 1}}, {{2, 2}}, {{3, 3}}};
    EXPECT_EQ(error_of(set_points(doc, 0, 0, three, kStamp)), "a line has two ends");
    Document sq = one(kSquare);
    EXPECT_EQ(error_of(set_points(sq, 0, 0, two, kStamp)), "Square comments have no points to move");
    Document box = one(kBox);
    EXPECT_EQ(error_of(set_points(box, 0, 0, two, kStamp)), "FreeText comments have no points to move");
    // The empty /Measure dictionary is enough for the refusal. Its contents don't matter, and
    // neither does the fact that two points would suit a line.
    Document measured = one("<< /Type /Annot /Subtype /Line /L [0 0 9 9] /Rect [0 0 9 9] /Measure << >> >>");
    EXPECT_EQ(error_of(set_points(measured, 0, 0, two, kStamp)), "a measurement's points are where it measured");
    // One point more than the limit of 100,000.
    std::vector<types::Point> many(100'001, types::Point{1, 1});
    Document poly = one("<< /Type /Annot /Subtype /Polygon /Vertices [0 0 10 0 10 10] /Rect [0 0 10 10] >>");
    EXPECT_EQ(error_of(set_points(poly, 0, 0, many, kStamp)), "at most 100000 points");
    const std::vector<types::Point> tri{{{0, 0}}, {{20, 0}}, {{20, 20}}};
    ASSERT_EQ(error_of(set_points(poly, 0, 0, tri, kStamp)), "ok");
    // The new list replaces the old vertices as a whole. It is written as a flat array of x and y
    // in the order given.
    EXPECT_EQ(nums(at(poly), "Vertices"), (std::vector<double>{0, 0, 20, 0, 20, 20}));
}

// /CL holds the arrow point (60, 60), the knee (80, 120) and the end at the text box (100, 150).
// That end lies on the box's left edge, which is 50 from /Rect plus 50 from /RD.
TEST(CommentPoints, CalloutKeepsItsKneeForOnePoint) {
    Document doc = one(
        "<< /Type /Annot /Subtype /FreeText /IT /FreeTextCallout /Rect [50 50 300 200] /RD [50 50 0 0] "
        "/CL [60 60 80 120 100 150] /Contents (Note) /DA (0 0 0 rg /Helv 12 Tf) /LE /None >>");
    const std::vector<types::Point> tip{{{40, 40}}};
    // One point means the arrow point alone: it moves to (40, 40), and the knee is taken from the
    // existing /CL. All six numbers have to remain, since dropping to four would straighten the
    // callout.
    ASSERT_EQ(error_of(set_points(doc, 0, 0, tip, kStamp)), "ok");
    const auto cl = nums(at(doc), "CL");
    ASSERT_EQ(cl.size(), 6u);
    EXPECT_EQ(cl[0], 40);
    EXPECT_EQ(cl[2], 80);
    EXPECT_EQ(cl[3], 120);
    const std::vector<types::Point> none{};
    // An empty list is refused because a callout needs at least its arrow point. The same message
    // answers the single point below, whose x of 1e7 is out of range although the count is right.
    EXPECT_EQ(error_of(set_points(doc, 0, 0, none, kStamp)), "a callout has an arrow point and, optionally, a knee");
    const std::vector<types::Point> far{{{1e7, 0}}};
    EXPECT_EQ(error_of(set_points(doc, 0, 0, far, kStamp)), "a callout has an arrow point and, optionally, a knee");
}

TEST(InkStrokes, LimitsAndNonArrays) {
    std::string big = "<< /Subtype /Ink /InkList [[";
    // The 2,000,002 numbers make 1,000,001 points, one more than the limit.
    for (int i = 0; i < 2'000'002; ++i) big += "1 ";
    big += "]] >>";
    Document doc = one(big);
    auto s = ink_strokes(doc, at(doc));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "the drawing has more than 1000000 points");
    // Odd strokes are read leniently and not refused. The bare 5 counts as an empty stroke, so the
    // strokes still line up with the entries of /InkList, and [1 2 3 4 5] gives (1, 2) and (3, 4)
    // without its unpaired last number.
    Document ok = one("<< /Subtype /Ink /InkList [5 [1 2 3 4 5] [(x) 1 2]] >>");
    auto t = ink_strokes(ok, at(ok));
    ASSERT_TRUE(t);
    ASSERT_EQ(t->size(), 3u);
    EXPECT_TRUE((*t)[0].empty());
    EXPECT_EQ((*t)[1].size(), 2u);
    EXPECT_EQ((*t)[2].size(), 1u);
}

// One straight stroke of two points, with /Rect already at the margin its width calls for: 2 / 2 +
// 1 = 2 on each side. An erase that keeps both ends of the stroke therefore leaves /Rect as it is.
const char* kStroke = "<< /Type /Annot /Subtype /Ink /C [1 0 0] /Rect [-2 -2 102 2] /InkList [[0 0 100 0]] /BS << /W 2 >> >>";

// erase_ink() has three outcomes, all tried here: true when something was erased, false when the
// path touched nothing, and an error when the path or the comment can't be used.
TEST(EraseInk, SplitsDeletesAndRefuses) {
    Document doc = one(kStroke);
    // A vertical eraser crossing the stroke at x = 50. With radius 4 it takes 46 to 54, which
    // leaves a piece on either side.
    const std::vector<types::Point> cut{{{50, -10}}, {{50, 10}}};
    auto r = erase_ink(doc, 0, 0, cut, 4, kStamp);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(*r);
    const Dict d = at(doc);
    const Object* ink = d.get("InkList");
    ASSERT_TRUE(ink && ink->as_array());
    ASSERT_EQ(ink->as_array()->size(), 2u);
    for (const Object& s : *ink->as_array()) {
        const auto& a = *s.as_array();
        // The stroke had no points between its ends, so it has to be sampled before a gap can be
        // cut. Samples lie at most 2 apart, half the eraser's radius; with samples at 0, 2, 4 and
        // so on, the pieces run from 0 to 44 and from 56 to 100.
        for (std::size_t i = 0; i + 2 < a.size(); i += 2) {
            EXPECT_LE(a[i + 2].as_f64().value_or(0) - a[i].as_f64().value_or(0), 2.0 + 1e-9);
        }
        // The comparison is strict, so a point exactly at the eraser's radius, such as 46, has to
        // be gone as well.
        for (std::size_t i = 0; i < a.size(); i += 2) EXPECT_GT(std::abs(a[i].as_f64().value_or(0) - 50), 4.0);
    }
    EXPECT_EQ(nums(d, "Rect")[1], -2) << "margin W/2 + 1";
    // The new list takes the old one's place; the keys the edit and the
    // redraw add come after.
    std::vector<std::string> keys;
    for (const auto& [key, value] : d) keys.emplace_back(std::string_view(key));
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "C", "Rect", "InkList", "BS", "M", "AP"}));

    Document miss = one(kStroke);
    const std::vector<types::Point> away{{{500, 500}}};
    auto m = erase_ink(miss, 0, 0, away, 4, kStamp);
    ASSERT_TRUE(m);
    // A miss is not an error, but it must be told apart from a change, and the comment must not
    // get a new /M for it.
    EXPECT_FALSE(*m);
    EXPECT_FALSE(at(miss).contains("M"));

    Document all = one(kStroke);
    // The path runs past both ends of the stroke and covers it entirely. With no points left the
    // comment itself goes, so the page has no annotations, not a drawing with an empty list.
    const std::vector<types::Point> wipe{{{-10, 0}}, {{110, 0}}};
    ASSERT_TRUE(erase_ink(all, 0, 0, wipe, 5, kStamp).value_or(false));
    EXPECT_TRUE(lookup::annots(all, lookup::page_refs(all)->front()).empty());

    Document bad = one(kStroke);
    // The path lies far from the drawing and would give a plain miss, so these errors come from
    // checks on the arguments: a radius of zero, a radius that is NaN, and a path without points.
    EXPECT_EQ(erase_ink(bad, 0, 0, away, 0, kStamp).error().message(), "invalid eraser path");
    EXPECT_EQ(erase_ink(bad, 0, 0, away, NAN, kStamp).error().message(), "invalid eraser path");
    EXPECT_EQ(erase_ink(bad, 0, 0, {}, 1, kStamp).error().message(), "invalid eraser path");
    std::vector<types::Point> long_path(100'001, types::Point{1, 1});
    EXPECT_EQ(erase_ink(bad, 0, 0, long_path, 1, kStamp).error().message(), "at most 100000 points");
    Document sq = one(kSquare);
    EXPECT_EQ(erase_ink(sq, 0, 0, away, 1, kStamp).error().message(), "only drawings can be erased");
}

// The cell index finds exactly what testing every eraser segment finds.
TEST(EraseInk, IndexedEraserMatchesThePlainTestAndStaysBounded) {
    // A zigzag drawing and a wavy eraser crossing it many times.
    std::string ink = "<< /Type /Annot /Subtype /Ink /C [1 0 0] /Rect [0 0 400 400] /InkList [[";
    // The legs of the zigzag swing between y = 50 and 350 while x advances by 2. The eraser's wave
    // stays between 80 and 320, so a leg within its reach is cut somewhere in the middle.
    for (int i = 0; i <= 200; ++i) ink += fmt::format("{} {} ", i * 2, (i % 2) * 300 + 50);
    ink += "]] >>";
    std::vector<types::Point> eraser;
    for (int i = 0; i <= 300; ++i) eraser.push_back({i * 1.3, 200 + 120 * std::sin(i * 0.2)});
    Document doc = one(ink);
    // The strokes have to be read before the erase, because afterwards the comment holds the
    // pieces and the reference below would start from those.
    const auto strokes = *ink_strokes(doc, at(doc));
    ASSERT_TRUE(erase_ink(doc, 0, 0, eraser, 3, kStamp).value_or(false));

    // Plain reference: sample and test against every segment.
    const double radius = 3, step = 1.5;
    auto near = [&](const types::Point& p) {
        for (std::size_t i = 0; i + 1 < eraser.size(); ++i) {
            const auto& a = eraser[i];
            const auto& b = eraser[i + 1];
            const double yx = b[0] - a[0], yy = b[1] - a[1];
            const double l2 = yx * yx + yy * yy;
            // The nearest place on the segment is the projection of the point, held between the
            // two ends by the clamp. A segment of zero length has no direction and would divide by
            // zero, so its start point is used.
            const double u = l2 > 0 ? std::clamp(((p[0] - a[0]) * yx + (p[1] - a[1]) * yy) / l2, 0.0, 1.0) : 0;
            if (std::hypot(p[0] - (a[0] + u * yx), p[1] - (a[1] + u * yy)) <= radius) return true;
        }
        return false;
    };
    std::vector<std::vector<double>> expected;
    std::vector<double> piece;
    // Ends the current piece where the eraser begins. Four numbers are two points; a shorter piece
    // has no line to draw and is dropped, and so is the empty one left by consecutive erased
    // samples.
    auto flush = [&] {
        if (piece.size() >= 4) expected.push_back(piece);
        piece.clear();
    };
    const auto& s = strokes[0];
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const double len = std::hypot(s[i + 1][0] - s[i][0], s[i + 1][1] - s[i][1]);
        // Each segment is cut into steps of at most 1.5, half the radius, up to 2000 steps. A leg
        // here is about 300.007 long, which gives 200.004 steps, rounded up to 201. The lower
        // bound of 1 keeps a sample for a segment of zero length.
        const auto n = static_cast<int>(std::clamp(std::ceil(len / step), 1.0, 2000.0));
        // The loop leaves out the segment's end, because that is the first sample of the next
        // segment and would be stored twice. The stroke's very last point has no next segment and
        // is tested after the loops.
        for (int k = 0; k < n; ++k) {
            const double t = static_cast<double>(k) / n;
            const types::Point p{s[i][0] + t * (s[i + 1][0] - s[i][0]), s[i][1] + t * (s[i + 1][1] - s[i][1])};
            if (near(p)) {
                flush();
            } else {
                piece.push_back(p[0]);
                piece.push_back(p[1]);
            }
        }
    }
    if (near(s.back())) {
        flush();
    } else {
        piece.push_back(s.back()[0]);
        piece.push_back(s.back()[1]);
    }
    flush();
    std::vector<std::vector<double>> got;
    const Dict erased = at(doc);
    for (const Object& st : *erased.get("InkList")->as_array()) {
        std::vector<double> v;
        for (const Object& e : *st.as_array()) v.push_back(e.as_f64().value_or(NAN));
        got.push_back(v);
    }
    // Makes sure that the eraser really cut the drawing many times, so that the comparison has
    // something to compare.
    EXPECT_GT(expected.size(), 10u);
    // The doubles are compared exactly. The reference therefore uses the same sampling arithmetic
    // as the code under test, and even an equivalent formula could differ in the last digit and
    // fail here.
    EXPECT_EQ(got, expected);
}

// The drawing has 1000 strokes of 1000 points and the eraser 100,000 points. Both sit exactly at
// their limits, so the sizes must be accepted and the work must still end in reasonable time.
TEST(EraseInk, LongEraserOverAMillionPointDrawingIsBounded) {
    std::string ink = "<< /Type /Annot /Subtype /Ink /C [1 0 0] /Rect [0 0 1000 1000] /InkList [[";
    ink.reserve(12'000'000);
    for (int row = 0; row < 1000; ++row) {
        // Closes the previous row's array and opens the next, so each row is a stroke of its own
        // and no line joins the end of one row to the start of another.
        if (row > 0) ink += "] [";
        for (int x = 0; x < 1000; ++x) ink += fmt::format("{} {} ", x, row);
    }
    ink += "]] >>";
    Document doc = one(ink);
    std::vector<types::Point> eraser;
    for (int i = 0; i < 100'000; ++i) eraser.push_back({i * 0.01, 500.5});
    // The eraser erases rows 499 to 502; testing each of the 1.2 million
    // samples against all 100,000 segments would take 10^11 distance tests.
    auto r = erase_ink(doc, 0, 0, eraser, 2, kStamp);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(*r);
    const Dict d = at(doc);
    std::size_t left = 0;
    for (const Object& st : *d.get("InkList")->as_array()) {
        const auto& a = *st.as_array();
        // Starts at 1 to visit the y values, which alone decide here, as the eraser is horizontal
        // and spans the full width.
        for (std::size_t i = 1; i < a.size(); i += 2) {
            EXPECT_GT(std::abs(a[i].as_f64().value_or(0) - 500.5), 2.0);
            ++left;
        }
    }
    // Rows 499 to 502 lie 0.5 or 1.5 from the eraser and lose all their points; rows 498 and 503
    // are 2.5 away and stay. That leaves 996 rows of 1000. Neighbouring points are 1 apart, half
    // the radius, so sampling adds none.
    EXPECT_EQ(left, 996'000u);
}

// A drawing whose list, strokes and numbers lie in objects of their own
// erases as the same drawing written in place does, and the erased one is
// written in place.
TEST(EraseInk, ReferencedStrokesEraseAsWrittenInPlace) {
    Document direct = one(kStroke);
    // References are nested three deep: the list is object 20, its stroke object 21, and one
    // coordinate of that stroke object 22. Resolving the outer list alone would not be enough to
    // read the points.
    Document referenced = restyle_page(
        "[10 0 R]", {{10, "<< /Type /Annot /Subtype /Ink /C [1 0 0] /Rect [-2 -2 102 2] /InkList 20 0 R "
                          "/BS << /W 2 >> >>"},
                     {20, "[21 0 R]"},
                     {21, "[0 22 0 R 100 0]"},
                     {22, "0"}});
    const std::vector<types::Point> cut{{{50, -10}}, {{50, 10}}};
    // Both drawings must read the same before the erase, so that a later difference can be put
    // down to the erase itself.
    ASSERT_EQ(*ink_strokes(referenced, at(referenced)), *ink_strokes(direct, at(direct)));
    ASSERT_TRUE(erase_ink(direct, 0, 0, cut, 4, kStamp).value_or(false));
    ASSERT_TRUE(erase_ink(referenced, 0, 0, cut, 4, kStamp).value_or(false));
    // w() prints a reference as it stands, so this equality also shows that the erased list is
    // written in the comment and no longer points to object 20.
    EXPECT_EQ(w(at(referenced).get("InkList")), w(at(direct).get("InkList")));
    EXPECT_EQ(w(at(referenced).get("Rect")), w(at(direct).get("Rect")));
}

TEST(MoveComment, ShiftsKeysAndPopupKeepsIndirectRect) {
    // The arrays carry surplus entries on purpose: a fifth number in /Rect and /L, and a 7 among
    // the strokes. A move shifts complete pairs and has to leave such entries as they are.
    Document doc = restyle_page(
        "[10 0 R]",
        {{10, "<< /Type /Annot /Subtype /Line /Rect [0 0 10 10 99] /L [1 2 3 4 5] /Popup 12 0 R "
              "/QuadPoints [1 1 2 2] /InkList [[1 1] 7] >>"},
         {12, "<< /Type /Annot /Subtype /Popup /Rect [20 20 40 40] /M (D:1) >>"}});
    ASSERT_EQ(error_of(move_annotation(doc, 0, 0, 10, -10, kStamp)), "ok");
    const Dict d = at(doc);
    EXPECT_EQ(nums(d, "Rect"), (std::vector<double>{10, -10, 20, 0, 99}));
    // The pairs move by (10, -10): 1 and 2 become 11 and -8, 3 and 4 become 13 and -6. The
    // unpaired 5 is kept without a shift.
    EXPECT_EQ(nums(d, "L"), (std::vector<double>{11, -8, 13, -6, 5}));
    EXPECT_EQ(nums(d, "QuadPoints"), (std::vector<double>{11, -9, 12, -8}));
    EXPECT_EQ(w(d.get("InkList")), "[[11 -9] 7]");
    // The pop-up named by /Popup moves along by the same offset, so it keeps its place beside the
    // comment.
    EXPECT_EQ(nums(at(doc, 12), "Rect"), (std::vector<double>{30, 10, 50, 30}));
    // Moving the pop-up along is no edit of it, so it keeps its own /M.
    EXPECT_EQ(str(at(doc, 12), "M"), "D:1");
    // The limit is exclusive: an offset of 1e7 is refused, while the next line shows that
    // 9999999.5, here to the left, is still accepted.
    EXPECT_EQ(error_of(move_annotation(doc, 0, 0, 1e7, 0, kStamp)), "invalid offset");
    EXPECT_EQ(error_of(move_annotation(doc, 0, 0, -9999999.5, 0, kStamp)), "ok");

}

// A comment whose rectangle, points or strokes lie in objects of their own
// moves as the same comment written in place does; the objects it referred
// to keep their values, and a rectangle that can't be read refuses the move
// with nothing changed.
TEST(MoveComment, IndirectGeometryMovesOrRefuses) {
    Document ind = restyle_page(
        "[10 0 R]", {{10, "<< /Subtype /Square /Rect 11 0 R /Vertices [0 0] /Popup 12 0 R >>"},
                     {11, "[0 0 5 5]"},
                     {12, "<< /Subtype /Popup /Rect 13 0 R >>"},
                     {13, "[20 20 40 40]"}});
    ASSERT_EQ(error_of(move_annotation(ind, 0, 0, 1, 1, kStamp)), "ok");
    EXPECT_EQ(nums(at(ind), "Rect"), (std::vector<double>{1, 1, 6, 6}));
    EXPECT_EQ(nums(at(ind), "Vertices"), (std::vector<double>{1, 1}));
    EXPECT_EQ(nums(at(ind, 12), "Rect"), (std::vector<double>{21, 21, 41, 41}));
    // The shifted numbers are written into the comment, and the object they came from is left
    // alone, as other objects may refer to it too.
    EXPECT_EQ(w(ind.resolve(Object::reference(11, 0)).get()), "[0 0 5 5]");

    Document ink = restyle_page("[10 0 R]", {{10, "<< /Subtype /Ink /Rect [0 0 9 9] /InkList 20 0 R >>"},
                                             {20, "[21 0 R]"},
                                             {21, "[0 22 0 R 9 9]"},
                                             {22, "3"}});
    ASSERT_EQ(error_of(move_annotation(ink, 0, 0, 1, 2, kStamp)), "ok");
    // The stroke reads as 0 3 9 9 once object 22 is followed. Shifted by (1, 2) it becomes 1 5 10
    // 11, written in place with no references left.
    EXPECT_EQ(w(at(ink).get("InkList")), "[[1 5 10 11]]");

    Document broken = restyle_page("[10 0 R]", {{10, "<< /Subtype /Square /Rect 11 0 R >>"}, {11, "(no)"}});
    EXPECT_EQ(error_of(move_annotation(broken, 0, 0, 1, 1, kStamp)), "the comment's rectangle (/Rect) can't be read");
    // The reference itself must survive. A move that first replaced /Rect and then found the
    // string in object 11 would have lost it.
    EXPECT_EQ(w(at(broken).get("Rect")), "11 0 R");
    // Here object 11 does not exist. That counts as a rectangle that can't be read, just like the
    // string above.
    Document missing = restyle_page("[10 0 R]", {{10, "<< /Subtype /Square /Rect 11 0 R >>"}});
    EXPECT_EQ(error_of(move_annotation(missing, 0, 0, 1, 1, kStamp)), "the comment's rectangle (/Rect) can't be read");
}

// A rectangle written in place that a move could not shift refuses the move
// before anything is written, so a move never reports success for a comment
// left where it was; one whose numbers lie in objects of their own moves.
TEST(MoveComment, RectangleThatCantMoveRefuses) {
    const std::string refused = "the comment's rectangle (/Rect) can't be read";
    struct Case {
        const char* name;
        std::string rect;
        std::string error;  // "ok" when the move is made
        std::string moved;  // the written /Rect after a move
    };
    // /Rect needs four numbers, each in place or behind a reference. With object 13 holding 3 and
    // an offset of (1, 2), the rectangle 3 0 5 5 becomes 4 2 6 7. Whatever follows the first four
    // is carried over unread, as the /X shows.
    const Case cases[] = {
        {"no /Rect", "", refused, ""},
        {"a number", "/Rect 5", refused, ""},
        {"three numbers", "/Rect [0 0 5]", refused, ""},
        {"a string among the four", "/Rect [(a) 0 5 5]", refused, ""},
        {"a reference to a string among the four", "/Rect [11 0 R 0 5 5]", refused, ""},
        {"a reference to nothing among the four", "/Rect [12 0 R 0 5 5]", refused, ""},
        {"four numbers", "/Rect [0 0 5 5]", "ok", "[1 2 6 7]"},
        {"a number in an object of its own", "/Rect [13 0 R 0 5 5]", "ok", "[4 2 6 7]"},
        {"a fifth element that is no number", "/Rect [0 0 5 5 /X]", "ok", "[1 2 6 7 /X]"},
    };
    for (const Case& c : cases) {
        // Object 11 is a string and 13 a number, while 12 is not defined, so a reference to it
        // leads nowhere. /Vertices is there to show whether other geometry moved along with the
        // rectangle.
        Document doc = restyle_page(
            "[10 0 R]", {{10, "<< /Type /Annot /Subtype /Square " + c.rect + " /Vertices [0 0] /M (D:1) >>"},
                         {11, "(no)"},
                         {13, "3"}});
        EXPECT_EQ(error_of(move_annotation(doc, 0, 0, 1, 2, kStamp)), c.error) << c.name;
        const Dict d = at(doc);
        if (c.error == "ok") {
            EXPECT_EQ(w(d.get("Rect")), c.moved) << c.name;
            EXPECT_EQ(w(d.get("Vertices")), "[1 2]") << c.name;
        } else {
            // /Vertices could have been shifted without trouble, so its old value shows that /Rect
            // is checked before anything else is written.
            EXPECT_EQ(w(d.get("Vertices")), "[0 0]") << c.name;
            EXPECT_EQ(w(d.get("M")), "(D:1)") << c.name;
        }
    }
}

TEST(ResizeComment, InkKeepsMarginsFlatAxisCentresStampsAndBoxes) {
    // The stroke runs from 0 to 100 at y = 0, so /Rect leaves a margin of 5 on every side.
    Document doc = one("<< /Type /Annot /Subtype /Ink /C [1 0 0] /Rect [-5 -5 105 5] /InkList [[0 0 100 0]] >>");
    // The margin is kept and not scaled: the new width of 60 less 5 on each side puts the ends at
    // 5 and 55. The stroke is flat, so there is no height to scale by, and it goes to the middle
    // of the new height of 40.
    ASSERT_EQ(error_of(set_rect(doc, 0, 0, {0, 0, 60, 40}, kStamp)), "ok");
    const Dict resized = at(doc);
    const auto& s = *(*resized.get("InkList")->as_array())[0].as_array();
    EXPECT_EQ(s[0].as_f64(), 5.0);
    EXPECT_EQ(s[2].as_f64(), 55.0);
    EXPECT_EQ(s[1].as_f64(), 20.0) << "no vertical extent: the centre";
    EXPECT_EQ(nums(at(doc), "Rect"), (std::vector<double>{0, 0, 60, 40}));

    // The smallest size allowed depends on the kind of comment. A stamp may be 0.5 wide but not 0,
    // while the text box below is refused at 0.5.
    Document stamp = one("<< /Type /Annot /Subtype /Stamp /Rect [0 0 10 10] >>");
    EXPECT_EQ(error_of(set_rect(stamp, 0, 0, {0, 0, 0.5, 10}, kStamp)), "ok");
    EXPECT_EQ(error_of(set_rect(stamp, 0, 0, {0, 0, 0, 10}, kStamp)), "invalid rectangle (too small)");
    Document box = one(kBox);
    EXPECT_EQ(error_of(set_rect(box, 0, 0, {0, 0, 0.5, 10}, kStamp)), "invalid rectangle (too small)");
    ASSERT_EQ(error_of(set_rect(box, 0, 0, {10, 10, 210, 110}, kStamp)), "ok");
    EXPECT_EQ(nums(at(box), "Rect"), (std::vector<double>{10, 10, 210, 110}));
    Document empty = one("<< /Type /Annot /Subtype /Ink /Rect [0 0 9 9] /InkList [] >>");
    EXPECT_EQ(error_of(set_rect(empty, 0, 0, {0, 0, 50, 50}, kStamp)), "the drawing has no strokes");
}

// A circle has to stay round, so both sides of the text box take the same factor of 10/3: 60
// becomes 200 and 40 becomes about 133.3. Stretching with /Rect would have given 3 across and 2
// up.
TEST(ResizeComment, CircleScalesByTheShorterSide) {
    Document doc = one(
        "<< /Type /Annot /Subtype /FreeText /Rect [0 0 100 100] /RD [20 30 20 30] /DVBorderShape /Circle "
        "/Contents (Hi) /DA (0 0 0 rg /Helv 12 Tf) >>");
    ASSERT_EQ(error_of(set_rect(doc, 0, 0, {0, 0, 300, 200}, kStamp)), "ok");
    const auto box = text_box_of(at(doc));
    ASSERT_TRUE(box);
    // text box 60 x 40 scaled by 100 / 30
    EXPECT_NEAR((*box)[2] - (*box)[0], 200, 1e-6);
    EXPECT_NEAR((*box)[3] - (*box)[1], 400.0 / 3, 1e-6);
}

// The trial drawing behind the drawability check keeps its content
// uncompressed; its answer and its content are the compressed drawing's,
// and set_style refuses exactly the comments that drawing can't draw.
TEST(CommentStyle, TrialDrawingAnswersAsTheCompressedDrawing) {
    // The list mixes comments that can be drawn with ones that can't, such as a two-component
    // colour, a polygon of one point or a text box without a font size, because the check has to
    // agree with the drawing both ways.
    const char* bodies[] = {
        kSquare,
        kLine,
        kBox,
        "<< /Subtype /Square /Rect [100 100 200 200] /C [1 0] >>",
        "<< /Subtype /Square /Rect [100 100 200 200] /C [0 1 0] /IC [1 1 0] /CA 0.4 /BS << /W 5 /D [3 2] /S /D >> >>",
        "<< /Subtype /Circle /Rect [10 10 90 60] /IC [0 0 1] /ca 0.5 /BE << /S /C /I 2 >> >>",
        "<< /Subtype /Line /Rect [0 0 300 300] /L [10 10 250 280] /LE [/OpenArrow /Diamond] /IC [1 0 0] /BS << /W 2 >> >>",
        "<< /Subtype /Line /Rect [0 0 10 10] /L [1 2 3] >>",
        "<< /Subtype /PolyLine /Rect [0 0 200 200] /Vertices [10 10 100 150 190 20] /LE [/None /ClosedArrow] >>",
        "<< /Subtype /Polygon /Rect [0 0 200 200] /Vertices [10 10 100 150 190 20] /BE << /S /C /I 1 >> /IC [0 1 1] >>",
        "<< /Subtype /Polygon /Rect [0 0 200 200] /Vertices [10 10] >>",
        "<< /Subtype /Ink /Rect [0 0 100 100] /InkList [[10 10 20 40 60 30] [5 5 90 90]] /C [1 0 0] /BS << /W 3 >> >>",
        "<< /Subtype /Ink /Rect [0 0 100 100] /InkList [] >>",
        "<< /Subtype /Highlight /Rect [20 100 100 110] /QuadPoints [20 110 100 110 20 100 100 100] /C [1 1 0] >>",
        "<< /Subtype /StrikeOut /Rect [20 100 100 110] /QuadPoints [20 110 100 110 20 100 100 100] /CA 0.5 >>",
        "<< /Subtype /Underline /Rect [20 100 100 110] /QuadPoints [20 110] >>",
        "<< /Subtype /Squiggly /Rect [20 100 100 110] /QuadPoints [20 110 100 110 20 100 100 100] /C [0 0 1] >>",
        "<< /Subtype /Text /Rect [100 100 120 120] /Name /Comment /C [1 0.5 0] >>",
        "<< /Subtype /Caret /Rect [100 100 110 110] /C [0 0 1] >>",
        "<< /Subtype /Stamp /Rect [100 100 250 150] /Name /Approved >>",
        "<< /Subtype /FreeText /Rect [100 500 300 600] /Contents (Callout) /DA (1 0 0 rg /Helv 10 Tf) "
        "/CL [50 450 80 520 100 550] /LE /OpenArrow /RD [0 0 0 0] >>",
        "<< /Subtype /FreeText /Rect [100 500 300 600] /Contents (Typewriter) /IT /FreeTextTypeWriter "
        "/DA (/Helv 14 Tf 0 0 1 rg) >>",
        "<< /Subtype /FreeText /Rect [100 500 300 600] /Contents (Missing font size) /DA (0 0 0 rg) >>",
        "<< /Subtype /Popup /Rect [0 0 1 1] >>",
        "<< /Subtype /Link /Rect [0 0 10 10] >>",
        "<< /Subtype /Square /Rect [0 0 0 0] >>",
        "<< /Subtype /Square /Rect [1 2 3] >>",
        "<< /Subtype /Circle /Rect [1e308 0 -1e308 10] >>",
    };
    int drawn = 0;
    int refused = 0;
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        Document doc = one(body);
        const Dict d = at(doc);
        std::uint64_t allowance = draw::kValueAllowance;
        const draw::Resolved resolved = draw::with_direct_values_within(doc, d, allowance);
        const auto full = draw::build_appearance(doc, d, resolved.of(d), std::nullopt);
        std::optional<dovel_cos::object::Stream> trial;
        {
            // The scope object acts for as long as it lives, so the inner braces decide which
            // drawing stays uncompressed. They close before the drawing made at the end of this
            // loop, which must be compressed again.
            const dovel_cos::object::PlainStreamsScope scope;
            trial = draw::build_appearance(doc, d, resolved.of(d), std::nullopt);
        }
        // can_draw() has one form that takes just the dictionary and one that takes values
        // resolved beforehand. Both have to agree with what a real drawing does.
        EXPECT_EQ(draw::can_draw(doc, d), full.has_value());
        EXPECT_EQ(draw::can_draw(doc, d, resolved), full.has_value());
        // This stops the test on a mismatch, because both results are dereferenced below on the
        // strength of full alone.
        ASSERT_EQ(trial.has_value(), full.has_value());
        if (full) {
            ++drawn;
            EXPECT_EQ(w(full->dict.get("Filter")), "/FlateDecode");
            EXPECT_FALSE(trial->dict.contains("Filter"));
            Dict rest = full->dict;
            rest.remove("Filter");
            // Once /Filter is set aside the two dictionaries must be equal, so compression may not
            // change any other key.
            EXPECT_EQ(rest, trial->dict);
            const auto bytes = trial->data.view();
            const auto decoded = full->decoded();
            ASSERT_TRUE(decoded);
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), std::string(bytes.begin(), bytes.end()));
        } else {
            ++refused;
        }
        // After the scope, drawings are compressed again.
        const auto again = draw::build_appearance(doc, d, resolved.of(d), std::nullopt);
        if (again) {
            EXPECT_EQ(w(again->dict.get("Filter")), "/FlateDecode");
        }
        // Pop-ups and links are not comments: set_style doesn't find them.
        const auto kind = d.name("Subtype");
        // The drawing checks above have already run for these two kinds; only the part that goes
        // through set_style is left out.
        if (kind && (*kind == "Popup" || *kind == "Link")) continue;
        const auto styled = set_style(doc, 0, 0, {types::Rgb{1, 0, 0}, std::nullopt, std::nullopt, std::nullopt}, kStamp);
        // set_style can fail for other reasons too, so the test looks at the kind of error.
        // CannotRestyle has to occur exactly when there is no drawing.
        const bool cannot = !styled && styled.error().kind() == AnnotError::Kind::CannotRestyle;
        EXPECT_EQ(cannot, !full.has_value()) << error_of(styled);
    }
    // These bounds keep the list from becoming one-sided, which would leave one half of the
    // comparison hardly tested.
    EXPECT_GE(drawn, 15);
    EXPECT_GE(refused, 5);
}

// The stored appearance of a restyled comment, read back: its dictionary
// and its decoded content.
std::string stored_appearance(const Document& doc, std::uint32_t num = 10) {
    const Dict d = at(doc, num);
    const Object* ap = d.get("AP");
    // Both /AP and its /N may be references, so each is resolved before use. The resolved values
    // stay in locals because apd and s point into them.
    auto apv = ap ? doc.resolve(*ap) : nullptr;
    const Dict* apd = apv ? lookup::dict_of(apv.get()) : nullptr;
    const Object* normal = apd ? apd->get("N") : nullptr;
    auto nv = normal ? doc.resolve(*normal) : nullptr;
    const auto* s = nv ? nv->as_stream() : nullptr;
    // "-" stands for no stored appearance, while a "?" after the dictionary stands for a stream
    // whose content can't be decoded. The two failures therefore look different in a test's
    // output.
    if (!s) return "-";
    const auto decoded = s->decoded();
    Dict rest = s->dict;
    // The length belongs to the way a stream is stored, not to the drawing, so it may differ
    // between equal appearances.
    rest.remove("Length");
    const Object dict(std::move(rest));
    return w(&dict) + "|" + (decoded ? std::string(decoded->begin(), decoded->end()) : "?");
}

// Saves the whole document, so that a comparison covers all its objects and not just the comment.
// This relies on the writer giving the same bytes for the same state. A failed save gives its
// message in place of the bytes.
std::string saved_bytes(const Document& doc) {
    auto bytes = dovel_cos::writer::write_full(doc, {});
    return bytes ? std::string(bytes->begin(), bytes->end()) : "unsaved: " + bytes.error().message();
}

// set_style on one comment of every kind, with every sort of change: the
// answer and the saved file are those of restyling that comment alone
// (style_one, which reads the comment afresh), a refusal leaves the file
// as it was, and the stored appearance is what drawing the stored
// comment again gives. The saved files pass qpdf's check.
TEST(CommentStyle, RestyleStoresTheDrawingOfItsNewState) {
    using E = types::LineEnding;
    // A border dictionary and a colour for the "by reference" row, which checks that a restyle
    // also copes with values stored outside the comment. They are part of each document, used or
    // not.
    const std::map<std::uint32_t, std::string> refs = {{11, "<< /W 2 /S /D /D [3 1] >>"}, {12, "[0 1 0]"}};
    // The bodies lack the outer brackets, /Type and /P, which are added when the objects are
    // built.
    const struct {
        const char* name;
        const char* body;
    } kinds[] = {
        {"square", "/Subtype /Square /Rect [100 100 200 200] /C [1 0 0] /IC [1 1 0] /BS << /W 2 >>"},
        {"circle", "/Subtype /Circle /Rect [100 100 200 200] /C [1 0 0] /BS << /W 2 >>"},
        {"line", "/Subtype /Line /Rect [90 90 210 210] /L [100 100 200 200] /LE [/OpenArrow /None] /C [0 0 1]"},
        {"polygon", "/Subtype /Polygon /Rect [90 90 210 210] /Vertices [100 100 200 100 150 200] /C [0 0 1] "
                    "/BE << /S /C /I 1 >>"},
        {"polyline", "/Subtype /PolyLine /Rect [90 90 210 210] /Vertices [100 100 200 100 150 200] /C [0 0 1]"},
        {"ink", "/Subtype /Ink /Rect [90 90 210 210] /InkList [[100 100 120 150 150 120 200 200]] /C [0 0 0] "
                "/BS << /W 1 >>"},
        {"highlight", "/Subtype /Highlight /Rect [100 100 200 120] /QuadPoints [100 120 200 120 100 100 200 100] "
                      "/C [1 1 0]"},
        {"textbox", "/Subtype /FreeText /Rect [100 500 300 600] /Contents (A text box of a few words) "
                    "/DA (0 0 0 rg /Helv 12 Tf)"},
        {"oval", "/Subtype /FreeText /Rect [100 500 300 600] /Contents (An oval) /DA (0 0 1 rg /Helv 12 Tf) "
                 "/DVBorderShape /Oval /BS << /W 1 >>"},
        {"typewriter", "/Subtype /FreeText /IT /FreeTextTypeWriter /Rect [100 500 300 600] /Contents (Typed) "
                       "/DA (0 0 0 rg /Helv 12 Tf)"},
        {"callout", "/Subtype /FreeText /IT /FreeTextCallout /Rect [50 50 300 200] /RD [50 50 0 0] "
                    "/CL [60 60 80 120 100 150] /Contents (Callout) /DA (0 0 0 rg /Helv 12 Tf) /LE /OpenArrow"},
        {"note", "/Subtype /Text /Rect [100 100 120 120] /C [1 1 0] /Name /Comment"},
        {"caret", "/Subtype /Caret /Rect [100 100 110 110] /C [0 0 1]"},
        {"by reference", "/Subtype /Square /Rect [100 100 200 200] /C 12 0 R /BS 11 0 R"},
        {"locked", "/Subtype /Square /Rect [100 100 200 200] /F 128"},
        {"undrawable", "/Subtype /Polygon /Rect [0 0 200 200] /Vertices [10 10]"},
    };
    // The order matters: the page with all the kinds, near the end of this test, picks "all" by
    // its index 3. "one ending" and "invalid" are there to be refused.
    const struct {
        const char* name;
        StyleChange change;
    } styles[] = {
        {"colour", {types::Rgb{1, 0, 0}, std::nullopt, std::nullopt, std::nullopt}},
        {"opacity", {std::nullopt, 0.5, std::nullopt, std::nullopt}},
        {"width", {std::nullopt, std::nullopt, 3.0, std::nullopt}},
        {"all", {types::Rgb{0, 0.5, 1}, 0.25, 4.0, std::nullopt}},
        {"two endings", {std::nullopt, std::nullopt, std::nullopt, std::vector<E>{E::Square, E::Circle}}},
        {"one ending", {std::nullopt, std::nullopt, std::nullopt, std::vector<E>{E::ClosedArrow}}},
        {"nothing", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"invalid", {types::Rgb{NAN, 0, 0}, std::nullopt, std::nullopt, std::nullopt}},
    };
    int restyled = 0;
    int refused = 0;
    std::string all_kinds;
    for (const auto& k : kinds) {
        std::map<std::uint32_t, std::string> objects = refs;
        objects[10] = fmt::format("<< /Type /Annot {} /P 3 0 R >>", k.body);
        const Document base = restyle_page("[10 0 R]", objects);
        const std::string before = saved_bytes(base);
        for (const auto& st : styles) {
            SCOPED_TRACE(fmt::format("{}, {}", k.name, st.name));
            // Each change starts from a fresh copy of base, so styles do not pile up, and the
            // saved text in before stays valid for each refusal.
            Document styled = base;
            const auto r = set_style(styled, 0, 0, st.change, kStamp);
            Document alone = base;
            // style_one names the comment by object number, whereas set_style finds it by page and
            // index. Object 10 at index 0 is the same comment both ways.
            const auto a = style_one(alone, ObjRef{10, 0}, st.change, kStamp);
            ASSERT_EQ(error_of(r), error_of(a));
            const std::string saved = saved_bytes(styled);
            EXPECT_EQ(saved, saved_bytes(alone));
            if (!r) {
                ++refused;
                // A refusal has to leave the complete file unchanged, byte for byte. There is no
                // new appearance to look at, so the remaining checks are skipped.
                EXPECT_EQ(saved, before);
                continue;
            }
            ++restyled;
            Document again = styled;
            // Draws the comment once more from its stored keys. Had set_style drawn it before
            // writing the new keys, or from values read earlier, the two appearances would differ.
            ASSERT_EQ(error_of(draw::set_appearance(again, ObjRef{10, 0})), "ok");
            EXPECT_EQ(stored_appearance(styled), stored_appearance(again));
            // Two missing appearances would also have compared equal, so this makes sure that
            // there is one.
            EXPECT_NE(stored_appearance(styled), "-");
        }
        // Collects the /Annots entries for the combined page. The pointer difference is the row's
        // position, so the 16 kinds become objects 20 to 35; the loop that builds those objects
        // has to use the same numbering.
        all_kinds += fmt::format("{} 0 R ", 20 + (&k - kinds));
    }
    // Of the 16 x 8 = 128 pairs, at least this many must succeed and at least 30 be refused, so
    // neither branch of the loop can quietly go untested.
    EXPECT_GE(restyled, 60);
    EXPECT_GE(refused, 30);
    // Every kind on one page, each restyled in full, saved and checked.
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    std::map<std::uint32_t, std::string> objects = refs;
    for (const auto& k : kinds) objects[20 + (&k - kinds)] = fmt::format("<< /Type /Annot {} /P 3 0 R >>", k.body);
    Document doc = restyle_page("[" + all_kinds + "]", objects);
    // The results are ignored because the locked and the undrawable comment are expected to
    // refuse. They remain on the page as they were and are checked with the rest.
    for (std::size_t i = 0; i < std::size(kinds); ++i) (void)set_style(doc, 0, i, styles[3].change, kStamp);
    // Has to live until qpdf has finished, since the file it reads lies in this directory.
    const dovel_testing::TempDir dir;
    const auto path = dir / "restyled.pdf";
    const std::string bytes = saved_bytes(doc);
    ASSERT_TRUE(dovel_testing::write_file(path, bytes.data(), bytes.size()));
    const auto check = dovel_testing::run_tool({"qpdf", "--check", path.string()});
    // qpdf returns a non-zero code for warnings as well as for errors, so the file has to pass
    // without either.
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

}  // namespace dovel_annot::modify::restyle_test
