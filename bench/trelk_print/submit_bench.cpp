// The submission through CUPS. Printed before the benchmarks: for the
// print-ready files the imposition writes of the long corpus files, the
// time of `submit_cancellable` to a stub queue (its `lp` a small script that
// copies the spool file) against the same work done by hand in this process:
// the print reader's `read`, the planning and `Sheets::write`, the spool file
// written and the stub `lp` run alone (medians of 9 taken in turn, the same run). The
// benchmark: a flat file of 1,000 sheets submitted. Both by the clock and by
// processor time (this process's and its reaped children's, so the stub
// `lp` counts): on a busy machine the clock also counts the waits for the
// worker thread and the caller to be scheduled.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/child.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "trelk/print/cups_stub.h"
#include "trelk/print/platform/printers.h"
#include "trelk/print/sheets/plan.h"
#include "trelk/print/sheets/read.h"
#include "trelk/print/sheets/test_pdf.h"
#include "trelk/print/sheets/write.h"
#include "trelk/print/submit.h"
#include "trelk_print/processes.h"

namespace {

using namespace trelk_print;
namespace fs = std::filesystem;

using bench_processes::median;
using bench_processes::seconds;

Job office_job() {
    Job j;
    j.title = "bench";
    j.printer = "Office";
    return j;
}

// The same steps by hand: read, plan and write, the spool file, `lp`.
void by_hand(std::span<const std::uint8_t> bytes, const fs::path& spool) {
    auto sheets = sheets::read(bytes);
    const auto& first = sheets->pages.front();
    double w = first.crop_box.urx - first.crop_box.llx, h = first.crop_box.ury - first.crop_box.lly;
    if (first.rotate % 180 == 90) std::swap(w, h);
    auto edits = sheets::plan(sheets->pages, w, h, false, 0);
    std::optional<std::vector<std::uint8_t>> written;
    if (!edits->empty()) written = **sheets->write(*edits, std::nullopt);
    const auto& out = written ? *written : std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    fs::remove(spool);
    dovel_testing::write_file(spool, out.data(), out.size());
    auto lp = dovel_platform::child::find_on_path("lp");
    auto r = dovel_platform::child::run({lp->string(), "-d", "Office", spool.string()},
                                        dovel_platform::child::SpawnOptions{.join_error = true, .c_locale = true},
                                        std::chrono::seconds(30));
    benchmark::DoNotOptimize(r);
}

// Processor time of this process and of its children reaped so far.
double cpu_seconds() {
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return dovel_testing::process_cpu_seconds() + s(children.ru_utime) + s(children.ru_stime);
}

template <class F>
double cpu_of(F&& f) {
    const double start = cpu_seconds();
    f();
    return cpu_seconds() - start;
}

// Runs of each side, taken in turn so that a busy moment hits both.
constexpr int kRuns = 9;

void report() {
    if (!dovel_testing::corpus_available()) {
        std::printf("corpus missing: no comparison\n");
        return;
    }
    cups_stub::Stub stub({"lp", "lpstat", "lpoptions"}, true);
    stub.write("lp.out", "request id is Office-1 (1 file(s))\n");
    cups_stub::StubQueue queue;
    platform::use_printer_system(&queue);
    dovel_testing::TempDir dir;
    std::printf("%-40s %6s %10s %10s %6s %10s %10s %6s\n", "print-ready file", "sheets", "submit ms", "by hand ms",
                "ratio", "submit cpu", "hand cpu", "ratio");
    for (const auto& [f, ready, file] : bench_processes::large_print_ready(dir.path())) {
        const auto* bytes = &file;
        auto sheets = sheets::read(*bytes);
        if (!sheets) continue;
        std::vector<double> ours, hand, ours_cpu, hand_cpu;
        for (int k = 0; k < kRuns; ++k) {
            ours_cpu.push_back(cpu_of([&] {
                ours.push_back(seconds(
                    [&] { benchmark::DoNotOptimize(submit_cancellable(*bytes, office_job(), nullptr, Cancel())); }));
            }));
            hand_cpu.push_back(cpu_of([&] { hand.push_back(seconds([&] { by_hand(*bytes, dir / "spool.pdf"); })); }));
        }
        const double a = median(ours), b = median(hand), ac = median(ours_cpu), bc = median(hand_cpu);
        std::printf("%-40s %6zu %10.2f %10.2f %6.3f %10.2f %10.2f %6.3f\n", f.filename().string().c_str(),
                    sheets->pages.size(), 1e3 * a, 1e3 * b, b > 0 ? a / b : 0.0, 1e3 * ac, 1e3 * bc,
                    bc > 0 ? ac / bc : 0.0);
    }
    platform::use_printer_system(nullptr);
}

std::string flat_file(std::uint32_t count) {
    sheets::test_pdf::File f;
    std::string kids;
    for (std::uint32_t k = 0; k < count; ++k) kids += fmt::format("{} 0 R ", 10 + k);
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [" + kids + fmt::format("] /Count {} >>", count));
    for (std::uint32_t k = 0; k < count; ++k)
        f.obj(10 + k, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {}] >>", k % 2 ? "792 612" : "612 792"));
    return f.finish(f.table(fmt::format("/Size {} /Root 1 0 R", 10 + count)));
}

void BM_SubmitFlat(benchmark::State& state) {
    cups_stub::Stub stub({"lp", "lpstat", "lpoptions"}, true);
    stub.write("lp.out", "request id is Office-1 (1 file(s))\n");
    cups_stub::StubQueue queue;
    platform::use_printer_system(&queue);
    const std::string file = flat_file(static_cast<std::uint32_t>(state.range(0)));
    const auto bytes = sheets::test_pdf::bytes(file);
    for (auto _ : state) benchmark::DoNotOptimize(submit_cancellable(bytes, office_job(), nullptr, Cancel()));
    platform::use_printer_system(nullptr);
}
BENCHMARK(BM_SubmitFlat)->Arg(1'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    report();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
