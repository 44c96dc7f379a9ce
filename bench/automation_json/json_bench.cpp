// The JSON writer and reader on a document shaped like a large tool listing:
// every MCP response and tool result goes through them.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "automation/json.h"

namespace {

// Returns {"tools": [...]} with eight arguments per tool. The content depends only on the count,
// so every benchmark here works on the same document.
nlohmann::json listing(int tools) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < tools; ++i) {
        nlohmann::json props = nlohmann::json::object();
        for (int k = 0; k < 8; ++k) {
            // The description carries a three-byte UTF-8 character and quotes, so the writer meets
            // both multi-byte text and escapes. Types alternate and the minimum is a
            // floating-point number: k = 3 gives "integer" and 4.5.
            props["arg" + std::to_string(k)] = {
                {"type", k % 2 ? "integer" : "string"},
                {"description", "An argument of the tool, with some text \xE2\x80\x94 and a \"quote\"."},
                {"minimum", 1.5 * k}};
        }
        list.push_back({{"name", "tool_" + std::to_string(i)},
                        {"inputSchema", {{"type", "object"}, {"properties", props}}},
                        {"readOnly", i % 3 == 0}});
    }
    return {{"tools", list}};
}

// The document is built before the loop. Throughput counts the bytes written, summed over the
// passes.
void BM_WriteCompact(benchmark::State& state) {
    const auto doc = listing(208);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = dovel_automation::json::write_compact(doc);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteCompact);

// Indentation counts as output here, so compare this with BM_WriteCompact by time per pass, not by
// bytes per second.
void BM_WritePretty(benchmark::State& state) {
    const auto doc = listing(208);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = dovel_automation::json::write_pretty(doc);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WritePretty);

void BM_Read(benchmark::State& state) {
    const std::string text = dovel_automation::json::write_compact(listing(208));
    for (auto _ : state) {
        auto value = dovel_automation::json::read(text);
        benchmark::DoNotOptimize(value);
    }
    // The input has a fixed length, so its size times the finished passes gives the total.
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_Read);

// Checks the same text that BM_Read parses, so the two times can be set side by side.
void BM_CheckUtf8(benchmark::State& state) {
    const std::string text = dovel_automation::json::write_compact(listing(208));
    for (auto _ : state) benchmark::DoNotOptimize(dovel_automation::json::check_utf8(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_CheckUtf8);

}  // namespace

BENCHMARK_MAIN();
