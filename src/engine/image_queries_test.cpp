// The image file of one image of a page, as the save-image tool asks for it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "create/extract.h"
#include "engine/session.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::document {
namespace image_queries_test {

// Builds one page that draws a grey image, a form and a Lab image, so that one document covers an
// export that works and two that are refused for different reasons.
std::shared_ptr<const std::vector<std::uint8_t>> images_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << /XObject << "
                "/Im 5 0 R /Fm 6 0 R /Lab 7 0 R >> >> >>");
    // The order of drawing gives the image numbers used below: /Im is 0, /Fm is 1 and /Lab is 2.
    // The form takes a number too, although it can't be saved as an image.
    b.stream(4, "", "q 10 0 0 10 0 0 cm /Im Do Q /Fm Do q 10 0 0 10 20 20 cm /Lab Do Q");
    b.stream(5, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray",
             "\x80");
    b.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 5 5 re f");
    b.stream(7, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/Lab << >>]",
             "abc");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

TEST(ImageQueries, PageImageFileAndItsMessages) {
    session::Session s;
    auto id = s.open("images.pdf", std::nullopt, images_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    const auto* d = s.get(*id);
    // Page and image are both counted from 0 in the call.
    auto file = d->page_image_file(0, 0);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->extension, "png");
    // The messages count from 1, as a reader does: page 0 with image 3 reads "page 1 has no image
    // 4". A page beyond the end gives the same kind of message as a missing image.
    struct Case {
        std::uint64_t page, image;
        std::string message;
    } cases[] = {
        {0, 1, "grouped Form artwork is not a bitmap; Save Image As is only available for raster images"},
        {0, 2, "Lab images can't be exported yet"},
        {0, 3, "page 1 has no image 4"},
        {5, 0, "page 6 has no image 1"},
    };
    for (const auto& c : cases) {
        auto r = d->page_image_file(c.page, c.image);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error(), c.message);
    }
}

}  // namespace image_queries_test
}  // namespace dovel_engine::document
