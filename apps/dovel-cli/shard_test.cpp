// `check` and `batch` over shares of one file list: GNU parallel runs three
// shards side by side, and their records together are those of one run over
// the whole list, file for file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using dovel_testing::TempDir;
using Args = std::vector<std::string>;

dovel_testing::ToolRun run(const Args& args) { return dovel_testing::run_tool(args, "", 300); }

// The per-file records of a --jsonl run (the summary line left out), each
// without the key that differs from run to run.
std::multiset<std::string> records(const std::string& out, const char* varying) {
    std::multiset<std::string> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object() || !(record.contains("file") || record.contains("path"))) continue;
        record.erase(varying);
        found.insert(record.dump());
    }
    return found;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(Shards, ThreeShardsRunByParallelMakeOneRunsRecords) {
    if (!dovel_testing::have_tool("parallel")) GTEST_SKIP() << "GNU parallel not found: the shards cannot be run";
    TempDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in / "sub");
    std::ifstream source(dovel_testing::project_root() / "examples" / "sample.pdf", std::ios::binary);
    const std::string sample((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    for (int i = 1; i <= 9; ++i) std::ofstream(in / ("s" + std::to_string(i) + ".pdf"), std::ios::binary) << sample << "%" << i << "\n";
    std::ofstream(in / "sub" / "deeper.pdf", std::ios::binary) << sample;
    std::ofstream(in / "junk.pdf") << "not a PDF";
    const std::string cli = DOVEL_CLI_PATH;
    // Each file's check is given far more than its default 20 s, so that a
    // machine busy with other tests never turns a record into a timeout.
    const std::string limit = "600";

    const auto whole = run({cli, "check", in.string(), "--timeout", limit, "--jsonl"});
    const auto shards = run({"parallel", "-j3", cli, "check", in.string(), "--timeout", limit, "--shard", "{}/3",
                             "--jsonl", ":::", "1", "2", "3"});
    const auto one = records(whole.out, "ms");
    EXPECT_EQ(one.size(), 11u) << whole.err;
    EXPECT_EQ(records(shards.out, "ms"), one) << shards.err;
    // Each shard alone holds only its share.
    for (const char* k : {"1/3", "2/3", "3/3"}) {
        const auto part = run({cli, "check", in.string(), "--timeout", limit, "--shard", k, "--jsonl"});
        EXPECT_LT(records(part.out, "ms").size(), one.size()) << k;
    }

    const std::string out_whole = (dir / "whole").string(), out_shards = (dir / "shards").string();
    const auto batch = run({cli, "batch", in.string(), "--recursive", "--steps", "optimize", "--out-dir", out_whole, "--jsonl"});
    const auto batch_shards = run({"parallel", "-j3", cli, "batch", in.string(), "--recursive", "--steps", "optimize",
                                   "--out-dir", out_shards, "--shard", "{}/3", "--jsonl", ":::", "1", "2", "3"});
    const auto batch_one = records(replaced(batch.out, out_whole, out_shards), "");
    EXPECT_EQ(batch_one.size(), 11u) << batch.err;
    EXPECT_EQ(records(batch_shards.out, ""), batch_one) << batch_shards.err;
}

// --progress writes one line a file on standard error when it is no
// terminal (a terminal gets one line drawn in place without asking).
TEST(Shards, ProgressLinesOnStandardError) {
    TempDir dir;
    std::ifstream source(dovel_testing::project_root() / "examples" / "sample.pdf", std::ios::binary);
    const std::string sample((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    for (int i = 1; i <= 3; ++i) std::ofstream(dir / ("p" + std::to_string(i) + ".pdf"), std::ios::binary) << sample;
    const auto count_steps = [](const std::string& err) {
        std::size_t n = 0;
        for (std::size_t at = err.find("/3] "); at != std::string::npos; at = err.find("/3] ", at + 1)) ++n;
        return n;
    };
    const std::string cli = DOVEL_CLI_PATH;
    const auto quiet = run({cli, "check", dir.path().string()});
    EXPECT_EQ(count_steps(quiet.err), 0u) << quiet.err;
    const auto checked = run({cli, "check", dir.path().string(), "--progress"});
    EXPECT_EQ(count_steps(checked.err), 3u) << checked.err;
    EXPECT_NE(checked.err.find("[1/3] " + (dir / "p1.pdf").string() + " ("), std::string::npos) << checked.err;
    const auto batched =
        run({cli, "batch", dir.path().string(), "--steps", "optimize", "--out-dir", (dir / "o").string(), "--progress"});
    EXPECT_EQ(batched.exit_code, 0) << batched.err;
    EXPECT_EQ(count_steps(batched.err), 3u) << batched.err;
}

TEST(Shards, ABadShardIsRefused) {
    TempDir dir;
    for (const char* bad : {"0/3", "4/3", "3", "1/0", "a/b", "1/1000001", "-1/3"}) {
        for (const Args& args : {Args{DOVEL_CLI_PATH, "check", dir.path().string(), "--shard", bad},
                                 Args{DOVEL_CLI_PATH, "batch", dir.path().string(), "--steps", "optimize", "--out-dir",
                                      (dir / "o").string(), "--shard", bad}}) {
            const auto r = run(args);
            EXPECT_EQ(r.exit_code, 1) << bad;
            EXPECT_EQ(r.err, "dovel-cli: bad --shard: expected K/N with 1 <= K <= N <= 1000000, got \"" + std::string(bad) +
                                 "\"\n")
                << args[1] << " " << bad;
        }
    }
}

}  // namespace
