// Test-only: small documents for the preflight tests and a look at the
// findings by message.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/ops.h"
#include "cos/document/document.h"
#include "preflight/verify.h"
#include "testing/pdf_builder.h"

namespace dovel_preflight::test_docs {

using dovel_cos::document::Document;
using dovel_testing::PdfBuilder;

inline Document open_text(const std::string& text) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    return doc ? std::move(*doc) : Document::new_empty();
}

inline Document open_pdf(const PdfBuilder& pdf) { return open_text(pdf.build()); }

// A one-page document (catalog 1, pages 2, page 3, content 4) whose page
// dictionary carries `page_extra` and whose catalog carries `catalog_extra`;
// further objects from `objects` as (number, body).
inline PdfBuilder page_doc(const std::string& page_extra = "", const std::string& catalog_extra = "") {
    auto pdf = PdfBuilder::minimal();
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + page_extra + " >>");
    return pdf;
}

// One value written in PDF syntax (the first operand of a content stream
// made of it and an operator).
inline dovel_cos::object::Object value_of(const std::string& text) {
    const std::string content = text + " x";
    auto parsed = dovel_content::parse(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    if (parsed.ops.empty() || parsed.ops[0].operands.empty()) return {};
    return parsed.ops[0].operands[0];
}

// The messages of the findings, in order.
inline std::vector<std::string> messages(const std::vector<Issue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i.message);
    return out;
}

// Collects what one check reports.
inline std::vector<std::string> messages(const Collector& c) { return messages(c.issues); }

inline bool has(const std::vector<Issue>& issues, const std::string& message) {
    return std::any_of(issues.begin(), issues.end(), [&](const Issue& i) { return i.message == message; });
}

inline std::size_t count(const std::vector<Issue>& issues, const std::string& message) {
    return static_cast<std::size_t>(
        std::count_if(issues.begin(), issues.end(), [&](const Issue& i) { return i.message == message; }));
}

}  // namespace dovel_preflight::test_docs
