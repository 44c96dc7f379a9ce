// The XFA script session: one short script per run on one session's worker
// (at most 2× the same script evaluated in a bare engine context built for
// it, and also shown against a context kept across evaluations); the first
// run of a new session in a new process, thread start and warm-up included;
// and the session's peak resident memory after 10,000 runs against that
// after 100 (at most 1.2×).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "js/engine.h"
#include "js/xfa/host.h"
#include "js/xfa_session.h"

namespace {

using namespace dovel_js;

constexpr const char* kScript =
    "this.rawValue = xfa.layout.page(this) + ' of ' + xfa.layout.pageCount();";
// The same work without the XFA objects, for the bare context.
constexpr const char* kBareScript = "var o = {}; o.rawValue = 3 + ' of ' + 5;";

std::shared_ptr<const xfa::host::XfaNode> form() {
    auto root = std::make_shared<xfa::host::XfaNode>();
    root->name = "form1";
    root->som = "form1[0]";
    root->kind = xfa::host::kSubform;
    for (int i = 0; i < 20; ++i) {
        xfa::host::XfaNode f;
        f.name = "field" + std::to_string(i);
        f.som = "form1[0]." + f.name + "[0]";
        f.kind = xfa::host::kField;
        root->children.push_back(std::move(f));
    }
    return root;
}

xfa_session::Script script(const std::shared_ptr<const xfa::host::XfaNode>& f) {
    xfa_session::Script s;
    s.source = kScript;
    s.event = {"layoutReady", "form1[0].field3[0]", "", ""};
    s.limit = xfa_session::Duration::of_seconds(1);
    s.form = f;
    return s;
}

// A new session's first run: thread start and the run, with the process's
// engine warm-up the first time (this benchmark runs first).
void BM_FirstRun(benchmark::State& state) {
    const auto f = form();
    for (auto _ : state) {
        xfa_session::XfaSession s = xfa_session::XfaSession({"", 2, 5, false}).with_time_scale(1);
        benchmark::DoNotOptimize(s.run(script(f)));
    }
}
BENCHMARK(BM_FirstRun)
    ->Name("BM_FirstRun/with_warm_up")
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstRun)
    ->Name("BM_FirstRun/later_session")
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);

void BM_SessionRun(benchmark::State& state) {
    const auto f = form();
    xfa_session::XfaSession s = xfa_session::XfaSession({"", 2, 5, false}).with_time_scale(1);
    s.run(script(f));
    for (auto _ : state) benchmark::DoNotOptimize(s.run(script(f)));
}
BENCHMARK(BM_SessionRun)
    ->Iterations(1000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_BareContextFresh(benchmark::State& state) {
    for (auto _ : state) {
        auto ctx = engine::Context::make(engine::Hooks::CheckedCodeFromStrings);
        ctx->set_limits(100000, 64);
        auto r = ctx->evaluate(kBareScript);
        if (r) duk_pop(ctx->duk());
    }
}
BENCHMARK(BM_BareContextFresh)
    ->Iterations(1000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_BareContextKept(benchmark::State& state) {
    auto ctx = engine::Context::make(engine::Hooks::CheckedCodeFromStrings);
    ctx->set_limits(100000, 64);
    for (auto _ : state) {
        ctx->restart_loop_count();
        auto r = ctx->evaluate(kBareScript);
        if (r) duk_pop(ctx->duk());
    }
}
BENCHMARK(BM_BareContextKept)
    ->Iterations(1000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

double peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb * 1024;
        }
        std::getline(status, key);
    }
    return 0;
}

void BM_PeakMemory(benchmark::State& state) {
    const auto f = form();
    for (auto _ : state) {
        xfa_session::XfaSession s = xfa_session::XfaSession({"", 2, 5, false}).with_time_scale(1);
        for (int i = 0; i < 100; ++i) s.run(script(f));
        const double after_100 = peak_resident_bytes();
        for (int i = 100; i < 10000; ++i) s.run(script(f));
        const double after_10000 = peak_resident_bytes();
        state.counters["peak_after_100"] = after_100;
        state.counters["peak_after_10000"] = after_10000;
        state.counters["ratio"] = after_10000 / after_100;
    }
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
