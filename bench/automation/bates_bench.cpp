// Bates numbering over the long corpus documents against qpdf stamping the
// same pages with a one-page overlay, and the output collision check of
// 1,000 outputs in one folder.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "automation/bates.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> bates_large_files() {
    static const auto files = dovel_testing::corpus_pdfs("large");
    return files;
}

// One call numbering every large file into a fresh folder.
void BM_BatesLargeFiles(benchmark::State& state) {
    const auto files = bates_large_files();
    if (files.empty()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    dovel_testing::TempDir out;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < files.size(); ++i) fs::remove(out / ("o" + std::to_string(i) + ".pdf"));
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t i = 0; i < files.size(); ++i) {
            list.push_back({{"input", files[i].string()}, {"output", (out / ("o" + std::to_string(i) + ".pdf")).string()}});
        }
        dovel_automation::Automation a;
        state.ResumeTiming();
        auto r = a.doc_bates_multi({{"files", list}, {"prefix", "DV"}});
        if (!r || (*r)["failed"] != 0) {
            state.SkipWithError("a file was not numbered");
            return;
        }
    }
}
BENCHMARK(BM_BatesLargeFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

// qpdf --overlay stamp.pdf --repeat=1 for each large file, processor time summed.
void BM_QpdfOverlayLargeFiles(benchmark::State& state) {
    const auto files = bates_large_files();
    if (files.empty()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    dovel_testing::TempDir dir;
    const std::string stamp = dovel_testing::PdfBuilder::helvetica_pages({"BT /F 8 Tf 290 30 Td (DV000001) Tj ET"}).build();
    dovel_testing::write_file(dir / "stamp.pdf", stamp.data(), stamp.size());
    double peak = 0;
    double refused = 0;
    for (auto _ : state) {
        refused = 0;
        double seconds = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            auto c = dovel_testing::run_measured({"qpdf", "--overlay", (dir / "stamp.pdf").string(), "--repeat=1", "--",
                                                  files[i].string(), (dir / ("o" + std::to_string(i) + ".pdf")).string()});
            // A damaged input may end qpdf with errors after it wrote its file.
            if (c.exit_code < 0) {
                state.SkipWithError("qpdf is not installed");
                return;
            }
            if (!fs::exists(dir / ("o" + std::to_string(i) + ".pdf"))) ++refused;
            seconds += c.cpu_seconds;
            fs::remove(dir / ("o" + std::to_string(i) + ".pdf"));
            peak = std::max(peak, c.peak_mib);
        }
        state.SetIterationTime(seconds);
    }
    state.counters["peak_mib"] = peak;
    // Files qpdf gives up on (its time still counts).
    state.counters["no_output"] = refused;
}
BENCHMARK(BM_QpdfOverlayLargeFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The real-run collision check of 1,000 outputs in one folder: one scratch
// folder, 1,000 probe files.
void BM_CollisionCheck1000(benchmark::State& state) {
    dovel_testing::TempDir dir;
    std::vector<dovel_automation::bates::OutputName> outputs;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "out" + std::to_string(i) + ".pdf";
        outputs.push_back({name, dir / name});
    }
    for (auto _ : state) {
        auto r = dovel_automation::bates::check_unique_outputs(outputs, false);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
    }
}
BENCHMARK(BM_CollisionCheck1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
