// What the comment benchmarks share: a generated file written once to a
// temporary folder, and timing a child process per iteration by the
// processor time the kernel counted for it, with its peak memory as a
// counter.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "testing/child_run.h"
#include "testing/corpus.h"

namespace dovel_bench {

// The bytes written to `name` in `dir`; the file's path.
inline std::string written(const dovel_testing::TempDir& dir, const std::string& name,
                           const std::vector<std::uint8_t>& bytes) {
    const auto p = dir / name;
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
}

// One measured child per iteration (use with UseManualTime); `items` per run.
inline void measure_children(benchmark::State& state, const std::vector<std::string>& argv, std::int64_t items) {
    double peak = 0;
    for (auto _ : state) {
        auto c = dovel_testing::run_measured(argv);
        if (c.exit_code != 0) {
            state.SkipWithError((argv[0] + " failed or is not installed").c_str());
            return;
        }
        peak = std::max(peak, c.peak_mib);
        state.SetIterationTime(c.cpu_seconds);
    }
    state.counters["peak_MiB"] = peak;
    state.SetItemsProcessed(state.iterations() * items);
}

}  // namespace dovel_bench
