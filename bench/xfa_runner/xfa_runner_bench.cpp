// The XFA script runner on a generated form of 500 rows: the work a runner
// does before its first script (reading the data and overrides, the live
// form, the scripts' form tree) with a template seen for the first time
// and with one whose converted property sets are already cached (the
// second at most 1/5 of the first), and a whole first click run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "engine/xfa/runner.h"
#include "xfa/form_testing.h"
#include "xfa/script.h"

namespace {

using namespace dovel_engine;

struct Form {
    dovel_cos::document::Document doc;
    dovel_xfa::model::Template form;
};

Form& form() {
    static Form* f = [] {
        dovel_xfa::form_testing::DynamicForm shape;
        shape.rows = 500;
        const std::string pdf = dovel_xfa::form_testing::dynamic_form_pdf(shape);
        auto doc = dovel_cos::document::Document::open(
            std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
        auto t = dovel_xfa::script::template_of(*doc);
        return new Form{std::move(*doc), std::move(*t)};
    }();
    return *f;
}

void until_first_script(benchmark::State& state, bool cached) {
    auto& f = form();
    auto shared = std::make_shared<const dovel_xfa::model::Template>(f.form);
    xfa::RunContext ctx;
    if (cached) {
        xfa::Runner warm(f.doc, shared, ctx, xfa::kOpenMillis);
        benchmark::DoNotOptimize(xfa::to_js::tree(warm.live().root, *shared));
    }
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            dovel_xfa::model::Template copy = f.form;
            copy.cache = {};
            shared = std::make_shared<const dovel_xfa::model::Template>(std::move(copy));
            state.ResumeTiming();
        }
        xfa::Runner runner(f.doc, shared, ctx, xfa::kOpenMillis);
        benchmark::DoNotOptimize(xfa::to_js::tree(runner.live().root, *shared));
    }
}

// The scripts' form tree alone, from a live form already built.
void tree_only(benchmark::State& state, bool cached) {
    auto& f = form();
    auto shared = std::make_shared<const dovel_xfa::model::Template>(f.form);
    xfa::RunContext ctx;
    xfa::Runner runner(f.doc, shared, ctx, xfa::kOpenMillis);
    const auto& root = runner.live().root;
    if (cached) benchmark::DoNotOptimize(xfa::to_js::tree(root, *shared));
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            // A template of its own: an empty cache slot, the same sets.
            auto fresh = std::make_shared<dovel_xfa::model::Template>();
            state.ResumeTiming();
            benchmark::DoNotOptimize(xfa::to_js::tree(root, *fresh));
        } else {
            benchmark::DoNotOptimize(xfa::to_js::tree(root, *shared));
        }
    }
    state.counters["sets_converted"] = static_cast<double>(xfa::to_js::last_converted());
}

void BM_TreeFirstRun(benchmark::State& state) {
    tree_only(state, false);
}
void BM_TreeCachedRun(benchmark::State& state) {
    tree_only(state, true);
}

void BM_FirstRunnerOnATemplate(benchmark::State& state) {
    until_first_script(state, false);
}
void BM_SecondRunnerOnATemplate(benchmark::State& state) {
    until_first_script(state, true);
}

void BM_ClickRun(benchmark::State& state) {
    auto& f = form();
    auto shared = std::make_shared<const dovel_xfa::model::Template>(f.form);
    const xfa::ScriptEvent click{"form1[0].row[0].name[0]", "click", "this.rawValue.length;",
                                 std::nullopt};
    for (auto _ : state) {
        auto doc = f.doc.clone();
        xfa::RunContext ctx;
        xfa::Runner runner(doc, shared, ctx, xfa::kEventMillis);
        benchmark::DoNotOptimize(runner.run(click, ""));
        benchmark::DoNotOptimize(std::move(runner).finish());
    }
}

BENCHMARK(BM_FirstRunnerOnATemplate)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SecondRunnerOnATemplate)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TreeFirstRun)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TreeCachedRun)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ClickRun)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
