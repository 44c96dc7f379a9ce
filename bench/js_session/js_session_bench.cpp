// A document's script session: one trivial job handed to the worker thread
// and back (at most 3× the same job run directly in a realm on the caller's
// thread); 10,000 getField calls among 100,000 snapshots against the same
// calls among 1,000 (at most 2×; the job without the calls is measured too);
// resetForm on 100,000 snapshots; and the resident memory 16 idle documents
// with workers add (at most 16 × (one realm + 1 MiB)).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "js/session.h"

namespace {

using namespace dovel_js;

session::Job job(std::string source, std::size_t fields = 0) {
    session::Job j;
    j.event = model::Event::field("Keystroke", "group0.f0", "v");
    j.event.target_id = model::pack_ref(100, 0);
    j.source = std::move(source);
    auto list = std::make_shared<std::vector<model::FieldState>>(fields);
    for (std::size_t i = 0; i < fields; ++i) {
        (*list)[i].name = "group" + std::to_string(i % 100) + ".f" + std::to_string(i);
        (*list)[i].identity = model::pack_ref(100 + i, 0);
        (*list)[i].values = {"v"};
        (*list)[i].defaults = {"d"};
    }
    j.fields = list;
    return j;
}

void BM_WorkerJob(benchmark::State& state) {
    session::ScriptSession s;
    s.run(job("1"), {});
    for (auto _ : state) benchmark::DoNotOptimize(s.run(job("1"), {}));
}
BENCHMARK(BM_WorkerJob)->Unit(benchmark::kMicrosecond);

void BM_DirectJob(benchmark::State& state) {
    session::Realm realm;
    realm.run_job(job("1"));
    for (auto _ : state) benchmark::DoNotOptimize(realm.run_job(job("1")));
}
BENCHMARK(BM_DirectJob)->Unit(benchmark::kMicrosecond);

// 10,000 calls over the same 1,000 names whatever the form's size.
constexpr const char* kCalls =
    "var n = 0; for (var i = 0; i < 10000; i++) { if (getField('group' + (i % 100) + '.f' + (i % 1000))) n++; } n";

void run_in_kept_realm(benchmark::State& state, const char* source) {
    const auto fields = static_cast<std::size_t>(state.range(0));
    session::Realm realm;
    auto j = job(source, fields);
    realm.run_job(j);
    for (auto _ : state) benchmark::DoNotOptimize(realm.run_job(j));
}

void BM_GetField(benchmark::State& state) { run_in_kept_realm(state, kCalls); }
BENCHMARK(BM_GetField)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_JobWithoutCalls(benchmark::State& state) { run_in_kept_realm(state, "0"); }
BENCHMARK(BM_JobWithoutCalls)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ResetForm(benchmark::State& state) { run_in_kept_realm(state, "resetForm(['group7', 'group9.f9'])"); }
BENCHMARK(BM_ResetForm)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void BM_SixteenIdleDocuments(benchmark::State& state) {
    for (auto _ : state) {
        // JavaScript off: the same documents' jobs never run.
        std::vector<session::Job> jobs;
        for (int i = 0; i < 16; ++i) jobs.push_back(job("var kept = " + std::to_string(i), 10));
        const double before = resident_bytes();
        std::vector<session::ScriptSession> docs(16);
        for (int i = 0; i < 16; ++i) docs[i].run(jobs[i], {});
        const double after = resident_bytes();
        session::Realm one;
        one.run_job(jobs[0]);
        state.counters["rss_added_per_document"] = (after - before) / 16;
        state.counters["one_realm_heap"] = static_cast<double>(one.context()->memory_used());
        state.counters["allowed_per_document"] = static_cast<double>(one.context()->memory_used()) + 1048576.0;
    }
}
BENCHMARK(BM_SixteenIdleDocuments)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
