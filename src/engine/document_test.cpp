#include "engine/document.h"

#include <gtest/gtest.h>

#include "crypt/create.h"
#include "crypt/handler.h"
#include "engine/test_docs.h"

namespace {

using namespace dovel_engine::document;
using namespace dovel_engine::test_docs;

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
    doc.editor.emplace(*cos, cos->file, dovel_engine::history::Keys{});
    auto refused = doc.audit_redactions();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "page has a malformed /Annots entry");
}

}  // namespace
