// The page-tree walk of a 100,000-page document, with freed memory kept
// mapped between iterations (as in the object benchmarks): every walk copies
// about 75 MB of page dictionaries and inherited values, and returning that
// memory to the kernel and faulting it in again would measure the virtual
// machine's page faults rather than the walk.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>

#include "big_tree.h"
#include "model/pages.h"

namespace {

const dovel_model::MemorySource& tree_100k() {
    static const auto doc = dovel_bench::big_tree(100'000);
    return doc;
}

void BM_PageTreeWalk100k(benchmark::State& state) {
    const auto& doc = tree_100k();
    for (auto _ : state) {
        auto pages = dovel_model::pages(doc);
        benchmark::DoNotOptimize(pages.data());
        if (pages.size() != 100'000) state.SkipWithError("wrong page count");
        state.PauseTiming();  // freeing the pages is not walking
        pages = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100'000);
}
BENCHMARK(BM_PageTreeWalk100k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
    tree_100k();  // built before timing starts
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
