// Test fixtures of the image listing and edits: one page, 200 by 200
// points, whose resources name an image /Im (object 5, 2 by 2 samples), a
// Form /Fm (object 6, box 0 0 10 10, drawing `form_content`) and a second
// image /Im2 (object 7), drawing `content` (object 4).
#pragma once

#include <string>
#include <string_view>

#include "edit/test_util.h"
#include "edit/text/lines.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::images::testing {

inline dovel_testing::PdfBuilder image_page(std::string_view content, std::string_view form_content = "0 0 10 10 re f",
                                            std::string_view form_extra = "") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3,
                "<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                "/Resources <</XObject <</Im 5 0 R /Fm 6 0 R /Im2 7 0 R>>>>>>")
        .stream(4, "", content)
        .stream(5, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                std::string("\xff\x00\x00\xff", 4))
        .stream(6, std::string("/Type /XObject /Subtype /Form /BBox [0 0 10 10] ") + std::string(form_extra),
                form_content)
        .stream(7, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                std::string("\x80", 1));
    return b;
}

// The page's content streams joined as text.
inline std::string page_content(const dovel_cos::document::Document& doc, std::uint64_t page = 0) {
    namespace lines = dovel_edit::text::lines;
    auto found = lines::page_dict(doc, page);
    if (!found) return "<no page>";
    auto streams = lines::content_streams(doc, found->dict);
    if (!streams) return "<unreadable>";
    std::string out;
    for (const auto& s : *streams) {
        if (!out.empty()) out += "|";
        out.append(s.data.begin(), s.data.end());
    }
    return out;
}

}  // namespace dovel_edit::images::testing
