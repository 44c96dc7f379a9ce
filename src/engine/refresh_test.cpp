// The refreshes after edits: after page edits, whatever is worked out
// without reading the edited bytes equals what the full refresh reads from
// them, for every kind of page edit on plain and awkward page trees; after
// a document-information edit, the file size is the length of the bytes the
// edited document writes to.
#include <gtest/gtest.h>

#include "cos/incremental.h"
#include "engine/display.h"
#include "engine/session.h"
#include "engine/test_model_text.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_engine::session::Session;
namespace E = dovel_engine::edit;

std::shared_ptr<const std::vector<std::uint8_t>> shared(const std::string& s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// Eight pages under a nested tree: a rotation and a media box inherited
// from inner nodes, a crop box, a user unit, a rotation that is no multiple
// of 90, a negative one, a landscape page, and a box too large for a shown
// size.
std::string awkward_tree() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>");
    b.object(2, "<</Type /Pages /Kids [3 0 R 4 0 R] /Count 8 /MediaBox [0 0 612 792]>>");
    b.object(3, "<</Type /Pages /Parent 2 0 R /Kids [10 0 R 11 0 R 12 0 R] /Count 3 /Rotate 90>>");
    b.object(4, "<</Type /Pages /Parent 2 0 R /Kids [13 0 R 14 0 R 15 0 R 16 0 R 17 0 R] /Count 5>>");
    b.object(10, "<</Type /Page /Parent 3 0 R /Contents 30 0 R>>");
    b.object(11, "<</Type /Page /Parent 3 0 R /CropBox [10 20 300 400] /Contents 30 0 R>>");
    b.object(12, "<</Type /Page /Parent 3 0 R /UserUnit 2.5 /Contents 30 0 R>>");
    b.object(13, "<</Type /Page /Parent 4 0 R /Rotate 45 /Contents 30 0 R>>");
    b.object(14, "<</Type /Page /Parent 4 0 R /Rotate -90 /Contents 30 0 R>>");
    b.object(15, "<</Type /Page /Parent 4 0 R /MediaBox [0 0 842 595] /Contents 30 0 R>>");
    b.object(16, "<</Type /Page /Parent 4 0 R /MediaBox [0 0 1e38 1e38] /Contents 30 0 R>>");
    b.object(17, "<</Type /Page /Parent 4 0 R /Rotate 270.0 /Contents 30 0 R>>");
    b.stream(30, "", "0 0 m 10 10 l S");
    return b.build();
}

struct Case {
    const char* name;
    E::Edit edit;
};

std::vector<Case> cases() {
    return {
        {"one page turned", E::RotatePages{{0}, 90}},
        {"pages turned back", E::RotatePages{{1, 3, 5}, -90}},
        {"every page half turned", E::RotatePages{{0, 1, 2, 3, 4, 5, 6, 7}, 180}},
        {"three quarter turn", E::RotatePages{{2, 4, 6, 7}, 270}},
        {"a full turn", E::RotatePages{{0, 5}, 360}},
        {"batch of turns", E::Batch{"Edit", {E::RotatePages{{0}, 90}, E::RotatePages{{0, 7}, 90},
                                             E::RotatePages{{3}, -180}}}},
        {"one page listed twice", E::RotatePages{{4, 4}, 90}},
        {"blank page inserted", E::InsertBlankPage{1, 300, 400}},
        {"page deleted", E::DeletePages{{2}}},
        {"page moved", E::MovePages{{0}, 5}},
        {"pages reversed", E::ReversePages{{0, 1, 2, 3}}},
        {"turn then delete", E::Batch{"Edit", {E::RotatePages{{0}, 90}, E::DeletePages{{1}}}}},
    };
}

// Everything a refresh derives, as text.
std::string derived(const dovel_engine::document::Document& doc) {
    std::string out = dovel_engine::test_model::model_text(doc.info);
    out += fmt::format("bytes {} display {} fields {} signatures {} warnings {} pending {}\n",
                       doc.file_bytes ? doc.file_bytes->size() : 0,
                       doc.display_bytes ? doc.display_bytes->size() : 0, doc.fields ? doc.fields->size() : 0,
                       doc.signatures ? doc.signatures->size() : 0, doc.warnings.size(),
                       doc.content_refresh_pending);
    return out;
}

// After each edit (and after it is undone), the document's derived state
// equals what a full refresh gives for the same state.
TEST(PageEditRefresh, EqualsTheFullRefreshForEveryEditKind) {
    const std::pair<const char*, std::string> files[] = {
        {"numbered", dovel_testing::PdfBuilder::numbered_pages(12).build()},
        {"awkward", awkward_tree()},
    };
    for (const auto& [file, bytes] : files) {
        for (const auto& c : cases()) {
            SCOPED_TRACE(fmt::format("{}: {}", file, c.name));
            Session s;
            auto id = s.open("in.pdf", std::nullopt, shared(bytes), std::nullopt);
            ASSERT_TRUE(id.has_value());
            // Twice, so the second edit starts from a refreshed model.
            for (int round = 0; round < 2; ++round) {
                auto applied = s.apply(*id, c.edit);
                ASSERT_TRUE(applied.has_value()) << applied.error().message();
                auto* doc = s.get(*id);
                const std::string refreshed = derived(*doc);
                ASSERT_TRUE(s.refresh_with_indexes(*doc, true).has_value());
                EXPECT_EQ(refreshed, derived(*doc)) << "round " << round;
            }
            ASSERT_TRUE(s.undo(*id).has_value());
        }
    }
}

TEST(InfoEditRefresh, SizeIsTheLengthOfTheWrittenBytes) {
    std::string unterminated = dovel_testing::PdfBuilder::numbered_pages(3).build();
    while (unterminated.back() == '\n') unterminated.pop_back();
    struct Case {
        const char* name;
        std::string file;
        std::vector<E::Edit> before;  // edits made first
    };
    const Case cases[] = {
        {"an update appended", dovel_testing::PdfBuilder::numbered_pages(3).build(), {}},
        {"an update after bytes without a final line break", unterminated, {}},
        {"a second update", dovel_testing::PdfBuilder::numbered_pages(3).build(), {E::SetInfo{"Author", "A"}}},
        {"a whole new file after a page deletion", dovel_testing::PdfBuilder::numbered_pages(3).build(),
         {E::DeletePages{{1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        auto id = s.open("in.pdf", std::nullopt, shared(c.file), std::nullopt);
        ASSERT_TRUE(id.has_value());
        for (const auto& e : c.before) ASSERT_TRUE(s.apply(*id, e).has_value());
        ASSERT_TRUE(s.apply(*id, E::SetInfo{"Title", "A new title"}).has_value());
        auto* doc = s.get(*id);
        EXPECT_EQ(doc->info.title, "A new title");
        auto written = dovel_cos::writer::write_incremental(doc->editor->cos,
                                                            dovel_engine::display::display_copy_options());
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(doc->info.file_size, written->size());
        EXPECT_GT(doc->info.file_size, c.file.size() / 2);
        const auto reported = doc->info.file_size;
        ASSERT_TRUE(s.refresh_with_indexes(*doc, true).has_value());
        EXPECT_EQ(reported, doc->info.file_size);
        // Undone, the size is the one the full refresh reads again.
        ASSERT_TRUE(s.undo(*id).has_value());
        const auto undone = doc->info.file_size;
        ASSERT_TRUE(s.refresh_with_indexes(*doc, true).has_value());
        EXPECT_EQ(undone, doc->info.file_size);
    }
}

}  // namespace
