// Status layers placed into the layered appearances of signed widgets.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/incremental.h"
#include "sign/pdf.h"
#include "sign/status_layers.h"
#include "sign/status_layers_fixture.h"
#include "testing/pdf_builder.h"

namespace status_layers_test {

namespace sl = dovel_sign::status_layers;
namespace fx = dovel_sign::testing::layered;
using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_sign::pdf::SignatureInfo;
using dovel_sign::pdf::types::Status;
using dovel_testing::PdfBuilder;

// Runs show_status_layers on built documents and checks what it writes for a list of signature
// verdicts and what it leaves alone. The helpers follow the chain a viewer would take, from the
// widget's /AP to the appearance, to the form drawn as /FRM and to its layers, always reading the
// document as it stands after the edit. Changes are expected as new objects with the widget
// pointed at them, so the counts of modified objects show both that old objects stay as they were
// and that copies are shared. The list is also an output: verdict_shown reports per signature
// whether its verdict was placed.
Document open_built(const PdfBuilder& b) {
    const std::string file = b.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()));
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

// Sets the four members these tests depend on and leaves the rest at their defaults. By default
// the entry is a signed, ordinary signature, the kind that can be given a status.
SignatureInfo sig(std::string field, Status verdict, bool is_signed = true, bool timestamp = false) {
    SignatureInfo s;
    s.field = std::move(field);
    s.verdict = verdict;
    s.signed_ = is_signed;
    s.doc_timestamp = timestamp;
    return s;
}

// Goes through the document's current objects, so the same call gives 20 before an edit and the
// number of the copy after it.
std::optional<ObjRef> normal_of(const Document& doc, std::uint32_t widget) {
    auto d = doc.dict(Object::reference(widget, 0));
    if (!d) return std::nullopt;
    return sl::appearance(doc, *d);
}

// Takes a stream's reference and looks in the XObject resources of that stream's dictionary. The
// result is the stored reference, not its target, so tests can compare object identity.
std::optional<ObjRef> xobject_ref(const Document& doc, ObjRef stream, std::string_view name) {
    auto d = doc.dict(Object(stream));
    if (!d) return std::nullopt;
    auto x = sl::xobjects(doc, *d);
    if (!x) return std::nullopt;
    return x->reference(name);
}

// Failures come back as marker texts instead of empty strings. A test that expects an empty layer
// therefore fails when the layer is missing or unreadable, and the marker shows up in its message.
std::string content_of(const Document& doc, std::optional<ObjRef> ref) {
    if (!ref) return "<none>";
    auto o = doc.get(ref->num, ref->generation);
    const auto* s = o->as_stream();
    if (!s) return "<not a stream>";
    auto bytes = s->decoded();
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<undecodable>";
}

// The layer `name` of the form the widget's appearance draws now.
std::string layer_text(const Document& doc, std::uint32_t widget, std::string_view name) {
    // Relies on the form being drawn under the name FRM, as in the fixture and its variants here.
    auto n = normal_of(doc, widget);
    if (!n) return "<no appearance>";
    auto form = xobject_ref(doc, *n, "FRM");
    if (!form) return "<no form>";
    return content_of(doc, xobject_ref(doc, *form, name));
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(StatusLayers, ValidUnknownInvalid) {
    struct Case {
        Status verdict;
        std::string_view n1, n3, n4;
    };
    // An empty n1 or n3 means that the new layer must have no content. Valid and Unknown draw
    // their icon in n1 and Invalid draws it in n3, so the icon left from another verdict cannot
    // show as well.
    const Case cases[] = {
        {Status::Valid, "16 9 m 10.5 14.5 l 8 12 l S", "", "(Signature valid) Tj"},
        {Status::Unknown, "12 17 m 12.01 17 l S", "", "(Validity unknown) Tj"},
        {Status::Invalid, "", "15 9 m 9 15 l S", "(Signature invalid) Tj"},
    };
    for (const auto& c : cases) {
        Document doc = open_built(fx::document());
        // Taken before the edit: new objects get numbers from here on, so a normal appearance
        // numbered at least this high is a copy and not object 20.
        const std::uint32_t before = doc.next_num;
        std::vector<SignatureInfo> list{sig("Sig1", c.verdict)};
        EXPECT_TRUE(sl::show_status_layers(doc, list, {}));
        EXPECT_TRUE(list[0].verdict_shown);
        const auto n = normal_of(doc, 5);
        ASSERT_TRUE(n);
        EXPECT_GE(n->num, before);
        const std::string n1 = layer_text(doc, 5, "n1");
        const std::string n3 = layer_text(doc, 5, "n3");
        EXPECT_TRUE(c.n1.empty() ? n1.empty() : has(n1, c.n1)) << n1;
        EXPECT_TRUE(c.n3.empty() ? n3.empty() : has(n3, c.n3)) << n3;
        EXPECT_TRUE(has(layer_text(doc, 5, "n4"), c.n4));
        // n0 and n2 are the objects they were; the old objects are untouched.
        auto form = xobject_ref(doc, *n, "FRM");
        // The copied form still refers to the old n0 and n2, which do not depend on the verdict
        // and need no copies.
        EXPECT_EQ(xobject_ref(doc, *form, "n0"), (ObjRef{22, 0}));
        EXPECT_EQ(xobject_ref(doc, *form, "n2"), (ObjRef{24, 0}));
        EXPECT_EQ(content_of(doc, ObjRef{23, 0}), "% unknown");
        EXPECT_EQ(xobject_ref(doc, ObjRef{21, 0}, "n1"), (ObjRef{23, 0}));
        // Form and appearance keep their bytes.
        EXPECT_EQ(content_of(doc, form), fx::kFormContent);
        EXPECT_EQ(content_of(doc, n), "q /FRM Do Q");
        // Exactly: the appearance, the form, three layers and the widget.
        EXPECT_EQ(doc.modified_objects().size(), 6u);
    }
}

TEST(StatusLayers, NewLayerDictionaries) {
    // Gives n1 entries that need different treatment: a box held by reference, a matrix and
    // optional content to carry over, resources that the new icon does not use, and a /Name that
    // is dropped.
    PdfBuilder b = fx::document();
    b.stream(23, "/Type /XObject /Subtype /Form /BBox 41 0 R /Matrix [1 0 0 1 5 5] /OC 30 0 R /Resources << /Font << >> >> /Name /Keep",
             "% unknown");
    b.object(30, "<< /Type /OCG /Name (Status) >>");
    b.object(41, "[0 0 80 80]");
    Document doc = open_built(b);
    std::vector<SignatureInfo> list{sig("Sig1", Status::Valid)};
    ASSERT_TRUE(sl::show_status_layers(doc, list, {}));
    auto form = xobject_ref(doc, *normal_of(doc, 5), "FRM");
    auto n1 = xobject_ref(doc, *form, "n1");
    auto d = doc.dict(Object(*n1));
    ASSERT_TRUE(d);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *d) keys.emplace_back(k.view());
    // Compares the keys in the order the dictionary yields them, so a changed order fails as well
    // as a missing or extra key.
    EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Subtype", "BBox", "Matrix", "OC", "Resources"}));
    EXPECT_TRUE(d->get("BBox")->as_array());  // resolved
    EXPECT_EQ(d->reference("OC"), (ObjRef{30, 0}));  // as stored
    EXPECT_TRUE(d->get("Resources")->as_dict()->empty());
    // n4's resources hold the caption font under /Cap.
    auto n4 = doc.dict(Object(*xobject_ref(doc, *form, "n4")));
    const auto* font = n4->get("Resources")->as_dict()->get("Font")->as_dict()->get("Cap");
    ASSERT_TRUE(font && font->as_dict());
    // The expected size below follows from Helvetica's widths: "Signature valid" is 6.614 units
    // wide at size 1, and 6.614 x 17.0547 = 112.8, the box width of 120 less 3.6 on each side. The
    // baseline is half the height less 0.36 of the size: 20 - 0.36 x 17.0547 = 13.8603.
    EXPECT_EQ(font->as_dict()->name("BaseFont"), "Helvetica");
    // n4 box 120 x 40: "Signature valid" by its width.
    EXPECT_EQ(content_of(doc, xobject_ref(doc, *form, "n4")),
              "BT\n/Cap 17.0547 Tf\n0 g\n1 0 0 1 3.6 13.8603 Tm\n(Signature valid) Tj\nET\n");
}

TEST(StatusLayers, NothingEligible) {
    for (const bool timestamp : {false, true}) {
        Document doc = open_built(fx::document());
        // The flag fills both is_signed and timestamp, so the two rounds are an unsigned field and
        // a signed document timestamp. Neither is eligible.
        std::vector<SignatureInfo> list{sig("Sig1", Status::Valid, timestamp, timestamp)};
        // Set beforehand so that an entry that was skipped can be told from one that was examined
        // and reset to false.
        list[0].verdict_shown = true;
        EXPECT_FALSE(sl::has_status_layers(doc, list));
        EXPECT_FALSE(sl::show_status_layers(doc, list, {}));
        EXPECT_TRUE(list[0].verdict_shown);  // untouched
        EXPECT_TRUE(doc.modified_objects().empty());
    }
}

// Widgets and forms that keep their appearance.
TEST(StatusLayers, WidgetsKeptTable) {
    // Left open at the end; each case adds its rectangle, flags and appearance and closes the
    // dictionary.
    const std::string widget_head = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /V 6 0 R /P 3 0 R ";
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::string>> objects;
        bool verdict_shown_after;  // starting from true
    };
    // The flag ends false where the field was found but no widget could take the layers. It stays
    // true where the name leads to no single field: two fields share it, none has it, or /Fields
    // is not an array. Flag 34.0 is 32 + 2, no view and hidden together, written as a real. A
    // widget placed directly in /Kids has no object number of its own.
    const std::vector<Case> cases = {
        {"hidden", {{5, widget_head + "/Rect [50 50 250 130] /F 2 /AP << /N 20 0 R >> >>"}}, false},
        {"no view", {{5, widget_head + "/Rect [50 50 250 130] /F 32 /AP << /N 20 0 R >> >>"}}, false},
        {"hidden as a real", {{5, widget_head + "/Rect [50 50 250 130] /F 34.0 /AP << /N 20 0 R >> >>"}}, false},
        {"thin", {{5, widget_head + "/Rect [0 0 0.5 10] /AP << /N 20 0 R >> >>"}}, false},
        {"no rectangle", {{5, widget_head + "/AP << /N 20 0 R >> >>"}}, false},
        {"direct widget in Kids",
         {{5, "<< /FT /Sig /T (Sig1) /V 6 0 R /Kids [<< /Type /Annot /Subtype /Widget /Rect [50 50 250 130] /P 3 0 R /AP << /N 20 0 R >> >>] >>"}},
         false},
        {"two fields of one name",
         {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 7 0 R] /SigFlags 3 >> >>"},
          {7, widget_head + "/Rect [50 50 250 130] /AP << /N 20 0 R >> >>"}},
         true},
        {"widget shared by two fields",
         {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R 9 0 R] /SigFlags 3 >> >>"},
          {8, "<< /FT /Sig /T (Sig1) /V 6 0 R /Kids [5 0 R] >>"},
          {9, "<< /FT /Sig /T (Sig2) /V 6 0 R /Kids [5 0 R] >>"},
          {5, "<< /Type /Annot /Subtype /Widget /Rect [50 50 250 130] /P 3 0 R /AP << /N 20 0 R >> >>"}},
         false},
        {"appearance a direct stream",
         {{5, widget_head + "/Rect [50 50 250 130] /AP << /N << /On 20 0 R >> >> >>"}},
         false},
        {"not layered", {{21, "<< /Subtype /Form >>"}}, false},
        {"layer of zero height", {{25, "<< >>"}}, false},
        {"incomplete field walk", {{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 5 >> >>"}}, true},
        {"no such field", {{5, widget_head.substr(0, widget_head.find("(Sig1)")) + "(Other) /V 6 0 R /Rect [50 50 250 130] /AP << /N 20 0 R >> >>"}}, true},
    };
    for (const auto& c : cases) {
        PdfBuilder b = fx::document();
        for (const auto& [n, body] : c.objects) b.object(n, body);
        // The table's `objects` hold plain bodies, so the "<< >>" given for 25 is replaced here by
        // a stream whose box is 80 wide and 0 high.
        if (std::string(c.what) == "layer of zero height") b.stream(25, "/Subtype /Form /BBox [0 0 80 0]", "");
        Document doc = open_built(b);
        std::vector<SignatureInfo> list{sig("Sig1", Status::Valid)};
        list[0].verdict_shown = true;
        EXPECT_FALSE(sl::show_status_layers(doc, list, {})) << c.what;
        EXPECT_EQ(list[0].verdict_shown, c.verdict_shown_after) << c.what;
        // Refusal must come before any object is written: even a copy that nothing refers to would
        // be counted here.
        EXPECT_TRUE(doc.modified_objects().empty()) << c.what;
    }
}

TEST(StatusLayers, CachesShareCopies) {
    // Two widgets of one field share appearance 20; a second field, with
    // another verdict, has its own appearance 27 drawing the same form 21.
    PdfBuilder b = fx::document();
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 9 0 R] /SigFlags 3 >> >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Annots [7 0 R 8 0 R 10 0 R] >>");
    // Object 5 turns from a merged field and widget into a field alone, with 7 and 8 as its
    // widgets.
    b.object(5, "<< /FT /Sig /T (Sig1) /V 6 0 R /Kids [7 0 R 8 0 R] >>");
    b.object(7, "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [50 50 250 130] /P 3 0 R /AP << /N 20 0 R >> >>");
    b.object(8, "<< /Type /Annot /Subtype /Widget /Parent 5 0 R /Rect [50 10 250 40] /P 3 0 R /AP << /N 20 0 R >> >>");
    b.object(9, "<< /FT /Sig /T (Sig2) /V 6 0 R /Kids [10 0 R] >>");
    b.object(10, "<< /Type /Annot /Subtype /Widget /Parent 9 0 R /Rect [0 150 200 190] /P 3 0 R /AP << /N 27 0 R >> >>");
    b.stream(27, "/Subtype /Form /BBox [0 0 200 80] /Resources << /XObject << /FRM 21 0 R >> >>", "/FRM Do");
    Document doc = open_built(b);
    std::vector<SignatureInfo> list{sig("Sig1", Status::Valid), sig("Sig2", Status::Invalid)};
    ASSERT_TRUE(sl::show_status_layers(doc, list, {}));
    EXPECT_TRUE(list[0].verdict_shown);
    EXPECT_TRUE(list[1].verdict_shown);
    const auto a7 = normal_of(doc, 7), a8 = normal_of(doc, 8), a10 = normal_of(doc, 10);
    // Same appearance and same verdict, so the second widget gets the copy made for the first.
    EXPECT_EQ(a7, a8);
    EXPECT_NE(a7, a10);
    const auto f7 = xobject_ref(doc, *a7, "FRM"), f10 = xobject_ref(doc, *a10, "FRM");
    // Both forms are copied from 21, but their layers differ by verdict, so a copy can be shared
    // only within one verdict.
    EXPECT_NE(f7, f10);
    EXPECT_TRUE(has(content_of(doc, xobject_ref(doc, *f10, "n3")), "15 9 m 9 15 l S"));
    // One appearance and one form per verdict: 2 x (1 + 1 + 3) and 3 widgets.
    EXPECT_EQ(doc.modified_objects().size(), 13u);
    // The copies are still recognised as layered, so the document keeps its answer after the edit.
    EXPECT_TRUE(sl::has_status_layers(doc, list));
}

TEST(StatusLayers, SameVerdictSharesTheForm) {
    PdfBuilder b = fx::document();
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 9 0 R] /SigFlags 3 >> >>");
    b.object(9, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig2) /V 6 0 R /Rect [0 150 200 190] /P 3 0 R /AP << /N 27 0 R >> >>");
    b.stream(27, "/Subtype /Form /BBox [0 0 200 80] /Resources << /XObject << /FRM 21 0 R >> >>", "/FRM Do");
    Document doc = open_built(b);
    std::vector<SignatureInfo> list{sig("Sig1", Status::Unknown), sig("Sig2", Status::Unknown)};
    ASSERT_TRUE(sl::show_status_layers(doc, list, {}));
    EXPECT_EQ(xobject_ref(doc, *normal_of(doc, 5), "FRM"), xobject_ref(doc, *normal_of(doc, 9), "FRM"));
    // Two widgets and two appearances, then one form with its three layers: 8 objects. Separate
    // forms would make it 12.
    EXPECT_EQ(doc.modified_objects().size(), 2u + 2u + 4u);
}

TEST(StatusLayers, AppearanceDictionaryByReference) {
    PdfBuilder b = fx::document();
    b.object(5, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /V 6 0 R /Rect [50 50 250 130] /P 3 0 R /AP 30 0 R >>");
    b.object(30, "<< /N 20 0 R /D 20 0 R >>");
    Document doc = open_built(b);
    std::vector<SignatureInfo> list{sig("Sig1", Status::Valid)};
    ASSERT_TRUE(sl::show_status_layers(doc, list, {}));
    auto widget = doc.dict(Object::reference(5, 0));
    // The widget now holds its /AP directly. Entries other than /N are carried over, hence the
    // check on /D.
    const auto* ap = widget->get("AP");
    ASSERT_TRUE(ap && ap->as_dict());
    EXPECT_EQ(ap->as_dict()->reference("D"), (ObjRef{20, 0}));
    EXPECT_NE(ap->as_dict()->reference("N"), (ObjRef{20, 0}));
    // Object 30 might serve other widgets too, so the change goes into the widget and the old
    // dictionary keeps pointing at 20.
    EXPECT_FALSE(doc.is_edited(30));
    EXPECT_EQ(doc.dict(Object::reference(30, 0))->reference("N"), (ObjRef{20, 0}));
}

TEST(StatusLayers, SharedResourcesStayUnchanged) {
    PdfBuilder b = fx::document();
    b.stream(20, "/Subtype /Form /BBox [0 0 200 80] /Resources 31 0 R", "/FRM Do");
    b.object(31, "<< /XObject << /FRM 21 0 R >> /ProcSet [/PDF] >>");
    // A second user of resources 31. Changing /FRM inside 31 would alter this stream as well,
    // which is why the new appearance must have resources of its own.
    b.stream(32, "/Subtype /Form /BBox [0 0 1 1] /Resources 31 0 R", "");
    Document doc = open_built(b);
    std::vector<SignatureInfo> list{sig("Sig1", Status::Valid)};
    ASSERT_TRUE(sl::show_status_layers(doc, list, {}));
    EXPECT_FALSE(doc.is_edited(31));
    EXPECT_EQ(doc.dict(Object::reference(31, 0))->get("XObject")->as_dict()->reference("FRM"), (ObjRef{21, 0}));
    auto n = doc.dict(Object(*normal_of(doc, 5)));
    const auto* res = n->get("Resources");
    ASSERT_TRUE(res && res->as_dict());  // written directly
    // The direct copy keeps the unrelated entries; what differs from 31 is the reference under
    // /FRM.
    EXPECT_TRUE(res->as_dict()->contains("ProcSet"));
    EXPECT_NE(res->as_dict()->get("XObject")->as_dict()->reference("FRM"), (ObjRef{21, 0}));
}

TEST(StatusLayers, OwnSignatureAppearanceIsNotLayered) {
    // What this program's signing draws: one form, no layers.
    PdfBuilder b = fx::document();
    // The resources hold a font and no /XObject, so there is no drawn form in which to look for
    // layers.
    b.stream(20, "/Type /XObject /Subtype /Form /BBox [0 0 200 80] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
             "BT /F1 10 Tf 5 5 Td (Signed) Tj ET");
    Document doc = open_built(b);
    std::vector<SignatureInfo> list{sig("Sig1", Status::Valid)};
    EXPECT_FALSE(sl::has_status_layers(doc, list));
    EXPECT_FALSE(sl::show_status_layers(doc, list, {}));
    EXPECT_FALSE(list[0].verdict_shown);
}

TEST(StatusLayers, HasStatusLayersIgnoresVerdictsAndChangesNothing) {
    Document doc = open_built(fx::document());
    // One document serves all three rounds, which works because the question does not edit it.
    for (const Status v : {Status::Valid, Status::Unknown, Status::Invalid}) {
        std::vector<SignatureInfo> list{sig("Sig1", v)};
        EXPECT_TRUE(sl::has_status_layers(doc, list));
    }
    EXPECT_FALSE(sl::has_status_layers(doc, std::vector<SignatureInfo>{sig("Other", Status::Valid)}));
    EXPECT_TRUE(doc.modified_objects().empty());
}

TEST(StatusLayers, FieldsIndex) {
    PdfBuilder b = fx::document();
    // Covers a merged field and widget (5), two fields of one name (7 and 8), and a widget, 12,
    // listed by fields 7 and 9.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 7 0 R 8 0 R 9 0 R] /SigFlags 3 >> >>");
    b.object(7, "<< /FT /Sig /T (Twice) /Kids [12 0 R 12 0 R] >>");
    b.object(8, "<< /FT /Sig /T (Twice) >>");
    b.object(9, "<< /FT /Sig /T (Other) /Kids [12 0 R] >>");
    b.object(12, "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] >>");
    Document doc = open_built(b);
    const auto fields = sl::Fields::of(doc);
    EXPECT_EQ(fields.uses.at(5), 1u);
    EXPECT_EQ(fields.uses.at(12), 2u);  // listed twice in one field counts once
    ASSERT_TRUE(fields.widgets("Sig1"));
    EXPECT_EQ(fields.widgets("Sig1")->size(), 1u);
    // Two fields carry this name, so it has no widgets to offer, although by_name below still
    // lists both.
    EXPECT_FALSE(fields.widgets("Twice"));
    // Widget 12 is shared with field 7 and is still returned. Sharing has to be read from `uses`,
    // where a count above 1 marks it.
    EXPECT_TRUE(fields.widgets("Other"));
    EXPECT_FALSE(fields.widgets("None"));
    EXPECT_EQ(fields.by_name.at("Twice").size(), 2u);
}

TEST(StatusLayers, InterIsEmbeddedOnceForAThousandWidgets) {
    // Ten widgets on each of 100 pages, each with an appearance and form of its own, so no layered
    // copies can be shared and just the fonts can be.
    Document doc = open_built(fx::many(100, 1000));
    std::vector<SignatureInfo> list;
    // Cycles through the three verdicts, so each caption is used by more than 300 widgets and a
    // font embedded per widget would show at once in the counts.
    for (int i = 0; i < 1000; ++i) list.push_back(sig("Sig" + std::to_string(i), static_cast<Status>(i % 3)));
    const sl::StatusCaptions cyrillic{"\xD0\x92\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB0",
                                      "\xD0\x9D\xD0\xB5\xD0\xB8\xD0\xB7\xD0\xB2\xD0\xB5\xD1\x81\xD1\x82\xD0\xBD\xD0\xBE",
                                      "\xD0\x9D\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB0"};
    // The test depends on a font installed on the machine. Without it another face would be chosen
    // and the counts below would not apply, so it is skipped, not failed.
    if (sl::choose_face(cyrillic).first.kind != sl::Face::Kind::Inter) GTEST_SKIP() << "fonts-inter is not installed";
    ASSERT_TRUE(sl::show_status_layers(doc, list, cyrillic));
    std::size_t programs = 0, fonts = 0, others = 0;
    for (const std::uint32_t n : doc.modified_objects()) {
        auto o = doc.get(n, 0);
        // A stream is judged by its own dictionary, so streams and plain dictionaries go through
        // the same tests below.
        const Dict* d = o->as_stream() ? &o->as_stream()->dict : o->as_dict();
        if (d && (d->contains("Length1") || d->name("Subtype") == "OpenType" || d->name("Subtype") == "CIDFontType0C")) {
            ++programs;
        } else if (d && d->name("Type") == "Font") {
            ++fonts;
        } else if (!(d && (d->contains("BBox") || d->name("Subtype") == "Widget"))) {
            // Forms and layers are told by /BBox. A font descriptor has /FontBBox instead and
            // lands here, along with the other helpers of a font.
            ++others;
        }
    }
    // Once per verdict: the face's glyphs of each caption go in as a program
    // of their own, with a Type 0 font and its descendant, a descriptor and
    // a Unicode mapping.
    EXPECT_EQ(programs, 3u) << fonts << " " << others;
    // Three verdicts with two font dictionaries each. The limit of 9 below likewise allows three
    // helper objects per verdict.
    EXPECT_EQ(fonts, 6u);
    EXPECT_LE(others, 9u);
    // Per widget: its appearance, form and three layers, and the widget.
    EXPECT_EQ(doc.modified_objects().size() - programs - fonts - others, 6000u);
}

TEST(StatusLayers, WrittenCopyKeepsTheFileUntouched) {
    Document doc = open_built(fx::document());
    // The edit goes to the clone, and the original must report no modified objects afterwards, so
    // the two may not share their record of edits.
    Document copy = doc.clone();
    std::vector<SignatureInfo> list{sig("Sig1", Status::Valid)};
    ASSERT_TRUE(sl::show_status_layers(copy, list, {}));
    EXPECT_TRUE(doc.modified_objects().empty());
    auto written = dovel_cos::writer::write_incremental(copy, {});
    ASSERT_TRUE(written);
    // An incremental update appends to the existing bytes, so the written file has to be longer
    // than the one that was opened.
    EXPECT_GT(written->size(), doc.bytes().size());
}

}  // namespace status_layers_test
