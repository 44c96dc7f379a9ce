// Opening for rendering: a generated 5,000-page file with object streams and
// a cross-reference stream opened to its page count, beside the COS store's
// open and page walk and beside pdfinfo on the same file; the repair scan of
// a 50 MB file without cross-reference data; peak memory of one open with
// each reader, measured in a child process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cos/document/open.h"
#include "lurra/syntax/object/literal_memo.h"
#include "lurra/syntax/object/skip_memo.h"
#include "lurra/syntax/pdf.h"
#include "sweep/walk.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

constexpr int kPages = 5000;

Buffer as_buffer(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

const Buffer& paged() {
    static const Buffer b = as_buffer(dovel_testing::paged_file(kPages));
    return b;
}

std::size_t render_open_pages(const Buffer& file) {
    auto pdf = lurra_syntax::pdf::Pdf::new_with_password(file, {});
    return pdf ? (*pdf)->pages.len() : 0;
}

std::size_t cos_open_pages(const Buffer& file) {
    auto doc = dovel_cos::document::Document::open(file);
    return doc ? dovel_sweep::page_count(*doc) : 0;
}

void BM_RenderOpenToPageCount(benchmark::State& state) {
    std::size_t pages = 0;
    for (auto _ : state) benchmark::DoNotOptimize(pages = render_open_pages(paged()));
    if (pages != kPages) state.SkipWithError("wrong page count");
    state.counters["file_MB"] = static_cast<double>(paged()->size()) / 1e6;
}
BENCHMARK(BM_RenderOpenToPageCount)->Unit(benchmark::kMillisecond);

void BM_CosOpenAndPageWalk(benchmark::State& state) {
    std::size_t pages = 0;
    for (auto _ : state) benchmark::DoNotOptimize(pages = cos_open_pages(paged()));
    if (pages != kPages) state.SkipWithError("wrong page count");
}
BENCHMARK(BM_CosOpenAndPageWalk)->Unit(benchmark::kMillisecond);

// pdfinfo on the same file (skipped without it).
void BM_Pdfinfo(benchmark::State& state) {
    dovel_testing::TempDir dir;
    const auto file = dir / "in.pdf";
    if (!dovel_testing::write_file(file, paged()->data(), paged()->size())) {
        state.SkipWithError("temporary file not written");
        return;
    }
    for (auto _ : state) {
        if (dovel_testing::run_tool({"pdfinfo", file.string()}).exit_code != 0) {
            state.SkipWithError("pdfinfo unavailable or failed");
            break;
        }
    }
}
BENCHMARK(BM_Pdfinfo)->Unit(benchmark::kMillisecond);

const Buffer& fifty() {
    static const Buffer b = as_buffer(dovel_testing::headers_only_file(true));
    return b;
}

void BM_RepairScanFiftyMegabytes(benchmark::State& state) {
    fifty();
    for (auto _ : state) {
        auto scan = lurra_syntax::xref::fallback_xref_map_inner(fifty(), lurra_syntax::reader::ReaderContext::detached(),
                                                                true, {});
        if (!scan.trailer) state.SkipWithError("no trailer found");
        benchmark::DoNotOptimize(scan);
    }
    state.counters["file_MB"] = static_cast<double>(fifty()->size()) / 1e6;
}
BENCHMARK(BM_RepairScanFiftyMegabytes)->Unit(benchmark::kMillisecond);

// The repair scan over 2 MB of streams whose bytes look compressed: long
// words between white space, digits everywhere.
void BM_RepairScanCompressedStreams(benchmark::State& state) {
    static const Buffer file = as_buffer(dovel_testing::damaged_streams_file());
    for (auto _ : state) {
        auto scan = lurra_syntax::xref::fallback_xref_map_inner(file, lurra_syntax::reader::ReaderContext::detached(),
                                                                true, {});
        if (!scan.trailer) state.SkipWithError("no trailer found");
        benchmark::DoNotOptimize(scan);
    }
    state.counters["file_MB"] = static_cast<double>(file->size()) / 1e6;
}
BENCHMARK(BM_RepairScanCompressedStreams)->Unit(benchmark::kMillisecond);

// Object headers each opening a literal string that never closes, 80 KB
// apart, in a file of the argument's size (1 MB and 10 MB): every header's
// check of its string used to read on to the end of the data or 128 headers
// on. Counter: string_MB, the bytes the scan read to learn where strings end.
Buffer unterminated_strings(std::size_t size) {
    const std::string filler(80'000, 'x');
    std::string text = "%PDF-1.7\n";
    for (int k = 0; text.size() < size; ++k) text += std::to_string(k + 1) + " 0 obj (" + filler + "\n";
    return as_buffer(text);
}

void BM_RepairScanUnterminatedStrings(benchmark::State& state) {
    const Buffer file = unterminated_strings(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(lurra_syntax::xref::fallback_xref_map_inner(
            file, lurra_syntax::reader::ReaderContext::detached(), true, {}));
    state.counters["file_MB"] = static_cast<double>(file->size()) / 1e6;
    state.counters["string_MB"] = static_cast<double>(lurra_syntax::xref::LAST_SCAN_STRING_BYTES) / 1e6;
}
BENCHMARK(BM_RepairScanUnterminatedStrings)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// About 10 MB of objects without cross-reference data, each a dictionary
// whose values are arrays and dictionaries (an annotation's rectangle,
// border style and kids): the scan checks each body at its header, then
// steps over the same dictionary key by key. Counter: reused, the skips of
// values it took from the first walk (0 where each was done twice).
Buffer object_values() {
    std::string text = "%PDF-1.4\n";
    for (int k = 1; text.size() < 10'000'000; ++k)
        text += fmt::format("{} 0 obj\n<</Type /Annot /Subtype /Link /Rect [72 {} 200 {}] /Border [0 0 0] "
                            "/BS <</W 0 /S /S>> /Dest [{} 0 R /XYZ 0 792 null] /Kids [1 0 R 2 0 R]>>\nendobj\n",
                            k, k % 700, k % 700 + 15, k % 500 + 1);
    text += "trailer <</Root 1 0 R>>\n";
    return as_buffer(text);
}

void BM_RepairScanObjectValues(benchmark::State& state) {
    static const Buffer file = object_values();
    for (auto _ : state)
        benchmark::DoNotOptimize(lurra_syntax::xref::fallback_xref_map_inner(
            file, lurra_syntax::reader::ReaderContext::detached(), true, {}));
    state.counters["file_MB"] = static_cast<double>(file->size()) / 1e6;
    state.counters["reused"] = static_cast<double>(lurra_syntax::xref::LAST_SCAN_SKIPS_REUSED);
}
BENCHMARK(BM_RepairScanObjectValues)->Unit(benchmark::kMillisecond);

void BM_RenderOpenFiftyMegabytes(benchmark::State& state) {
    fifty();
    for (auto _ : state) benchmark::DoNotOptimize(render_open_pages(fifty()));
}
BENCHMARK(BM_RenderOpenFiftyMegabytes)->Unit(benchmark::kMillisecond);

// The growth of the peak resident size (KiB) of a child that opens the
// file once with `open`.
long peak_growth_kib(std::size_t (*open)(const Buffer&), const Buffer& file) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        benchmark::DoNotOptimize(open(file));
        getrusage(RUSAGE_SELF, &after);
        const long growth = after.ru_maxrss - before.ru_maxrss;
        if (write(fds[1], &growth, sizeof growth) != sizeof growth) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    long growth = -1;
    if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return growth;
}

void BM_PeakMemoryAtOpen(benchmark::State& state) {
    const Buffer& file = state.range(0) == 0 ? paged() : fifty();
    long render = 0, cos = 0;
    for (auto _ : state) {
        render = peak_growth_kib(render_open_pages, file);
        cos = peak_growth_kib(cos_open_pages, file);
    }
    state.counters["render_KiB"] = static_cast<double>(render);
    state.counters["cos_KiB"] = static_cast<double>(cos);
}
BENCHMARK(BM_PeakMemoryAtOpen)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
