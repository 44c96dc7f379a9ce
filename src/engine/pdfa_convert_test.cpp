// The PDF/A conversion edit through the session: one undo step that undoes
// and redoes, a refusal that leaves the document as it was, and the
// permission rule of protected documents.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "engine/edit.h"
#include "engine/session.h"
#include "engine/test_docs.h"
#include "preflight/catalog.h"
#include "preflight/verify.h"
#include "preflight/xmp.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::pdfa_convert_test {

using dovel_engine::session::Session;
using Cos = dovel_cos::document::Document;

// One session and the document a test opens in it. The accessors look the document up by id on
// each call, so open_into must have set id first, and no reference has to be held across an edit,
// undo or redo.
struct Opened {
    Session s;
    document::DocId id = 0;
    document::Document& doc() { return *s.get(id); }
    Cos& cos() { return doc().editor->cos; }
};

// Fatal gtest assertions need a function returning void, so the new id goes out through o.
void open_into(Opened& o, document::Bytes bytes, std::optional<std::string> password = std::nullopt) {
    auto id = o.s.open("a.pdf", std::nullopt, std::move(bytes), std::move(password));
    ASSERT_TRUE(id) << id.error().message();
    o.id = *id;
}

// The part number the document's own metadata claims, as text such as "3"; nullopt when it has no
// metadata packet.
std::optional<std::string> part(const Cos& cos) {
    const auto packet = dovel_preflight::metadata(cos);
    if (!packet) return std::nullopt;
    return dovel_preflight::xmp::identifier(*packet, dovel_preflight::xmp::kPdfaId, "part");
}

TEST(PdfaConvertEdit, AppliesUndoesAndRedoes) {
    Opened o;
    open_into(o, test_docs::minimal_pdf(2));
    ASSERT_FALSE(part(o.cos()));
    // The argument picks a target and is not the part number: 1 gives part 3 here, while 0 gives
    // part 2 in the permission test below.
    ASSERT_TRUE(o.s.apply(o.id, edit::ConvertToPdfA{1}));
    EXPECT_EQ(part(o.cos()), "3");
    ASSERT_EQ(o.doc().editor->undo.size(), 1u);
    EXPECT_EQ(o.doc().editor->undo.back().label.text, "Save as PDF/A-3b");
    auto saved = o.s.save_bytes(o.id);
    ASSERT_TRUE(saved) << saved.error().message();
    auto reopened = Cos::open(*saved);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(part(*reopened), "3");
    // Findings may remain after a conversion, but none that verify marks as fixable.
    for (const auto& i : dovel_preflight::verify(*reopened, dovel_preflight::Level::A3b))
        EXPECT_FALSE(i.fixable) << i.message;

    auto undone = o.s.undo(o.id);
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->text, "Save as PDF/A-3b");
    EXPECT_FALSE(part(o.cos()));
    auto redone = o.s.redo(o.id);
    ASSERT_TRUE(redone) << redone.error().message();
    EXPECT_EQ(part(o.cos()), "3");
}

TEST(PdfaConvertEdit, AFailureLeavesTheDocumentAsItWas) {
    dovel_testing::PdfBuilder pdf = dovel_testing::PdfBuilder::minimal();
    // The form entry leads to object 9, an array where a dictionary is needed, which makes the
    // conversion fail.
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R >>");
    pdf.object(9, "[1 2 3]");
    const std::string text = pdf.build();
    Opened o;
    open_into(o, std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    // Holding the pointer keeps the old buffer alive, so the address comparison at the end can't
    // match a new buffer placed at the same address.
    const auto before = o.doc().file_bytes;
    auto r = o.s.apply(o.id, edit::ConvertToPdfA{0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "object 9 0 R is not a dictionary");
    EXPECT_TRUE(o.doc().editor->undo.empty());
    EXPECT_TRUE(o.cos().modified_objects().empty());
    EXPECT_FALSE(o.doc().dirty);
    EXPECT_EQ(o.doc().file_bytes.get(), before.get());
}

TEST(PdfaConvertEdit, ProtectedDocumentsNeedEveryPermission) {
    const auto plain = test_docs::minimal_pdf(1);
    struct Row {
        std::int32_t p;
        std::string password;
        bool allowed;
    };
    // With the user password, lacking the copy permission alone is enough for a refusal; the owner
    // password lifts the limits even when only printing is granted.
    const Row rows[] = {
        {dovel_crypt::kPermAllGrants, "user", true},
        {dovel_crypt::kPermAllGrants & ~dovel_crypt::kPermCopy, "user", false},
        {dovel_crypt::kPermPrint, "owner", true},
    };
    for (const auto& row : rows) {
        Opened o;
        open_into(o, test_docs::protect(plain, dovel_crypt::EncryptionMethod::Aes128, row.p), row.password);
        auto r = o.s.apply(o.id, edit::ConvertToPdfA{0});
        EXPECT_EQ(r.has_value(), row.allowed) << row.p;
        if (!row.allowed) {
            EXPECT_EQ(r.error().message(),
                      "the document's security settings don't allow removing the encryption, which PDF/A forbids; "
                      "open it with the owner password to make this change");
            continue;
        }
        ASSERT_TRUE(r) << r.error().message();
        auto saved = o.s.save_bytes(o.id);
        ASSERT_TRUE(saved) << saved.error().message();
        // No password is passed here, and the missing Encrypt entry shows that the conversion
        // removed the encryption from the saved bytes.
        auto reopened = Cos::open(*saved);
        ASSERT_TRUE(reopened) << reopened.error().message();
        EXPECT_FALSE(reopened->trailer.contains("Encrypt"));
        EXPECT_EQ(part(*reopened), "2");
    }
}

}  // namespace dovel_engine::pdfa_convert_test
