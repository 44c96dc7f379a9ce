// Test helpers of the content-editing layer: documents from built PDF text.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/ops.h"
#include "content/writer.h"
#include "cos/document/document.h"
#include "filters/encode.h"
#include "testing/pdf_builder.h"

namespace dovel_edit::testing {

// The document gets its own shared copy of the bytes, so the string may go away afterwards. A
// failed open throws, which ends the test with the parser's message.
inline dovel_cos::document::Document open_pdf(const std::string& pdf) {
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    if (!doc) throw std::runtime_error("test document did not open: " + doc.error().message());
    return std::move(*doc);
}

// The result is binary data held in a string and may contain zero bytes, so use its size and not a
// C string length.
inline std::string flate(std::string_view text) {
    auto bytes = dovel_filters::encode_flate(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return std::string(bytes.begin(), bytes.end());
}

// A one-page document whose /Contents is `contents`; objects 4 on are the
// caller's.
inline dovel_testing::PdfBuilder page_with(std::string_view contents) {
    // The contents are pasted in as PDF syntax, so a reference such as 4 0 R works once the caller
    // has added object 4. Numbers 1 to 3 are taken by the catalog, page tree and page.
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, std::string("<</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents ") +
                       std::string(contents) + ">>");
    return b;
}

// Operations as the content writer writes them.
inline std::string written(std::span<const dovel_content::Op> ops) {
    // All operations go into one buffer, so the result includes whatever separators the writer
    // puts out.
    std::vector<std::uint8_t> out;
    for (const auto& op : ops) dovel_content::write_op(op, out);
    return {out.begin(), out.end()};
}

inline std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }
inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace dovel_edit::testing
