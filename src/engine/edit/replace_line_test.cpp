// Replacing a line of page text through the edit dispatcher.
#include <gtest/gtest.h>

#include "edit/test_util.h"
#include "edit/text/lines.h"
#include "engine/edit/run.h"

namespace dovel_engine::edit::run {
namespace {

using dovel_edit::testing::open_pdf;

// Builds a one-page document whose content stream, object 4, draws a single text string, so the
// page has exactly one line, at index 0.
Document line_page() {
    return open_pdf(dovel_edit::testing::page_with("4 0 R")
                        .stream(4, "", "BT /F1 10 Tf 20 150 Td (old text) Tj ET")
                        .build());
}

TEST(RunEditReplaceLine, ReplacesOrRefusesAsAContentEdit) {
    Document doc = line_page();
    EditCtx ctx;
    ASSERT_TRUE(run_edit(doc, ReplaceLine{0, 0, "new text"}, ctx));
    auto lines = dovel_edit::text::lines::text_lines(doc, 0);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ((*lines)[0].text, "new text");
    auto refused = run_edit(doc, ReplaceLine{0, 4, "x"}, ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::EditError::Kind::ContentEdit);
    EXPECT_EQ(refused.error().message(), "page 1 has no line 5");
}

}  // namespace
}  // namespace dovel_engine::edit::run
