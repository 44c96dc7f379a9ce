// Test helpers: a small PDF holding a font dictionary (object 10) and any
// further objects, opened as a COS document.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "cos/document/document.h"
#include "fonts/pdf/metrics.h"
#include "testing/pdf_builder.h"

namespace dovel_fonts::pdf::testing {

struct FontDoc {
    Document doc;
    Dict font;
};

struct Extra {
    std::string body;          // object body, or a stream's dictionary entries
    std::string stream_data;   // used when is_stream
    bool is_stream = false;
};

inline Extra obj(std::string body) { return {std::move(body), "", false}; }
inline Extra stream(std::string entries, std::string data) { return {std::move(entries), std::move(data), true}; }

inline FontDoc font_doc(const std::string& font_body, const std::map<std::uint32_t, Extra>& extra = {}) {
    auto b = dovel_testing::PdfBuilder::minimal();
    b.object(10, font_body);
    for (const auto& [num, e] : extra) {
        if (e.is_stream) b.stream(num, e.body, e.stream_data);
        else b.object(num, e.body);
    }
    std::string pdf = b.build();
    auto buf = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
    auto doc = Document::open(buf);
    EXPECT_TRUE(doc.has_value());
    auto font = doc->resolve(Object::reference(10, 0));
    const Dict* d = font->as_dict();
    EXPECT_NE(d, nullptr) << pdf;
    return {std::move(*doc), d ? *d : Dict()};
}

inline ByteView V(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

}  // namespace dovel_fonts::pdf::testing
