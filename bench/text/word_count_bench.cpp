// Word counts and rich copy. On each long corpus document (large/), every
// page's `text_word_count` (through `dovel-cli run --script`: open, then
// count) against `dovel-cli text` of the same file and against the pipeline
// `mutool draw -F txt -o - FILE | wc -w` (run by sh, so both processes
// count); `text_extract` with "format" "html" of every page against plain
// `text_extract`, with the peak memory of each. On tagged/ files the count
// with "exclude_tables" against the plain count, and the structure walk
// alone in this process. Interleaved in one run, best of 3 processor times.
//
// Counters: count_ms, text_ms, pipeline_ms, vs_text, vs_pipeline;
// html_ms, plain_ms, vs_plain, html_MiB, plain_MiB; tables_ms, walk_ms.
// The corpus benchmarks need ../shared/corpus and mutool.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/word_count.h"
#include "script_runs.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using bench_text::keep_best;
using bench_text::Script;
using nlohmann::json;
using Child = dovel_testing::ChildRun;

constexpr int kRuns = 3;


json open_then(const fs::path& file, const std::string& tool, json args) {
    args["doc"] = 1;
    return json::array({{{"tool", "doc_open"}, {"args", {{"path", file.string()}}}}, {{"tool", tool}, {"args", args}}});
}


void reset(std::initializer_list<Child*> children) {
    for (Child* c : children) {
        c->cpu_seconds = 1e300;
        c->peak_mib = 0;
        c->exit_code = 0;
    }
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

void BM_WordCount(benchmark::State& state, const fs::path& file) {
    const Script count(open_then(file, "text_word_count", json::object()));
    const std::vector<std::string> text = {DOVEL_CLI_PATH, "text", file.string()};
    const std::vector<std::string> pipeline = {
        "sh", "-c", fmt::format("mutool draw -q -F txt -o - '{}' | wc -w", file.string())};
    Child c, t, p;
    for (auto _ : state) {
        reset({&c, &t, &p});
        for (int i = 0; i < kRuns; ++i) {
            keep_best(c, dovel_testing::run_measured(count.argv()));
            keep_best(t, dovel_testing::run_measured(text));
            keep_best(p, dovel_testing::run_measured(pipeline));
        }
        state.SetIterationTime(c.cpu_seconds);
    }
    if (c.exit_code != 0) state.SkipWithError(fmt::format("text_word_count failed ({})", c.exit_code).c_str());
    state.counters["count_ms"] = c.cpu_seconds * 1000;
    state.counters["text_ms"] = t.cpu_seconds * 1000;
    state.counters["pipeline_ms"] = p.cpu_seconds * 1000;
    state.counters["vs_text"] = ratio(c.cpu_seconds, t.cpu_seconds);
    state.counters["vs_pipeline"] = ratio(c.cpu_seconds, p.cpu_seconds);
}

void BM_HtmlExtract(benchmark::State& state, const fs::path& file) {
    const Script html(open_then(file, "text_extract", {{"format", "html"}}));
    const Script plain(open_then(file, "text_extract", json::object()));
    Child h, p;
    for (auto _ : state) {
        reset({&h, &p});
        for (int i = 0; i < kRuns; ++i) {
            keep_best(h, dovel_testing::run_measured(html.argv()));
            keep_best(p, dovel_testing::run_measured(plain.argv()));
        }
        state.SetIterationTime(h.cpu_seconds);
    }
    if (h.exit_code != 0) state.SkipWithError(fmt::format("text_extract html failed ({})", h.exit_code).c_str());
    state.counters["html_ms"] = h.cpu_seconds * 1000;
    state.counters["plain_ms"] = p.cpu_seconds * 1000;
    state.counters["vs_plain"] = ratio(h.cpu_seconds, p.cpu_seconds);
    state.counters["html_MiB"] = h.peak_mib;
    state.counters["plain_MiB"] = p.peak_mib;
}

void BM_ExcludeTables(benchmark::State& state, const fs::path& file) {
    const Script tables(open_then(file, "text_word_count", {{"exclude_tables", true}}));
    const Script plain(open_then(file, "text_word_count", json::object()));
    std::ifstream in(file, std::ios::binary);
    dovel_engine::word_count::ExportSource source;
    source.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                     std::istreambuf_iterator<char>());
    Child t, p;
    double walk = 1e300;
    for (auto _ : state) {
        reset({&t, &p});
        for (int i = 0; i < kRuns; ++i) {
            keep_best(t, dovel_testing::run_measured(tables.argv()));
            keep_best(p, dovel_testing::run_measured(plain.argv()));
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(dovel_engine::word_count::exclusions(source, {true, false, false}));
            walk = std::min(walk, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        state.SetIterationTime(t.cpu_seconds);
    }
    state.counters["tables_ms"] = t.cpu_seconds * 1000;
    state.counters["count_ms"] = p.cpu_seconds * 1000;
    state.counters["walk_ms"] = walk * 1000;
}

void register_each(const char* name, const std::string& category, void (*f)(benchmark::State&, const fs::path&)) {
    for (const auto& file : dovel_testing::corpus_pdfs(category)) {
        const std::string label = fmt::format("{}/{}/{}", name, category, file.filename().string());
        benchmark::RegisterBenchmark(label.c_str(), f, file)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!dovel_testing::corpus_available()) {
        std::fprintf(stderr, "%s\n", dovel_testing::kNoCorpus);
    } else if (!dovel_testing::have_tool("mutool")) {
        std::fprintf(stderr, "mutool not found: the comparisons are skipped\n");
    } else {
        register_each("BM_WordCount", "large", BM_WordCount);
        register_each("BM_HtmlExtract", "large", BM_HtmlExtract);
        register_each("BM_ExcludeTables", "tagged", BM_ExcludeTables);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
