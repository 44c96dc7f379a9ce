// Test-only: documents assembled in memory from object texts, so tests of
// page import and page operations can state their fixtures in PDF syntax.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "cos/parser.h"
#include "testing/corpus.h"

namespace dovel_organize::fixture {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;

inline Object parse(std::string_view text) {
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    dovel_cos::parser::Lexer lx(bytes, 0);
    auto r = lx.object();
    EXPECT_TRUE(r.has_value()) << text;
    return r ? *r : Object();
}

// A document whose objects are set by number; the catalog is object 1.
struct Doc {
    Document doc{std::make_shared<const std::vector<std::uint8_t>>()};
    Doc() { doc.trailer.set("Root", Object(ObjRef{1, 0})); }
    Doc& put(std::uint32_t n, std::string_view text) {
        doc.set(n, 0, parse(text));
        return *this;
    }
    Doc& stream(std::uint32_t n, std::string_view dict, std::string_view data) {
        Object d = parse(dict);
        doc.set(n, 0,
                Object(dovel_cos::object::Stream::from_raw(*d.as_dict(),
                                                           std::vector<std::uint8_t>(data.begin(), data.end()))));
        return *this;
    }
};

// The object at a reference (Null when missing).
inline Object at(const Document& doc, ObjRef r) { return *doc.get(r.num, r.generation); }
inline const Dict& dict_at(const Document& doc, ObjRef r) {
    static thread_local std::vector<std::shared_ptr<const Object>> keep;
    keep.push_back(doc.get(r.num, r.generation));
    static const Dict empty;
    const Object& o = *keep.back();
    if (o.as_dict()) return *o.as_dict();
    if (o.as_stream()) return o.as_stream()->dict;
    return empty;
}

// n pages: catalog 1, pages root 2, pages 3.. each with a content stream
// 100 + k drawing nothing but a comment naming the page.
inline Doc pages_doc(std::uint32_t n) {
    Doc d;
    d.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::uint32_t k = 0; k < n; ++k) {
        kids += std::to_string(3 + k) + " 0 R ";
        d.put(3 + k, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(100 + k) +
                         " 0 R >>");
        d.stream(100 + k, "<< >>", "% page " + std::to_string(k + 1) + "\n");
    }
    d.put(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    return d;
}

// Saves in full; the bytes, or empty on failure.
inline std::vector<std::uint8_t> save(const Document& doc) {
    dovel_cos::writer::WriteOptions options;
    options.mod_date = "D:20261217000000Z";
    auto bytes = dovel_cos::writer::write_full(doc, options);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
    if (!bytes) return {};
    return std::move(*bytes);
}

// qpdf --check of the saved document; skipped quietly when qpdf is missing.
inline void expect_qpdf_check(const Document& doc) {
    if (!dovel_testing::have_tool("qpdf")) return;
    auto bytes = save(doc);
    dovel_testing::TempDir tmp;
    auto file = tmp / "out.pdf";
    ASSERT_TRUE(dovel_testing::write_file(file, bytes.data(), bytes.size()));
    auto run = dovel_testing::run_tool({"qpdf", "--check", file.string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

}  // namespace dovel_organize::fixture
