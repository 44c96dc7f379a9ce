// Test-only: small tagged documents built in memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "content/ops.h"
#include "cos/document/document.h"
#include "cos/writer.h"
#include "testing/pdf_builder.h"

namespace dovel_a11y::test_docs {

using dovel_cos::document::Document;
using dovel_testing::PdfBuilder;

inline Document open_text(const std::string& text) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    return doc ? std::move(*doc) : Document::new_empty();
}

// A tagged document: catalog 1 (with /StructTreeRoot 5 0 R), pages 2 with
// `pages` pages (3, then 20, 21 ...), content 4 drawing `content` on every
// page, and the further objects given (the root 5 among them).
inline Document tagged(const std::map<std::uint32_t, std::string>& objects, int pages = 1,
                       const std::string& content = "0 0 m 10 10 l S", const std::string& page_extra = "") {
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R /MarkInfo << /Marked true >> >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        const std::uint32_t num = i == 0 ? 3 : 19 + i;
        kids += std::to_string(num) + " 0 R ";
        pdf.object(num, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R " + page_extra + " >>");
    }
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    pdf.stream(4, "", content);
    for (const auto& [num, body] : objects) pdf.object(num, body);
    return open_text(pdf.build());
}

// The operands of the first operation of `content`.
inline std::vector<dovel_cos::object::Object> operands_of(const std::string& content) {
    auto parsed = dovel_content::parse(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    if (parsed.ops.empty()) return {};
    return parsed.ops[0].operands;
}

// An object written back as PDF syntax, in the writer's compact form.
inline std::string written(const dovel_cos::object::Object& o) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(o, out);
    return std::string(out.begin(), out.end());
}

// PDF syntax in the writer's compact form ("absent" stays as it is).
inline std::string canon(const std::string& text) {
    if (text == "absent") return text;
    const auto operands = operands_of(text + " x");
    return operands.empty() ? "?" : written(operands[0]);
}

}  // namespace dovel_a11y::test_docs
