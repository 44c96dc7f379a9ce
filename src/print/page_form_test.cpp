/*
 * Checks how one page becomes a printable Form XObject: which annotations print, how page content
 * is wrapped, where appearances land, how resources and layers are merged, and which inputs fail
 * with which message. Most tests fill a Fixture, which writes a small PDF as text; form_of then
 * parses it, runs page_form and puts the resulting form or error into a Built for comparison with
 * exact strings. Tests that need values PDF text can't hold change the parsed document in code
 * instead. In the expected output, DVPrA names stand for drawn appearances and DVPrOC names for
 * layers, numbered from 0 in annotation order. The last tests cover the reference walks and
 * keep_printed, which edits a document's pages rather than building a form.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <zlib.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/document_source.h"
#include "print/imposition.h"
#include "print/imposition_test_util.h"
#include "testing/pdf_builder.h"

namespace dovel_print::page_form_tests {
namespace {

using namespace dovel_print::imposition;
using namespace dovel_print::imposition_test;
using dovel_cos::object::Array;
using dovel_cos::object::Stream;
using settings::PrintContent;

// The order matters: the expected columns in FlagsAndSubtypesUnderEachContentOption are matched to
// these options by index.
constexpr PrintContent kAll[] = {PrintContent::Document, PrintContent::DocumentAndMarkups,
                                 PrintContent::DocumentAndStamps, PrintContent::FormFieldsOnly};

// One page (object 3) with annotations from object 10 on; the page content
// is object 4, its resources object 5 (one Form XObject /Im0, object 6);
// object 20 is an appearance without /Subtype, 21 one with /Subtype /Form,
// 30 an optional-content group.
struct Fixture {
    // Bodies of objects 10, 11 and so on, in /Annots order. Ten fit at the most, because an
    // eleventh would take number 20, which build gives to an appearance stream.
    std::vector<std::string> annots;
    // Extra or replacement objects by number. An entry for a number the fixture already uses, such
    // as 5, stands in for the default body.
    std::map<std::uint32_t, std::string> objects;
    std::string page_extra;
    // The whole entry, key included, so that a test can leave the key out by setting an empty
    // string. The same holds for contents.
    std::string resources = "/Resources 5 0 R";
    std::string contents = "/Contents 4 0 R";
    bool annots_key = true;

    std::string build() const {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        std::string list;
        for (std::size_t k = 0; k < annots.size(); ++k) list += fmt::format("{} 0 R ", 10 + k);
        // page_extra goes last, after the entries each page has, so tests can add keys such as
        // /Rotate or /CropBox without touching the rest.
        b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] {} {} {} {} >>", contents,
                                resources, annots_key ? "/Annots [" + list + "]" : "", page_extra));
        b.stream(4, "", "0 0 m 10 10 l S");
        b.object(5, "<< /XObject << /Im0 6 0 R >> >>");
        b.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "");
        for (std::size_t k = 0; k < annots.size(); ++k) b.object(10 + k, annots[k]);
        b.stream(20, "/BBox [0 0 20 10]", "0 0 20 10 re f");
        b.stream(21, "/Type /XObject /Subtype /Form /BBox [0 0 20 10]", "0 0 20 10 re f");
        b.object(30, "<< /Type /OCG /Name (Layer) >>");
        // Written after the defaults on purpose: ResourcesOfTheForm and AnnotationLayers count on
        // their own object 5 taking effect over the one above.
        for (const auto& [n, body] : objects) b.object(n, body);
        return b.build();
    }
};

// A printed widget at (100, 100)-(120, 110) drawing appearance `ap`.
std::string widget(std::string extra = "", std::string ap = "21 0 R") {
    // The rectangle is 20 by 10, the same size as the box of objects 20 and 21, so the expected
    // matrix is a plain shift, 1 0 0 1 100 100. Flag 4 is Print; extra can add further entries
    // such as /OC.
    return fmt::format("<< /Type /Annot /Subtype /Widget /F 4 /Rect [100 100 120 110] /AP << /N {} >> {} >>", ap,
                       extra);
}

// Outcome of one page_form call. On success form, content and dict are filled and error is empty;
// on failure only error is set. The document is kept because the references in dict resolve
// against it.
struct Built {
    Document doc = Document::new_empty();
    std::optional<ObjRef> form;
    std::string error;
    std::string content;
    Dict dict;
};

// Takes the document by value and hands it back in the result, since page_form adds objects to it.
// Without a shared cache each call starts with an empty one, so a test about reuse across calls
// must pass its own.
Built form_of(Document doc, PrintContent content = PrintContent::Document, AppearanceCache* shared = nullptr,
              ContentAllowance* allowance = nullptr) {
    Built out;
    out.doc = std::move(doc);
    const auto pages = dovel_model::pages(out.doc);
    AppearanceCache own;
    auto r = page_form(out.doc, pages, 0, content, shared ? *shared : own, allowance);
    if (!r) {
        out.error = r.error().message();
        return out;
    }
    out.form = *r;
    // Decoded text, so the tests compare operators and not the encoded bytes that the form's
    // /Filter entry stands for.
    out.content = stream_text(out.doc, *r);
    out.dict = dict_at(out.doc, *r);
    return out;
}

Built form_of(const Fixture& f, PrintContent content = PrintContent::Document) {
    return form_of(open_text(f.build()), content);
}

// The annotation of object 10 replaced by a dictionary made in code.
Document with_annotation(Dict annot, Fixture f = {}) {
    // The placeholder makes the page list object 10 in /Annots, so the set below only has to swap
    // the body. Whatever annotations the passed fixture held are dropped.
    f.annots = {"<< >>"};
    Document doc = open_text(f.build());
    doc.set(10, 0, Object(std::move(annot)));
    return doc;
}

// The in-code counterpart of widget(), with the same flag, rectangle and appearance 21. Tests
// change single entries to reach values that can't be written as text.
Dict widget_dict() {
    Dict d;
    d.set("Subtype", Object::name("Widget"));
    d.set("F", Object::integer(4));
    Array rect{Object::integer(100), Object::integer(100), Object::integer(120), Object::integer(110)};
    d.set("Rect", Object(std::move(rect)));
    Dict ap;
    ap.set("N", Object(ObjRef{21, 0}));
    d.set("AP", Object(std::move(ap)));
    return d;
}

// ---- which annotations print ----

TEST(Prints, FlagsAndSubtypesUnderEachContentOption) {
    struct Row {
        const char* entries;
        std::array<bool, 4> expected;  // Document, Markups, Stamps, FormFieldsOnly
    };
    // The flags are bits: 1 Invisible, 2 Hidden, 4 Print, 32 NoView. So 6 is Print with Hidden, 5
    // Print with Invisible and 36 Print with NoView. 260 is 256 + 4, and dropping the 256 leaves
    // Print. Invisible stops only annotations whose subtype is not a standard one, which is why 5
    // prints a Square but not a Foo.
    const Row rows[] = {
        {"/Subtype /Square", {false, false, false, false}},                // no /F
        {"/F 4 /Subtype /Square", {false, true, false, false}},
        {"/F 6 /Subtype /Widget", {false, false, false, false}},           // Print and Hidden
        {"/F 4.0 /Subtype /Square", {false, true, false, false}},          // whole Real counts
        {"/F 4.5 /Subtype /Widget", {false, false, false, false}},         // fractional counts as 0
        {"/F 4 /Subtype /Popup", {false, false, false, false}},
        {"/F 4 /Subtype /Widget", {true, true, true, true}},
        {"/F 36 /Subtype /Widget", {true, true, true, true}},              // NoView plays no part
        {"/F 4 /Subtype /Stamp", {false, true, true, false}},
        {"/F 4 /Subtype /Link", {true, true, true, false}},
        {"/F 5 /Subtype /Foo", {false, false, false, false}},              // Invisible, not standard
        {"/F 4 /Subtype /Foo", {false, true, false, false}},
        {"/F 5 /Subtype /Square", {false, true, false, false}},            // Invisible, standard
        {"/F 5 /Subtype /RichMedia", {false, true, false, false}},
        {"/F 5", {false, false, false, false}},                            // absent subtype: not standard
        {"/F 4", {false, true, false, false}},
        {"/F 5 /Subtype (Square)", {false, false, false, false}},          // not a Name
        {"/F 260 /Subtype /Widget", {true, true, true, true}},             // low eight bits: 4
        {"/F -4 /Subtype /Widget", {true, true, true, true}},              // 0xFC: Print, not Hidden
        {"/F 9223372036854775808.0 /Subtype /Widget", {false, false, false, false}},  // i64 max: Hidden
        {"/F (4) /Subtype /Widget", {false, false, false, false}},
        {"/F 4 /Subtype 40 0 R", {true, true, true, true}},                // resolved to /Widget
        {"/F 40 0 R /Subtype /Widget", {false, false, false, false}},      // /F is read as given
    };
    for (const Row& row : rows) {
        Fixture f;
        f.annots = {fmt::format("<< {} >>", row.entries)};
        // One row reaches this through /Subtype, which is followed to its target, and another
        // through /F, which is not followed and so gives no flags.
        f.objects[40] = "/Widget";
        const Document doc = open_text(f.build());
        const Dict annot = dict_at(doc, ObjRef{10, 0});
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(prints(doc, annot, kAll[k]), row.expected[k]) << row.entries << " option " << k;
    }
}

TEST(Prints, RealFlagsThatAreNotNumbersCountAsZero) {
    const Document doc = Document::new_empty();
    // Only 4.0 has the Print bit without Hidden. The dictionary is made in code because PDF syntax
    // has no notation for NaN or infinity.
    for (double f : {double(NAN), double(INFINITY), 1e300, -1e300, 4.0}) {
        Dict d;
        d.set("Subtype", Object::name("Widget"));
        d.set("F", Object::real(f));
        // 1e300 counts as the largest integer, whose low bits set Hidden.
        EXPECT_EQ(prints(doc, d, PrintContent::Document), f == 4.0) << f;
    }
    // A missing /F reads as 0, so Print is unset and the annotation stays off the paper.
    EXPECT_EQ(annotation_flags(Dict{}), 0);
}

// ---- page content ----

TEST(PageForm, ContentIsWrappedOnlyWhenThereIsSome) {
    struct Row {
        std::string contents;
        std::map<std::uint32_t, std::string> objects;
        PrintContent option;
        std::string expected;
    };
    // Each decoded stream is followed by a space, so the last token of one can't run into the
    // first token of the next. With "0 0 m 10 10 l S" and "BT " this gives "S BT  ", where one
    // space belongs to the stream and one is added. If no stream yields content, the q and Q lines
    // are left out too.
    const Row rows[] = {
        {"/Contents 4 0 R", {}, PrintContent::Document, "q\n0 0 m 10 10 l S \nQ\n"},
        {"", {}, PrintContent::Document, ""},
        {"/Contents [4 0 R 41 0 R]", {{41, "<< /Length 3 >>\nstream\nBT \nendstream"}}, PrintContent::Document,
         "q\n0 0 m 10 10 l S BT  \nQ\n"},
        // A stream that fails to decode while budget remains is skipped.
        {"/Contents [41 0 R 4 0 R]", {{41, "<< /Length 3 /Filter /NoSuchFilter >>\nstream\nxyz\nendstream"}},
         PrintContent::Document, "q\n0 0 m 10 10 l S \nQ\n"},
        {"/Contents 4 0 R", {}, PrintContent::FormFieldsOnly, ""},
        {"/Contents 42 0 R", {{42, "(not a stream)"}}, PrintContent::Document, ""},
    };
    for (const Row& row : rows) {
        Fixture f;
        f.contents = row.contents;
        f.objects = row.objects;
        Built b = form_of(f, row.option);
        // A page whose content is missing or not a stream still gives a form, just an empty one;
        // it is not an error.
        ASSERT_TRUE(b.form) << b.error;
        EXPECT_EQ(b.content, row.expected) << row.contents;
    }
}

TEST(PageForm, FormFieldsOnlyDrawsWidgetsWithoutThePageContent) {
    Fixture f;
    // The square prints with markups but not with form fields only. Its rectangle starts at the
    // origin and has the size of the appearance box, so its matrix is the identity.
    f.annots = {widget(), "<< /Subtype /Square /F 4 /Rect [0 0 20 10] /AP << /N 21 0 R >> >>"};
    Built b = form_of(f, PrintContent::FormFieldsOnly);
    ASSERT_TRUE(b.form) << b.error;
    EXPECT_EQ(b.content, "q 1 0 0 1 100 100 cm /DVPrA0 Do Q\n");
    Built markups = form_of(f, PrintContent::DocumentAndMarkups);
    EXPECT_EQ(markups.content,
              "q\n0 0 m 10 10 l S \nQ\nq 1 0 0 1 100 100 cm /DVPrA0 Do Q\nq 1 0 0 1 0 0 cm /DVPrA1 Do Q\n");
}

TEST(PageForm, DictionaryKeysInOrder) {
    Fixture f;
    // The /CropBox differs from the fixture's /MediaBox to show which one becomes /BBox. /Matrix
    // is a key the form must not take over from the page.
    f.page_extra = "/CropBox [10 20 300 400] /Group << /S /Transparency /CS /DeviceRGB >> /Matrix [2 0 0 2 0 0]";
    Built b = form_of(f);
    ASSERT_TRUE(b.form) << b.error;
    std::vector<std::string> keys;
    for (const auto& [k, v] : b.dict) keys.push_back(k.str());
    // The exact list also proves that nothing else from the page dictionary, such as /Matrix or
    // /CropBox, gets through.
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "BBox", "Resources", "Group", "Filter"}));
    EXPECT_TRUE(b.dict.get("Type")->is_name("XObject"));
    EXPECT_TRUE(b.dict.get("Subtype")->is_name("Form"));
    const Array& box = *b.dict.get("BBox")->as_array();
    ASSERT_EQ(box.size(), 4u);
    // The crop box is written with integers, yet the form's box holds Real numbers, so its entries
    // are compared through as_f64.
    EXPECT_EQ(box[0].kind(), Object::Kind::Real);
    EXPECT_EQ(*box[0].as_f64(), 10);
    EXPECT_EQ(*box[3].as_f64(), 400);
    EXPECT_EQ(b.dict.get("Group")->as_dict()->name("S"), "Transparency");
    // The page's resources shared by reference when nothing is added.
    EXPECT_EQ(b.dict.get("Resources")->as_ref(), (ObjRef{5, 0}));
    // Without /Group on the page the form must have no such key at all, rather than an empty or
    // null one.
    Fixture plain;
    plain.resources = "";
    EXPECT_FALSE(form_of(plain).dict.contains("Group"));
}

TEST(PageForm, PageIndexOutOfRange) {
    Document doc = open_text(Fixture{}.build());
    const auto pages = dovel_model::pages(doc);
    AppearanceCache cache;
    // The index counts from 0 and the message from 1, so index 1 in a document of one page is
    // reported as page 2.
    auto r = page_form(doc, pages, 1, PrintContent::Document, cache);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "there is no page 2");
}

// ---- decode allowances ----

std::string deflated(std::size_t zeros) {
    // The bytes are spaces, which are white space in a content stream, so the decoded result adds
    // no operators.
    std::string raw(zeros, ' ');
    // compressBound gives the largest size the output could need. compress2 then stores the real
    // length in size, and the resize cuts the string to it.
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
    out.resize(size);
    return out;
}

TEST(PageForm, ContentPastTheAllowanceFailsOnlyWhenAStreamFailed) {
    Fixture f;
    f.contents = "/Contents [41 0 R 4 0 R]";
    // 1000 bytes decoded but far fewer than 100 stored, so the allowances below can tell decoded
    // size from stored size.
    const std::string z = deflated(1000);
    f.objects[41] = fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream", z.size(), z);
    {
        // 100 is less than the 1000 bytes that object 41 decodes to. The stream fails and leaves
        // nothing of the allowance, which is what turns a skipped stream into an error for the
        // whole page.
        ContentAllowance a{100};
        Built b = form_of(open_text(f.build()), PrintContent::Document, nullptr, &a);
        EXPECT_EQ(b.error, "page 1 has more content than can be printed");
        EXPECT_EQ(a.remaining, 0u);
    }
    {
        // Both streams fit. The allowance falls by their decoded lengths, 1000 for object 41 and
        // 15 for "0 0 m 10 10 l S" in object 4.
        ContentAllowance a{5000};
        Built b = form_of(open_text(f.build()), PrintContent::Document, nullptr, &a);
        ASSERT_TRUE(b.form) << b.error;
        EXPECT_EQ(a.remaining, 5000u - 1000 - 15);
    }
    {
        // Spent exactly by a stream that decoded: nothing failed.
        Fixture g;
        // The remaining amount reaches 0 here as in the first case, so a zero alone must not be
        // taken as failure.
        ContentAllowance a{15};
        Built b = form_of(open_text(g.build()), PrintContent::Document, nullptr, &a);
        ASSERT_TRUE(b.form) << b.error;
        EXPECT_EQ(b.content, "q\n0 0 m 10 10 l S \nQ\n");
    }
}

// ---- appearances ----

TEST(PageForm, AppearancePlacement) {
    struct Row {
        std::string annot;
        std::string page_extra;
        std::string expected;  // the content line, "" for not drawn
    };
    // Print flag without NoRotate, on a subtype that is not turned by itself, so these rows ignore
    // the page's /Rotate.
    const std::string sq = "/Subtype /Square /F 4";
    // The first row uses object 43, whose matrix sends (x, y) to (-y, x), so its 10 by 10 box
    // spans x from -10 to 0. Fitting that to a width of 20 gives scale 2 and shift 100 - 2 * -10 =
    // 120. The second row shows that rectangle corners may come in any order. In the third a 40 by
    // 20 rectangle over a 20 by 10 box gives scale 2 both ways.
    const Row rows[] = {
        // The transformed box from (-10, 0) to (0, 10) mapped onto the rectangle.
        {"<< " + sq + " /Rect [100 100 120 110] /AP << /N 43 0 R >> >>", "", "q 2 0 0 1 120 100 cm /DVPrA0 Do Q\n"},
        {"<< " + sq + " /Rect [120 110 100 100] /AP << /N 21 0 R >> >>", "", "q 1 0 0 1 100 100 cm /DVPrA0 Do Q\n"},
        {"<< " + sq + " /Rect [100 100 140 120] /AP << /N 21 0 R >> >>", "", "q 2 0 0 2 100 100 cm /DVPrA0 Do Q\n"},
        {"<< " + sq + " /Rect [100 100 120] /AP << /N 21 0 R >> >>", "", ""},
        {"<< " + sq + " /Rect [100 100 120 (x)] /AP << /N 21 0 R >> >>", "", ""},
        {"<< " + sq + " /Rect 44 0 R /AP << /N 21 0 R >> >>", "", ""},          // a loop
        {"<< " + sq + " /Rect 46 0 R /AP << /N 21 0 R >> >>", "", "q 1 0 0 1 100 100 cm /DVPrA0 Do Q\n"},
        {"<< " + sq + " /Rect [100 100 120 110] >>", "", ""},
        {"<< " + sq + " /Rect [100 100 120 110] /AP << /D 21 0 R >> >>", "", ""},
        {"<< " + sq + " /Rect [100 100 120 110] /AP << /N << /On 21 0 R >> >> /AS /On >>", "",
         "q 1 0 0 1 100 100 cm /DVPrA0 Do Q\n"},
        {"<< " + sq + " /Rect [100 100 120 110] /AP << /N << /On 21 0 R >> >> /AS /Off >>", "", ""},
        {"<< " + sq + " /Rect [100 100 120 110] /AP << /N << /On 21 0 R >> >> >>", "", ""},
        {"<< " + sq + " /Rect [100 100 120 110] /AP << /N << /On << /BBox [0 0 20 10] >> >> >> /AS /On >>", "", ""},  // direct state
        {"<< " + sq + " /Rect [100 100 120 110] /AP << /N 45 0 R >> >>", "", ""},  // degenerate box
        {"<< " + sq + " /Rect [100 100 120 110] /AP << /N 48 0 R >> >>", "", ""},  // no /BBox
        // NoRotate: the Text subtype or flag 16, turned about the upper-left corner.
        {"<< /Subtype /Text /F 4 /Rect [100 100 120 110] /AP << /N 21 0 R >> >>", "/Rotate 90",
         "q 0 1 -1 0 110 110 cm /DVPrA0 Do Q\n"},
        {"<< /Subtype /Text /F 4 /Rect [100 100 120 110] /AP << /N 21 0 R >> >>", "/Rotate 180",
         "q -1 0 0 -1 100 120 cm /DVPrA0 Do Q\n"},
        {"<< /Subtype /Text /F 4 /Rect [100 100 120 110] /AP << /N 21 0 R >> >>", "/Rotate 270",
         "q 0 -1 1 0 90 110 cm /DVPrA0 Do Q\n"},
        {"<< /Subtype /Text /F 4 /Rect [100 100 120 110] /AP << /N 21 0 R >> >>", "/Rotate 0",
         "q 1 0 0 1 100 100 cm /DVPrA0 Do Q\n"},
        {"<< " + sq + " /Rect [100 100 120 110] /AP << /N 21 0 R >> >>", "/Rotate 90",
         "q 1 0 0 1 100 100 cm /DVPrA0 Do Q\n"},
        {"<< /Subtype /Square /F 20 /Rect [100 100 120 110] /AP << /N 21 0 R >> >>", "/Rotate 90",
         "q 0 1 -1 0 110 110 cm /DVPrA0 Do Q\n"},
        {"<< /Subtype 49 0 R /F 4 /Rect [100 100 120 110] /AP << /N 21 0 R >> >>", "/Rotate -270",
         "q 0 1 -1 0 110 110 cm /DVPrA0 Do Q\n"},
    };
    for (const Row& row : rows) {
        Fixture f;
        f.annots = {row.annot};
        // With /Rotate 90 a NoRotate annotation is placed at 100 100 and then turned about its
        // upper-left corner (100, 110). A point (x, y) of the appearance ends at (110 - y, 110 +
        // x), which is the matrix 0 1 -1 0 110 110. /Rotate -270 is the same turn as 90.
        f.page_extra = row.page_extra;
        f.objects[43] = "<< /Length 0 /Subtype /Form /BBox [0 0 10 10] /Matrix [0 1 -1 0 0 0] >>\nstream\n\nendstream";
        // Refers to itself, so following it never reaches an array.
        f.objects[44] = "44 0 R";
        // The box has no width, so no scale could map it onto the rectangle.
        f.objects[45] = "<< /Length 0 /Subtype /Form /BBox [0 0 0 10] >>\nstream\n\nendstream";
        // The last number is a reference to object 50, which holds 110, so the entries of a
        // rectangle are resolved one by one.
        f.objects[46] = "[100 100 120 50 0 R]";
        f.objects[47] = "<< /Subtype /Form /BBox [0 0 20 10] >>";
        f.objects[48] = "<< /Length 0 /Subtype /Form >>\nstream\n\nendstream";
        f.objects[49] = "/Text";
        f.objects[50] = "110";
        // This option prints Square and Text annotations, so a row without a content line failed
        // on its appearance or rectangle and not on its subtype.
        Built b = form_of(f, PrintContent::DocumentAndMarkups);
        ASSERT_TRUE(b.form) << b.error << " " << row.annot;
        // The page content is expected in each row, so an annotation that can't be drawn must not
        // take the page down with it.
        EXPECT_EQ(b.content, "q\n0 0 m 10 10 l S \nQ\n" + row.expected) << row.annot << " " << row.page_extra;
    }
}

TEST(PageForm, AppearanceNumbersMadeInCode) {
    // An /N stream given directly is not drawn.
    {
        Dict d = widget_dict();
        Dict ap;
        // In a PDF file a stream has to be an indirect object, so this case can be made only in
        // code. The reference that the copy cache and the resources need is missing here.
        ap.set("N", Object(Stream::from_raw(Dict{}, {})));
        d.set("AP", Object(std::move(ap)));
        EXPECT_EQ(form_of(with_annotation(d), PrintContent::FormFieldsOnly).content, "");
    }
    // A NaN box is skipped; an ordinary placement's numbers go unexamined.
    {
        Fixture f;
        Document doc = with_annotation(widget_dict(), f);
        // Starts from the dictionary of object 21, so /Subtype /Form stays and the box is the only
        // reason for skipping the appearance.
        Dict ap = dict_at(doc, ObjRef{21, 0});
        Array box{Object::real(NAN), Object::real(NAN), Object::real(NAN), Object::real(NAN)};
        ap.set("BBox", Object(std::move(box)));
        doc.set(21, 0, Object(Stream::from_raw(ap, {})));
        EXPECT_EQ(form_of(doc, PrintContent::FormFieldsOnly).content, "");
    }
    {
        Dict d = widget_dict();
        // The width, 2e308, is beyond the largest double of about 1.8e308 and becomes infinite,
        // and so does the horizontal scale. Height and vertical shift stay ordinary and are
        // written as 1 and 100.
        Array rect{Object::real(-1e308), Object::integer(100), Object::real(1e308), Object::integer(110)};
        d.set("Rect", Object(rect));
        Built b = form_of(with_annotation(d), PrintContent::FormFieldsOnly);
        ASSERT_TRUE(b.form) << b.error;
        EXPECT_EQ(b.content, "q 0 0 0 1 0 100 cm /DVPrA0 Do Q\n");  // infinite numbers written as 0
        // 20 is Print plus NoRotate. The placement numbers are now examined, and the same
        // rectangle makes the whole page fail, although this page has no /Rotate.
        d.set("F", Object::integer(20));
        EXPECT_EQ(form_of(with_annotation(d), PrintContent::FormFieldsOnly).error,
                  "page 1 has a non-finite NoRotate annotation placement");
    }
}

TEST(PageForm, AppearancesWithoutSubtypeAreCopiedOncePerImposition) {
    Fixture f;
    // Two widgets share the appearance without /Subtype and one uses the appearance that has it,
    // so one cache entry is expected and not three.
    f.annots = {widget("", "20 0 R"), widget("", "20 0 R"), widget("", "21 0 R")};
    Document doc = open_text(f.build());
    AppearanceCache cache;
    Built b = form_of(doc, PrintContent::Document, &cache);
    ASSERT_TRUE(b.form) << b.error;
    ASSERT_EQ(cache.size(), 1u);
    // The cache maps the original reference to that of its copy. Object 21 has no entry because it
    // can be used as it is.
    const ObjRef copy = cache.at(ObjRef{20, 0});
    const Dict xobjects = *dict_at(b.doc, *b.dict.get("Resources")).get("XObject")->as_dict();
    EXPECT_EQ(xobjects.get("DVPrA0")->as_ref(), copy);
    EXPECT_EQ(xobjects.get("DVPrA1")->as_ref(), copy);
    EXPECT_EQ(xobjects.get("DVPrA2")->as_ref(), (ObjRef{21, 0}));
    const Dict copied = dict_at(b.doc, copy);
    EXPECT_TRUE(copied.get("Subtype")->is_name("Form"));
    // The copy gains /Subtype /Form but keeps the drawing data of the original.
    EXPECT_EQ(stream_text(b.doc, copy), "0 0 20 10 re f");
    // A second form of the same imposition reuses the copy.
    const auto pages = dovel_model::pages(b.doc);
    // Uses b.doc, because the cached reference names an object that page_form added to that
    // document. The cache is of use only together with the document that holds the copies.
    auto again = page_form(b.doc, pages, 0, PrintContent::Document, cache);
    ASSERT_TRUE(again);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(dict_at(b.doc, *dict_at(b.doc, *again).get("Resources")).get("XObject")->as_dict()->get("DVPrA0")->as_ref(),
              copy);
}

// ---- resources ----

TEST(PageForm, ResourcesOfTheForm) {
    {
        Fixture f;
        f.annots = {widget()};
        Built b = form_of(f);
        // Adding an appearance turns the page's shared reference into a direct dictionary on the
        // form. The page's own entries, here Im0, must come along, or its content would lose them.
        const Object* res = b.dict.get("Resources");
        ASSERT_TRUE(res && res->as_dict());
        const Dict& x = *res->as_dict()->get("XObject")->as_dict();
        EXPECT_EQ(x.get("Im0")->as_ref(), (ObjRef{6, 0}));
        EXPECT_EQ(x.get("DVPrA0")->as_ref(), (ObjRef{21, 0}));
    }
    {
        // A taken name is passed over.
        Fixture f;
        f.annots = {widget()};
        // Replaces the fixture's object 5 with one where DVPrA0 is already used by the page.
        // Reusing that name would make the page content draw the annotation instead, so the next
        // number is taken.
        f.objects[5] = "<< /XObject << /DVPrA0 6 0 R /Font << >> >> >>";
        Built b = form_of(f);
        EXPECT_EQ(b.content, "q\n0 0 m 10 10 l S \nQ\nq 1 0 0 1 100 100 cm /DVPrA1 Do Q\n");
    }
    {
        // Annotations that don't print keep the page's own reference.
        Fixture f;
        f.annots = {"<< /Subtype /Square /F 4 /Rect [0 0 1 1] /AP << /N 21 0 R >> >>"};
        EXPECT_EQ(form_of(f).dict.get("Resources")->as_ref(), (ObjRef{5, 0}));
    }
    {
        // No page resources: a direct dictionary holding only the appearance.
        Fixture f;
        f.resources = "";
        f.annots = {widget()};
        Built b = form_of(f);
        const Dict& res = *b.dict.get("Resources")->as_dict();
        EXPECT_EQ(res.size(), 1u);
        EXPECT_TRUE(res.get("XObject")->as_dict()->contains("DVPrA0"));
        // With neither resources nor annotations the form still gets a /Resources entry, an empty
        // direct dictionary.
        f.annots.clear();
        const Object* empty = form_of(f).dict.get("Resources");
        ASSERT_TRUE(empty && empty->as_dict());
        EXPECT_TRUE(empty->as_dict()->empty());
    }
}

// ---- layers ----

struct LayerRow {
    std::vector<std::string> oc;  // /OC entries of printed widgets
    std::map<std::uint32_t, std::string> objects;
    std::string resources = "/Resources 5 0 R";
    // If this is not empty, page_form must fail with exactly this text and the rest of the row is
    // not checked.
    std::string expect_error;
    // Empty means that the form has no /Properties and no BDC operator, not merely that nothing
    // was added.
    std::vector<std::pair<std::string, std::uint32_t>> expect_properties;  // name → object number
};

// Fills objects so that first leads to first + 1 and so on, with end in the last one, and returns
// a reference to first. Resolving it follows count references: chain(100, 3) goes through 100, 101
// and 102. count must be at least 1.
std::string chain(std::uint32_t first, std::uint32_t count, std::map<std::uint32_t, std::string>& objects,
                  const std::string& end) {
    for (std::uint32_t k = 0; k + 1 < count; ++k) objects[first + k] = fmt::format("{} 0 R", first + k + 1);
    objects[first + count - 1] = end;
    return fmt::format("{} 0 R", first);
}

TEST(PageForm, AnnotationLayers) {
    std::vector<LayerRow> rows;
    // Two annotations in the same layer each get a name of their own, though both names lead to
    // object 30.
    rows.push_back({{"/OC 30 0 R", "/OC 30 0 R"}, {}, "/Resources 5 0 R", "", {{"DVPrOC0", 30}, {"DVPrOC1", 30}}});
    // The page already uses DVPrOC0, so the new name is DVPrOC1, and the page's entries stay first
    // in their order.
    rows.push_back({{"/OC 30 0 R"},
                    {{5, "<< /Properties << /DVPrOC0 30 0 R /MC0 30 0 R >> >>"}},
                    "/Resources 5 0 R",
                    "",
                    {{"DVPrOC0", 30}, {"MC0", 30}, {"DVPrOC1", 30}}});
    // A null /OC counts as no entry, so the annotation is drawn without layer operators.
    rows.push_back({{"/OC null"}, {}, "/Resources 5 0 R", "", {}});
    rows.push_back({{"/OC 61 0 R"}, {{61, "<< /Type /OCMD /OCGs [30 0 R] >>"}}, "/Resources 5 0 R", "",
                    {{"DVPrOC0", 61}}});
    // A group is identified by its reference, so one given directly is refused. A direct OCMD is
    // accepted, as DirectOcmdIsAddedAsAnObject shows.
    rows.push_back({{"/OC << /Type /OCG /Name (x) >>"}, {}, "/Resources 5 0 R",
                    "an annotation's optional-content group must be indirect", {}});
    rows.push_back({{"/OC << /Name (x) >>"}, {}, "/Resources 5 0 R",
                    "an annotation's optional-content dictionary must have Type OCG or OCMD", {}});
    rows.push_back({{"/OC << /Type /Layer >>"}, {}, "/Resources 5 0 R",
                    "an annotation's optional-content dictionary must have Type OCG or OCMD", {}});
    // A stream is refused even though its dictionary has the right /Type.
    rows.push_back({{"/OC 62 0 R"}, {{62, "<< /Length 0 /Type /OCG >>\nstream\n\nendstream"}}, "/Resources 5 0 R",
                    "an annotation's optional-content entry is not an OCG or OCMD dictionary", {}});
    rows.push_back({{"/OC 7"}, {}, "/Resources 5 0 R",
                    "an annotation's optional-content entry is not an OCG or OCMD dictionary", {}});
    rows.push_back({{"/OC 63 0 R"}, {{63, "64 0 R"}, {64, "63 0 R"}}, "/Resources 5 0 R",
                    "an optional-content resource has a cyclic reference or more than 64 references", {}});
    // From here on the fault lies in the page's own resources, which the prefix "cannot preserve
    // annotation layers" tells apart from a bad /OC entry.
    rows.push_back({{"/OC 30 0 R"}, {}, "/Resources 7", "cannot preserve annotation layers: page Resources is not a dictionary",
                    {}});
    rows.push_back({{"/OC 30 0 R"}, {{65, "66 0 R"}, {66, "65 0 R"}}, "/Resources 65 0 R",
                    "cannot preserve annotation layers: an optional-content resource has a cyclic reference or more "
                    "than 64 references",
                    {}});
    rows.push_back({{"/OC 30 0 R"}, {{5, "<< /Properties 3 >>"}}, "/Resources 5 0 R",
                    "cannot preserve annotation layers: page Properties is not a dictionary", {}});
    rows.push_back({{"/OC 30 0 R"}, {{5, "<< /Properties null >>"}}, "/Resources 5 0 R", "", {{"DVPrOC0", 30}}});
    {
        // 64 references followed pass, 65 do not.
        LayerRow ok{{}, {}, "/Resources 5 0 R", "", {{"DVPrOC0", 163}}};
        // Objects 100 to 163. The property must name 163, the last reference of the chain, and not
        // 100, where /OC points.
        ok.oc = {"/OC " + chain(100, 64, ok.objects, "<< /Type /OCG >>")};
        rows.push_back(ok);
        LayerRow over{{}, {}, "/Resources 5 0 R",
                      "an optional-content resource has a cyclic reference or more than 64 references", {}};
        over.oc = {"/OC " + chain(200, 65, over.objects, "<< /Type /OCG >>")};
        rows.push_back(over);
        LayerRow type{{}, {}, "/Resources 5 0 R", "", {{"DVPrOC0", 300}}};
        type.oc = {"/OC 300 0 R"};
        // /Type may itself be a reference and is resolved before it is compared.
        type.objects[300] = "<< /Type 301 0 R >>";
        type.objects[301] = "/OCMD";
        rows.push_back(type);
    }
    for (const LayerRow& row : rows) {
        Fixture f;
        for (const auto& oc : row.oc) f.annots.push_back(widget(oc));
        f.objects = row.objects;
        f.resources = row.resources;
        Built b = form_of(f);
        const std::string label = row.oc.empty() ? "" : row.oc[0];
        if (!row.expect_error.empty()) {
            EXPECT_EQ(b.error, row.expect_error) << label;
            continue;
        }
        ASSERT_TRUE(b.form) << b.error << " " << label;
        const Object* res = b.dict.get("Resources");
        const Dict resources = res ? dict_at(b.doc, *res) : Dict{};
        const Object* props = resources.get("Properties");
        if (row.expect_properties.empty()) {
            EXPECT_FALSE(props) << label;
            EXPECT_EQ(b.content.find("BDC"), std::string::npos) << label;
            continue;
        }
        ASSERT_TRUE(props && props->as_dict()) << label;
        std::vector<std::pair<std::string, std::uint32_t>> got;
        // An entry that is not a reference is recorded as 0, which no expected row contains, so it
        // shows up as a mismatch.
        for (const auto& [k, v] : *props->as_dict()) got.push_back({k.str(), v.as_ref() ? v.as_ref()->num : 0});
        EXPECT_EQ(got, row.expect_properties) << label;
        // A name in /Properties has no effect unless the content uses it, so both sides are
        // checked.
        EXPECT_NE(b.content.find("/OC /DVPrOC"), std::string::npos) << label;
    }
}

TEST(PageForm, LayerLinesAroundTheAppearance) {
    Fixture f;
    f.annots = {widget("/OC 30 0 R"), widget("/OC 30 0 R")};
    Built b = form_of(f, PrintContent::FormFieldsOnly);
    // Marked content opens before q and closes after Q, so the two operator pairs nest and each
    // appearance belongs to exactly one layer.
    EXPECT_EQ(b.content,
              "/OC /DVPrOC0 BDC\nq 1 0 0 1 100 100 cm /DVPrA0 Do Q\nEMC\n"
              "/OC /DVPrOC1 BDC\nq 1 0 0 1 100 100 cm /DVPrA1 Do Q\nEMC\n");
}

TEST(PageForm, DirectOcmdIsAddedAsAnObject) {
    Fixture f;
    f.annots = {widget("/OC << /Type /OCMD /OCGs [30 0 R] /P /AnyOn >>")};
    Built b = form_of(f);
    ASSERT_TRUE(b.form) << b.error;
    const Dict props = *b.dict.get("Resources")->as_dict()->get("Properties")->as_dict();
    auto ref = props.get("DVPrOC0")->as_ref();
    ASSERT_TRUE(ref);
    // 30 is the highest object number in this fixture, so a larger one shows that the dictionary
    // became a new object.
    EXPECT_GT(ref->num, 30u);
    EXPECT_EQ(dict_at(b.doc, *ref).name("Type"), "OCMD");
    // /P must survive as well: without it the membership rule could change which layers make the
    // annotation visible.
    EXPECT_EQ(dict_at(b.doc, *ref).name("P"), "AnyOn");
}

// ---- reference walks ----

TEST(ReferenceWalks, StrictAndLenient) {
    Fixture f;
    std::map<std::uint32_t, std::string> objects;
    // Only the filled map matters here; the walk below starts at object 100 directly.
    chain(100, 3, objects, "<< /Type /OCG >>");
    objects[110] = "111 0 R";
    objects[111] = "110 0 R";
    f.objects = objects;
    const Document doc = open_text(f.build());
    auto strict = optional_object(doc, Object(ObjRef{100, 0}));
    ASSERT_TRUE(strict);
    // The reference reported is the last one followed, 102, next to the object found there.
    EXPECT_EQ(strict->reference, (ObjRef{102, 0}));
    EXPECT_EQ(strict->object.as_dict()->name("Type"), "OCG");
    auto direct = optional_object(doc, Object::integer(3));
    ASSERT_TRUE(direct);
    // A value given directly has no reference, which is how it differs from one reached through an
    // object number.
    EXPECT_FALSE(direct->reference);
    EXPECT_FALSE(optional_object(doc, Object(ObjRef{110, 0})));
    EXPECT_FALSE(annotation_value(doc, Object(ObjRef{110, 0})));
    // No object 999 exists. PDF treats such a reference as null, so this succeeds with a null
    // value, while the loop above is a failure.
    auto missing = annotation_value(doc, Object(ObjRef{999, 0}));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->is_null());
}

// ---- keep_printed ----

TEST(KeepPrinted, FiltersEveryPage) {
    // Built by hand because Fixture has a single page. The three pages cover an /Annots reference
    // to an array, one to something else, and no /Annots at all.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /Annots 9 0 R /Contents 8 0 R >>");
    b.object(4, "<< /Type /Page /Parent 2 0 R /Annots 12 0 R /Contents 8 0 R >>");
    b.object(5, "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>");
    b.stream(8, "", "0 0 m 1 1 l S");
    // Mixes references with a direct dictionary, since both forms must be filtered and kept in
    // their order.
    b.object(9, "[10 0 R 11 0 R << /Subtype /Widget /F 4 >> 13 0 R]");
    b.object(10, "<< /Subtype /Square /F 4 >>");
    b.object(11, "<< /Subtype /Widget /F 4 >>");
    b.object(12, "(not an array)");
    b.object(13, "<< /Subtype /Popup /F 4 >>");
    for (PrintContent option : {PrintContent::Document, PrintContent::DocumentAndMarkups, PrintContent::FormFieldsOnly}) {
        // keep_printed changes the document in place, so each option starts from a freshly parsed
        // one.
        Document doc = open_text(b.build());
        keep_printed(doc, option);
        const Dict p1 = dict_at(doc, ObjRef{3, 0}), p2 = dict_at(doc, ObjRef{4, 0}), p3 = dict_at(doc, ObjRef{5, 0});
        // Read without following a reference: the page must now hold the filtered array itself,
        // not the old link to object 9.
        const Array* kept = p1.get("Annots")->as_array();
        ASSERT_TRUE(kept);
        std::vector<std::string> got;
        for (const Object& o : *kept) got.push_back(o.as_ref() ? o.as_ref()->display() : "direct");
        // The square, 10, stays only with markups. The popup, 13, is dropped under each option
        // tried here although its Print flag is set.
        if (option == PrintContent::DocumentAndMarkups)
            EXPECT_EQ(got, (std::vector<std::string>{"10 0 R", "11 0 R", "direct"}));
        else
            EXPECT_EQ(got, (std::vector<std::string>{"11 0 R", "direct"}));
        ASSERT_TRUE(p2.get("Annots")->as_array());
        // An /Annots that is not an array is replaced by an empty one, while a page without the
        // key does not gain it.
        EXPECT_TRUE(p2.get("Annots")->as_array()->empty());
        EXPECT_FALSE(p3.contains("Annots"));
        // With form fields only the page content must not print, so /Contents is removed, also
        // from the page that has no annotations.
        const bool dropped = option == PrintContent::FormFieldsOnly;
        EXPECT_EQ(!p1.contains("Contents"), dropped);
        EXPECT_EQ(!p3.contains("Contents"), dropped);
    }
}

}  // namespace
}  // namespace dovel_print::page_form_tests
