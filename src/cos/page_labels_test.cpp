/*
 * Runs alpha and roman over one table, mostly at zero, letter wrap-arounds and length limits.
 */
#include "cos/page_labels.h"

#include <gtest/gtest.h>

namespace dovel_cos::page_labels {
namespace {

struct Case {
    bool is_roman;
    std::uint64_t number;
    std::uint64_t budget;
    // Empty means refused, unlike the "" that roman gives for 0 even with no budget.
    std::optional<std::string> expected;
};

TEST(PageLabels, Table) {
    const std::optional<std::string> none;
    // 26624 is the last number to fit 1024 letters, since 26623 / 26 is 1023; 26625 needs one
    // more. Roman length does not grow steadily: 1023400 takes 1023 m plus cd, 1025 bytes, yet the
    // larger 1024000 fits.
    const Case cases[] = {
        {false, 0, 1024, "a"},
        {false, 1, 1024, "a"},
        {false, 26, 1024, "z"},
        {false, 27, 1024, "aa"},
        {false, 52, 1024, "zz"},
        {false, 53, 1024, "aaa"},
        {false, 27, 1, none},
        {false, 27, 2, "aa"},
        {false, 1, 0, none},
        {false, 12345, 0, none},
        {false, 26624, 5000, std::string(1024, 'z')},
        {false, 26625, 5000, none},
        {false, UINT64_MAX, UINT64_MAX, none},
        {true, 0, 0, ""},
        {true, 1, 0, none},
        {true, 8, 3, none},
        {true, 8, 4, "viii"},
        {true, 49, 1024, "xlix"},
        {true, 444, 1024, "cdxliv"},
        {true, 1994, 1024, "mcmxciv"},
        {true, 3999, 1024, "mmmcmxcix"},
        {true, 4000, 1024, "mmmm"},
        {true, 1024000, 1024, std::string(1024, 'm')},
        {true, 1024000, 100000, std::string(1024, 'm')},
        {true, 1023400, 1024, none},
        {true, 1024001, 1024, none},
        {true, UINT64_MAX, UINT64_MAX, none},
    };
    for (const auto& c : cases) {
        auto got = c.is_roman ? roman(c.number, c.budget) : alpha(c.number, c.budget);
        // A mismatch does not end the loop, so the message names the row's inputs.
        EXPECT_EQ(got, c.expected) << (c.is_roman ? "roman " : "alpha ") << c.number << " budget "
                                   << c.budget;
    }
}

}  // namespace
}  // namespace dovel_cos::page_labels
