// Signing in the session: the signing date, signing a prepared copy,
// adopting the signed file, and revalidation.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <optional>
#include <string>

#include "cos/document/document.h"
#include "engine/editing.h"
#include "engine/session.h"
#include "engine/test_docs.h"
#include "forms/read/reader.h"
#include "sign/pdf/listing.h"
#include "sign/pdf/signing.h"
#include "sign/pdf/test_ids.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::session_signing_tests {

using dovel_engine::session::Session;
using dovel_sign::pdf::types::SignOptions;
using dovel_sign::pdf::types::Status;
using Cos = dovel_cos::document::Document;

// The RSA identity of the shared test PKI. Its trust() store is what turns a signature made with
// it from Unknown to Valid in the tests below.
const dovel_sign::pkcs12::DigitalId& signer() { return dovel_sign::testing::ids::pki().rsa; }

document::Bytes share(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Ignores the edit it is given and writes a fresh Info dictionary with the title T. That makes one
// known change to the document, whatever edit the test applies.
Session::EditRunner title_runner() {
    return [](Cos& cos, const edit::Edit&, edit::run::EditCtx&) -> edit::run::Result {
        dovel_cos::object::Dict info;
        info.set("Title", dovel_cos::object::Object(dovel_cos::object::PdfString::text("T")));
        cos.trailer.set("Info", dovel_cos::object::Object(dovel_cos::object::ObjRef{cos.add(std::move(info)), 0}));
        return {};
    };
}

// The first case adds 3600 to 0 and so reads 01:00 with +01'00'. The third sets a clock but no
// offset and must end in Z on any machine, whatever its time zone.
TEST(SessionSigning, SigningDate) {
    const struct {
        std::optional<std::int64_t> clock;
        std::optional<std::int64_t> offset;
        const char* expected;
    } cases[] = {
        {0, 3600, "D:19700101010000+01'00'"},
        {86400, -5400, "D:19700101223000-01'30'"},
        {5, std::nullopt, "D:19700101000005Z"},
        {1704164645, 0, "D:20240102030405Z"},
    };
    for (const auto& c : cases) {
        Session s;
        if (c.clock) s.set_clock([v = *c.clock] { return v; });
        if (c.offset) s.set_utc_offset([v = *c.offset] { return v; });
        EXPECT_EQ(s.signing_date(), c.expected);
    }
    // With the system clock the exact value is unknown, so just the prefix is checked.
    Session system;
    const std::string now = system.signing_date();
    EXPECT_TRUE(now.starts_with("D:20")) << now;
}

TEST(SessionSigning, SignChangesNothingAndMarkSignedDropsHistory) {
    Session s;
    // The fixed clock makes the date written into the signature predictable: 1704164645 is
    // 2024-01-02 03:04:05 UTC.
    s.set_clock([] { return std::int64_t{1704164645}; });
    auto id = s.open("a.pdf", std::nullopt, test_docs::minimal_pdf(1), std::nullopt);
    ASSERT_TRUE(id);
    s.set_edit_runner(title_runner());
    // The document gets an unsaved change first. It shows both that signing leaves the edit
    // pending and that the signed copy contains it.
    ASSERT_TRUE(s.apply(*id, edit::SetInfo{"Title", "T"}));
    // The bytes and the modified objects are noted before signing, to be compared afterwards.
    const auto before = s.get(*id)->file_bytes;
    const auto modified = s.get(*id)->editor->cos.modified_objects();

    EXPECT_EQ(s.sign(99, signer(), {}).error().message(), "no such document");
    auto bytes = s.sign(*id, signer(), {});
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(s.get(*id)->file_bytes, before);
    EXPECT_EQ(s.get(*id)->editor->cos.modified_objects(), modified);
    // Signing alone is not saving: the document stays dirty and its one undo step remains until
    // mark_signed.
    EXPECT_TRUE(s.get(*id)->dirty);
    EXPECT_EQ(s.get(*id)->editor->undo.size(), 1u);
    // The request's empty date became the session's signing date.
    const std::string text(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size());
    EXPECT_NE(text.find("/M (D:20240102030405Z)"), std::string::npos);
    // A given date is kept.
    SignOptions dated;
    dated.date = "D:20200101000000Z";
    auto kept = s.sign(*id, signer(), dated);
    ASSERT_TRUE(kept);
    EXPECT_NE(std::string((*kept)->begin(), (*kept)->end()).find("/M (D:20200101000000Z)"), std::string::npos);

    // No update is passed here, so the file is adopted without a digest to reuse. The document
    // must come out saved and with its signature listed all the same.
    ASSERT_TRUE(s.mark_signed(*id, *bytes, std::nullopt));
    const auto* doc = s.get(*id);
    EXPECT_FALSE(doc->dirty);
    EXPECT_EQ(doc->file_bytes->size(), (*bytes)->size());
    EXPECT_EQ(s.undo(*id).error().message(), "nothing to undo");
    ASSERT_TRUE(doc->signatures);
    ASSERT_EQ(doc->signatures->size(), 1u);
    EXPECT_TRUE(doc->signatures->front().signed_);
    // Signed with the title edit in it.
    EXPECT_EQ(doc->info().title, std::optional<std::string>("T"));
}

// Runs the same adoption twice, once with the update's own bytes and once with one digit changed,
// and counts digests to see which path was taken.
TEST(SessionSigning, AdoptingTheStoredUpdateTakesTheDigestItSigned) {
    struct Case {
        const char* name;
        bool altered;  // a byte within the signed ranges changed after signing
    } cases[] = {{"stored as signed", false}, {"altered on the way", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        // Trust comes first, so the unaltered file can reach Valid and the altered one differs for
        // no reason but its bytes.
        s.set_trusted_certificates(dovel_sign::testing::ids::pki().trust());
        auto id = s.open("a.pdf", std::nullopt, test_docs::minimal_pdf(2), std::nullopt);
        ASSERT_TRUE(id);
        // Uses sign_update instead of sign because mark_signed needs the update itself, with its
        // ranges and digest.
        auto update = s.sign_update(*id, signer(), {});
        ASSERT_TRUE(update) << update.error().message();
        // The update's file is copied here, not moved, since mark_signed compares the stored bytes
        // with it later.
        auto stored = dovel_cos::writer::joined(update->file);
        if (c.altered) {
            std::string text(stored.begin(), stored.end());
            // The last match is taken because the signature is appended at the end of the file.
            const auto at = text.rfind("/M (D:");
            ASSERT_NE(at, std::string::npos);
            // The marker is six characters long, so at + 6 is the first digit of the year: 2024
            // would become 3024. The length stays the same, so the size check in holds_update
            // passes and the comparison of the bytes has to find the change.
            stored[at + 6] = stored[at + 6] == '2' ? '3' : '2';
        }
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(stored));
        const auto& cache = *s.get(*id)->digest_cache;
        // Counted before the adoption, so that digests computed when the document was opened do
        // not blur the result.
        const auto computed = cache.counts().digests_computed;
        ASSERT_TRUE(s.mark_signed(*id, bytes, std::nullopt, &*update));
        const auto* doc = s.get(*id);
        ASSERT_TRUE(doc->signatures);
        ASSERT_EQ(doc->signatures->size(), 1u);
        // Only bytes that are the update's own take its digest; others are
        // hashed, and their signature is what a fresh listing says.
        EXPECT_EQ(doc->digest_cache->counts().digests_computed, computed + (c.altered ? 1 : 0));
        // The reference listing is given no cache, so it hashes the stored bytes itself. A wrongly
        // reused digest would show up as a different verdict.
        const auto fresh =
            dovel_sign::pdf::listing::list(doc->editor->cos, doc->file_bytes, *s.trust_store());
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(doc->signatures->front().verdict, fresh.front().verdict);
        // Valid is expected exactly when nothing was altered, which also shows that the changed
        // digit lies in the signed part.
        EXPECT_EQ(fresh.front().verdict == Status::Valid, !c.altered);
    }
}

TEST(SessionSigning, TrustedCertificatesRevalidateOpenDocuments) {
    Session s;
    SignOptions visible;
    // A visible rectangle gives the signature an appearance, so the display copy has something
    // that revalidation could have disturbed.
    visible.rect = {10, 10, 210, 60};
    // Signed outside the session, so the session meets the file as an already signed document and
    // not through mark_signed.
    const auto bare =
        dovel_sign::pdf::signing::sign(Cos::open(test_docs::minimal_pdf(1)).value(), signer(), visible);
    ASSERT_TRUE(bare);
    auto signed_id = s.open("s.pdf", std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(*bare),
                            std::nullopt);
    auto plain_id = s.open("p.pdf", std::nullopt, test_docs::minimal_pdf(1), std::nullopt);
    ASSERT_TRUE(signed_id && plain_id);
    // No certificates are trusted yet, so the signer cannot be vouched for: Unknown, not Invalid.
    EXPECT_EQ(s.get(*signed_id)->signatures->front().verdict, Status::Unknown);
    const auto display = s.get(*signed_id)->display_bytes;
    const auto plain_display = s.get(*plain_id)->display_bytes;
    // Both documents are already open. This call alone has to refresh their state, without
    // reopening either.
    s.set_trusted_certificates(dovel_sign::testing::ids::pki().trust());
    EXPECT_EQ(s.get(*signed_id)->signatures->front().verdict, Status::Valid);
    // Our own appearances carry no status layers: the display copy reads the same.
    EXPECT_TRUE(std::ranges::equal(*s.get(*signed_id)->display_bytes, *display));
    EXPECT_EQ(s.get(*signed_id)->trust_store, s.trust_store());
    // A new verdict is not an edit and must not leave the document waiting to be saved.
    EXPECT_FALSE(s.get(*signed_id)->dirty);
    // A document without signature fields keeps its display bytes.
    EXPECT_EQ(s.get(*plain_id)->display_bytes, plain_display);
    // The plain document has no signatures to validate, yet it must hold the new store as well.
    EXPECT_EQ(s.get(*plain_id)->trust_store, s.trust_store());
    // A document opened afterwards is validated against the new store.
    auto later = s.open("l.pdf", std::nullopt, std::make_shared<const std::vector<std::uint8_t>>(*bare), std::nullopt);
    EXPECT_EQ(s.get(*later)->signatures->front().verdict, Status::Valid);
}

// With /NeedAppearances the field appearances are drawn before signing,
// except text widgets whose own appearance already shows text.
TEST(SessionSigning, AppearancesRegeneratedBeforeTheFirstSignature) {
    // Two text fields, both with a value. Field 4 has its own appearance, stream 5, which draws
    // "old" although the value is "new"; field 6 has no appearance at all.
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 6 0 R] /NeedAppearances true "
                "/DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
                ">> >> >> >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [4 0 R 6 0 R] >>")
        .object(4, "<< /FT /Tx /T (Drawn) /V (new) /Subtype /Widget /Rect [10 10 100 30] /P 3 0 R "
                   "/AP << /N 5 0 R >> >>")
        .stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 90 20]", "BT /Helv 10 Tf 2 5 Td (old) Tj ET")
        .object(6, "<< /FT /Tx /T (Empty) /V (value) /Subtype /Widget /Rect [10 40 100 60] /P 3 0 R >>")
        .trailer("");
    Session s;
    auto id = s.open("f.pdf", std::nullopt, share(b.build()), std::nullopt);
    ASSERT_TRUE(id);
    auto bytes = s.sign(*id, signer(), {});
    ASSERT_TRUE(bytes) << bytes.error().message();
    // The signed bytes are parsed afresh, so the checks look at what was written and not at the
    // session's copy.
    const auto doc = Cos::open(*bytes).value();
    const auto kept = doc.dict(dovel_cos::object::Object(dovel_cos::object::ObjRef{4, 0}));
    // Still the original stream 5: an appearance that shows text is kept even where it disagrees
    // with the value.
    EXPECT_EQ(kept->get("AP")->as_dict()->get("N")->as_ref(), (dovel_cos::object::ObjRef{5, 0}));
    const auto drawn = doc.dict(dovel_cos::object::Object(dovel_cos::object::ObjRef{6, 0}));
    // Field 6 had nothing to keep, so the drawn appearance stays.
    EXPECT_TRUE(drawn->contains("AP"));
    const auto form = doc.dict(*doc.dict(dovel_cos::object::Object(*doc.root()))->get("AcroForm"));
    // The flag has to go along with the redrawing. Left in place, it would ask a viewer to draw
    // the appearances again after signing.
    EXPECT_FALSE(form->contains("NeedAppearances"));
    const auto listed = dovel_sign::pdf::listing::list(doc, *bytes, dovel_sign::testing::ids::pki().trust());
    // The regeneration happens before the digest is taken, so the signature covers the new
    // appearances and is Valid.
    EXPECT_EQ(listed.back().verdict, Status::Valid);
}

}  // namespace dovel_engine::session_signing_tests
