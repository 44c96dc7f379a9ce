// Image edits of a page through the edit dispatcher.
#include "engine/edit/page_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <variant>
#include <vector>

#include "create/picture_files.h"
#include "edit/images/fixture.h"
#include "edit/added/store.h"
#include "edit/images/listing.h"
#include "edit/place.h"
#include "engine/edit/run.h"

namespace dovel_engine::edit::run {
namespace {

using dovel_edit::images::Rect;
using dovel_edit::testing::open_pdf;
using Tag = doc_state::ImageEdit::Tag;

// The tag decides which of the other arguments count; the picture bytes and file name stay unset
// and are filled in by the replacement tests.
doc_state::ImageEdit edit_of(Tag tag, std::array<double, 6> values = {}, std::uint8_t byte = 0, int quarters = 0) {
    doc_state::ImageEdit e;
    e.tag = tag;
    e.values = values;
    e.byte = byte;
    e.quarter_turns = quarters;
    return e;
}

// The default content draws Im 40 by 20 at (10, 10), so its box is {10, 10, 50, 30}. Im2 is drawn
// after Q without a matrix of its own and fills the unit square {0, 0, 1, 1}.
Document page_doc(std::string_view content = "q 40 0 0 20 10 10 cm /Im Do Q /Im2 Do") {
    return open_pdf(dovel_edit::images::testing::image_page(content).build());
}

// A failed listing or a missing image gives NaN corners, which are near no number, so the
// comparison fails without a separate check.
Rect rect_of(const Document& doc, std::size_t image) {
    auto got = dovel_edit::images::page_images(doc, 0);
    return got && image < got->size() ? (*got)[image].rect : Rect{NAN, NAN, NAN, NAN};
}

void expect_near(const Rect& got, const Rect& want, const char* name) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << name << " " << k;
}

TEST(RunEditPageImage, EachOperationLandsTheImageWhereAsked) {
    struct Case {
        const char* name;
        doc_state::ImageEdit change;
        Rect want;
    };
    // The quarter turn has centre (30, 20) and half sizes 20 and 10, which swap to give {20, 0,
    // 40, 40}. The transform doubles x, so 10 and 50 become 20 and 100 while y stays.
    const std::vector<Case> cases = {
        {"move and resize", edit_of(Tag::Move, {100, 50, 120, 90}), {100, 50, 120, 90}},
        {"a quarter turn about the centre", edit_of(Tag::RotateQuarter, {}, 0, 1), {20, 0, 40, 40}},
        {"turn by 90 degrees", edit_of(Tag::RotateDegrees, {90}), {20, 0, 40, 40}},
        {"flip horizontally keeps the box", edit_of(Tag::Flip, {}, 1), {10, 10, 50, 30}},
        {"transform", edit_of(Tag::Transform, {2, 0, 0, 1, 0, 0}), {20, 10, 100, 30}},
    };
    for (const auto& c : cases) {
        Document doc = page_doc();
        auto r = run_edit_page_image(doc, 0, 0, c.change);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
        expect_near(rect_of(doc, 0), c.want, c.name);
        expect_near(rect_of(doc, 1), {0, 0, 1, 1}, c.name);  // the other image stays
    }
    // A flip about the centre leaves the box as it was, so the sign of the matrix's d entry is
    // what shows the mirror.
    Document flipped = page_doc();
    ASSERT_TRUE(run_edit_page_image(flipped, 0, 0, edit_of(Tag::Flip, {}, 0)).has_value());
    auto listed = dovel_edit::images::page_images(flipped, 0);
    EXPECT_LT(listed->front().matrix.d, 0);  // vertical flip: upside down
}

TEST(RunEditPageImage, RequestsAreCheckedFirst) {
    struct Case {
        const char* name;
        std::uint64_t image;
        doc_state::ImageEdit change;
        std::string want;
    };
    // The page has two images, so index 2 is the first one past the end and is reported as image
    // 3. The replacement has neither bytes nor a name, which is why its message begins at the
    // colon.
    const std::vector<Case> cases = {
        {"move not finite", 0, edit_of(Tag::Move, {0, NAN, 1, 1}), "invalid position"},
        {"crop not finite", 0, edit_of(Tag::Crop, {0, 0, INFINITY, 1}), "invalid crop"},
        {"determinant 1e-10", 0, edit_of(Tag::Transform, {1e-5, 0, 0, 1e-5, 0, 0}),
         "the image transform must be finite and nonsingular"},
        {"past the images", 2, edit_of(Tag::Delete), "page 1 has no image 3"},
        {"angle not finite", 0, edit_of(Tag::RotateDegrees, {INFINITY}), "the rotation angle must be a finite number"},
        {"not a picture", 0, edit_of(Tag::Replace), ": use a PNG, JPEG, JPEG 2000, TIFF, GIF or BMP image"},
    };
    for (const auto& c : cases) {
        Document doc = page_doc();
        auto r = run_edit_page_image(doc, 0, c.image, c.change);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
    }
    Document doc = page_doc();
    // The determinant of 1e-4 by 1e-5 sits at the lower limit and is accepted, because the check
    // refuses only smaller values.
    EXPECT_TRUE(run_edit_page_image(doc, 0, 0, edit_of(Tag::Transform, {1e-4, 0, 0, 1e-5, 0, 0})).has_value());
    // The page draws just a Form, so the replacement is refused for its target before the absent
    // picture bytes matter.
    Document form = page_doc("/Fm Do");
    EXPECT_EQ(run_edit_page_image(form, 0, 0, edit_of(Tag::Replace)).error().message(),
              "grouped Form artwork cannot be replaced with a bitmap");
}

// A 4 by 4 picture takes over a 40 by 20 box: the pixel width changes while the place on the page
// must not.
TEST(RunEditPageImage, ReplaceEmbedsThePictureInThePlace) {
    Document doc = page_doc();
    auto e = edit_of(Tag::Replace);
    e.image = std::make_shared<const std::vector<std::uint8_t>>(
        dovel_create::testing::png_file(4, 4, PNG_COLOR_TYPE_RGBA));
    e.text = "new.png";
    ASSERT_TRUE(run_edit_page_image(doc, 0, 0, e).has_value());
    auto listed = dovel_edit::images::page_images(doc, 0);
    ASSERT_TRUE(listed && listed->size() == 2);
    EXPECT_EQ(listed->front().width, 4u);
    // rfind with position 0 can match only at the start, so this tests that the new resource name
    // begins with DVImg.
    EXPECT_EQ(listed->front().name.rfind("DVImg", 0), 0u);
    expect_near(listed->front().rect, {10, 10, 50, 30}, "replaced");
}

TEST(RunEdit, ImageArmsArrangeAndUngroup) {
    // Three entries in drawing order: Im at 0, Im2 at 1 and the Form at 2. The indices used below
    // shift once Im has been moved.
    Document doc = page_doc("q 40 0 0 20 10 10 cm /Im Do Q /Im2 Do /Fm Do");
    EditCtx ctx;
    ASSERT_TRUE(run_edit(doc, Edit(ChangePageImage{0, 0, edit_of(Tag::Arrange, {}, 0)}), ctx).has_value());
    auto listed = dovel_edit::images::page_images(doc, 0);
    ASSERT_TRUE(listed && listed->size() == 3);
    EXPECT_EQ(listed->back().name, "Im");  // drawn last now
    // Im is now at index 2 and drawn last, so another forward request has nowhere to move it and
    // is refused.
    auto again = run_edit(doc, Edit(ChangePageImage{0, 2, edit_of(Tag::Arrange, {}, 2)}), ctx);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "the image is already in front");
    // After the move, index 0 is Im2, a plain image, and index 1 is the Form that the next request
    // ungroups.
    auto image = run_edit(doc, Edit(ChangePageImage{0, 0, edit_of(Tag::Ungroup)}), ctx);
    EXPECT_EQ(image.error().message(), "only grouped Form artwork can be ungrouped");
    ASSERT_TRUE(run_edit(doc, Edit(ChangePageImage{0, 1, edit_of(Tag::Ungroup)}), ctx).has_value());
    listed = dovel_edit::images::page_images(doc, 0);
    // The ungrouped Form leaves the listing, taking it from three entries to two, neither of them
    // a Form.
    ASSERT_TRUE(listed && listed->size() == 2);
    EXPECT_FALSE(listed->front().form || listed->back().form);
}


namespace added_pictures {

namespace added = dovel_edit::added;
using added::types::AddedImage;

// A page whose own content draws /Im2, with image object 5 added on top as a
// picture item in the box (20, 20, 60, 40); the picture is the last image.
Document with_picture(std::array<double, 4> crop = {}) {
    Document doc = page_doc("/Im2 Do");
    AddedImage pic;
    pic.image = {5, 0};
    pic.rect = {20, 20, 60, 40};
    pic.crop = crop;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a document.
    auto added_ok = added::store::add_content(doc, 0, added::Content(pic));
    EXPECT_TRUE(added_ok.has_value()) << added_ok.error().message();
    return doc;
}

// Gives nothing unless the document holds exactly one added item and that item is a picture, so a
// detached item and a stray second one both show up as a failure.
std::optional<AddedImage> picture_of(const Document& doc) {
    auto items = added::store::list_added(doc);
    if (items.size() != 1) return std::nullopt;
    const auto* p = std::get_if<AddedImage>(&items[0].content);
    return p ? std::optional(*p) : std::nullopt;
}

// The added picture is drawn after the page's own content, so it is the last entry of the listing.
std::size_t last_image(const Document& doc) {
    auto listed = dovel_edit::images::page_images(doc, 0);
    return listed ? listed->size() - 1 : 0;
}

TEST(RunEditPageImage, AnAddedPictureIsRewrittenAndStaysReEditable) {
    struct Case {
        const char* name;
        doc_state::ImageEdit change;
        Rect rect;
        std::uint8_t rotate;
        bool flip_h, flip_v;
    };
    // The clockwise turn is stored as 3 because the rotation counts counter-clockwise. The last
    // matrix sends (x, y) to (100 - y, x), so x from 20 to 60 and y from 20 to 40 become the box
    // {60, 20, 80, 60} with one turn stored.
    const std::vector<Case> cases = {
        {"move and resize", edit_of(Tag::Move, {100, 100, 140, 120}), {100, 100, 140, 120}, 0, false, false},
        {"a clockwise quarter turn swaps the box about its centre", edit_of(Tag::RotateQuarter, {}, 0, 1),
         {30, 10, 50, 50}, 3, false, false},
        {"two quarter turns keep the box", edit_of(Tag::RotateQuarter, {}, 0, 2), {20, 20, 60, 40}, 2, false, false},
        {"flip horizontally", edit_of(Tag::Flip, {}, 1), {20, 20, 60, 40}, 0, true, false},
        {"flip vertically", edit_of(Tag::Flip, {}, 0), {20, 20, 60, 40}, 0, false, true},
        {"axis-aligned stretch", edit_of(Tag::Transform, {2, 0, 0, 1, 0, 0}), {40, 20, 120, 40}, 0, false, false},
        {"a counter-clockwise quarter-turn matrix", edit_of(Tag::Transform, {0, 1, -1, 0, 100, 0}),
         {60, 20, 80, 60}, 1, false, false},
    };
    for (const auto& c : cases) {
        Document doc = with_picture();
        auto r = run_edit_page_image(doc, 0, last_image(doc), c.change);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
        auto pic = picture_of(doc);
        ASSERT_TRUE(pic) << c.name << ": no longer an added picture";
        // The stored parameters are checked first and the listing afterwards, so a rewrite that
        // changed the item without redrawing its stream would be caught.
        expect_near(pic->rect, c.rect, c.name);
        EXPECT_EQ(pic->rotate, c.rotate) << c.name;
        EXPECT_EQ(pic->flip_h, c.flip_h) << c.name;
        EXPECT_EQ(pic->flip_v, c.flip_v) << c.name;
        // The redrawn picture fills its new box; the page's own image stays.
        expect_near(rect_of(doc, last_image(doc)), c.rect, c.name);
        expect_near(rect_of(doc, 0), {0, 0, 1, 1}, c.name);
    }
}

TEST(RunEditPageImage, ReplacingAnAddedPictureSwapsItsImage) {
    Document doc = with_picture();
    auto e = edit_of(Tag::Replace);
    e.image = std::make_shared<const std::vector<std::uint8_t>>(
        dovel_create::testing::png_file(4, 4, PNG_COLOR_TYPE_RGBA));
    e.text = "new.png";
    ASSERT_TRUE(run_edit_page_image(doc, 0, last_image(doc), e).has_value());
    auto pic = picture_of(doc);
    ASSERT_TRUE(pic);
    // Object 5 was the image the item started with; a different number shows that the item points
    // at the newly embedded one.
    EXPECT_NE(pic->image.num, 5u);
    auto listed = dovel_edit::images::page_images(doc, 0);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->back().width, 4u);
    // The image drawn by the stream and the one named by the item must be the same object, or
    // owning_item would no longer match the two.
    EXPECT_EQ(listed->back().reference, pic->image);
    expect_near(listed->back().rect, {20, 20, 60, 40}, "replaced");
}

TEST(RunEditPageImage, ChangesAPictureCannotSayDetachItFirst) {
    struct Case {
        const char* name;
        doc_state::ImageEdit change;
        std::array<double, 4> crop;
    };
    // The first four changes have no counterpart in the item's parameters. The last is a move,
    // which could normally be rewritten, but the existing crop of 0.25 rules it out.
    const std::vector<Case> cases = {
        {"turn by 30 degrees", edit_of(Tag::RotateDegrees, {30}), {}},
        {"crop", edit_of(Tag::Crop, {25, 25, 50, 35}), {}},
        {"delete", edit_of(Tag::Delete), {}},
        {"a skew", edit_of(Tag::Transform, {1, 0.5, 0, 1, 0, 0}), {}},
        {"moving a cropped picture", edit_of(Tag::Move, {100, 100, 140, 120}), {0.25, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Document doc = with_picture(c.crop);
        // The stream reference is taken before the edit, because the item is gone from the list
        // afterwards and could not be looked up there.
        const auto before = added::store::list_added(doc);
        ASSERT_EQ(before.size(), 1u) << c.name;
        auto r = run_edit_page_image(doc, 0, last_image(doc), c.change);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
        EXPECT_TRUE(added::store::list_added(doc).empty()) << c.name;
        // The item's stream keeps its other keys and no longer says it is one.
        auto held = doc.get(before[0].stream.num, before[0].stream.generation);
        const auto* stream = held->as_stream();
        ASSERT_TRUE(stream) << c.name;
        EXPECT_FALSE(stream->dict.contains("DVAdded")) << c.name;
        EXPECT_FALSE(stream->dict.contains("DVMark")) << c.name;
        // Filter stands for the keys that detaching must leave alone.
        EXPECT_TRUE(stream->dict.contains("Filter")) << c.name;
    }
    Document deleted = with_picture();
    ASSERT_TRUE(run_edit_page_image(deleted, 0, last_image(deleted), edit_of(Tag::Delete)).has_value());
    // The page's own Im2 remains, so the deletion removed just the picture.
    EXPECT_EQ(dovel_edit::images::page_images(deleted, 0)->size(), 1u);
}

// Image 0 is drawn by the page's own stream, which no added item owns, so the move goes to the
// page content and the item keeps its box.
TEST(RunEditPageImage, AnImageBesideAnAddedPictureIsEditedAsPageContent) {
    Document doc = with_picture();
    ASSERT_TRUE(run_edit_page_image(doc, 0, 0, edit_of(Tag::Move, {150, 150, 160, 160})).has_value());
    auto pic = picture_of(doc);
    ASSERT_TRUE(pic);
    expect_near(pic->rect, {20, 20, 60, 40}, "untouched item");
    expect_near(rect_of(doc, 0), {150, 150, 160, 160}, "moved page image");
}

// The added item a picture replacement names is counted among the page's
// own items; one that is no picture, or none at all, is refused.
TEST(ReplaceAddedImageArm, OnlyAPictureItemTakesANewImage) {
    Document doc = with_picture();
    added::types::AddedText text;
    text.text = "note";
    text.rect = {100, 100, 200, 120};
    ASSERT_TRUE(added::store::add_content(doc, 0, added::Content(text)).has_value());
    const MarkFile png{"new.png", std::make_shared<const std::vector<std::uint8_t>>(
                                      dovel_create::testing::png_file(3, 3, PNG_COLOR_TYPE_RGB))};
    struct Case {
        std::uint64_t page, item;
        bool replaced;
    };
    // Item 1 is the text, item 2 is past the end and page 1 holds no items; these three share one
    // message. The valid replacement comes last, so it also shows that the refusals left the
    // picture usable.
    const Case cases[] = {{0, 1, false}, {0, 2, false}, {1, 0, false}, {0, 0, true}};
    for (const auto& c : cases) {
        EditCtx ctx;
        auto r = run_edit(doc, ReplaceAddedImage{c.page, c.item, png}, ctx);
        if (c.replaced) {
            ASSERT_TRUE(r) << r.error().message();
            // The remaining checks apply to refusals and would read an error that a successful
            // result does not have.
            continue;
        }
        ASSERT_FALSE(r) << c.page << " " << c.item;
        EXPECT_EQ(r.error().kind(), error::EditError::Kind::ContentEdit);
        EXPECT_EQ(r.error().message(), "that item is not an image");
    }
    const auto items = added::store::list_added(doc);
    // Both items are still there after the four requests, with the picture first, so replacing its
    // image changed neither the count nor the order.
    ASSERT_EQ(items.size(), 2u);
    const auto* pic = std::get_if<AddedImage>(&items[0].content);
    ASSERT_TRUE(pic);
    EXPECT_NE(pic->image, (dovel_cos::object::ObjRef{5, 0})) << "the picture shows the new image";
    EXPECT_EQ(pic->rect, (Rect{20, 20, 60, 40})) << "in its own box";
}

}  // namespace added_pictures

}  // namespace
}  // namespace dovel_engine::edit::run
