// Tokenizing typical and damaged page content. (The page-tree walk is
// measured in bench/model.)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/ops.h"
#include "testing/generated_files.h"

namespace {

using dovel_content::ByteView;

using dovel_testing::path_content;
using dovel_testing::text_content;

// Operations one at a time through the iterator (the tokenizer itself).
void tokenize(benchmark::State& state, const std::string& content) {
    ByteView bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    for (auto _ : state) {
        dovel_content::Ops ops(bytes);
        std::size_t n = 0;
        while (auto op = ops.next()) n += op->operands.size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

// Every operation of the buffer collected into a Parsed.
void parse_all(benchmark::State& state, const std::string& content) {
    ByteView bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    for (auto _ : state) {
        auto parsed = dovel_content::parse(bytes);
        benchmark::DoNotOptimize(parsed.ops.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

const std::string& text_sample() {
    static const std::string content = text_content(4 << 20);
    return content;
}

const std::string& path_sample() {
    static const std::string content = path_content(4 << 20);
    return content;
}

void BM_TokenizeText(benchmark::State& state) { tokenize(state, text_sample()); }
BENCHMARK(BM_TokenizeText)->Unit(benchmark::kMillisecond);

void BM_TokenizePaths(benchmark::State& state) { tokenize(state, path_sample()); }
BENCHMARK(BM_TokenizePaths)->Unit(benchmark::kMillisecond);

void BM_ParseText(benchmark::State& state) { parse_all(state, text_sample()); }
BENCHMARK(BM_ParseText)->Unit(benchmark::kMillisecond);

void BM_ParsePaths(benchmark::State& state) { parse_all(state, path_sample()); }
BENCHMARK(BM_ParsePaths)->Unit(benchmark::kMillisecond);

// Damaged content: 2,000 openers, each failing only after the 40 KB before its
// closer, retried one byte further on each time.
const std::string& retried_openers_sample() {
    static const std::string content = [] {
        std::string s;
        for (int k = 0; k < 2000; ++k) s.append("[\0", 2);
        for (int k = 0; k < 20000; ++k) s += "7 ";
        return s + "] q";
    }();
    return content;
}

void BM_ParseRetriedOpeners(benchmark::State& state) { parse_all(state, retried_openers_sample()); }
BENCHMARK(BM_ParseRetriedOpeners)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
