/*
 * Tests the documents a session makes from nothing, from plain text and from the comments of an
 * open file. The results are bytes, so title_of and pages_of parse them again and read the title
 * and page count from the objects. commented_pdf supplies the source with two comments, used for
 * both the summary's contents and the copying permission. Several tests also check that making a
 * document adds none to the session.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cos/document/document.h"
#include "create/text.h"
#include "engine/comments.h"
#include "engine/session.h"
#include "engine/test_docs.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/word_order.h"

namespace {

using namespace dovel_engine;
using namespace dovel_engine::test_docs;
using dovel_engine::error::EditError;
using dovel_engine::session::Session;

// Gives "" when the bytes don't open or /Info is no dictionary. The trailer must have an /Info
// entry and that dictionary a /Title string, because both are dereferenced directly.
std::string title_of(const document::Bytes& bytes) {
    auto doc = dovel_cos::document::Document::open(bytes);
    if (!doc) return "";
    auto info = doc->dict(*doc->trailer.get("Info"));
    return info ? info->get("Title")->as_string()->to_text() : "";
}

// Follows /Root to /Pages and reads /Count. Bytes that don't open give 0, which fails the
// comparisons here, as they expect at least one page.
std::uint64_t pages_of(const document::Bytes& bytes) {
    auto doc = dovel_cos::document::Document::open(bytes);
    if (!doc) return 0;
    return static_cast<std::uint64_t>(
        doc->dict(*doc->dict(*doc->trailer.get("Root"))->get("Pages"))->int_("Count").value_or(0));
}

TEST(SessionCreate, BlankPagesAndTheirRefusal) {
    struct Case {
        double width, height;
        std::uint64_t count;
        std::string error;  // "" when made
    };
    // The sizes lie on both sides of the lower limit: 3 is accepted and 2 refused. The other
    // refusals change one value each, the height or the count, so a failure points at that check.
    const Case cases[] = {
        {612, 792, 1, ""},
        {3, 3, 5, ""},
        {2, 792, 1, "invalid page size or count"},
        {612, 20000, 1, "invalid page size or count"},
        {612, 792, 0, "invalid page size or count"},
    };
    Session s;
    for (const Case& c : cases) {
        auto bytes = s.create_blank(c.width, c.height, c.count);
        // A refused case ends here, before the code below dereferences a result that holds no
        // bytes.
        if (!c.error.empty()) {
            ASSERT_FALSE(bytes.has_value());
            EXPECT_EQ(bytes.error().message(), c.error);
            EXPECT_EQ(bytes.error().kind(), EditError::Kind::Create);
            continue;
        }
        ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
        EXPECT_EQ(pages_of(*bytes), c.count);
    }
    // One session served the whole table, so this covers the cases that were made and those that
    // were refused.
    EXPECT_TRUE(s.documents().empty());
}

TEST(SessionCreate, TextUnderTheCallersTitle) {
    Session s;
    // The form feed starts a new page, which is why two words make two pages.
    auto bytes = s.create_from_text("notes", "hello\fworld");
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    EXPECT_EQ(title_of(*bytes), "notes");
    EXPECT_EQ(pages_of(*bytes), 2u);
    auto refused = s.create_from_text("x", "a\n\xE4\xB8\xAD");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), EditError::Kind::Create);
    EXPECT_EQ(refused.error().message(),
              "neither Helvetica nor the bundled Inter face can draw \"\xE4\xB8\xAD\" (U+4E2D) in the text "
              "(line 2); only Latin, Greek and Cyrillic letters can be written there for now");
}

std::string commented_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [10 0 R 11 0 R] >>");
    b.object(10, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /T (Ann) /Contents (Looks good to me) >>");
    // The second comment is a hexadecimal UTF-16 string opened by the mark FEFF. 03B1, 03B2 and
    // 03B3 are Greek letters and 00E9 is é, so the summary has text beyond ASCII to lay out.
    b.object(11, "<< /Type /Annot /Subtype /Text /Rect [40 40 60 60] /T (Bo) /Contents "
                 "<FEFF03B103B203B3002000E9002000204AC> >>");
    return b.build();
}

TEST(SessionSummarizeComments, SummaryPdfOfTheComments) {
    Session s;
    // Nothing is open yet, so the number 7 names no document.
    EXPECT_EQ(s.summarize_comments(7, comments::SummarySort::Page).error().message(), "no such document");
    auto id = s.open("c.pdf", std::nullopt, bytes_of(commented_pdf()), std::nullopt);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    auto bytes = s.summarize_comments(*id, comments::SummarySort::Author);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    EXPECT_EQ(title_of(*bytes), "Summary of Comments on c.pdf");
    // The summary comes back as bytes alone: the source stays the one open document and isn't
    // marked as changed.
    EXPECT_EQ(s.documents().size(), 1u);
    EXPECT_FALSE(s.get(*id)->dirty);
    // Placed after the checks that need no outside tool, so those still run where pdftotext is
    // absent.
    if (!dovel_testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
    // The process id keeps test runs going on at the same time from writing to one file.
    const auto path = std::filesystem::temp_directory_path() / ("summary-" + std::to_string(::getpid()) + ".pdf");
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before pdftotext reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>((*bytes)->data()),
                                                static_cast<std::streamsize>((*bytes)->size()));
    auto text = dovel_testing::run_tool({"pdftotext", "-enc", "UTF-8", path.string(), "-"});
    std::filesystem::remove(path);
    // The expected text comes from the function the session itself calls, so the comparison below
    // tests the layout and not the wording. The search for a known comment shows that the summary
    // has real content.
    const std::string summary =
        comments::comment_summary("c.pdf", s.get(*id)->info().annotations, comments::SummarySort::Author);
    EXPECT_NE(summary.find("Looks good to me"), std::string::npos) << summary;
    // Helvetica draws neither the CJK character nor, then, the Greek ones.
    const auto [laid_out, escaped] = dovel_create::escape_undrawable(summary);
    // Three Greek letters and one CJK character make four; é is not among them, since Helvetica
    // can draw it.
    EXPECT_EQ(escaped, 4u);
    EXPECT_EQ(dovel_testing::word_list(text.out), dovel_testing::word_list(laid_out));
}

TEST(SessionSummarizeComments, DocumentWithoutComments) {
    Session s;
    auto id = s.open("empty.pdf", std::nullopt, minimal_pdf(2), std::nullopt);
    ASSERT_TRUE(id.has_value());
    // With no comments to list, the summary must still be a document that opens and has a page.
    auto bytes = s.summarize_comments(*id, comments::SummarySort::Page);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    EXPECT_GE(pages_of(*bytes), 1u);
}

TEST(SessionSummarizeComments, CopyingMustBeAllowed) {
    // User access without permission to copy is refused; the owner may.
    const auto locked = protect(bytes_of(commented_pdf()), dovel_crypt::EncryptionMethod::Aes128,
                                static_cast<std::int32_t>(0xFFFFF0C4));
    Session s;
    auto user = s.open("l.pdf", std::nullopt, locked, std::string("user"));
    ASSERT_TRUE(user.has_value()) << user.error().message();
    auto refused = s.summarize_comments(*user, comments::SummarySort::Page);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "the document's security settings don't allow copying text and images; open it with the owner "
              "password to make this change");
    // The same bytes opened in the same session with the other password: the access rights alone
    // decide the different outcome.
    auto owner = s.open("l.pdf", std::nullopt, locked, std::string("owner"));
    ASSERT_TRUE(owner.has_value());
    EXPECT_TRUE(s.summarize_comments(*owner, comments::SummarySort::Page).has_value());
}

}  // namespace
