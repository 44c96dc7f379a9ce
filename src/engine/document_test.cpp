#include "engine/document.h"

#include <gtest/gtest.h>

#include "crypt/create.h"
#include "crypt/handler.h"
#include "engine/session.h"
#include "engine/test_docs.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using namespace dovel_engine::document;
using namespace dovel_engine::test_docs;
using dovel_engine::session::Session;

Bytes bytes_of(const std::string& text) { return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()); }

// How a document's summary answered while pending.
struct PendingAnswers {
    bool pending = false;
    std::optional<bool> encrypted;  // as `finished_encrypted` claimed it
};

// Opens `bytes` and checks what the summary answers before it is finished
// against the finished summary: the page count, every page's size, box and
// turn (labels are read with the rest), a file size set meanwhile, and the
// encrypted flag wherever `finished_encrypted` claims to know it.
PendingAnswers check_pending_answers(const Bytes& bytes, const std::string& label) {
    Session s;
    s.set_javascript_off(true);
    auto id = s.open("a.pdf", std::nullopt, bytes, std::nullopt);
    if (!id) return {};
    dovel_engine::document::Document& doc = *s.get(*id);
    PendingAnswers out{doc.info_pending(), doc.finished_encrypted()};
    const std::size_t count = doc.page_count();
    const auto pages = doc.pages();
    const bool shown = doc.encrypted();
    doc.set_file_size(123457);
    EXPECT_EQ(doc.info_pending(), out.pending) << label << ": nothing above finishes the summary";
    const auto& info = doc.info();
    EXPECT_FALSE(doc.info_pending()) << label;
    EXPECT_EQ(info.page_count(), count) << label;
    EXPECT_EQ(&doc.pages(), &info.pages) << label;
    EXPECT_EQ(info.pages.size(), pages.size()) << label;
    for (std::size_t i = 0; i < std::min(pages.size(), info.pages.size()); ++i) {
        const auto& a = pages[i];
        const auto& b = info.pages[i];
        EXPECT_TRUE(a.box == b.box && a.width == b.width && a.height == b.height && a.rotation == b.rotation)
            << label << ": page " << i + 1;
        if (!out.pending) {
            EXPECT_EQ(a.label, b.label) << label << ": page " << i + 1;
        }
    }
    EXPECT_EQ(info.file_size, 123457u) << label;
    if (out.encrypted) {
        EXPECT_EQ(*out.encrypted, info.encrypted) << label;
    }
    if (!out.pending) {
        EXPECT_EQ(out.encrypted, shown) << label << ": a finished summary's flag is known";
    }
    EXPECT_EQ(doc.finished_encrypted(), info.encrypted) << label;
    return out;
}

TEST(InfoFields, TrimmedValuesFillOnlyEmptyEntries) {
    auto cos = with_pages(1);
    cos.trailer.set("Info", ref(30));
    cos.set(30, 0,
            Object(dict({{"Title", text(std::string("\0\0 Word \0", 9))},
                         {"Producer", text(std::string("  \0 \0", 5))},
                         {"Author", text("Other")},
                         {"Creator", text(std::string("\xFE\xFF\x00W\x00r", 6))}})));  // UTF-16BE
    auto fields = info_fields(cos);
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0].value, "Word");
    EXPECT_EQ(fields[5].value, std::nullopt);
    dovel_render::inspect::DocInfo info;
    info.author = "Kept";
    fill_info(info, cos);
    EXPECT_EQ(info.title, "Word");
    EXPECT_EQ(info.author, "Kept");
    EXPECT_EQ(info.creator, "Wr");
    EXPECT_FALSE(info.producer.has_value());
    EXPECT_FALSE(info.subject.has_value());
}

TEST(StandardsWith, NamesTheStandardsInTheWantedState) {
    EXPECT_EQ(standards_with(true, true, true), "PDF/A and PDF/UA");
    EXPECT_EQ(standards_with(false, false, true), std::nullopt);
    EXPECT_EQ(standards_with(true, false, true), "PDF/A");
    EXPECT_EQ(standards_with(true, false, false), "PDF/UA");
}

TEST(RenderPassword, Utf8OrPdfDocEncoding) {
    const std::vector<std::uint8_t> utf8 = {'p', 0xC3, 0xA9};  // "pé"
    EXPECT_EQ(render_password_text(utf8), "p\xC3\xA9");
    const std::vector<std::uint8_t> pdfdoc = {'p', 0xE9, 0xA0};  // é and € in PDFDocEncoding
    EXPECT_EQ(render_password_text(pdfdoc), "p\xC3\xA9\xE2\x82\xAC");
    auto cos = with_pages(1);
    EXPECT_EQ(recovered_render_password(cos), std::nullopt);  // no security handler
}

}  // namespace

namespace {

TEST(RenderPassword, RecoveredFromTheOwnerOpening) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    auto req = dovel_crypt::NewEncryption::make(seed, "user", "owner", -1,
                                                dovel_crypt::EncryptionMethod::Rc4_128, true);
    ASSERT_TRUE(req.has_value());
    const std::array<std::uint8_t, 16> id{};
    auto created = dovel_crypt::create(*req, id);
    auto opened = dovel_crypt::SecurityHandler::open(created.dict(), id, "owner");
    ASSERT_TRUE(opened.has_value());
    auto cos = with_pages(1);
    cos.security = std::make_shared<const dovel_crypt::SecurityHandler>(std::move(*opened));
    EXPECT_EQ(recovered_render_password(cos), "user");
}

}  // namespace

namespace {

TEST(AuditRedactions, NeedsTheCosDocumentAndPassesTheAuditsText) {
    dovel_engine::document::Document doc;
    auto none = doc.audit_redactions();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "the document can't be read");

    auto cos = dovel_cos::document::Document::open(bytes_of(
        "%PDF-1.7\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n2 0 obj <</Type /Pages /Kids [3 0 R] /Count 1>> "
        "endobj\n3 0 obj <</Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Annots <<>>>> endobj\ntrailer <</Root 1 0 "
        "R>>\n%%EOF\n"));
    ASSERT_TRUE(cos) << cos.error().message();
    doc.editor.emplace(*cos, cos->file.vector(), dovel_engine::history::Keys{});
    auto refused = doc.audit_redactions();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "page has a malformed /Annots entry");
}

}  // namespace

namespace {

// A pending summary answers the page count, the pages and the file size as
// the finished summary has them, and the encrypted flag where it says it
// knows it: for a document the COS store repaired; not for one the lazy
// reader reads, whose finished flag may come from the whole-file reader.
TEST(PendingSummary, AnswersGivenBeforeFinishingAreTheFinishedOnes) {
    dovel_testing::PdfBuilder plain;
    plain.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    plain.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400] >>");
    plain.object(3, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
    plain.object(4, "<< /Type /Page /Parent 2 0 R /CropBox [10 10 200 300] >>");
    const auto lazy = check_pending_answers(bytes_of(plain.build()), "read by the lazy reader");
    EXPECT_TRUE(lazy.pending);
    EXPECT_EQ(lazy.encrypted, std::nullopt) << "only finishing tells a lazily read summary's flag";
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << "corpus not found; the repaired file is skipped";
    auto file = dovel_testing::read_file(dovel_testing::corpus_dir() / "large/opf_govdocs-027613.pdf");
    ASSERT_TRUE(file);
    const auto repaired =
        check_pending_answers(std::make_shared<const std::vector<std::uint8_t>>(std::move(*file)), "repaired");
    EXPECT_TRUE(repaired.pending);
    EXPECT_EQ(repaired.encrypted, false) << "a repaired document's flag is known while pending";
}

// The same on every damaged, encrypted, incremental and cross-reference
// stream file of the corpus; some of them are pending with the flag known.
TEST(PendingSummaryCorpus, AnswersGivenBeforeFinishingAreTheFinishedOnes) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << "corpus not found";
    std::size_t files = 0, pending = 0, known = 0;
    for (const char* category : {"damaged", "encrypted", "incremental", "xref-streams"}) {
        for (const auto& path : dovel_testing::corpus_pdfs(category)) {
            auto file = dovel_testing::read_file(path);
            ASSERT_TRUE(file) << path;
            const auto answers = check_pending_answers(
                std::make_shared<const std::vector<std::uint8_t>>(std::move(*file)), path.string());
            ++files;
            if (answers.pending) ++pending;
            if (answers.pending && answers.encrypted) ++known;
        }
    }
    EXPECT_GT(files, 200u);
    EXPECT_GT(pending, 0u);
    EXPECT_GT(known, 0u);
    std::printf("%zu files, %zu pending, %zu of them with the flag known\n", files, pending, known);
}

// An edit and its undo on a document whose summary is pending leave it
// pending where the flag is known, and give the answers a finished summary
// gives.
TEST(PendingSummary, AParagraphEditAndItsUndoLeaveTheSummaryPending) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << "corpus not found";
    auto file = dovel_testing::read_file(dovel_testing::corpus_dir() / "large/opf_govdocs-027613.pdf");
    ASSERT_TRUE(file);
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*file));
    struct Run {
        std::size_t pages;
        bool encrypted;
        std::uint64_t edited_size, undone_size;
        std::string title;
        bool pending_after;
    };
    auto run = [&](bool finish_first) {
        Session s;
        s.set_javascript_off(true);
        auto id = s.open("a.pdf", std::nullopt, bytes, std::nullopt);
        EXPECT_TRUE(id);
        dovel_engine::document::Document& doc = *s.get(*id);
        if (finish_first) (void)doc.info();
        dovel_engine::edit::RewriteParagraph e;
        e.page = 0;
        e.paragraph = 0;
        e.text = "A rewritten first paragraph";
        auto applied = s.apply(*id, e);
        EXPECT_TRUE(applied) << (applied ? "" : applied.error().message());
        const bool pending_edited = s.get(*id)->info_pending();
        const std::uint64_t edited = s.get(*id)->file_bytes->size();
        EXPECT_TRUE(s.undo(*id));
        Run out{s.get(*id)->page_count(), s.get(*id)->encrypted(), edited, s.get(*id)->file_bytes->size(), "",
                pending_edited && s.get(*id)->info_pending()};
        const auto& info = s.get(*id)->info();
        out.title = info.title.value_or("");
        EXPECT_EQ(info.file_size, out.undone_size);
        EXPECT_EQ(info.page_count(), out.pages);
        EXPECT_EQ(info.encrypted, out.encrypted);
        return out;
    };
    const Run finished = run(true), pending = run(false);
    EXPECT_FALSE(finished.pending_after);
    EXPECT_TRUE(pending.pending_after);
    EXPECT_EQ(pending.pages, finished.pages);
    EXPECT_EQ(pending.encrypted, finished.encrypted);
    EXPECT_EQ(pending.edited_size, finished.edited_size);
    EXPECT_EQ(pending.undone_size, finished.undone_size);
    EXPECT_EQ(pending.title, finished.title);
}

}  // namespace
