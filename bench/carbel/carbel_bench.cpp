// Loading whole files with the inspection reader: bench/cos_open's generated
// 5,000-page file (object streams, a cross-reference stream) on 1, 2, 4 and 8
// threads, beside the COS store's open-and-load-all and qpdf --check on the
// same file; a 200,000-object file on 1 and 4 threads; the rebuild of a file
// without cross-reference data, and of a file whose candidate trailers leave
// strings open (1 MB and 10 MB); a file of 4,000 streams of 4 KB loaded from
// a plain byte range (its stream data copied) and from the shared bytes (its
// stream data ranges of them). Loads are from the shared bytes where not
// said otherwise, as the document summary loads files. "peak_MB" is the highest peak resident size
// of one load (the high-water mark is reset before each load, after freed
// memory went back to the system, so making the file and the heap the
// previous load left do not count; the file itself stays resident and
// counts), "peak_per_file" that peak over the file's size, and
// "first_peak_per_file" the same for the process's first load only: with
// several threads, glibc's per-thread arenas keep some of what earlier loads
// freed, so later loads in one process may peak higher. "start_per_file" is
// the highest resident size a load starts from (the previous document freed,
// the heap trimmed) over the file's size: malloc_trim consolidates the
// per-thread arenas' free memory into their top chunks and gives back only
// the main arena's top, so what a worker's arena held stays resident, up to
// the dynamic trim threshold (twice the largest freed mapped block). Run one benchmark
// per process to read them (what earlier ones leave resident counts too).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <tbb/global_control.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "carbel/reader.h"
#include "cos/document/open.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

// 200,000 small objects in a classic table.
std::string many_objects_file() {
    constexpr std::uint32_t kObjects = 200000;
    std::string s = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    std::vector<std::size_t> at(kObjects + 1);
    at[1] = 9;
    for (std::uint32_t n = 2; n <= kObjects; ++n) {
        at[n] = s.size();
        s += fmt::format("{} 0 obj\n<< /N {} /Name (object {}) /A [1 2 3 4.5 /X] /Next {} 0 R >>\nendobj\n", n, n, n, n + 1);
    }
    const std::size_t x = s.size();
    s += fmt::format("xref\n0 {}\n0000000000 65535 f \n", kObjects + 1);
    for (std::uint32_t n = 1; n <= kObjects; ++n) s += fmt::format("{:010} 00000 n \n", at[n]);
    s += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", kObjects + 1, x);
    return s;
}

// 4,000 streams of 4 KB each in a classic table.
std::string many_streams_file() {
    constexpr std::uint32_t kStreams = 4000;
    const std::string data(4096, 'q');
    std::string s = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    std::vector<std::size_t> at(kStreams + 2);
    at[1] = 9;
    for (std::uint32_t n = 2; n <= kStreams + 1; ++n) {
        at[n] = s.size();
        s += fmt::format("{} 0 obj\n<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", n, data.size(), data);
    }
    const std::size_t x = s.size();
    s += fmt::format("xref\n0 {}\n0000000000 65535 f \n", kStreams + 2);
    for (std::uint32_t n = 1; n <= kStreams + 1; ++n) s += fmt::format("{:010} 00000 n \n", at[n]);
    s += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", kStreams + 2, x);
    return s;
}

// A file without cross-reference data whose objects are 80 KB cross-
// reference dictionaries, each leaving a string open, after a trailer that
// names the catalog: the repair examines every one of them as a trailer.
std::string open_strings_file(std::size_t size) {
    std::string s = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n"
                    "<< /Type /Pages /Kids [] /Count 0 >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n";
    const std::string filler(80 * 1024, 'x');
    for (std::uint32_t n = 3; s.size() < size; ++n)
        s += fmt::format("{} 0 obj\n<< /Type /XRef /Root 1 0 R /S ({}\n", n, filler);
    s += "startxref\n999999999999\n%%EOF\n";
    return s;
}

using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

Buffer buffer_of(std::string s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

const Buffer& paged() {
    static const Buffer b = buffer_of(dovel_testing::paged_file());
    return b;
}

void load_with(benchmark::State& state, const Buffer& file) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
    std::size_t objects = 0;
    const double before = dovel_testing::status_mib("VmRSS:");
    double loaded = 0;  // resident size with the last loaded document
    double peak = 0;    // the highest peak of one load
    double start = 0;   // the highest resident size a load starts from
    // The peak of the process's first load (its heap still fresh; the
    // framework may run this function more than once).
    static double first = 0;
    for (auto _ : state) {
        // Each load starts from the heap the previous one gave back.
        state.PauseTiming();
        malloc_trim(0);
        dovel_testing::reset_peak_resident();
        start = std::max(start, dovel_testing::status_mib("VmRSS:"));
        state.ResumeTiming();
        {
            carbel::reader::ReadOptions o;
            o.decode_limit = carbel::reader::kInspectionDecodeLimit;
            auto doc = carbel::document::Document::load_mem_with_options(file, o);
            if (!doc) state.SkipWithError(doc.error().message().c_str());
            else objects = doc->objects.size();
            loaded = dovel_testing::status_mib("VmRSS:");
            benchmark::DoNotOptimize(doc);
        }
        if (first == 0) first = dovel_testing::status_mib("VmHWM:");
        peak = std::max(peak, dovel_testing::status_mib("VmHWM:"));
    }
    state.counters["objects"] = static_cast<double>(objects);
    state.counters["file_MB"] = static_cast<double>(file->size()) / 1e6;
    state.counters["peak_MB"] = peak;
    state.counters["rss_before_MB"] = before;
    state.counters["loaded_MB"] = loaded;
    state.counters["peak_per_file"] = peak * 1048576.0 / static_cast<double>(file->size());
    state.counters["first_peak_per_file"] = first * 1048576.0 / static_cast<double>(file->size());
    state.counters["start_per_file"] = start * 1048576.0 / static_cast<double>(file->size());
}

void BM_CarbelLoadPaged(benchmark::State& state) { load_with(state, paged()); }
BENCHMARK(BM_CarbelLoadPaged)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CarbelLoad200k(benchmark::State& state) {
    static const Buffer file = buffer_of(many_objects_file());
    load_with(state, file);
}
BENCHMARK(BM_CarbelLoad200k)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CarbelRepairFiftyMegabytes(benchmark::State& state) {
    static const Buffer file = buffer_of(dovel_testing::headers_only_file());
    load_with(state, file);
}
BENCHMARK(BM_CarbelRepairFiftyMegabytes)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Repair of open_strings_file at 1 MB and 10 MB (one thread): the time
// should grow with the size, not with its square.
void BM_CarbelRepairOpenStrings(benchmark::State& state) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    const Buffer file = buffer_of(open_strings_file(static_cast<std::size_t>(state.range(0)) << 20));
    for (auto _ : state) {
        carbel::reader::ReadOptions o;
        o.decode_limit = carbel::reader::kInspectionDecodeLimit;
        auto doc = carbel::document::Document::load_mem_with_options(file, o);
        if (!doc) state.SkipWithError(doc.error().message().c_str());
        benchmark::DoNotOptimize(doc);
    }
    state.counters["file_MB"] = static_cast<double>(file->size()) / 1e6;
}
BENCHMARK(BM_CarbelRepairOpenStrings)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// 16 MB of stream data, one thread: Arg(0) loads from a byte range (each
// stream's data copied), Arg(1) from the shared bytes (none copied).
void BM_CarbelLoadStreamData(benchmark::State& state) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    static const Buffer file = buffer_of(many_streams_file());
    const bool shared = state.range(0) != 0;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        dovel_testing::reset_peak_resident();
        state.ResumeTiming();
        {
            carbel::reader::ReadOptions o;
            o.decode_limit = carbel::reader::kInspectionDecodeLimit;
            auto doc = shared ? carbel::document::Document::load_mem_with_options(file, o)
                              : carbel::document::Document::load_mem_with_options(std::span(*file), o);
            if (!doc) state.SkipWithError(doc.error().message().c_str());
            benchmark::DoNotOptimize(doc);
        }
        peak = std::max(peak, dovel_testing::status_mib("VmHWM:"));
    }
    state.counters["file_MB"] = static_cast<double>(file->size()) / 1e6;
    state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_CarbelLoadStreamData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The COS store opening the same file and loading every object (one thread).
void BM_CosOpenAndLoadEveryObject(benchmark::State& state) {
    const auto cos = std::make_shared<const std::vector<std::uint8_t>>(*paged());
    for (auto _ : state) {
        auto doc = dovel_cos::document::Document::open(cos);
        if (!doc) state.SkipWithError(doc.error().message().c_str());
        auto walk = dovel_cos::document::scan_objects_checked(*doc);
        std::size_t loaded = 0;
        while (auto item = walk.next_result()) loaded += item->result.has_value();
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_CosOpenAndLoadEveryObject)->Unit(benchmark::kMillisecond);

// qpdf --check on the same file, for comparison (skipped without qpdf).
void BM_QpdfCheck(benchmark::State& state) {
    dovel_testing::TempDir dir;
    const auto file = dir / "in.pdf";
    if (!dovel_testing::write_file(file, paged()->data(), paged()->size())) {
        state.SkipWithError("temporary file not written");
        return;
    }
    for (auto _ : state) {
        if (dovel_testing::run_tool({"qpdf", "--check", file.string()}).exit_code != 0) {
            state.SkipWithError("qpdf --check unavailable or failed");
            break;
        }
    }
}
BENCHMARK(BM_QpdfCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
