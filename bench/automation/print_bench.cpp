// doc_print saving the print-ready PDF (fit, one page a sheet) of each long
// corpus document, run by the program as a child process, against qpdf
// rewriting the same file with generated object streams and recompressed
// streams: the least processor time and the largest peak memory of three
// interleaved runs of each, and their ratios.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;

void BM_DocPrintFitVsQpdf(benchmark::State& state) {
    static const auto files = dovel_testing::corpus_pdfs("large");
    const auto index = static_cast<std::size_t>(state.range(0));
    if (index >= files.size()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    dovel_testing::TempDir dir;
    const fs::path steps = dir / "print.json";
    {
        const nlohmann::json script = nlohmann::json::array(
            {{{"tool", "doc_open"}, {"args", {{"path", files[index].string()}}}},
             {{"tool", "doc_print"}, {"args", {{"doc", 1}, {"path", (dir / "printed.pdf").string()}}}}});
        std::ofstream(steps) << script.dump();
    }
    const std::vector<std::string> ours = {DOVEL_CLI_PATH, "run", "--script", steps.string()};
    const std::vector<std::string> peer = {"qpdf", "--object-streams=generate", "--recompress-flate",
                                           files[index].string(), (dir / "qpdf.pdf").string()};
    dovel_testing::MeasuredPair pair;
    for (auto _ : state) {
        pair = dovel_testing::best_of(ours, peer, 3);
        state.SetIterationTime(pair.ours.cpu_seconds);
    }
    if (pair.ours.exit_code != 0) state.SkipWithError("doc_print failed");
    state.SetLabel(files[index].filename().string());
    state.counters["ours_s"] = pair.ours.cpu_seconds;
    state.counters["qpdf_s"] = pair.peer.cpu_seconds;
    state.counters["time_ratio"] = pair.peer.cpu_seconds > 0 ? pair.ours.cpu_seconds / pair.peer.cpu_seconds : 0;
    state.counters["ours_mib"] = pair.ours.peak_mib;
    state.counters["qpdf_mib"] = pair.peer.peak_mib;
    state.counters["mem_ratio"] = pair.peer.peak_mib > 0 ? pair.ours.peak_mib / pair.peer.peak_mib : 0;
}
BENCHMARK(BM_DocPrintFitVsQpdf)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
