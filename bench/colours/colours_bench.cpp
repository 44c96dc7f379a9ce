// Colour conversion and hairline fixing of the corpus's long documents
// (large/) against ghostscript rewriting them in gray in the same run.
//
//   BM_ColoursLarge: every page of each file converted to gray (appearances
//     too) and saved in full, in-process; against `gs -sDEVICE=pdfwrite
//     -sColorConversionStrategy=Gray -o out.pdf in.pdf`. Processor time of
//     both summed over the files, median of the iterations ("ms",
//     "peer_ms", "ratio", goal at most 1.0) and the largest peak resident
//     memory of one file ("peak_MB" the growth of ours, "peer_peak_MB",
//     "mem_ratio", goal at most 1.5).
//   BM_HairlinesLarge: the same with every page's hairlines fixed (0.25
//     points to 0.5) instead; goal at most 0.5 of the same peer.
//   BM_ColoursLargeOurs, BM_HairlinesLargeOurs: ours alone, one pass, for
//     instruction counts under callgrind.
//   Skipped without the corpus or ghostscript.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <string>

#include <unistd.h>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/convert_colours.h"
#include "edit/hairlines.h"
#include "model/document_source.h"
#include "model/pages.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

using dovel_cos::document::Document;
namespace fs = std::filesystem;

double colours_cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct ColoursInput {
    fs::path path;
    std::vector<std::uint8_t> bytes;
};

std::vector<ColoursInput> colours_inputs() {
    std::vector<ColoursInput> out;
    for (const auto& f : dovel_testing::corpus_pdfs("large")) {
        auto bytes = dovel_testing::read_file(f);
        if (bytes) out.push_back({f, std::move(*bytes)});
    }
    return out;
}

enum class Job { Colours, Hairlines };

// A file name of the process's own, so two runs side by side don't share it.
std::string fmt_name(Job job, const char* who) {
    return std::string("dovel_colours_bench_") + (job == Job::Colours ? "colours_" : "hairlines_") + who + "_" +
           std::to_string(::getpid()) + ".pdf";
}

bool colours_one(const ColoursInput& in, const fs::path& out, Job job) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(in.bytes));
    if (!doc) return false;
    std::vector<std::uint64_t> every(dovel_model::pages(*doc).size());
    std::iota(every.begin(), every.end(), 0);
    if (job == Job::Colours) {
        dovel_edit::convert_colours::ColourOptions options;
        options.annotations = true;
        if (!dovel_edit::convert_colours::convert_colours(*doc, every, options,
                                                          dovel_edit::convert_colours::keep_images))
            return false;
    } else {
        dovel_edit::hairlines::Hairlines settings;
        settings.narrower_than = 0.25;
        settings.width = 0.5;
        if (!dovel_edit::hairlines::fix_hairlines(*doc, every, settings)) return false;
    }
    auto written = dovel_cos::writer::write_full(*doc, dovel_cos::writer::WriteOptions{});
    if (!written) return false;
    return dovel_testing::write_file(out, written->data(), written->size());
}

void colours_against_gs(benchmark::State& state, Job job) {
    if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("gs")) {
        state.SkipWithError("no corpus or no ghostscript");
        return;
    }
    const auto inputs = colours_inputs();
    const fs::path ours_out = fs::temp_directory_path() / fmt_name(job, "ours");
    const fs::path peer_out = fs::temp_directory_path() / fmt_name(job, "peer");
    std::vector<double> ours, peer;
    double peak = 0, peer_peak = 0;
    std::size_t done = 0;
    for (auto _ : state) {
        double o = 0, p = 0;
        done = 0;
        for (const auto& in : inputs) {
            dovel_testing::reset_peak_resident();
            const double rss = dovel_testing::status_mib("VmRSS:");
            const double t0 = colours_cpu_now();
            done += colours_one(in, ours_out, job);
            o += colours_cpu_now() - t0;
            peak = std::max(peak, dovel_testing::status_mib("VmHWM:") - rss);
            const auto run = dovel_testing::run_measured({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                                          "-sDEVICE=pdfwrite", "-sColorConversionStrategy=Gray",
                                                          "-o", peer_out.string(), in.path.string()});
            p += run.cpu_seconds;
            peer_peak = std::max(peer_peak, run.peak_mib);
        }
        ours.push_back(o);
        peer.push_back(p);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    const double o = ours[ours.size() / 2], p = peer[peer.size() / 2];
    state.counters["files"] = static_cast<double>(inputs.size());
    state.counters["done"] = static_cast<double>(done);
    state.counters["ms"] = o * 1000;
    state.counters["peer_ms"] = p * 1000;
    state.counters["ratio"] = p > 0 ? o / p : 0;
    state.counters["peak_MB"] = peak;
    state.counters["peer_peak_MB"] = peer_peak;
    state.counters["mem_ratio"] = peer_peak > 0 ? peak / peer_peak : 0;
}

void BM_ColoursLarge(benchmark::State& state) { colours_against_gs(state, Job::Colours); }
BENCHMARK(BM_ColoursLarge)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_HairlinesLarge(benchmark::State& state) { colours_against_gs(state, Job::Hairlines); }
BENCHMARK(BM_HairlinesLarge)->Iterations(3)->Unit(benchmark::kMillisecond);

void colours_alone(benchmark::State& state, Job job) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError("no corpus");
        return;
    }
    const auto inputs = colours_inputs();
    const fs::path out = fs::temp_directory_path() / fmt_name(job, "alone");
    for (auto _ : state)
        for (const auto& in : inputs) benchmark::DoNotOptimize(colours_one(in, out, job));
}

void BM_ColoursLargeOurs(benchmark::State& state) { colours_alone(state, Job::Colours); }
BENCHMARK(BM_ColoursLargeOurs)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HairlinesLargeOurs(benchmark::State& state) { colours_alone(state, Job::Hairlines); }
BENCHMARK(BM_HairlinesLargeOurs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
