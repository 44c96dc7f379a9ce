// The source pre-check: `refuse` over every JavaScript text of the corpus,
// and its two scans (without the length check) over generated scripts of
// 16 MiB and 64 MiB beside the AF tokenizer over the same text (the scans
// should keep at least half its throughput, and grow linearly).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "forms/af/calc.h"
#include "js/corpus_scripts_test.h"
#include "js/nesting.h"
#include "js/run.h"
#include "js/run/preflight.h"
#include "testing/corpus.h"

namespace {

const std::vector<std::string>& corpus_scripts() {
    // Filled on the first call and kept for the whole process, so the corpus is read once. Without
    // a corpus the list is empty, which the caller has to handle.
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        if (!dovel_testing::corpus_available()) return out;
        for (const auto& path : dovel_testing::corpus_pdfs())
            for (auto& s : dovel_js::testing::corpus_file_scripts(path)) out.push_back(std::move(s));
        return out;
    }();
    return all;
}

std::string generated(std::size_t bytes) {
    // Mixes slashes that divide with slashes that open a regular expression, including one inside
    // a character class and an escaped one, so a scanner has to tell them apart on every line.
    const std::string piece = "a = b / c / 2; if (x) /re[/]+\\/x/gi.test(s); n = m++ / 4;\n";
    std::string s;
    // Whole pieces are appended, so the text may pass `bytes` by less than one piece, and the
    // reserve leaves room for that. With the 58-byte piece, 16 MiB becomes 16,777,254 bytes, 38
    // over.
    s.reserve(bytes + piece.size());
    while (s.size() < bytes) s += piece;
    return s;
}

const std::string& text_of(std::int64_t mib) {
    // One text per size, built on first use and shared by both benchmarks below. The reference
    // handed out stays valid when another size is added, because an unordered_map does not move
    // its elements on rehashing.
    static std::unordered_map<std::int64_t, std::string> texts;
    auto& t = texts[mib];
    if (t.empty()) t = generated(static_cast<std::size_t>(mib) << 20);
    return t;
}

void BM_RefuseCorpusScripts(benchmark::State& state) {
    const auto& scripts = corpus_scripts();
    if (scripts.empty()) {
        state.SkipWithError("no corpus scripts (corpus missing)");
        // SkipWithError only marks the run as failed, so the function has to leave by itself.
        return;
    }
    std::size_t bytes = 0;
    for (const auto& s : scripts) bytes += s.size();
    for (auto _ : state)
        for (const auto& s : scripts) benchmark::DoNotOptimize(dovel_js::run::refuse(s));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RefuseCorpusScripts)->Unit(benchmark::kMillisecond);

void BM_ScansGenerated(benchmark::State& state) {
    const std::string& text = text_of(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(dovel_js::nesting::scan(text));
        benchmark::DoNotOptimize(dovel_js::run::preflight::scan(text));
    }
    // The text counts once although two scans read it, so the throughput is that of both scans
    // together. The real size is used, not the nominal one.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScansGenerated)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_AfTokensGenerated(benchmark::State& state) {
    const std::string& text = text_of(state.range(0));
    // Building and freeing the token list is part of the timing; reading its size gives the
    // benchmark a result to keep.
    for (auto _ : state) benchmark::DoNotOptimize(dovel_forms::af::calc::js_tokens(text).tokens.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AfTokensGenerated)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
