// Test-only helpers of the imposition tests: documents built in memory,
// objects read back and page settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/object.h"
#include "print/settings.h"
#include "testing/pdf_builder.h"

namespace dovel_print::imposition_test {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

inline Document open_text(const std::string& text) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    if (!doc) {
        ADD_FAILURE() << doc.error().message();
        return Document::new_empty();
    }
    return std::move(*doc);
}

inline Document open_bytes(const std::vector<std::uint8_t>& bytes) {
    return open_text(std::string(bytes.begin(), bytes.end()));
}

inline Dict dict_at(const Document& doc, const Object& value) {
    auto o = doc.resolve(value);
    if (const auto* s = o->as_stream()) return s->dict;
    if (const auto* d = o->as_dict()) return *d;
    return {};
}

inline Dict dict_at(const Document& doc, ObjRef ref) { return dict_at(doc, Object(ref)); }

// A stream's decoded data as text ("" when it is not a stream).
inline std::string stream_text(const Document& doc, const Object& value) {
    auto o = doc.resolve(value);
    const auto* s = o->as_stream();
    if (!s) return {};
    auto data = doc.decoding_view(*s).decoded();
    if (!data) return {};
    return std::string(data->begin(), data->end());
}

inline std::string stream_text(const Document& doc, ObjRef ref) { return stream_text(doc, Object(ref)); }

// Settings printing the given pages one a sheet on US Letter.
inline settings::Settings letter(std::vector<std::size_t> pages,
                                 settings::SizeMode mode = settings::SizeMode::Fit) {
    settings::Settings s;
    s.pages = std::move(pages);
    s.paper_width = 612;
    s.paper_height = 792;
    s.layout = settings::Layout{settings::Layout::Scale{mode, 100}};
    return s;
}

}  // namespace dovel_print::imposition_test
