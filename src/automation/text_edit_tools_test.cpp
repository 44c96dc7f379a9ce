// The paragraph and font tools: argument messages, line and paragraph
// edits through the session, layouts that change nothing, the editor's
// fonts, font import and grouped-text preparation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "automation/text_tools.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_automation {
namespace {

using nlohmann::json;

// Two paragraphs on a page, and a Form drawing text when `form` is set.
std::shared_ptr<const std::vector<std::uint8_t>> page_pdf(bool form = false) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F 4 0 R >> "
                "/XObject << /Fm 6 0 R >> >> /Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    b.stream(5, "", std::string("BT /F 12 Tf 100 700 Td (The first paragraph) Tj ET ") +
                        "BT /F 12 Tf 100 500 Td (The second one) Tj ET" + (form ? " /Fm Do" : ""));
    b.stream(6, "/Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F 4 0 R >> >>",
             "BT /F 12 Tf 100 300 Td (Grouped words) Tj ET");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

std::string answer(const Output& r) { return r ? std::get<json>(r->front()).dump() : "error: " + r.error().text(); }

json result(const Output& r) { return r ? std::get<json>(r->front()) : json(); }

TEST(TextEditTools, ArgumentMessages) {
    Automation a;
    auto id = a.session().open("p.pdf", std::nullopt, page_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    std::vector<json> dirs(17, "d");
    struct Case {
        const char* tool;
        json args;
        std::string want;
    };
    const Case cases[] = {
        {"text_edit", {{"page", 1}, {"line", 0}, {"text", "x"}}, "error: line 0 is out of range: page 1 has 2 lines"},
        {"text_edit", {{"page", 1}, {"line", 1}}, "error: missing argument text"},
        {"text_edit", {{"page", 1}, {"paragraph", 9}, {"text", "x"}},
         "error: paragraph 9 is out of range: page 1 has 2 paragraphs"},
        {"text_edit", {{"page", 1}, {"paragraph", 1}, {"font", "Times"}},
         "error: unknown font \"Times\" (helvetica, times, courier)"},
        {"text_edit", {{"page", 1}, {"paragraph", 1}, {"align", "middle"}}, "error: unknown align middle"},
        {"text_edit", {{"page", 3}, {"paragraph", 1}}, "error: page 3 is out of range: the document has 1 pages"},
        {"text_edit_layout", {{"page", 1}, {"paragraph", 5}},
         "error: paragraph 5 is out of range: page 1 has 2 paragraphs"},
        {"text_font_files", {{"directories", dirs}}, "error: directories must be at most 16 paths"},
        {"text_font_files", {{"directories", {1}}}, "error: directory must be a path"},
        {"text_font_files", json::object(), std::string("error: ") + text_tools::kDiscoveryNotBuilt},
        {"text_font_import", {{"page", 1}}, "error: text_font_import: missing argument path"},
        {"text_prepare", {{"page", 1}}, "error: this page has no supported grouped text to prepare"},
        {"text_replace", {{"replace", "x"}}, "error: text_replace: missing argument find"},
        {"text_replace", {{"find", "first"}, {"replace", "x"}, {"all", "yes"}}, "error: all must be true or false"},
        {"text_replace", {{"find", "first"}, {"replace", "x"}}, std::string("error: ") + text_tools::kReplaceNotBuilt},
    };
    for (const Case& c : cases) {
        json args = c.args;
        if (std::string_view(c.tool) != "text_font_files") args["doc"] = *id;
        EXPECT_EQ(answer(a.call(c.tool, args)), c.want) << c.tool << " " << c.args.dump();
    }
    EXPECT_FALSE(a.session().get(*id)->dirty);
}

TEST(TextEditTools, LineAndParagraphEdits) {
    Automation a;
    auto id = a.session().open("p.pdf", std::nullopt, page_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    auto line = result(a.call("text_edit", {{"doc", *id}, {"page", 1}, {"line", 2}, {"text", "A new line"}}));
    EXPECT_EQ(line["line"]["text"], "A new line") << line.dump();
    EXPECT_EQ(line["undo"], "Edit text") << line.dump();

    ASSERT_TRUE(a.call("text_paragraphs", {{"doc", *id}, {"page", 1}}));
    auto para = a.call("text_edit", {{"doc", *id}, {"page", 1}, {"paragraph", 1}, {"text", "Rewritten words"}});
    ASSERT_TRUE(para) << para.error().text();
    const json out = result(para);
    EXPECT_EQ(out["paragraph"]["text"], "Rewritten words") << out.dump();
    EXPECT_EQ(out["paragraph"]["lines"], 1);
    EXPECT_FALSE(out.contains("stale_paragraphs")) << out.dump();
    // Only a colour: the text stays, and the paragraph is found again.
    auto coloured = result(a.call("text_edit", {{"doc", *id}, {"page", 1}, {"paragraph", 1}, {"color", "red"}}));
    EXPECT_EQ(coloured["paragraph"]["text"], "Rewritten words") << coloured.dump();
    const auto blocks = a.session().get(*id)->text_blocks(0);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].text, "Rewritten words");
    EXPECT_EQ(blocks[1].text, "A new line");
}

TEST(TextEditTools, LayoutChangesNothing) {
    Automation a;
    auto id = a.session().open("p.pdf", std::nullopt, page_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    auto same = result(a.call("text_edit_layout", {{"doc", *id}, {"page", 1}, {"paragraph", 1}}));
    EXPECT_EQ(same["source_rect"], same["draft_rect"]) << same.dump();
    EXPECT_EQ(same["overflow"], false);
    EXPECT_EQ(same["embedded_fonts"], json::array());
    auto longer = result(a.call("text_edit_layout", {{"doc", *id}, {"page", 1}, {"paragraph", 1}, {"size", 30}}));
    EXPECT_EQ(longer["overflow"], true) << longer.dump();
    EXPECT_EQ(longer["paragraph"], 1);
    EXPECT_FALSE(a.session().get(*id)->dirty);
    EXPECT_EQ(a.session().get(*id)->text_blocks(0)[0].text, "The first paragraph");
}

TEST(TextEditTools, FontsImportAndPreparation) {
    Automation a;
    auto id = a.session().open("p.pdf", std::nullopt, page_pdf(true), std::nullopt);
    ASSERT_TRUE(id);
    EXPECT_EQ(answer(a.call("text_fonts", {{"doc", *id}, {"page", 1}})), "{\"fonts\":[]}");

    auto prepared = result(a.call("text_prepare", {{"doc", *id}, {"page", 1}}));
    EXPECT_EQ(prepared["prepared_groups"], 1) << prepared.dump();
    EXPECT_EQ(prepared["repaired_fonts"], 0);
    EXPECT_EQ(prepared["refused_groups"], json::array());
    EXPECT_EQ(prepared["undo"], "Prepare grouped text");
    const auto blocks = a.session().get(*id)->text_blocks(0);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2].text, "Grouped words");

    dovel_testing::TempDir tmp;
    {
        std::ofstream big(tmp / "big.ttf", std::ios::binary);
        big.seekp(text_tools::kMaxFontInput);
        big.put('\0');
    }
    EXPECT_EQ(answer(a.call("text_font_import", {{"doc", *id}, {"page", 1}, {"path", (tmp / "big.ttf").string()}})),
              "error: font input exceeds 16 MiB");
    const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(dejavu)) GTEST_SKIP() << "fonts-dejavu-core not installed";
    auto imported = result(a.call("text_font_import", {{"doc", *id}, {"page", 1}, {"path", dejavu}}));
    EXPECT_TRUE(imported["resource"].get<std::string>().starts_with("DVFull")) << imported.dump();
    EXPECT_EQ(imported["font"], "DejaVuSans");
    EXPECT_EQ(imported["undo"], "Load document font");
    auto fonts = result(a.call("text_fonts", {{"doc", *id}, {"page", 1}}));
    ASSERT_EQ(fonts["fonts"].size(), 1u) << fonts.dump();
    EXPECT_EQ(fonts["fonts"][0]["full_face"], true);
    EXPECT_EQ(fonts["fonts"][0]["preview_only"], false);
}

}  // namespace
}  // namespace dovel_automation
