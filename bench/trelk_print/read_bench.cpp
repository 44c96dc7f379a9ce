// The print library's reader. Printed before the benchmarks: `read` of each
// long corpus file, basic's median file and the print-ready files the
// imposition writes of the long files, each in a fresh process
// (trelk_print_read_file, which loads only the print library and maps the
// file), against `qpdf --show-npages` on the same file: best of 3,
// interleaved, by the clock and by processor time, with each side's peak
// resident memory. Then, in this process: page
// trees of 10x the pages, flat (one /Kids array of references, 3,000 and
// 30,000: one object may hold at most 32,000) and of direct page
// dictionaries in nodes of 10,000 (10,000 and 100,000 pages).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "model/document_source.h"
#include "print/imposition.h"
#include "testing/corpus.h"
#include "trelk/print/sheets/read.h"
#include "trelk/print/sheets/test_pdf.h"
#include "trelk_print/processes.h"


namespace {

using trelk_print::sheets::read;
namespace fs = std::filesystem;
using bench_processes::best_of_3;
using bench_processes::print_ready;

void report_against_qpdf() {
    if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("qpdf") || !fs::exists("/usr/bin/time")) {
        std::printf("corpus, qpdf or /usr/bin/time missing: no comparison\n");
        return;
    }
    dovel_testing::TempDir dir;
    std::vector<std::pair<std::string, fs::path>> files;
    int n = 0;
    for (const auto& f : dovel_testing::long_and_median_pdfs()) {
        const std::string name = f.parent_path().filename().string() + "/" + f.filename().string();
        files.emplace_back(name, f);
        if (f.parent_path().filename() == "large")
            if (auto ready = print_ready(f, dir / fmt::format("ready{}.pdf", n++)))
                files.emplace_back("print-ready " + f.filename().string(), *ready);
    }
    const std::string qpdf = "/usr/bin/qpdf";
    std::printf("%-46s %8s %8s %6s %8s %8s %6s %8s %8s %6s\n", "file (best of 3)", "read ms", "qpdf ms", "ratio",
                "cpu ms", "qpdf cpu", "ratio", "read MiB", "qpdf MiB", "ratio");
    for (const auto& [name, path] : files) {
        const auto [ours, peer] =
            best_of_3({TRELK_PRINT_READ_FILE, path.string()}, {qpdf, "--show-npages", path.string()}, dir / "peak");
        if (!ours.ok || !peer.ok) {
            std::printf("%-46s failed (read %d, qpdf %d)\n", name.c_str(), ours.ok, peer.ok);
            continue;
        }
        std::printf("%-46s %8.2f %8.2f %6.2f %8.2f %8.2f %6.2f %8.1f %8.1f %6.2f\n", name.c_str(), 1e3 * ours.seconds,
                    1e3 * peer.seconds, ours.seconds / peer.seconds, 1e3 * ours.cpu_seconds, 1e3 * peer.cpu_seconds,
                    ours.cpu_seconds / peer.cpu_seconds, ours.peak_kib / 1024.0, peer.peak_kib / 1024.0,
                    double(ours.peak_kib) / double(peer.peak_kib));
    }
}

// Catalog 1, pages 2 with `count` page objects (10 + k) as references.
std::string flat_tree(std::uint32_t count) {
    trelk_print::sheets::test_pdf::File f;
    std::string kids;
    kids.reserve(count * 10);
    for (std::uint32_t k = 0; k < count; ++k) kids += fmt::format("{} 0 R ", 10 + k);
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    f.obj(2, "<< /Type /Pages /Kids [" + kids + "] /MediaBox [0 0 612 792] >>");
    for (std::uint32_t k = 0; k < count; ++k) f.obj(10 + k, "<< /Type /Page /Parent 2 0 R >>");
    return f.finish(f.table(fmt::format("/Size {} /Root 1 0 R", 10 + count)));
}

// Catalog 1, root 2, nodes of up to 10,000 direct page dictionaries (20,001
// objects each: one object may hold at most 32,000).
std::string direct_tree(std::uint32_t count) {
    trelk_print::sheets::test_pdf::File f;
    f.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    std::uint32_t node = 10;
    for (std::uint32_t done = 0; done < count; done += 10'000, ++node) {
        kids += fmt::format("{} 0 R ", node);
        std::string pages;
        for (std::uint32_t k = done; k < std::min(count, done + 10'000); ++k) pages += "<< /Type /Page >> ";
        f.obj(node, "<< /Type /Pages /Kids [" + pages + "] >>");
    }
    f.obj(2, "<< /Type /Pages /Kids [" + kids + "] >>");
    return f.finish(f.table(fmt::format("/Size {} /Root 1 0 R", node)));
}

void tree_bench(benchmark::State& state, const std::string& file) {
    const auto bytes = trelk_print::sheets::test_pdf::bytes(file);
    std::size_t pages = 0;
    for (auto _ : state) {
        auto sheets = read(bytes);
        pages = sheets ? sheets->pages.size() : 0;
        benchmark::DoNotOptimize(sheets);
    }
    state.counters["pages"] = static_cast<double>(pages);
}

void BM_FlatTree(benchmark::State& state) { tree_bench(state, flat_tree(static_cast<std::uint32_t>(state.range(0)))); }
BENCHMARK(BM_FlatTree)->Arg(3'000)->Arg(30'000)->Unit(benchmark::kMillisecond);

void BM_DirectPages(benchmark::State& state) {
    tree_bench(state, direct_tree(static_cast<std::uint32_t>(state.range(0))));
}
BENCHMARK(BM_DirectPages)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    report_against_qpdf();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
