// Correcting recognised text on a real scan: a page of text drawn to a
// picture by pdftoppm, made into an image-only PDF, recognised by tesseract
// through ocr_recognize, then corrected with text_replace and with text_edit.
// The saved file's text (pdftotext) holds the new word and not the old one,
// and the saved page as drawn, read by tesseract again, shows the new word
// once and the old one nowhere (no scanned word left beneath a new one).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "engine/ocr.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/png_read.h"
#include "testing/scan_pdf.h"
#include "testing/scratch.h"

namespace dovel_automation {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kDpi = 200;
constexpr int kSeconds = 120;

std::optional<std::string> missing() {
    for (const char* tool : {"tesseract", "pdftoppm", "pdftotext"})
        if (!dovel_testing::have_tool(tool)) return fmt::format("{} is not installed; skipping", tool);
    return std::nullopt;
}

// The words of a text, lower case, letters only.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
        if (std::isalpha(c)) {
            w += static_cast<char>(std::tolower(c));
            continue;
        }
        if (!w.empty()) out.push_back(w);
        w.clear();
    }
    return out;
}

std::size_t count_of(const std::vector<std::string>& words, const std::string& word) {
    return static_cast<std::size_t>(std::count(words.begin(), words.end(), word));
}

// A page of one line of Helvetica text.
std::string text_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 200] /Contents 4 0 R "
                "/Resources << /Font << /F 5 0 R >> >> >>");
    b.stream(4, "", "BT /F 28 Tf 40 120 Td (The quick brown fox jumps) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    return b.build();
}

// The page drawn by pdftoppm, wrapped as an image-only PDF.
bool make_scan(const fs::path& dir, const fs::path& to) {
    const fs::path source = dir / "source.pdf";
    dovel_testing::write_file(source, text_pdf());
    const auto drawn = dovel_testing::run_tool(
        {"pdftoppm", "-r", std::to_string(kDpi), "-png", "-singlefile", source.string(), (dir / "page").string()}, "",
        kSeconds);
    if (drawn.exit_code != 0) return false;
    const auto image = dovel_testing::read_png_rgba(dir / "page.png");
    if (!image) return false;
    dovel_testing::write_file(to, dovel_testing::scan_pdf(*image, kDpi));
    return true;
}

json must(Automation& a, const std::string& tool, const json& args) {
    auto r = a.call(tool, args);
    EXPECT_TRUE(r) << tool << ": " << (r ? "" : r.error().message());
    return r ? std::get<json>(r->front()) : json::object();
}

TEST(OcrTextEdit, CorrectedWordsShowOnceOverTheScan) {
    if (auto why = missing()) GTEST_SKIP() << *why;
    dovel_engine::ocr::detail::reset_caches();
    dovel_testing::ScratchDir dir;
    const fs::path scan = dir / "scan.pdf";
    ASSERT_TRUE(make_scan(dir.path(), scan));
    for (const char* tool : {"text_replace", "text_edit"}) {
        Automation a;
        const json doc = must(a, "doc_open", {{"path", scan.string()}})["doc"];
        const json read = must(a, "ocr_recognize", {{"doc", doc}, {"engine", "tesseract"}, {"dpi", kDpi}});
        ASSERT_GE(read.value("words", 0), 5) << read;
        const json listed = must(a, "text_paragraphs", {{"doc", doc}, {"page", 1}});
        std::optional<json> paragraph;
        for (const auto& p : listed["paragraphs"])
            if (count_of(words_of(p.value("text", "")), "brown") == 1) paragraph = p;
        ASSERT_TRUE(paragraph) << "tesseract read no \"brown\": " << listed;
        if (std::string(tool) == "text_replace") {
            const json r = must(a, tool, {{"doc", doc}, {"find", "brown"}, {"replace", "chocolate"}});
            EXPECT_EQ(r.value("replaced", 0), 1) << r;
        } else {
            std::string text = (*paragraph)["text"];
            text.replace(text.find("brown"), 5, "chocolate");
            must(a, tool, {{"doc", doc}, {"page", 1}, {"paragraph", (*paragraph)["paragraph"]}, {"text", text}});
        }
        const fs::path out = dir / fmt::format("{}.pdf", tool);
        must(a, "doc_save", {{"doc", doc}, {"path", out.string()}});
        const auto text = words_of(dovel_testing::run_tool({"pdftotext", out.string(), "-"}, "", kSeconds).out);
        EXPECT_EQ(count_of(text, "brown"), 0u) << tool;
        EXPECT_EQ(count_of(text, "chocolate"), 1u) << tool;
        const auto drawn = dovel_testing::run_tool(
            {"pdftoppm", "-r", std::to_string(kDpi), "-png", "-singlefile", out.string(), (dir / tool).string()}, "",
            kSeconds);
        ASSERT_EQ(drawn.exit_code, 0) << tool;
        const std::string png = (dir / tool).string() + ".png";
        const auto seen = words_of(dovel_testing::run_tool({"tesseract", png, "-"}, "", kSeconds).out);
        EXPECT_EQ(count_of(seen, "brown"), 0u) << tool << ": the scan's old word shows";
        EXPECT_EQ(count_of(seen, "chocolate"), 1u) << tool;
        EXPECT_EQ(count_of(seen, "fox"), 1u) << tool;
    }
    dovel_engine::ocr::detail::reset_caches();
}

}  // namespace
}  // namespace dovel_automation
