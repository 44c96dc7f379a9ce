/*
 * Pins the exact wording of OrganizeError and OutlineError, and the conversion from the second to
 * the first. Callers see these sentences, so a changed word is meant to fail here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "organize/error.h"
#include "organize/outline.h"

namespace {

using dovel_organize::OrganizeError;
using dovel_organize::outline::OutlineError;

TEST(OrganizeErrorText, EachKind) {
    EXPECT_EQ(OrganizeError(OrganizeError::NoPageTree{}).message(), "the document has no page tree");
    EXPECT_EQ(OrganizeError(OrganizeError::PageMissing{7}).message(), "page 8 does not exist");
    // The one index that cannot be shown as index + 1 without wrapping to 0, so the expected text
    // has the number unchanged.
    const auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(OrganizeError(OrganizeError::PageMissing{max}).message(),
              fmt::format("page {} does not exist", max));
    EXPECT_EQ(OrganizeError(OrganizeError::KeepOnePage{}).message(),
              "a document must keep at least one page");
    EXPECT_EQ(OrganizeError(OrganizeError::Invalid{"margins must be zero or more"}).message(),
              "margins must be zero or more");
    EXPECT_EQ(OrganizeError(dovel_cos::CosError::missing(12)).message(),
              dovel_cos::CosError::missing(12).message());
}

TEST(OutlineErrorText, PathsLimitsAndConversion) {
    // Bookmark paths are printed with their 0-based indices, unlike page numbers, and an empty
    // path still prints its brackets.
    EXPECT_EQ(OutlineError(OutlineError::NoBookmark{{0, 2}}).message(),
              "there is no bookmark at [0, 2]");
    EXPECT_EQ(OutlineError(OutlineError::NoBookmark{{}}).message(), "there is no bookmark at []");
    EXPECT_EQ(OutlineError(OutlineError::TooDeep{33}).message(),
              "bookmarks may nest at most 33 levels deep");
    // An OrganizeError inside an OutlineError comes back out with its own text. Other kinds arrive
    // as a Message holding the finished sentence.
    OutlineError wrapped(OrganizeError(OrganizeError::PageMissing{0}));
    EXPECT_EQ(wrapped.to_organize().message(), "page 1 does not exist");
    auto msg = OutlineError(OutlineError::EmptyTitle{}).to_organize();
    EXPECT_TRUE(std::holds_alternative<OrganizeError::Message>(msg.variant()));
    EXPECT_EQ(msg.message(), "the title must not be empty");
}

}  // namespace
