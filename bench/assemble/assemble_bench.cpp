// The combine, extract and split commands against their peers on the
// corpus's large/ files, in the same run:
//   - the six large/ files combined: `dovel-cli combine` against
//     `mutool merge`;
//   - large/opf_govdocs-027613.pdf split into single pages: `dovel-cli split
//     --every 1` against `qpdf --split-pages`, with both peaks of memory;
//   - its odd pages extracted: `dovel-cli extract --pages 1,3,...` against
//     `qpdf --empty --pages in.pdf 1-z:odd -- out.pdf`;
//   - split by size (`doc_split` with max_mb 0.25 through `dovel-cli run
//     --script`) against `qpdf --split-pages`.
// Each run is a child process; its time is the child's processor time (user
// plus system, from wait4), so the shared machine's load counts less. Each
// iteration runs our command and then the peer's, alternating, so both see
// the same load; the counters give both medians ("ms", "peer_ms"), their
// ratio ("ratio", the target is at most 1.0, 2.0 for the size split), the
// median minor page faults of each ("faults", "peer_faults") and both peaks
// of resident memory ("peak_MB", "peer_peak_MB"). The reported time is ours.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "measure_pair.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using assemble_bench::kLarge;
using assemble_bench::measure_pair;

fs::path large(const std::string& name) { return dovel_testing::corpus_dir() / "large" / name; }

bool ready(benchmark::State& state, const std::string& tool) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return false;
    }
    if (!dovel_testing::have_tool(tool)) {
        state.SkipWithError((tool + " not installed").c_str());
        return false;
    }
    return true;
}

const std::string kSplitFile = "opf_govdocs-027613.pdf";

std::vector<std::string> combine_dovel(const fs::path& dir) {
    std::vector<std::string> a{DOVEL_CLI_PATH, "combine"};
    for (const auto& f : kLarge) a.push_back(large(f).string());
    a.insert(a.end(), {"--out", (dir / "c.pdf").string()});
    return a;
}
std::vector<std::string> combine_mutool(const fs::path& dir) {
    std::vector<std::string> a{"mutool", "merge", "-o", (dir / "c.pdf").string()};
    for (const auto& f : kLarge) a.push_back(large(f).string());
    return a;
}

std::vector<std::string> split_qpdf(const fs::path& dir) {
    return {"qpdf", "--split-pages", large(kSplitFile).string(), (dir / "p.pdf").string()};
}

void BM_CombineLarge_VsMutoolMerge(benchmark::State& state) {
    if (!ready(state, "mutool")) return;
    measure_pair(state, combine_dovel, combine_mutool);
}

void BM_SplitEvery1_VsQpdfSplitPages(benchmark::State& state) {
    if (!ready(state, "qpdf")) return;
    measure_pair(
        state,
        [](const fs::path& dir) {
            return std::vector<std::string>{DOVEL_CLI_PATH, "split", large(kSplitFile).string(), "--every", "1",
                                            "--out-dir", dir.string()};
        },
        split_qpdf);
}

std::string odd_pages() {
    const auto n = dovel_testing::qpdf_pages(large(kSplitFile)).value_or(dovel_testing::QpdfPages{}).pages;
    std::string list;
    for (std::size_t p = 1; p <= n; p += 2) list += (list.empty() ? "" : ",") + std::to_string(p);
    return list;
}
void BM_ExtractOdd_VsQpdfPages(benchmark::State& state) {
    if (!ready(state, "qpdf")) return;
    const std::string pages = odd_pages();
    measure_pair(
        state,
        [&](const fs::path& dir) {
            return std::vector<std::string>{DOVEL_CLI_PATH, "extract", large(kSplitFile).string(), "--pages", pages,
                                            "--out", (dir / "o.pdf").string()};
        },
        [](const fs::path& dir) {
            return std::vector<std::string>{"qpdf", "--empty", "--pages", large(kSplitFile).string(), "1-z:odd",
                                            "--", (dir / "o.pdf").string()};
        });
}

void BM_SplitBySize_VsQpdfSplitPages(benchmark::State& state) {
    if (!ready(state, "qpdf")) return;
    measure_pair(
        state,
        [](const fs::path& dir) {
            const fs::path steps = dir / "steps.json";
            std::ofstream(steps) << "[{\"tool\": \"doc_open\", \"args\": {\"path\": \"" << large(kSplitFile).string()
                                 << "\"}}, {\"tool\": \"doc_split\", \"args\": {\"doc\": 1, \"max_mb\": 0.25, "
                                    "\"out_dir\": \""
                                 << (dir / "parts").string() << "\"}}]";
            return std::vector<std::string>{DOVEL_CLI_PATH, "run", "--script", steps.string()};
        },
        split_qpdf);
}

// Fifteen alternating rounds for the combine, whose figure is the closest.
BENCHMARK(BM_CombineLarge_VsMutoolMerge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_SplitEvery1_VsQpdfSplitPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExtractOdd_VsQpdfPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SplitBySize_VsQpdfSplitPages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
