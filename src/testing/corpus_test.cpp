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

TEST(TestingHelpers, ManifestPasswordIsTheQuotedTextOfTheNote) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"(R4; user password "view"; owner password "master")", "view"},
        {R"(user password ""; owner password "x")", ""},
        {R"(user password unknown; owner password "x")", "x"},
        {R"(owner password unknown; user password "a\"b\\c")", "a\"b\\c"},
        {R"(user password "pässwört")", "pässwört"},
        {R"(as typed: "S\u00aaSL\u00adprep")", std::nullopt},
        {R"(user password "S\u00aaSL")", "S\xC2\xAASL"},
        {R"(password unknown)", std::nullopt},
        {R"(user password "unterminated)", std::nullopt},
    };
    for (const auto& [note, want] : cases) EXPECT_EQ(dovel_testing::manifest_password(note), want) << note;
}

TEST(TestingHelpers, ManifestRowsPointAtFiles) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    auto rows = dovel_testing::read_manifest();
    ASSERT_FALSE(rows.empty());
    EXPECT_FALSE(rows.front().get("path").empty());
}

}  // namespace
