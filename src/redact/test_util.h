// Test-only helpers of the redaction tests: documents opened from files built
// in memory.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cos/document/document.h"
#include "testing/pdf_builder.h"

namespace dovel_redact::test_util {

inline dovel_cos::document::Document open_built(const dovel_testing::PdfBuilder& b, std::uint32_t root = 1) {
    const std::string text = b.build(root);
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    auto doc = dovel_cos::document::Document::open(bytes);
    EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
    if (!doc) return dovel_cos::document::Document::new_empty();
    return std::move(*doc);
}

// A one-page document (catalog 1, pages 2, page 3) whose page holds the
// given extra entries; objects 4 and up are the caller's.
inline dovel_testing::PdfBuilder one_page(const std::string& page_entries) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + page_entries + " >>");
    return b;
}

}  // namespace dovel_redact::test_util
