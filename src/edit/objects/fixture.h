// Test pages of the object listing and clipboard: a 200 by 200 point page
// whose resources name the fonts /F1 (Helvetica, object 5) and /F2 (Times,
// object 8, unused) and the image /Im (object 6, 2 by 2 samples), drawing
// `content` (object 4). By default a paragraph "Hello world" at (20, 150) and
// the image placed at (100, 20) with size 40 by 30.
#pragma once

#include <string>
#include <string_view>

#include "edit/test_util.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::objects::testing {

inline constexpr std::string_view kMixedContent =
    "BT /F1 12 Tf 20 150 Td (Hello world) Tj ET\nq 40 0 0 30 100 20 cm /Im Do Q\n";

inline std::string mixed_page(std::string_view content = kMixedContent, std::string_view extra_resources = "") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, std::string("<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                               "/Resources <</Font <</F1 5 0 R /F2 8 0 R>> /XObject <</Im 6 0 R>> ") +
                       std::string(extra_resources) + ">>>>")
        .stream(4, "", content)
        .object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding>>")
        .stream(6, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                std::string("\x20\xe0\xe0\x20", 4))
        .object(8, "<</Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding>>");
    return b.build();
}

// A blank 300 by 300 page without resources.
inline std::string blank_page() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R>>")
        .stream(4, "", "");
    return b.build();
}

}  // namespace dovel_edit::objects::testing
