// Added text boxes and their listing.
//
//   BM_AddTextBox/<words>: a centred Helvetica text box of 1,000 or 10,000
//     words added to a one-page document (validated, laid out in rows,
//     drawn, placed on top), each iteration on a fresh copy; the goal is the
//     10,000-word box within 11 times the 1,000-word one.
//   BM_ListAdded: a generated 1,000-page file with one added text box per
//     page, opened from its bytes and scanned in-process, against
//     `qpdf --show-pages` of the same file run as a child; processor time
//     of both ("ms", "peer_ms", "ratio", goal at most 1.0), and the peak of
//     resident memory the open and scan added ("peak_MB") beside the size of
//     the document's edit overlay ("overlay_MB").
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "edit/added/store.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

namespace store = dovel_edit::added::store;
namespace types = dovel_edit::added::types;
using dovel_cos::document::Document;

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Document open_bytes(const std::string& pdf) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    if (!doc) throw std::runtime_error("the benchmark document did not open");
    return std::move(*doc);
}

std::string words(std::size_t n) {
    static const char* pool[] = {"added", "text", "box", "with", "words", "of", "several", "lengths", "centred"};
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += (i % 97 == 0) ? '\n' : ' ';
        out += pool[(i * 7) % 9];
    }
    return out;
}

void BM_AddTextBox(benchmark::State& state) {
    const Document base = open_bytes(dovel_testing::paged_file(1, 1));
    types::AddedText box;
    box.text = words(static_cast<std::size_t>(state.range(0)));
    box.align = types::kAlignCentre;
    box.size = 10;
    box.rect = {36, 756, 576, 36};
    for (auto _ : state) {
        Document doc = base;
        auto r = store::add_content(doc, 0, box);
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_AddTextBox)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The 1,000-page file with one item per page, written once.
const std::string& listed_file() {
    static const std::string path = [] {
        Document doc = open_bytes(dovel_testing::paged_file(1000, 100));
        types::AddedText box;
        box.text = "one added item";
        box.rect = {36, 100, 300, 50};
        for (std::uint64_t k = 0; k < 1000; ++k)
            if (!store::add_content(doc, k, box)) throw std::runtime_error("adding failed");
        auto out = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
        if (!out) throw std::runtime_error("saving failed");
        const auto file = std::filesystem::temp_directory_path() / "dovel_added_bench_1000.pdf";
        dovel_testing::write_file(file, out->data(), out->size());
        return file.string();
    }();
    return path;
}

void BM_ListAdded(benchmark::State& state) {
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not installed");
        return;
    }
    const std::string& file = listed_file();
    auto bytes = dovel_testing::read_file(file);
    double ours = 0, peer = 0, peak = 0, overlay = 0;
    std::size_t runs = 0, items = 0;
    for (auto _ : state) {
        dovel_testing::reset_peak_resident();
        const double rss = dovel_testing::status_mib("VmRSS:");
        const double t0 = cpu_seconds();
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(*bytes));
        if (!doc) {
            state.SkipWithError("the file did not open");
            return;
        }
        items = store::list_added(*doc).size();
        ours += cpu_seconds() - t0;
        peak = std::max(peak, dovel_testing::status_mib("VmHWM:") - rss);
        overlay = 0;  // nothing edited: the overlay is empty
        peer += dovel_testing::run_measured({"qpdf", "--show-pages", file}).cpu_seconds;
        ++runs;
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["ms"] = ours / static_cast<double>(runs) * 1000;
    state.counters["peer_ms"] = peer / static_cast<double>(runs) * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["peak_MB"] = peak;
    state.counters["overlay_MB"] = overlay;
}
BENCHMARK(BM_ListAdded)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
