// The sheet layout of 10,000 and of 100,000 selected US Letter pages on A4
// at 16-up, 4-up cut-stack and as a booklet, and the plan's bytes per
// placement, printed before the benchmarks. No peer lays out sheets alone.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <set>
#include <vector>

#include "print/sheets.h"

namespace {

using namespace dovel_print::settings;
using dovel_print::sheets::Sheet;
using dovel_print::sheets::Size;

Layout chosen(int which) {
    Layout l = Layout::multiple(which == 0 ? 16 : 4);
    if (which == 1) std::get<Layout::Multiple>(l.value).order = Order::CutStack;
    if (which == 2) l = Layout{Layout::Booklet{BookletSides::Both, false, 0}};
    return l;
}

Settings settings_for(std::size_t pages, int which) {
    Settings s;
    s.paper_width = 595.28;
    s.paper_height = 841.89;
    s.layout = chosen(which);
    s.pages.resize(pages);
    for (std::size_t k = 0; k < pages; ++k) s.pages[k] = k;
    return s;
}

const char* kNames[] = {"16-up", "4-up cut-stack", "booklet"};

void BM_Layout(benchmark::State& state) {
    const std::size_t pages = static_cast<std::size_t>(state.range(0));
    const int which = static_cast<int>(state.range(1));
    const std::vector<Size> sizes(pages, Size{612, 792});
    const Settings s = settings_for(pages, which);
    state.SetLabel(kNames[which]);
    std::size_t sheets = 0;
    for (auto _ : state) {
        auto plan = dovel_print::sheets::layout(sizes, s);
        sheets = plan ? plan->size() : 0;
        benchmark::DoNotOptimize(plan);
    }
    state.counters["sheets"] = static_cast<double>(sheets);
}
BENCHMARK(BM_Layout)->ArgsProduct({{10000, 100000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// Bytes a plan holds: its sheets' own records and the entries of their runs.
void report_bytes() {
    for (int which = 0; which < 3; ++which) {
        const std::vector<Size> sizes(100000, Size{612, 792});
        auto plan = dovel_print::sheets::layout(sizes, settings_for(100000, which));
        if (!plan) continue;
        // Sheets may share a run (the cut marks of an N-up grid): each run counts once.
        std::set<const void*> seen;
        auto held = [&](const auto& run) {
            return run.empty() || !seen.insert(run.begin()).second ? 0 : run.size() * sizeof(run[0]);
        };
        std::size_t bytes = plan->capacity() * sizeof(Sheet), placements = 0;
        for (const Sheet& s : *plan) {
            bytes += held(s.placements) + held(s.borders) + held(s.marks);
            placements += s.placements.size();
        }
        fmt::print("{}: {} placements on {} sheets, {:.1f} bytes per placement\n", kNames[which], placements,
                   plan->size(), double(bytes) / double(placements));
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    report_bytes();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
