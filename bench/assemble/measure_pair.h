// Measuring a command of ours and a peer's as alternating child processes
// on the same files, for the assemble benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/child_run.h"
#include "testing/corpus.h"

namespace assemble_bench {

// The corpus's large/ files.
inline const std::vector<std::string> kLarge = {"opf_govdocs-027613.pdf", "pdfcpu_ECSTR11-01.pdf",
                                                "pdfcpu_WaldenFull.pdf",  "pdfcpu_itu-t81.pdf",
                                                "pdfjs_freeculture.pdf",  "pysample_GeoTopo-komprimiert.pdf"};

struct Usage {
    double seconds = 0;
    double peak_mb = 0;
    double faults = 0;
    bool ok = false;
};

inline Usage run(const std::vector<std::string>& argv) {
    const dovel_testing::ChildRun c = dovel_testing::run_measured(argv);
    Usage u;
    u.seconds = c.cpu_seconds;
    u.peak_mb = c.peak_mib;
    u.faults = static_cast<double>(c.faults);
    u.ok = c.exit_code == 0 || c.exit_code == 3;
    return u;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The command line of one run, given a fresh folder for its output.
using Command = std::function<std::vector<std::string>(const std::filesystem::path&)>;

// Runs ours and the peer's command alternately, each in a fresh folder, and
// reports both medians ("ms", "peer_ms") and their ratio ("ratio"), the
// median page faults ("faults", "peer_faults"), both peaks of resident
// memory ("peak_MB", "peer_peak_MB") and their ratio ("peak_ratio").
inline void measure_pair(benchmark::State& state, const Command& ours, const Command& peer) {
    std::vector<double> times, peer_times, faults, peer_faults;
    double peak = 0, peer_peak = 0;
    for (auto _ : state) {
        dovel_testing::TempDir dir;
        dovel_testing::TempDir peer_dir;
        const Usage u = run(ours(dir.path()));
        const Usage p = run(peer(peer_dir.path()));
        if (!u.ok || !p.ok) {
            state.SkipWithError(u.ok ? "the peer's command failed" : "the command failed");
            return;
        }
        times.push_back(u.seconds);
        peer_times.push_back(p.seconds);
        faults.push_back(u.faults);
        peer_faults.push_back(p.faults);
        peak = std::max(peak, u.peak_mb);
        peer_peak = std::max(peer_peak, p.peak_mb);
        state.SetIterationTime(u.seconds);
    }
    const double ms = median(times) * 1000, peer_ms = median(peer_times) * 1000;
    state.counters["ms"] = ms;
    state.counters["peer_ms"] = peer_ms;
    state.counters["ratio"] = peer_ms > 0 ? ms / peer_ms : 0;
    state.counters["faults"] = median(faults);
    state.counters["peer_faults"] = median(peer_faults);
    state.counters["peak_MB"] = peak;
    state.counters["peer_peak_MB"] = peer_peak;
    state.counters["peak_ratio"] = peer_peak > 0 ? peak / peer_peak : 0;
}

}  // namespace assemble_bench
