// Recognising layered signature appearances.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "sign/status_layers.h"
#include "sign/status_layers_fixture.h"
#include "testing/pdf_builder.h"

namespace status_layers_recognise_test {

namespace sl = dovel_sign::status_layers;
namespace fx = dovel_sign::testing::layered;
using dovel_cos::document::Document;
using dovel_testing::PdfBuilder;

// Builds small PDFs in memory from the layered fixture, with chosen objects replaced, and checks
// which appearances are recognised as layered and what is read out of them. The tests work
// inwards: the reference under a widget's /AP, the layout reached from appearance 20, the box of a
// single layer, the decision cached per form, and the names a content stream draws. Objects are
// swapped on the builder before opening, because the document is parsed from the built bytes.
Document open_built(const PdfBuilder& b) {
    const std::string file = b.build();
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()));
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

// Starts with an empty cache, so the answer comes from the content of this document. The document
// is gone when this returns, yet FullLayout still reads the form's bytes through the result, so a
// Layout has to keep those bytes alive itself.
std::optional<sl::Layout> recognise_20(const PdfBuilder& b) {
    Document doc = open_built(b);
    sl::RecognitionCache cache;
    return sl::recognise(doc, 20, 0, cache);
}

TEST(StatusLayersRecognise, AppearanceReference) {
    struct Case {
        std::string ap;
        std::optional<std::uint32_t> number;
    };
    // A number is expected where /N is itself a reference. Objects 12 and 31 do not exist in these
    // files and are still returned, which shows that the target is not looked up. A dictionary of
    // states under /N gives none.
    const Case cases[] = {
        {"/AP << /N 20 0 R >>", 20},
        {"/AP 30 0 R", 12},  // a reference to a dictionary holding /N 12 0 R
        {"/AP << /N << /On 20 0 R /Off 20 0 R >> >>", std::nullopt},
        {"/AP << /N 31 0 R >>", 31},  // not resolved here
        {"/AP << /D 20 0 R >>", std::nullopt},
        {"/AP (text)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        PdfBuilder b = fx::document();
        b.object(30, "<< /N 12 0 R >>");
        // Replaces the fixture's widget as a whole, so the empty string stands for a widget with
        // no /AP at all. Object 30 is present in each case but matters to the one that refers to
        // it.
        b.object(5, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Sig1) /Rect [0 0 10 10] " + c.ap + " >>");
        Document doc = open_built(b);
        const auto widget = doc.dict(dovel_cos::object::Object::reference(5, 0));
        ASSERT_TRUE(widget);
        const auto got = sl::appearance(doc, *widget);
        // Comparing optionals checks presence and number at once: a reference where none is
        // expected fails just as a wrong number does.
        EXPECT_EQ(got ? std::optional<std::uint32_t>(got->num) : std::nullopt, c.number) << c.ap;
    }
    // A direct stream under /N gives none.
    Document doc = open_built(fx::document());
    // Built by hand because in a PDF file a stream has to be an indirect object, so the builder's
    // syntax cannot express one directly under /N.
    dovel_cos::object::Dict widget;
    dovel_cos::object::Dict ap;
    ap.set("N", dovel_cos::object::Object(dovel_cos::object::Stream::from_raw({}, {})));
    widget.set("AP", dovel_cos::object::Object(std::move(ap)));
    EXPECT_FALSE(sl::appearance(doc, widget));
}

TEST(StatusLayersRecognise, FullLayout) {
    auto layout = recognise_20(fx::document());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->drawn_name, "FRM");
    EXPECT_EQ(layout->form_ref.num, 21u);
    EXPECT_TRUE(layout->form_xobjects.contains("n0"));
    // The two XObject dictionaries belong to different levels: form_xobjects comes from form 21
    // and names the layers, stream_xobjects comes from appearance 20 and names the form.
    EXPECT_TRUE(layout->stream_xobjects.contains("FRM"));
    EXPECT_EQ(layout->n1.lower, (sl::Point{0, 0}));
    EXPECT_EQ(layout->n1.upper, (sl::Point{80, 80}));
    ASSERT_TRUE(layout->n4);
    EXPECT_EQ(layout->n4->upper, (sl::Point{120, 40}));
    // The fixture stores this stream without a filter, so the stored bytes and the content are the
    // same text.
    EXPECT_EQ(std::string(layout->form.data.view().begin(), layout->form.data.view().end()), fx::kFormContent);
}

// Each case replaces objects of the fixture and expects recognition or not.
TEST(StatusLayersRecognise, Table) {
    // This prefix and ap_dict stop inside the open /XObject dictionary; a case appends its entries
    // and then " >> >>" to close it and /Resources.
    const std::string form_dict = "/Type /XObject /Subtype /Form /BBox [0 0 200 80] /Resources << /XObject << ";
    const std::string layers = "/n0 22 0 R /n1 23 0 R /n2 24 0 R /n3 25 0 R /n4 26 0 R";
    const std::string ap_dict = "/Type /XObject /Subtype /Form /BBox [0 0 200 80] /Resources << /XObject << ";
    // Index 0 is /FRM and the rest are X1 to X16, so the short list draws /FRM with X1 to X15. The
    // XObject lists map /FRM to 22, and the cases add /FRM 21 0 R after them. The sixteen-name
    // case is recognised only if the later of the two entries counts, so the refusal of seventeen
    // is down to the number of names.
    std::string seventeen, sixteen, seventeen_xobjects, sixteen_xobjects;
    for (int i = 0; i < 17; ++i) {
        const std::string name = i == 0 ? "FRM" : "X" + std::to_string(i);
        if (i < 16) {
            sixteen += "/" + name + " Do ";
            sixteen_xobjects += "/" + name + " 22 0 R ";
        }
        seventeen += "/" + name + " Do ";
        seventeen_xobjects += "/" + name + " 22 0 R ";
    }
    // One byte over 1 MiB (1048576) before the drawing operator is even added. The operator is
    // valid, so the size alone is the reason for refusal.
    std::string big(1048577, ' ');
    big += "/FRM Do";
    // `streams` maps an object number to its dictionary entries and content, `objects` to a plain
    // body. An empty body is a marker for a case that is finished after opening. `has_n4` is
    // compared just for layouts that are expected and found.
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::pair<std::string, std::string>>> streams;
        std::vector<std::pair<std::uint32_t, std::string>> objects;
        bool recognised;
        bool has_n4 = true;
    };
    // The form must both draw n1 and n3 and hold them in its resources, while n4 may be absent but
    // must be a form when present. The appearance has to lead to one layered form by one name: a
    // second drawn name is accepted when its form has no layers, as with 22. A layer box 1000000
    // wide passes and one 2000000 wide does not.
    const std::vector<Case> cases = {
        {"as made", {}, {}, true},
        {"without n4",
         {{21, {form_dict + "/n0 22 0 R /n1 23 0 R /n2 24 0 R /n3 25 0 R >> >>", std::string(fx::kFormContent)}}},
         {},
         true,
         false},
        {"n4 an image",
         {{26, {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray "
                "/BBox [0 0 10 10]",
                "x"}}},
         {},
         false},
        {"form draws n1 only", {{21, {form_dict + layers + " >> >>", "/n0 Do /n1 Do /n2 Do"}}}, {}, false},
        {"form draws n3 only", {{21, {form_dict + layers + " >> >>", "/n3 Do"}}}, {}, false},
        {"form lacks n3 in resources",
         {{21, {form_dict + "/n1 23 0 R /n2 24 0 R >> >>", std::string(fx::kFormContent)}}},
         {},
         false},
        {"two layered forms", {{20, {ap_dict + "/FRM 21 0 R /FRM2 27 0 R >> >>", "/FRM Do /FRM2 Do"}}, {27, {form_dict + layers + " >> >>", std::string(fx::kFormContent)}}}, {}, false},
        {"one form under two names", {{20, {ap_dict + "/FRM 21 0 R /FRM2 21 0 R >> >>", "/FRM Do /FRM2 Do"}}}, {}, false},
        {"second name not layered", {{20, {ap_dict + "/FRM 21 0 R /Img 22 0 R >> >>", "/FRM Do /Img Do"}}}, {}, true},
        {"name not drawn", {{20, {ap_dict + "/FRM 21 0 R >> >>", "/Other Do"}}}, {}, false},
        {"form named by a direct stream", {}, {{20, ""}}, false},
        {"form is the appearance itself", {{20, {ap_dict + "/FRM 20 0 R >> >>", "/FRM Do /n1 Do /n3 Do"}}}, {}, false},
        {"seventeen names", {{20, {ap_dict + seventeen_xobjects + "/FRM 21 0 R >> >>", seventeen}}}, {}, false},
        {"sixteen names", {{20, {ap_dict + sixteen_xobjects + "/FRM 21 0 R >> >>", sixteen}}}, {}, true},
        {"one name many times", {{20, {ap_dict + "/FRM 21 0 R >> >>", "/FRM Do /FRM Do /FRM Do /FRM Do"}}}, {}, true},
        {"content over 1 MiB", {{20, {ap_dict + "/FRM 21 0 R >> >>", big}}}, {}, false},
        {"layer box of zero width", {{23, {"/Subtype /Form /BBox [10 10 10 50]", ""}}}, {}, false},
        {"layer box too wide", {{23, {"/Subtype /Form /BBox [0 0 2000000 10]", ""}}}, {}, false},
        {"layer box a million wide", {{23, {"/Subtype /Form /BBox [0 0 1000000 10]", ""}}}, {}, true},
        {"layer box with a name", {{23, {"/Subtype /Form /BBox [0 0 /a 10]", ""}}}, {}, false},
        {"layer box of three numbers", {{23, {"/Subtype /Form /BBox [0 0 10]", ""}}}, {}, false},
        {"layer box by reference", {{23, {"/Subtype /Form /BBox 40 0 R", ""}}}, {{40, "[0 0 20 20]"}}, true},
        {"layer without Form subtype", {{25, {"/Subtype /PS /BBox [0 0 10 10]", ""}}}, {}, false},
        {"layer not a stream", {}, {{23, "<< /Subtype /Form /BBox [0 0 10 10] >>"}}, false},
        {"appearance not a stream", {}, {{20, "<< /Resources << /XObject << /FRM 21 0 R >> >> >>"}}, false},
        {"appearance without XObjects", {{20, {"/Subtype /Form /BBox [0 0 1 1]", "/FRM Do"}}}, {}, false},
        {"flate content that fails", {{20, {ap_dict + "/FRM 21 0 R >> >> /Filter /FlateDecode", "/FRM Do"}}}, {}, false},
    };
    for (const auto& c : cases) {
        PdfBuilder b = fx::document();
        for (const auto& [n, s] : c.streams) b.stream(n, s.first, s.second);
        for (const auto& [n, body] : c.objects) {
            if (body.empty()) {
                // /FRM as a direct stream: built by hand below.
                continue;
            }
            b.object(n, body);
        }
        Document doc = open_built(b);
        // The stream is copied, its /FRM is set to the value of object 21 instead of a reference,
        // and doc.set then puts the copy in place. Until that call the document is unchanged.
        if (std::string(c.what) == "form named by a direct stream") {
            auto ap = doc.get(20, 0);
            auto stream = *ap->as_stream();
            dovel_cos::object::Dict x;
            x.set("FRM", *doc.get(21, 0));
            dovel_cos::object::Dict res;
            res.set("XObject", dovel_cos::object::Object(std::move(x)));
            stream.dict.set("Resources", dovel_cos::object::Object(std::move(res)));
            doc.set(20, 0, dovel_cos::object::Object(std::move(stream)));
        }
        sl::RecognitionCache cache;
        const auto layout = sl::recognise(doc, 20, 0, cache);
        EXPECT_EQ(layout.has_value(), c.recognised) << c.what;
        if (layout && c.recognised) {
            EXPECT_EQ(layout->n4.has_value(), c.has_n4) << c.what;
        }
    }
}

TEST(StatusLayersRecognise, LayerCorners) {
    struct Case {
        std::string box;
        std::optional<std::array<double, 4>> corners;
    };
    // The corners come out sorted whatever order the file uses: [50 40 10 0] gives lower (10, 0)
    // and upper (50, 40). A box with no width or no height gives no layer, and neither does one
    // with five numbers.
    const Case cases[] = {
        {"[50 40 10 0]", std::array<double, 4>{10, 0, 50, 40}},
        {"[0 0 0.5 0.25]", std::array<double, 4>{0, 0, 0.5, 0.25}},
        {"[-10 -20 10 20]", std::array<double, 4>{-10, -20, 10, 20}},
        {"[10 10 10 50]", std::nullopt},
        {"[0 0 10 0]", std::nullopt},
        {"[0 0 2000000 10]", std::nullopt},
        {"[0 0 (a) 10]", std::nullopt},
        {"[0 0 10 10 10]", std::nullopt},
        {"(box)", std::nullopt},
    };
    for (const auto& c : cases) {
        PdfBuilder b = fx::document();
        b.stream(23, "/Subtype /Form /BBox " + c.box, "");
        Document doc = open_built(b);
        const auto ref = dovel_cos::object::Object::reference(23, 0);
        const auto got = sl::layer(doc, &ref);
        // Has to be an ASSERT: the lines below dereference c.corners whenever a layer was found.
        ASSERT_EQ(got.has_value(), c.corners.has_value()) << c.box;
        if (got) {
            EXPECT_EQ(got->lower, (sl::Point{(*c.corners)[0], (*c.corners)[1]})) << c.box;
            EXPECT_EQ(got->upper, (sl::Point{(*c.corners)[2], (*c.corners)[3]})) << c.box;
        }
    }
    Document doc = open_built(fx::document());
    // A null pointer stands for a layer name with no entry, and is answered with no layer.
    EXPECT_FALSE(sl::layer(doc, nullptr));
}

TEST(StatusLayersRecognise, CacheDecidesFormOnce) {
    Document doc = open_built(fx::document());
    sl::RecognitionCache cache;
    ASSERT_TRUE(sl::recognise(doc, 20, 0, cache));
    ASSERT_EQ(cache.size(), 1u);
    // The key is the number of the form, 21, not that of the appearance, 20, so other appearances
    // drawing the same form can reuse the decision.
    EXPECT_TRUE(cache.at(21));
    // A decision already made is not taken again from the content.
    sl::RecognitionCache refused{{21, false}};
    EXPECT_FALSE(sl::recognise(doc, 20, 0, refused));

    // Both layers are in the resources here but the content draws n1 alone. The refusal is stored
    // as well, so the form need not be read again.
    PdfBuilder b = fx::document();
    b.stream(21, "/Subtype /Form /BBox [0 0 200 80] /Resources << /XObject << /n1 23 0 R /n3 25 0 R >> >>",
             "/n1 Do");
    Document half = open_built(b);
    sl::RecognitionCache c2;
    EXPECT_FALSE(sl::recognise(half, 20, 0, c2));
    ASSERT_TRUE(c2.contains(21));
    EXPECT_FALSE(c2.at(21));
}

TEST(StatusLayersRecognise, DrawnNames) {
    struct Case {
        std::string content;
        std::optional<std::set<std::string>> names;
    };
    std::string many;
    for (int i = 0; i < 17; ++i) many += "/A" + std::to_string(i) + " Do ";
    // The name directly before Do is the one drawn, so "/A /B Do" gives B, and a number or string
    // there is passed over. Operators are case-sensitive. Too many distinct names give no set at
    // all, which differs from the empty set for content that draws nothing.
    const Case cases[] = {
        {"", std::set<std::string>{}},
        {"/A Do /B Do /A Do", std::set<std::string>{"A", "B"}},
        {"/A /B Do 5 Do (x) Do", std::set<std::string>{"B"}},
        {"/A do /B DO", std::set<std::string>{}},
        {many, std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = dovel_cos::object::Stream::from_raw({}, std::vector<std::uint8_t>(c.content.begin(), c.content.end()));
        EXPECT_EQ(sl::drawn_names(s), c.names) << c.content;
    }
}

}  // namespace status_layers_recognise_test
