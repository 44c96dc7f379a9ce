#include "testing/corpus.h"

#include <gtest/gtest.h>

namespace {

TEST(TestingHelpers, RunToolCollectsOutputAndExitCode) {
    auto r = dovel_testing::run_tool({"sh", "-c", "cat; echo err >&2; exit 3"}, "hello");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "hello");
    EXPECT_EQ(r.err, "err\n");
}

TEST(TestingHelpers, MissingProgramReportsMinusOne) {
    auto r = dovel_testing::run_tool({"/nonexistent/program"});
    EXPECT_EQ(r.exit_code, -1);
}

TEST(TestingHelpers, ManifestRowsPointAtFiles) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    auto rows = dovel_testing::read_manifest();
    ASSERT_FALSE(rows.empty());
    EXPECT_FALSE(rows.front().get("path").empty());
}

}  // namespace
