// Automatic text tagging with a full save of generated text-only documents
// (1, 10 and 100 pages of 50 text objects each), beside `qpdf in.pdf
// out.pdf` of the same files in the same run. Ours runs in a forked child
// so that the kernel counts its processor time and peak memory the way it
// counts the peer's: opening, tagging and saving the file read from disk.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "a11y/autotag.h"
#include "cos/document/document.h"
#include "cos/full_save.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace {

using dovel_cos::document::Document;

std::string text_pages(int pages) {
    std::vector<std::string> contents;
    for (int p = 0; p < pages; ++p) {
        std::string c;
        for (int i = 0; i < 50; ++i)
            c += fmt::format("BT /F 10 Tf 72 {} Td (Line {} of page {}: some words of text) Tj ET\n", 760 - 14 * i,
                             i, p);
        c += "0 0 1 rg 72 40 200 2 re f\n";
        contents.push_back(std::move(c));
    }
    return dovel_testing::PdfBuilder::helvetica_pages(contents).build();
}

// Opens, tags and saves the file in a child; its processor time and peak memory.
dovel_testing::ChildRun ours(const std::filesystem::path& in, const std::filesystem::path& out) {
    const pid_t pid = fork();
    if (pid == 0) {
        auto bytes = dovel_testing::read_file(in);
        if (!bytes) _exit(2);
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (!doc || !dovel_a11y::autotag::autotag_text(*doc)) _exit(3);
        auto saved = dovel_cos::writer::write_full(std::move(*doc), {});
        if (!saved) _exit(4);
        dovel_testing::write_file(out, std::string(saved->begin(), saved->end()));
        _exit(0);
    }
    dovel_testing::ChildRun run;
    int status = 0;
    rusage use{};
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid) return run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpu_seconds = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                      static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
    run.peak_mib = static_cast<double>(use.ru_maxrss) / 1024.0;
    return run;
}

void BM_AutotagAndSave(benchmark::State& state) {
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not found");
        return;
    }
    dovel_testing::ScratchDir dir;
    const auto in = dir / "in.pdf";
    dovel_testing::write_file(in, text_pages(static_cast<int>(state.range(0))));
    dovel_testing::ChildRun mine, peer;
    for (auto _ : state) {
        mine = ours(in, dir / "ours.pdf");
        peer = dovel_testing::run_measured({"qpdf", in.string(), (dir / "qpdf.pdf").string()});
        if (mine.exit_code != 0) {
            state.SkipWithError("tagging failed");
            break;
        }
        state.SetIterationTime(mine.cpu_seconds);
    }
    state.counters["ms"] = mine.cpu_seconds * 1000;
    state.counters["peer_ms"] = peer.cpu_seconds * 1000;
    state.counters["ratio"] = peer.cpu_seconds > 0 ? mine.cpu_seconds / peer.cpu_seconds : 0;
    state.counters["peak_mib"] = mine.peak_mib;
    state.counters["peer_peak_mib"] = peer.peak_mib;
}
BENCHMARK(BM_AutotagAndSave)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->Repetitions(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
