// Test-only: small documents of the form reader's tests, built from object
// bodies: catalog 1 (with extra catalog entries), page tree 2 and page 3
// unless given, every other object as given.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cos/document/document.h"
#include "testing/pdf_builder.h"

namespace dovel_forms::read::testing {

inline dovel_cos::document::Document doc_of(const std::map<std::uint32_t, std::string>& objects,
                                            const std::string& catalog_extra = "") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    if (!objects.contains(2)) b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    if (!objects.contains(3)) b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    for (const auto& [num, body] : objects) b.object(num, body);
    const std::string pdf = b.build();
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    EXPECT_TRUE(doc.has_value());
    return std::move(*doc);
}

inline dovel_cos::object::Dict dict_at(const dovel_cos::document::Document& doc, std::uint32_t num) {
    auto o = doc.get(num, 0);
    if (const auto* d = o->as_dict()) return *d;
    if (const auto* s = o->as_stream()) return s->dict;
    return {};
}

}  // namespace dovel_forms::read::testing
