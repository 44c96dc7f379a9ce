// Test helpers of the comment layer: documents and dictionaries from text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "testing/pdf_builder.h"

namespace dovel_annot::test_util {

// The built document, opened; an empty one (and a failure) when it can't be.
inline dovel_cos::document::Document open_built(const dovel_testing::PdfBuilder& b,
                                                std::uint32_t root = 1) {
    const auto src = b.build(root);
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(src.begin(), src.end()));
    if (!doc) {
        ADD_FAILURE() << doc.error().message();
        return dovel_cos::document::Document::new_empty();
    }
    return std::move(*doc);
}

// The dictionary written as `text`, read back from a small file.
inline dovel_cos::object::Dict parse_dict(std::string_view text) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.object(5, text);
    const auto doc = open_built(b);
    auto o = doc.resolve(dovel_cos::object::Object(dovel_cos::object::ObjRef{5, 0}));
    EXPECT_TRUE(o && o->as_dict()) << text;
    return o && o->as_dict() ? *o->as_dict() : dovel_cos::object::Dict();
}

}  // namespace dovel_annot::test_util
