/*
 * Checks each error kind's number and display text.
 */
#include "edit/error.h"

#include <gtest/gtest.h>

#include <limits>

namespace dovel_edit {
namespace {

TEST(EditError, KindsInOrderWithTheirTexts) {
    // A row's position is the Kind value expected of it, so rows must follow the enum: Page 0,
    // Message 1, Cos 2. The braces in the second row show that a sentence isn't used as a format
    // string.
    const std::vector<std::pair<EditError, std::string>> cases = {
        {EditError::page(0), "page 1 does not exist"},
        {EditError::message("a {} sentence"), "a {} sentence"},
        {EditError(CosError::missing(12)), CosError::missing(12).message()},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind()), i);
        EXPECT_EQ(cases[i].first.message(), cases[i].second);
    }
    EXPECT_EQ(EditError::page(4).message(), "page 5 does not exist");
    EXPECT_EQ(EditError::page(std::numeric_limits<std::uint64_t>::max()).message(),
              "page 18446744073709551615 does not exist");
    EXPECT_EQ(EditError("text").kind(), EditError::Kind::Message);
}

}  // namespace
}  // namespace dovel_edit
