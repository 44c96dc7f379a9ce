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

// A 36 dpi one-bit drawing of page 1 (0.5 pixel a point).
std::optional<dovel_testing::Pbm> drawing(const fs::path& pdf) {
    const fs::path base = pdf.parent_path() / (pdf.stem().string() + "-ink");
    auto r = dovel_testing::run_tool({"pdftoppm", "-mono", "-r", "36", "-f", "1", "-l", "1", "-singlefile",
                                      pdf.string(), base.string()});
    if (r.exit_code != 0) return std::nullopt;
    return dovel_testing::read_pbm(base.string() + ".pbm");
}

// Black pixels of the drawing inside the place, and pixels that differ from
// the other drawing there.
struct Ink {
    std::size_t black = 0, changed = 0;
};
Ink ink(const dovel_testing::Pbm& after, const dovel_testing::Pbm& before, const Place& place) {
    Ink out;
    const std::size_t stride = (after.width + 7) / 8;
    if (before.width != after.width || before.height != after.height) return out;
    for (std::uint32_t y = static_cast<std::uint32_t>(place.y0 / 2); y < place.y1 / 2 && y < after.height; ++y)
        for (std::uint32_t x = static_cast<std::uint32_t>(place.x0 / 2); x < place.x1 / 2 && x < after.width; ++x) {
            const std::uint8_t bit = 0x80 >> (x % 8);
            const bool a = after.rows[y * stride + x / 8] & bit, b = before.rows[y * stride + x / 8] & bit;
            out.black += a ? 1 : 0;
            out.changed += a != b ? 1 : 0;
        }
    return out;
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
    // What becomes of the text in each place: drawn with the faces, kept
    // but shown as "?", or refused (Arabic replacement text needs a complete
    // Arabic font on the page). Added text, comment and field appearances
    // shape Arabic, Hebrew and Thai and draw the rest glyph by glyph from the
    // document faces.
    enum Outcome { Drawn, Question, Refused };
    struct Case {
        const char* script;
        std::string text;
        Outcome outcome[4];  // added text, text box comment, field value, edited paragraph
        bool listed_thai = false;  // edited with the builtin:thai choice
        bool rtl = false;
    };
    const Case cases[] = {
        {"Arabic", "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",  // مرحبا بالعالم
         {Drawn, Drawn, Drawn, Refused}, false, true},
        {"Hebrew", "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD",  // שלום עולם
         {Drawn, Drawn, Drawn, Drawn}, false, true},
        {"Thai", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A",  // สวัสดีครับ
         {Drawn, Drawn, Drawn, Drawn}, true},
        {"Japanese", "\u65E5\u672C\u8A9E\u3067\u3059",  // 日本語です
         {Drawn, Drawn, Drawn, Drawn}},
        {"Latin modifier letters", "H\u1D34 N\u1D3A x\u00B2",  // Hᴴ Nᴺ x²
         {Drawn, Drawn, Drawn, Drawn}},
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
    const auto before = drawing(input);
    ASSERT_TRUE(before.has_value());
    for (const Case& c : cases) {
        for (std::size_t o = 0; o < std::size(operations); ++o) {
            const Operation& op = operations[o];
            const Outcome outcome = c.outcome[o];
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
            if (outcome == Refused) {
                EXPECT_NE(run.exit_code, 0) << run.out;
                EXPECT_FALSE(fs::exists(out));
                continue;
            }
            ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
            if (outcome == Question) {
                // The value is kept; its appearance shows "?" and says so.
                EXPECT_NE(run.out.find("?"), std::string::npos) << run.out;
                EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", out.string()}).exit_code, 0);
                continue;
            }

            // Nothing is reported as shown with "?".
            EXPECT_EQ(run.out.find("?"), std::string::npos) << run.out;

            auto check = dovel_testing::run_tool({"qpdf", "--check", out.string()});
            EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

            auto fonts = dovel_testing::run_tool({"pdffonts", out.string()});
            EXPECT_EQ(fonts.exit_code, 0) << fonts.err;
            EXPECT_NE(fonts.out.find(" yes "), std::string::npos) << "no embedded font:\n" << fonts.out;

            if (op.page_text) {
                // Our own extraction reads the typed text back in typed
                // (logical) order.
                auto own = dovel_testing::run_tool({DOVEL_CLI_PATH, "text", out.string()});
                EXPECT_NE(squeezed(own.out).find(squeezed(c.text)), std::string::npos) << "text gave:\n" << own.out;
                // pdftotext too: right-to-left text is drawn in logical
                // order at its visual places.
                auto text = dovel_testing::run_tool({"pdftotext", "-f", "1", "-l", "1", out.string(), "-"});
                const std::string want = squeezed(c.text);
                EXPECT_NE(squeezed(text.out).find(want), std::string::npos) << "pdftotext gave:\n" << text.out;
            } else {
                // pdftotext reads a comment's or field's appearance too, in
                // typed order.
                auto text = dovel_testing::run_tool({"pdftotext", "-f", "1", "-l", "1", out.string(), "-"});
                EXPECT_NE(squeezed(text.out).find(squeezed(c.text)), std::string::npos) << "pdftotext gave:\n"
                                                                                          << text.out;
            }

            const auto after = drawing(out);
            ASSERT_TRUE(after.has_value());
            const Ink drawn = ink(*after, *before, op.place);
            EXPECT_GT(drawn.black, 20u) << "too little ink where the text is";
            EXPECT_GT(drawn.changed, 20u) << "the drawing did not change where the text is";
        }
    }
}

// Arabic in an edited paragraph needs a complete Arabic font on the page:
// the fallback faces draw glyph by glyph, which can't join it, so the edit
// is refused until the build's Arabic face is loaded and chosen; then the
// paragraph is shaped with it and reads back in typed order.
TEST(ScriptFaces, ArabicIsEditedWithALoadedCompleteFace) {
    const dovel_fonts::trelk::TrelkFont* arabic = dovel_fonts::trelk::script_face("Arab");
    if (!arabic) GTEST_SKIP() << "this build was given no fonts folder";
    for (const char* tool : {"qpdf", "pdffonts"})
        if (!dovel_testing::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    dovel_testing::TempDir dir;
    const fs::path input = dir.path() / "in.pdf";
    const fs::path out = dir.path() / "out.pdf";
    const std::string bytes = page_with_a_paragraph();
    ASSERT_TRUE(dovel_testing::write_file(input, bytes.data(), bytes.size()));
    const std::string text = "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";
    const json open = {{"tool", "doc_open"}, {"args", {{"path", input.string()}}}};
    const json paragraphs = {{"tool", "text_paragraphs"}, {"args", {{"doc", 1}, {"page", 1}}}};
    const auto refused = run_steps(
        dir.path(), json::array({open, paragraphs,
                                 {{"tool", "text_edit"}, {"args", {{"doc", 1}, {"page", 1}, {"paragraph", 1}, {"text", text}}}}}));
    EXPECT_NE(refused.exit_code, 0);
    // The refusal names the face that sets Arabic and how to load it.
    EXPECT_NE(refused.err.find("can't set Arabic (\u0645, U+0645); Arabic is set only with a complete face: load Noto "
                               "Sans Arabic ("),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("with text_font_import"), std::string::npos) << refused.err;

    const auto loaded = run_steps(
        dir.path(), json::array({open, {{"tool", "text_font_import"},
                                        {"args", {{"doc", 1}, {"page", 1}, {"path", std::string(arabic->path)}}}}}));
    ASSERT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;
    const std::size_t at = loaded.out.find("\"resource\": \"");
    ASSERT_NE(at, std::string::npos) << loaded.out;
    const std::size_t from = at + 13;
    const std::string resource = loaded.out.substr(from, loaded.out.find('"', from) - from);
    const auto run = run_steps(
        dir.path(),
        json::array({open,
                     {{"tool", "text_font_import"},
                      {"args", {{"doc", 1}, {"page", 1}, {"path", std::string(arabic->path)}}}},
                     paragraphs,
                     {{"tool", "text_edit"},
                      {"args", {{"doc", 1}, {"page", 1}, {"paragraph", 1}, {"text", text}, {"font_resource", resource}}}},
                     {{"tool", "doc_save"}, {"args", {{"doc", 1}, {"path", out.string()}}}}}));
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", out.string()}).exit_code, 0);
    const auto fonts = dovel_testing::run_tool({"pdffonts", out.string()});
    EXPECT_NE(fonts.out.find("NotoSansArabic"), std::string::npos) << fonts.out;
    const auto own = dovel_testing::run_tool({DOVEL_CLI_PATH, "text", out.string()});
    EXPECT_NE(squeezed(own.out).find(squeezed(text)), std::string::npos) << own.out;
}

// A superscript of capitals Inter lacks (the modifier capital O) is set in
// the Noto Sans face.
TEST(ScriptFaces, SuperscriptCapitalsAreSet) {
    if (dovel_fonts::trelk::fonts_dir().empty()) GTEST_SKIP() << "this build was given no fonts folder";
    if (!dovel_testing::have_tool("qpdf") || !dovel_testing::have_tool("pdftotext"))
        GTEST_SKIP() << "qpdf or pdftotext is not installed";
    dovel_testing::TempDir dir;
    const fs::path input = dir.path() / "in.pdf";
    const fs::path out = dir.path() / "out.pdf";
    const std::string bytes = page_with_a_paragraph();
    ASSERT_TRUE(dovel_testing::write_file(input, bytes.data(), bytes.size()));
    const json steps = json::array(
        {{{"tool", "doc_open"}, {"args", {{"path", input.string()}}}},
         {{"tool", "text_paragraphs"}, {"args", {{"doc", 1}, {"page", 1}}}},
         {{"tool", "text_script"}, {"args", {{"doc", 1}, {"page", 1}, {"paragraph", 1}, {"script", "superscript"}}}},
         {{"tool", "doc_save"}, {"args", {{"doc", 1}, {"path", out.string()}}}}});
    const auto run = run_steps(dir.path(), steps);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(dovel_testing::run_tool({"qpdf", "--check", out.string()}).exit_code, 0);
    auto text = dovel_testing::run_tool({"pdftotext", out.string(), "-"});
    EXPECT_NE(text.out.find("\u1D3C\u02B3\u2071\u1D4D\u2071\u207F\u1D43\u02E1"), std::string::npos) << text.out;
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
