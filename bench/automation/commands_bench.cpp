// The desktop command tools in process, each beside its baseline in the same run:
//   - `command_list` with a document open (the 223 rows with their tools' schemas, written
//     as pretty text) against the listing `dovel-cli tools` makes of the catalogue schemas;
//     building the facts of the document alone, to show its share;
//   - `command_batch` of 1000 `doc_info` steps (as file.properties) against 1000 direct
//     `doc_info` calls on the same automation object.
// The document is the project's sample PDF (examples/sample.pdf).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "automation/automation.h"
#include "automation/json.h"
#include "automation/tools/tools.h"
#include "engine/commands.h"
#include "testing/corpus.h"

namespace {

using nlohmann::json;
using dovel_automation::Automation;
using dovel_automation::tools::ToolDef;

// An automation object with the sample open as document 1.
std::unique_ptr<Automation> with_sample() {
    auto a = std::make_unique<Automation>();
    auto bytes = dovel_testing::read_file(dovel_testing::project_root() / "examples" / "sample.pdf");
    if (!bytes) return a;
    (void)a->session().open("sample.pdf", std::nullopt,
                            std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                            std::nullopt);
    return a;
}

void BM_ToolsListing(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<ToolDef> table = dovel_automation::tools::tools();
        json list = json::array();
        for (ToolDef& t : table) {
            json e = json::object();
            e["command"] = t.command ? json(std::string(*t.command)) : json();
            e["description"] = std::string(t.description);
            e["input_schema"] = std::move(t.input_schema);
            e["name"] = std::string(t.name);
            e["read_only"] = t.read_only;
            list.push_back(std::move(e));
        }
        std::string text = dovel_automation::json::write_pretty(list);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_ToolsListing)->Unit(benchmark::kMillisecond);

void BM_CommandList(benchmark::State& state) {
    auto a = with_sample();
    const json args = {{"doc", 1}};
    for (auto _ : state) {
        auto out = a->call("command_list", args);
        if (!out) {
            state.SkipWithError(out.error().message().c_str());
            return;
        }
        std::string text = dovel_automation::json::write_pretty(std::get<json>(out->front()));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_CommandList)->Unit(benchmark::kMillisecond);

void BM_CommandFacts(benchmark::State& state) {
    auto a = with_sample();
    for (auto _ : state) {
        auto facts = dovel_engine::commands::facts(a->session(), 1);
        benchmark::DoNotOptimize(facts);
    }
}
BENCHMARK(BM_CommandFacts)->Unit(benchmark::kMicrosecond);

void BM_DirectDocInfo1000(benchmark::State& state) {
    auto a = with_sample();
    const json args = {{"doc", 1}};
    for (auto _ : state) {
        json results = json::array();
        for (int i = 0; i < 1000; ++i) {
            auto out = a->call("doc_info", args);
            results.push_back(out ? std::get<json>(out->front()) : json());
        }
        benchmark::DoNotOptimize(results);
    }
}
BENCHMARK(BM_DirectDocInfo1000)->Unit(benchmark::kMillisecond);

void BM_CommandBatchDocInfo1000(benchmark::State& state) {
    auto a = with_sample();
    json steps = json::array();
    for (int i = 0; i < 1000; ++i) steps.push_back({{"id", "file.properties"}, {"params", {{"doc", 1}}}});
    const json args = {{"steps", steps}};
    for (auto _ : state) {
        auto out = a->call("command_batch", args);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CommandBatchDocInfo1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
