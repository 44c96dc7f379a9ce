// Applying and clearing redaction marks as session edits, and the proof
// the session runs on what it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cos/document/document.h"
#include "cos/document/state.h"
#include "cos/xref_out.h"
#include "engine/redaction_proof.h"
#include "engine/session.h"
#include "engine/test_model_text.h"
#include "model/document_source.h"
#include "redact/mark.h"
#include "redact/page.h"
#include "render/structure.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace dovel_engine::document {
namespace redaction_test {

using dovel_cos::object::ObjRef;

// One page with "Secret" at (20, 200) and "Public" at (120, 200) in 10-point
// Courier, a Redact mark over "Secret" with a reply; the page turned by
// `rotate` degrees.
std::shared_ptr<const std::vector<std::uint8_t>> marked_pdf(int rotate = 0, bool mark = true) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Rotate " + std::to_string(rotate) +
                    " /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >>" +
                    (mark ? " /Annots [10 0 R 12 0 R]" : "") + " >>");
    b.stream(4, "", "BT /F1 10 Tf 20 200 Td (Secret) Tj 100 0 Td (Public) Tj ET");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.object(10, "<< /Type /Annot /Subtype /Redact /Rect [18 195 60 212] /IC [0 0 0] /OverlayText (Withheld) >>");
    b.object(12, "<< /Type /Annot /Subtype /Text /IRT 10 0 R /Rect [250 10 260 20] >>");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

std::string content_of(const dovel_cos::document::Document& doc) {
    const auto pages = dovel_model::pages(doc);
    auto content = dovel_redact::page_streams(doc, pages.at(0).dict, 0);
    std::string out;
    if (content)
        for (const auto& b : content->bytes) out.append(b.begin(), b.end());
    return out;
}

std::vector<RedactionMark> mark_over(const dovel_cos::document::Document& doc, dovel_redact::Rect area) {
    dovel_redact::Mark m;
    m.areas = {area};
    return {{dovel_model::pages(doc).at(0).reference, m}};
}

TEST(RedactionEdits, ApplyThenUndo) {
    session::Session s;
    auto id = s.open("marked.pdf", std::nullopt, marked_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    auto applied = s.apply(*id, edit::ApplyRedactions{});
    ASSERT_TRUE(applied) << applied.error().message();
    const auto& cos = s.get(*id)->editor->cos;
    EXPECT_EQ(content_of(cos).find("Secret"), std::string::npos);
    EXPECT_NE(content_of(cos).find("Public"), std::string::npos);
    EXPECT_TRUE(cos.full_rewrite);
    EXPECT_TRUE(dovel_redact::marks(cos).empty());
    auto undone = s.undo(*id);
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->text, "Apply redactions");
    EXPECT_NE(content_of(s.get(*id)->editor->cos).find("Secret"), std::string::npos);
    EXPECT_EQ(dovel_redact::marks(s.get(*id)->editor->cos).size(), 1u);
}

TEST(RedactionEdits, ClearAndRefusals) {
    session::Session s;
    auto id = s.open("marked.pdf", std::nullopt, marked_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    // A selection without marked pages is refused as a redaction refusal.
    auto none = s.apply(*id, edit::ApplyRedactions{std::vector<std::size_t>{3}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), error::EditError::Kind::Redact);
    EXPECT_EQ(none.error().message(), "there are no redaction marks to apply");
    ASSERT_TRUE(s.apply(*id, edit::ClearRedactionMarks{}));
    const auto& cos = s.get(*id)->editor->cos;
    EXPECT_TRUE(dovel_redact::marks(cos).empty());
    EXPECT_NE(content_of(cos).find("Secret"), std::string::npos);
    auto again = s.apply(*id, edit::ClearRedactionMarks{});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), error::EditError::Kind::Redact);
}

TEST(RedactionProof, FindsTextUnderMarks) {
    auto doc = dovel_cos::document::Document::open(marked_pdf(0, false));
    ASSERT_TRUE(doc);
    // Over "Secret" (20..80 x, about 197..207 y): found, six glyphs.
    auto found = shown_under_redactions(*doc, {}, mark_over(*doc, {18, 190, 82, 215}), std::nullopt);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(),
              "redaction could not be verified: 6 item(s) were still found under the marks, so nothing was changed");
    // Over nothing: proven.
    EXPECT_TRUE(shown_under_redactions(*doc, {}, mark_over(*doc, {150, 20, 250, 80}), std::nullopt));
    // Half of each glyph's width covered counts; a little less does not.
    // "S" spans 20..26 in x.
    auto half = shown_under_redactions(*doc, {}, mark_over(*doc, {23, 150, 26.01, 250}), std::nullopt);
    ASSERT_FALSE(half);
    EXPECT_NE(half.error().message().find(" 1 item(s)"), std::string::npos) << half.error().message();
    EXPECT_TRUE(shown_under_redactions(*doc, {}, mark_over(*doc, {23.2, 150, 26, 250}), std::nullopt));
}

TEST(RedactionProof, RotatedPageInUserSpace) {
    auto doc = dovel_cos::document::Document::open(marked_pdf(90, false));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(shown_under_redactions(*doc, {}, mark_over(*doc, {18, 190, 82, 215}), std::nullopt));
    EXPECT_TRUE(shown_under_redactions(*doc, {}, mark_over(*doc, {190, 18, 215, 82}), std::nullopt));
}

// The proof's copy is read back at once and dropped: only the display copy
// the refresh writes has its object stream compressed, not the proof's.
TEST(RedactionProof, CopyReadBackIsNotCompressed) {
    session::Session s;
    auto id = s.open("marked.pdf", std::nullopt, marked_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    const std::uint64_t before = dovel_cos::writer::object_streams_compressed();
    auto applied = s.apply(*id, edit::ApplyRedactions{});
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(dovel_cos::writer::object_streams_compressed() - before, 1u);
    // Still proven on what a viewer reads: a mark left over text refuses.
    auto doc = dovel_cos::document::Document::open(marked_pdf(0, false));
    ASSERT_TRUE(doc);
    EXPECT_FALSE(shown_under_redactions(*doc, {}, mark_over(*doc, {18, 190, 82, 215}), std::nullopt));
}

TEST(RedactionProof, PageSets) {
    auto doc = dovel_cos::document::Document::open(marked_pdf(0, false));
    ASSERT_TRUE(doc);
    auto marks = mark_over(*doc, {0, 0, 1, 1});
    EXPECT_TRUE(redaction_pages_checked(*doc, *doc, marks));
    marks[0].first = ObjRef{99, 0};  // its page was removed
    EXPECT_TRUE(redaction_pages_checked(*doc, *doc, marks));
    auto empty = dovel_cos::document::Document::open(marked_pdf(0, false));
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [7 0 R] /Count 1 >>");
    b.object(7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    const std::string text = b.build();
    auto other = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    ASSERT_TRUE(other);
    auto refused = redaction_pages_checked(*doc, *other, marks);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().size(), 112u);
}

// A page with a layer, a text field (with its appearance) and a Redact mark
// over "Secret", and a bookmark.
std::shared_ptr<const std::vector<std::uint8_t>> marked_form_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R] >> /Outlines 30 0 R "
                "/OCProperties << /OCGs [6 0 R] /D << /Order [6 0 R] >> >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> /Properties << /L 6 0 R >> >> /Annots [10 0 R 20 0 R] >>");
    b.stream(4, "", "BT /F1 10 Tf 20 200 Td (Secret) Tj 100 0 Td (Public) Tj ET /OC /L BDC BT /F1 10 Tf 20 100 Td "
                    "(Layered) Tj ET EMC");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    b.object(6, "<< /Type /OCG /Name (Notes) >>");
    b.object(10, "<< /Type /Annot /Subtype /Redact /Rect [18 195 60 212] /IC [0 0 0] /OverlayText (Withheld) >>");
    b.object(20, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /Rect [150 20 250 40] /P 3 0 R "
                 "/AP << /N 21 0 R >> >>");
    b.stream(21, "/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "");
    b.object(30, "<< /Type /Outlines /First 31 0 R /Last 31 0 R /Count 1 >>");
    b.object(31, "<< /Title (Start) /Parent 30 0 R /Dest [3 0 R /Fit] >>");
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// After applying and saving, the summary's structure part (comments,
// fields, layers, outline...) is read only when it is asked for, and then
// reads as the summary of a fresh opening of the saved file, through the
// COS document the save's check reopened: its reader opens nothing of its own.
TEST(RedactionEdits, SummaryAfterApplyAndSaveIsReadWhenAsked) {
    session::Session s;
    auto id = s.open("form.pdf", std::nullopt, marked_form_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_EQ(s.get(*id)->redaction_marks(), 1u);
    auto applied = s.apply(*id, edit::ApplyRedactions{});
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(s.get(*id)->redaction_marks(), 0u);
    auto bytes = s.save_full_bytes(*id);
    ASSERT_TRUE(bytes) << bytes.error().message();
    auto checked = s.check_save_reopened(*id, *bytes);
    ASSERT_TRUE(checked) << checked.error().message();
    const std::uint64_t openings = dovel_render::structure::LazyStructure::own_openings();
    ASSERT_TRUE(s.mark_saved(*id, *bytes, std::nullopt, true, false, std::move(*checked)));
    const Document* doc = s.get(*id);
    EXPECT_TRUE(doc->info_pending());
    EXPECT_EQ(doc->page_count(), 1u);

    session::Session fresh;
    auto again = fresh.open("saved.pdf", std::nullopt, *bytes, std::nullopt);
    ASSERT_TRUE(again);
    const std::string expected = test_model::model_text(fresh.get(*again)->info());
    EXPECT_NE(expected.find("layer Notes"), std::string::npos) << expected;
    EXPECT_NE(expected.find("outline Start"), std::string::npos) << expected;
    EXPECT_NE(expected.find("field name"), std::string::npos) << expected;
    EXPECT_EQ(test_model::model_text(doc->info()), expected);
    EXPECT_FALSE(doc->info_pending());
    EXPECT_EQ(dovel_render::structure::LazyStructure::own_openings() - openings, 0u);
}

// A refresh while the summary before is still pending reads the new one
// whole: pending readings are never left one behind another.
TEST(RedactionEdits, ARefreshAfterAPendingSummaryReadsItWhole) {
    session::Session s;
    auto id = s.open("form.pdf", std::nullopt, marked_form_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE(s.get(*id)->info_pending());
    auto applied = s.apply(*id, edit::ApplyRedactions{});
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_FALSE(s.get(*id)->info_pending());
    EXPECT_EQ(s.get(*id)->redaction_marks(), 0u);
}

std::size_t listed_marks(const Document& doc) {
    const auto& list = doc.info().annotations;
    return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const auto& a) { return a.subtype == "Redact"; }));
}

// The marks are counted from the comments alone: the rest of a pending
// summary stays pending, and reads as it would have.
TEST(RedactionEdits, MarksAreCountedWithoutReadingTheWholeSummary) {
    session::Session s;
    auto id = s.open("form.pdf", std::nullopt, marked_form_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    const Document* doc = s.get(*id);
    ASSERT_TRUE(doc->info_pending());
    // The comments were parsed at opening, by the form's listing.
    const std::uint64_t loads = dovel_cos::document::state::file_loads();
    EXPECT_EQ(doc->redaction_marks(), 1u);
    EXPECT_EQ(dovel_cos::document::state::file_loads() - loads, 0u);
    EXPECT_EQ(doc->redaction_marks(), 1u);
    EXPECT_TRUE(doc->info_pending());

    session::Session fresh;
    auto again = fresh.open("form.pdf", std::nullopt, marked_form_pdf(), std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(test_model::model_text(doc->info()), test_model::model_text(fresh.get(*again)->info()));
    EXPECT_EQ(listed_marks(*doc), 1u);
}

// A pending summary sure to list no layers has no display states for the
// next one to carry: the next stays pending too, and reads as it would
// after a finished one.
TEST(RedactionEdits, APendingSummaryWithoutLayersLeavesTheNextPending) {
    session::Session s;
    auto id = s.open("a.pdf", std::nullopt, marked_pdf(), std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE(s.get(*id)->info_pending());
    EXPECT_EQ(s.get(*id)->redaction_marks(), 1u);
    auto applied = s.apply(*id, edit::ApplyRedactions{});
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_TRUE(s.get(*id)->info_pending());
    EXPECT_EQ(s.get(*id)->redaction_marks(), 0u);

    session::Session t;
    auto other = t.open("a.pdf", std::nullopt, marked_pdf(), std::nullopt);
    ASSERT_TRUE(other);
    EXPECT_FALSE(t.get(*other)->info().annotations.empty());
    ASSERT_TRUE(t.apply(*other, edit::ApplyRedactions{}));
    EXPECT_EQ(test_model::model_text(s.get(*id)->info()), test_model::model_text(t.get(*other)->info()));
}

// On real files, damaged ones among them, the count read alone is the
// count of the finished summary.
TEST(RedactionEdits, MarksCountedAloneAreThoseTheSummaryLists) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << "corpus not found";
    std::size_t pending = 0, marked = 0;
    for (const char* category : {"annotations", "damaged", "forms-acro", "incremental", "basic"}) {
        for (const auto& file : dovel_testing::corpus_pdfs(category)) {
            auto bytes = dovel_testing::read_file(file);
            if (!bytes) continue;
            session::Session s;
            auto id = s.open(file.filename().string(), std::nullopt,
                             std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)), std::nullopt);
            if (!id) continue;
            const Document* doc = s.get(*id);
            const bool was_pending = doc->info_pending();
            const std::size_t counted = doc->redaction_marks();
            if (was_pending && doc->info_pending()) ++pending;
            if (counted > 0) ++marked;
            EXPECT_EQ(counted, listed_marks(*doc)) << file;
        }
    }
    EXPECT_GT(pending, 100u);
    EXPECT_GT(marked, 0u);
}

}  // namespace redaction_test
}  // namespace dovel_engine::document
