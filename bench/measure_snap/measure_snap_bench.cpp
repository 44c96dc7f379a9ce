// Page geometry for snapping: the geometry of every page of the large and
// graphics files (opening included; processor time in this process) beside
// `mutool trace` of the same files in the same run, with the peak resident
// memory a page's collection added against its decoded content; a generated
// page of 10 times the segments of another; and one snap query on a built
// geometry against building it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "measure/snap.h"
#include "model/document_source.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;

// Returns null when the file can't be read, and the caller then passes over that file. The bytes
// are moved into the shared buffer rather than copied.
std::shared_ptr<const std::vector<std::uint8_t>> load(const std::filesystem::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

// The decoded size of a page's own content streams, in MiB.
double decoded_mib(const Document& doc, const dovel_cos::object::Dict& page) {
    const auto* contents = page.get("Contents");
    if (!contents) return 0;
    dovel_cos::budget::DecodeBudget budget(dovel_cos::budget::kUnbounded, 0);
    double bytes = 0;
    // A stream that fails to decode adds nothing to the sum; the others still count. A page
    // without Contents has already returned 0.
    for (const auto& r : budget.decode_contents(doc, *contents))
        if (r) bytes += static_cast<double>(r->size());
    return bytes / 1048576.0;
}

void BM_CorpusPages(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    if (!dovel_testing::have_tool("mutool")) {
        state.SkipWithError("mutool not found");
        return;
    }
    std::vector<std::filesystem::path> files;
    for (const char* category : {"large", "graphics"})
        for (auto& p : dovel_testing::corpus_pdfs(category)) files.push_back(std::move(p));
    double ours = 0, peer = 0, worst_file = 0, worst_memory = 0, peak = 0;
    std::size_t pages = 0, segments = 0;
    for (auto _ : state) {
        // The totals start again with each pass, so the counters set after the loop describe the
        // last pass alone.
        ours = peer = worst_file = worst_memory = peak = 0;
        pages = segments = 0;
        for (const auto& path : files) {
            const auto buffer = load(path);
            if (!buffer) continue;
            // The clock starts after the file has been read into memory but before it is opened,
            // so opening and listing the pages are charged to our side and the disk read is not.
            const double t0 = dovel_testing::process_cpu_seconds();
            std::vector<std::pair<double, double>> memory;  // (added MiB, decoded MiB) per page
            {
                auto doc = Document::open(buffer);
                if (!doc) continue;
                const auto list = dovel_model::pages(*doc);
                for (std::size_t i = 0; i < list.size(); ++i) {
                    // The order matters: note the current resident size, reset the recorded peak,
                    // collect the geometry, then read the peak. Without the reset the peak could
                    // still be that of an earlier page. With a base of 300 MiB and a peak of 380
                    // MiB, the page added 80.
                    const double base = dovel_testing::status_mib("VmRSS:");
                    dovel_testing::reset_peak_resident();
                    auto g = dovel_measure::snap::geometry(*doc, i);
                    const double added = dovel_testing::status_mib("VmHWM:") - base;
                    if (g) segments += g->segments.size();
                    // An entry is added even when no geometry came back, so memory[i] always
                    // belongs to list[i]. The decoded size stays 0 until the clock has been read.
                    memory.emplace_back(added, 0);
                }
                pages += list.size();
                const double t1 = dovel_testing::process_cpu_seconds();
                ours += t1 - t0;
                // Done after t1, so that decoding the contents just to learn their size is not
                // charged to our time.
                for (std::size_t i = 0; i < list.size(); ++i) memory[i].second = decoded_mib(*doc, list[i].dict);
                const double mine = t1 - t0;
                const auto run = dovel_testing::run_measured({"mutool", "trace", path.string()});
                peer += run.cpu_seconds;
                // The guard avoids dividing by zero when the peer's processor time is too small to
                // register. Such a file still counts in the totals.
                if (run.cpu_seconds > 0) worst_file = std::max(worst_file, mine / run.cpu_seconds);
            }
            for (const auto& [added, decoded] : memory) {
                peak = std::max(peak, added);
                // An example: 80 MiB added for 10 MiB of decoded content gives 80 / (2 * 10 + 64),
                // about 0.95, which is within the bound. The constant 64 keeps the divisor above
                // zero for pages with no content.
                worst_memory = std::max(worst_memory, added / (2 * decoded + 64));
            }
        }
        // With manual timing this value is what the library reports, so the mutool runs and the
        // size decoding stay out of the row's time.
        state.SetIterationTime(ours);
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["worst_file_ratio"] = worst_file;
    state.counters["peak_added_MB"] = peak;
    // Peak added over twice the page's decoded content plus 64 MiB (at most 1).
    state.counters["worst_memory_bound"] = worst_memory;
}
BENCHMARK(BM_CorpusPages)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A page of `lines` short strokes and as many filled triangles, spread over
// a 600 x 800 area.
Document generated_page(int lines) {
    std::string content;
    content.reserve(static_cast<std::size_t>(lines) * 48);
    unsigned seed = 1;
    // A linear congruential generator relying on unsigned wraparound. The fixed seed gives the
    // same page in every run, and the shift drops the low bits, which vary least in such
    // generators.
    const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int i = 0; i < lines; ++i) {
        const unsigned x = next() % 600, y = next() % 800;
        // For x = 254 and y = 100 this strokes (254, 100) to (257, 101), then fills the triangle
        // (254, 100), (256, 100), (254, 102). Its third side is not written, because a fill closes
        // an open path by itself.
        content += fmt::format("{} {} m {} {} l S {} {} m {} {} l {} {} l f\n", x, y, x + 3, y + 1, x, y, x + 2, y,
                               x, y + 2);
    }
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
    b.stream(4, "", content);
    const std::string text = b.build();
    return *Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
}

void BM_GeneratedPage(benchmark::State& state) {
    const Document doc = generated_page(static_cast<int>(state.range(0)));
    std::size_t segments = 0;
    for (auto _ : state) {
        auto g = dovel_measure::snap::geometry(doc, 0);
        segments = g->segments.size();
        benchmark::DoNotOptimize(g);
    }
    state.counters["segments"] = static_cast<double>(segments);
}
// Ten times the lines gives ten times the drawing, so collection that grows linearly should take
// about ten times as long.
BENCHMARK(BM_GeneratedPage)->Arg(40000)->Arg(400000)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_SnapQuery(benchmark::State& state) {
    const Document doc = generated_page(400000);
    // Built once, outside the timed loop. The cost of building it is what BM_GeneratedPage reports
    // for 400,000 lines.
    const auto g = *dovel_measure::snap::geometry(doc, 0);
    unsigned seed = 3;
    // The shift leaves 24 bits, and dividing by 2^24 = 16777216 maps them to at least 0 and below
    // 1. Scaled by 600 and 800, the query points cover the same area as the drawing.
    const auto next = [&] { return static_cast<double>((seed = seed * 1103515245u + 12345u) >> 8) / 16777216.0; };
    for (auto _ : state) {
        const dovel_measure::Point at{next() * 600, next() * 800};
        // Both queries run at the same point with the same 6, so the reported time is for the
        // pair.
        benchmark::DoNotOptimize(g.intersection_limited(at, 6));
        benchmark::DoNotOptimize(g.snap(at, 6, {}));
    }
    state.counters["segments"] = static_cast<double>(g.segments.size());
}
BENCHMARK(BM_SnapQuery)->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
