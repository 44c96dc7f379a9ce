// The renderer's content path: typed instructions over text- and path-heavy
// content (the same samples as bench/content, whose editing tokenizer is the
// peer), the editing tokenizer on the same bytes, hostile inline images.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "content/ops.h"
#include "testing/generated_files.h"
#include "lurra/syntax/content.h"

namespace {

using lurra_syntax::byte_reader::Bytes;

Bytes bytes_of(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

using dovel_testing::path_content;
using dovel_testing::text_content;

const std::string& text_sample() {
    static const std::string content = text_content(4 << 20);
    return content;
}

const std::string& path_sample() {
    static const std::string content = path_content(4 << 20);
    return content;
}

void typed(benchmark::State& state, const std::string& content) {
    for (auto _ : state) {
        lurra_syntax::content::TypedIter it(bytes_of(content));
        std::size_t n = 0;
        while (auto ins = it.next()) n += static_cast<std::size_t>(ins->kind);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

void editing(benchmark::State& state, const std::string& content) {
    for (auto _ : state) {
        dovel_content::Ops ops(bytes_of(content));
        std::size_t n = 0;
        while (auto op = ops.next()) n += op->operands.size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

void BM_TypedText(benchmark::State& state) { typed(state, text_sample()); }
BENCHMARK(BM_TypedText)->Unit(benchmark::kMillisecond);
void BM_TypedPaths(benchmark::State& state) { typed(state, path_sample()); }
BENCHMARK(BM_TypedPaths)->Unit(benchmark::kMillisecond);
void BM_EditingOpsText(benchmark::State& state) { editing(state, text_sample()); }
BENCHMARK(BM_EditingOpsText)->Unit(benchmark::kMillisecond);
void BM_EditingOpsPaths(benchmark::State& state) { editing(state, path_sample()); }
BENCHMARK(BM_EditingOpsPaths)->Unit(benchmark::kMillisecond);

// Inline images whose first "EI" is a false candidate followed by a "BI"
// dictionary holding an unclosed string: every check reads on to the end.
std::string hostile_images(std::size_t target) {
    std::string s;
    while (s.size() < target) s += "BI /F /AHx ID x EI BI /K ( yy EI\n";
    return s;
}

void BM_TypedHostileImages(benchmark::State& state) {
    const std::string content = hostile_images(static_cast<std::size_t>(state.range(0)));
    typed(state, content);
}
BENCHMARK(BM_TypedHostileImages)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
