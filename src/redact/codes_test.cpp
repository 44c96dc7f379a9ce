// Exemption code sets: the ids, the set's order in the overlay text, and the
// first unknown code.
#include "redact/codes.h"

#include <gtest/gtest.h>

namespace dovel_redact::codes {
namespace {

// Size, first and last code pin down the FOIA table; for the Privacy Act table the name and size
// are checked.
TEST(CodeSets, IdsNamesAndCodes) {
    auto foia = CodeSet::from_id("foia");
    ASSERT_TRUE(foia);
    EXPECT_EQ(foia->name(), "U.S. FOIA");
    EXPECT_EQ(foia->codes().size(), 16u);
    EXPECT_EQ(foia->codes().front(), "(b)(1)(A)");
    EXPECT_EQ(foia->codes().back(), "(b)(9)");
    auto privacy = CodeSet::from_id("privacy-act");
    ASSERT_TRUE(privacy);
    EXPECT_EQ(privacy->name(), "U.S. Privacy Act");
    EXPECT_EQ(privacy->codes().size(), 10u);
    // Other case, a space for the hyphen, a leading space and an empty id must each be refused.
    for (const char* id : {"FOIA", "privacy act", "Privacy-Act", " foia", ""}) EXPECT_FALSE(CodeSet::from_id(id)) << id;
}

TEST(CodeSets, OverlayText) {
    struct Case {
        const char* set;
        std::vector<std::string> chosen;
        std::expected<std::string, std::string> want;
    };
    // An empty choice gives empty text, not an error. A code of the other set is unknown, and a
    // trailing space is not trimmed, so "(b)(6) " comes back as the error.
    const Case cases[] = {
        {"foia", {"(b)(6)", "(b)(1)(A)"}, "(b)(1)(A), (b)(6)"},
        {"foia", {"(b)(6)", "(b)(6)"}, "(b)(6)"},
        {"foia", {}, ""},
        {"privacy-act", {}, ""},
        {"privacy-act", {"(k)(7)", "(d)(5)", "(j)(2)"}, "(d)(5), (j)(2), (k)(7)"},
        {"privacy-act", {"(b)(6)"}, std::unexpected(std::string("(b)(6)"))},
        {"foia", {"(b)(6)", "(z)(1)", "(q)"}, std::unexpected(std::string("(z)(1)"))},
        {"foia", {"(b)(6) "}, std::unexpected(std::string("(b)(6) "))},
    };
    // from_id is dereferenced unchecked, so a new case needs a known id.
    for (const Case& c : cases) EXPECT_EQ(CodeSet::from_id(c.set)->overlay(c.chosen), c.want) << c.set;
}

}  // namespace
}  // namespace dovel_redact::codes
