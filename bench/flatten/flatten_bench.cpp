// Flattening the corpus's annotated and form files against qpdf doing the
// same in the same run.
//
//   BM_FlattenCorpus: every annotations/ and forms-acro/ file (signed files
//     left out, as flattening would break their signatures), opened from its
//     bytes, its fields drawn where the form asks for it, comments and fields
//     of every page flattened (comments without an appearance drawn first)
//     and saved in full, in-process; against `qpdf --flatten-annotations=all
//     --generate-appearances in.pdf out.pdf` of each file. Processor time of
//     both summed over the files ("ms", "peer_ms", "ratio", goal at most
//     1.0) and the largest peak resident memory of one file ("peak_MB" the
//     growth of ours, "peer_peak_MB", "mem_ratio", goal at most 1.5).
//     Skipped without the corpus or qpdf.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/flatten.h"
#include "model/document_source.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

using dovel_cos::document::Document;
namespace fs = std::filesystem;

double flatten_cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct FlattenInput {
    fs::path path;
    std::optional<std::string> password;
    std::vector<std::uint8_t> bytes;
};

std::vector<FlattenInput> flatten_inputs() {
    std::vector<FlattenInput> out;
    for (const auto& row : dovel_testing::read_manifest()) {
        const std::string category = row.get("category");
        if (category != "annotations" && category != "forms-acro") continue;
        auto bytes = dovel_testing::read_file(row.path());
        if (!bytes) continue;
        const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (raw.find("/ByteRange") != std::string_view::npos) continue;
        out.push_back({row.path(), dovel_testing::manifest_password(row.get("notes")), std::move(*bytes)});
    }
    return out;
}

// Ours on one file; false when it did not open or flatten.
bool flatten_one(const FlattenInput& in, const fs::path& out) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(in.bytes);
    auto doc = in.password ? Document::open_with_password(shared, *in.password) : Document::open(shared);
    if (!doc) return false;
    if (auto drawn = dovel_edit::flatten::fields_as_shown(*doc)) *doc = std::move(*drawn);
    std::vector<std::uint64_t> every(dovel_model::pages(*doc).size());
    std::iota(every.begin(), every.end(), 0);
    if (!dovel_edit::flatten::flatten_which(*doc, every, dovel_edit::flatten::kComments, true)) return false;
    auto written = dovel_cos::writer::write_full(*doc, dovel_cos::writer::WriteOptions{});
    if (!written) return false;
    return dovel_testing::write_file(out, written->data(), written->size());
}

void BM_FlattenCorpus(benchmark::State& state) {
    if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("no corpus or no qpdf");
        return;
    }
    const auto inputs = flatten_inputs();
    const fs::path ours_out = fs::temp_directory_path() / "dovel_flatten_bench_ours.pdf";
    const fs::path peer_out = fs::temp_directory_path() / "dovel_flatten_bench_peer.pdf";
    std::vector<double> ours, peer;
    double peak = 0, peer_peak = 0;
    std::size_t flattened = 0;
    for (auto _ : state) {
        double o = 0, p = 0;
        flattened = 0;
        for (const auto& in : inputs) {
            dovel_testing::reset_peak_resident();
            const double rss = dovel_testing::status_mib("VmRSS:");
            const double t0 = flatten_cpu_now();
            flattened += flatten_one(in, ours_out);
            o += flatten_cpu_now() - t0;
            peak = std::max(peak, dovel_testing::status_mib("VmHWM:") - rss);
            std::vector<std::string> argv = {"qpdf", "--flatten-annotations=all", "--generate-appearances",
                                             in.path.string(), peer_out.string()};
            if (in.password) argv.insert(argv.begin() + 1, "--password=" + *in.password);
            const auto run = dovel_testing::run_measured(argv);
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
    state.counters["flattened"] = static_cast<double>(flattened);
    state.counters["ms"] = o * 1000;
    state.counters["peer_ms"] = p * 1000;
    state.counters["ratio"] = p > 0 ? o / p : 0;
    state.counters["peak_MB"] = peak;
    state.counters["peer_peak_MB"] = peer_peak;
    state.counters["mem_ratio"] = peer_peak > 0 ? peak / peer_peak : 0;
}
BENCHMARK(BM_FlattenCorpus)->Iterations(5)->Unit(benchmark::kMillisecond);

// Ours alone, for instruction counts under callgrind: one pass over the
// files without the peer.
void BM_FlattenCorpusOurs(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError("no corpus");
        return;
    }
    const auto inputs = flatten_inputs();
    const fs::path out = fs::temp_directory_path() / "dovel_flatten_bench_alone.pdf";
    for (auto _ : state)
        for (const auto& in : inputs) benchmark::DoNotOptimize(flatten_one(in, out));
}
BENCHMARK(BM_FlattenCorpusOurs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
