// The optimiser's lossless passes (Standard preset, image steps not built
// yet) plus a full save, against `qpdf --compress-streams=y
// --recompress-flate --object-streams=preserve in out`, on the corpus's
// long documents and basic's median file, in the same run (best of three
// each). Peak memory of one run of each (ours: the resident high-water mark
// over the resident set before; qpdf's: its maximum resident set) and the
// output sizes against `qpdf --compress-streams=y --object-streams=generate`
// are printed before the benchmarks. Then the unused-entry scan on a
// generated document with one and with ten times the content bytes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "filters/flate.h"
#include "optimize/lib.h"
#include "optimize/unused.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

using dovel_cos::document::Document;
using namespace dovel_optimize;

// The scratch folder and the input list live together because the index a benchmark receives as
// its argument is a position in `paths`.
struct Files {
    dovel_testing::TempDir dir;
    std::vector<std::filesystem::path> paths;
    Files() : paths(dovel_testing::long_and_median_pdfs()) {}
};

// Built on the first call, not at program start, so the corpus is searched only after main has
// found it available. Later calls return the same object, which keeps the indexes main registers
// valid when the benchmarks run.
Files& files() {
    static Files f;
    return f;
}

// Open, optimise, save in full (object streams as the Standard preset asks),
// write the file: the bytes written.
std::size_t optimise_file(const std::filesystem::path& in, const std::filesystem::path& out) {
    // A failure to read, open, optimise or save returns 0, so a zero in the report or in
    // `output_bytes` marks a failed run, not an empty file.
    auto bytes = dovel_testing::read_file(in);
    if (!bytes) return 0;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return 0;
    const Settings settings = Preset(Preset::Standard).settings();
    if (!optimize_with_progress(*doc, settings, {})) return 0;
    dovel_cos::writer::WriteOptions options;
    options.object_streams = settings.object_streams;
    // The document is moved into the writer, so nothing may use `doc` after this line.
    auto saved = dovel_cos::writer::write_full(std::move(*doc), options);
    if (!saved) return 0;
    dovel_testing::write_file(out, saved->data(), saved->size());
    return saved->size();
}

// Shared by the memory report and BM_Qpdf, so both measure the same command.
std::vector<std::string> qpdf_argv(const std::filesystem::path& in, const std::filesystem::path& out) {
    return {"qpdf", "--compress-streams=y", "--recompress-flate", "--object-streams=preserve", in.string(),
            out.string()};
}

// Kilobytes of qpdf's maximum resident set, from /usr/bin/time.
double qpdf_peak_mb(const std::vector<std::string>& argv) {
    std::vector<std::string> timed{"/usr/bin/time", "-f", "%M"};
    timed.insert(timed.end(), argv.begin(), argv.end());
    auto run = dovel_testing::run_tool(timed, "", 600);
    // `time` writes its figure to the error stream after the program's own messages, so the last
    // run of digits is the one wanted. For "20480\n", `at` is 4 and `start` is npos; `start + 1`
    // wraps to 0 and `at - start` to 5, giving "20480" and a result of 20.
    const auto at = run.err.find_last_of("0123456789");
    // Without a digit there is no figure; the 0 makes the report print a ratio of 0.00.
    if (at == std::string::npos) return 0;
    const auto start = run.err.find_last_not_of("0123456789", at);
    return std::stod(run.err.substr(start + 1, at - start)) / 1024.0;
}

void report_memory_and_sizes() {
    Files& f = files();
    for (const auto& path : f.paths) {
        const auto out = f.dir / "ours.pdf";
        // The high-water mark covers the whole process, so it is reset for each file; otherwise a
        // large earlier file would hide the peak of a smaller one. The resident size is read
        // before the run so that memory already held is not counted.
        dovel_testing::reset_peak_resident();
        const double before = dovel_testing::status_mib("VmRSS:");
        const std::size_t ours = optimise_file(path, out);
        const double peak = dovel_testing::status_mib("VmHWM:") - before;
        const double qpdf_peak = qpdf_peak_mb(qpdf_argv(path, f.dir / "qpdf.pdf"));
        const auto generated = f.dir / "qpdf_generate.pdf";
        dovel_testing::run_tool({"qpdf", "--compress-streams=y", "--object-streams=generate", path.string(),
                                 generated.string()},
                                "", 600);
        // `file_size` throws for a missing file, hence the test first; a size of 0 prints as ratio
        // 0.000.
        const auto qsize = std::filesystem::exists(generated) ? std::filesystem::file_size(generated) : 0;
        fmt::print("{}: input {} bytes; ours {} bytes, qpdf (generated object streams) {} bytes, ratio {:.3f}; "
                   "peak memory ours {:.1f} MB, qpdf {:.1f} MB, ratio {:.2f}\n",
                   path.filename().string(), std::filesystem::file_size(path), ours, qsize,
                   qsize ? double(ours) / double(qsize) : 0.0, peak, qpdf_peak,
                   qpdf_peak > 0 ? peak / qpdf_peak : 0.0);
    }
}

void BM_Optimize(benchmark::State& state) {
    Files& f = files();
    const auto& path = f.paths[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(path.filename().string());
    std::size_t size = 0;
    // Reading the input and writing the result are inside the timed loop, as they are in the qpdf
    // run this is compared with.
    for (auto _ : state) size = optimise_file(path, f.dir / "ours.pdf");
    state.counters["output_bytes"] = static_cast<double>(size);
}

void BM_Qpdf(benchmark::State& state) {
    Files& f = files();
    const auto& path = f.paths[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(path.filename().string());
    for (auto _ : state) {
        auto run = dovel_testing::run_tool(qpdf_argv(path, f.dir / "qpdf.pdf"), "", 600);
        benchmark::DoNotOptimize(run);
    }
}

// Pages each drawing one image and listing an unused one, whose content is
// `scale` times 4 KiB of drawing.
std::string scan_document(int scale) {
    // BM_UnusedScan repeats this page count and the object numbering below when it lists the
    // pages, so they must change together.
    constexpr int kPages = 200;
    std::vector<std::uint64_t> offsets;
    std::string text = "%PDF-1.7\n";
    auto obj = [&](std::uint32_t n, const std::string& body) {
        // Numbers that are skipped keep offset 0, which can't be a real offset because the header
        // stands there.
        if (offsets.size() <= n) offsets.resize(n + 1, 0);
        offsets[n] = text.size();
        text += fmt::format("{} 0 obj\n{}\nendobj\n", n, body);
    };
    std::string kids;
    // Page p is object 10 + 2p and its content the object after it: page 0 uses 10 and 11, page
    // 199 uses 408 and 409. Objects 4 to 9 stay unused.
    for (int p = 0; p < kPages; ++p) kids += fmt::format("{} 0 R ", 10 + 2 * p);
    obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    obj(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
    obj(3, "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
           "/Length 1 >>\nstream\na\nendstream");
    // The drawing names /Im0 but never /Unused, so that entry can be found unused only by going
    // through the content to its end. Whole lines are added, so the size may pass the target
    // slightly.
    std::string drawing;
    while (drawing.size() < static_cast<std::size_t>(4096 * scale))
        drawing += "q 10 0 0 10 72 72 cm /Im0 Do Q 0 0 m 100 100 l S /GS0 gs\n";
    auto z = dovel_filters::flate::encode({reinterpret_cast<const std::uint8_t*>(drawing.data()), drawing.size()});
    const std::string packed(z.begin(), z.end());
    for (int p = 0; p < kPages; ++p) {
        const std::uint32_t n = 10 + 2 * static_cast<std::uint32_t>(p);
        obj(n, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                           "/Resources << /XObject << /Im0 3 0 R /Unused 3 0 R >> >> >>",
                           n + 1));
        obj(n + 1, fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream", packed.size(), packed));
    }
    // Taken before the table is appended, since `startxref` must give the position of the word
    // "xref".
    const std::uint64_t xref = text.size();
    text += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size());
    // Each entry must be exactly 20 bytes, including the space before the newline, because readers
    // find entries by position. Gaps such as object 4 are written as free entries.
    for (std::size_t n = 1; n < offsets.size(); ++n)
        text += offsets[n] ? fmt::format("{:010} 00000 n \n", offsets[n]) : "0000000000 65535 f \n";
    text += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size(), xref);
    return text;
}

void BM_UnusedScan(benchmark::State& state) {
    const std::string text = scan_document(static_cast<int>(state.range(0)));
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    if (!doc) {
        state.SkipWithError("the generated document does not open");
        return;
    }
    std::vector<ObjRef> pages;
    for (std::uint32_t p = 0; p < 200; ++p) pages.push_back({10 + 2 * p, 0});
    Progress progress = [](const Stage&) { return true; };
    std::uint64_t removed = 0;
    for (auto _ : state) {
        // Each iteration needs a document that still has its /Unused entries, so it works on a
        // fresh copy; the copying is part of the measured time.
        Document copy = *doc;
        auto r = unused::remove_unused(copy, pages, progress);
        removed = r ? *r : 0;
    }
    state.counters["removed"] = static_cast<double>(removed);
    // The nominal size before compression: 819200 bytes for scale 1 and 8192000 for scale 10.
    state.counters["content_bytes"] = 200.0 * 4096 * static_cast<double>(state.range(0));
}
BENCHMARK(BM_UnusedScan)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // BM_Optimize and BM_Qpdf depend on files found at run time, so they are registered here,
    // before RunSpecifiedBenchmarks, instead of by macro.
    const bool peers = dovel_testing::corpus_available() && dovel_testing::have_tool("qpdf");
    if (peers) {
        report_memory_and_sizes();
        for (std::size_t i = 0; i < files().paths.size(); ++i) {
            // Both benchmarks for a file are registered in turn, so ours and qpdf's run next to
            // each other. Wall time is used because qpdf works in a child process, whose processor
            // time the library's own figure leaves out.
            benchmark::RegisterBenchmark("BM_Optimize", BM_Optimize)
                ->Arg(static_cast<std::int64_t>(i))->Unit(benchmark::kMillisecond)->UseRealTime()
                ->Repetitions(3)->ComputeStatistics("min", [](const std::vector<double>& v) {
                    // The added "min" statistic gives the best of the three repetitions; the
                    // single repetitions are not reported.
                    return *std::min_element(v.begin(), v.end());
                })->ReportAggregatesOnly(true);
            benchmark::RegisterBenchmark("BM_Qpdf", BM_Qpdf)
                ->Arg(static_cast<std::int64_t>(i))->Unit(benchmark::kMillisecond)->UseRealTime()
                ->Repetitions(3)->ComputeStatistics("min", [](const std::vector<double>& v) {
                    return *std::min_element(v.begin(), v.end());
                })->ReportAggregatesOnly(true);
        }
    } else {
        fmt::print("corpus or qpdf not found: only the scan benchmark runs\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
