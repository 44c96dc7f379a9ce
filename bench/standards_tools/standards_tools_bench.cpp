// The print-readiness report and the PDF/A tools, the median of 3 runs:
// - each long corpus document (large/): the report's processor time with
//   the PDF/A-2b check taken out (it is timed on its own and subtracted),
//   against `pdfimages -list` plus `pdfinfo -box` of the same file as
//   measured child processes (goal: at most 1.5 times their sum); the peak
//   memory of `dovel-cli run` (doc_open, print_readiness) against the larger
//   of the two peers' (goal: at most 2 times);
// - the tools pdfa_verify and print_readiness against the library calls
//   they wrap, in this process (goal: at most 1.05 times).
//
// Counters: ours_ms, verify_ms, peers_ms, vs_peers, ours_MiB, peers_MiB,
// vs_peers_MiB; tool_ms, library_ms, vs_library.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "cos/document/document.h"
#include "engine/printcheck.h"
#include "preflight/verify.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Child = dovel_testing::ChildRun;

constexpr int kRuns = 3;

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median_of(const std::function<void()>& f) {
    std::vector<double> times;
    for (int r = 0; r < kRuns; ++r) {
        const double start = cpu_now();
        f();
        times.push_back(cpu_now() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

Child median_child(const std::vector<std::string>& argv) {
    std::vector<Child> runs;
    for (int r = 0; r < kRuns; ++r) runs.push_back(dovel_testing::run_measured(argv));
    std::sort(runs.begin(), runs.end(), [](const Child& a, const Child& b) { return a.cpu_seconds < b.cpu_seconds; });
    Child m = runs[runs.size() / 2];
    for (const auto& x : runs) m.peak_mib = std::max(m.peak_mib, x.peak_mib);
    return m;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

void BM_ReportOfLongDocument(benchmark::State& state, const fs::path& file) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return state.SkipWithError("unreadable");
    auto cos = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!cos) return state.SkipWithError("does not open");
    const auto script = fs::temp_directory_path() / fmt::format("dovel-print-bench-{}.json", ::getpid());
    std::ofstream(script) << json::array({{{"tool", "doc_open"}, {"args", {{"path", file.string()}}}},
                                          {{"tool", "print_readiness"}, {"args", {{"doc", 1}}}}})
                                 .dump();
    double report = 0, verify = 0;
    Child ours, images, boxes;
    for (auto _ : state) {
        report = median_of([&] { benchmark::DoNotOptimize(dovel_engine::printcheck::check(&*cos)); });
        verify = median_of(
            [&] { benchmark::DoNotOptimize(dovel_preflight::verify(*cos, dovel_preflight::Level::A2b)); });
        ours = median_child({DOVEL_CLI_PATH, "run", "--script", script.string()});
        images = median_child({"pdfimages", "-list", file.string()});
        boxes = median_child({"pdfinfo", "-box", "-f", "1", "-l", "1000000", file.string()});
        state.SetIterationTime(std::max(report - verify, 1e-9));
    }
    fs::remove(script);
    const double peers = images.cpu_seconds + boxes.cpu_seconds;
    const double peers_mib = std::max(images.peak_mib, boxes.peak_mib);
    state.counters["ours_ms"] = (report - verify) * 1000;
    state.counters["verify_ms"] = verify * 1000;
    state.counters["peers_ms"] = peers * 1000;
    state.counters["vs_peers"] = ratio(report - verify, peers);
    state.counters["ours_MiB"] = ours.peak_mib;
    state.counters["peers_MiB"] = peers_mib;
    state.counters["vs_peers_MiB"] = ratio(ours.peak_mib, peers_mib);
}

void BM_ToolOverLibrary(benchmark::State& state, const fs::path& file, const std::string& tool) {
    dovel_automation::Automation a;
    auto opened = a.call("doc_open", {{"path", file.string()}});
    if (!opened) return state.SkipWithError("does not open");
    const auto id = std::get<json>(opened->front())["doc"].get<std::uint64_t>();
    const auto* doc = a.session().get(id);
    const json args = {{"doc", id}};
    double tool_s = 0, library_s = 0;
    for (auto _ : state) {
        tool_s = median_of([&] { benchmark::DoNotOptimize(a.call(tool, args)); });
        library_s = median_of([&] {
            if (tool == "pdfa_verify") {
                benchmark::DoNotOptimize(doc->pdfa_verify(dovel_preflight::Level::A2b));
                benchmark::DoNotOptimize(doc->standards());
            } else {
                benchmark::DoNotOptimize(doc->print_readiness().text());
            }
        });
        state.SetIterationTime(tool_s);
    }
    state.counters["tool_ms"] = tool_s * 1000;
    state.counters["library_ms"] = library_s * 1000;
    state.counters["vs_library"] = ratio(tool_s, library_s);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (dovel_testing::corpus_available()) {
        for (const auto& file : dovel_testing::corpus_pdfs("large")) {
            const std::string stem = file.stem().string();
            benchmark::RegisterBenchmark(("BM_ReportOfLongDocument/" + stem).c_str(), BM_ReportOfLongDocument, file)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
            for (const std::string tool : {"pdfa_verify", "print_readiness"})
                benchmark::RegisterBenchmark(("BM_ToolOverLibrary/" + tool + "/" + stem).c_str(), BM_ToolOverLibrary,
                                             file, tool)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
