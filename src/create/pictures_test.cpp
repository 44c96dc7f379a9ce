/*
 * Builds tiny pictures and a minimal PDF in memory, places them into new empty documents and reads
 * the resulting objects back through the document. The tests cover what gets written for a good
 * picture, the exact refusal for a damaged one, the form or image that a mark source becomes, and
 * the comparison of a stored picture with a file's bytes. No input file is read from disk, and
 * tests share no document.
 */
#include "create/pictures.h"

#include <gtest/gtest.h>

#include "cos/document/document.h"
#include "create/picture_files.h"
#include "testing/pdf_builder.h"

namespace dovel_create {
namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Object;

// A missing object or one that is not a stream yields an empty dictionary, so a wrong reference
// shows up as a failed expectation on a key instead of a null dereference. The fallback is static
// because the function returns a reference.
const dovel_cos::object::Dict& dict_of(const Document& doc, dovel_cos::object::ObjRef ref) {
    static const dovel_cos::object::Dict kNone;
    auto o = doc.get(ref.num, ref.generation);
    return o && o->as_stream() ? o->as_stream()->dict : kNone;
}

TEST(ImageXObject, EachPictureKindWithItsColoursAndSize) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string space, filter;
        bool smask;
        double width, height;  // points
    };
    // Sizes follow pixels × 72 ÷ resolution: 8 × 4 pixels at 144 dpi give 4 × 2 points, while a
    // file that states no resolution counts as 72 dpi, so 8 pixels stay 8 points.
    const std::vector<Case> cases = {
        {"grey JPEG", testing::jpeg_file(8, 4, 1), "DeviceGray", "DCTDecode", false, 8, 4},
        {"RGB JPEG at 144 dpi", testing::jpeg_file(8, 4, 3, 144), "DeviceRGB", "DCTDecode", false, 4, 2},
        {"grey PNG", testing::png_file(3, 2, PNG_COLOR_TYPE_GRAY), "DeviceGray", "FlateDecode", false, 3, 2},
        {"RGBA PNG", testing::png_file(3, 2, PNG_COLOR_TYPE_RGBA), "DeviceRGB", "FlateDecode", true, 3, 2},
        {"grey and alpha PNG", testing::png_file(3, 2, PNG_COLOR_TYPE_GRAY_ALPHA), "DeviceGray", "FlateDecode", true,
         3, 2},
        {"opaque alpha needs no mask", testing::png_file(3, 2, PNG_COLOR_TYPE_RGBA, 10, 255), "DeviceRGB",
         "FlateDecode", false, 3, 2},
    };
    for (const auto& c : cases) {
        Document doc = Document::new_empty();
        auto got = image_xobject(doc, "p", c.bytes);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
        EXPECT_DOUBLE_EQ(got->width, c.width) << c.name;
        EXPECT_DOUBLE_EQ(got->height, c.height) << c.name;
        const auto& d = dict_of(doc, got->image);
        EXPECT_EQ(d.name("Subtype"), "Image") << c.name;
        EXPECT_EQ(d.name("ColorSpace"), c.space) << c.name;
        EXPECT_EQ(d.name("Filter"), c.filter) << c.name;
        EXPECT_EQ(d.contains("SMask"), c.smask) << c.name;
        // Generation 0 is enough here, since the object was just added to a new document.
        auto decoded = doc.get(got->image.num, 0)->as_stream()->decoded();
        if (c.filter == "FlateDecode") {
            ASSERT_TRUE(decoded.has_value()) << c.name;
            // Every Flate case is 3 × 2 pixels with one byte per sample, so 6 bytes are expected
            // for grey and 18 for RGB. Alpha must not be counted: an RGBA picture with its alpha
            // still interleaved would give 24.
            const std::size_t channels = c.space == "DeviceRGB" ? 3 : 1;
            EXPECT_EQ(decoded->size(), 6 * channels) << c.name;
        }
    }
}

TEST(ImageXObject, DamagedAndForeignFilesAreRefused) {
    auto png = testing::png_file(40, 40, PNG_COLOR_TYPE_RGB);
    auto jpeg = testing::jpeg_file(40, 40, 3);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string want;
    };
    // The cuts fall at different depths, and each has its own message: nothing recognisable, a
    // signature with no content behind it, a body that stops halfway, and a JPEG that ends before
    // its dimensions.
    const std::vector<Case> cases = {
        {"empty", {}, "p.png: use a PNG, JPEG, JPEG 2000, TIFF, GIF or BMP image"},
        {"a GIF header alone", {'G', 'I', 'F', '8', '9', 'a'}, "p.png: No screen descriptor detected"},
        {"PNG cut short", std::vector<std::uint8_t>(png.begin(), png.begin() + static_cast<long>(png.size() / 2)),
         "p.png: Read Error: file truncated"},
        {"PNG signature only", std::vector<std::uint8_t>(png.begin(), png.begin() + 8),
         "p.png: Read Error: file truncated"},
        {"JPEG header cut", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 20),
         "p.png: no image size"},
    };
    for (const auto& c : cases) {
        Document doc = Document::new_empty();
        // The object count is taken before the call because a refusal must leave the document as
        // it was, with no half-written image or mask behind.
        const auto before = doc.object_numbers().size();
        auto got = image_xobject(doc, "p.png", c.bytes);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().message(), c.want) << c.name;
        EXPECT_EQ(doc.object_numbers().size(), before) << c.name;
    }
    // A JPEG whose data is cut after a whole header is refused, as a cut
    // PNG is: a reader would show part of a picture, or warn.
    Document doc = Document::new_empty();
    // Dropping the last 40 bytes keeps the dimensions readable, so this gets past the "no image
    // size" refusal and must be caught by the missing data.
    auto cut = image_xobject(doc, "p", std::vector<std::uint8_t>(jpeg.begin(), jpeg.end() - 40));
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message(), "p: Read Error: file truncated");
}

TEST(MarkSource, PdfPagesAsFormsAndPicturesAsImages) {
    const std::string pdf = dovel_testing::PdfBuilder::minimal().build();
    const std::vector<std::uint8_t> pdf_bytes(pdf.begin(), pdf.end());
    Document doc = Document::new_empty();
    auto form = mark_source(doc, "a.pdf", pdf_bytes, 0);
    ASSERT_TRUE(form.has_value()) << form.error().message();
    EXPECT_EQ(dict_of(doc, form->image).name("Subtype"), "Form");
    EXPECT_GT(form->width, 0);
    // Pages count from 0, so 3 asks for a fourth page, which the minimal PDF does not have.
    auto past = mark_source(doc, "a.pdf", pdf_bytes, 3);
    ASSERT_FALSE(past.has_value());
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The wording after the file name is left open.
    EXPECT_EQ(past.error().message().rfind("a.pdf: ", 0), 0u);
    const auto png = testing::png_file(2, 2, PNG_COLOR_TYPE_GRAY);
    auto image = mark_source(doc, "p.png", png, 0);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(dict_of(doc, image->image).name("Subtype"), "Image");
}

TEST(IsPicture, TheObjectMustHoldExactlyThePictureFile) {
    Document doc = Document::new_empty();
    const auto png = testing::png_file(2, 2, PNG_COLOR_TYPE_GRAY);
    const auto jpeg = testing::jpeg_file(2, 2, 1);
    auto p = image_xobject(doc, "p", png);
    auto j = image_xobject(doc, "j", jpeg);
    ASSERT_TRUE(p && j);
    // A PNG comes back as the file extraction writes, a JPEG as it is.
    auto written = picture_file(doc, p->image.num, p->image.generation);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->extension, "png");
    // The comparison uses the extracted file, not the PNG first passed in, because the samples are
    // encoded anew and the bytes may differ.
    EXPECT_TRUE(is_picture(doc, p->image, written->bytes));
    // Both pictures are 2 × 2, so the size test cannot tell them apart and the answer has to come
    // from comparing the files. The PNG against the JPEG object below works the same way.
    EXPECT_FALSE(is_picture(doc, p->image, jpeg));
    EXPECT_TRUE(is_picture(doc, j->image, jpeg));
    EXPECT_FALSE(is_picture(doc, j->image, png));
    EXPECT_FALSE(is_picture(doc, j->image, testing::jpeg_file(2, 3, 1)));           // another size
    EXPECT_FALSE(is_picture(doc, j->image, testing::jpeg_file(2, 2, 1, 0, 40)));   // other samples
    // The object number is right, so only the generation can make this fail.
    EXPECT_FALSE(is_picture(doc, {j->image.num, 1}, jpeg));                          // another generation
    EXPECT_FALSE(is_picture(doc, {999, 0}, png));
    // A live object that is no stream must give a plain no, just as the unused number 999 does.
    const std::uint32_t plain = doc.add(Object::integer(5));
    EXPECT_FALSE(is_picture(doc, {plain, 0}, png));
}

}  // namespace
}  // namespace dovel_create
