// Work that should follow the output, not the input's page count, each
// against its peer on the same files in the same run:
//   - a generated 10,000-page file (a link and a shared font on every page,
//     a bookmark every 100 pages) extracted with every page taken 2 and 5
//     times (`extract --pages 1-10000,1-10000,...`) against `combine` of as
//     many copies of the file (the same output page count; target: at most
//     1.5x);
//   - every page of each large/ corpus file extracted (`extract --pages 1-N`)
//     against `mutool merge` of the file (target: at most 1.0x the time and
//     1.5x the peak memory, "peak_ratio");
//   - 20,000 copies of page 1 of a labelled file extracted against
//     `qpdf --empty --pages` of the same list;
//   - the 10,000-page file split into single pages (`split --every 1`)
//     against `qpdf --split-pages` (target: at most 1.0x);
//   - `edit` with 100 and 1,000 `--insert-blank 1` on a 10-page file, the
//     larger against the smaller (target: at most 12x for 10x the edits).
// Each run is a child process measured by its processor time (user plus
// system); ours and the peer's alternate, so both see the same load (the
// counters are those of measure_pair.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "measure_pair.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
using assemble_bench::measure_pair;

constexpr std::uint32_t kPages = 10000;

// A generated document of `pages` pages, written on first use.
fs::path generated(std::uint32_t pages) {
    static const dovel_testing::TempDir* dir = new dovel_testing::TempDir;
    const fs::path f = *dir / ("pages" + std::to_string(pages) + ".pdf");
    if (!fs::exists(f)) {
        const std::string bytes = dovel_testing::PdfBuilder::numbered_pages(pages).build();
        if (!dovel_testing::write_file(f, bytes.data(), bytes.size())) std::abort();
    }
    return f;
}

bool have(benchmark::State& state, const std::string& tool) {
    if (dovel_testing::have_tool(tool)) return true;
    state.SkipWithError((tool + " not installed").c_str());
    return false;
}

// `extract` with every page taken `copies` times against `combine` of as
// many copies of the file.
void BM_ExtractRepeated_VsCombine(benchmark::State& state) {
    const auto copies = static_cast<int>(state.range(0));
    const std::string file = generated(kPages).string();
    std::string pages;
    for (int i = 0; i < copies; ++i) pages += (i ? ",1-" : "1-") + std::to_string(kPages);
    measure_pair(
        state,
        [&](const fs::path& dir) {
            return std::vector<std::string>{DOVEL_CLI_PATH, "extract", file, "--pages", pages, "--out",
                                            (dir / "o.pdf").string()};
        },
        [&](const fs::path& dir) {
            std::vector<std::string> a{DOVEL_CLI_PATH, "combine"};
            for (int i = 0; i < copies; ++i) a.push_back(file);
            a.insert(a.end(), {"--out", (dir / "o.pdf").string()});
            return a;
        });
}

// Every page of one large/ file: `extract --pages 1-N` against `mutool merge`.
void BM_ExtractAll_VsMutoolMerge(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    if (!have(state, "mutool") || !have(state, "qpdf")) return;
    const fs::path file = dovel_testing::corpus_dir() / "large" / assemble_bench::kLarge[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(file.filename().string());
    const auto count = dovel_testing::qpdf_pages(file).value_or(dovel_testing::QpdfPages{}).pages;
    const std::string pages = "1-" + std::to_string(count);
    measure_pair(
        state,
        [&](const fs::path& dir) {
            return std::vector<std::string>{DOVEL_CLI_PATH, "extract", file.string(), "--pages", pages, "--out",
                                            (dir / "o.pdf").string()};
        },
        [&](const fs::path& dir) {
            return std::vector<std::string>{"mutool", "merge", "-o", (dir / "o.pdf").string(), file.string()};
        });
}

// `extract` of 20,000 copies of page 1 of a labelled file (labels carried as
// one range) against `qpdf --empty --pages` of the same page list.
void BM_ExtractCopiesOfOnePage_VsQpdfPages(benchmark::State& state) {
    if (!have(state, "qpdf")) return;
    static const dovel_testing::TempDir* dir = new dovel_testing::TempDir;
    const fs::path file = *dir / "labelled.pdf";
    if (!fs::exists(file)) {
        auto pdf = dovel_testing::PdfBuilder::minimal();
        pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r /P (A-) >>] >> >>");
        const std::string bytes = pdf.build();
        if (!dovel_testing::write_file(file, bytes.data(), bytes.size())) std::abort();
    }
    std::string pages = "1";
    for (int i = 1; i < 20000; ++i) pages += ",1";
    measure_pair(
        state,
        [&](const fs::path& out) {
            return std::vector<std::string>{DOVEL_CLI_PATH, "extract", file.string(), "--pages", pages, "--out",
                                            (out / "o.pdf").string()};
        },
        [&](const fs::path& out) {
            return std::vector<std::string>{"qpdf", "--empty", "--pages", file.string(), pages, "--",
                                            (out / "o.pdf").string()};
        });
}

void BM_SplitEvery1_10k_VsQpdfSplitPages(benchmark::State& state) {
    if (!have(state, "qpdf")) return;
    const std::string file = generated(kPages).string();
    measure_pair(
        state,
        [&](const fs::path& dir) {
            return std::vector<std::string>{DOVEL_CLI_PATH, "split", file, "--every", "1", "--out-dir",
                                            dir.string()};
        },
        [&](const fs::path& dir) {
            return std::vector<std::string>{"qpdf", "--split-pages", file, (dir / "p.pdf").string()};
        });
}

// `edit` with `n` blank pages inserted at the front, one option each.
std::vector<std::string> insert_blanks(const fs::path& dir, int n) {
    std::vector<std::string> a{DOVEL_CLI_PATH, "edit", generated(10).string(), "--out", (dir / "o.pdf").string()};
    for (int i = 0; i < n; ++i) a.insert(a.end(), {"--insert-blank", "1"});
    return a;
}

// Ten times the edits against one tenth: the ratio shows how the cost of
// one edit grows with the edits before it.
void BM_EditInsertBlank1000_Vs100(benchmark::State& state) {
    measure_pair(
        state, [](const fs::path& dir) { return insert_blanks(dir, 1000); },
        [](const fs::path& dir) { return insert_blanks(dir, 100); });
}

BENCHMARK(BM_ExtractRepeated_VsCombine)->Arg(2)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExtractAll_VsMutoolMerge)
    ->DenseRange(0, 5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_ExtractCopiesOfOnePage_VsQpdfPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SplitEvery1_10k_VsQpdfSplitPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EditInsertBlank1000_Vs100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
