// Test helpers of the text editing modules: one-page documents with text,
// and what their pages show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "content/writer.h"
#include "cos/full_save.h"
#include "testing/corpus.h"
#include "edit/test_util.h"
#include "edit/text/lines.h"

namespace dovel_edit::testing {

inline constexpr const char* kHelvetica =
    "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding>>";

// A 300 x 300 page whose /Resources names F1 (object 5) and whose content
// is object 4; objects 6 on are the caller's.
inline dovel_testing::PdfBuilder text_page(std::string_view content,
                                           std::string_view resources = "<</Font <</F1 5 0 R>>>>") {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, std::string("<</Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources ") +
                       std::string(resources) + ">>")
        .stream(4, "", content)
        .object(5, kHelvetica);
    return b;
}

// An object as the content writer writes an operand.
inline std::string pdf_text(const dovel_cos::object::Object& o) {
    std::vector<std::uint8_t> out;
    dovel_content::write_op(dovel_content::Op("x", {o}), out);
    return {out.begin(), out.end() - 3};
}

// The decoded content of a page's streams, joined.
inline std::string page_content(const dovel_cos::document::Document& doc, std::uint64_t page = 0) {
    auto p = text::lines::page_dict(doc, page);
    auto streams = text::lines::content_streams(doc, p->dict);
    std::string out;
    for (const auto& s : *streams) out.append(s.data.begin(), s.data.end());
    return out;
}

// The texts of a page's lines in drawing order.
inline std::vector<std::string> line_texts(const dovel_cos::document::Document& doc, std::uint64_t page = 0) {
    auto lines = text::lines::text_lines(doc, page);
    std::vector<std::string> out;
    if (lines)
        for (const auto& l : *lines) out.push_back(l.text);
    return out;
}

// The document saved in full passes `qpdf --check` (skipped without qpdf).
inline void expect_checker_passes(const dovel_cos::document::Document& doc) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed; skipping the file check";
    dovel_cos::writer::WriteOptions options;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    ASSERT_TRUE(bytes);
    dovel_testing::TempDir tmp;
    ASSERT_TRUE(dovel_testing::write_file(tmp / "out.pdf", bytes->data(), bytes->size()));
    const auto check = dovel_testing::run_tool({"qpdf", "--check", (tmp / "out.pdf").string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// What pdftotext reads of the document's page, white space collapsed
// (empty without pdftotext).
inline std::string read_by_pdftotext(const dovel_cos::document::Document& doc) {
    dovel_cos::writer::WriteOptions options;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    if (!bytes) return "unwritten";
    dovel_testing::TempDir tmp;
    if (!dovel_testing::write_file(tmp / "out.pdf", bytes->data(), bytes->size())) return "unwritten";
    const auto run = dovel_testing::run_tool({"pdftotext", (tmp / "out.pdf").string(), "-"});
    std::string out;
    for (char c : run.out) {
        const bool space = c == ' ' || c == '\n' || c == '\f' || c == '\r';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace dovel_edit::testing
