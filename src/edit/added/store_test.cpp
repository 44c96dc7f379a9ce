// The added-item store: records written and read back, the reading rules
// for foreign or damaged records, the request checks and their messages,
// rewriting in place and deleting with the item's own fonts.
#include "edit/added/store.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cos/document/document.h"
#include "cos/writer.h"
#include "edit/added/layout.h"
#include "edit/place.h"
#include "edit/test_util.h"
#include "fonts/trelk.h"
#include "fonts/without_own_faces.h"
#include "model/document_source.h"
#include "model/pages.h"

namespace dovel_edit::added::store {
namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Object;
using dovel_edit::testing::open_pdf;
using dovel_edit::testing::page_with;
using types::AddedImage;
using types::AddedText;
using namespace std::literals;

// The default box gives its corners top first, y 700 before y 650, so tests using it also cover
// putting the corners in order: two rows at size 12 read back as 100, 671.2, 300, 700. Family,
// size and colour stay at the defaults of the type, which pass the request checks.
AddedText hello(types::Rect rect = {100, 700, 300, 650}) {
    AddedText t;
    t.text = "Hello";
    t.rect = rect;
    return t;
}

// A one-page document holding an image XObject as object 5.
Document with_image(std::string_view contents = "4 0 R") {
    // Object numbers are fixed because tests name them directly: 4 is plain page content, 5 the
    // picture, 6 an XObject that is not an image.
    auto b = page_with(contents);
    b.stream(4, "", "0 0 m 10 10 l S");
    // One pixel at 8 bits of gray needs exactly one data byte, so the stream is complete with the
    // single byte 0x80.
    b.stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
             "\x80");
    b.object(6, "<</Type /XObject /Subtype /Form /BBox [0 0 1 1]>>");
    return open_pdf(b.build());
}

// Writes the object with the real writer, then spaces names so expected strings stay readable:
// "/Kind/Text" becomes "/Kind /Text", while "<</Kind" and "[/PDF" are left alone.
std::string serialized(const Object& o) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(o, out);
    // Spaced as people write it: a space before every name that follows a value.
    std::string spaced;
    for (std::uint8_t c : out) {
        // The test looks at single bytes and does not know about string literals, so a slash
        // inside a text value would gain a space too. Compared records should avoid one, or expect
        // the extra space.
        if (c == '/' && !spaced.empty() && spaced.back() != ' ' && spaced.back() != '<' && spaced.back() != '[')
            spaced += ' ';
        spaced += static_cast<char>(c);
    }
    return spaced;
}

// The object must be a stream with a direct /DVAdded dictionary, since each step is dereferenced
// without a check. The returned reference points into the held object and is good only until the
// next call on the same thread.
const Dict& params_of(const Document& doc, ObjRef ref) {
    // Keeps the object alive after the return; with a plain local the caller could be left with a
    // reference into a destroyed dictionary.
    static thread_local dovel_cos::document::SharedObject held;
    held = doc.get(ref.num, ref.generation);
    return *held->as_stream()->dict.get("DVAdded")->as_dict();
}

TEST(AddedStore, TextRecordKeysOrderAndDerivedHeight) {
    Document doc = with_image();
    AddedText t = hello();
    t.text = "Hello\nthere";
    // 255 marks a row without an alignment of its own; it is written as null, so row one follows
    // /Align 1 and row two uses 2.
    t.aligns = {255, 2};
    t.align = 1;
    t.char_spacing = 0.5;
    // Setting the ink also sets the RGB colour, which is why the record below holds both /Gray
    // 0.25 and /Color with 0.25 three times.
    t.set_ink(types::Gray{0.25});
    auto index = add_content(doc, 0, t);
    ASSERT_TRUE(index.has_value()) << index.error().message();
    EXPECT_EQ(*index, 0u);
    const auto items = list_added(doc);
    ASSERT_EQ(items.size(), 1u);
    auto stream = doc.get(items[0].stream.num, items[0].stream.generation);
    const Dict& sd = stream->as_stream()->dict;
    std::vector<std::string> keys;
    for (const auto& [k, v] : sd) keys.push_back(k);
    // Comparing vectors checks the order of the keys as well as their presence, so an extra,
    // missing or moved key fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"DVMark", "DVAdded", "Filter"}));
    EXPECT_EQ(serialized(*sd.get("DVAdded")),
              "<</Kind /Text /Text (Hello\\nthere) /Font /Helvetica /Size 12 /Color [0.25 0.25 0.25] /Gray 0.25 /Align 1 "
              "/Aligns [null 2] /Rect [100 671.2 300 700] /CharSpacing 0.5>>");
    // The item reads back equal to what was asked for, with the box's
    // height that of its two rows.
    AddedText want = t;
    // The top edge stays at 700 and the height follows from the rows: 2 rows × 12 points × 1.2 is
    // 28.8, so the bottom is 671.2. The requested bottom of 650 is not kept.
    want.rect = {100, 700 - (12 * 2) * 1.2, 300, 700};
    const AddedText& got = std::get<AddedText>(items[0].content);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.aligns, want.aligns);
    EXPECT_EQ(got.ink, want.ink);
    EXPECT_EQ(got.color, want.color);
    EXPECT_EQ(got.rect, want.rect);
    // The comparisons above name the field that differs; this one also covers the rest, such as
    // the alignment and character spacing.
    EXPECT_EQ(got, want);
    // The page's content ends with the item's stream.
    const auto list = place::contents(doc, dovel_model::pages(doc)[0].reference);
    // Content streams are painted in array order, so being last is what puts the item on top of
    // the page.
    EXPECT_EQ(*list.back().as_ref(), items[0].stream);
}

TEST(AddedStore, PictureRecordAndRoundTrip) {
    Document doc = with_image();
    AddedImage p;
    p.image = {5, 0};
    // Both corners are given in reverse, and the record and the item read back hold them sorted as
    // 100, 200, 300, 400.
    p.rect = {300, 400, 100, 200};
    // The field counts quarter turns while the record holds degrees: 3 is written as /Rotate 270
    // and read back as 3.
    p.rotate = 3;
    p.flip_v = true;
    p.crop = {0.1, 0, 0.2, 0};
    ASSERT_TRUE(add_content(doc, 0, p).has_value());
    const auto items = list_added(doc);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(serialized(Object(params_of(doc, items[0].stream))),
              "<</Kind /Image /Image 5 0 R /Rect [100 200 300 400] /Rotate 270 /FlipV true /Crop [0.1 0 0.2 0]>>");
    AddedImage want = p;
    want.rect = {100, 200, 300, 400};
    EXPECT_EQ(std::get<AddedImage>(items[0].content), want);
    // The page draws it under its resource name.
    auto page = dovel_model::pages(doc)[0];
    auto res = doc.dict(*page.dict.get("Resources"));
    ASSERT_TRUE(res);
    // The picture is object 5 and its resource name is DVImg5. Lookups go through the document, so
    // they work whether /Resources and /XObject are direct or referenced.
    auto xo = doc.dict(*res->get("XObject"));
    ASSERT_TRUE(xo && xo->get("DVImg5"));
}

// Rows with two faults pin the order of the checks: blank text with size 0 must report the text,
// not the size.
TEST(AddedStore, RequestChecksInOrder) {
    // Has to live until the end of the test. The messages about absent faces hold only while the
    // build's own faces are switched off, whatever fonts folder the build was given.
    const dovel_fonts::WithoutOwnFaces without;
    // Starts from a request that passes and applies one change, so a refusal can be put down to
    // that change.
    auto text = [](auto change) {
        AddedText t = hello();
        change(t);
        return Content{t};
    };
    // The checks take no document, so the reference to object 5 is never looked up here; whether
    // it is an image is found out only when the item is added.
    auto image = [](types::Rect r) {
        AddedImage p;
        p.image = {5, 0};
        p.rect = r;
        return Content{p};
    };
    const double nan = std::nan("");
    // Neighbouring rows fix the limits: a coordinate of 9999999 passes and 10000000 does not, an
    // image side of 1 passes and 0.999 does not, size 500 passes and 500.01 does not, spacing -500
    // passes and 500.5 does not. NaN must fail too, although it compares false with both ends of a
    // range. Negative zero equals zero, so it is a valid gray level.
    const struct {
        Content content;
        std::string message;  // empty: accepted
    } cases[] = {
        {image({0, 0, nan, 10}), "invalid position"},
        // A box past the range pages use is refused before anything is
        // written (it was written as a number of 300 digits qpdf refuses).
        {image({-1e308, 0, 5, 5}),
         "invalid rectangle (coordinate -1e+308 is out of range: coordinates lie within 10000000 of 0)"},
        {text([](AddedText& t) { t.rect = {0, 0, 5, 1e7}; }),
         "invalid rectangle (coordinate 10000000 is out of range: coordinates lie within 10000000 of 0)"},
        {text([](AddedText& t) { t.rect = {-9999999, 0, 5, 10}; }), ""},
        {image({0, 0, 1, 1}), ""},
        {image({0, 0, 0.999, 10}), "the image is too small"},
        {text([](AddedText& t) { t.text = "  \n\t"; }), "type some text first"},
        {text([](AddedText& t) { t.text = ""; t.size = 0; }), "type some text first"},
        {text([](AddedText& t) { t.size = 500; t.char_spacing = -500; }), ""},
        {text([](AddedText& t) { t.size = 500.01; }), "the font size must be between 1 and 500 points"},
        {text([](AddedText& t) { t.size = std::nan(""); }), "the font size must be between 1 and 500 points"},
        {text([](AddedText& t) { t.char_spacing = 500.5; }), "the character spacing must be between -500 and 500 points"},
        {text([](AddedText& t) { t.ink = types::Gray{-0.0}; }), ""},
        {text([](AddedText& t) { t.ink = types::Cmyk{{0, 0, 0, 1.0000001}}; }),
         "a gray level and each CMYK value must be from 0 to 1"},
        {text([](AddedText& t) { t.rect = {10, 0, 10.5, 900}; }), "the text box is too narrow"},
        {text([](AddedText& t) { t.text = "ok\nx\u0E01"; }),
         "Thai text needs a Thai font, and this build has none; rebuild with TRELK_FONTS_DIR pointing to a "
         "trelk-fonts checkout with a Thai face"},
        {text([](AddedText& t) { t.text = "\u0645\u0631\u062D\u0628\u0627 caf\u00E9"; }), ""},
        // Hebrew without its face names the face, as Thai does.
        {text([](AddedText& t) { t.text = "ok \u05E9\u05DC\u05D5\u05DD"; }),
         "Hebrew text needs Dovel's Hebrew font, which this build doesn't include (to build it in, set "
         "TRELK_FONTS_DIR to a trelk-fonts checkout that has a Hebr face)"},
        // So does every other script one of Dovel's faces draws.
        {text([](AddedText& t) { t.text = "ok \u0928\u092E\u0938\u094D\u0924\u0947"; }),
         "this text needs Dovel's Devanagari font (Noto Sans Devanagari), which this build doesn't include (to build "
         "it in, set TRELK_FONTS_DIR to a trelk-fonts checkout that has a Deva face)"},
        {text([](AddedText& t) { t.text = "ok \u65E5\u672C"; }),
         "this text needs Dovel's Japanese font (IPAGothic), which this build doesn't include (to build it in, set "
         "TRELK_FONTS_DIR to a trelk-fonts checkout that has a Jpan face)"},
        {text([](AddedText& t) { t.text = "ok \uC548\uB155"; }),
         "this text needs Dovel's Chinese and Korean font (WenQuanYi Micro Hei), which this build doesn't include (to "
         "build it in, set TRELK_FONTS_DIR to a trelk-fonts checkout that has a Hans face)"},
        {text([](AddedText& t) { t.text = "ok \u039A\u03B1"; }),
         "this text needs Dovel's Latin fallback font (Noto Sans), which this build doesn't include (to build it in, "
         "set TRELK_FONTS_DIR to a trelk-fonts checkout that has a Latn face)"},
        {text([](AddedText& t) { t.text = "\u0645\u0631\u062D\u0628\u0627\u200F"; }),
         "the standard fonts can't draw \"\\u{200f}\" (U+200F); only Western European characters can be added as text "
         "for now"},
        {text([](AddedText& t) { t.text = "\u0645\u2713"; }),
         "the standard fonts can't draw \"\u2713\" (U+2713); only Western European characters can be added as text "
         "for now"},
        {text([](AddedText& t) { t.text = "a\u2192b"; }),
         "the standard fonts can't draw \"\u2192\" (U+2192); only Western European characters can be added as text "
         "for now"},
        {text([](AddedText& t) { t.text = "\u20AC \u201Cq\u201D"; }), ""},
    };
    for (const auto& c : cases) {
        // The error is read only when the request was refused: the message after the first check
        // is built only on failure, and the second compares the word "accepted" instead, so a
        // wrongly accepted request fails with a readable difference.
        auto r = validate(c.content);
        if (c.message.empty())
            EXPECT_TRUE(r.has_value()) << r.error().message();
        else
            EXPECT_EQ(r ? std::string("accepted") : r.error().message(), c.message);
    }
}

// A page whose second content stream is an item with the given record.
Document record(std::string_view params, std::string_view extra = "", std::string_view page_extra = "") {
    // The item is object 7, behind unmarked content in object 4. The parameters are pasted in as
    // given, so they can be a dictionary or a reference such as "8 0 R", which then leads to the
    // extra object. The page text lands in the page dictionary, for example /UserUnit 3.
    auto b = dovel_testing::PdfBuilder();
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, std::string("<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 7 0 R] ") +
                       std::string(page_extra) + ">>");
    b.stream(4, "", "0 0 m 10 10 l S");
    // The target for records that say /Image 5 0 R; the row with a bare 5 is not listed, because a
    // number is not a reference.
    b.stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
             "\x80");
    b.stream(7, std::string("/DVMark /Added /DVAdded ") + std::string(params), "q Q");
    if (!extra.empty()) b.object(8, extra);
    return open_pdf(b.build());
}

// With the build's own faces, Thai and Hebrew text boxes pass the checks
// (the faces draw them); a character no face has is still refused.
TEST(AddedStore, TheBuildsFacesLetThaiAndHebrewThrough) {
    // Without a fonts folder the Thai and Hebrew rows would be refused, as RequestChecksInOrder
    // shows, so the test is skipped rather than failed.
    if (dovel_fonts::trelk::fonts_dir().empty()) GTEST_SKIP() << "this build was given no fonts folder";
    // The last row mixes a Hebrew letter with a private-use character: having a face for part of
    // the text does not let the rest through, and the message names the character that can't be
    // drawn.
    const struct {
        const char* text;
        std::string message;  // empty: accepted
    } cases[] = {
        {"ok\nx\u0E01", ""},
        {"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35 caf\u00E9", ""},
        {"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD", ""},
        {"\u05E9\u05B8\u05C1", ""},  // pointed letters are shaped
        {"\u0645\u0631\u062D\u0628\u0627", ""},
        // Symbols and CJK a document face holds are drawn with it too.
        {"\u05E9\u2713 \u4E2D\uC548", ""},
        {"\u05E9\U0010FFFD",
         "the standard fonts can't draw \"\U0010FFFD\" (U+10FFFD); only Western European characters can be added as "
         "text for now"},
    };
    for (const auto& c : cases) {
        AddedText t = hello();
        t.text = c.text;
        auto r = validate(Content{t});
        if (c.message.empty())
            EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
        else {
            // Stops the test before the error is read, since an accepted result holds no error.
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
}

TEST(AddedStore, ReadingRules) {
    // Three /Aligns rows show the clean-up. [null 2 1] with /Align 1 gives 255 and 2, as a last
    // entry equal to the box's own alignment adds nothing. [1 1 2] on two rows gives an empty
    // list, because the third entry has no row. [2.0 (s) 7] gives only 2, because a whole real
    // counts and the other two are no alignments.
    const struct {
        std::string params, extra, page_extra;
        bool listed;
        std::function<void(const Content&)> check;
    } cases[] = {
        {"<</Kind /Text /Rect [0 0 100 (x) 50]>>", "", "", true,
         [](const Content& c) {
             // The string inside /Rect is skipped and the four numbers left make the box. The next
             // two rows have five and three numbers, and neither is listed. Keys that are absent
             // fall back to Helvetica, size 12 and black.
             const auto& t = std::get<AddedText>(c);
             EXPECT_EQ(t.rect, (types::Rect{0, 0, 100, 50}));
             EXPECT_EQ(t.family, types::Family::Helvetica);
             EXPECT_EQ(t.size, 12);
             EXPECT_EQ(t.color, (std::array<double, 3>{0, 0, 0}));
         }},
        {"<</Kind /Text /Rect [0 0 100 50 1]>>", "", "", false, nullptr},
        {"<</Kind /Text /Rect [0 0 (x) 50]>>", "", "", false, nullptr},
        {"<</Kind /Picture /Rect [0 0 100 50]>>", "", "", false, nullptr},
        {"<</Kind (Text) /Rect [0 0 100 50]>>", "", "", false, nullptr},
        {"<</Kind /Image /Rect [0 0 1 1] /Image 5>>", "", "", false, nullptr},
        {"8 0 R", "<</Kind /Text /Rect 9 0 R /Text (by reference) /Font /Times-BoldItalic>>", "", false, nullptr},
        {"8 0 R", "<</Kind /Text /Rect [1 2 3 4] /Text (by reference) /Font /Times-BoldItalic>>", "", true,
         [](const Content& c) {
             // The whole record sits in object 8 and is followed by reference. The row before
             // differs in its /Rect, which refers to an object that does not exist, so that item
             // is not listed. The one font name splits into a family and two style flags.
             const auto& t = std::get<AddedText>(c);
             EXPECT_EQ(t.text, "by reference");
             EXPECT_EQ(t.family, types::Family::Times);
             EXPECT_TRUE(t.bold && t.italic);
         }},
        {"<</Kind /Text /Rect [0 0 1 1] /Text (a\nb\nc) /Align 1 /Aligns [null 2 1]>>", "", "", true,
         [](const Content& c) { EXPECT_EQ(std::get<AddedText>(c).aligns, (std::vector<std::uint8_t>{255, 2})); }},
        {"<</Kind /Text /Rect [0 0 1 1] /Text (a\nb) /Align 1 /Aligns [1 1 2]>>", "", "", true,
         [](const Content& c) { EXPECT_TRUE(std::get<AddedText>(c).aligns.empty()); }},
        {"<</Kind /Text /Rect [0 0 1 1] /Text (a\nb\nc) /Aligns [2.0 (s) 7]>>", "", "", true,
         [](const Content& c) { EXPECT_EQ(std::get<AddedText>(c).aligns, (std::vector<std::uint8_t>{2})); }},
        {"<</Kind /Image /Rect [0 0 1 1] /Image 5 0 R /Rotate -90>>", "", "", true,
         [](const Content& c) { EXPECT_EQ(std::get<AddedImage>(c).rotate, 3); }},
        {"<</Kind /Image /Rect [0 0 1 1] /Image 5 0 R /Rotate 100>>", "", "", true,
         [](const Content& c) { EXPECT_EQ(std::get<AddedImage>(c).rotate, 1); }},
        {"<</Kind /Image /Rect [0 0 1 1] /Image 5 0 R /Rotate 90.5 /Crop [0.1 0.2]>>", "", "", true,
         [](const Content& c) {
             // Only whole degrees count, so 90.5 reads as no rotation. The two rows before show
             // the rounding to quarter turns: -90 wraps to 270 and gives 3, and 100 gives 1. A
             // /Crop without four numbers is ignored as a whole, not filled up with zeros.
             EXPECT_EQ(std::get<AddedImage>(c).rotate, 0);
             EXPECT_EQ(std::get<AddedImage>(c).crop, (std::array<double, 4>{}));
         }},
        {"<</Kind /Text /Rect [0 0 1 1] /Gray /Foo /CMYK [0 0 0 0] /Color [1 1 1]>>", "", "", true,
         [](const Content& c) { EXPECT_FALSE(std::get<AddedText>(c).ink); }},
        {"<</Kind /Text /Rect [0 0 1 1] /Gray 1.2 /Color [1 1 1]>>", "", "", true,
         [](const Content& c) { EXPECT_FALSE(std::get<AddedText>(c).ink); }},
        {"<</Kind /Text /Rect [0 0 1 1] /CMYK [0 0 0 1] /Color [1 0 0]>>", "", "", true,
         [](const Content& c) {
             // An ink is believed only while it agrees with /Color. CMYK 0 0 0 1 is black but the
             // colour is red, so the ink is dropped and the fill is RGB; with a black /Color the
             // next row keeps it and fills with k. In the rows above, a /Gray that is no number
             // hides a usable /CMYK, and a gray of 1.2 is out of range.
             const auto& t = std::get<AddedText>(c);
             EXPECT_FALSE(t.ink);
             EXPECT_EQ(t.fill_op(), "1 0 0 rg");
         }},
        {"<</Kind /Text /Rect [0 0 1 1] /CMYK [0 0 0 1] /Color [0 0 0]>>", "", "", true,
         [](const Content& c) { EXPECT_EQ(std::get<AddedText>(c).fill_op(), "0 0 0 1 k"); }},
        {"<</Kind /Text /Rect [0 0 100 50] /Size 10 /CharSpacing 1 /UserUnit 2>>", "", "", true,
         [](const Content& c) {
             // Lengths are divided by the unit stored in the record: 100 by 50 becomes 50 by 25,
             // size 10 becomes 5 and spacing 1 becomes 0.5. A stored unit of 0.5 is ignored. A
             // page unit of 3 with none in the record multiplies instead, giving 300 by 150.
             const auto& t = std::get<AddedText>(c);
             EXPECT_EQ(t.rect, (types::Rect{0, 0, 50, 25}));
             EXPECT_EQ(t.size, 5);
             EXPECT_EQ(t.char_spacing, 0.5);
         }},
        {"<</Kind /Text /Rect [0 0 100 50] /UserUnit 0.5>>", "", "", true,
         [](const Content& c) { EXPECT_EQ(std::get<AddedText>(c).rect, (types::Rect{0, 0, 100, 50})); }},
        {"<</Kind /Text /Rect [0 0 100 50]>>", "", "/UserUnit 3", true,
         [](const Content& c) { EXPECT_EQ(std::get<AddedText>(c).rect, (types::Rect{0, 0, 300, 150})); }},
    };
    for (const auto& c : cases) {
        // Puts the record into any failure message, since the rows share the same checks.
        SCOPED_TRACE(c.params + " " + c.extra);
        Document doc = record(c.params, c.extra, c.page_extra);
        const auto items = list_added(doc);
        // Must stop the test on a wrong count, because the first item is read right after. Rows
        // that are not listed carry no check function and leave the loop before the call.
        ASSERT_EQ(items.size(), c.listed ? 1u : 0u);
        if (!c.listed) continue;
        // The item is identified by its content stream, object 7, even when its parameters live in
        // object 8.
        EXPECT_EQ(items[0].stream, (ObjRef{7, 0}));
        c.check(items[0].content);
    }
}

TEST(AddedStore, ScanFindsMarksAndOnlyReferencedItems) {
    // Three pages cover three shapes of /Contents: a direct array with two watermarks, a reference
    // to an array, and object 10, which refers only to itself. The last must end as a page without
    // items instead of being followed forever.
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R 4 0 R 9 0 R] /Count 3>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [5 0 R 6 0 R]>>")
        .object(4, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 8 0 R>>")
        .object(9, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 10 0 R>>")
        .object(8, "[7 0 R 11 0 R]")
        .object(10, "10 0 R")
        .object(11, "<</DVMark /Added /DVAdded <</Kind /Text /Rect [0 0 5 5]>>>>");
    b.stream(5, "/DVMark /Watermark", "q Q");
    b.stream(6, "/DVMark /Watermark", "q Q");
    b.stream(7, "/DVMark /HeaderFooter", "q Q");
    const std::string pdf = b.build();
    Document doc = open_pdf(pdf);
    const auto scan = scan_markers(doc);
    // Two watermark streams yield one entry: kinds are reported once, not per stream.
    EXPECT_EQ(scan.marks, (std::vector<marks::MarkKind>{marks::MarkKind::Watermark, marks::MarkKind::HeaderFooter}));
    // A dictionary reached by reference is an item too (it is examined as
    // the stream reader says: a dictionary or a stream).
    ASSERT_EQ(scan.added.size(), 1u);
    // The item is on the second page, stored as 1. Below, page 2 and item 4 appear in the message
    // as 3 and 5.
    EXPECT_EQ(scan.added[0].page, 1u);
    auto missing = find(doc, 2, 4);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "page 3 has no added item 5");
}

TEST(AddedStore, UpdateKeepsTheStreamAndDeleteTakesItOut) {
    Document doc = with_image();
    ASSERT_TRUE(add_content(doc, 0, hello()).has_value());
    AddedImage pic;
    pic.image = {5, 0};
    pic.rect = {10, 10, 60, 60};
    auto second = add_content(doc, 0, pic);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, 1u);
    const auto page = dovel_model::pages(doc)[0].reference;
    const auto before = place::contents(doc, page);
    // Taken before the update, so the reference returned later can be compared with the one the
    // item had at first.
    const ObjRef first_ref = list_added(doc)[0].stream;

    AddedText changed = hello({50, 150, 190, 100});
    changed.text = "Changed words";
    auto updated = update_content(doc, 0, 0, changed);
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(*updated, first_ref);
    // The page's list must be unchanged, so the item keeps its place in the painting order and
    // only its stream's data and dictionary differ.
    EXPECT_EQ(place::contents(doc, page), before);
    EXPECT_EQ(std::get<AddedText>(find(doc, 0, 0)->content).text, "Changed words");

    // Item 0 is text and the request is a picture, so it is refused; updating can't replace one
    // kind with the other.
    auto kind_change = update_content(doc, 0, 0, pic);
    ASSERT_FALSE(kind_change);
    EXPECT_EQ(kind_change.error().message(), "an item can't change between text and image");

    // Indices count the items that remain. Once item 0 is gone the picture moves from index 1 to
    // 0, which is why deleting index 1 at the end fails. Code that deletes several items should go
    // from the highest index down.
    ASSERT_TRUE(delete_content(doc, 0, 0).has_value());
    const auto left = list_added(doc);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<AddedImage>(left[0].content));
    auto after = place::contents(doc, page);
    EXPECT_EQ(after.size(), before.size() - 1);
    // A shorter list alone could mean the wrong stream was removed, so the absence of this very
    // reference is checked as well.
    EXPECT_EQ(std::find(after.begin(), after.end(), Object(first_ref)), after.end());
    EXPECT_FALSE(delete_content(doc, 0, 1));
}

TEST(AddedStore, NotAnImageAndPagePastTheEnd) {
    Document doc = with_image();
    AddedImage p;
    // Large enough to pass the size check, so the refusal can only come from the image reference.
    p.rect = {0, 0, 10, 10};
    // The three ways to miss: an XObject of another subtype, a stream that is page content, and an
    // object number that is not in the document.
    for (ObjRef ref : {ObjRef{6, 0}, ObjRef{4, 0}, ObjRef{99, 0}}) {
        p.image = ref;
        auto r = add_content(doc, 0, p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "not an image");
    }
    auto r = add_content(doc, 3, hello());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "page 4 does not exist");
    // Refused requests must leave no item behind, neither for a bad image nor for a page past the
    // end.
    EXPECT_TRUE(list_added(doc).empty());
}

TEST(AddedStore, OwnFontsAndDropFonts) {
    auto b = page_with("[4 0 R]");
    // Names count when they stand as operands by themselves; DVAr9_0 inside an array does not, nor
    // do F1 and DVA, which lack the prefix. DVAr1 occurs twice and is returned once. The sv suffix
    // gives the literal its full length; without it the text would end at the zero byte.
    b.stream(4, "", "BT /DVAr3_0 12 Tf [/DVAr9_0] /DVAr1 /DVAr1_1 /DVAr2\x00x /DVAr1 /F1 /DVA Tj ET"sv);
    Document doc = open_pdf(b.build());
    EXPECT_EQ(own_fonts(doc, {4, 0}), (std::vector<std::string>{"DVAr1", "DVAr1_1", "DVAr2\x00x"s, "DVAr3_0"}));
    // An object that does not exist gives an empty list, not an error.
    EXPECT_TRUE(own_fonts(doc, {99, 0}).empty());
    Dict resources;
    Dict fonts;
    // Removal goes by key alone, so plain numbers will do as values. A name that is not in the
    // dictionary is passed over.
    fonts.set("DVAr1", Object(1));
    fonts.set("F1", Object(2));
    resources.set("Font", Object(fonts));
    drop_fonts(doc, resources, {"DVAr1", "Missing"});
    EXPECT_EQ(serialized(Object(resources)), "<</Font <</F1 2>>>>");
}

TEST(AddedStore, PageResourcesBecomeTheirOwnDirectCopy) {
    dovel_testing::PdfBuilder b;
    // The page has no /Resources and inherits object 6, whose /Font is a further reference. Both
    // levels could be shared with other pages, so adding an item must not write into either.
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1 /Resources 6 0 R>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R>>")
        .object(6, "<</Font 7 0 R /ProcSet [/PDF]>>")
        .object(7, "<</F1 <</Type /Font /Subtype /Type1 /BaseFont /Courier>>>>");
    b.stream(4, "", "q Q");
    Document doc = open_pdf(b.build());
    ASSERT_TRUE(add_content(doc, 0, hello({10, 190, 190, 150})).has_value());
    auto page = doc.get(3, 0);
    const Object* res = page->as_dict()->get("Resources");
    // A direct dictionary on the page itself is required here; a reference back to the inherited
    // object would fail.
    ASSERT_TRUE(res && res->as_dict());
    const Dict* fonts = res->as_dict()->get("Font")->as_dict();
    ASSERT_TRUE(fonts);
    // The inherited F1 has to be copied along with the new font, because the page's own /Resources
    // hides the inherited one entirely and existing content may still select F1.
    EXPECT_TRUE(fonts->get("F1") && fonts->get("DVFHelvetica"));
    // The shared font dictionary must stay as it was, without the font the new item added to the
    // page's copy.
    EXPECT_EQ(serialized(*doc.get(7, 0)), "<</F1 <</Type /Font /Subtype /Type1 /BaseFont /Courier>>>>");
}

}  // namespace
}  // namespace dovel_edit::added::store
