// Picture sources: PDF pages and image files as XObjects, fitting a picture
// into a rectangle, 3D model posters; and the picture stamp and 3D model
// edits that place them.
#include "engine/pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "annot/create.h"
#include "annot/lookup.h"
#include "annot/model3d.h"
#include "cos/full_save.h"
#include "create/picture_files.h"
#include "engine/edit/run.h"
#include "engine/test_docs.h"
#include "testing/corpus.h"

namespace dovel_engine::pictures {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Takes the vector by value and moves it into the shared, read-only form that MarkFile holds.
std::shared_ptr<const std::vector<std::uint8_t>> shared(std::vector<std::uint8_t> v) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(v));
}

// Covers plain fitting, corners in reverse order and the inputs for which nothing can be fitted.
TEST(FitPicture, KeepsTheShapeAndCentres) {
    struct Case {
        PictureRect rect;
        double w, h;
        PictureRect want;
    };
    // In the first row 100 x 50 goes into a square of 200: the scale is min(2, 4) = 2, the picture
    // becomes 200 x 100, and centring leaves 50 free below and above. The second row swaps the
    // corners and must give the same.
    const Case cases[] = {
        {{0, 0, 200, 200}, 100, 50, {0, 50, 200, 150}},
        {{200, 200, 0, 0}, 100, 50, {0, 50, 200, 150}},
        {{0, 0, 200, 200}, 50, 100, {50, 0, 150, 200}},
        {{10, 20, 30, 60}, 1, 2, {10, 20, 30, 60}},           // already the shape
        {{0.1, 0.2, 0.4, 0.8}, 1, 2, {0.1, 0.2, 0.4, 0.8}},   // within the tolerance: untouched
        {{5, 0, 5, 100}, 10, 10, {5, 0, 5, 100}},             // no width
        {{0, 0, 100, 100}, 0, 10, {0, 0, 100, 100}},          // a picture of width 0
        {{100, 100, 0, 0}, 10, -1, {0, 0, 100, 100}},         // normalised even so
        {{0, 0, kInf, 100}, 10, 10, {0, 0, kInf, 100}},       // not finite: unchanged
        {{100, 0, 0, 100}, std::nan(""), 10, {0, 0, 100, 100}},
    };
    for (const auto& c : cases) {
        const auto got = fit_picture(c.rect, c.w, c.h);
        // The comparison is exact on purpose. A result recomputed from the centre could be off in
        // the last digit, so equality shows that the row within the tolerance came back untouched.
        // Infinity also equals itself here.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.want[i]) << c.rect[0] << " " << c.w << " " << i;
    }
}

// Runs each kind of source through mark_source. The start of a refusal tells which route was
// taken: the image route begins with the file name, while a PDF that can't be opened begins with
// "couldn't use".
TEST(MarkSource, PdfPagesImagesAndTheirRefusals) {
    const auto pdf = test_docs::minimal_pdf(2);
    struct Case {
        const char* what;
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        std::uint32_t page;
        // Three outcomes in one field: true for an Image, false for a Form, none for a refusal.
        std::optional<bool> image;  // none: refused
        std::string message_start;
    };
    // The header now starts at byte 100, well inside the window, so the file still counts as a
    // PDF.
    std::vector<std::uint8_t> junk_first(100, 'x');
    junk_first.insert(junk_first.end(), pdf->begin(), pdf->end());
    // The header would take bytes 1020 to 1024, and the window ends after byte 1023. This is the
    // smallest shift that makes a PDF go down the image route.
    std::vector<std::uint8_t> late(1020, 'x');
    late.insert(late.end(), pdf->begin(), pdf->end());
    const auto encrypted = test_docs::protect(pdf, dovel_crypt::EncryptionMethod::Aes256, -4, "open", "owner");
    const std::vector<Case> cases = {
        {"a PDF page", pdf, 1, false, ""},
        {"junk before the header", shared(junk_first), 0, false, ""},
        {"a header past the window is an image file", shared(late), 0, std::nullopt, "pic: "},
        {"a page past the end", pdf, 5, std::nullopt, ""},
        {"an encrypted PDF", encrypted, 0, std::nullopt, "couldn't use pic: "},
        {"a PNG", shared(dovel_create::testing::png_file(4, 2, PNG_COLOR_TYPE_RGB)), 0, true, ""},
        {"five bytes", shared({'%', 'P', 'D', 'F', '-'}), 0, std::nullopt, "couldn't use pic: "},
        {"nothing", nullptr, 0, std::nullopt, "pic: "},
    };
    for (const auto& c : cases) {
        // A new document for each case, so no XObject from an earlier row can satisfy the lookup
        // below.
        Document doc = test_docs::with_pages(1);
        auto r = mark_source(doc, MarkFile{"pic", c.bytes, c.page});
        if (c.image) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().message();
            EXPECT_EQ(r->is_image, *c.image) << c.what;
            // The reference is looked up in `doc` itself, which shows that the object was really
            // added there and not just described in the result.
            auto o = doc.get(r->object.num, r->object.generation);
            ASSERT_TRUE(o && o->as_stream()) << c.what;
            EXPECT_EQ(o->as_stream()->dict.name("Subtype"), *c.image ? "Image" : "Form") << c.what;
            if (!*c.image) {
                // The form takes its size from the page box, while the PNG below, 4 x 2 pixels,
                // reports 4 x 2.
                EXPECT_EQ(r->size[0], 612) << c.what;
                EXPECT_EQ(r->size[1], 792) << c.what;
            } else {
                EXPECT_EQ(r->size[0], 4) << c.what;
                EXPECT_EQ(r->size[1], 2) << c.what;
            }
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_TRUE(r.error().message().starts_with(c.message_start)) << c.what << ": " << r.error().message();
        }
    }
}

// Follows model_poster through a normal fit, a rectangle that isn't finite and a picture without
// an area.
TEST(ModelPoster, FittedIntoTheModelsRectangle) {
    const auto pdf = test_docs::minimal_pdf(1);  // 612 x 792
    Document doc = test_docs::with_pages(1);
    // The page is 612 x 792, so the height limits the scale to 1 and the spare width of 180 is
    // split into 90 on each side: 90 to 702.
    auto r = model_poster(doc, {0, 0, 792, 792}, MarkFile{"poster.pdf", pdf, 0});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->is_image);
    EXPECT_EQ(r->lower_left, (std::array<double, 2>{90, 0}));
    EXPECT_EQ(r->upper_right, (std::array<double, 2>{702, 792}));
    // An endless rectangle isn't refused here: the poster is still placed and the corners come
    // back as they were given.
    auto open = model_poster(doc, {0, 0, kInf, 100}, MarkFile{"poster.pdf", pdf, 0});
    ASSERT_TRUE(open);
    EXPECT_EQ(open->upper_right[0], kInf);

    // A page with an empty box has no area.
    dovel_testing::PdfBuilder b;
    // The smallest page tree that opens, with a MediaBox 0 wide and 100 high.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0 100] >>");
    const std::string flat = b.build();
    auto none = model_poster(doc, {0, 0, 100, 100},
                             MarkFile{"flat.pdf", shared({flat.begin(), flat.end()}), 0});
    ASSERT_FALSE(none);
    // The text is that of the area check, so mark_source must have accepted the page before it was
    // refused.
    EXPECT_EQ(none.error().message(), "couldn't use flat.pdf: the poster has no area");
}

// ---- the edits ----

Dict annot_dict_at(const Document& doc, std::uint64_t page, std::uint64_t position) {
    // The page must exist, because the list is indexed without a check. A position past the last
    // annotation gives an empty dictionary, so the expectations that follow fail instead of
    // reading out of range.
    auto pages = dovel_annot::lookup::page_refs(doc);
    const auto items = dovel_annot::lookup::annots(doc, (*pages)[page]);
    return position < items.size() ? doc.dict(items[position]).value_or(Dict()) : Dict();
}

// Entries that are missing or aren't numbers read as 0, as does the whole rectangle when there is
// no Rect array.
std::array<double, 4> rect_of(const Dict& d) {
    std::array<double, 4> r{};
    const auto* a = d.get("Rect") ? d.get("Rect")->as_array() : nullptr;
    for (std::size_t i = 0; a && i < 4 && i < a->size(); ++i) r[i] = (*a)[i].as_f64().value_or(0);
    return r;
}

// The rectangle written to the annotation is the main thing checked, since it shows the size, the
// place and the effect of the page's turn together.
TEST(PictureStampEdit, CentredAtAPointFittedInABoxTurnedWithThePage) {
    const auto pdf = test_docs::minimal_pdf(1);  // 612 x 792
    struct Case {
        int rotate;
        edit::Rect box;
        std::optional<std::string> line;
        std::array<double, 4> want;
    };
    // A stamp at a point has a longer side of 200. For the 792 high page the half sides are 396 *
    // s = 100 and 306 * s, about 77.3.
    const double s = 200.0 / 792;
    // On a page turned by 90 or 270 degrees the sides swap, so the square box leaves its 90 points
    // free below and above instead of left and right. A line of spaces counts as no line and gives
    // the same rectangle as the row without one.
    const Case cases[] = {
        {0, {300, 400, 300, 400}, std::nullopt, {300 - 306 * s, 400 - 396 * s, 300 + 306 * s, 400 + 396 * s}},
        {90, {300, 400, 300, 400}, std::nullopt, {300 - 396 * s, 400 - 306 * s, 300 + 396 * s, 400 + 306 * s}},
        {0, {0, 0, 792, 792}, std::nullopt, {90, 0, 702, 792}},
        {270, {0, 0, 792, 792}, std::nullopt, {0, 90, 792, 702}},
        {0, {0, 0, 792, 792}, "   ", {90, 0, 702, 792}},
    };
    for (const auto& c : cases) {
        Document doc = test_docs::with_pages(1, c.rotate);
        edit::run::EditCtx ctx;
        edit::AddPictureStamp e{"report", MarkFile{"report.pdf", pdf, 0}, "Ann", c.line, 0, c.box};
        auto r = edit::run::run_edit(doc, edit::Edit(e), ctx);
        ASSERT_TRUE(r) << r.error().message();
        // Reads position 0, which is the new stamp as long as the page starts without annotations.
        const Dict a = annot_dict_at(doc, 0, 0);
        EXPECT_EQ(a.name("Subtype"), "Stamp");
        EXPECT_TRUE(a.get("DVPicture"));
        const auto got = rect_of(a);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-3) << c.rotate << " " << i;
        const auto* contents = a.get("Contents");
        EXPECT_TRUE(contents && contents->as_string() && contents->as_string()->to_text() == "report");
        const auto* t = a.get("T");
        EXPECT_TRUE(t && t->as_string() && t->as_string()->to_text() == "Ann");
    }
    // A line makes room under the picture and is cut to 200 characters.
    Document doc = test_docs::with_pages(1);
    edit::run::EditCtx ctx;
    // 254 characters with the spaces. The size expected below is that of 200 letters, so the
    // spaces must be trimmed before the cut; cutting first would leave two of them in the line.
    const std::string long_line = "  " + std::string(250, 'a') + "  ";
    edit::AddPictureStamp e{"report", MarkFile{"report.pdf", pdf, 0}, "Ann", long_line, 0, {300, 400, 300, 400}};
    ASSERT_TRUE(edit::run::run_edit(doc, edit::Edit(e), ctx));
    const auto r = rect_of(annot_dict_at(doc, 0, 0));
    // The expected shape comes from the library's own sizing function, so this part checks which
    // line reaches it and how the result is scaled, not the layout itself.
    const auto sized = dovel_annot::create::custom_stamp_size(612, 792, std::string(200, 'a'));
    EXPECT_NEAR(std::max(r[2] - r[0], r[3] - r[1]), 200, 1e-6);
    EXPECT_NEAR((r[2] - r[0]) / (r[3] - r[1]), sized[0] / sized[1], 1e-6);
    // A source that can't be used changes nothing.
    Document other = test_docs::with_pages(1);
    // The bytes begin with the PDF marker, so they take the PDF route and are refused when the
    // document is opened, not as an unknown image.
    edit::AddPictureStamp bad{"x", MarkFile{"x.pdf", test_docs::bytes_of("%PDF-1.7 broken"), 0}, "A", {}, 0, {}};
    auto refused = edit::run::run_edit(other, edit::Edit(bad), ctx);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("couldn't use x.pdf: ")) << refused.error().message();
}

// First a model with a poster that is accepted and read back, then inputs that must be refused.
TEST(ModelEdit, ChecksTheModelPlacesThePosterAndAdds) {
    // Seven bytes are enough for the edit to accept them as a model, so this test needs no real
    // geometry.
    const std::vector<std::uint8_t> u3d = {'U', '3', 'D', 0, 1, 2, 3};
    const auto pdf = test_docs::minimal_pdf(1);
    Document doc = test_docs::with_pages(1);
    edit::run::EditCtx ctx;
    edit::Add3DModel e;
    e.model = MarkFile{"m.u3d", shared(u3d), 0};
    e.poster = MarkFile{"poster.pdf", pdf, 0};
    e.rect = {0, 0, 792, 792};
    // Expected to come out as the name PV under A in the 3DA dictionary, which is checked below.
    e.activation = 2;
    e.description = "gear";
    auto r = edit::run::run_edit(doc, edit::Edit(e), ctx);
    ASSERT_TRUE(r) << r.error().message();
    const Dict a = annot_dict_at(doc, 0, 0);
    EXPECT_EQ(a.name("Subtype"), "3D");
    EXPECT_EQ(a.get("Contents")->as_string()->to_text(), "gear");
    EXPECT_EQ(a.get("3DA")->as_dict()->name("A"), "PV");
    // Page 0, annotation 0: the model is read back through the library's reader and must match
    // byte for byte.
    auto model = dovel_annot::model3d::model_3d(doc, 0, 0);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->bytes, u3d);

    struct Bad {
        std::vector<std::uint8_t> model;
        std::optional<MarkFile> poster;
        edit::Rect rect;
        std::string message;
    };
    // The first row has a poster without bytes as well as a bad model, and the message is about
    // the model, so the model is checked before the poster. The second asks for a page far past
    // the end of a one-page PDF. The third has a side of 0.5, under the minimum of 1.
    const std::vector<Bad> bad = {
        {{'P', 'R'}, MarkFile{"p", nullptr, 0}, {0, 0, 10, 10},
         "not a 3D model: the file must be U3D (ECMA-363) or PRC (ISO 14739-1)"},
        {u3d, MarkFile{"poster.pdf", pdf, 1'000'000}, {0, 0, 10, 10}, ""},
        {u3d, std::nullopt, {0, 0, 0.5, 10}, "invalid rectangle for the 3D model (each side at least 1 pt)"},
    };
    for (const auto& b : bad) {
        // A document of its own for each row, so a refusal can't be caused by what an earlier row
        // left behind.
        Document d = test_docs::with_pages(1);
        edit::Add3DModel m;
        m.model = MarkFile{"m", shared(b.model), 0};
        m.poster = b.poster;
        m.rect = b.rect;
        auto refused = edit::run::run_edit(d, edit::Edit(m), ctx);
        ASSERT_FALSE(refused) << b.message;
        if (!b.message.empty()) {
            EXPECT_EQ(refused.error().message(), b.message);
        }
    }
}

}  // namespace
}  // namespace dovel_engine::pictures
