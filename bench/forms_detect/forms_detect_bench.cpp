// Field detection's speed.
//
//   BM_PageShapes: `content_shapes` over about 4 MB of drawn form content
//     (outlined boxes, comb rows, rules, text); counter "MB/s" (goal at
//     least 50).
//   BM_Detect/400, BM_Detect/4000: the candidate stage on a page of that
//     many boxes and as many rules (with words beside them); the goal is
//     the two per-shape times within 12x of each other (counter
//     "us_per_shape").
//   BM_DrawnForm100Pages: a 100-page drawn form detected whole by the
//     session (processor time of this thread) against `pdftotext
//     -bbox-layout` on the same file (processor time of the child);
//     counters "ms", "pdftotext_ms" and "ratio" (goal at most 1.0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/session.h"
#include "forms/detect/detect.h"
#include "forms/detect/page_shapes.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

namespace detect = dovel_forms::detect;

double detect_thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double detect_median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One page of a drawn form: labels, rules, a comb row, check squares and
// boxes, `rows` times down the page.
std::string form_page(int rows) {
    std::string c;
    for (int r = 0; r < rows; ++r) {
        const int y = 760 - (r % 24) * 30;
        const std::string ys = std::to_string(y);
        c += "BT /F 9 Tf 40 " + ys + " Td (Field " + std::to_string(r) + ":) Tj ET\n";
        c += "q 0.5 w 100 " + ys + " m 250 " + ys + " l S Q\n";
        for (int k = 0; k < 6; ++k) c += std::to_string(270 + 12 * k) + " " + ys + " 12 14 re\n";
        c += "S 360 " + ys + " 10 10 re S\n";
        c += "380 " + std::to_string(y - 2) + " m 560 " + std::to_string(y - 2) + " l 560 " +
             std::to_string(y + 16) + " l 380 " + std::to_string(y + 16) + " l h S\n";
    }
    return c;
}

void BM_PageShapes(benchmark::State& state) {
    std::string content;
    while (content.size() < 4'000'000) content += form_page(24);
    detect::Shapes s;
    for (auto _ : state) {
        s = detect::content_shapes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(content.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.counters["boxes"] = double(s.boxes.size());
    state.counters["rules"] = double(s.rules.size());
}

void BM_Detect(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    detect::Shapes shapes;
    std::vector<detect::Word> words;
    // A grid of rows 20 points apart over a large page: every row has a
    // label, a check square, a comb cell pair, a text box and a rule.
    for (int i = 0; i < n; ++i) {
        const double x = (i % 10) * 300.0, y = (i / 10) * 20.0;
        switch (i % 4) {
            case 0: shapes.boxes.push_back({x + 60, y, x + 70, y + 10}); break;
            case 1: shapes.boxes.push_back({x + 60, y, x + 72, y + 14}); break;
            case 2: shapes.boxes.push_back({x + 60, y, x + 180, y + 16}); break;
            default: shapes.boxes.push_back({x + 200, y, x + 212, y + 14}); break;
        }
        shapes.rules.push_back({x + 190, y + 2, x + 290, y + 2});
        words.push_back({"Label" + std::to_string(i), {x + 5, y + 2, x + 50, y + 11}});
    }
    std::vector<detect::Candidate> found;
    for (auto _ : state) {
        found = detect::detect(words, shapes, {}, {});
        benchmark::DoNotOptimize(found);
    }
    state.counters["candidates"] = double(found.size());
    state.counters["us_per_shape"] =
        benchmark::Counter(1e6 / (2.0 * n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DrawnForm100Pages(benchmark::State& state) {
    if (!dovel_testing::have_tool("pdftotext")) {
        state.SkipWithError("needs pdftotext");
        return;
    }
    const std::vector<std::string> pages(100, form_page(24));
    const std::string pdf = dovel_testing::PdfBuilder::helvetica_pages(pages).build();
    dovel_testing::TempDir dir;
    const auto file = dir / "form.pdf";
    dovel_testing::write_file(file, pdf.data(), pdf.size());
    const std::vector<std::string> peer_argv = {"pdftotext", "-q", "-bbox-layout", file.string(),
                                                (dir / "out.html").string()};
    std::vector<double> ours, peer;
    std::size_t found = 0;
    for (auto _ : state) {
        peer.push_back(dovel_testing::run_measured(peer_argv).cpu_seconds);
        const double t0 = detect_thread_seconds();
        dovel_engine::session::Session s;
        auto id = s.open("form.pdf", std::nullopt,
                         std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()), std::nullopt);
        if (!id) {
            state.SkipWithError("the form does not open");
            return;
        }
        found = s.detect_fields(*id, {}).size();
        ours.push_back(detect_thread_seconds() - t0);
    }
    const double ms = detect_median(ours) * 1000, peer_ms = detect_median(peer) * 1000;
    state.counters["ms"] = ms;
    state.counters["pdftotext_ms"] = peer_ms;
    state.counters["ratio"] = peer_ms > 0 ? ms / peer_ms : 0;
    state.counters["fields"] = double(found);
}

}  // namespace

BENCHMARK(BM_PageShapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Detect)->Arg(400)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawnForm100Pages)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
