// Text styles and installed-font discovery against their peers, same run:
// - the styles of each long corpus document (large/) and basic's median
//   file, opened and grouped in this process (best of 3 processor times),
//   against `dovel-cli text FILE` as a child (best of 3), both reading every
//   page's text;
// - `discover` over /usr/share/fonts in this process (best of 3) against
//   `fc-list` as a child with a cold fontconfig cache (a configuration
//   naming /usr/share/fonts and an empty cache folder, made anew each run).
//
// Counters: ours_ms, peer_ms, ratio (ours / peer); styles, fonts.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "cos/document/document.h"
#include "engine/text_fonts.h"
#include "engine/text_style_bookmarks.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 3;

// Counts this process only, so the child programs run between readings add nothing to our side.
double styles_cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Our side is timed around the work alone, while the peer's figure covers a whole process, its
// start included.
void BM_StylesVsCliText(benchmark::State& state, const fs::path& file) {
    // The largest double as a start lets the first measured run replace it.
    double ours = std::numeric_limits<double>::max(), peer = std::numeric_limits<double>::max();
    std::size_t count = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            // The clock starts before the file is read, because the child has to read it too.
            const double t0 = styles_cpu_now();
            std::ifstream in(file, std::ios::binary);
            auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                                           std::istreambuf_iterator<char>());
            auto doc = dovel_cos::document::Document::open(dovel_cos::bytes::Buffer(bytes));
            if (!doc) {
                // The loop may be left early only after SkipWithError; the counters below are then
                // never set.
                state.SkipWithError("the file doesn't open");
                return;
            }
            // Only the number is kept. The styles themselves are destroyed at the end of this
            // statement, so freeing them is within our time, while the document and its bytes go
            // after the reading that follows.
            count = dovel_engine::text_style_bookmarks::styles(*doc).size();
            ours = std::min(ours, styles_cpu_now() - t0);
            auto run = dovel_testing::run_measured({DOVEL_CLI_PATH, "text", file.string()});
            if (run.exit_code != 0) {
                state.SkipWithError(fmt::format("dovel-cli text failed ({})", run.exit_code).c_str());
                return;
            }
            // Reached only after the exit code was checked, so a run that failed early can't
            // become the best time.
            peer = std::min(peer, run.cpu_seconds);
        }
        state.SetIterationTime(ours);
    }
    state.counters["ours_ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["styles"] = static_cast<double>(count);
}

void BM_DiscoverVsFcList(benchmark::State& state) {
    // The process id keeps two benchmark runs at the same time from sharing, and deleting, one
    // folder.
    const fs::path dir = fs::temp_directory_path() / fmt::format("dovel-fc-bench-{}", ::getpid());
    const fs::path conf = dir / "fonts.conf";
    double ours = std::numeric_limits<double>::max(), peer = std::numeric_limits<double>::max();
    std::size_t count = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            const double t0 = styles_cpu_now();
            count = dovel_engine::text_fonts::discover({"/usr/share/fonts"}).size();
            ours = std::min(ours, styles_cpu_now() - t0);
            std::error_code ec;
            // Drops the cache the previous fc-list run left; without this only the first of the
            // three would start cold. It has to come before the folders are made again.
            fs::remove_all(dir, ec);
            fs::create_directories(dir / "cache");
            // The stream is a temporary, closed at the end of the statement, so the configuration
            // is completely written before fc-list starts.
            std::ofstream(conf) << "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
                                   "<dir>/usr/share/fonts</dir><cachedir>"
                                << (dir / "cache").string() << "</cachedir></fontconfig>\n";
            ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
            // FONTCONFIG_FILE is set just for this run and removed before the exit code is looked
            // at, so the early return doesn't leave it in the environment either.
            auto run = dovel_testing::run_measured({"fc-list"});
            ::unsetenv("FONTCONFIG_FILE");
            if (run.exit_code != 0) {
                state.SkipWithError("fc-list failed");
                return;
            }
            peer = std::min(peer, run.cpu_seconds);
        }
        state.SetIterationTime(ours);
    }
    // The last run's configuration and cache go too; the error code keeps a failed removal from
    // throwing away the finished measurement.
    std::error_code ec;
    fs::remove_all(dir, ec);
    state.counters["ours_ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    // Ours over peer, so 50 ms against 200 ms gives 0.25; a peer time of zero gives 0.
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["fonts"] = static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Checked apart from the corpus, so the font comparison runs without the corpus and the style
    // benchmarks without fc-list.
    if (dovel_testing::have_tool("fc-list") && fs::is_directory("/usr/share/fonts"))
        benchmark::RegisterBenchmark("BM_DiscoverVsFcList", BM_DiscoverVsFcList)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(1);
    else
        std::fprintf(stderr, "fc-list or /usr/share/fonts not found: the font comparison is skipped\n");
    if (!dovel_testing::corpus_available()) {
        std::fprintf(stderr, "%s\n", dovel_testing::kNoCorpus);
    } else {
        for (const auto& f : dovel_testing::long_and_median_pdfs()) {
            // The folder is part of the name because files come from more than one category:
            // large/a.pdf and basic/a.pdf stay distinct.
            const std::string name = f.parent_path().filename().string() + "/" + f.filename().string();
            // One iteration, since the function does its own three runs, and manual time, so that
            // the best processor time is reported instead of a total that includes the child.
            benchmark::RegisterBenchmark(("BM_StylesVsCliText/" + name).c_str(), BM_StylesVsCliText, f)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(1);
        }
    }
    // Runs whatever was registered above; with neither the font tool nor the corpus the program
    // still ends with 0.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
