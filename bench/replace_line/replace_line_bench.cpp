// Replacing line 1 of a page in place, reading the page for editing
// included, on every page of each long corpus document (large/), against
// `pdftotext -f N -l N -bbox FILE /dev/null` for the same page in the same
// run: the medians over the pages of our processor time per page (in this
// process, on a fresh copy of the opened document) and of the peer's (a
// process per page), and their ratio. Peak memory: the page of each file
// with the most decoded content replaced in a fresh child process of this
// program, against that content × 4 + 32 MiB. A second benchmark replaces a
// line of generated pages of 1× and 10× the content.
//
// Counters: pages, ours_ms, peer_ms, ratio (median ours / median peer),
// peak_MiB, budget_MiB; for generated pages ms and the 10× / 1× ratio.
// Needs the corpus (../shared/corpus) and pdftotext for the first benchmark.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "edit/text/rewrite.h"
#include "model/pages.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/word_order.h"

namespace {

namespace fs = std::filesystem;
using dovel_cos::document::Document;

constexpr const char* kChildFlag = "--replace-line-of";
constexpr const char* kText = "Replaced text";

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::optional<Document> open_bytes(std::vector<std::uint8_t> bytes) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

std::optional<Document> open(const fs::path& file) {
    auto bytes = dovel_testing::read_file(file);
    if (!bytes) return std::nullopt;
    return open_bytes(std::move(*bytes));
}

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

// The decoded size of a page's content.
std::uint64_t content_size(const Document& doc, std::uint64_t page) {
    auto p = dovel_edit::text::lines::page_dict(doc, page);
    if (!p) return 0;
    auto streams = dovel_edit::text::lines::content_streams(doc, p->dict);
    std::uint64_t n = 0;
    if (streams)
        for (const auto& s : *streams) n += s.data.size();
    return n;
}

// The child's work: open the file and replace line 1 of one page.
int replace_in_child(const char* file, const char* page) {
    auto doc = open(file);
    if (!doc) return 2;
    auto r = dovel_edit::text::rewrite::replace_line(*doc, std::strtoull(page, nullptr, 10), 0, kText);
    return r ? 0 : 1;
}

void BM_ReplaceLineVsPdftotext(benchmark::State& state, const fs::path& file) {
    auto doc = open(file);
    if (!doc) {
        state.SkipWithError("the file does not open");
        return;
    }
    std::vector<double> ours, peer;
    std::uint64_t biggest_page = 0, biggest = 0;
    for (auto _ : state) {
        ours.clear();
        peer.clear();
        for (std::uint64_t p = 0; dovel_edit::text::lines::page_dict(*doc, p); ++p) {
            Document copy = doc->clone();
            const double t0 = cpu_now();
            auto r = dovel_edit::text::rewrite::replace_line(copy, p, 0, kText);
            const double t1 = cpu_now();
            benchmark::DoNotOptimize(r);
            ours.push_back(t1 - t0);
            const std::string n = std::to_string(p + 1);
            peer.push_back(dovel_testing::run_measured({"pdftotext", "-f", n, "-l", n, "-bbox", file.string(), "/dev/null"}).cpu_seconds);
            if (const auto size = content_size(*doc, p); size > biggest) biggest = size, biggest_page = p;
        }
        state.SetIterationTime(std::accumulate(ours.begin(), ours.end(), 0.0));
    }
    const double o = dovel_testing::median_of(ours), q = dovel_testing::median_of(peer);
    const auto child = dovel_testing::run_measured({self(), kChildFlag, file.string(), std::to_string(biggest_page)});
    state.counters["pages"] = static_cast<double>(ours.size());
    state.counters["ours_ms"] = o * 1000;
    state.counters["peer_ms"] = q * 1000;
    state.counters["ratio"] = q > 0 ? o / q : 0;
    state.counters["peak_MiB"] = child.peak_mib;
    state.counters["budget_MiB"] = static_cast<double>(biggest) * 4 / 1048576 + 32;
}

// A page of `rows` lines of text in one font.
Document generated(int rows) {
    std::string content = "BT /F1 9 Tf 11 TL 20 780 Td\n";
    for (int i = 0; i < rows; ++i) content += "(Line " + std::to_string(i) + " of generated text for the page) '\n";
    content += "ET\n";
    dovel_testing::PdfBuilder b;
    b.object(1, "<</Type /Catalog /Pages 2 0 R>>")
        .object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>")
        .object(3, "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources <</Font <</F1 5 0 R>>>>>>")
        .stream(4, "", content)
        .object(5, "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding>>");
    const std::string pdf = b.build();
    return *open_bytes(std::vector<std::uint8_t>(pdf.begin(), pdf.end()));
}

double g_one_times = 0;

void BM_GeneratedPage(benchmark::State& state) {
    const int scale = static_cast<int>(state.range(0));
    const Document doc = generated(70 * scale);
    double seconds = 0;
    for (auto _ : state) {
        Document copy = doc.clone();
        const double t0 = cpu_now();
        auto r = dovel_edit::text::rewrite::replace_line(copy, 0, 0, kText);
        seconds = cpu_now() - t0;
        if (!r) state.SkipWithError("the replacement was refused");
        state.SetIterationTime(seconds);
    }
    state.counters["ms"] = seconds * 1000;
    if (scale == 1) g_one_times = seconds;
    if (scale == 10 && g_one_times > 0) state.counters["ratio_to_1x"] = seconds / g_one_times;
}
BENCHMARK(BM_GeneratedPage)->Arg(1)->Arg(10)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == kChildFlag) return replace_in_child(argv[2], argv[3]);
    if (dovel_testing::corpus_available() && dovel_testing::have_tool("pdftotext"))
        for (const fs::path& f : dovel_testing::corpus_pdfs("large"))
            benchmark::RegisterBenchmark(("BM_ReplaceLineVsPdftotext/" + f.filename().string()).c_str(),
                                         BM_ReplaceLineVsPdftotext, f)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
