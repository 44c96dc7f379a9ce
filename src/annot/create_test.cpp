// Creating comments: the keys of every kind in their order, opacities,
// popups, attachments, redaction marks, refusals in their order, and the
// geometry of new comments; files with one comment of every kind pass qpdf's
// check and draw differently from the blank page in mutool.
#include "annot/create.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <set>

#include "annot/lookup.h"
#include "annot/modify.h"
#include "annot/test_util.h"
#include "cos/full_save.h"
#include "cos/writer.h"
#include "testing/corpus.h"

namespace dovel_annot::create {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Object;
namespace T = types;
using T::Shape;

// NaN fails every ordered comparison and differs from every number, itself included, so a range
// check written as `x >= limit` lets it through. The tests feed it in to pin down where it is
// refused and where a default takes its place.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two pages: upright and turned by `rotation`.
Document two_pages(int rotation = 90) {
    // Page 0 is object 3 and page 1 is object 4. Both inherit the 612 by 792 MediaBox from object
    // 2. Tests further down name the first page directly as {3, 0}, so renumbering these objects
    // breaks them.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /Rotate " + std::to_string(rotation) + " >>");
    return test_util::open_built(b);
}

// Objects are compared in their written PDF form, so expected strings must follow the writer's
// spacing: `<</W 2/S /S>>` has no space before a name key that follows a value.
std::string written(const Object& o) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(o, out);
    return std::string(out.begin(), out.end());
}

// The keys of a dictionary, space-separated, in order.
std::string keys(const Dict& d) {
    std::string out;
    // The space goes before each key but the first, so the result can be compared with a literal
    // list that has no trailing space.
    for (const auto& [k, v] : d) out += (out.empty() ? "" : " ") + k;
    return out;
}

// A missing key gives "-", which differs from an empty string value, written "()". References are
// written as they stand and not followed, so two of them can be compared for naming the same
// object.
std::string value(const Dict& d, const char* key) {
    const Object* v = d.get(key);
    return v ? written(*v) : "-";
}

// The date ends up in M and CreationDate and, for an attachment, in the file's ModDate. Fixed
// values keep the expected strings constant.
const T::Meta kMeta{"id-1", "D:20240102030405Z"};

// The position is the top left corner of the icon, not its centre. The author is set here, so this
// comment has a T key, unlike those made by `of`.
T::NewAnnotation note(std::uint64_t page = 0) {
    T::NewAnnotation a;
    a.page = page;
    a.shape = Shape::Note{{100, 700}, T::NoteIcon::Comment};
    a.contents = "hello";
    a.author = "Ann";
    a.style = T::Style::default_for(a.shape);
    return a;
}

// Author and contents stay empty, so a comment built this way has no T key but still has an empty
// Contents.
T::NewAnnotation of(Shape shape, std::uint64_t page = 0) {
    T::NewAnnotation a;
    a.page = page;
    a.shape = std::move(shape);
    // The style depends on the kind of shape, so the shape has to be in place first. It is read
    // from `a.shape` because `shape` has been moved from by now.
    a.style = T::Style::default_for(a.shape);
    return a;
}

// The stored dictionary of the comment at the position on the page.
Dict stored(Document& doc, std::uint64_t page, std::uint64_t index) {
    // ASSERT macros return nothing and so cannot be used in a function with a result. A failed
    // lookup is therefore recorded with EXPECT and an empty dictionary returned, for which `value`
    // gives "-".
    auto found = lookup::annot_ref(doc, page, index);
    EXPECT_TRUE(found.has_value());
    return found ? lookup::annot_dict(doc, found->second) : Dict();
}

TEST(CreateComment, BaseDictionaryKeysInOrder) {
    const Dict d = base_dict("Square", {1, 2, 3, 4}, {7, 0}, "", "Ann", kMeta);
    EXPECT_EQ(keys(d), "Type Subtype Rect Contents T M CreationDate NM P F");
    EXPECT_EQ(value(d, "Contents"), "()");
    EXPECT_EQ(value(d, "F"), "4");
    // Contents is written even when empty, while T, M, CreationDate and NM are left out when there
    // is nothing to put in them.
    const Dict bare = base_dict("Square", {1, 2, 3, 4}, {7, 0}, "", "", T::Meta{});
    EXPECT_EQ(keys(bare), "Type Subtype Rect Contents P F") << "no author, date or name";
}

TEST(CreateComment, StickyNoteWithItsPopup) {
    Document doc = two_pages();
    auto index = add_annotation(doc, note(), kMeta);
    ASSERT_TRUE(index.has_value()) << index.error().message();
    EXPECT_EQ(*index, 0u);
    const Dict d = stored(doc, 0, 0);
    // With the corner at (100, 700) and an icon side of 20, x runs from 100 to 120 and y from 700
    // - 20 = 680 up to 700.
    EXPECT_EQ(value(d, "Rect"), "[100 680 120 700]");
    EXPECT_EQ(value(d, "Subj"), "(Sticky Note)");
    // A sticky note replaces the base value 4 (Print) with 4 + 8 + 16 = 28, which adds NoZoom and
    // NoRotate: the icon keeps its size and stays upright.
    EXPECT_EQ(value(d, "F"), "28");
    EXPECT_EQ(value(d, "Open"), "false");
    EXPECT_EQ(value(d, "Name"), "/Comment");
    ASSERT_TRUE(d.contains("AP"));
    const auto page = (*lookup::page_refs(doc))[0];
    const auto items = lookup::annots(doc, page);
    ASSERT_EQ(items.size(), 2u) << "the note, then its popup";
    const Dict popup = lookup::annot_dict(doc, *items[1].as_ref());
    EXPECT_EQ(value(popup, "Subtype"), "/Popup");
    // The popup starts 10 to the right of the icon's right edge at 120 and is 200 wide. Its top
    // lines up with the top of the note at 700, and it is 120 high.
    EXPECT_EQ(value(popup, "Rect"), "[130 580 330 700]");
    // The link has to hold both ways: the popup's Parent names the note and the note's Popup names
    // the popup, each by the same reference that stands in /Annots.
    EXPECT_EQ(value(popup, "Parent"), written(items[0]));
    EXPECT_EQ(value(d, "Popup"), written(items[1]));
    // A second comment goes after the popup.
    EXPECT_EQ(add_annotation(doc, of(Shape::Caret{{{{10, 10}, {20, 30}}}}), kMeta), 2u);
}

TEST(CreateComment, KindKeys) {
    // Goes between two strokes with points in the ink row. It must leave no empty array in
    // InkList, so three strokes given become two written.
    T::Stroke empty;
    struct Case {
        const char* name;
        Shape shape;
        // Page 1 is turned by 90, which is what brings out the keys ending in Rotate. The same
        // kind on page 0 has none.
        std::uint64_t page;
        const char* keys;  // after the base keys and Subj
        // Holds just the values worth pinning for the row. The key list is checked in full for
        // each row, the values are not.
        std::vector<std::pair<const char*, const char*>> values;
    };
    // Names and by-lines are tidied: "My Stamp #1" loses its spaces and the # to become
    // /DVCustomMyStamp1, and "  by me " is trimmed. An empty by-line on the dynamic stamp still
    // writes DVByLine as (), whereas none given writes no key. In the typed signature the
    // two-point contour is dropped and the three-point one kept. Three picture rows share the
    // turned page, and the one with neither a by-line nor the signature flag gets no
    // DVPictureRotate.
    const std::vector<Case> cases = {
        {"highlight", Shape::Markup{{{10, 30, 90, 30, 10, 10, 90, 10}}, T::MarkupKind::Highlight}, 0,
         "C QuadPoints AP", {{"Subtype", "/Highlight"}, {"Subj", "(Highlight)"}, {"Rect", "[10 10 90 30]"}}},
        {"strikeout", Shape::Markup{{{10, 30, 90, 30, 10, 10, 90, 10}}, T::MarkupKind::StrikeOut}, 0,
         "C QuadPoints AP", {{"Subj", "(Strikethrough)"}}},
        {"square", Shape::Square{{{{10, 10}, {50, 40}}}}, 0, "C BS AP",
         {{"Subj", "(Rectangle)"}, {"BS", "<</W 2/S /S>>"}}},
        {"arrow", Shape::Line{{0, 0}, {100, 0}, T::LineEnding::None, T::LineEnding::OpenArrow}, 0, "C L LE BS AP",
         {{"Subj", "(Arrow)"}, {"LE", "[/None /OpenArrow]"}, {"Rect", "[-14 -14 114 14]"}}},
        {"line", Shape::Line{{0, 0}, {100, 0}, T::LineEnding::None, T::LineEnding::None}, 0, "C L BS AP",
         {{"Subj", "(Line)"}, {"L", "[0 0 100 0]"}, {"Rect", "[-2 -2 102 2]"}}},
        {"ink", Shape::Pencil{{{{1, 1}, {20, 30}}, empty, {{5, 5}}}}, 0, "C InkList BS AP",
         {{"Subj", "(Pencil)"}, {"InkList", "[[1 1 20 30] [5 5]]"}}},
        {"freehand highlight", Shape::FreehandHighlight{{{{1, 1}, {20, 30}}}}, 0, "C InkList IT BS AP",
         {{"Subj", "(Freehand Highlight)"}, {"CA", "0.35"}, {"IT", "/FreehandHighlight"}}},
        {"stamp upright", Shape::Stamp{std::nullopt, {{{10, 10}, {200, 60}}}, T::StampKind::Draft}, 0,
         "C Name DVStamp AP", {{"Name", "/Draft"}, {"Subj", "(Stamp)"}}},
        {"stamp turned", Shape::Stamp{"by Ann", {{{10, 10}, {200, 60}}}, T::StampKind::SignHere}, 1,
         "C Name DVStamp DVByLine DVStampRotate AP", {{"Subj", "(Sign Here)"}, {"DVStampRotate", "90"}}},
        {"dynamic stamp", Shape::Stamp{"", {{{10, 10}, {200, 60}}}, T::StampKind::DynReceived}, 0,
         "C Name DVStamp DVByLine AP", {{"Subj", "(Dynamic stamp)"}, {"DVByLine", "()"}}},
        {"typed signature", Shape::TypedSignature{{{{0, 0}, {1, 1}}, {{0, 0}, {0.5, 1}, {1, 0}}}, {{{10, 10}, {90, 40}}}},
         0, "C Name DVOutline AP DVFillSign", {{"DVOutline", "[[0 0 0.5 1 1 0]]"}, {"DVFillSign", "true"}}},
        {"custom stamp", Shape::CustomStamp{"My Stamp #1", "  by me ", {{{10, 10}, {90, 40}}}, {9, 0}, {80, 30}, false},
         1, "Name DVPicture DVPictureImage DVPictureSize DVByLine DVPictureRotate AP",
         {{"Name", "/DVCustomMyStamp1"}, {"DVByLine", "(by me)"}, {"DVPictureRotate", "90"}}},
        {"signature picture", Shape::CustomStamp{"Signature", std::nullopt, {{{10, 10}, {90, 40}}}, {9, 0}, {80, 30}, true},
         1, "Name DVPicture DVPictureImage DVPictureSize DVPictureRotate AP DVFillSign",
         {{"DVPictureRotate", "90"}, {"DVFillSign", "true"}}},
        {"plain picture", Shape::CustomStamp{"Signature", std::nullopt, {{{10, 10}, {90, 40}}}, {9, 0}, {80, 30}, false},
         1, "Name DVPicture DVPictureImage DVPictureSize AP", {}},
        {"cloud", Shape::Polygon{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, true}, 0, "C Vertices IT BE BS AP",
         {{"Subj", "(Cloud)"}, {"BE", "<</S /C/I 1>>"}, {"Rect", "[-15.5 -15.5 115.5 115.5]"}}},
        {"polyline", Shape::PolyLine{{{0, 0}, {10, 0.2}}, T::LineEnding::None, T::LineEnding::None}, 0,
         "C Vertices BS AP", {{"Subj", "(Polygonal Line)"}}},
        {"caret", Shape::Caret{{{{96, 200}, {104, 208}}}}, 0, "C Sy AP", {{"Sy", "/None"}, {"Subj", "(Inserted Text)"}}},
        {"fill mark turned", Shape::FillMark{{{{10, 10}, {30, 30}}}, T::FillMark::Cross}, 1,
         "C Name BS DVStampRotate AP DVFillSign", {{"Name", "/DVCross"}, {"Subj", "(Cross)"}}},
        {"redaction", Shape::Redact{{{10, 30, 90, 30, 10, 10, 90, 10}}, "", {}}, 0, "C IC QuadPoints AP",
         {{"IC", "[0 0 0]"}}},
    };
    for (const auto& c : cases) {
        // A new document for each row, since building a comment can add objects to it, as an
        // attachment's file does.
        Document doc = two_pages();
        auto built = build_dict(doc, of(c.shape, c.page), kMeta);
        ASSERT_TRUE(built.has_value()) << c.name << ": " << built.error().message();
        const Dict& d = built->dict;
        // T is missing because `of` sets no author.
        const std::string base = "Type Subtype Rect Contents M CreationDate NM P F Subj";
        // Whether CA is present depends on the default opacity of the kind, so that is read from
        // the dictionary and just its place, straight after Subj, is checked here. A row that
        // cares gives the value itself, as the freehand highlight does with 0.35.
        const std::string opacity = d.contains("CA") ? " CA" : "";
        std::string want = c.keys;
        // The rows list AP, but the dictionary of `build_dict` has no appearance yet, so the word
        // is cut from the expectation: "C BS AP" becomes "C BS", and "C Name BS DVStampRotate AP
        // DVFillSign" keeps DVFillSign at its end.
        if (auto ap = want.find(" AP"); ap != std::string::npos) want.erase(ap, 3);
        // A list that starts with AP has no space before it, so the search above misses it. Three
        // characters go, the two letters and the space after them.
        if (want.starts_with("AP")) want.erase(0, 3);
        EXPECT_EQ(keys(d), base + opacity + " " + want) << c.name;
        // This `want` is the expected value and hides the key list of the same name above.
        for (const auto& [key, want] : c.values) EXPECT_EQ(value(d, key), want) << c.name << " " << key;
    }
}

TEST(CreateComment, OpacityKeys) {
    struct Case {
        double opacity;
        std::optional<double> fill, text;
        const char* ca_upper;
        const char* ca;
        const char* text_key;
    };
    // A key is written when its opacity, clamped into 0..1, differs from 1. So 1.5 becomes 1 and
    // leaves no CA, while -1 becomes 0 and is written. An unset fill or text opacity does not
    // follow the main one: 0.5 alone gives CA without ca.
    const Case cases[] = {
        {1, std::nullopt, std::nullopt, "-", "-", "-"},
        {0.5, std::nullopt, std::nullopt, "0.5", "-", "-"},
        {0.5, 0.2, std::nullopt, "0.5", "0.2", "-"},
        {0.5, 0.2, 0.7, "0.5", "0.2", "0.7"},
        {1.5, -1.0, std::nullopt, "-", "0", "-"},
        {1, std::nullopt, 0.25, "-", "-", "0.25"},
    };
    for (const auto& c : cases) {
        Document doc = two_pages();
        auto a = of(Shape::Square{{{{10, 10}, {50, 40}}}});
        a.style.opacity = c.opacity;
        a.style.fill_opacity = c.fill;
        a.style.text_opacity = c.text;
        // Goes through the whole addition and reads the stored comment back, so the keys are shown
        // to survive the making of the appearance.
        auto index = add_annotation(doc, a, kMeta);
        ASSERT_TRUE(index) << index.error().message();
        const Dict d = stored(doc, 0, *index);
        EXPECT_EQ(value(d, "CA"), c.ca_upper) << c.opacity;
        EXPECT_EQ(value(d, "ca"), c.ca) << c.opacity;
        EXPECT_EQ(value(d, "DVTextOpacity"), c.text_key) << c.opacity;
    }
    // A key already present keeps its place; one not written goes.
    Dict d = base_dict("Square", {0, 0, 1, 1}, {3, 0}, "", "", T::Meta{});
    d.set("ca", Object::real(0.3));
    d.set("X", Object::integer(1));
    // The key ca already stands before X and keeps that place with its new value, while CA and
    // DVTextOpacity are appended after X. NaN differs from 1, so both keys given NaN are written.
    modify::set_part_keys(d, 0.5, kNaN, kNaN);
    EXPECT_EQ(keys(d), "Type Subtype Rect Contents P F ca X CA DVTextOpacity") << "NaN always differs";
    // Full opacity is the default and needs no key, so all three are removed. X, which belongs to
    // none of them, stays.
    modify::set_part_keys(d, 1, 1, 1);
    EXPECT_EQ(keys(d), "Type Subtype Rect Contents P F X");
}

TEST(CreateComment, TextBoxDa) {
    struct Case {
        double size;
        std::optional<T::Rgb> border;
        const char* da;
    };
    // Sizes that are zero, negative or NaN count as not given and become 12. Any usable size is
    // clamped into 1..400, so 0.5 becomes 1 and 500 becomes 400. Zero is thus replaced, not raised
    // to 1. A border colour is added as RG between the text colour and the font.
    const Case cases[] = {
        {12, std::nullopt, "(0 0 0 rg /Helv 12 Tf)"},
        {0, std::nullopt, "(0 0 0 rg /Helv 12 Tf)"},
        {kNaN, std::nullopt, "(0 0 0 rg /Helv 12 Tf)"},
        {-1, std::nullopt, "(0 0 0 rg /Helv 12 Tf)"},
        {500, std::nullopt, "(0 0 0 rg /Helv 400 Tf)"},
        {0.5, std::nullopt, "(0 0 0 rg /Helv 1 Tf)"},
        {12, T::Rgb{1, 0, 0}, "(0 0 0 rg 1 0 0 RG /Helv 12 Tf)"},
    };
    for (const auto& c : cases) {
        Document doc = two_pages();
        auto a = of(Shape::TextBox{{{{100, 100}, {300, 200}}}, c.size});
        a.style.border_color = c.border;
        auto built = build_dict(doc, a, kMeta);
        ASSERT_TRUE(built) << built.error().message();
        const Dict& d = built->dict;
        EXPECT_EQ(value(d, "DA"), c.da) << c.size;
        EXPECT_EQ(value(d, "Q"), "0");
    }
    Document doc = two_pages();
    auto blue = of(Shape::TextBox{{{{100, 100}, {300, 200}}}, 12}, 1);
    // For a text box the style's colour is that of the text, so it shows up in DA as the rg
    // operands.
    blue.style.color = {0, 0, 1};
    auto built = build_dict(doc, blue, kMeta);
    ASSERT_TRUE(built);
    const Dict& d = built->dict;
    EXPECT_EQ(value(d, "DA"), "(0 0 1 rg /Helv 12 Tf)");
    // The box lies on page 1, so the page's turn of 90 is recorded for the text. The boxes in the
    // loop above lie on the upright page.
    EXPECT_EQ(value(d, "DVTextRotate"), "90");
}

// The outline chosen for a new text box settles its Rect and RD; the text
// box inside reads back as the one asked for.
TEST(CreateComment, TextBoxOutlines) {
    // Half axes of the ellipse around the 200 by 100 text box. Scaling both halves by the square
    // root of 2 puts the corners exactly on it, as (100/141.42)² + (50/70.71)² = 0.5 + 0.5 = 1.
    // The 2 added leaves room for the line and spacing, which makes the Rect about [56.58 77.29
    // 343.42 222.71].
    const double a = 100 * std::sqrt(2.0) + 2, b = 50 * std::sqrt(2.0) + 2;
    struct Case {
        T::BorderShape shape;
        Rect rect;
        const char* keys;  // the shape's own keys after BS and the rich text
    };
    // The circle takes the longer side, 200, as its diameter around the centre (200, 150), so y
    // runs from 50 to 250. The plain rectangle needs no room beyond the box and gets neither
    // DVBorderShape nor RD.
    const Case cases[] = {
        {T::BorderShape::Rectangle, {100, 100, 300, 200}, "DS RC AP"},
        {T::BorderShape::Oval, {200 - a, 150 - b, 200 + a, 150 + b}, "DS RC DVBorderShape RD AP"},
        {T::BorderShape::Circle, {100, 50, 300, 250}, "DS RC DVBorderShape RD AP"},
    };
    for (const auto& c : cases) {
        Document doc = two_pages();
        // The corners are given with the larger y first. Both the Rect and the box read back must
        // still come out in ascending order.
        auto n = of(Shape::TextBox{{{{100, 200}, {300, 100}}}, 12});
        n.style.border_shape = c.shape;
        n.style.width = 1;
        n.contents = "hi";
        auto index = add_annotation(doc, n, kMeta);
        ASSERT_TRUE(index) << index.error().message();
        const Dict d = stored(doc, 0, *index);
        const std::string all = keys(d);
        // Comparing the end of the list also proves what is absent: for the rectangle nothing may
        // stand between RC and AP.
        EXPECT_TRUE(all.ends_with(c.keys)) << all;
        const auto* r = d.get("Rect")->as_array();
        ASSERT_EQ(r->size(), 4u);
        // The oval's sides come from a square root, hence the tolerance. An entry that is no
        // number reads as -1, which is not near any expected side and so fails.
        for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR((*r)[k].as_f64().value_or(-1), c.rect[k], 1e-9) << k;
        EXPECT_EQ(modify::text_box_of(d), (Rect{100, 100, 300, 200}));
    }
}

TEST(CreateComment, AttachmentAndItsFile) {
    Document doc = two_pages();
    auto a = of(Shape::FileAttachment{"  notes.txt ", {'a', 'b', 'c'}, {50, 50}, T::AttachIcon::Paperclip});
    auto index = add_annotation(doc, a, kMeta);
    ASSERT_TRUE(index) << index.error().message();
    const Dict d = stored(doc, 0, *index);
    // No contents were given, so the file's name takes their place, trimmed of the spaces around
    // it.
    EXPECT_EQ(value(d, "Contents"), "(notes.txt)");
    // As with a note, the point is the top left corner of the 20 by 20 icon, so y runs from 30 to
    // 50.
    EXPECT_EQ(value(d, "Rect"), "[50 30 70 50]");
    EXPECT_EQ(value(d, "Name"), "/Paperclip");
    auto file_spec = doc.resolve(*d.get("FS"));
    ASSERT_TRUE(file_spec && file_spec->as_dict());
    EXPECT_EQ(keys(*file_spec->as_dict()), "Type F UF EF");
    // The bytes are reached in two steps: FS refers to the file specification, and F inside its EF
    // dictionary refers to the stream.
    auto ef = file_spec->as_dict()->get("EF")->as_dict();
    ASSERT_TRUE(ef);
    auto file = doc.resolve(*ef->get("F"));
    ASSERT_TRUE(file && file->as_stream());
    // Size counts the bytes of the file itself, 3 for "abc", not those of the stream as stored.
    // For the same reason the content is compared after decoding.
    EXPECT_EQ(value(file->as_stream()->dict, "Params"), "<</Size 3/ModDate (D:20240102030405Z)>>");
    auto bytes = file->as_stream()->decoded();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "abc");
    // A name made of spaces is empty once trimmed, so it is refused like a missing one.
    a.shape = Shape::FileAttachment{"   ", {'a'}, {50, 50}, T::AttachIcon::Paperclip};
    auto refused = add_annotation(doc, a, kMeta);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the attached file needs a name");
}

TEST(CreateComment, RedactionKeys) {
    Dict d;
    T::Style style;
    style.color = {1, 0, 0};
    T::OverlayStyle overlay;
    overlay.size = 900;
    overlay.align = 7;
    overlay.font = 2;
    overlay.repeat = true;
    const T::Quad q{1, 2, 3, 4, 5, 6, 7, 8};
    // Size, alignment, font and repeat are all set, yet without an overlay text none of them may
    // leave a key.
    set_redaction_properties(d, style, {&q, 1}, "", overlay);
    EXPECT_EQ(keys(d), "C IC QuadPoints");
    // The second call works on the dictionary of the first: C, IC and QuadPoints keep their places
    // and the overlay keys follow them.
    set_redaction_properties(d, style, {&q, 1}, "Secret", overlay);
    EXPECT_EQ(keys(d), "C IC QuadPoints OverlayText DA Q Repeat");
    // The size 900 is cut to 400, and in the next check alignment 7 is brought down to 2, the
    // largest value Q can take. The red of the style does not reach the overlay text, which stays
    // black.
    EXPECT_EQ(value(d, "DA"), "(0 0 0 rg /Cour 400 Tf)");
    EXPECT_EQ(value(d, "Q"), "2");
}

TEST(CreateComment, RefusalsInOrder) {
    struct Case {
        const char* name;
        T::NewAnnotation a;
        const char* message;
    };
    // 1e8 lies beyond kMaxColourComponent, 1e7, so it makes the style invalid where a slightly
    // excessive component would be clamped.
    auto bad_colour = note();
    bad_colour.style.color = {1e8, 0, 0};
    auto bad_width = note();
    bad_width.style.width = kNaN;
    // Wrong in two ways: the border colour is NaN and the box is 0.5 wide. The message tells which
    // check runs first, here the style.
    auto bad_border = of(Shape::TextBox{{{{0, 0}, {0.5, 20}}}, 12});
    bad_border.style.border_color = T::Rgb{kNaN, 0, 0};
    auto bad_opacity = of(Shape::Square{{{{10, 10}, {50, 40}}}});
    bad_opacity.style.fill_opacity = kNaN;
    // Too thin and with an unusable fill opacity. The geometry has to be named, so the opacity
    // check must come after it.
    auto small_and_bad_opacity = of(Shape::Square{{{{10, 10}, {10.5, 40}}}});
    small_and_bad_opacity.style.fill_opacity = kNaN;
    // Page and colour are both unusable. The index 5 counts from 0, so the message speaks of page
    // 6.
    auto far_page = note(5);
    far_page.style.color = {1e8, 0, 0};
    auto undrawable = of(Shape::Redact{{{10, 30, 90, 30, 10, 10, 90, 10}}, "日本", {}});
    // Together the rows fix the order page, style, geometry, opacity. Moving a check in
    // `build_dict` changes the message a doubly wrong comment gets.
    const std::vector<Case> cases = {
        {"page first", far_page, "page 6 does not exist"},
        {"colour", bad_colour, "invalid style"},
        {"width", bad_width, "invalid style"},
        {"border colour before geometry", bad_border, "invalid style"},
        {"opacity", bad_opacity, "invalid opacity"},
        {"geometry before opacity", small_and_bad_opacity, "invalid rectangle (too small)"},
        {"undrawable overlay", undrawable, ""},
    };
    for (const auto& c : cases) {
        Document doc = two_pages();
        auto r = add_annotation(doc, c.a, kMeta);
        ASSERT_FALSE(r) << c.name;
        // An empty message means that the wording is left open and just the kind of error is
        // compared.
        if (*c.message) {
            EXPECT_EQ(r.error().message(), c.message) << c.name;
        } else {
            EXPECT_EQ(r.error().kind(), AnnotError::Kind::Undrawable) << c.name << ": " << r.error().message();
        }
        EXPECT_TRUE(doc.modified_objects().empty()) << c.name << ": a refusal changes nothing";
    }
}

TEST(CommentGeometry, RectFor) {
    struct Case {
        const char* name;
        Shape shape;
        // Not every kind makes room for its line: the text area given width 5 keeps its exact box,
        // while lines, ink, polygons and callouts grow with it.
        double width;
        std::optional<Rect> rect;  // none: refused
        const char* message;
    };
    const T::Stroke none;
    // Thresholds differ by kind: a 0.5 wide square is too small, yet a custom stamp of that width
    // passes and is refused only at width 0. A polyline 0.2 high passes, but three points on one
    // straight line make no polygon. The limit itself is out of range, so 1e7 is refused. The
    // corners -1e308 and 1e308 are finite although their distance overflows, so the coordinates
    // have to be checked themselves and not just the size. The callout grows on the right alone:
    // 300 + 10.5 = 310.5, while 125 ± 10.5 stays within the box's 100..150.
    const std::vector<Case> cases = {
        {"note", Shape::Note{{50, 50}}, 1, Rect{50, 30, 70, 50}, ""},
        {"note far", Shape::Note{{1e7, 50}}, 1, std::nullopt, "invalid position"},
        {"attachment nan", Shape::FileAttachment{"a", {}, {kNaN, 0}}, 1, std::nullopt, "invalid position"},
        {"thin rectangle", Shape::Square{{{{0, 0}, {0.5, 20}}}}, 1, std::nullopt, "invalid rectangle (too small)"},
        {"thin custom stamp", Shape::CustomStamp{"x", {}, {{{0, 0}, {0.5, 20}}}}, 1, Rect{0, 0, 0.5, 20}, ""},
        {"empty custom stamp", Shape::CustomStamp{"x", {}, {{{0, 0}, {0, 20}}}}, 1, std::nullopt,
         "invalid rectangle (empty)"},
        {"corners any order", Shape::Circle{{{{50, 40}, {10, 10}}}}, 1, Rect{10, 10, 50, 40}, ""},
        {"small caret", Shape::Caret{{{{0, 0}, {0.5, 8}}}}, 1, std::nullopt, "invalid caret"},
        {"short line", Shape::Line{{0, 0}, {0.5, 0.5}}, 1, std::nullopt, "invalid line (too short)"},
        {"line", Shape::Line{{0, 0}, {100, 0}}, 2, Rect{-2, -2, 102, 2}, ""},
        {"arrow", Shape::Line{{0, 0}, {100, 0}, T::LineEnding::None, T::LineEnding::OpenArrow}, 2,
         Rect{-14, -14, 114, 14}, ""},
        {"no quads", Shape::Markup{}, 1, std::nullopt, "invalid text area (no quadrilaterals)"},
        {"quads", Shape::Markup{{{10, 30, 90, 30, 10, 10, 90, 10}}}, 5, Rect{10, 10, 90, 30}, ""},
        {"nan quad", Shape::Redact{{{kNaN, 30, 90, 30, 10, 10, 90, 10}}, "", {}}, 1, std::nullopt,
         "invalid text area (coordinate nan is out of range: coordinates lie within 10000000 of 0)"},
        {"empty strokes", Shape::Pencil{{none, none}}, 1, std::nullopt, "invalid drawing (no points)"},
        {"far stroke", Shape::Pencil{{{{0, 0}, {1e8, 0}}}}, 1, std::nullopt,
         "invalid drawing (coordinate 100000000 is out of range: coordinates lie within 10000000 of 0)"},
        {"huge rectangle", Shape::Square{{{{-1e308, 0}, {1e308, 20}}}}, 1, std::nullopt,
         "invalid rectangle (coordinate -1e+308 is out of range: coordinates lie within 10000000 of 0)"},
        {"unbounded stamp", Shape::CustomStamp{"x", {}, {{{0, 0}, {INFINITY, 20}}}}, 1, std::nullopt,
         "invalid rectangle (coordinate inf is out of range: coordinates lie within 10000000 of 0)"},
        {"ink", Shape::DrawnSignature{{{{0, 0}, {10, 10}}}}, 2, Rect{-2, -2, 12, 12}, ""},
        {"polyline", Shape::PolyLine{{{0, 0}, {10, 0.2}}}, 0, Rect{-1, -1, 11, 1.2}, ""},
        {"polyline of one", Shape::PolyLine{{{0, 0}}}, 0, std::nullopt, "invalid connected lines (they need two points)"},
        {"flat polygon", Shape::Polygon{{{0, 0}, {10, 0.2}, {5, 0.1}}}, 1, std::nullopt,
         "invalid polygon (it needs three points)"},
        {"two-point polygon", Shape::Polygon{{{0, 0}, {10, 10}}}, 1, std::nullopt,
         "invalid polygon (it needs three points)"},
        {"cloud", Shape::Polygon{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, true}, 1,
         Rect{-12.75, -12.75, 112.75, 112.75}, ""},
        {"callout", Shape::Callout{{{{100, 100}, {200, 150}}}, {250, 125}, {300, 125}}, 1,
         Rect{100, 100, 300 + 0.5 + 3 + 6 + 1, 150}, ""},
        {"callout nan tip", Shape::Callout{{{{100, 100}, {200, 150}}}, {250, 125}, {kNaN, 125}}, 1, std::nullopt,
         "invalid callout"},
    };
    for (const auto& c : cases) {
        auto r = rect_for(c.shape, c.width);
        if (!c.rect) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), c.message) << c.name;
            // A refused row has no rectangle to compare, and reading one from `r` would be
            // undefined.
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        // Sums such as 0.2 + 1 are not exact in binary, so the sides are compared with a
        // tolerance.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR((*r)[k], (*c.rect)[k], 1e-9) << c.name << " " << k;
    }
    // A stroke without points adds nothing, so the result is none and not a rectangle at the
    // origin.
    EXPECT_FALSE(ink_bounds(std::vector<T::Stroke>{none}));
    // Smoothed strokes of three points and more count their control points.
    const auto curve = ink_bounds(std::vector<T::Stroke>{{{0, 0}, {10, 10}, {20, 0}}});
    ASSERT_TRUE(curve);
    // Index 3 is the top. The points reach y = 10 and control points can lie above them, so this
    // is a lower bound.
    EXPECT_GE((*curve)[3], 10);
}

TEST(CommentGeometry, CalloutSides) {
    // Stands for 0..100 by 0..50. The middles of its sides are therefore (100, 25), (50, 50), (50,
    // 0) and (0, 25), and each knee lies 12 outside one of them, such as 100 + 12 = 112 on the
    // right.
    const Rect box{100, 50, 0, 0};  // any corner order
    struct Case {
        Point p;
        Point knee;
        BoxSide side;
    };
    // The bottom is the fallback: the centre of the box, which faces no side more than another,
    // and a point with NaN both give it. The point (0.005, 25) lies just inside the box but within
    // the tolerance of the left edge, so it counts as left.
    const Case cases[] = {
        {{150, 25}, {112, 25}, BoxSide::Right}, {{50, 80}, {50, 62}, BoxSide::Top},
        {{50, 25}, {50, -12}, BoxSide::Bottom}, {{-5, 25}, {-12, 25}, BoxSide::Left},
        {{50, -5}, {50, -12}, BoxSide::Bottom}, {{0.005, 25}, {-12, 25}, BoxSide::Left},
        {{kNaN, 25}, {50, -12}, BoxSide::Bottom},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(callout_knee(box, c.p), c.knee) << c.p[0] << "," << c.p[1];
        EXPECT_EQ(callout_side(box, c.p), c.side) << c.p[0] << "," << c.p[1];
    }
    // The line meets the box at the middle of the side the knee faces, which undoes the step of
    // 12: (112, 25) leads back to (100, 25). An unusable knee falls back to the middle of the
    // bottom.
    EXPECT_EQ(callout_attach(box, {112, 25}), (Point{100, 25}));
    EXPECT_EQ(callout_attach(box, {50, 62}), (Point{50, 50}));
    EXPECT_EQ(callout_attach(box, {kNaN, 0}), (Point{50, 0}));
    // The tolerance of 0.01 holds in both directions: the point is 0.005 right of the side and
    // also 0.005 above its upper end. In the next check 0.02 is too far.
    EXPECT_TRUE(on_side(box, BoxSide::Right, {100.005, 50.005}));
    EXPECT_FALSE(on_side(box, BoxSide::Right, {100.02, 25}));
    // BoxSide has a fixed underlying type, so it can hold 7 without undefined behaviour, and the
    // function must give an answer for it.
    EXPECT_TRUE(on_side(box, static_cast<BoxSide>(7), {0, 25})) << "past 3 is left";
    EXPECT_EQ(written(Object(ending_pair(T::LineEnding::Square, T::LineEnding::Slash))), "[/Square /Slash]");
}

TEST(CommentGeometry, StampSizesAndTurns) {
    const auto plain = custom_stamp_size(100, 39, std::nullopt);
    EXPECT_EQ(plain, (std::array<double, 2>{100, 39}));
    const auto labelled = custom_stamp_size(100, 39, std::string("Approved by the whole review board"));
    // The label adds 11 to the height, 39 + 11 = 50. The width depends on how wide the label's
    // text is, so it is just required not to shrink.
    EXPECT_DOUBLE_EQ(labelled[1], 50);
    EXPECT_GE(labelled[0], 100);
    EXPECT_EQ(fit_thai_ink({0, 0, 100, 20}, 0, "plain text", 12, 3), (Rect{0, 0, 100, 20}));

    Document doc = two_pages();
    // The page has no comment at index 0 yet, so success shows that rotation 0 returns before any
    // lookup.
    EXPECT_TRUE(orient_image_stamp(doc, 0, 0, 0)) << "rotation 0 touches nothing";
    // Puts a real comment at index 0, so that the refusal below is about its kind and not about a
    // missing comment.
    ASSERT_TRUE(add_annotation(doc, of(Shape::Caret{{{{10, 10}, {20, 30}}}}), kMeta));
    auto plain_stamp = orient_image_stamp(doc, 0, 0, 90);
    ASSERT_FALSE(plain_stamp);
    EXPECT_EQ(plain_stamp.error().message(), "only a picture stamp can be oriented");
}

// One comment of every kind on each page (upright, turned): the saved file
// passes qpdf's check, and mutool draws each page differently from the
// blank one.
TEST(CreateComment, EveryKindSavesAndShows) {
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("mutool")) {
        GTEST_SKIP() << "qpdf or mutool is not installed";
    }
    Document doc = two_pages();
    const dovel_testing::TempDir dir;
    // Writes the document as it is at the moment of the call, since `doc` is captured by
    // reference.
    const auto save = [&](const std::string& name) {
        auto bytes = dovel_cos::writer::write_full(doc, {});
        EXPECT_TRUE(bytes.has_value());
        const auto path = dir / name;
        dovel_testing::write_file(path, bytes->data(), bytes->size());
        return path.string();
    };
    // Has to be written before the first addition, as it is the picture the commented pages are
    // compared with.
    const std::string blank = save("blank.pdf");
    const std::vector<Shape> shapes = {
        Shape::Note{{50, 750}},
        Shape::Markup{{{60, 700, 200, 700, 60, 680, 200, 680}}, T::MarkupKind::Highlight},
        Shape::Square{{{{50, 600}, {150, 650}}}},
        Shape::Circle{{{{200, 600}, {300, 650}}}},
        Shape::Line{{50, 550}, {200, 560}, T::LineEnding::None, T::LineEnding::OpenArrow},
        Shape::Pencil{{{{300, 500}, {350, 560}, {400, 510}}}},
        Shape::TextBox{{{{50, 400}, {250, 450}}}, 12},
        Shape::Stamp{std::nullopt, {{{300, 400}, {500, 450}}}, T::StampKind::Approved},
        Shape::Polygon{{{50, 300}, {150, 300}, {100, 380}}, true},
        Shape::PolyLine{{{200, 300}, {250, 380}, {300, 300}}},
        Shape::Callout{{{{350, 300}, {500, 350}}}, {330, 280}, {320, 250}, 10, T::LineEnding::OpenArrow},
        Shape::Caret{{{{50, 200}, {58, 208}}}},
        Shape::FileAttachment{"a.txt", {'x'}, {100, 220}},
    };
    // Kinds whose appearances the drawing layer does not make yet are
    // refused as such and left out.
    std::set<std::string> undrawn;
    // Both pages get the same shapes at the same coordinates, so the turned page runs the code
    // that allows for page rotation.
    for (std::uint64_t page = 0; page < 2; ++page) {
        for (const auto& shape : shapes) {
            auto a = of(shape, page);
            a.contents = "Dovel";
            auto r = add_annotation(doc, a, kMeta);
            // This one kind of error is tolerated and reported at the end. Any other refusal fails
            // the test at the ASSERT below.
            if (!r && r.error().kind() == AnnotError::Kind::CannotRestyle) {
                undrawn.insert(r.error().message());
                continue;
            }
            ASSERT_TRUE(r) << r.error().message();
        }
    }
    for (const auto& why : undrawn) std::cout << "not drawn yet: " << why << "\n";
    const std::string file = save("comments.pdf");
    const auto check = dovel_testing::run_tool({"qpdf", "--check", file});
    // qpdf exits with 0 only when it finds neither errors nor warnings; a file with warnings alone
    // gives 3.
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    for (int page = 1; page <= 2; ++page) {
        // The picture goes to standard output as PGM, so two pages can be compared as strings. At
        // 36 dpi a 612 by 792 page is 306 by 396 pixels, which keeps this quick. mutool counts
        // pages from 1.
        const auto draw = [&](const std::string& in) {
            return dovel_testing::run_tool({"mutool", "draw", "-q", "-r", "36", "-F", "pgm", "-o", "-", in,
                                            std::to_string(page)});
        };
        const auto before = draw(blank), after = draw(file);
        ASSERT_EQ(after.exit_code, 0) << after.err;
        EXPECT_NE(before.out, after.out) << "page " << page;
    }
}

}  // namespace
}  // namespace dovel_annot::create

namespace dovel_annot::create {
namespace {

// Many comments added one by one to a page, as a reviewer does: a comment
// that gains Apple Markup's key afterwards, on this handle, on a copy, or
// on an earlier state of the document brought back, is still stripped by
// the next addition, and a page that stays clean is never reported.
TEST(CreateComment, ManyAdditionsStillFindAKeyThatComesBack) {
    constexpr int kBefore = 300;
    const auto add_square = [](Document& doc, int i) {
        T::NewAnnotation a;
        // The offset keeps the lower edge within 100..599 and the upper within 150..649, so each
        // square stays on the 792 high page.
        a.shape = Shape::Square{{{{100, 100.0 + i % 500}, {200, 150.0 + i % 500}}}};
        a.style = T::Style::default_for(a.shape);
        auto r = add_annotation(doc, a, kMeta);
        EXPECT_TRUE(r.has_value());
        return r ? *r : 0;
    };
    // Writes the comment straight into the document, past `add_annotation`, as a change the next
    // addition has to notice by itself.
    const auto give_key = [](Document& doc, std::size_t position) {
        auto items = lookup::annots(doc, {3, 0});
        const auto ref = *items.at(position).as_ref();
        Dict d = lookup::annot_dict(doc, ref);
        d.set("AAPL:AKExtras", Object::integer(1));
        EXPECT_TRUE(doc.set_existing(ref.num, ref.generation, Object(std::move(d))));
    };
    // Each row changes the document in a way that something remembered from earlier additions
    // could miss. Swapping an entry leaves the list at its old length, so comparing lengths would
    // not show it, and an earlier state holds fewer comments than the latest one. The two rows
    // without the key make sure that nothing is reported needlessly.
    const struct {
        const char* name;
        bool expect_key;
        std::function<Document(Document&, Document&)> change;  // (now, earlier) → the handle to add to
    } cases[] = {
        {"nothing changed", false, [](Document& now, Document&) { return now; }},
        {"the first comment", true, [&](Document& now, Document&) { give_key(now, 0); return now; }},
        {"a comment in the middle", true, [&](Document& now, Document&) { give_key(now, 150); return now; }},
        {"the latest comment", true,
         [&](Document& now, Document&) { give_key(now, kBefore - 1); return now; }},
        {"on a copy of the handle", true,
         [&](Document& now, Document&) {
             // The key is put on the copy, and the copy is also what the next addition works on,
             // while `now` is left behind.
             Document copy = now;
             give_key(copy, 200);
             return copy;
         }},
        {"on an earlier state brought back", true,
         [&](Document&, Document& earlier) {
             // Position 20 exists there, since the earlier state is taken with 150 comments on the
             // page.
             give_key(earlier, 20);
             return earlier;
         }},
        {"the list written again as long, one comment swapped for one with the key", true,
         [](Document& now, Document&) {
             auto items = lookup::annots(now, {3, 0});
             Dict d;
             d.set("Subtype", Object::name("Square"));
             d.set("AAPL:AKExtras", Object::integer(1));
             items[10] = Object(dovel_cos::object::ObjRef{now.add(Object(std::move(d))), 0});
             EXPECT_TRUE(lookup::set_annots(now, {3, 0}, items));
             return now;
         }},
        {"an earlier state brought back unchanged", false,
         [](Document&, Document& earlier) { return earlier; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = two_pages(0);
        // Objects of other edits first, so that the page's slot and the
        // comments' slots lie apart.
        for (int k = 0; k < 200; ++k) doc.add(Object::integer(k));
        // The count before any comment is added. The later checks are relative to it, so notes
        // from opening the document do not matter.
        const auto notes = doc.notes->size();
        Document earlier = doc;
        for (int i = 0; i < kBefore; ++i) {
            // Taken before square 150 is added, so this state holds squares 0 to 149, half of the
            // final 300.
            if (i == kBefore / 2) earlier = doc;
            add_square(doc, i);
        }
        ASSERT_EQ(doc.notes->size(), notes) << "a clean page is never reported";
        Document target = c.change(doc, earlier);
        // Read after the change, because it differs by row: 300 for the current document, 150 for
        // the earlier state. A square has no popup, so the new comment's position equals this
        // count.
        const auto count = lookup::annots(target, {3, 0}).size();
        EXPECT_EQ(add_square(target, kBefore), count);
        // A key that is found gives exactly one note, and a page without it gives none.
        EXPECT_EQ(target.notes->size(), notes + (c.expect_key ? 1 : 0));
        const auto items = lookup::annots(target, {3, 0});
        EXPECT_EQ(items.size(), count + 1);
        // Looks at the whole page, so the key must be gone from the old comments, wherever it was
        // put, and not just from the new one.
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_FALSE(lookup::annot_dict(target, *items[i].as_ref()).contains("AAPL:AKExtras")) << i;
        }
    }
}

}  // namespace
}  // namespace dovel_annot::create
