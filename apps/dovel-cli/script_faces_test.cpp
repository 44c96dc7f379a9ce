// New text in the scripts Dovel's own faces draw (Arabic, Hebrew, Thai,
// Japanese, and Latin modifier letters), run end to end: text added to a
// page, a text box comment, a field value and an edited paragraph, each
// saved and checked with qpdf, pdftotext, pdffonts and pdftoppm.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fonts/trelk.h"
#include "testing/corpus.h"
#include "testing/pbm.h"
#include "testing/pdf_builder.h"

namespace script_faces_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Args = std::vector<std::string>;

// Where each kind of text goes, in points from the top-left of the page.
struct Place {
    double x0, y0, x1, y1;
};
constexpr Place kAdded{72, 200, 400, 240};
constexpr Place kComment{72, 300, 400, 360};
constexpr Place kField{72, 420, 400, 450};
constexpr Place kParagraph{72, 80, 400, 110};  // the page's own paragraph

std::string page_with_a_paragraph() {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    pdf.stream(4, "", "BT /F1 18 Tf 72 700 Td (Original words here) Tj ET");
    pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    return pdf.build();
}

dovel_testing::ToolRun run_steps(const fs::path& folder, const json& steps) {
    const fs::path script = folder / "steps.json";
    std::ofstream(script) << steps.dump();
    return dovel_testing::run_tool({DOVEL_CLI_PATH, "run", "--root", "/", "--script", script.string()}, "", 120);
}

// Black pixels of a 36 dpi drawing of page 1 inside the place (0.5 pixel
// a point).
std::optional<std::size_t> ink(const fs::path& pdf, const Place& place) {
    const fs::path base = pdf.parent_path() / (pdf.stem().string() + "-ink");
    auto r = dovel_testing::run_tool({"pdftoppm", "-mono", "-r", "36", "-f", "1", "-l", "1", "-singlefile",
                                      pdf.string(), base.string()});
    if (r.exit_code != 0) return std::nullopt;
    auto pbm = dovel_testing::read_pbm(base.string() + ".pbm");
    if (!pbm) return std::nullopt;
    const std::size_t stride = (pbm->width + 7) / 8;
    std::size_t black = 0;
    for (std::uint32_t y = static_cast<std::uint32_t>(place.y0 / 2); y < place.y1 / 2 && y < pbm->height; ++y)
        for (std::uint32_t x = static_cast<std::uint32_t>(place.x0 / 2); x < place.x1 / 2 && x < pbm->width; ++x)
            if (pbm->rows[y * stride + x / 8] & (0x80 >> (x % 8))) ++black;
    return black;
}

std::string squeezed(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\f' && c != '\r' && c != '\t') out += c;
    return out;
}

TEST(ScriptFaces, EachScriptIsAddedCommentedFilledAndEditedAndSaved) {
    if (dovel_fonts::trelk::fonts_dir().empty()) GTEST_SKIP() << "this build was given no fonts folder";
    for (const char* tool : {"qpdf", "pdftotext", "pdffonts", "pdftoppm"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    struct Case {
        const char* script;
        std::string text;
        bool listed_thai = false;  // text_fonts offers builtin:thai
    };
    const Case cases[] = {
        {"Arabic", "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"},  // مرحبا بالعالم
        {"Hebrew", "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"},                            // שלום עולם
        {"Thai", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A", true},             // สวัสดีครับ
        {"Japanese", "\u65E5\u672C\u8A9E\u3067\u3059"},                                           // 日本語です
        {"Latin modifier letters", "H\u1D34 N\u1D3A x\u00B2"},                                   // Hᴴ Nᴺ x²
    };
    struct Operation {
        const char* name;
        Place place;
        bool page_text;  // pdftotext reads it from the page's content
    };
    const Operation operations[] = {
        {"added text", kAdded, true},
        {"text box comment", kComment, false},
        {"field value", kField, false},
        {"edited paragraph", kParagraph, true},
    };
    dovel_testing::TempDir dir;
    const fs::path input = dir.path() / "in.pdf";
    {
        const std::string bytes = page_with_a_paragraph();
        ASSERT_TRUE(dovel_testing::write_file(input, bytes.data(), bytes.size()));
    }
    const auto ink_before = [&](const Place& p) { return ink(input, p).value_or(0); };
    for (const Case& c : cases) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(c.script) + ": " + op.name);
            const fs::path out = dir.path() / (std::string(c.script) + "-" + op.name + ".pdf");
            json steps = json::array({{{"tool", "doc_open"}, {"args", {{"path", input.string()}}}}});
            const std::string name(op.name);
            if (name == "added text") {
                steps.push_back({{"tool", "page_add_text"},
                                 {"args", {{"doc", 1}, {"page", 1}, {"text", c.text}, {"at", {kAdded.x0, kAdded.y0}},
                                           {"size", 18}, {"width", kAdded.x1 - kAdded.x0}}}});
            } else if (name == "text box comment") {
                steps.push_back({{"tool", "comment_add"},
                                 {"args", {{"doc", 1}, {"page", 1}, {"type", "textbox"}, {"contents", c.text},
                                           {"rect", {kComment.x0, kComment.y0, kComment.x1, kComment.y1}}}}});
            } else if (name == "field value") {
                steps.push_back({{"tool", "form_add_field"},
                                 {"args", {{"doc", 1}, {"page", 1}, {"type", "text"}, {"name", "Greeting"},
                                           {"rect", {kField.x0, kField.y0, kField.x1, kField.y1}}}}});
                steps.push_back({{"tool", "form_fill"}, {"args", {{"doc", 1}, {"values", {{"Greeting", c.text}}}}}});
            } else {
                steps.push_back({{"tool", "text_paragraphs"}, {"args", {{"doc", 1}, {"page", 1}}}});
                json edit = {{"doc", 1}, {"page", 1}, {"paragraph", 1}, {"text", c.text}};
                if (c.listed_thai) edit["font_resource"] = "builtin:thai";
                steps.push_back({{"tool", "text_edit"}, {"args", edit}});
            }
            steps.push_back({{"tool", "doc_save"}, {"args", {{"doc", 1}, {"path", out.string()}}}});
            const auto run = run_steps(dir.path(), steps);
            ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

            auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()});
            EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

            auto fonts = dovel_testing::run_tool({"pdffonts", out.string()});
            EXPECT_EQ(fonts.exit_code, 0) << fonts.err;
            EXPECT_NE(fonts.out.find(" yes "), std::string::npos) << "no embedded font:\n" << fonts.out;

            if (op.page_text) {
                auto text = dovel_testing::run_tool({"pdftotext", "-f", "1", "-l", "1", out.string(), "-"});
                EXPECT_NE(squeezed(text.out).find(squeezed(c.text)), std::string::npos)
                    << "pdftotext gave:\n" << text.out;
            }

            const auto drawn = ink(out, op.place);
            ASSERT_TRUE(drawn.has_value());
            EXPECT_GT(*drawn, ink_before(op.place) + 20) << "too little ink where the text is";
        }
    }
}

// text_fonts offers the built-in Thai face on a page, under a key the page
// does not use.
TEST(ScriptFaces, TextFontsListsTheBuiltInThaiFace) {
    if (dovel_fonts::trelk::fonts_dir().empty()) GTEST_SKIP() << "this build was given no fonts folder";
    dovel_testing::TempDir dir;
    const fs::path input = dir.path() / "in.pdf";
    const std::string bytes = page_with_a_paragraph();
    ASSERT_TRUE(dovel_testing::write_file(input, bytes.data(), bytes.size()));
    const json steps = json::array({{{"tool", "doc_open"}, {"args", {{"path", input.string()}}}},
                                    {{"tool", "text_fonts"}, {"args", {{"doc", 1}, {"page", 1}}}}});
    const auto run = run_steps(dir.path(), steps);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\"builtin:thai\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Noto Sans Thai"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace script_faces_test
