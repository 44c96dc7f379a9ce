// Editing previews and picture files of added pictures, on documents made
// in memory and opened in a session.
#include "engine/text_preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "annot/lookup.h"
#include "cos/document/document.h"
#include "create/pictures.h"
#include "edit/added/store.h"
#include "engine/copy_image.h"
#include "engine/edit.h"
#include "engine/session.h"
#include "engine/signature_fixtures.h"
#include "engine/signature_image.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::text_preview {
namespace {

using session::Session;
namespace E = edit;
namespace fx = signature_fixtures;

// Copies the bytes of the text into a shared buffer that can't be changed, the form in which
// Session::open is given a file here.
std::shared_ptr<const std::vector<std::uint8_t>> shared(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Two pages; the first has two paragraphs of Helvetica text.
std::string two_paragraphs() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.object(2, "<</Type /Pages /Kids [3 0 R 6 0 R] /Count 2>>");
    b.object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R "
                "/Resources <</Font <</F1 5 0 R>>>>>>");
    // The baselines sit at y 150 and y 60 of a page 200 points high, each in its own text object.
    // The 90 points between them let a test look at one paragraph's band of pixels without meeting
    // the other.
    b.stream(4, "", "BT /F1 18 Tf 20 150 Td (First paragraph) Tj ET BT /F1 18 Tf 20 60 Td (Second one) Tj ET");
    b.object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
    // The second page has no contents, so whatever shows on it was added by a test.
    b.object(6, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 200]>>");
    return b.build(1);
}

// A session together with the one document opened in it. doc() looks the document up by id on each
// call, and the tests call it again after an edit instead of going on with an older reference.
struct Opened {
    Session s;
    document::DocId id = 0;
    const document::Document& doc() const { return *s.get(id); }
};

std::unique_ptr<Opened> open(const std::string& pdf) {
    auto o = std::make_unique<Opened>();
    auto id = o->s.open("in.pdf", std::nullopt, shared(pdf), std::nullopt);
    // ASSERT_TRUE needs a function that returns void, so a failed open is recorded with
    // EXPECT_TRUE and its message.
    EXPECT_TRUE(id) << (id ? "" : id.error().message());
    o->id = *id;
    return o;
}

// The rectangle is left, bottom, right, top in points from the page's lower left corner: {150, 90,
// 290, 120} on a page 200 points high shows in pixel rows 80 to 110 at scale 1.
E::AddText added_text(std::uint64_t page, std::string text, std::array<double, 4> rect) {
    E::AddText t;
    t.page = page;
    t.text.text = std::move(text);
    t.text.rect = rect;
    return t;
}

// Whether any pixel in the rows and columns is darker than `level`.
bool dark_in(const dovel_render::raster::RenderedPage& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
             std::uint32_t y1, int level = 128) {
    // Each pixel takes four bytes, rows follow one another without padding, and the first byte
    // alone is compared with the level. Row 0 is the top of the page, so PDF heights have to be
    // turned over before calling.
    const auto px = p.pixels.bytes();
    // The far edges are cut to the page, so a rectangle wholly outside it reads no pixel and gives
    // false. A test that expects no dark pixel therefore depends on the rendered size being right.
    for (std::uint32_t y = y0; y < std::min(y1, p.height); ++y)
        for (std::uint32_t x = x0; x < std::min(x1, p.width); ++x)
            if (px[(std::size_t(y) * p.width + x) * 4] < level) return true;
    return false;
}

TEST(TextPreview, ParagraphPreviewRendersThePageWithoutIt) {
    auto o = open(two_paragraphs());
    // Taken before the preview is made, to be compared with the display bytes after it.
    const auto display = o->doc().display_bytes;
    auto preview = o->doc().text_edit_preview(0, 0);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->page, 0u);
    // The preview file is the document's file and one update after it.
    const auto file = o->doc().editor->cos.bytes();
    // The size comes first and as an ASSERT, because std::equal with a single end iterator would
    // read past a preview shorter than the file.
    ASSERT_GT(preview->bytes->size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), preview->bytes->begin()));
    // 300 by 200 points at this scale make 400 by 266.67 pixels, and the height comes out as 267.
    auto page = preview->render_background(1.3333334f);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->width, 400u);
    EXPECT_EQ(page->height, 267u);
    // 96 dpi: the first paragraph (top, y 150) is gone, the second stays.
    EXPECT_FALSE(dark_in(*page, 0, 0, 400, 120));
    // In pixels the baselines lie near row 67, (200 - 150) * 4/3, and row 187, (200 - 60) * 4/3,
    // so each of the two bands holds one paragraph.
    EXPECT_TRUE(dark_in(*page, 0, 160, 400, 267));
    // The open document is untouched: same bytes, nothing to undo.
    EXPECT_EQ(o->doc().display_bytes, display);
    EXPECT_FALSE(o->s.undo(o->id));
    // A paragraph that is not there is refused with the layer's sentence.
    auto gone = o->doc().text_edit_preview(0, 7);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "a selected paragraph no longer exists");
    // Page 9 is past the two pages of the document.
    EXPECT_FALSE(o->doc().text_edit_preview(9, 0));
}

TEST(TextPreview, ScalesMustBeFiniteAndPositive) {
    auto o = open(two_paragraphs());
    auto preview = o->doc().text_edit_preview(0, 1);
    ASSERT_TRUE(preview) << preview.error();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN needs its own case, since ordered comparisons with it are false and a plain test for
    // scale <= 0 would let it through.
    for (float scale : {0.0f, -1.0f, inf, std::nanf("")}) {
        auto r = preview->render_background(scale);
        ASSERT_FALSE(r) << scale;
        EXPECT_EQ(r.error(), "preview scale must be finite and positive");
    }
    // The smallest float above zero is finite and positive, so the scale check must accept it.
    // Rendering may still fail at such a size, but then with another message.
    auto tiny = preview->render_background(std::numeric_limits<float>::denorm_min());
    if (!tiny) {
        EXPECT_NE(tiny.error(), "preview scale must be finite and positive");
    }
    // The same preview renders again at another scale.
    auto half = preview->render_background(0.5f);
    ASSERT_TRUE(half) << half.error();
    EXPECT_EQ(half->width, 150u);
}

TEST(TextPreview, AddedTextPreviewCountsOnlyThatPagesItems) {
    auto o = open(two_paragraphs());
    // Added before anything on page 0. If indexes ran over the whole document, index 0 would mean
    // this text and the box on page 0 would stay in the preview.
    ASSERT_TRUE(o->s.apply(o->id, added_text(1, "Other page", {20, 20, 200, 60})));
    ASSERT_TRUE(o->s.apply(o->id, added_text(0, "Added box", {150, 90, 290, 120})));
    auto png = fx::png_of(4, 4, PNG_COLOR_TYPE_RGB, 8, fx::flat({0, 0, 0}));
    E::AddImage image;
    image.page = 0;
    image.picture = pictures::MarkFile{"p.png", std::make_shared<const std::vector<std::uint8_t>>(png), 0};
    image.rect = std::array<double, 4>{10, 10, 40, 40};
    ASSERT_TRUE(o->s.apply(o->id, std::move(image)));
    auto preview = o->doc().added_text_preview(0, 0);
    ASSERT_TRUE(preview) << preview.error();
    auto page = preview->render_background(1);
    ASSERT_TRUE(page) << page.error();
    // The box reaches from y 90 to 120, which is rows 80 to 110 from the top, and the picture from
    // y 10 to 40, rows 160 to 190.
    EXPECT_FALSE(dark_in(*page, 155, 80, 290, 110));  // the box is gone
    EXPECT_TRUE(dark_in(*page, 10, 160, 40, 190));    // the picture stays
    // Item 1 is the picture, and 2 and 9 are past the page's two items. The message is the same
    // for all three, although the document holds three added items in all.
    for (std::uint64_t index : {1u, 2u, 9u}) {
        auto refused = o->doc().added_text_preview(0, index);
        ASSERT_FALSE(refused) << index;
        EXPECT_EQ(refused.error(), "the selected added item is not text");
    }
    EXPECT_TRUE(o->doc().added_text_preview(1, 0));
}

TEST(TextPreview, DisplayOnlyDocumentsCantBeRead) {
    auto o = open(two_paragraphs());
    auto& doc = *o->s.get(o->id);
    // The editor is dropped while the marker scan lists one added text, so the refusal for added
    // text can't be put down to an empty list.
    doc.editor.reset();
    doc.marker_scan.emplace();
    doc.marker_scan->added.push_back({dovel_edit::added::types::AddedText{}, 0, {}});
    EXPECT_EQ(doc.text_edit_preview(0, 0).error(), "the document can't be read");
    EXPECT_EQ(doc.added_text_preview(0, 0).error(), "the document can't be read");
    EXPECT_EQ(doc.image_signature_preview(0, 0).error(), "the document can't be read");
    // The font list carries no error, so it is empty instead.
    EXPECT_TRUE(doc.text_editor_fonts(0).empty());
}

TEST(SignaturePreview, StampLayersOfAPlacedPicture) {
    auto o = open(two_paragraphs());
    auto picture = signature_image::SignatureImage::from_bytes(
        fx::png_of(60, 20, PNG_COLOR_TYPE_RGBA, 8, fx::flat({0, 0, 200, 255})));
    ASSERT_TRUE(picture);
    ASSERT_TRUE(o->s.apply(o->id, *picture->edit(0, 0, {150, 100}, false, "Ann")));
    // The note is applied after the stamp, so the stamp is annotation 0 and the note annotation 1.
    ASSERT_TRUE(o->s.apply(o->id, E::AddAnnotation{{0, dovel_annot::types::Shape::Note{}, "note", "Ann", {}}}));
    const auto& annots = o->doc().info().annotations;
    ASSERT_EQ(annots.size(), 2u);
    auto preview = o->doc().image_signature_preview(0, 0);
    // The result has two layers: an error when the preview can't be made, and inside a success an
    // empty value when the annotation is no picture signature. Both are checked before the value
    // is used.
    ASSERT_TRUE(preview) << preview.error();
    ASSERT_TRUE(*preview);
    const auto& p = **preview;
    EXPECT_EQ(p.image.width, 60u);
    EXPECT_EQ(p.image.height, 20u);
    EXPECT_EQ(p.rotation, 0);
    EXPECT_FLOAT_EQ(p.opacity, 1.0f);
    EXPECT_EQ(p.page, 0u);
    auto background = p.render_background(1);
    ASSERT_TRUE(background) << background.error();
    // A level of 200 in place of the default 128 also catches faint remains of the stamp.
    EXPECT_FALSE(dark_in(*background, 150, 90, 240, 110, 200));
    EXPECT_EQ(p.render_background(0).error(), "preview scale must be finite and positive");
    // The preview file still has the note.
    auto copy = dovel_cos::document::Document::open(p.bytes);
    ASSERT_TRUE(copy);
    // A sticky note is no picture signature.
    auto note = o->doc().image_signature_preview(0, 1);
    ASSERT_TRUE(note) << note.error();
    EXPECT_FALSE(*note);
}

TEST(SignaturePreview, StoredSizesOutsideThePreparedLimitsAreRefused) {
    // Stamp pictures of stored sizes: each drawn from a 1 x 1 picture whose
    // dictionary is rewritten to claim the size.
    struct Case {
        dovel_cos::object::Object width, height;
        bool refused;
    };
    using dovel_cos::object::Object;
    // 4096 by 1024 is 4194304 pixels and passes. 4097 by 1 has few pixels but one side too long,
    // and 2049 by 2049 keeps both sides within 4096 but comes to 4198401 pixels. A real number
    // passes when it is whole, as 300.0 is; 300.5 and a name are refused with the same message as
    // a size too large.
    const Case cases[] = {
        {Object::integer(4096), Object::integer(1024), false}, {Object::integer(4097), Object::integer(1), true},
        {Object::integer(2049), Object::integer(2049), true},  {Object::real(300.0), Object::integer(10), false},
        {Object::real(300.5), Object::integer(10), true},      {Object::name("x"), Object::integer(10), true},
    };
    for (const Case& c : cases) {
        // Each case gets a new document, because the picture's object is overwritten below.
        auto o = open(two_paragraphs());
        auto picture = signature_image::SignatureImage::from_bytes(
            fx::png_of(1, 1, PNG_COLOR_TYPE_RGB, 8, fx::flat({0, 0, 0})));
        ASSERT_TRUE(o->s.apply(o->id, *picture->edit(0, 0, {150, 100}, false, "Ann")));
        auto& cos = o->s.get(o->id)->editor->cos;
        auto ref = dovel_annot::lookup::signature_image(cos, 0, 0);
        ASSERT_TRUE(ref && *ref);
        auto object = cos.get((**ref).num, (**ref).generation);
        // A copy of the stream is changed and then stored under the same number and generation, so
        // the stamp's reference leads to the rewritten picture.
        auto stream = *object->as_stream();
        stream.dict.set("Width", c.width);
        stream.dict.set("Height", c.height);
        cos.set((**ref).num, (**ref).generation, Object(std::move(stream)));
        auto preview = o->doc().image_signature_preview(0, 0);
        const std::string too_large =
            "This signature image is larger than 4 megapixels (or 4096 pixels per side), so it can't be previewed.";
        if (c.refused) {
            ASSERT_FALSE(preview);
            EXPECT_EQ(preview.error(), too_large);
        } else {
            // Past the size check: the data no longer match the size.
            EXPECT_FALSE(!preview && preview.error() == too_large);
        }
    }
}

TEST(CopyImage, AddedPicturesAreCopiedAndFoundAgain) {
    auto o = open(two_paragraphs());
    const auto jpeg = fx::jpeg_of(16, 8, 3, fx::flat({200, 10, 10}));
    E::AddImage image;
    image.page = 0;
    image.picture = pictures::MarkFile{"p.jpg", std::make_shared<const std::vector<std::uint8_t>>(jpeg), 0};
    image.rect = std::array<double, 4>{10, 10, 40, 40};
    ASSERT_TRUE(o->s.apply(o->id, std::move(image)));
    ASSERT_TRUE(o->s.apply(o->id, added_text(0, "Box", {150, 90, 290, 120})));
    auto file = o->doc().added_image_file(0, 0);
    ASSERT_TRUE(file) << file.error();
    // The name is made from the kind of picture and takes nothing from the p.jpg it was added
    // with.
    EXPECT_EQ(file->name, "Pasted image.jpg");
    // Equal byte for byte, so the JPEG is not encoded again on the way.
    EXPECT_EQ(*file->bytes, jpeg);
    // Messages count items and pages from one, so index 1 on page 0 is item 2 on page 1. Index 1
    // is the text box and index 2 is past the last item.
    EXPECT_EQ(o->doc().added_image_file(0, 1).error(), "item 2 on page 1 is not an added image");
    EXPECT_EQ(o->doc().added_image_file(0, 2).error(), "item 3 on page 1 is not an added image");
    const auto& cos = o->doc().editor->cos;
    const auto items = dovel_edit::added::store::list_added(cos);
    const auto ref = std::get<dovel_edit::added::types::AddedImage>(items.at(0).content).image;
    EXPECT_TRUE(copy_image::is_picture(cos, ref, jpeg));
    // Here the picture is looked for by its content, without a reference, and the same object must
    // be found.
    EXPECT_EQ(copy_image::added_picture(cos, jpeg), ref);
    // Another generation, size or content is not taken.
    EXPECT_FALSE(copy_image::is_picture(cos, {ref.num, static_cast<std::uint16_t>(ref.generation + 1)}, jpeg));
    // One row more gives another size, while the next picture keeps 16 by 8 pixels and differs in
    // colour alone.
    EXPECT_FALSE(copy_image::is_picture(cos, ref, fx::jpeg_of(16, 9, 3, fx::flat({200, 10, 10}))));
    EXPECT_FALSE(copy_image::is_picture(cos, ref, fx::jpeg_of(16, 8, 3, fx::flat({10, 10, 200}))));
    EXPECT_FALSE(copy_image::added_picture(cos, fx::jpeg_of(16, 8, 3, fx::flat({10, 10, 200}))));
    // Pasting the copy into the same document draws the same image object.
    const std::uint32_t objects = cos.next_num;
    E::PasteAdded paste{0, dovel_edit::added::Content(items.at(0).content), *file};
    ASSERT_TRUE(o->s.apply(o->id, std::move(paste)));
    const auto& after = o->doc().editor->cos;
    const auto again = dovel_edit::added::store::list_added(after);
    // The picture, the box and the pasted picture, in that order, so back() is the paste.
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(std::get<dovel_edit::added::types::AddedImage>(again.back().content).image, ref);
    EXPECT_LE(after.next_num, objects + 2);  // a content stream, no image
}

TEST(CopyImage, PastesIntoAnotherDocumentEmbedOnceThenReuse) {
    auto source = open(two_paragraphs());
    auto target = open(two_paragraphs());
    const auto png = fx::png_of(6, 4, PNG_COLOR_TYPE_RGB, 8, fx::flat({10, 200, 10}));
    E::AddImage image;
    image.page = 0;
    image.picture = pictures::MarkFile{"p.png", std::make_shared<const std::vector<std::uint8_t>>(png), 0};
    image.rect = std::array<double, 4>{10, 10, 40, 40};
    ASSERT_TRUE(source->s.apply(source->id, std::move(image)));
    auto file = source->doc().added_image_file(0, 0);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->name, "Pasted image.png");
    // The item is copied out of the source, so its image reference holds the source's object
    // number.
    const auto item = dovel_edit::added::store::list_added(source->doc().editor->cos).at(0).content;
    // The copied reference names nothing of that picture in the target.
    for (int round = 0; round < 2; ++round) {
        // The first round has to embed the picture. The second has to find it by its content,
        // since the item still carries the source's reference.
        E::PasteAdded paste{0, item, *file};
        ASSERT_TRUE(target->s.apply(target->id, std::move(paste)));
    }
    const auto& cos = target->doc().editor->cos;
    const auto pasted = dovel_edit::added::store::list_added(cos);
    ASSERT_EQ(pasted.size(), 2u);
    const auto first = std::get<dovel_edit::added::types::AddedImage>(pasted[0].content).image;
    const auto second = std::get<dovel_edit::added::types::AddedImage>(pasted[1].content).image;
    EXPECT_EQ(first, second);
    EXPECT_TRUE(copy_image::is_picture(cos, first, *file->bytes));
}

TEST(CopyImage, JpegTwoThousandDataPassThrough) {
    dovel_cos::document::Document doc = dovel_cos::document::Document::new_empty();
    dovel_cos::object::Dict d;
    d.set("Type", dovel_cos::object::Object::name("XObject"));
    d.set("Subtype", dovel_cos::object::Object::name("Image"));
    d.set("Filter", dovel_cos::object::Object::name("JPXDecode"));
    d.set("Width", dovel_cos::object::Object::integer(1));
    d.set("Height", dovel_cos::object::Object::integer(1));
    const std::vector<std::uint8_t> data = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 135, 10};
    const auto num = doc.add(dovel_cos::object::Object(dovel_cos::object::Stream::from_raw(std::move(d), data)));
    auto file = copy_image::picture_file(doc, num, 0);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->extension, "jp2");
    // The data come back as they were stored, with no decoding or new encoding.
    EXPECT_EQ(file->bytes, data);
    EXPECT_TRUE(copy_image::is_picture(doc, {num, 0}, data));
    auto other = data;
    // Same length and one changed byte, so a comparison by size alone would not notice it.
    other.back() = 0;
    EXPECT_FALSE(copy_image::is_picture(doc, {num, 0}, other));
    EXPECT_EQ(copy_image::picture_file(doc, doc.add(dovel_cos::object::Object::integer(3)), 0).error(), "not an image");
}

}  // namespace
}  // namespace dovel_engine::text_preview
