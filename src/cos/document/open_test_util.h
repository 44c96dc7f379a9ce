// Tests only: small PDF files for the opening tests — updates appended to a
// file, cross-reference streams with hand-written rows, and opening from a
// string.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cos/document/open.h"

namespace dovel_cos::document::testing {

inline bytes::Buffer buffer_of(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

inline std::expected<Document, CosError> open_text(const std::string& s) {
    return Document::open(buffer_of(s));
}

// The offset written after the last "startxref".
inline std::uint64_t last_startxref(const std::string& s) {
    auto at = s.rfind("startxref");
    return std::stoull(s.substr(at + 9));
}

// Appends `bodies` and a table listing them, then a trailer with `entries`
// and startxref. Returns the table's offset.
inline std::uint64_t append_update(std::string& s,
                                   const std::map<std::uint32_t, std::string>& bodies,
                                   const std::string& entries) {
    std::map<std::uint32_t, std::uint64_t> at;
    for (const auto& [n, body] : bodies) {
        at[n] = s.size();
        s += fmt::format("{} 0 obj\n{}\nendobj\n", n, body);
    }
    std::uint64_t xref = s.size();
    s += "xref\n";
    for (const auto& [n, off] : at) s += fmt::format("{} 1\n{:010} 00000 n \n", n, off);
    s += fmt::format("trailer\n<<{}>>\nstartxref\n{}\n%%EOF\n", entries, xref);
    return xref;
}

// One row of a cross-reference stream: type, field 2, field 3.
using Row = std::tuple<int, std::uint64_t, int>;

// Appends cross-reference stream object `num` (/W [1 4 2], raw rows) with
// `entries` in its dictionary; returns its offset. No startxref is added.
inline std::uint64_t append_xref_stream(std::string& s, std::uint32_t num,
                                        const std::vector<Row>& rows, const std::string& entries) {
    std::string data;
    for (auto [t, f2, f3] : rows) {
        data += static_cast<char>(t);
        for (int k = 3; k >= 0; --k) data += static_cast<char>((f2 >> (8 * k)) & 0xFF);
        data += static_cast<char>((f3 >> 8) & 0xFF);
        data += static_cast<char>(f3 & 0xFF);
    }
    std::uint64_t at = s.size();
    s += fmt::format("{} 0 obj\n<< /Type /XRef /W [1 4 2] {} /Length {} >>\nstream\n", num, entries,
                     data.size());
    s += data;
    s += "\nendstream\nendobj\n";
    return at;
}

inline void append_startxref(std::string& s, std::uint64_t at) {
    s += fmt::format("startxref\n{}\n%%EOF\n", at);
}

}  // namespace dovel_cos::document::testing
