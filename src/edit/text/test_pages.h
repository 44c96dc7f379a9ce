// Test helpers of the text editing modules: one-page documents with text,
// and what their pages show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "content/writer.h"
#include "edit/test_util.h"
#include "edit/text/lines.h"

namespace dovel_edit::testing {

inline constexpr const char* kHelvetica =
    "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding>>";

// A 300 x 300 page whose /Resources names F1 (object 5) and whose content
// is object 4; objects 6 on are the caller's.
inline dovel_testing::PdfBuilder text_page(std::string_view content,
                                           std::string_view resources = "<</Font <</F1 5 0 R>>>>") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, std::string("<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources ") +
                       std::string(resources) + ">>")
        .stream(4, "", content)
        .object(5, kHelvetica);
    return b;
}

// An object as the content writer writes an operand.
inline std::string pdf_text(const dovel_cos::object::Object& o) {
    std::vector<std::uint8_t> out;
    dovel_content::write_op(dovel_content::Op("x", {o}), out);
    return {out.begin(), out.end() - 3};
}

// The decoded content of a page's streams, joined.
inline std::string page_content(const dovel_cos::document::Document& doc, std::uint64_t page = 0) {
    auto p = text::lines::page_dict(doc, page);
    auto streams = text::lines::content_streams(doc, p->dict);
    std::string out;
    for (const auto& s : *streams) out.append(s.data.begin(), s.data.end());
    return out;
}

// The texts of a page's lines in drawing order.
inline std::vector<std::string> line_texts(const dovel_cos::document::Document& doc, std::uint64_t page = 0) {
    auto lines = text::lines::text_lines(doc, page);
    std::vector<std::string> out;
    if (lines)
        for (const auto& l : *lines) out.push_back(l.text);
    return out;
}

}  // namespace dovel_edit::testing
