// The batch tool's own cost. `doc_batch` with the optimize step over the
// images category, against doc_open, doc_optimize and doc_close of the same
// files one by one on one automation object (the same Standard settings);
// and discovery of a tree of 10,000 paths against `find -type f` over it.
// Peak memory is measured above the resident size before the run.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "automation/batch.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "timed_run.h"

namespace {

namespace fs = std::filesystem;

// A copy of the images category in a folder of its own.
const fs::path& images_folder() {
    static dovel_testing::TempDir dir;
    static bool made = false;
    if (!made) {
        for (const auto& f : dovel_testing::corpus_pdfs("images")) fs::copy_file(f, dir.path() / f.filename());
        made = true;
    }
    return dir.path();
}

void BM_BatchOptimizeImages(benchmark::State& state) {
    dovel_bench::timed_run(state, [](dovel_automation::Automation& a, const fs::path& out) -> std::optional<std::string> {
        auto r = a.call("doc_batch", {{"paths", {images_folder().string()}}, {"out_dir", (out / "o").string()}, {"steps", {"optimize"}}});
        if (!r) return r.error().message();
        return std::nullopt;
    });
}
BENCHMARK(BM_BatchOptimizeImages)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_OptimizeOneByOne(benchmark::State& state) {
    dovel_bench::timed_run(state, [](dovel_automation::Automation& a, const fs::path& out) -> std::optional<std::string> {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(images_folder())) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            auto opened = a.call("doc_open", {{"path", f.string()}});
            if (!opened) continue;
            const auto id = std::get<nlohmann::json>(opened->front())["doc"];
            (void)a.call("doc_optimize", {{"doc", id}, {"path", (out / f.filename()).string()}});
            (void)a.call("doc_close", {{"doc", id}});
        }
        return std::nullopt;
    });
}
BENCHMARK(BM_OptimizeOneByOne)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

// A tree of 10,000 paths: the root, 10 folders and 9,989 files.
const fs::path& wide_tree() {
    static dovel_testing::TempDir dir;
    static bool made = false;
    if (!made) {
        for (int f = 0, n = 0; f < 10; ++f) {
            const fs::path sub = dir.path() / fmt::format("d{}", f);
            fs::create_directories(sub);
            for (int i = 0; i < 999 && n < 9989; ++i, ++n) std::ofstream(sub / fmt::format("{}.pdf", i)).put(0);
        }
        made = true;
    }
    return dir.path();
}

void BM_Discovery10000(benchmark::State& state) {
    const fs::path root = fs::canonical(wide_tree());
    for (auto _ : state) {
        dovel_automation::batch::Discovery d;
        auto r = d.walk(root, {}, "/nonexistent-out", true, 0);
        if (!r || d.files.size() != 9989) {
            state.SkipWithError("discovery failed");
            return;
        }
        benchmark::DoNotOptimize(d.files);
    }
}
BENCHMARK(BM_Discovery10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FindTypeF10000(benchmark::State& state) {
    const fs::path root = fs::canonical(wide_tree());
    for (auto _ : state) {
        auto r = dovel_testing::run_tool({"find", root.string(), "-type", "f"});
        if (r.exit_code != 0) {
            state.SkipWithError("find failed");
            return;
        }
        benchmark::DoNotOptimize(r.out);
    }
}
BENCHMARK(BM_FindTypeF10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
BENCHMARK_MAIN();
