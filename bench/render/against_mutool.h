// `dovel-cli render --page 1 --dpi 150` (or another resolution) against
// `mutool draw -r 150` of the same file in the same run: processor time and peak memory of fresh
// processes (best of 3, wait4's counts) with the ratios to mutool's, as
// benchmark counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "testing/child_run.h"
#include "testing/corpus.h"

namespace render_bench {

inline constexpr int kBestOf = 3;

struct Best {
    double cpu = std::numeric_limits<double>::infinity(), peak = 0;
    bool ok = true;
};

inline Best best_of(const std::vector<std::string>& argv) {
    Best b;
    for (int i = 0; i < kBestOf; ++i) {
        const auto r = dovel_testing::run_measured(argv);
        b.ok = b.ok && r.exit_code == 0;
        b.cpu = std::min(b.cpu, r.cpu_seconds);
        b.peak = std::max(b.peak, r.peak_mib);
    }
    return b;
}

// The best of 3 of two commands run alternately (the project's measured
// pair), so that a change in the machine's load falls on both.
inline std::pair<Best, Best> best_of_alternating(const std::vector<std::string>& a,
                                                 const std::vector<std::string>& b) {
    const auto m = dovel_testing::best_of(a, b, kBestOf);
    return {Best{m.ours.cpu_seconds, m.ours.peak_mib, m.ours.exit_code == 0},
            Best{m.peer.cpu_seconds, m.peer.peak_mib, m.peer.exit_code == 0}};
}

inline void render_against_mutool(benchmark::State& state, const std::filesystem::path& file, int dpi = 150) {
    dovel_testing::TempDir dir;
    const std::string ours = (dir / "ours.png").string(), theirs = (dir / "mutool.png").string();
    const std::string r = std::to_string(dpi);
    Best us, peer;
    for (auto _ : state) {
        std::tie(us, peer) = best_of_alternating({DOVEL_CLI_PATH, "render", file.string(), "--page", "1", "--dpi", r, "--out", ours},
                                                 {"mutool", "draw", "-q", "-r", r, "-o", theirs, file.string(), "1"});
    }
    if (!us.ok || !peer.ok) state.SkipWithError("a render failed");
    state.counters["cpu_ms"] = us.cpu * 1000;
    state.counters["mutool_cpu_ms"] = peer.cpu * 1000;
    state.counters["cpu_ratio"] = us.cpu / peer.cpu;
    state.counters["peak_mib"] = us.peak;
    state.counters["mutool_peak_mib"] = peer.peak;
    state.counters["peak_ratio"] = us.peak / peer.peak;
}

}  // namespace render_bench
