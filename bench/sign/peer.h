// What the signature benchmarks share: a scratch folder for the files the
// peer reads, and the peer run whose processor time is the iteration time.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/child_run.h"
#include "testing/corpus.h"

namespace dovel_sign::bench {

inline const std::filesystem::path& scratch() {
    static const dovel_testing::TempDir dir;
    return dir.path();
}

inline void write_text(const std::filesystem::path& p, const std::string& s) {
    dovel_testing::write_file(p, s.data(), s.size());
}

// Runs the openssl program once per iteration (user plus system time).
inline void peer(benchmark::State& state, const std::vector<std::string>& argv) {
    if (!dovel_testing::have_tool("openssl")) {
        state.SkipWithError("openssl missing");
        return;
    }
    for (auto _ : state) {
        const auto run = dovel_testing::run_measured(argv);
        if (run.exit_code != 0) state.SkipWithError("openssl failed");
        state.SetIterationTime(std::max(1e-6, run.cpu_seconds));
    }
}

}  // namespace dovel_sign::bench
