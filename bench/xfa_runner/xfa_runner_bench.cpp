// The XFA script runner on a generated form of 500 rows: the work a runner
// does before its first script (reading the data and overrides, the live
// form, the scripts' form tree) with a template seen for the first time
// and with one an earlier runner already used (the second at most 1/5 of
// the first), and a whole first click run.
//
// The largest forms-xfa file of the corpus: its layout (as an open lays a
// dynamic form out) against the run of its initialize and calculate
// scripts as an opening runs them (at most 3x the layout plus the scripts'
// own time, measured alone on a script session). A file whose packets do
// not read as a whole is laid out from its template element alone.
//
// The memory of the script tree is measured by xfa_runner_memory_bench.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "engine/xfa/runner.h"
#include "js/xfa_session.h"
#include "testing/corpus.h"
#include "xfa/corpus_testing.h"
#include "xfa/form_testing.h"
#include "xfa/lib.h"
#include "xfa/packets.h"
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

// ---- the largest forms-xfa file ----

struct Largest {
    std::string name;                     // the file, and how it was read
    dovel_cos::document::Document input;  // as opened, before its layout
    std::optional<dovel_cos::document::Document> laid_out;
    std::shared_ptr<const dovel_xfa::model::Template> form;
};

dovel_cos::document::Document open_bytes(const std::string& bytes) {
    return std::move(*dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end())));
}

Largest* largest() {
    static Largest* found = []() -> Largest* {
        if (!dovel_testing::corpus_available()) return nullptr;
        std::optional<std::filesystem::path> path;
        for (const auto& p : dovel_testing::corpus_pdfs("forms-xfa"))
            if (!path || std::filesystem::file_size(p) > std::filesystem::file_size(*path))
                path = p;
        if (!path) return nullptr;
        auto bytes = dovel_testing::read_file(*path);
        if (!bytes) return nullptr;
        const std::string text(bytes->begin(), bytes->end());
        auto* l = new Largest{path->filename().string(), open_bytes(text), std::nullopt, nullptr};
        auto doc = l->input.clone();
        if (!dovel_xfa::render_into(doc)) {
            // Packets that do not read as a whole: the template element alone.
            auto packets = dovel_xfa::packets::read_packets(l->input);
            const auto element = packets && *packets
                                     ? dovel_xfa::corpus_testing::template_element((*packets)->text)
                                     : std::nullopt;
            if (!element) return nullptr;
            l->name += " (its template element alone)";
            l->input = open_bytes(dovel_xfa::form_testing::xfa_stream_pdf(
                "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\">" + *element + "</xdp:xdp>"));
            doc = l->input.clone();
            if (!dovel_xfa::render_into(doc)) return nullptr;
        }
        auto parsed = dovel_xfa::script::template_of(doc);
        if (!parsed) return nullptr;
        l->form = std::make_shared<const dovel_xfa::model::Template>(std::move(*parsed));
        l->laid_out.emplace(std::move(doc));
        std::cerr << "largest forms-xfa file: " << l->name << "\n";
        return l;
    }();
    return found;
}

void BM_LargestFormLayout(benchmark::State& state) {
    Largest* l = largest();
    if (!l) return state.SkipWithError("no corpus, or its largest forms-xfa file does not lay out");
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = l->input.clone();
        state.ResumeTiming();
        benchmark::DoNotOptimize(dovel_xfa::render_into(doc));
    }
}

// The opening's run: initialize scripts, then the calculations, relayouts
// deferred to the finish.
void BM_LargestFormOpeningScripts(benchmark::State& state) {
    Largest* l = largest();
    if (!l) return state.SkipWithError("no corpus, or its largest forms-xfa file does not lay out");
    std::uint64_t runs = 0, skipped = 0, events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = l->laid_out->clone();
        // A template of its own each time: nothing cached by an earlier run.
        dovel_xfa::model::Template copy = *l->form;
        copy.cache = {};
        auto form = std::make_shared<const dovel_xfa::model::Template>(std::move(copy));
        state.ResumeTiming();
        xfa::RunContext ctx;
        xfa::Runner runner(doc, form, ctx, xfa::kOpenMillis);
        runner.defer_relayout = true;
        std::vector<xfa::ScriptEvent> initialize;
        for (const auto& e : runner.live().events)
            if (e.activity == "initialize") initialize.push_back(e);
        for (const auto& e : initialize) benchmark::DoNotOptimize(runner.run(e, ""));
        benchmark::DoNotOptimize(runner.calculates());
        events = runner.live().events.size();
        runs = runner.runs;
        skipped = runner.skipped;
        benchmark::DoNotOptimize(std::move(runner).finish());
    }
    state.counters["scripts_run"] = static_cast<double>(runs);
    state.counters["skipped"] = static_cast<double>(skipped);
    state.counters["events"] = static_cast<double>(events);
}

// The same scripts alone, each handed to a script session with the
// runner's limits and the form's script tree, nothing applied.
void BM_LargestFormScriptsAlone(benchmark::State& state) {
    Largest* l = largest();
    if (!l) return state.SkipWithError("no corpus, or its largest forms-xfa file does not lay out");
    auto doc = l->laid_out->clone();
    xfa::RunContext ctx;
    xfa::Runner runner(doc, l->form, ctx, xfa::kOpenMillis);
    const auto tree = xfa::to_js::tree(runner.live().root, *l->form);
    std::vector<xfa::ScriptEvent> events;
    for (const char* activity : {"initialize", "calculate"})
        for (const auto& e : runner.live().events)
            if (e.activity == activity) events.push_back(e);
    namespace session = dovel_js::xfa_session;
    for (auto _ : state) {
        session::XfaSession s;
        for (const auto& e : events) {
            session::Script script;
            script.source = e.source;
            script.event = dovel_js::xfa::model::XfaEvent{e.activity, e.som, "", {}};
            script.limit = session::Duration::of_seconds(1);
            script.form = tree;
            script.formcalc = e.language == dovel_xfa::model::ScriptLanguage::FormCalc;
            benchmark::DoNotOptimize(s.run(std::move(script)));
        }
    }
    state.counters["scripts"] = static_cast<double>(events.size());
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
BENCHMARK(BM_LargestFormLayout)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LargestFormOpeningScripts)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LargestFormScriptsAlone)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
