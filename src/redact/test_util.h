// Test-only helpers of the redaction tests: documents opened from files built
// in memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "redact/metadata.h"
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

namespace detail {

inline void strings_of(const dovel_cos::object::Object& o, std::vector<std::string>& out, int depth = 0) {
    if (depth > 64) return;
    using dovel_cos::object::Object;
    if (const auto* s = o.as_string()) {
        out.emplace_back(s->bytes.begin(), s->bytes.end());
        out.push_back(metadata::text_string(*s));
    } else if (auto n = o.as_name()) {
        out.emplace_back(*n);
    } else if (const auto* a = o.as_array()) {
        for (const Object& e : *a) strings_of(e, out, depth + 1);
    } else if (const auto* d = o.as_dict()) {
        for (const auto& [k, v] : *d) strings_of(v, out, depth + 1);
    } else if (const auto* st = o.as_stream()) {
        for (const auto& [k, v] : st->dict) strings_of(v, out, depth + 1);
        if (auto decoded = st->decoded())
            out.emplace_back(decoded->begin(), decoded->end());
        else
            out.emplace_back(st->data.view().begin(), st->data.view().end());
    }
}

}  // namespace detail

// The document saved in full and opened again: the numbers of the objects of
// the saved file (every one it holds, reached or not) one of whose strings,
// names or decoded stream bytes holds `word`.
inline std::vector<std::uint32_t> saved_objects_holding(const dovel_cos::document::Document& doc,
                                                        std::string_view word) {
    dovel_cos::writer::WriteOptions options;
    options.id_seed = 1;
    auto written = dovel_cos::writer::write_full(doc, options);
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message());
    if (!written) return {0};
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(written->begin(), written->end());
    auto saved = dovel_cos::document::Document::open(bytes);
    EXPECT_TRUE(saved.has_value());
    if (!saved) return {0};
    std::vector<std::uint32_t> out;
    for (const std::uint32_t n : saved->object_numbers()) {
        const auto object = saved->get(n, saved->generation(n));
        if (!object) continue;
        std::vector<std::string> texts;
        detail::strings_of(*object, texts);
        for (const auto& t : texts) {
            if (t.find(word) != std::string::npos) {
                out.push_back(n);
                break;
            }
        }
    }
    return out;
}

}  // namespace dovel_redact::test_util
