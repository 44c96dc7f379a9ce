// The text tools on a page holding one large added text box against the
// same lines drawn as a plain page (a Helvetica of its own object, one
// "Tm ... Tj" per line): `text_lines`, then `text_replace` of every "1",
// through the tools as MCP clients call them, processor time of one run.
//
// Counters: lines, box_lines_ms, plain_lines_ms, lines_ratio (box / plain),
// box_replace_ms, plain_replace_ms, replace_ratio.
#include <benchmark/benchmark.h>
#include <time.h>

#include <fmt/format.h>

#include "automation/automation.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The seconds `text_lines` and `text_replace` take on document 1 of `a`.
std::pair<double, double> run_tools(dovel_automation::Automation& a) {
    const double t0 = cpu_now();
    auto lines = a.call("text_lines", {{"doc", 1}, {"page", 1}});
    const double t1 = cpu_now();
    auto replaced = a.call("text_replace", {{"doc", 1}, {"find", "1"}, {"replace", "b"}});
    const double t2 = cpu_now();
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(replaced);
    if (!lines || !replaced) return {-1, -1};
    return {t1 - t0, t2 - t1};
}

void BM_TextBoxAgainstPlainPage(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::string text, content = "BT /F 12 Tf\n";
    for (int i = 0; i < count; ++i) {
        text += fmt::format("{}\n", i % 10);
        content += fmt::format("1 0 0 1 0 {} Tm ({}) Tj\n", 780 - 14.4 * i, i % 10);
    }
    content += "ET";
    dovel_testing::TempDir dir;
    const std::string plain = (dir / "plain.pdf").string();
    const std::string bytes = dovel_testing::PdfBuilder::helvetica_pages({content}).build();
    dovel_testing::write_file(plain, bytes.data(), bytes.size());
    std::pair<double, double> box{}, page{};
    for (auto _ : state) {
        dovel_automation::Automation with_box;
        if (!with_box.call("doc_create", {{"from", "blank"}, {"pages", 1}}) ||
            !with_box.call("page_add_text",
                           {{"doc", 1}, {"page", 1}, {"rect", {0, 0, 612, 792}}, {"text", text}})) {
            state.SkipWithError("the text box was not added");
            return;
        }
        box = run_tools(with_box);
        dovel_automation::Automation with_page;
        if (!with_page.call("doc_open", {{"path", plain}})) {
            state.SkipWithError("the plain page does not open");
            return;
        }
        page = run_tools(with_page);
        if (box.first < 0 || page.first < 0) {
            state.SkipWithError("a tool failed");
            return;
        }
        state.SetIterationTime(box.first + box.second);
    }
    state.counters["lines"] = count;
    state.counters["box_lines_ms"] = box.first * 1000;
    state.counters["plain_lines_ms"] = page.first * 1000;
    state.counters["lines_ratio"] = page.first > 0 ? box.first / page.first : 0;
    state.counters["box_replace_ms"] = box.second * 1000;
    state.counters["plain_replace_ms"] = page.second * 1000;
    state.counters["replace_ratio"] = page.second > 0 ? box.second / page.second : 0;
}
BENCHMARK(BM_TextBoxAgainstPlainPage)
    ->Arg(4096)
    ->Arg(16384)
    ->Arg(65536)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
