// Layer switching on a generated document of 10,000 layers: one switch, and
// a list of 100, against the render pool rebuild alone that each of them
// ends with; and the print states of a default configuration whose /AS
// holds 1,024 print usage applications of 64 groups each. The "PrintUsage"
// forms switch a layer of a document whose default configuration also has
// a print usage application, so print-preview choices follow each switch.
//
// The pool starts its workers with its first request, so a rebuild of a
// pool never asked only replaces an empty one. The "Working" forms ask the
// pool for a page before each timed step (untimed), so the switch and the
// rebuild each drop a pool whose seven workers run; the "FirstPage" forms
// time the whole restart as a viewer sees it: the switch or the rebuild,
// then the first page of the new pool (its workers started, the document
// parsed again, the page drawn at 10 dpi).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/layers.h"
#include "engine/session.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_engine::session::DocId;
using dovel_engine::session::Session;

constexpr std::uint32_t kLayers = 10000;
constexpr std::uint32_t kFirstGroup = 10;

// `layers` groups from object 10 on, each with a print state; `as` print
// usage applications, each listing `per` groups.
std::string layered(std::uint32_t layers, std::uint32_t as, std::uint32_t per) {
    auto b = dovel_testing::PdfBuilder::minimal();
    std::string list;
    for (std::uint32_t i = 0; i < layers; ++i) {
        list += fmt::format("{} 0 R ", kFirstGroup + i);
        b.object(kFirstGroup + i,
                 fmt::format("<< /Type /OCG /Name (Layer {}) /Usage << /Print << /PrintState /{} >> >> >>", i,
                             i % 2 ? "ON" : "OFF"));
    }
    std::string applications;
    for (std::uint32_t a = 0; a < as; ++a) {
        applications += "<< /Event /Print /Category [/Print /View] /OCGs [";
        for (std::uint32_t k = 0; k < per; ++k) applications += fmt::format("{} 0 R ", kFirstGroup + (a * per + k) % layers);
        applications += "] >> ";
    }
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [{}] /D << /AS [{}] >> >> >>",
                            list, applications));
    return b.build();
}

struct Opened {
    Session session;
    DocId id = 0;
    explicit Opened(const std::string& pdf) {
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end());
        id = session.open("layers.pdf", std::nullopt, bytes, std::nullopt).value_or(0);
    }
    dovel_engine::document::Document& doc() { return *session.get(id); }
};

Opened& many_layers() {
    static Opened opened(layered(kLayers, 0, 0));
    return opened;
}

// The same groups with one print usage application naming 64 of them, so
// that every switch also hands over print-preview choices.
Opened& many_layers_printing() {
    static Opened opened(layered(kLayers, 1, 64));
    return opened;
}

// One small page through the document's pool: its workers start, parse the
// document and draw the page.
void first_page(dovel_engine::document::Document& doc) {
    dovel_render::raster::RenderRequest r;
    r.page = 0;
    r.scale = 10.0f / 72.0f;
    if (!doc.render_pool.submit(r, 0)) return;
    benchmark::DoNotOptimize(doc.render_pool.take(std::chrono::seconds(60)));
}

// The "Settled" forms wait 5 ms after the untimed page, so that the workers
// of the pool the timed step drops are all asleep, as a viewer's pool is
// between pages; the "Working" forms meet them in whatever state the page
// left them, which spreads the time of the same step more from run to run.
void settled_page(dovel_engine::document::Document& doc) {
    first_page(doc);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Each timed step below comes after an untimed one: none (an idle pool, never
// started), a page drawn through the pool ("Working") or a page and a pause
// ("Settled").
using Before = void (*)(dovel_engine::document::Document&);

template <class Step>
void timed_after(benchmark::State& state, Opened& o, Before before, Step step) {
    for (auto _ : state) {
        if (before) {
            state.PauseTiming();
            before(o.doc());
            state.ResumeTiming();
        }
        step();
    }
}

void rebuild_alone(benchmark::State& state, Opened& o, Before before) {
    timed_after(state, o, before, [&] { Session::show_released(o.doc()); });
}

void switch_one(benchmark::State& state, Opened& o, Before before) {
    bool on = false;
    timed_after(state, o, before, [&] {
        benchmark::DoNotOptimize(o.session.set_layer_visible(o.id, kLayers / 2, on));
        on = !on;
    });
}

void switch_hundred(benchmark::State& state, Opened& o, Before before) {
    bool on = false;
    std::vector<std::pair<std::size_t, bool>> changes(100);
    timed_after(state, o, before, [&] {
        for (std::size_t i = 0; i < changes.size(); ++i) changes[i] = {i * 97, on};
        benchmark::DoNotOptimize(o.session.set_layers_visible(o.id, changes));
        on = !on;
    });
}

void BM_PoolRebuildAlone(benchmark::State& state) { rebuild_alone(state, many_layers(), nullptr); }
BENCHMARK(BM_PoolRebuildAlone)->Unit(benchmark::kMicrosecond);

void BM_SetLayerVisible(benchmark::State& state) { switch_one(state, many_layers(), nullptr); }
BENCHMARK(BM_SetLayerVisible)->Unit(benchmark::kMicrosecond);

void BM_SetLayersVisible100(benchmark::State& state) { switch_hundred(state, many_layers(), nullptr); }
BENCHMARK(BM_SetLayersVisible100)->Unit(benchmark::kMicrosecond);

void BM_SetLayerVisiblePrintUsage(benchmark::State& state) { switch_one(state, many_layers_printing(), nullptr); }
BENCHMARK(BM_SetLayerVisiblePrintUsage)->Unit(benchmark::kMicrosecond);

void BM_PoolRebuildAloneWorking(benchmark::State& state) { rebuild_alone(state, many_layers(), first_page); }
BENCHMARK(BM_PoolRebuildAloneWorking)->Unit(benchmark::kMicrosecond);

void BM_SetLayerVisibleWorking(benchmark::State& state) { switch_one(state, many_layers(), first_page); }
BENCHMARK(BM_SetLayerVisibleWorking)->Unit(benchmark::kMicrosecond);

void BM_SetLayersVisible100Working(benchmark::State& state) { switch_hundred(state, many_layers(), first_page); }
BENCHMARK(BM_SetLayersVisible100Working)->Unit(benchmark::kMicrosecond);

void BM_SetLayerVisiblePrintUsageWorking(benchmark::State& state) {
    switch_one(state, many_layers_printing(), first_page);
}
BENCHMARK(BM_SetLayerVisiblePrintUsageWorking)->Unit(benchmark::kMicrosecond);

void BM_PoolRebuildAloneSettled(benchmark::State& state) { rebuild_alone(state, many_layers(), settled_page); }
BENCHMARK(BM_PoolRebuildAloneSettled)->Unit(benchmark::kMicrosecond);

void BM_SetLayerVisibleSettled(benchmark::State& state) { switch_one(state, many_layers(), settled_page); }
BENCHMARK(BM_SetLayerVisibleSettled)->Unit(benchmark::kMicrosecond);

void BM_SetLayersVisible100Settled(benchmark::State& state) { switch_hundred(state, many_layers(), settled_page); }
BENCHMARK(BM_SetLayersVisible100Settled)->Unit(benchmark::kMicrosecond);

// A rebuild alone and a switch of `state.range(0)` layers timed in turn in
// each iteration, on a pool never started: load that comes and goes on a
// shared machine falls on both alike. Counters: the medians of each in
// microseconds and the switch's median over the rebuild's.
void BM_SwitchBesideRebuild(benchmark::State& state) {
    auto& o = many_layers();
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::pair<std::size_t, bool>> changes(count);
    std::vector<double> rebuilds;
    std::vector<double> switches;
    bool on = false;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) changes[i] = {i * 97, on};
        on = !on;
        const auto t0 = Clock::now();
        Session::show_released(o.doc());
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(o.session.set_layers_visible(o.id, changes));
        const auto t2 = Clock::now();
        rebuilds.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        switches.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    auto median = [](std::vector<double>& v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const double rebuild = median(rebuilds);
    const double switched = median(switches);
    state.counters["rebuild_us"] = rebuild;
    state.counters["switch_us"] = switched;
    state.counters["ratio"] = rebuild > 0 ? switched / rebuild : 0.0;
}
BENCHMARK(BM_SwitchBesideRebuild)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

// The display choices alone, made after the pool drew a page (as the
// switch makes them).
void BM_DisplayChoicesWorking(benchmark::State& state) {
    auto& o = many_layers();
    for (auto _ : state) {
        state.PauseTiming();
        first_page(o.doc());
        state.ResumeTiming();
        benchmark::DoNotOptimize(dovel_engine::layers::display_choices(o.doc().info().layers));
    }
}
BENCHMARK(BM_DisplayChoicesWorking)->Unit(benchmark::kMicrosecond);

void BM_PoolRebuildAloneFirstPage(benchmark::State& state) {
    auto& o = many_layers();
    for (auto _ : state) {
        Session::show_released(o.doc());
        first_page(o.doc());
    }
}
BENCHMARK(BM_PoolRebuildAloneFirstPage)->Unit(benchmark::kMillisecond);

void BM_SetLayerVisibleFirstPage(benchmark::State& state) {
    auto& o = many_layers();
    bool on = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(o.session.set_layer_visible(o.id, kLayers / 2, on));
        on = !on;
        first_page(o.doc());
    }
}
BENCHMARK(BM_SetLayerVisibleFirstPage)->Unit(benchmark::kMillisecond);

void BM_PrintLayerStates(benchmark::State& state) {
    static Opened opened(layered(1024, 1024, 64));
    auto& doc = opened.doc();
    for (auto _ : state) {
        auto states = dovel_engine::layers::print_layer_states(doc.editor->cos, doc.info().layers);
        benchmark::DoNotOptimize(states);
    }
}
BENCHMARK(BM_PrintLayerStates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
