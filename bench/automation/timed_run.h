// Times one run of automation work per benchmark iteration, on a fresh
// automation object and a fresh output folder, and records the run's peak
// memory above the resident size before it as "peak_added_mib".
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "automation/automation.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace dovel_bench {

// `run` answers the failure that ends the benchmark, or nothing.
inline void timed_run(benchmark::State& state,
                      const std::function<std::optional<std::string>(dovel_automation::Automation&,
                                                                     const std::filesystem::path&)>& run) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        dovel_testing::TempDir out;
        dovel_automation::Automation a;
        const double base = dovel_testing::status_mib("VmRSS:");
        dovel_testing::reset_peak_resident();
        state.ResumeTiming();
        const auto failed = run(a, out.path());
        state.PauseTiming();
        peak = std::max(peak, dovel_testing::status_mib("VmHWM:") - base);
        if (failed) {
            state.SkipWithError(failed->c_str());
            return;
        }
        state.ResumeTiming();
    }
    state.counters["peak_added_mib"] = peak;
}

}  // namespace dovel_bench
