// The action wizard's own cost: "Add Page Numbers" run by action_run over
// 50 and 500 files, against opening, numbering and saving the same files
// through a session directly (the same edit, one session a file, the bytes
// written as a save writes them: through a temporary file flushed to disk). The 500 files are the 50 copied ten times under
// other names. Peak memory is measured above the resident size before the
// run, against the largest peak one file's session needs.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/paths.h"
#include "engine/edit.h"
#include "engine/session.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "timed_run.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = 50;

// `copies` times the first 50 basic files, each copy under a name of its own.
const std::vector<fs::path>& inputs(std::size_t copies) {
    static dovel_testing::TempDir dir;
    static std::vector<std::vector<fs::path>> made(11);
    auto& out = made[copies];
    if (!out.empty()) return out;
    auto basic = dovel_testing::corpus_pdfs("basic");
    if (basic.size() < kFiles) return out;
    basic.resize(kFiles);
    for (std::size_t c = 0; c < copies; ++c)
        for (const auto& f : basic) {
            const fs::path to = dir / fmt::format("c{}_{}", c, f.filename().string());
            if (!fs::exists(to)) fs::copy_file(f, to);
            out.push_back(to);
        }
    return out;
}

void BM_ActionRunPageNumbers(benchmark::State& state) {
    const auto& files = inputs(static_cast<std::size_t>(state.range(0)));
    if (files.empty()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    nlohmann::json paths = nlohmann::json::array();
    for (const auto& f : files) paths.push_back(f.string());
    dovel_bench::timed_run(state, [&](dovel_automation::Automation& a, const fs::path& out) -> std::optional<std::string> {
        auto r = a.call("action_run", {{"action", "Add Page Numbers"}, {"folder", out.string()}, {"paths", paths}});
        if (!r) return r.error().message();
        return std::nullopt;
    });
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_ActionRunPageNumbers)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same work through the session: read, open, the footer edit, a full
// save, the bytes written as saving writes them.
void BM_SessionPageNumbers(benchmark::State& state) {
    const auto& files = inputs(static_cast<std::size_t>(state.range(0)));
    if (files.empty()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dovel_testing::TempDir out;
        state.ResumeTiming();
        for (const auto& f : files) {
            state.PauseTiming();
            const double base = dovel_testing::status_mib("VmRSS:");
            dovel_testing::reset_peak_resident();
            state.ResumeTiming();
            std::ifstream in(f, std::ios::binary);
            auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                          std::istreambuf_iterator<char>());
            dovel_engine::session::Session s;
            auto id = s.open(f.filename().string(), std::nullopt, bytes, std::nullopt);
            if (!id) continue;
            std::vector<std::uint64_t> pages(s.get(*id)->info().pages.size());
            std::iota(pages.begin(), pages.end(), std::uint64_t{0});
            dovel_edit::marks::HeaderFooter settings;
            settings.texts[4] = "Page <<1>> of <<n>>";
            if (!s.apply(*id, dovel_engine::edit::AddHeaderFooter{pages, settings, false})) continue;
            auto saved = s.save_full_bytes(*id);
            if (!saved) continue;
            if (!dovel_automation::paths::write_atomic(out / f.filename(), **saved)) continue;
            state.PauseTiming();
            peak = std::max(peak, dovel_testing::status_mib("VmHWM:") - base);
            state.ResumeTiming();
        }
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["one_file_peak_mib"] = peak;
}
BENCHMARK(BM_SessionPageNumbers)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
