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
#include "filters/flate.h"
#include "lurra/syntax/object/literal_memo.h"
#include "lurra/syntax/pdf.h"
#include "sweep/walk.h"
#include "testing/corpus.h"

namespace {

using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

constexpr int kPages = 5000;
constexpr int kPerObjStm = 100;

void put_u32(std::string& s, std::uint64_t v, int width) {
    for (int k = width - 1; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
}

// The same file as bench/cos_open: catalog 1, page tree 2, pages 3.. in
// object streams, contents as plain Flate streams, one Flate
// cross-reference stream.
std::string paged_file() {
    std::string s = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    const std::uint32_t first_page = 3, first_content = first_page + kPages;
    const std::uint32_t first_objstm = first_content + kPages;
    const std::uint32_t objstms = (kPages + 2 + kPerObjStm - 1) / kPerObjStm;
    const std::uint32_t xref_num = first_objstm + objstms;
    std::vector<std::tuple<int, std::uint64_t, int>> rows(xref_num + 1, {0, 0, 0});
    rows[0] = {0, 0, 65535};
    std::vector<std::pair<std::uint32_t, std::string>> members;
    members.push_back({1, "<< /Type /Catalog /Pages 2 0 R >>"});
    std::string kids;
    for (int i = 0; i < kPages; ++i) kids += fmt::format("{} 0 R ", first_page + i);
    members.push_back({2, fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", kPages, kids)});
    for (int i = 0; i < kPages; ++i)
        members.push_back({first_page + i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                                       "/Contents {} 0 R /Resources << >> >>",
                                                       first_content + i)});
    for (int i = 0; i < kPages; ++i) {
        std::string text = fmt::format("BT /F1 12 Tf 72 720 Td (Page {}) Tj ET 0 0 m 100 100 l S", i + 1);
        auto z = dovel_filters::flate::encode(std::vector<std::uint8_t>(text.begin(), text.end()));
        rows[first_content + i] = {1, s.size(), 0};
        s += fmt::format("{} 0 obj\n<< /Length {} /Filter /FlateDecode >>\nstream\n", first_content + i, z.size());
        s.append(z.begin(), z.end());
        s += "\nendstream\nendobj\n";
    }
    for (std::uint32_t k = 0; k < objstms; ++k) {
        std::string head, body;
        std::size_t from = k * kPerObjStm, to = std::min<std::size_t>(from + kPerObjStm, members.size());
        for (std::size_t i = from; i < to; ++i) {
            head += fmt::format("{} {} ", members[i].first, body.size());
            body += members[i].second + "\n";
            rows[members[i].first] = {2, first_objstm + k, static_cast<int>(i - from)};
        }
        std::string data = head + body;
        auto z = dovel_filters::flate::encode(std::vector<std::uint8_t>(data.begin(), data.end()));
        rows[first_objstm + k] = {1, s.size(), 0};
        s += fmt::format("{} 0 obj\n<< /Type /ObjStm /N {} /First {} /Length {} /Filter /FlateDecode >>\nstream\n",
                         first_objstm + k, to - from, head.size(), z.size());
        s.append(z.begin(), z.end());
        s += "\nendstream\nendobj\n";
    }
    rows[xref_num] = {1, s.size(), 0};
    std::string data;
    for (auto [t, f2, f3] : rows) {
        data += static_cast<char>(t);
        put_u32(data, f2, 4);
        put_u32(data, static_cast<std::uint64_t>(f3), 2);
    }
    auto z = dovel_filters::flate::encode(std::vector<std::uint8_t>(data.begin(), data.end()));
    std::uint64_t at = s.size();
    s += fmt::format("{} 0 obj\n<< /Type /XRef /W [1 4 2] /Size {} /Root 1 0 R /Filter /FlateDecode /Length {} "
                     ">>\nstream\n",
                     xref_num, xref_num + 1, z.size());
    s.append(z.begin(), z.end());
    s += fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", at);
    return s;
}

// About 50 MB of objects with a damaged startxref (as bench/cos_open), the
// page tree with one page so that the open succeeds.
std::string headers_only_file() {
    std::string s =
        "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
    const std::string filler(160, 'x');
    for (std::uint32_t n = 3; s.size() < 50u * 1024 * 1024; ++n)
        s += fmt::format("{} 0 obj\n<< /Type /Thing /Name ({}) /Next {} 0 R >>\nendobj\n", n, filler, n + 1);
    s += "trailer\n<< /Root 1 0 R >>\nstartxref\n999999999999\n%%EOF\n";
    return s;
}

Buffer as_buffer(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

const Buffer& paged() {
    static const Buffer b = as_buffer(paged_file());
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
    static const Buffer b = as_buffer(headers_only_file());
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
