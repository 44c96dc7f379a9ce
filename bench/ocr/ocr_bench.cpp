// Text recognition with the tesseract program.
//
// recognize: our engine's `recognize` of the first page of a corpus A4
// document drawn by `pdftoppm -r 300 -png`, against `tesseract page.png
// stdout -l eng tsv` run directly on pdftoppm's file and on the same pixels
// as the RGBA file our engine writes, interleaved one run each per
// iteration, wall time, all on one processor (tesseract's threads spin while
// they wait for each other, so on a shared machine a run on every processor
// measures the other jobs more than the program). Counters:
// ours_s, direct_rgb_s, direct_rgba_s, ratio_rgb, ratio_rgba (ours over
// each), peak_MiB (this process's peak resident memory during our runs, the
// decoded page included), budget_MiB (image size × 3 + 16 MiB).
//
// parse_tsv: `parse_tsv_bounded` of 5,000 and 50,000 word rows.
//
// Needs the corpus (DOVEL_PROJECT_ROOT), pdftoppm and tesseract; without
// them only the parsing runs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ocr/ocr.h"
#include "ocr/png.h"
#include "ocr/tesseract.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/one_processor.h"
#include "testing/png_read.h"
#include "testing/scratch.h"

namespace {

namespace fs = std::filesystem;
namespace t = dovel_ocr::tesseract;
using Clock = std::chrono::steady_clock;

double seconds_of(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    const auto run = dovel_testing::run_tool(argv, "", 600);
    if (run.exit_code != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void recognize(benchmark::State& state) {
    const auto pdf = dovel_testing::corpus_dir() / "basic" / "pysample_google-doc-document.pdf";
    const auto cli = t::TesseractCli::find();
    if (!fs::exists(pdf) || !cli || !dovel_testing::have_tool("pdftoppm")) {
        state.SkipWithError("needs the corpus, pdftoppm and tesseract");
        return;
    }
    const dovel_testing::OneProcessor pinned(0);
    dovel_testing::ScratchDir dir;
    const auto prefix = (dir / "page").string();
    dovel_testing::run_tool({"pdftoppm", "-r", "300", "-png", "-f", "1", "-l", "1", "-singlefile", pdf.string(), prefix});
    const auto png = prefix + ".png";
    auto pixels = dovel_testing::read_png_rgba(png);
    if (!pixels) {
        state.SkipWithError("pdftoppm drew no page");
        return;
    }
    const auto encoded = dovel_ocr::png::encode_rgba(pixels->rgba, pixels->width, pixels->height);
    const auto rgba_png = prefix + "-rgba.png";
    dovel_testing::write_file(rgba_png, std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()));
    const double image_mib = static_cast<double>(pixels->rgba.size()) / (1 << 20);
    auto image = dovel_ocr::OcrImage::make(pixels->width, pixels->height, std::move(pixels->rgba));
    std::vector<double> ours, rgb, rgba;
    double peak = 0;
    for (auto _ : state) {
        dovel_testing::reset_peak_resident();
        const auto start = Clock::now();
        const auto lines = cli->recognize(*image, "en");
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        peak = std::max(peak, dovel_testing::status_mib("VmHWM:"));
        if (!lines || lines->empty()) {
            state.SkipWithError("recognition failed");
            return;
        }
        rgb.push_back(seconds_of({"tesseract", png, "stdout", "-l", "eng", "tsv"}));
        rgba.push_back(seconds_of({"tesseract", rgba_png, "stdout", "-l", "eng", "tsv"}));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["ours_s"] = median(ours);
    state.counters["direct_rgb_s"] = median(rgb);
    state.counters["direct_rgba_s"] = median(rgba);
    state.counters["ratio_rgb"] = median(ours) / median(rgb);
    state.counters["ratio_rgba"] = median(ours) / median(rgba);
    state.counters["peak_MiB"] = peak;
    state.counters["budget_MiB"] = image_mib * 3 + 16;
}
BENCHMARK(recognize)->Iterations(7)->Unit(benchmark::kSecond)->UseRealTime();

std::string table(std::size_t rows) {
    std::string out = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";
    for (std::size_t i = 0; i < rows; ++i)
        out += fmt::format("5\t1\t{}\t1\t{}\t{}\t{}\t{}\t57\t31\t96.{}\tword{}\n", i / 500, i / 10 % 50, i % 10,
                           100 + i % 10 * 60, 200 + i / 10 % 50 * 40, i % 1000000, i);
    return out;
}

void parse_tsv(benchmark::State& state) {
    const auto text = table(static_cast<std::size_t>(state.range(0)));
    std::size_t words = 0;
    for (auto _ : state) {
        const auto reading = t::parse_tsv_bounded(text);
        words = 0;
        for (const auto& l : reading.lines) words += l.words.size();
        benchmark::DoNotOptimize(words);
    }
    state.counters["words"] = static_cast<double>(words);
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(parse_tsv)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
