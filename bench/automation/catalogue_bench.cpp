// The catalogue's hot paths: building the table, printing the full listing and one compact
// search; and the desktop command tools that list and run through it.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "automation/automation.h"
#include "automation/json.h"
#include "automation/listing.h"
#include "automation/tools/tools.h"
#include "engine/commands.h"
#include "testing/corpus.h"

namespace {

using dovel_automation::tools::ToolDef;

// The table is built and destroyed within each timed pass, so freeing it counts too. The search
// benchmarks below avoid this cost by taking the shared table once, before their loops.
void BM_BuildCatalogue(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<ToolDef> table = dovel_automation::tools::tools();
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_BuildCatalogue)->Unit(benchmark::kMillisecond);

// What `dovel-cli tools` does before writing: a fresh table, one object per tool, pretty text.
void BM_ToolsCommandListing(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<ToolDef> table = dovel_automation::tools::tools();
        nlohmann::json list = nlohmann::json::array();
        // The loop takes a mutable reference because the schema is moved out of each entry. That
        // works only because this pass owns a fresh table: after the loop its schemas are
        // moved-from and must not be read again.
        for (ToolDef& t : table) {
            nlohmann::json e = nlohmann::json::object();
            // A tool without a command gets a JSON null instead of a missing key, so each entry
            // has the same five keys.
            e["command"] = t.command ? nlohmann::json(std::string(*t.command)) : nlohmann::json();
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
BENCHMARK(BM_ToolsCommandListing)->Unit(benchmark::kMillisecond);

// The MCP tools/list entries for the whole catalogue, written compactly.
void BM_McpToolsList(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<ToolDef> table = dovel_automation::tools::tools();
        nlohmann::json list = nlohmann::json::array();
        // Entries are read through a const reference here, so unlike the listing above this loop
        // leaves the table's schemas in place.
        for (const ToolDef& t : table) list.push_back(dovel_automation::mcp::tool_json(t));
        std::string text = dovel_automation::json::write_compact(list);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_McpToolsList)->Unit(benchmark::kMillisecond);

// The table is fetched before the loop, so a pass times the search alone and not the building of
// the catalogue.
void BM_CompactSearch(benchmark::State& state) {
    const std::vector<ToolDef>& table = dovel_automation::tools::TOOLS.get();
    // The double braces make an object, {"query": "Export TEXT"}. With single braces the JSON
    // library would build the two-element array ["query", "Export TEXT"].
    const nlohmann::json args = {{"query", "Export TEXT"}};
    for (auto _ : state) {
        auto result = dovel_automation::mcp::search_tools(table, args);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_CompactSearch)->Unit(benchmark::kMicrosecond);

void BM_CompactSearchByCategory(benchmark::State& state) {
    const std::vector<ToolDef>& table = dovel_automation::tools::TOOLS.get();
    const nlohmann::json args = {{"category", "page"}};
    for (auto _ : state) {
        auto result = dovel_automation::mcp::search_tools(table, args);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_CompactSearchByCategory)->Unit(benchmark::kMicrosecond);

void BM_Find(benchmark::State& state) {
    // One lookup runs before the loop, so that work done only on first use stays out of the
    // measured time. The timed lookups then ask for a different name.
    benchmark::DoNotOptimize(dovel_automation::tools::find("doc_open"));
    for (auto _ : state) benchmark::DoNotOptimize(dovel_automation::tools::find("render_preview"));
}
BENCHMARK(BM_Find);

// ---- desktop command tools, beside the listing above in the same run ----
// `command_list` with the sample open (223 rows with their tools' schemas, written as pretty
// text) against BM_ToolsCommandListing; the facts of the document alone; `command_batch` of
// 1000 doc_info steps (as file.properties) against 1000 direct doc_info calls.

// An automation object with the sample open as document 1.
std::unique_ptr<dovel_automation::Automation> with_sample() {
    auto a = std::make_unique<dovel_automation::Automation>();
    auto bytes = dovel_testing::read_file(dovel_testing::project_root() / "examples" / "sample.pdf");
    // When the sample cannot be read the caller still gets a non-null object, only with no
    // document opened in it.
    if (!bytes) return a;
    (void)a->session().open("sample.pdf", std::nullopt,
                            std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                            std::nullopt);
    return a;
}

// The sample is opened once, outside the timing, and every pass asks the same automation object
// for the list. Writing the text is timed as well, as it is in the listing it is compared with.
void BM_CommandList(benchmark::State& state) {
    auto a = with_sample();
    const nlohmann::json args = {{"doc", 1}};
    for (auto _ : state) {
        auto out = a->call("command_list", args);
        // A failed call holds no answer to read, so the error must be handled before front() is
        // reached below.
        if (!out) {
            state.SkipWithError(out.error().message().c_str());
            return;
        }
        std::string text = dovel_automation::json::write_pretty(std::get<nlohmann::json>(out->front()));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_CommandList)->Unit(benchmark::kMillisecond);

// Calls the engine directly on the session, with no tool call or JSON text in between. It reports
// microseconds where BM_CommandList reports milliseconds, so 1500 here equals 1.5 there.
void BM_CommandFacts(benchmark::State& state) {
    auto a = with_sample();
    for (auto _ : state) {
        auto facts = dovel_engine::commands::facts(a->session(), 1);
        benchmark::DoNotOptimize(facts);
    }
}
BENCHMARK(BM_CommandFacts)->Unit(benchmark::kMicrosecond);

// One pass is 1000 calls, so the reported milliseconds read as microseconds per call: 20 ms a pass
// is 20 µs a call.
void BM_DirectDocInfo1000(benchmark::State& state) {
    auto a = with_sample();
    const nlohmann::json args = {{"doc", 1}};
    for (auto _ : state) {
        nlohmann::json results = nlohmann::json::array();
        for (int i = 0; i < 1000; ++i) {
            auto out = a->call("doc_info", args);
            // A failed call adds null, so the array ends with 1000 entries either way. The answer
            // is moved because it is dropped right after.
            results.push_back(out ? std::move(std::get<nlohmann::json>(out->front())) : nlohmann::json());
        }
        benchmark::DoNotOptimize(results);
    }
}
BENCHMARK(BM_DirectDocInfo1000)->Unit(benchmark::kMillisecond);

// The steps are assembled before the loop, so a pass covers the single batch call and not the
// making of its arguments. Keep the step count equal to the loop count in BM_DirectDocInfo1000, or
// the two times no longer compare.
void BM_CommandBatchDocInfo1000(benchmark::State& state) {
    auto a = with_sample();
    nlohmann::json steps = nlohmann::json::array();
    // Each step becomes {"id": "file.properties", "params": {"doc": 1}}.
    for (int i = 0; i < 1000; ++i) steps.push_back({{"id", "file.properties"}, {"params", {{"doc", 1}}}});
    const nlohmann::json args = {{"steps", steps}};
    for (auto _ : state) {
        auto out = a->call("command_batch", args);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_CommandBatchDocInfo1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
