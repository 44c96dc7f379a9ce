// Test-only: documents assembled in memory from object texts, so the
// optimiser's tests state their fixtures in PDF syntax.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/parser.h"
#include "filters/encode.h"
#include "optimize/lib.h"

namespace dovel_optimize::fixture {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;

inline Object parse(std::string_view text) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    dovel_cos::parser::Lexer lx(bytes, 0);
    auto r = lx.object();
    EXPECT_TRUE(r.has_value()) << text;
    return r ? *r : Object();
}

inline Dict parse_dict(std::string_view text) {
    Object o = parse(text);
    return o.as_dict() ? *o.as_dict() : Dict();
}

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

inline Stream stream(std::string_view dict, std::vector<std::uint8_t> data) {
    return Stream::from_raw(parse_dict(dict), std::move(data));
}

// LZW data of the bytes, with the predictor the parameters name.
inline std::vector<std::uint8_t> lzw(std::string_view data, dovel_filters::Params params = {}) {
    auto out = dovel_filters::encode(dovel_filters::Filter::Lzw, params,
                                     {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    EXPECT_TRUE(out.has_value());
    return out ? *out : std::vector<std::uint8_t>{};
}

// Flate data of the bytes.
inline std::vector<std::uint8_t> flate(const std::vector<std::uint8_t>& data) {
    auto out = dovel_filters::encode(dovel_filters::Filter::Flate, {}, data);
    EXPECT_TRUE(out.has_value());
    return out ? *out : std::vector<std::uint8_t>{};
}

// A document whose objects are set by number; the catalog is object 1.
struct Doc {
    Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    Doc() { doc.trailer.set("Root", Object(ObjRef{1, 0})); }
    Doc& put(std::uint32_t n, std::string_view text) {
        doc.set(n, 0, parse(text));
        return *this;
    }
    Doc& put_stream(std::uint32_t n, std::string_view dict, std::vector<std::uint8_t> data) {
        doc.set(n, 0, Object(stream(dict, std::move(data))));
        return *this;
    }
    Doc& put_stream(std::uint32_t n, std::string_view dict, std::string_view data) {
        return put_stream(n, dict, bytes(data));
    }
};

// Catalog 1, pages 2, the pages 3.. with the given dictionary entries each
// (besides /Type, /Parent and /MediaBox).
inline Doc pages_doc(const std::vector<std::string>& entries) {
    Doc d;
    d.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::uint32_t k = 0; k < entries.size(); ++k) {
        kids += std::to_string(3 + k) + " 0 R ";
        d.put(3 + k, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + entries[k] + " >>");
    }
    d.put(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(entries.size()) + " >>");
    return d;
}

inline Object at(const Document& doc, std::uint32_t num) { return *doc.get(num, 0); }

inline const Dict& dict_at(const Document& doc, std::uint32_t num) {
    static thread_local std::vector<std::shared_ptr<const Object>> keep;
    keep.push_back(doc.get(num, 0));
    static const Dict empty;
    const Object& o = *keep.back();
    if (o.as_dict()) return *o.as_dict();
    if (o.as_stream()) return o.as_stream()->dict;
    return empty;
}

// Settings with every switch off.
inline Settings nothing() { return Settings{}; }

// The rows of a tool's text table (pdfimages -list, pdffonts) after its two
// header lines, each split at white space.
inline std::vector<std::vector<std::string>> table_rows(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(out);
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
        if (n < 2) continue;
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        rows.push_back(std::move(row));
    }
    return rows;
}

// The grey pages of pdftoppm -gray's output (binary PGMs one after another)
// with their sizes.
struct GreyPage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> samples;
};
inline std::vector<GreyPage> grey_pages(const std::string& all) {
    std::vector<GreyPage> out;
    std::size_t at = 0;
    while (at + 2 < all.size() && all.compare(at, 2, "P5") == 0) {
        std::size_t pos = at + 2;
        long f[3] = {0, 0, 0};
        for (long& v : f) {
            while (pos < all.size() && std::isspace(static_cast<unsigned char>(all[pos]))) ++pos;
            while (pos < all.size() && std::isdigit(static_cast<unsigned char>(all[pos]))) v = v * 10 + (all[pos++] - '0');
        }
        ++pos;
        const std::size_t n = static_cast<std::size_t>(f[0] * f[1]);
        if (pos + n > all.size()) break;
        out.push_back(GreyPage{static_cast<int>(f[0]), static_cast<int>(f[1]),
                               std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(pos),
                                                         all.begin() + static_cast<std::ptrdiff_t>(pos + n))});
        at = pos + n;
    }
    return out;
}

// The mean absolute difference of two pages of one size; 255 otherwise.
inline double mean_difference(const GreyPage& a, const GreyPage& b) {
    if (a.width != b.width || a.height != b.height || a.samples.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) sum += std::abs(int(a.samples[i]) - int(b.samples[i]));
    return sum / double(a.samples.size());
}

}  // namespace dovel_optimize::fixture
