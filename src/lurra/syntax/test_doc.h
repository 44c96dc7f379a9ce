// Test-only: small documents for the renderer's reader, objects written one
// after another with their offsets in the object map.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lurra/syntax/object.h"
#include "lurra/syntax/xref.h"

namespace lurra_syntax::testing {

inline byte_reader::Bytes bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string text_of(byte_reader::Bytes b) { return std::string(b.begin(), b.end()); }

struct TestDoc {
    std::string text;
    xref::ObjectMap map;

    // "num gen obj\nbody\nendobj\n", mapped at its offset.
    TestDoc& obj(std::int32_t num, std::string_view body, std::int32_t gen = 0) {
        map[{num, gen}] = xref::EntryType::InFile(text.size());
        text += std::to_string(num) + " " + std::to_string(gen) + " obj\n";
        text += body;
        text += "\nendobj\n";
        return *this;
    }
    // Bytes written as they are; the offset they start at.
    std::size_t raw(std::string_view s) {
        const std::size_t at = text.size();
        text += s;
        return at;
    }
    xref::XRef store(bool repaired = false) const {
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
        return xref::XRef::from_map(bytes, map, repaired);
    }
};

inline reader::ReaderContext context_of(const xref::XRef& store) {
    return reader::ReaderContext::make(store, false);
}

}  // namespace lurra_syntax::testing
