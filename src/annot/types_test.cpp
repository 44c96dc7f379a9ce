/*
 * Pins the comment vocabularies, stamp sizes, fill-mark geometry, text-box outlines and default
 * styles to literal expected values, mostly through tables of cases walked by one loop. Enumerator
 * numbers are checked along with the words, so reordering an enum shows up as a failure. Geometry
 * is compared exactly where the results are whole numbers and within a tolerance where label
 * widths or a square root enter. The last test checks that copied comments are independent and
 * that the kind numbering still spans the variant.
 */
#include "annot/types.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace dovel_annot::types;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::PdfString;

// Runs each word through all five parsers, so a row also shows which vocabularies must refuse it.
// "Circle" is valid in three of them with a different number in two: 2 as a line ending and border
// shape, 8 as a note icon.
TEST(AnnotVocabulary, ParsersMatchTheirNames) {
    // word, expected value (-1: none)
    const struct {
        std::string word;
        // Plain ints let one column hold either an enumerator or -1. Zero could not stand for
        // "none", because it is a real value, such as LineEnding::None.
        int ending, note, attach, review, shape;
    } cases[] = {
        {"OpenArrow", LineEnding::OpenArrow, -1, -1, -1, -1},
        {"openarrow", -1, -1, -1, -1, -1},
        {"Open Arrow", -1, -1, -1, -1, -1},
        {"None", LineEnding::None, -1, -1, ReviewState::None, -1},
        {"Comment", -1, NoteIcon::Comment, -1, -1, -1},
        {"comment", -1, -1, -1, -1, -1},
        {"Circle", LineEnding::Circle, NoteIcon::Circle, -1, -1, BorderShape::Circle},
        {"PAPERCLIP", -1, -1, AttachIcon::Paperclip, -1, -1},
        {"Paper", -1, -1, -1, -1, -1},
        {"pushpin", -1, -1, AttachIcon::PushPin, -1, -1},
        {"CANCELLED", -1, -1, -1, ReviewState::Cancelled, -1},
        {"Marked", -1, -1, -1, -1, -1},
        {"Unmarked", -1, -1, -1, -1, -1},
        {"OVAL", -1, -1, -1, -1, BorderShape::Oval},
        {"Rectangle", -1, -1, -1, -1, BorderShape::Rectangle},
        {"Check", -1, NoteIcon::Check, -1, -1, -1},
        {"UpArrow", -1, NoteIcon::UpArrow, -1, -1, -1},
        {"RClosedArrow", LineEnding::RClosedArrow, -1, -1, -1, -1},
        {"Slash", LineEnding::Slash, -1, -1, -1, -1},
        {"", -1, -1, -1, -1, -1},
    };
    // Generic because each parser returns a different optional type. The contained class converts
    // through its Value operator before the cast to int.
    auto value = [](const auto& v) { return v ? static_cast<int>(*v) : -1; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(value(LineEnding::parse(c.word)), c.ending);
        EXPECT_EQ(value(NoteIcon::from_name(c.word)), c.note);
        EXPECT_EQ(value(AttachIcon::from_name(c.word)), c.attach);
        EXPECT_EQ(value(ReviewState::from_name(c.word)), c.review);
        EXPECT_EQ(value(BorderShape::parse(c.word)), c.shape);
    }
    // Spelled as a number on purpose: the table above uses the enumerators themselves and would
    // not notice a renumbering.
    EXPECT_EQ(NoteIcon::Circle, 8);
    // A default-constructed icon is Note, while the shape for a new note starts with Comment; the
    // two defaults differ.
    EXPECT_EQ(NoteIcon().name(), "Note");  // readers' default
}

TEST(AnnotVocabulary, NamesRoundTripInOrder) {
    // The position in each array is the enumerator's number. A value added to an enum needs its
    // name here at the same position and a higher loop bound.
    const char* endings[] = {"None", "Square", "Circle", "Diamond", "OpenArrow",
                             "ClosedArrow", "Butt", "ROpenArrow", "RClosedArrow", "Slash"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(LineEnding(static_cast<LineEnding::Value>(i)).name(), endings[i]);
    }
    const char* icons[] = {"Comment", "Note", "Help", "Insert", "Key", "NewParagraph", "Paragraph",
                           "Check", "Circle", "Cross", "CrossHairs", "Star", "RightArrow",
                           "UpArrow"};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(NoteIcon(static_cast<NoteIcon::Value>(i)).name(), icons[i]);
        EXPECT_EQ(NoteIcon::from_name(icons[i]), static_cast<NoteIcon::Value>(i));
    }
    const char* attach[] = {"PushPin", "Paperclip", "Graph", "Tag"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(AttachIcon(static_cast<AttachIcon::Value>(i)).name(), attach[i]);
    }
    const char* review[] = {"None", "Accepted", "Rejected", "Cancelled", "Completed"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ReviewState(static_cast<ReviewState::Value>(i)).name(), review[i]);
    }
    // The stored names carry a DV prefix that the enumerators lack, so name() cannot be derived
    // from the enumerator's spelling.
    const char* marks[] = {"DVCheck", "DVCross", "DVDot", "DVLine"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(FillMark(static_cast<FillMark::Value>(i)).name(), marks[i]);
}

TEST(StampKindTable, NamesLabelsAndSizes) {
    const struct {
        StampKind kind;
        std::string name, label;
    } rows[] = {
        {StampKind::Approved, "Approved", "APPROVED"},
        {StampKind::Completed, "DVCompleted", "COMPLETED"},
        {StampKind::ForComment, "ForComment", "FOR COMMENT"},
        {StampKind::NotForPublicRelease, "NotForPublicRelease", "NOT FOR PUBLIC RELEASE"},
        {StampKind::Void, "DVVoid", "VOID"},
        {StampKind::InitialHere, "DVInitialHere", "INITIAL HERE"},
        {StampKind::Witness, "DVWitness", "WITNESS"},
        {StampKind::DynApproved, "DVDynApproved", "APPROVED"},
        {StampKind::DynRevised, "DVDynRevised", "REVISED"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.kind.name(), r.name);
        EXPECT_EQ(r.kind.label(), r.label);
    }
    // VOID is short: the minimum width applies.
    EXPECT_EQ(StampKind(StampKind::Void).size(), (std::array<double, 2>{80, 30}));
    // APPROVED in Helvetica 16: A667 P667 P667 R722 O778 V667 E667 D722 = 5557
    // thousandths, 88.912 pt; x1.12 + 24.
    const auto approved = StampKind(StampKind::Approved).size();
    // Comes to 123.58144 points, above the 80-point minimum, so the label sets the width. The
    // tolerance absorbs rounding in the sum of glyph widths.
    EXPECT_NEAR(approved[0], 88.912 * 1.12 + 24, 1e-9);
    EXPECT_EQ(approved[1], 30);
    // The sign-here family gets 14 more; the dynamic stamps are 42 high.
    // ACCEPTED: A667 C722 C722 E667 P667 T611 E667 D722 = 5445 thousandths.
    EXPECT_NEAR(StampKind(StampKind::Accepted).size()[0], 87.12 * 1.12 + 24 + 14, 1e-9);
    // Both kinds print APPROVED, so their widths agree; only the height tells them apart.
    EXPECT_NEAR(StampKind(StampKind::DynApproved).size()[0], approved[0], 1e-9);
    // Relies on the enum order: 17 is DynApproved, the first dynamic stamp, and those from there
    // to 21 are 42 high. Inserting a kind earlier moves this boundary as well as kCount.
    for (std::uint8_t i = 0; i < StampKind::kCount; ++i) {
        const auto k = *StampKind::from_index(i);
        EXPECT_EQ(k.size()[1], i >= 17 ? 42 : 30) << k.name();
        EXPECT_GE(k.size()[0], 80) << k.name();
    }
    // The last kind is number 21, so 22 is the first index to be refused.
    EXPECT_FALSE(StampKind::from_index(22));
}

// A Line is 36 by 4 around its centre, and an odd number of quarter turns swaps the sides. Thus
// 450 and -270 both act as 90, giving x 100 ± 2 and y 100 ± 18, while 45 is treated as unturned.
// The other marks are 12 by 12, so turning them changes nothing.
TEST(FillMarkGeometry, RectangleByRotation) {
    const struct {
        FillMark mark;
        Point centre;
        std::int64_t rotation;
        Rect want;
    } cases[] = {
        {FillMark::Line, {100, 100}, -90, {98, 82, 102, 118}},
        {FillMark::Line, {100, 100}, 180, {82, 98, 118, 102}},
        {FillMark::Line, {100, 100}, 90, {98, 82, 102, 118}},
        {FillMark::Line, {100, 100}, -270, {98, 82, 102, 118}},
        {FillMark::Line, {100, 100}, 450, {98, 82, 102, 118}},
        {FillMark::Line, {100, 100}, -360, {82, 98, 118, 102}},
        {FillMark::Line, {100, 100}, 45, {82, 98, 118, 102}},
        {FillMark::Dot, {0, 0}, 90, {-6, -6, 6, 6}},
        {FillMark::Check, {10, 20}, 0, {4, 14, 16, 26}},
        {FillMark::Cross, {10, 20}, 270, {4, 14, 16, 26}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FillMark::rect_at(c.mark, c.centre, c.rotation), c.want)
            << c.mark.name() << " " << c.rotation;
    }
}

TEST(FillMarkGeometry, Strokes) {
    using Lines = std::vector<Polyline>;
    // The ends sit 18% in from each side: 18 and 82 of the width 100, 9 and 41 of the height 50.
    EXPECT_EQ(FillMark::strokes(FillMark::Cross, {0, 0, 100, 50}),
              (Lines{{{18, 9}, {82, 41}}, {{18, 41}, {82, 9}}}));
    // An empty list is the proper answer for a dot, not a failure; callers cannot expect a
    // polyline for every mark.
    EXPECT_TRUE(FillMark::strokes(FillMark::Dot, {0, 0, 100, 50}).empty());
    EXPECT_EQ(FillMark::strokes(FillMark::Line, {0, 0, 100, 50}), (Lines{{{0, 25}, {100, 25}}}));
    const auto check = FillMark::strokes(FillMark::Check, {0, 0, 100, 100});
    // The size checks must stop the test on failure, since the lines after them index into the
    // points.
    ASSERT_EQ(check.size(), 1u);
    ASSERT_EQ(check[0].size(), 3u);
    EXPECT_DOUBLE_EQ(check[0][0][0], 15);
    EXPECT_DOUBLE_EQ(check[0][1][1], 20);
    EXPECT_DOUBLE_EQ(check[0][2][0], 88);
    // Corners are used as given, not normalised.
    EXPECT_EQ(FillMark::strokes(FillMark::Line, {100, 50, 0, 0}),
              (Lines{{{100, 25}, {0, 25}}}));
}

TEST(BorderShapeOf, DictionaryCases) {
    auto dict = [](std::initializer_list<std::pair<const char*, Object>> entries) {
        Dict d;
        for (const auto& [k, v] : entries) d.set(k, v);
        return d;
    };
    // The mere presence of CL makes a callout, even with a null value. The shape must be a Name in
    // the exact case: a string with the same letters does not count, and a reference falls back to
    // the rectangle because only the dictionary is passed in.
    const struct {
        const char* what;
        Dict d;
        BorderShape want;
    } cases[] = {
        {"empty", dict({}), BorderShape::Rectangle},
        {"oval", dict({{"DVBorderShape", Object::name("Oval")}}), BorderShape::Oval},
        {"circle", dict({{"DVBorderShape", Object::name("Circle")}}), BorderShape::Circle},
        {"callout wins",
         dict({{"CL", Object::null()}, {"DVBorderShape", Object::name("Oval")}}),
         BorderShape::Rectangle},
        {"string", dict({{"DVBorderShape", Object(PdfString{{'O', 'v', 'a', 'l'}})}}),
         BorderShape::Rectangle},
        {"lower case", dict({{"DVBorderShape", Object::name("oval")}}), BorderShape::Rectangle},
        {"reference", dict({{"DVBorderShape", Object::reference(3, 0)}}), BorderShape::Rectangle},
    };
    for (const auto& c : cases) EXPECT_EQ(BorderShape::of(c.d), c.want) << c.what;
}

TEST(BorderShapeInside, HalfSideAtLeastHalfAPoint) {
    // With x0 not a number, the box collapses onto x1 = 10 and gets the 0.5 floor on either side.
    // EXPECT_NEAR fails on NaN, so this also proves that none reaches the result.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double s2 = std::sqrt(2.0);
    const struct {
        Rect r;
        double width;
        Rect want;
    } cases[] = {
        {{0, 0, 10, 10}, 4, {4.5, 4.5, 5.5, 5.5}},
        {{0, 0, 100, 50}, -3, {50 - 49 / s2, 25 - 24 / s2, 50 + 49 / s2, 25 + 24 / s2}},
        {{100, 50, 0, 0}, 0, {50 - 49 / s2, 25 - 24 / s2, 50 + 49 / s2, 25 + 24 / s2}},
        {{nan, 0, 10, 10}, 0, {9.5, 5 - 4 / s2, 10.5, 5 + 4 / s2}},
    };
    for (const auto& c : cases) {
        const auto got = BorderShape::inside(c.r, c.width);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-9) << i;
    }
}

}  // namespace

namespace {

using namespace dovel_annot::types;

// Colour depends on more than the kind: markup varies by its MarkupKind and stamps by their
// StampKind. Text boxes and typewriter text have width 0, so no border is drawn by default, and
// the freehand highlight is both wide and translucent.
TEST(StyleDefaults, ByKind) {
    using S = Shape;
    const struct {
        Shape shape;
        Rgb color;
        double width;
        double opacity;
    } cases[] = {
        {S::Note{}, {1, 0.82, 0}, 1, 1},
        {S::Markup{{}, MarkupKind::Highlight}, {1, 0.94, 0}, 1, 1},
        {S::Markup{{}, MarkupKind::Underline}, {0, 0.47, 0.84}, 1, 1},
        {S::Markup{{}, MarkupKind::StrikeOut}, {0.89, 0.13, 0.13}, 1, 1},
        {S::Markup{{}, MarkupKind::Squiggly}, {0.18, 0.62, 0.36}, 1, 1},
        {S::Square{}, {0.89, 0.13, 0.13}, 2, 1},
        {S::Circle{}, {0.89, 0.13, 0.13}, 2, 1},
        {S::Line{}, {0.89, 0.13, 0.13}, 2, 1},
        {S::Polygon{}, {0.89, 0.13, 0.13}, 2, 1},
        {S::PolyLine{}, {0.89, 0.13, 0.13}, 2, 1},
        {S::FreehandHighlight{}, {1, 0.94, 0}, 14, 0.35},
        {S::Pencil{}, {0, 0.4, 0.87}, 2, 1},
        {S::TextBox{}, {0, 0, 0}, 0, 1},
        {S::Typewriter{}, {0, 0, 0}, 0, 1},
        {S::TypedSignature{}, {0, 0, 0}, 0, 1},
        {S::CustomStamp{}, {0, 0, 0}, 0, 1},
        {S::FillMark{}, {0, 0, 0}, 1.5, 1},
        {S::DrawnSignature{}, {0, 0, 0}, 1.5, 1},
        {S::Stamp{{}, {}, StampKind::Approved}, {0.13, 0.55, 0.13}, 2, 1},
        {S::Stamp{{}, {}, StampKind::Confidential}, {0.8, 0.1, 0.1}, 2, 1},
        {S::Stamp{{}, {}, StampKind::Draft}, {0.1, 0.3, 0.7}, 2, 1},
        {S::Stamp{{}, {}, StampKind::Void}, {0.8, 0.1, 0.1}, 2, 1},
        {S::Stamp{{}, {}, StampKind::SignHere}, {0.85, 0.35, 0.05}, 2, 1},
        {S::Stamp{{}, {}, StampKind::InitialHere}, {0.85, 0.35, 0.05}, 2, 1},
        {S::Stamp{{}, {}, StampKind::DynReviewed}, {0.13, 0.55, 0.13}, 2, 1},
        {S::Stamp{{}, {}, StampKind::DynRevised}, {0.1, 0.3, 0.7}, 2, 1},
        {S::Redact{}, {0.89, 0.13, 0.13}, 1, 1},
        {S::Callout{}, {0, 0, 0}, 1, 1},
        {S::Caret{}, {0, 0.47, 0.84}, 1, 1},
        {S::FileAttachment{}, {0, 0.47, 0.84}, 1, 1},
    };
    for (const auto& c : cases) {
        const Style s = Style::default_for(c.shape);
        // The trace prints the variant index, for example 14 for Redact. The eight stamp rows all
        // print 11, so tell them apart by the expected colour.
        SCOPED_TRACE(static_cast<int>(c.shape.kind()));
        EXPECT_EQ(s.color, c.color);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.opacity, c.opacity);
        // These must stay absent rather than hold a copy of the opacity: absence is what makes the
        // fill, and then the text, follow it.
        EXPECT_FALSE(s.border_color);
        EXPECT_FALSE(s.fill_opacity);
        EXPECT_FALSE(s.text_opacity);
        EXPECT_EQ(s.border_shape, BorderShape::Rectangle);
        // Comparing two booleans checks both directions: a redaction must have a fill and every
        // other kind in the table must not.
        EXPECT_EQ(s.fill.has_value(), c.shape.kind() == Shape::Kind::Redact);
    }
    // An empty optional compares unequal to a value, so this needs no separate check that the fill
    // is present.
    EXPECT_EQ(Style::default_for(S::Redact{}).fill, (Rgb{0, 0, 0}));
}

// The variant owns its strings and byte vectors by value, so copying a comment copies the
// attachment data too. Changing the type of data to a shared buffer would break this.
TEST(NewAnnotationCopy, SharesNothing) {
    NewAnnotation a;
    a.shape = Shape::FileAttachment{"a.txt", {1, 2, 3}, {0, 0}, AttachIcon::Tag};
    a.contents = "text";
    NewAnnotation b = a;
    // get() gives a pointer to const inside the variant, or null for another kind, so an edit
    // takes a copy, changes it and assigns it back as a new shape.
    auto attachment = *b.shape.get<Shape::FileAttachment>();
    attachment.data[0] = 9;
    b.shape = attachment;
    b.contents = "other";
    EXPECT_EQ(a.shape.get<Shape::FileAttachment>()->data[0], 1);
    EXPECT_EQ(a.contents, "text");
    // Shape::kind() casts the variant index straight to Kind, so both lists must keep the same
    // order. These two checks catch an entry added to just one list, but not two entries swapped.
    EXPECT_EQ(static_cast<int>(Shape::Kind::FileAttachment), 19);
    EXPECT_EQ(std::variant_size_v<Shape::Variant>, 20u);
}

}  // namespace
