/*
 * Runs image edits on small one-page documents built in memory and compares the page's content,
 * byte for byte in most cases, with the operations expected. Tables of cases go through
 * change_image or translate_images, each case on its own document, so a failing case can't disturb
 * the next. Other tests make several edits on one document and list the page again in between,
 * which checks that an edit's output can be read and edited further. Refusals are compared by
 * their full message, so rewording one means changing the table here.
 */
#include "edit/images/change.h"

#include <gtest/gtest.h>

#include <cmath>

#include "edit/images/fixture.h"

namespace dovel_edit::images {
namespace {

using dovel_edit::testing::open_pdf;
using testing::image_page;
using testing::page_content;

struct Outcome {
    std::string content;  // the page's content afterwards, or the refusal
    bool ok = false;
};

// Applies one change to page 0 of a new document. A refusal comes back as its message in
// `content`, so a failing case prints the reason.
Outcome changed(std::string_view content, std::size_t image, const ImageChange& change,
                std::string_view form_extra = "") {
    Document doc = open_pdf(image_page(content, "0 0 10 10 re f", form_extra).build());
    auto r = change_image(doc, 0, image, change);
    if (!r) return {r.error().message(), false};
    return {page_content(doc), true};
}

Rect listed_rect(const Document& doc, std::size_t image) {
    auto got = page_images(doc, 0);
    // NaN equals nothing, itself included, so an image missing from the listing fails whatever
    // comparison the caller makes.
    return got && image < got->size() ? (*got)[image].rect : Rect{NAN, NAN, NAN, NAN};
}

TEST(ChangeImage, EachChangeWritesItsOperations) {
    struct Case {
        const char* name;
        std::string content;
        std::size_t image;
        ImageChange change;
        std::string want;
    };
    // The move is given in page space but written in the space where the new "cm" stands. Under
    // "20 0 0 20 5 5 cm" it becomes 10 / 20 = 0.5 and -10 / 20 = -0.5, and a second move adds up
    // to 1 and -1 in the same wrapper. In the "q cm Do Q" group the existing "cm" already works in
    // page space, so its offsets go from 5 and 5 to 15 and -5.
    const Matrix move{1, 0, 0, 1, 10, -10};
    // Crop boxes are written in the image's unit square: on a 20 by 20 image the span from 5 to 15
    // becomes offset 0.25 and size 0.5, with the corners given in reverse order. Blank lines in
    // the results are line feeds that stood between removed operations; only the operations' own
    // bytes are cut. For the same reason the space before a deleted "Do" stays.
    const std::vector<Case> cases = {
        {"transform wraps the Do", "20 0 0 20 5 5 cm /Im Do", 0, Transform{move},
         "20 0 0 20 5 5 cm q\n1 0 0 1 0.5 -0.5 cm\n/Im Do\nQ\n"},
        {"transform again updates the wrapper", "20 0 0 20 5 5 cm q\n1 0 0 1 0.5 -0.5 cm\n/Im Do\nQ\n", 0,
         Transform{move}, "20 0 0 20 5 5 cm q\n1 0 0 1 1 -1 cm\n\n/Im Do\nQ\n"},
        {"a q cm Do Q group is its own wrapper", "q 20 0 0 20 5 5 cm /Im Do Q", 0, Transform{move},
         "q 20 0 0 20 15 -5 cm\n /Im Do Q"},
        {"crop wraps an unclipped image", "20 0 0 20 0 0 cm /Im Do", 0, Crop{{15, 5, 5, 15}},
         "20 0 0 20 0 0 cm q\n/DovelImageCrop MP\n0.25 0.25 0.5 0.5 re\nW\nn\n/Im Do\nQ\n"},
        {"crop again replaces the first crop",
         "20 0 0 20 0 0 cm q\n/DovelImageCrop MP\n0.25 0.25 0.5 0.5 re\nW\nn\n/Im Do\nQ\n", 0, Crop{{0, 0, 10, 10}},
         "20 0 0 20 0 0 cm q\n/DovelImageCrop MP\n0 0 0.5 0.5 re\nW\nn\n\n\n\n\n/Im Do\nQ\n"},
        {"remove crop leaves q Do Q", "20 0 0 20 0 0 cm q\n/DovelImageCrop MP\n0.25 0.25 0.5 0.5 re\nW\nn\n/Im Do\nQ\n",
         0, RemoveCrop{}, "20 0 0 20 0 0 cm q\n\n\n\n\n/Im Do\nQ\n"},
        {"delete the second use only", "/Im Do /Im Do", 1, Delete{}, "/Im Do "},
        {"replace after Q gets a line feed", "q Q/Im Do", 0, Replace{{12, 0}}, "q Q\n/DVImg12 Do\n"},
        {"replace at a line start", "q Q\n/Im Do", 0, Replace{{12, 0}}, "q Q\n/DVImg12 Do\n"},
    };
    for (const auto& c : cases) {
        auto got = changed(c.content, c.image, c.change);
        EXPECT_TRUE(got.ok) << c.name << ": " << got.content;
        EXPECT_EQ(got.content, c.want) << c.name;
    }
}

TEST(ChangeImage, RefusalsComeBeforeAnyChange) {
    struct Case {
        const char* name;
        std::string content;
        std::size_t image;
        ImageChange change;
        std::string want;
    };
    // Listing numbers are 0-based, but the messages count from 1, so number 4 is reported as image
    // 5. The box that touches an edge shares only the line x = 10 with the image, which is no
    // overlap. The move by 1e11 is within the limit in page space, but under a scale of 0.000001
    // it would have to be written as 1e17, so the local matrix needs its own check.
    const std::vector<Case> cases = {
        {"past the listing", "/Im Do /Im Do /Im Do /Im Do", 4, Delete{}, "page 1 has no image 5"},
        {"replace a Form", "/Fm Do", 0, Replace{{5, 0}},
         "grouped Form artwork can be moved, resized, rotated, flipped or deleted; replacing it with a bitmap is not "
         "supported"},
        {"crop a Form", "/Fm Do", 0, Crop{{0, 0, 5, 5}}, "cropping grouped Form artwork is not supported"},
        {"ungroup an image", "/Im Do", 0, Ungroup{}, "only grouped Form artwork can be ungrouped"},
        {"crop box not finite", "/Im Do", 0, Crop{{0, 0, NAN, 5}}, "the crop box must be finite and no larger than 1e12"},
        {"crop box too large", "/Im Do", 0, Crop{{0, 0, 2e12, 5}}, "the crop box must be finite and no larger than 1e12"},
        {"crop box without area", "/Im Do", 0, Crop{{0, 0, 0.0000001, 5}}, "the crop box has no area"},
        {"crop box touching an edge", "10 0 0 10 0 0 cm /Im Do", 0, Crop{{10, 0, 20, 10}},
         "the crop box does not intersect the image"},
        {"transform not finite", "/Im Do", 0, Transform{{1, 0, 0, 1, INFINITY, 0}},
         "the image transform must be finite and no larger than 1e12"},
        {"transform too large locally", "0.000001 0 0 0.000001 0 0 cm /Im Do", 0,
         Transform{{1, 0, 0, 1, 1e11, 0}}, "the image transform is too large"},
        {"inside a text object", "BT /Im Do ET", 0, Transform{{1, 0, 0, 1, 1, 1}},
         "an image inside a text object cannot be transformed"},
        {"no crop to remove", "/Im Do", 0, RemoveCrop{}, "the image has no Dovel crop to remove"},
    };
    for (const auto& c : cases) {
        Document doc = open_pdf(image_page(c.content).build());
        const auto before = page_content(doc);
        auto r = change_image(doc, 0, c.image, c.change);
        // Must end the test on failure, because error() may not be called on a result that holds a
        // value.
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message(), c.want) << c.name;
        // The content is read again to show that the refusal left nothing half written.
        EXPECT_EQ(page_content(doc), before) << c.name;
    }
}

TEST(ChangeImage, ReplaceStoresDirectResourcesAndReusesTheName) {
    auto pdf = image_page("/Im Do /Im2 Do");
    // Makes /Resources a reference to object 8, which other pages could share. The edit has to
    // give this page its own dictionary instead of adding the name to object 8.
    pdf.object(3,
               "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources 8 0 R>>")
        .object(8, "<</XObject <</Im 5 0 R /Im2 7 0 R>>>>");
    Document doc = open_pdf(pdf.build());
    ASSERT_TRUE(change_image(doc, 0, 0, Replace{{7, 0}}).has_value());
    // The second replacement uses the same image object, and since the name is derived from the
    // object number it finds DVImg7 already there and adds no second entry.
    ASSERT_TRUE(change_image(doc, 0, 1, Replace{{7, 0}}).has_value());
    auto page = doc.get(3, 0);
    const auto* resources = page->as_dict()->get("Resources");
    // Holds only if the page now has a dictionary in place of the reference to object 8.
    ASSERT_TRUE(resources && resources->as_dict());
    const auto* xobjects = resources->as_dict()->get("XObject")->as_dict();
    EXPECT_EQ(xobjects->reference("DVImg7"), (ObjRef{7, 0}));
    EXPECT_EQ(xobjects->len(), 3u);  // Im, Im2 and one DVImg7
    EXPECT_TRUE(doc.get(8, 0)->as_dict()->get("XObject")->as_dict()->len() == 2u);  // shared object untouched
    EXPECT_EQ(page_content(doc), "/DVImg7 Do\n /DVImg7 Do\n");
}

TEST(ChangeImage, TransformsMoveTheListedRectangle) {
    Document doc = open_pdf(image_page("q 0 0 100 100 re W n 40 0 0 20 10 10 cm /Im Do Q").build());
    ASSERT_TRUE(change_image(doc, 0, 0, Transform{{1, 0, 0, 1, 10, -5}}).has_value());
    // The image covers (10, 10) to (50, 30) at first, so a move by (10, -5) gives (20, 5) to (60,
    // 25).
    EXPECT_EQ(listed_rect(doc, 0), (Rect{20, 5, 60, 25}));
    // A clipped image is moved with its scope: the clip moves too.
    auto got = page_images(doc, 0);
    ASSERT_TRUE(got && got->size() == 1);
    EXPECT_EQ(got->front().visible_rect, (Rect{20, 5, 60, 25}));
    const Rect r = listed_rect(doc, 0);
    ASSERT_TRUE(change_image(doc, 0, 0, Transform{turn_about_centre(r, 1, false, false)}).has_value());
    const Rect turned = listed_rect(doc, 0);
    // The turn keeps the centre (40, 15) and swaps the half sizes 20 and 10, which gives 30 to 50
    // across and -5 to 35 up. Sines and cosines may leave rounding errors, hence the tolerance.
    EXPECT_NEAR(turned[0], 30, 1e-9);
    EXPECT_NEAR(turned[1], -5, 1e-9);
    EXPECT_NEAR(turned[2], 50, 1e-9);
    EXPECT_NEAR(turned[3], 35, 1e-9);
    // Cropping the turned image still writes a rectangle.
    ASSERT_TRUE(change_image(doc, 0, 0, Crop{{30, 0, 50, 20}}).has_value());
    EXPECT_NE(page_content(doc).find(" re\nW\nn"), std::string::npos) << page_content(doc);
}

TEST(ChangeImage, CropOfASlantedImageIsAPath) {
    // The matrix is a turn by about 30 degrees with a scale of 20. A box parallel to the page's
    // axes is slanted in the image's own space, where "re" can't describe it, so the clip has to
    // be drawn with "m" and closed with "h".
    Document doc = open_pdf(image_page("q 17.32 10 -10 17.32 50 50 cm /Im Do Q").build());
    ASSERT_TRUE(change_image(doc, 0, 0, Crop{{40, 55, 60, 70}}).has_value());
    const std::string c = page_content(doc);
    EXPECT_NE(c.find(" m\n"), std::string::npos) << c;
    EXPECT_NE(c.find("h\nW\nn\n/Im Do\nQ\n"), std::string::npos) << c;
}

TEST(TurnFunctions, QuarterTurnsFlipsAndDegrees) {
    const Rect r{0, 0, 20, 10};  // centre (10, 5)
    EXPECT_EQ(turn_about_centre(r, 4, false, false), Matrix{});
    // Maps (x, y) to (y + 5, 15 - x): the centre (10, 5) stays in place and the corner (0, 0) goes
    // to (5, 15), which is clockwise with y pointing up.
    EXPECT_EQ(turn_about_centre(r, 1, false, false), (Matrix{0, -1, 1, 0, 10 - 5, 5 + 10}));
    EXPECT_EQ(turn_about_centre(r, 0, true, false), (Matrix{-1, 0, 0, 1, 20, 0}));
    EXPECT_EQ(turn_about_centre(r, 0, false, true), (Matrix{1, 0, 0, -1, 0, 10}));
    // 450 degrees is one full turn and 90 more, so both matrices must agree, up to rounding.
    auto a = turn_by_degrees(r, 450), b = turn_by_degrees(r, 90);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(a->a, b->a, 1e-12);
    EXPECT_NEAR(a->b, -1, 1e-12);
    EXPECT_NEAR(a->e, b->e, 1e-9);
    EXPECT_FALSE(turn_by_degrees(r, INFINITY).has_value());
    EXPECT_FALSE(turn_by_degrees(r, NAN).has_value());
}

TEST(TranslateImages, EachShapeMovesWithWhatBelongsToIt) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::size_t> numbers;
        std::string want;
    };
    // In a clip group the offset goes into a "cm" ahead of the clipping path, not into the later
    // one that sizes the image; otherwise the picture would slide under a clip that stayed behind.
    // A cropped image likewise gets its wrapper outside the crop's "q". Two images in one scope
    // can't share the scope's matrix, as they may be moved separately. The number given twice must
    // yield 10, not 20.
    const std::vector<Case> cases = {
        {"two images of one scope get their own wrappers", "q /Im Do /Im2 Do Q", {0, 1},
         "q q\n1 0 0 1 10 0 cm\n/Im Do\nQ\n q\n1 0 0 1 10 0 cm\n/Im2 Do\nQ\n Q"},
        {"a wrapped image updates its wrapper", "q\n1 0 0 1 10 0 cm\n/Im Do\nQ\n", {0},
         "q\n1 0 0 1 20 0 cm\n\n/Im Do\nQ\n"},
        {"a clip group moves its first cm", "q 1 0 0 1 0 0 cm 0 0 5 5 re W n 2 0 0 2 0 0 cm /Im Do Q", {0},
         "q 1 0 0 1 10 0 cm\n 0 0 5 5 re W n 2 0 0 2 0 0 cm /Im Do Q"},
        {"a clip group without cm gets one", "q 0 0 5 5 re W n 2 0 0 2 0 0 cm /Im Do Q", {0},
         "q 1 0 0 1 10 0 cm\n0 0 5 5 re W n 2 0 0 2 0 0 cm /Im Do Q"},
        {"a number twice moves once", "/Im Do", {0, 0}, "q\n1 0 0 1 10 0 cm\n/Im Do\nQ\n"},
        {"a cropped image moves with its crop",
         "q\n/DovelImageCrop MP\n0.25 0.25 0.5 0.5 re\nW\nn\n/Im Do\nQ\n", {0},
         "q\n1 0 0 1 10 0 cm\nq\n/DovelImageCrop MP\n0.25 0.25 0.5 0.5 re\nW\nn\n/Im Do\nQ\nQ\n\n"},
    };
    for (const auto& c : cases) {
        Document doc = open_pdf(image_page(c.content).build());
        auto r = translate_images(doc, 0, c.numbers, 10, 0);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
        EXPECT_EQ(page_content(doc), c.want) << c.name;
    }
    // Three refusals on one document: image 0 is inside the text object, number 2 is past the two
    // listed images, and number 1 is valid but the distance exceeds kMaxGeometry.
    Document doc = open_pdf(image_page("BT /Im Do ET /Im2 Do").build());
    EXPECT_EQ(translate_images(doc, 0, std::vector<std::size_t>{0}, 1, 0).error().message(),
              "an image inside a text object cannot be moved in a group");
    EXPECT_EQ(translate_images(doc, 0, std::vector<std::size_t>{2}, 1, 0).error().message(),
              "a selected image no longer exists");
    EXPECT_EQ(translate_images(doc, 0, std::vector<std::size_t>{1}, 1e13, 0).error().message(),
              "the image move is too large");
    EXPECT_TRUE(translate_images(doc, 7, {}, 1, 0).has_value());  // nothing selected: the page isn't read
}

TEST(ChangeImage, ChangesInOrAfterADamagedStreamAreRefused) {
    auto pdf = image_page("");
    // The first content stream has a filter that can't be decoded, and the image is drawn by the
    // intact second one. The deletion is still refused, as the graphics state that the first
    // stream leaves behind is unknown.
    pdf.object(3,
               "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 9 0 R] "
               "/Resources <</XObject <</Im 5 0 R>>>>>>")
        .stream(4, "/Filter /NoSuchFilter", "x")
        .stream(9, "", "/Im Do");
    Document doc = open_pdf(pdf.build());
    auto r = change_image(doc, 0, 0, Delete{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), text::lines::kAfterDamage);
}

}  // namespace
}  // namespace dovel_edit::images
