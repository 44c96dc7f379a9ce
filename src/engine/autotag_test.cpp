// The tagging preview: headings against the page's body size, what stays
// unclassified, truncation, and the preview of an open document.
#include "engine/autotag.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/session.h"
#include "preflight/verify.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::autotag {
namespace {

using dovel_edit::text::blocks::TextBlock;

// Builds a block that `classify` accepts as long as the text is visible and the size usable: the
// box is finite, so a test varies only what it is about.
TextBlock block(std::string text, double size, std::size_t rows = 1, bool bold = false) {
    TextBlock b;
    b.text = std::move(text);
    b.size = size;
    // Only the number of rows decides between heading and paragraph; their contents play no part
    // in `classify`.
    b.rows.assign(rows, {0});
    b.box = {10, 20, 200, 40};
    b.bold = bold;
    return b;
}

std::vector<std::string> roles(const AutotagPreview& p) {
    std::vector<std::string> out;
    for (const auto& c : p.candidates) out.push_back(c.role);
    return out;
}

TEST(AutotagPreview, RolesAgainstTheBodySize) {
    struct Case {
        const char* name;
        std::vector<TextBlock> blocks;
        std::vector<std::string> want;
        std::uint64_t unclassified = 0;
    };
    // In the three-block cases with two sizes of 10, the sorted middle value is 10, so a heading
    // must be larger than 13.5: 14 passes and 13.5 doesn't. The block of spaces has a usable size
    // and so still takes part in the median, though it never becomes a candidate.
    const Case cases[] = {
        {"one larger single row among body text",
         {block("Body one", 10), block("Title", 14), block("Body two", 10)}, {"P", "H1", "P"}},
        {"1.35 times the body is not above it", {block("Body", 10), block("Almost", 13.5), block("Body", 10)},
         {"P", "P", "P"}},
        {"121 characters stay a paragraph", {block("Body", 10), block(std::string(121, 'x'), 20), block("Body", 10)},
         {"P", "P", "P"}},
        {"120 characters may head", {block("Body", 10), block(std::string(120, 'x'), 20), block("Body", 10)},
         {"P", "H1", "P"}},
        {"a two-row title", {block("Body", 10), block("Two rows", 30, 2), block("Body", 10)}, {"P", "P", "P"}},
        {"the lower median of two sizes", {block("Small", 10), block("Large", 20)}, {"P", "H1"}},
        {"a size of 0 counts neither as body nor as a candidate",
         {block("Zero", 0), block("Small", 10), block("Big", 16.3)}, {"P", "H1"}, 1},
        {"spaces only and a NaN box are left out", {block("   ", 10), block("Body", 10)}, {"P"}, 1},
    };
    for (const Case& c : cases) {
        const AutotagPreview p = classify(c.blocks);
        EXPECT_EQ(roles(p), c.want) << c.name;
        EXPECT_EQ(p.unclassified_text_blocks, c.unclassified) << c.name;
    }
    std::vector<TextBlock> odd{block("Body", 10), block("Box", 10)};
    // One NaN coordinate is enough to drop the block, even though its text and size are fine.
    odd[1].box[2] = NAN;
    EXPECT_EQ(classify(odd).candidates.size(), 1u);
    EXPECT_EQ(classify(odd).unclassified_text_blocks, 1u);
    // No sizes at all must give the default rather than index into an empty list.
    EXPECT_EQ(body_size({}), kDefaultBodySize);
}

TEST(AutotagPreview, CandidateFields) {
    // The third text has 514 characters in 515 bytes. Keeping 512 characters leaves 513 bytes,
    // which a cut by bytes would get wrong.
    const std::vector<TextBlock> blocks{block(std::string(600, 'a'), 10), block("Heading", 20, 1, true),
                                        block("\xC3\xA9" + std::string(511, 'b') + "cc", 10)};
    const AutotagPreview p = classify(blocks);
    ASSERT_EQ(p.candidates.size(), 3u);
    EXPECT_EQ(p.candidates[0].text.size(), 512u);
    EXPECT_TRUE(p.candidates[0].text_truncated);
    EXPECT_EQ(p.candidates[0].reason, kParagraphReason);
    EXPECT_EQ(p.candidates[1].reason, kHeadingReason);
    EXPECT_TRUE(p.candidates[1].bold);
    EXPECT_EQ(p.candidates[1].font_size, 20);
    EXPECT_EQ(p.candidates[1].bbox, (std::array<double, 4>{10, 20, 200, 40}));
    EXPECT_FALSE(p.candidates[1].text_truncated);
    // Characters, not bytes: the accented letter counts once.
    EXPECT_EQ(p.candidates[2].text, "\xC3\xA9" + std::string(511, 'b'));
    EXPECT_TRUE(p.candidates[2].text_truncated);
}

// A one-page file with `content` as its page stream. `structure` adds the /StructTreeRoot key with
// a null value, so the tests show that the key's presence counts, not what it holds.
std::shared_ptr<const std::vector<std::uint8_t>> tagged_pdf(const std::string& content, bool structure) {
    dovel_testing::PdfBuilder b;
    b.object(1, structure ? "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot null >>" : "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F 4 0 R >> >> "
                "/Contents 5 0 R >>");
    b.object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.stream(5, "", content);
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

TEST(AutotagPreview, OfAnOpenDocument) {
    session::Session s;
    // Sizes 24, 10 and 10 give a body of 10, so the title is above 13.5. The 200 units between the
    // two body lines keep them separate paragraphs.
    const std::string page = "BT /F 24 Tf 72 700 Td (A Title) Tj ET BT /F 10 Tf 72 600 Td (Body text here) Tj ET "
                             "BT /F 10 Tf 72 400 Td (More body text) Tj ET";
    auto id = s.open("t.pdf", std::nullopt, tagged_pdf(page, true), std::nullopt);
    ASSERT_TRUE(id);
    auto p = s.get(*id)->autotag_preview(0);
    ASSERT_TRUE(p) << p.error();
    EXPECT_TRUE(p->existing_structure);  // /StructTreeRoot null still counts
    EXPECT_EQ(roles(*p), (std::vector<std::string>{"H1", "P", "P"}));
    EXPECT_EQ(p->unclassified_images, 0u);
    // Page indexes start at 0 while messages count from 1, so index 1 of this one-page file is
    // reported as page 2.
    EXPECT_EQ(s.get(*id)->autotag_preview(1).error(), "page 2 is outside the document");

    auto plain = s.open("u.pdf", std::nullopt, tagged_pdf(page, false), std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(s.get(*plain)->autotag_preview(0)->existing_structure);

    // 2,049 paragraphs: far enough apart to stay apart.
    std::string many;
    // Forty words to a row, 14 units apart, with rows 15 units apart. The last one, i = 2048,
    // lands in column 8 of row 51 at (122, 775), still inside the 600 by 800 page.
    for (int i = 0; i < 2049; ++i)
        many += "BT /F 1 Tf " + std::to_string(10 + (i % 40) * 14) + " " + std::to_string(10 + (i / 40) * 15) +
                " Td (w) Tj ET ";
    auto crowded = s.open("m.pdf", std::nullopt, tagged_pdf(many, false), std::nullopt);
    ASSERT_TRUE(crowded);
    // Makes sure the words weren't merged into fewer blocks; otherwise the page would stay within
    // the limit and the next check would fail for an unrelated reason.
    ASSERT_GE(s.get(*crowded)->text_blocks(0).size(), 2049u);
    EXPECT_EQ(s.get(*crowded)->autotag_preview(0).error(),
              "page 1 has too many text blocks to preview (maximum 2048)");
}

TEST(PdfaVerify, ForwardsToPreflight) {
    session::Session s;
    auto id = s.open("t.pdf", std::nullopt, tagged_pdf("BT /F 10 Tf 72 600 Td (Body) Tj ET", false), std::nullopt);
    ASSERT_TRUE(id);
    const auto& doc = *s.get(*id);
    const auto issues = doc.pdfa_verify(dovel_preflight::Level::A2b);
    // Has to hold before `front()` is called on the list.
    ASSERT_FALSE(issues.empty());
    EXPECT_EQ(issues.front().message, "The document has no XMP metadata");
    // The same check run directly on the document's COS data, which the forwarded result must
    // match message by message and in the same order.
    const auto direct = dovel_preflight::verify(doc.editor->cos, dovel_preflight::Level::A2b);
    // Stops here on unequal lengths, so the loop below never indexes past the end of `direct`.
    ASSERT_EQ(issues.size(), direct.size());
    for (std::size_t i = 0; i < issues.size(); ++i) EXPECT_EQ(issues[i].message, direct[i].message);
}

}  // namespace
}  // namespace dovel_engine::autotag
