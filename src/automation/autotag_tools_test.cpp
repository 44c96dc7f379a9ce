// The tagging preview tool: its page checks, the JSON of a preview, and a
// preview that changes nothing.
#include "automation/autotag_tools.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/pdf_builder.h"

namespace dovel_automation::autotag_tools {
namespace {

using nlohmann::json;

// One page with three separate text blocks: a 24-point line above two 10-point lines. The
// difference in size is what gives the preview a heading to propose beside body text.
std::shared_ptr<const std::vector<std::uint8_t>> heading_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F 4 0 R >> >> "
                "/Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(5, "", "BT /F 24 Tf 72 700 Td (A Title) Tj ET BT /F 10 Tf 72 600 Td (Body text here) Tj ET "
                    "BT /F 10 Tf 72 400 Td (More body text) Tj ET");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Folds both outcomes into one string, so a single comparison covers an answer and an error alike.
std::string answer(const Output& r) { return r ? std::get<json>(r->front()).dump() : "error: " + r.error().text(); }

TEST(AutotagPreviewTool, PagesAndAnswer) {
    Automation a;
    auto id = a.session().open("t.pdf", std::nullopt, heading_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    // The document has one page and pages count from 1, so 0 and 2 are the nearest misses on
    // either side.
    for (int page : {0, 2})
        EXPECT_EQ(answer(a.call("accessibility_autotag_preview", {{"doc", *id}, {"page", page}})),
                  "error: page " + std::to_string(page) + " is out of range: the document has 1 pages");
    auto got = a.call("accessibility_autotag_preview", {{"doc", *id}, {"page", 1}});
    ASSERT_TRUE(got) << got.error().text();
    const json out = std::get<json>(got->front());
    EXPECT_EQ(out["page"], 1);
    EXPECT_EQ(out["note"], kPreviewNote);
    EXPECT_EQ(out["existing_structure"], false);
    EXPECT_EQ(out["unclassified_images"], 0);
    EXPECT_EQ(out["unclassified_text_blocks"], 0);
    // Fatal on a mismatch, because the lines below index into the array and reading past the end
    // of a const json array is undefined.
    ASSERT_EQ(out["candidates"].size(), 3u);
    const json& title = out["candidates"][0];
    EXPECT_EQ(title["type"], "H1");
    EXPECT_EQ(title["text"], "A Title");
    EXPECT_EQ(title["needs_review"], true);
    // The library compares numbers across types, so a stored 24.0 equals the integer 24.
    EXPECT_EQ(title["font_size"], 24);
    EXPECT_EQ(title["bbox_user_space"].size(), 4u);
    EXPECT_EQ(out["candidates"][1]["type"], "P");
    // Nothing changed, nothing to undo.
    EXPECT_FALSE(a.session().get(*id)->dirty);
    EXPECT_TRUE(a.session().get(*id)->editor->undo.empty());
}

TEST(AutotagPreviewTool, SizeThatIsNoNumberIsNull) {
    dovel_engine::autotag::AutotagPreview p;
    p.candidates.push_back({"x", "P", dovel_engine::autotag::kParagraphReason, {0, 0, 1, 1}, NAN, false, false});
    // The preview is built by hand without a document, so 3 is only passed through to the answer.
    const json out = preview_json(p, 3);
    EXPECT_TRUE(out["candidates"][0]["font_size"].is_null());
    EXPECT_EQ(out["page"], 3);
    std::vector<std::string> keys;
    // A json object iterates in sorted key order, so the expected names are alphabetical whatever
    // order they were set in.
    for (auto it = out["candidates"][0].begin(); it != out["candidates"][0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"bbox_user_space", "bold", "font_size", "needs_review", "reason", "text",
                                              "text_truncated", "type"}));
}

}  // namespace
}  // namespace dovel_automation::autotag_tools
