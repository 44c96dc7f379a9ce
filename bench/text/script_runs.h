// Step files for `dovel-cli run --script` and the best of several measured
// child runs, shared by the text benchmarks.
#pragma once

#include <fmt/format.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/child_run.h"

namespace bench_text {

// A step file in a folder of this process below the temporary folder,
// removed with the value.
struct Script {
    std::filesystem::path steps;
    explicit Script(const nlohmann::json& steps_json) {
        const auto folder = std::filesystem::temp_directory_path() / fmt::format("dovel-text-bench-{}", ::getpid());
        std::filesystem::create_directories(folder);
        steps = folder / fmt::format("steps-{}.json", std::hash<std::string>{}(steps_json.dump()));
        std::ofstream(steps) << steps_json.dump();
    }
    ~Script() { std::filesystem::remove(steps); }
    std::vector<std::string> argv() const { return {DOVEL_CLI_PATH, "run", "--script", steps.string()}; }
};

// The lowest processor time and the highest peak memory; a failed run marks
// the result failed.
inline void keep_best(dovel_testing::ChildRun& best, const dovel_testing::ChildRun& c) {
    best.cpu_seconds = std::min(best.cpu_seconds, c.cpu_seconds);
    best.peak_mib = std::max(best.peak_mib, c.peak_mib);
    if (c.exit_code != 0) best.exit_code = c.exit_code;
}

}  // namespace bench_text
