// page_render through one automation session: each page of the first basic
// corpus file with at least 20 pages rendered at 96 dpi in turn, against
// `mutool draw -r 96` of the same page as a fresh process, in the same run.
// "first_ms" is the first call (it builds the document's renderer, parsing
// the file); "ms" the median processor time of the later calls, each with
// its PNG; "mutool_ms" mutool's median over the same pages; "ratio" the two
// medians' ratio (the target is at most 1.0).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "automation/automation.h"
#include "render/raster.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kPagesWanted = 20;

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(const fs::path& p) {
    auto b = dovel_testing::read_file(p);
    return std::make_shared<const std::vector<std::uint8_t>>(b ? std::move(*b) : std::vector<std::uint8_t>{});
}

void BM_PageRenderAgainstMutool(benchmark::State& state) {
    fs::path file;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    for (const auto& p : dovel_testing::corpus_pdfs("basic")) {
        auto b = bytes_of(p);
        if (dovel_render::raster::PageRenderer(b, {}).page_count() >= kPagesWanted) {
            file = p, bytes = std::move(b);
            break;
        }
    }
    if (!bytes) return state.SkipWithError("no corpus file of 20 pages");
    if (!dovel_testing::have_tool("mutool")) return state.SkipWithError("mutool not found");
    double first = 0;
    std::vector<double> ours, peer;
    for (auto _ : state) {
        dovel_automation::Automation a;
        auto id = a.session().open(file.string(), std::nullopt, bytes, std::nullopt);
        if (!id) return state.SkipWithError("the file did not open");
        ours.clear(), peer.clear();
        for (std::size_t page = 1; page <= kPagesWanted; ++page) {
            const double t0 = cpu_now();
            auto r = a.call("page_render", {{"doc", *id}, {"page", page}});
            const double t1 = cpu_now();
            if (!r) return state.SkipWithError(r.error().message().c_str());
            if (page == 1) first = t1 - t0;
            else ours.push_back(t1 - t0);
            const auto m = dovel_testing::run_measured(
                {"mutool", "draw", "-q", "-r", "96", "-o", "/dev/null", "-F", "png", file.string(), std::to_string(page)});
            if (m.exit_code != 0) return state.SkipWithError("mutool failed");
            peer.push_back(m.cpu_seconds);
        }
    }
    state.counters["first_ms"] = first * 1e3;
    state.counters["ms"] = median(ours) * 1e3;
    state.counters["mutool_ms"] = median(peer) * 1e3;
    state.counters["ratio"] = median(peer) > 0 ? median(ours) / median(peer) : 0;
    state.SetLabel(file.filename().string());
}
BENCHMARK(BM_PageRenderAgainstMutool)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
