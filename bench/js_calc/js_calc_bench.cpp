// Calculations and formatting of form scripts:
// - AFSimple_Calculate "SUM" over 1,000 and 10,000 names of 200 snapshots
//   (names matched through one index per call: the two within 12× of each
//   other), against the form layer's own calculation of the same sum;
// - calculateNow of 4,096 one-line scripts against running the same scripts
//   one by one in the same context;
// - util.printf filling 256 KiB and 1 MiB (linear: within 4.5×).
// The job's fixed cost (a run in a kept realm) is BM_EmptyJob.
// Figures are quoted as ratios between these runs.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <string>
#include <vector>

#include "forms/af/calc.h"
#include "js/format.h"
#include "js/globals.h"
#include "js/job.h"
#include "js/run.h"

namespace {

using namespace dovel_js;

constexpr std::size_t kSnapshots = 200;

host::Fields snapshots() {
    auto list = std::make_shared<std::vector<model::FieldState>>();
    for (std::size_t i = 0; i < kSnapshots; ++i) {
        model::FieldState f;
        f.name = "row" + std::to_string(i % 100) + (i < 100 ? "" : ".sub");
        f.values = {std::to_string(i) + ",5"};
        list->push_back(std::move(f));
    }
    return list;
}

std::vector<std::string> names(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back("row" + std::to_string(i % 120));
    return out;
}

// A realm whose context holds a host with the snapshots.
struct Kept {
    session::Realm realm;
    explicit Kept(host::Fields fields) {
        session::Job j;
        j.event = model::Event::doc("Exec");
        j.fields = std::move(fields);
        realm.run_job(std::move(j));
    }
    host::Host& host() { return realm.context()->host_data().get<host::Cell>()->host(); }
};

void BM_AfSimpleCalculateSum(benchmark::State& state) {
    Kept kept(snapshots());
    auto& context = *kept.realm.context();
    duk_context* ctx = context.duk();
    const auto list = names(static_cast<std::size_t>(state.range(0)));
    engine::Value array;
    (void)context.protect([&] {
        duk_push_array(ctx);
        for (std::size_t i = 0; i < list.size(); ++i) {
            duk_push_string(ctx, list[i].c_str());
            duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
        }
        array = engine::Value(ctx, -1);
        duk_pop(ctx);
    });
    for (auto _ : state) {
        kept.host().af_work = 0;
        auto r = context.protect([&] {
            duk_push_c_function(ctx, globals::af_simple_calculate, DUK_VARARGS);
            duk_push_string(ctx, "SUM");
            array.push(ctx);
            duk_call(ctx, 2);
            benchmark::DoNotOptimize(duk_get_string(ctx, -1));
            duk_pop(ctx);
        });
        if (!r) state.SkipWithError(r.error().display.c_str());
    }
}
BENCHMARK(BM_AfSimpleCalculateSum)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_FormLayerSum(benchmark::State& state) {
    const auto fields = snapshots();
    // The form layer's lookup, indexed once: a name's values and those of
    // the fields below it.
    std::map<std::string, std::vector<std::string>, std::less<>> index;
    for (const auto& f : *fields) {
        for (std::size_t dot = f.name.find('.'); dot != std::string::npos; dot = f.name.find('.', dot + 1))
            index[f.name.substr(0, dot)].push_back(f.values.front());
        index[f.name].push_back(f.values.front());
    }
    dovel_forms::af::Calculate c;
    c.v = dovel_forms::af::Calculate::Simple{dovel_forms::af::CalcOp::Sum, names(static_cast<std::size_t>(state.range(0)))};
    const dovel_forms::af::calc::ValueLookup lookup = [&](std::string_view n) {
        auto it = index.find(n);
        return it == index.end() ? std::vector<std::string>{} : it->second;
    };
    for (auto _ : state) benchmark::DoNotOptimize(dovel_forms::af::calc::calculate(c, lookup));
}
BENCHMARK(BM_FormLayerSum)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_EmptyJob(benchmark::State& state) {
    session::Realm realm;
    session::Job j;
    j.event = model::Event::doc("Exec");
    j.fields = snapshots();
    realm.run_job(j);
    for (auto _ : state) benchmark::DoNotOptimize(realm.run_job(j));
}
BENCHMARK(BM_EmptyJob)->Unit(benchmark::kMicrosecond);

constexpr std::size_t kScripts = 4096;

std::vector<std::pair<std::size_t, std::string>> one_liners() {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (std::size_t i = 0; i < kScripts; ++i)
        out.emplace_back(i % kSnapshots, "event.value = " + std::to_string(i) + ";");
    return out;
}

void BM_CalculateNow4096(benchmark::State& state) {
    session::Realm realm;
    session::Job j;
    j.event = model::Event::doc("Exec");
    j.fields = snapshots();
    j.calc_scripts = one_liners();
    j.source = "calculateNow()";
    for (auto _ : state) {
        auto out = realm.run_job(j);
        if (out.error) state.SkipWithError(out.error->c_str());
    }
}
BENCHMARK(BM_CalculateNow4096)->Unit(benchmark::kMillisecond);

void BM_RunInContext4096(benchmark::State& state) {
    Kept kept(snapshots());
    const auto scripts = one_liners();
    const auto fields = snapshots();
    session::RunPlan plan;
    for (auto _ : state) {
        for (const auto& [index, text] : scripts) {
            auto ev = model::Event::field("Calculate", (*fields)[index].name, "");
            benchmark::DoNotOptimize(run::run_in_context(*kept.realm.context(), text, ev, {}, fields, plan,
                                                         engine::kLoopLimit, engine::kRecursionLimit));
        }
    }
}
BENCHMARK(BM_RunInContext4096)->Unit(benchmark::kMillisecond);

void BM_PrintfFill(benchmark::State& state) {
    session::Realm realm;
    session::Job j;
    j.event = model::Event::doc("Exec");
    realm.run_job(j);
    auto& context = *realm.context();
    duk_context* ctx = context.duk();
    std::string format;
    for (std::int64_t i = 0; i < state.range(0) / 4096; ++i) format += "%4096s";
    for (auto _ : state) {
        auto r = context.protect([&] {
            duk_push_c_function(ctx, format::printf, DUK_VARARGS);
            duk_push_lstring(ctx, format.data(), format.size());
            duk_call(ctx, 1);
            duk_size_t n = 0;
            benchmark::DoNotOptimize(duk_get_lstring(ctx, -1, &n));
            duk_pop(ctx);
        });
        if (!r) state.SkipWithError(r.error().display.c_str());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PrintfFill)->Arg(262144)->Arg(1048576)->Unit(benchmark::kMillisecond);

}  // namespace

// The allocator keeps what it freed instead of handing each megabyte back
// to the system between iterations, so that the figures are those of the
// code rather than of page faults.
int main(int argc, char** argv) {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
