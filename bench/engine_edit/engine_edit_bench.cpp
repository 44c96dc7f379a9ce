// Edits through the dispatcher on a generated 5,000-page file: the copy an
// edit works on, open + protect + full write as one run, and open + rotate
// every page + full write against `qpdf --rotate=+90:1-z in.pdf out.pdf` on
// the same file (both as processor time: ours this process's, qpdf's the
// child's user and system time).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <ctime>
#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "engine/edit/run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;

constexpr int kPages = 5000;

// Page i is object 10 + 2i and its content stream the next number, so the last of 5,000 pages is
// object 10008 with content 10009. All pages hang from one flat /Kids array and inherit the
// MediaBox of that node. The benchmarks below count on this numbering.
std::shared_ptr<const std::vector<std::uint8_t>> generated(int pages) {
    dovel_testing::PdfBuilder pdf;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " /MediaBox [0 0 612 792] >>");
    for (int i = 0; i < pages; ++i) {
        const auto page = static_cast<std::uint32_t>(10 + 2 * i);
        pdf.object(page, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) +
                             " 0 R >>");
        // The text counts pages from 1, while `i` counts from 0.
        pdf.stream(page + 1, "", "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) +
                                     ") Tj ET");
    }
    const std::string out = pdf.build();
    return std::make_shared<const std::vector<std::uint8_t>>(out.begin(), out.end());
}

// Generated at the first call and kept for the life of the process, so every benchmark here works
// on the same bytes.
const auto& file() {
    static const auto bytes = generated(kPages);
    return bytes;
}

// The working copy of an edit: its cost follows the overlay, not the file.
void BM_CopyForEdit(benchmark::State& state) {
    auto doc = Document::open(file());
    if (!doc) {
        state.SkipWithError("open failed");
        return;
    }
    // Gives the first range(0) page objects the value of object 10, to fill the overlay before the
    // timing starts. With 100 the objects 10, 12 and so on to 208 are set; with 5000 it is every
    // page of the file.
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        doc->set(static_cast<std::uint32_t>(10 + 2 * i), 0, *doc->get(10, 0));
    }
    for (auto _ : state) {
        // The copy is destroyed at the end of each iteration, so the time covers making it and
        // dropping it.
        Document copy = doc->clone();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyForEdit)->Arg(0)->Arg(100)->Arg(5000);

// Open, protect through the dispatcher, write in full: the peer is
// `qpdf --encrypt u o 256 -- in.pdf out.pdf`.
void BM_OpenProtectWrite(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = Document::open(file());
        dovel_engine::edit::Protect protect;
        protect.settings.open_password = "u";
        protect.settings.permissions_password = "o";
        dovel_engine::edit::run::EditCtx ctx;
        // The edit changes `copy` in place and the write below reads `copy`, so the clone is part
        // of the measured run.
        Document copy = doc->clone();
        auto r = dovel_engine::edit::run::run_edit(copy, protect, ctx);
        if (!r) {
            state.SkipWithError("protect failed");
            return;
        }
        auto out = dovel_cos::writer::write_full(copy, {});
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_OpenProtectWrite)->Unit(benchmark::kMillisecond);

// This clock adds up the processor time of all threads of the process, so work handed to other
// threads counts too. Only the difference of two readings is of use.
double process_cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Counts only children that have ended and been waited for, and adds up over the life of the
// process. A reading therefore has to follow the end of the child, and the cost of one run is the
// difference of two readings.
double children_cpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    auto sec = [](const timeval& v) {
        return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6;
    };
    return sec(u.ru_utime) + sec(u.ru_stime);
}

void BM_OpenRotateWrite(benchmark::State& state) {
    std::vector<std::uint64_t> all(kPages);
    // Page indexes from 0 to 4999, the same set as qpdf's 1-z, which counts from 1.
    for (std::uint64_t i = 0; i < all.size(); ++i) all[i] = i;
    for (auto _ : state) {
        const double start = process_cpu();
        auto doc = Document::open(file());
        dovel_engine::edit::run::EditCtx ctx;
        Document copy = doc->clone();
        auto r = dovel_engine::edit::run::run_edit(copy, dovel_engine::edit::RotatePages{all, 90}, ctx);
        if (!r) {
            state.SkipWithError("rotate failed");
            return;
        }
        auto out = dovel_cos::writer::write_full(copy, {});
        benchmark::DoNotOptimize(out);
        // Taken while `doc`, `copy` and `out` are still alive, so destroying them is not in the
        // time.
        state.SetIterationTime(process_cpu() - start);
    }
}
// With manual time the library counts just what SetIterationTime reports, so every completed
// iteration has to call it. The fixed count of 5 keeps the library from choosing its own number of
// runs.
BENCHMARK(BM_OpenRotateWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_QpdfRotate(benchmark::State& state) {
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not installed");
        return;
    }
    dovel_testing::TempDir dir;
    const auto in = dir / "in.pdf";
    // Written once, ahead of the loop, so that qpdf reads the very bytes the benchmark above opens
    // from memory.
    dovel_testing::write_file(in, file()->data(), file()->size());
    const std::string out = (dir / "out.pdf").string();
    for (auto _ : state) {
        const double start = children_cpu();
        auto r = dovel_testing::run_tool({"qpdf", "--rotate=+90:1-z", in.string(), out}, "", 600);
        if (r.exit_code != 0) {
            state.SkipWithError("qpdf failed");
            return;
        }
        // The child's time includes starting qpdf, reading the input file and writing the output
        // file, while the benchmark above stays in memory.
        state.SetIterationTime(children_cpu() - start);
    }
}
BENCHMARK(BM_QpdfRotate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
