// Table cases shared by the script object tests: a script and the text of
// its completion value, or the start of its error's display text.
#pragma once

#include <gtest/gtest.h>

#include <vector>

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

// Runs each case in a fresh realm of type R (which has `Ran run(source)`).
template <class R>
void run_fresh(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        R r;
        check(r.run(c.script), c);
    }
}

}  // namespace xfa_cases_test
