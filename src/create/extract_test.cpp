#include "create/extract.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "create/picture_files.h"
#include "testing/pdf_builder.h"

namespace extract_test {

using dovel_cos::document::Document;

TEST(ImageFileWithin, JpegDataIsHandedOutAndTheRestRefused) {
    const auto jpeg = dovel_create::testing::jpeg_file(4, 4, 3);
    const std::string data(jpeg.begin(), jpeg.end());
    const std::string image = "/Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 ";
    struct Case {
        const char* what;
        std::string dict;
        std::string expected;  // "jpg" or the refusal
    };
    const std::vector<Case> cases = {
        {"JPEG", image + "/ColorSpace /DeviceRGB /Filter /DCTDecode", "jpg"},
        {"JPEG in an array", image + "/ColorSpace /DeviceGray /Filter [/DCT]", "jpg"},
        {"CMYK JPEG", image + "/ColorSpace /DeviceCMYK /Filter /DCTDecode", "decoding images to PNG is not built yet"},
        {"inverted CMYK JPEG", image + "/ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0] /Filter /DCTDecode", "jpg"},
        {"ICC CMYK JPEG", image + "/ColorSpace [/ICCBased 3 0 R] /Filter /DCTDecode",
         "decoding images to PNG is not built yet"},
        {"soft-masked JPEG", image + "/ColorSpace /DeviceRGB /SMask 4 0 R /Filter /DCTDecode",
         "decoding images to PNG is not built yet"},
        {"colour-keyed JPEG", image + "/ColorSpace /DeviceRGB /Mask [0 10 0 10 0 10] /Filter /DCTDecode",
         "decoding images to PNG is not built yet"},
        {"odd colour key", image + "/ColorSpace /DeviceRGB /Mask [0 10 0] /Filter /DCTDecode", "jpg"},
        {"JPEG inside Flate", image + "/ColorSpace /DeviceRGB /Filter [/FlateDecode /DCTDecode]",
         "JPEG images inside other filters can't be exported yet"},
        {"JPEG 2000", image + "/Filter /JPXDecode", "JPEG 2000 images can't be exported yet"},
        {"samples", image + "/ColorSpace /DeviceRGB", "decoding images to PNG is not built yet"},
        {"a Form", "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "not an image"},
    };
    for (const auto& c : cases) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        b.stream(3, "/N 4", "profile");
        b.stream(4, "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8",
                 std::string(16, '\xff'));
        b.stream(5, c.dict, data);
        b.object(6, "<< /Subtype /Image >>");
        const std::string file = b.build();
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(file.begin(), file.end()));
        ASSERT_TRUE(doc) << c.what;
        dovel_cos::budget::ImageBudget budget(*doc);
        auto got = dovel_create::extract::image_file_within(*doc, 5, 0, budget);
        if (c.expected == "jpg") {
            ASSERT_TRUE(got) << c.what << ": " << got.error();
            EXPECT_EQ(got->extension, "jpg");
            EXPECT_EQ(got->bytes, jpeg) << c.what;
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), c.expected) << c.what;
        }
        for (std::uint32_t other : {6u, 99u}) {
            auto none = dovel_create::extract::image_file_within(*doc, other, 0, budget);
            ASSERT_FALSE(none);
            EXPECT_EQ(none.error(), "not an image");
        }
    }
}

}  // namespace extract_test
