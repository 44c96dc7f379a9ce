// Distinct names for embedded fonts. Printed before the benchmarks:
// `distinct_within` on each file of the fonts category (median of 5, in
// this process, the file read before) against `qpdf --object-streams=generate`
// writing the same file again (median of 3, its own process), with the
// programs renamed and decoded. The benchmark: the corpus file with the
// most programs renamed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cos/budget.h"
#include "print/font_names.h"
#include "testing/corpus.h"
#include "trelk_print/processes.h"

namespace {

namespace fs = std::filesystem;
using namespace dovel_print::font_names;
using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

// Takes its own copy, so the sort leaves the caller's samples in order. An even count gives the
// upper of the two middle values, 3 for {1, 2, 3, 4}, and an empty vector gives 0, which the
// report reads as "no time from qpdf".
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Outcome {
    bool renamed = false;
    std::uint64_t decoded = 0;  // bytes charged to the budget
};

// A fresh budget for each call keeps the runs alike: what one run decodes is not charged to the
// next, and total less remaining is the charge of this run alone. A failed call and an empty
// result both count as not renamed.
Outcome run(const Buffer& bytes) {
    DecodeBudget budget(kSpoolBudgetBytes, dovel_cos::budget::kUnbounded);
    auto out = distinct_within(bytes, budget);
    return {out && *out, budget.total - budget.remaining};
}

// Set by report_against_qpdf and read by the benchmark, so the report has to run first. It stays
// null when the comparison is skipped or no file was renamed.
Buffer busiest;

void report_against_qpdf() {
    if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("qpdf") || !fs::exists("/usr/bin/time")) {
        std::printf("corpus, qpdf or /usr/bin/time missing: no comparison\n");
        return;
    }
    dovel_testing::TempDir dir;
    std::printf("%-46s %8s %9s %9s %6s\n", "fonts file", "renamed", "ours ms", "qpdf ms", "ratio");
    std::vector<double> ratios;
    double busiest_ms = 0;
    for (const auto& f : dovel_testing::corpus_pdfs("fonts")) {
        auto read = dovel_testing::read_file(f);
        if (!read) continue;
        const Buffer bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
        std::vector<double> ours;
        Outcome outcome;
        for (int k = 0; k < 5; ++k) {
            const auto start = std::chrono::steady_clock::now();
            outcome = run(bytes);
            ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::vector<double> peer;
        for (int k = 0; k < 3; ++k) {
            // A run that fails adds no sample, so the median is over the runs that succeeded.
            auto r = bench_processes::program(
                {"/usr/bin/qpdf", "--object-streams=generate", f.string(), (dir / "out.pdf").string()}, dir / "peak");
            if (r.ok) peer.push_back(r.seconds);
        }
        const double o = median(ours), q = median(peer);
        // A file without a qpdf time stays out of the summary and shows 0 as its ratio in the
        // table.
        if (q > 0) ratios.push_back(o / q);
        // The comma joins both assignments under the one condition. What is kept is the renamed
        // file with the longest median time.
        if (outcome.renamed && o > busiest_ms) busiest_ms = o, busiest = bytes;
        std::printf("%-46s %8s %9.2f %9.2f %6.3f\n", f.filename().string().c_str(), outcome.renamed ? "yes" : "no",
                    1e3 * o, 1e3 * q, q > 0 ? o / q : 0.0);
    }
    std::printf("median ratio %.3f, largest %.3f\n", median(ratios),
                ratios.empty() ? 0.0 : *std::max_element(ratios.begin(), ratios.end()));
}

void BM_DistinctWithinSlowestFontsFile(benchmark::State& state) {
    // Without a renamed file there is nothing to time, and the benchmark reports an error in place
    // of a figure.
    if (!busiest) {
        state.SkipWithError("no corpus file renamed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(run(busiest));
}
BENCHMARK(BM_DistinctWithinSlowestFontsFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    report_against_qpdf();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
