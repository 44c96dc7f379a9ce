// The catalogue's hot paths: building the table, printing the full listing and one compact
// search.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "automation/json.h"
#include "automation/listing.h"
#include "automation/tools/tools.h"

namespace {

using dovel_automation::tools::ToolDef;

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
        for (ToolDef& t : table) {
            nlohmann::json e = nlohmann::json::object();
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
        for (const ToolDef& t : table) list.push_back(dovel_automation::mcp::tool_json(t));
        std::string text = dovel_automation::json::write_compact(list);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_McpToolsList)->Unit(benchmark::kMillisecond);

void BM_CompactSearch(benchmark::State& state) {
    const std::vector<ToolDef>& table = dovel_automation::tools::TOOLS.get();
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
    benchmark::DoNotOptimize(dovel_automation::tools::find("doc_open"));
    for (auto _ : state) benchmark::DoNotOptimize(dovel_automation::tools::find("render_preview"));
}
BENCHMARK(BM_Find);

}  // namespace

BENCHMARK_MAIN();
