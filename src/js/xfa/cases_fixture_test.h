// Table cases shared by the script object tests: a script and the text of
// its completion value, or the start of its error's display text.
#pragma once

#include <gtest/gtest.h>

#include "js/test_context.h"

namespace xfa_cases_test {

struct Case {
    const char* script;
    const char* want;  // completion text, or the start of the error's display text
    bool ok = true;
};

inline void check(const dovel_js::testing::Ran& got, const Case& c) {
    EXPECT_EQ(got.ok, c.ok) << c.script << " → " << got.text;
    if (c.ok)
        EXPECT_EQ(got.text, c.want) << c.script;
    else
        EXPECT_TRUE(got.text.starts_with(c.want)) << c.script << " → " << got.text;
}

}  // namespace xfa_cases_test
