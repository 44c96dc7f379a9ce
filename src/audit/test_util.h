// Test-only: one-page documents for the audit's tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "testing/pdf_builder.h"

namespace dovel_audit::testing {

// A US Letter page drawing `content` with Helvetica as /F and `resources`
// added to its resource dictionary, `page_extra` to its dictionary, and
// further objects (from 10 on) by number.
inline std::string page_pdf(std::string_view content, std::string_view resources = "",
                            std::string_view page_extra = "",
                            const std::map<std::uint32_t, std::string>& objects = {}) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources "
                   "<</Font <</F 5 0 R>> " +
                       std::string(resources) + ">> " + std::string(page_extra) + ">>")
        .stream(4, "", content)
        .object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>");
    for (const auto& [num, body] : objects) {
        if (body.rfind("stream:", 0) == 0) {
            // "stream:<dict entries>|<data>"
            const auto bar = body.find('|');
            b.stream(num, body.substr(7, bar - 7), body.substr(bar + 1));
        } else {
            b.object(num, body);
        }
    }
    return b.build();
}

inline dovel_cos::document::Document open_bytes(const std::string& pdf) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
    auto doc = dovel_cos::document::Document::open(bytes);
    if (!doc) throw std::runtime_error(doc.error().message());
    return std::move(*doc);
}

}  // namespace dovel_audit::testing
