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

inline void render_against_mutool(benchmark::State& state, const std::filesystem::path& file, int dpi = 150) {
    dovel_testing::TempDir dir;
    const std::string ours = (dir / "ours.png").string(), theirs = (dir / "mutool.png").string();
    const std::string r = std::to_string(dpi);
    Best us, peer;
    for (auto _ : state) {
        us = best_of({DOVEL_CLI_PATH, "render", file.string(), "--page", "1", "--dpi", r, "--out", ours});
        peer = best_of({"mutool", "draw", "-q", "-r", r, "-o", theirs, file.string(), "1"});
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
