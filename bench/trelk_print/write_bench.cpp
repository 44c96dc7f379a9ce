// The spool writer. Printed before the benchmarks: `Sheets::write` with a
// turn on every sheet of the print-ready files the imposition writes of the
// long corpus files (median of 5, in this process, the file read before)
// against `qpdf --check` on the written file (median of 3); then 999
// collated copies of a 100-sheet file written in a child process, with its
// peak resident memory. The benchmarks: a turn on every sheet of flat files
// of 1,000 and 10,000 sheets, and the 999 copies.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/corpus.h"
#include "trelk/print/sheets/plan.h"
#include "trelk/print/sheets/read.h"
#include "trelk/print/sheets/test_pdf.h"
#include "trelk/print/sheets/write.h"
#include "trelk_print/processes.h"

namespace {

using namespace trelk_print::sheets;
namespace fs = std::filesystem;

std::vector<Edit> turns(const Sheets& s) {
    std::vector<Edit> edits;
    edits.reserve(s.pages.size());
    for (std::size_t i = 0; i < s.pages.size(); ++i) edits.push_back(Edit{std::nullopt, i, (s.pages[i].rotate + 90) % 360});
    return edits;
}

using bench_processes::median;
using bench_processes::seconds;

void report_against_qpdf() {
    if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("qpdf") || !fs::exists("/usr/bin/time")) {
        std::printf("corpus, qpdf or /usr/bin/time missing: no comparison\n");
        return;
    }
    dovel_testing::TempDir dir;
    std::printf("%-46s %7s %9s %9s %9s %6s\n", "print-ready file, every sheet turned", "sheets", "write ms",
                "read+w ms", "qpdf ms", "ratio");
    for (const auto& [f, ready, file] : bench_processes::large_print_ready(dir.path())) {
        const auto* bytes = &file;
        auto sheets = read(*bytes);
        if (!sheets) continue;
        const auto edits = turns(*sheets);
        std::vector<double> write_s, both_s;
        std::optional<std::vector<std::uint8_t>> out;
        for (int k = 0; k < 5; ++k) {
            write_s.push_back(seconds([&] { out = **sheets->write(edits, std::nullopt); }));
            both_s.push_back(seconds([&] {
                auto again = read(*bytes);
                benchmark::DoNotOptimize(again->write(edits, std::nullopt));
            }));
        }
        const fs::path spool = dir / "spool.pdf";
        dovel_testing::write_file(spool, out->data(), out->size());
        std::vector<double> peer_s;
        for (int k = 0; k < 3; ++k) {
            auto r = bench_processes::program({"/usr/bin/qpdf", "--check", spool.string()}, dir / "peak");
            if (r.ok) peer_s.push_back(r.seconds);
        }
        const double w = median(write_s), b = median(both_s), q = median(peer_s);
        std::printf("%-46s %7zu %9.2f %9.2f %9.2f %6.3f\n", f.filename().string().c_str(), sheets->pages.size(), 1e3 * w,
                    1e3 * b, 1e3 * q, q > 0 ? b / q : 0.0);
    }
}

// Catalog 1, pages 2, a shared content stream 3 and resources 4, then
// `count` sheets (10 + k) of US Letter.
std::string flat_file(std::uint32_t count) {
    test_pdf::File f;
    std::string kids;
    kids.reserve(count * 10);
    for (std::uint32_t k = 0; k < count; ++k) kids += fmt::format("{} 0 R ", 10 + k);
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [" + kids + fmt::format("] /Count {} /Resources 4 0 R >>", count));
    f.obj(3, "<< /Length 20 >>\nstream\n0 0 m 612 792 l S q Q\nendstream");
    f.obj(4, "<< /ProcSet [/PDF] >>");
    for (std::uint32_t k = 0; k < count; ++k)
        f.obj(10 + k, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>");
    return f.finish(f.table(fmt::format("/Size {} /Root 1 0 R", 10 + count)));
}

constexpr Repeat kCopies{999, true};

// 999 copies of 100 sheets written in a child: its time, output size and
// peak resident memory, and this process's resident memory when it forked.
void report_copies() {
    const std::string file = flat_file(100);
    const auto bytes = test_pdf::bytes(file);
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fd[0]);
        double s = 0;
        std::size_t size = 0;
        s = seconds([&] {
            auto sheets = read(bytes);
            auto out = sheets->write({}, kCopies);
            size = out && *out ? (*out)->size() : 0;
        });
        const std::string line = fmt::format("{} {}", s, size);
        (void)!write(pipe_fd[1], line.data(), line.size());
        _exit(0);
    }
    close(pipe_fd[1]);
    char buf[128] = {};
    (void)!read(pipe_fd[0], buf, sizeof buf - 1);
    close(pipe_fd[0]);
    int status = 0;
    rusage child{};
    wait4(pid, &status, 0, &child);
    double s = 0;
    std::size_t size = 0;
    std::sscanf(buf, "%lf %zu", &s, &size);
    std::printf("999 copies of 100 sheets, two-sided: %.1f ms, %.1f MiB written, child peak %.1f MiB "
                "(this process %.1f MiB when it forked)\n",
                1e3 * s, size / 1048576.0, child.ru_maxrss / 1024.0, self.ru_maxrss / 1024.0);
}

void BM_TurnEverySheet(benchmark::State& state) {
    const std::string file = flat_file(static_cast<std::uint32_t>(state.range(0)));
    const auto bytes = test_pdf::bytes(file);
    auto sheets = read(bytes);
    const auto edits = turns(*sheets);
    for (auto _ : state) benchmark::DoNotOptimize(sheets->write(edits, std::nullopt));
    state.counters["sheets"] = static_cast<double>(sheets->pages.size());
}
BENCHMARK(BM_TurnEverySheet)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_Copies999(benchmark::State& state) {
    const std::string file = flat_file(100);
    const auto bytes = test_pdf::bytes(file);
    auto sheets = read(bytes);
    std::size_t size = 0;
    for (auto _ : state) {
        auto out = sheets->write({}, kCopies);
        size = out && *out ? (*out)->size() : 0;
        benchmark::DoNotOptimize(out);
    }
    state.counters["MiB"] = size / 1048576.0;
}
BENCHMARK(BM_Copies999)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    report_copies();
    report_against_qpdf();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
