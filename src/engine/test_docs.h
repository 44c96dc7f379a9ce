// Small COS documents built in memory for the session's tests.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "crypt/create.h"
#include <gtest/gtest.h>
#include "testing/pdf_builder.h"

namespace dovel_engine::test_docs {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;

inline Object ref(std::uint32_t n) { return Object(ObjRef{n, 0}); }
inline Object text(std::string s) { return Object(PdfString::from_bytes(s)); }

inline Dict dict(std::vector<std::pair<std::string, Object>> entries) {
    Dict d;
    for (auto& [k, v] : entries) d.set(k, std::move(v));
    return d;
}

inline std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(std::string s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Catalog 1, page tree 2 with `pages` pages (objects 10, 11, ...), each
// US Letter; `rotate` on the tree root.
inline Document with_pages(int pages, int rotate = 0) {
    Document doc(bytes_of("%PDF-1.7\n"));
    doc.trailer.set("Root", ref(1));
    doc.set(1, 0, Object(dict({{"Type", Object::name("Catalog")}, {"Pages", ref(2)}})));
    Array kids;
    for (int i = 0; i < pages; ++i) {
        std::uint32_t n = 10 + static_cast<std::uint32_t>(i);
        doc.set(n, 0, Object(dict({{"Type", Object::name("Page")}, {"Parent", ref(2)}})));
        kids.push_back(ref(n));
    }
    doc.set(2, 0,
            Object(dict({{"Type", Object::name("Pages")},
                         {"Kids", Object(std::move(kids))},
                         {"Count", Object(pages)},
                         {"Rotate", Object(rotate)},
                         {"MediaBox", Object(Array{Object(0), Object(0), Object(612), Object(792)})}})));
    return doc;
}

// The document written out in full: the bytes that go with a parsed
// document, so that the renderer's reader opens them too.
inline std::shared_ptr<const std::vector<std::uint8_t>> file_of(const Document& doc) {
    auto written = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
    if (!written) return bytes_of("");
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*written));
}

// Adds an AcroForm (object 3) whose /Fields lists the given field objects.
inline void add_form(Document& doc, std::vector<std::pair<std::uint32_t, Dict>> fields) {
    Array list;
    for (auto& [n, d] : fields) {
        doc.set(n, 0, Object(std::move(d)));
        list.push_back(ref(n));
    }
    doc.set(3, 0, Object(dict({{"Fields", Object(std::move(list))}})));
    auto catalog = *doc.get(1, 0);
    catalog.as_dict_mut()->set("AcroForm", ref(3));
    doc.set(1, 0, std::move(catalog));
}

// A small well-formed PDF file with `pages` empty US Letter pages and a
// correct cross-reference table.
inline std::shared_ptr<const std::vector<std::uint8_t>> minimal_pdf(int pages) {
    dovel_testing::PdfBuilder pdf;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " /MediaBox [0 0 612 792] >>");
    for (int i = 0; i < pages; ++i) pdf.object(3 + i, "<< /Type /Page /Parent 2 0 R >>");
    const std::string out = pdf.build();
    return std::make_shared<const std::vector<std::uint8_t>>(out.begin(), out.end());
}

// A fixed seed for the encryption of test files.
inline std::array<std::uint8_t, dovel_crypt::kSeedSize> test_seed() {
    std::array<std::uint8_t, dovel_crypt::kSeedSize> s{};
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return s;
}

// The file encrypted with the method, permission word and passwords.
inline std::shared_ptr<const std::vector<std::uint8_t>> protect(
    const std::shared_ptr<const std::vector<std::uint8_t>>& plain, dovel_crypt::EncryptionMethod method,
    std::int32_t p, std::string user = "user", std::string owner = "owner") {
    auto cos = dovel_cos::document::Document::open(plain);
    EXPECT_TRUE(cos);
    auto s = test_seed();
    auto params = dovel_crypt::NewEncryption::make(dovel_crypt::Seed(s), user, owner, p, method, true);
    EXPECT_TRUE(params);
    cos->set_encryption(*params);
    dovel_cos::writer::WriteOptions options;
    auto written = dovel_cos::writer::write_full(*cos, options);
    EXPECT_TRUE(written) << written.error().message();
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*written));
}

}  // namespace dovel_engine::test_docs
