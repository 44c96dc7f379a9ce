// A step file of `run --script` whose one step is a `command_batch` gives, for every basic
// corpus file, the results the same tools give as steps of their own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each corpus file goes through the same list of steps twice: once as separate script steps after
// an open, once as a single batch after the same open. Both scripts go through the command-line
// tool, which answers with a JSON report. The separate run's report is then reshaped into the
// batch's result form, so the two can be compared as whole JSON values.
struct Step {
    const char* command;
    const char* tool;
    json args;
};

const std::vector<Step>& steps() {
    // Order matters: undo and redo need the rotation before them, and the closing doc_info reads
    // the document after the redo. Every entry names document 1, the one the opening step is
    // expected to give.
    static const std::vector<Step> all = {
        {"file.properties", "doc_info", {{"doc", 1}}},
        {"page.rotate", "page_rotate", {{"doc", 1}, {"pages", {1}}, {"degrees", 90}}},
        {"edit.find", "text_find", {{"doc", 1}, {"query", "e"}}},
        {"edit.undo", "edit_undo", {{"doc", 1}}},
        {"edit.redo", "edit_redo", {{"doc", 1}}},
        {"edit.column_select", "text_extract", {{"doc", 1}, {"pages", {1}}}},
        {"file.properties", "doc_info", {{"doc", 1}}},
    };
    return all;
}

json report(const fs::path& dir, const std::string& name, const json& script) {
    const fs::path path = dir / name;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the tool reads it.
    std::ofstream(path) << script.dump();
    const auto r = dovel_testing::run_tool({DOVEL_CLI_PATH, "run", "--report", "--script", path.string()},
                                           "", 300);
    // With exceptions off, output that isn't JSON comes back as a discarded value, which callers
    // test for.
    return json::parse(r.out, nullptr, false);
}

// The step results as the batch reports them: the first JSON item, or the error text.
std::vector<json> one_by_one(const json& rep) {
    std::vector<json> out;
    if (rep.is_discarded()) return out;
    // Step 0 is the open, which has no counterpart in the batch's results.
    for (std::size_t i = 1; i < rep["steps"].size(); ++i) {
        const json& step = rep["steps"][i];
        // The list ends at the first skipped step, so the batch must report nothing from there on
        // either.
        if (step["status"] == "skipped") break;
        if (step["status"] == "ok") {
            out.push_back({{"ok", true}, {"result", step["result"].empty() ? json() : step["result"][0]}});
            continue;
        }
        // "step {n} ({tool}): {message}"
        const std::string error = step.value("error", "");
        const auto at = error.find("): ");
        // "step 3 (text_find): no text" becomes "no text"; an error without the marker is kept
        // whole.
        out.push_back({{"error", at == std::string::npos ? error : error.substr(at + 3)}, {"ok", false}});
    }
    return out;
}

TEST(CommandBatchScript, BatchGivesWhatTheToolsGiveOneByOne) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    dovel_testing::TempDir dir;
    std::size_t files = 0, differences = 0;
    for (const fs::path& file : dovel_testing::corpus_pdfs("basic")) {
        ++files;
        const json open = {{"tool", "doc_open"}, {"args", {{"path", file.string()}}}};
        json tools = json::array({open});
        json batch_steps = json::array();
        for (const Step& s : steps()) {
            tools.push_back({{"tool", s.tool}, {"args", s.args}});
            batch_steps.push_back({{"id", s.command}, {"params", s.args}});
        }
        const json batch = json::array({open, {{"tool", "command_batch"}, {"args", {{"steps", batch_steps}}}}});
        const json direct = report(dir.path(), "tools.json", tools);
        const json batched = report(dir.path(), "batch.json", batch);
        ASSERT_FALSE(batched.is_discarded()) << file;
        const json& step = batched["steps"][1];
        ASSERT_EQ(step["status"], "ok") << file << ": " << step.dump();
        const json& results = step["result"][0]["results"];
        const std::vector<json> want = one_by_one(direct);
        // A mismatch is recorded without ending the loop, so the remaining files are still
        // compared.
        if (results != json(want)) {
            ++differences;
            ADD_FAILURE() << file << ": batch " << results.dump().substr(0, 400) << "\nsteps "
                          << json(want).dump().substr(0, 400);
        }
    }
    std::cout << "basic files " << files << ", differences " << differences << "\n";
    // An available corpus with no basic files fails here instead of passing with nothing compared.
    EXPECT_GT(files, 0u);
}

}  // namespace
