// The engine under the host's limits, each beside its bare form in the same
// run: a 1,000,000-iteration loop with a one-statement body rewritten with
// the iteration counter and as written (at most 1.5×), and building a
// context with the host's changes against a bare heap (at most 2× in time
// and memory; the counters give both heaps' bytes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "js/engine.h"

namespace {

using namespace dovel_js::engine;

constexpr const char* kLoop = "var x = 0; for (var i = 0; i < 1000000; i++) x = i; x";

void Loop(benchmark::State& state, bool rewrite) {
    auto ctx = Context::make(Hooks::NoCodeFromStrings);
    ctx->set_limits(2000000, kRecursionLimit);
    for (auto _ : state) {
        ctx->restart_loop_count();
        auto r = ctx->evaluate(kLoop, "input", rewrite);
        if (!r) {
            state.SkipWithError(r.error().display.c_str());
            return;
        }
        duk_pop(ctx->duk());
    }
}
void BM_LoopRewritten(benchmark::State& state) { Loop(state, true); }
void BM_LoopAsWritten(benchmark::State& state) { Loop(state, false); }
BENCHMARK(BM_LoopRewritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopAsWritten)->Unit(benchmark::kMillisecond);

// A counting allocator for the bare heap, so both heaps' bytes compare.
struct Count {
    std::size_t bytes = 0;
};
void* count_alloc(void* u, duk_size_t n) {
    auto* p = static_cast<std::size_t*>(std::malloc(n + 16));
    if (!p) return nullptr;
    *p = n;
    static_cast<Count*>(u)->bytes += n + 16;
    return reinterpret_cast<char*>(p) + 16;
}
void count_free(void* u, void* ptr) {
    if (!ptr) return;
    auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(ptr) - 16);
    static_cast<Count*>(u)->bytes -= *p + 16;
    std::free(p);
}
void* count_realloc(void* u, void* ptr, duk_size_t n) {
    if (!ptr) return count_alloc(u, n);
    if (n == 0) {
        count_free(u, ptr);
        return nullptr;
    }
    auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(ptr) - 16);
    const std::size_t old = *p;
    auto* q = static_cast<std::size_t*>(std::realloc(p, n + 16));
    if (!q) return nullptr;
    *q = n;
    static_cast<Count*>(u)->bytes += n - old;
    return reinterpret_cast<char*>(q) + 16;
}

void BM_ContextWithHostChanges(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto ctx = Context::make(Hooks::NoCodeFromStrings);
        bytes = ctx->memory_used();
        benchmark::DoNotOptimize(ctx.get());
    }
    state.counters["heap_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ContextWithHostChanges)->Unit(benchmark::kMicrosecond);

void BM_BareHeap(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        duk_context* ctx = duk_create_heap_default();
        benchmark::DoNotOptimize(ctx);
        duk_destroy_heap(ctx);
    }
    Count c;
    duk_context* counted = duk_create_heap(count_alloc, count_realloc, count_free, &c, nullptr);
    bytes = c.bytes;
    duk_destroy_heap(counted);
    state.counters["heap_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BareHeap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
