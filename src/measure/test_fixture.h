// Test helpers of the measurement layer: documents built from object text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/writer.h"
#include "testing/pdf_builder.h"

namespace dovel_measure::test_fixture {

// When the bytes don't open, the running test is marked failed with the reader's message but goes
// on, because ADD_FAILURE doesn't return; the empty document gives callers a valid value to work
// with.
inline dovel_cos::document::Document open_built(const dovel_testing::PdfBuilder& b) {
    const auto src = b.build(1);
    // The bytes are copied into a shared const vector, so the buffer handed to the document
    // doesn't depend on the local src.
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(src.begin(), src.end()));
    if (!doc) {
        ADD_FAILURE() << doc.error().message();
        return dovel_cos::document::Document::new_empty();
    }
    return std::move(*doc);
}

// One page with the given extra page entries; further objects from 10 on.
inline dovel_cos::document::Document one_page(const std::string& entries,
                                              const std::vector<std::string>& extra = {}) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + entries + " >>");
    // extra[0] becomes object 10, extra[1] object 11, so entries can name them as "10 0 R"; the
    // page itself is object 3.
    for (std::size_t i = 0; i < extra.size(); ++i) b.object(static_cast<std::uint32_t>(10 + i), extra[i]);
    return open_built(b);
}

inline std::string written(const dovel_cos::object::Object& o) {
    dovel_cos::writer::Buffer out;
    dovel_cos::writer::serialize(o, out);
    return std::string(out.begin(), out.end());
}

}  // namespace dovel_measure::test_fixture
