// The session's hidden-information queries and the two edits that remove it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/editing.h"
#include "engine/session.h"
#include "engine/test_docs.h"
#include "redact/sanitize.h"
#include "testing/pdf_builder.h"

namespace {

namespace hidden_info_tests {

using namespace dovel_engine;
using dovel_engine::session::Session;
using dovel_redact::sanitize::Counts;
using dovel_redact::sanitize::Hidden;

// One page with one text annotation and an outline holding one item: comments and bookmarks each
// count 1, and there is no thumbnail to count.
std::string commented_pdf() {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>");
    b.object(4, "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (note) >>");
    b.object(5, "<< /First 6 0 R /Last 6 0 R /Count 1 >>");
    b.object(6, "<< /Title (one) /Parent 5 0 R /Dest [3 0 R /Fit] >>");
    return b.build();
}

// Keeps a session together with the id of its document. doc() dereferences what get returns, so it
// may be called only after open_into has stored the id of a successful open.
struct Opened {
    Session s;
    document::DocId id = 0;
    document::Document& doc() { return *s.get(id); }
};

// Fills a caller's object instead of returning one because ASSERT_TRUE can be used only in a
// function returning void. When the open fails, id keeps its 0.
void open_into(Opened& o, std::string bytes) {
    auto id = o.s.open("a.pdf", std::nullopt, test_docs::bytes_of(std::move(bytes)), std::nullopt);
    ASSERT_TRUE(id) << id.error().message();
    o.id = *id;
}

TEST(HiddenInfo, QueriesCountWithoutChanging) {
    Opened o;
    open_into(o, commented_pdf());
    const Counts all = o.doc().hidden_info();
    // The result has a fixed place for each kind, and a kind with nothing to remove stays in it
    // with a count of 0. The indexes 2, 6 and 9 used below depend on that order.
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all[2], std::make_pair(Hidden::Comments, std::uint64_t{1}));
    EXPECT_EQ(all[6], std::make_pair(Hidden::Bookmarks, std::uint64_t{1}));
    EXPECT_EQ(all[9], std::make_pair(Hidden::Thumbnails, std::uint64_t{0}));
    const Hidden chosen[] = {Hidden::Bookmarks};
    // Asking for chosen kinds gives pairs for those alone, so the list has one entry here instead
    // of ten.
    EXPECT_EQ(o.doc().hidden_info_of(chosen), (Counts{{Hidden::Bookmarks, 1}}));
    // Counting must not mark an object as modified, or looking at a document would count as
    // editing it.
    EXPECT_TRUE(o.doc().editor->cos.modified_objects().empty());
}

TEST(HiddenInfo, EditsRemoveOrRefuseWithNothingToRemove) {
    Opened o;
    open_into(o, commented_pdf());
    // Nothing of the chosen kind: the edit is refused and nothing changes.
    auto refused = o.s.apply(o.id, edit::RemoveHidden{{Hidden::Metadata}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "there are no redaction marks to apply");
    // A refused edit must not leave an undo step behind.
    EXPECT_TRUE(o.doc().editor->undo.empty());

    ASSERT_TRUE(o.s.apply(o.id, edit::RemoveHidden{{Hidden::Comments}}));
    const Counts left = o.doc().hidden_info();
    EXPECT_EQ(left[2].second, 0u);
    // Removal touches the chosen kind only: the bookmark is still there for Sanitize to take.
    EXPECT_EQ(left[6].second, 1u);

    ASSERT_TRUE(o.s.apply(o.id, edit::Sanitize{}));
    for (const auto& [kind, n] : o.doc().hidden_info()) EXPECT_EQ(n, 0u) << dovel_redact::sanitize::id_of(kind);
    // Sanitising what is already clean succeeds.
    EXPECT_TRUE(o.s.apply(o.id, edit::Sanitize{}));
    // The bookmark went with the first Sanitize, so two steps back reach a state that has it
    // again.
    ASSERT_TRUE(o.s.undo(o.id));
    EXPECT_TRUE(o.s.undo(o.id));
    EXPECT_EQ(o.doc().hidden_info()[6].second, 1u);
}

}  // namespace hidden_info_tests

}  // namespace
