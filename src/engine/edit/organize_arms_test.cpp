// The dispatcher's arms for page boxes, transitions, the opening view and
// attachments: each runs its page-organisation operation on the working copy
// and hands its refusal back as an organise error.
#include <gtest/gtest.h>

#include "engine/edit/run.h"
#include "engine/test_docs.h"
#include "organize/attachments.h"
#include "organize/boxes.h"
#include "organize/pages.h"
#include "organize/view.h"

namespace dovel_engine::edit::run {
namespace {

using dovel_organize::boxes::BoxChange;

// Copies the characters into shared, immutable bytes, the form AddAttachment takes; "a,b\n"
// becomes four bytes.
Bytes file_bytes(std::string_view s) {
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// The steps share one three-page document, so a refused edit is followed by further edits of the
// same working copy.
TEST(OrganizeArms, BoxesTransitionsAndView) {
    auto doc = test_docs::with_pages(3);
    EditCtx ctx;
    // Page numbers in the request count from 0, so {1} is the second page and is read back as
    // boxes[1].
    ASSERT_TRUE(run_edit(doc, SetPageBoxes{{1}, PageBox::CropBox, BoxChange::rect(10, 10, 100, 200)},
                         ctx));
    auto boxes = dovel_organize::boxes::page_boxes(doc).value();
    EXPECT_EQ(boxes[1][PageBox::CropBox], (dovel_organize::boxes::Rect{10, 10, 100, 200}));

    // An empty change asks for the box to be removed. The crop box above could be set, but removal
    // of the media box is refused, and the refusal must arrive as an Organize error.
    auto refused = run_edit(doc, SetPageBoxes{{0}, PageBox::MediaBox, {}}, ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::EditError::Kind::Organize);
    EXPECT_EQ(refused.error().message(), "the media box can't be removed");

    TransitionSpec wanted;
    wanted.transition = Transition("Dissolve");
    wanted.display = 4.0f;
    ASSERT_TRUE(run_edit(doc, SetTransitions{{0, 2}, wanted}, ctx));
    // Index 2 is the second page named in {0, 2}, so finding Trans there shows that the edit went
    // past the first page of its list.
    auto page = dovel_organize::walk(doc).value()[2].first;
    EXPECT_TRUE(doc.get(page.num, page.generation)->as_dict()->contains("Trans"));
    // Only the case of the name changes while the display time stays valid, so the refusal comes
    // from the name: "Dissolve" is accepted, "dissolve" is not.
    wanted.transition = Transition("dissolve");
    EXPECT_EQ(run_edit(doc, SetTransitions{{0}, wanted}, ctx).error().kind(),
              error::EditError::Kind::Organize);

    InitialView view;
    view.page = 2;
    view.magnification = dovel_organize::view::Magnification::FitPage;
    ASSERT_TRUE(run_edit(doc, SetInitialView{view}, ctx));
    EXPECT_EQ(dovel_organize::view::initial_view(doc), view);
    // With three pages the last valid index is 2. Index 3 is refused, and the message counts from
    // 1, hence "page 4".
    view.page = 3;
    EXPECT_EQ(run_edit(doc, SetInitialView{view}, ctx).error().message(), "page 4 does not exist");
}

TEST(OrganizeArms, Attachments) {
    auto doc = test_docs::with_pages(1);
    EditCtx ctx;
    // A fixed date lets the stored modification date be compared exactly further down.
    ctx.date = "D:20261217120000Z";
    ASSERT_TRUE(run_edit(doc, AddAttachment{"in/data.csv", file_bytes("a,b\n"), "sums", "text/csv"},
                         ctx));
    // The folder part of "in/data.csv" was dropped, so this name is already taken and the new
    // entry gets " (2)". Null bytes and empty texts are accepted here.
    ASSERT_TRUE(run_edit(doc, AddAttachment{"data.csv", nullptr, {}, {}}, ctx));
    auto entries = dovel_organize::attachments::entries(doc);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "data.csv");
    EXPECT_EQ(entries[1].first, "data.csv (2)");
    // The edit's date is the file's modification date.
    auto filespec = doc.get(entries[0].second.as_ref()->num, 0);
    // The path runs from the file specification through its EF dictionary to the embedded file
    // stream, whose Params hold the date.
    auto file = doc.get(filespec->as_dict()->get("EF")->as_dict()->reference("F")->num, 0);
    EXPECT_EQ(*file->as_stream()->dict.get("Params")->as_dict()->get("ModDate"),
              dovel_cos::object::Object(dovel_cos::object::PdfString::from_bytes("D:20261217120000Z")));

    ASSERT_TRUE(run_edit(doc, SetAttachmentDescription{"data.csv", "totals"}, ctx));
    EXPECT_EQ(run_edit(doc, SetAttachmentDescription{"x", {}}, ctx).error().message(),
              "there is no attachment named x");
    // The same deletion runs twice: the first removes the entry, the second finds no such name and
    // must leave the other attachment in place.
    ASSERT_TRUE(run_edit(doc, DeleteAttachment{"data.csv (2)"}, ctx));
    auto missing = run_edit(doc, DeleteAttachment{"data.csv (2)"}, ctx);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), error::EditError::Kind::Organize);
    EXPECT_EQ(missing.error().message(), "there is no attachment named data.csv (2)");
    EXPECT_EQ(dovel_organize::attachments::entries(doc).size(), 1u);
}

}  // namespace
}  // namespace dovel_engine::edit::run
