// The image pass against the independent tool on the same files, in the
// same run:
// - the Standard preset and a full save over every unencrypted file of the
//   corpus's images category against `gs -sDEVICE=pdfwrite
//   -dPDFSETTINGS=/ebook` over the same files (wall time of the whole
//   category, best of three; peak memory of ours above what was resident
//   before, against gs's largest resident size);
// - 8 threads against 1 on each of the category's 20 largest files;
// - generated files of 100 and of 1,000 scans (10x the images), and the
//   1,000 with 1 and with 8 threads (the category's files hold 15 images
//   or fewer, which run on the calling thread alone).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "filters/flate.h"
#include "optimize/lib.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
using namespace dovel_optimize;
using Clock = std::chrono::steady_clock;

struct File {
    std::filesystem::path path;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

std::vector<File>& files() {
    static std::vector<File> all = [] {
        std::vector<File> out;
        if (!dovel_testing::corpus_available()) return out;
        for (const auto& p : dovel_testing::corpus_pdfs("images")) {
            auto b = dovel_testing::read_file(p);
            if (!b) continue;
            auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*b));
            auto doc = Document::open(shared);
            if (!doc || doc->security || doc->trailer.contains("Encrypt")) continue;
            out.push_back(File{p, shared});
        }
        return out;
    }();
    return all;
}

// The preset and a full save of one file; false when the run refuses.
bool optimise(const File& f, std::optional<std::uint32_t> threads = std::nullopt) {
    auto doc = Document::open(f.bytes);
    if (!doc) return false;
    Settings s = Preset(Preset::Standard).settings();
    s.threads = threads;
    auto stats = optimize_with_progress(*doc, s, {});
    if (!stats) return false;
    dovel_cos::writer::WriteOptions options;
    auto out = dovel_cos::writer::write_full(std::move(*doc), options);
    benchmark::DoNotOptimize(out);
    return out.has_value();
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::uint64_t status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::string(key).size()));
    return 0;
}

void BM_OursImagesCategory(benchmark::State& state) {
    if (files().empty()) state.SkipWithError("no corpus");
    for (auto _ : state) {
        const auto t = Clock::now();
        for (const File& f : files()) optimise(f);
        state.SetIterationTime(seconds_since(t));
    }
    state.SetLabel(fmt::format("{} files", files().size()));
}

void BM_GsEbookImagesCategory(benchmark::State& state) {
    if (files().empty()) state.SkipWithError("no corpus");
    dovel_testing::TempDir dir;
    const std::string out = (dir / "gs.pdf").string();
    for (auto _ : state) {
        const auto t = Clock::now();
        for (const File& f : files())
            (void)dovel_testing::run_tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                           "-dPDFSETTINGS=/ebook", "-o", out, f.path.string()},
                                          "", 600);
        state.SetIterationTime(seconds_since(t));
    }
}

// The 20 largest files, one by one, with 1 and with 8 threads.
void BM_Threads(benchmark::State& state) {
    std::vector<File> largest = files();
    std::sort(largest.begin(), largest.end(), [](const File& a, const File& b) { return a.bytes->size() > b.bytes->size(); });
    if (largest.size() > 20) largest.resize(20);
    const std::size_t k = static_cast<std::size_t>(state.range(0));
    if (k >= largest.size()) {
        state.SkipWithError("fewer files");
        return;
    }
    const std::uint32_t threads = static_cast<std::uint32_t>(state.range(1));
    state.SetLabel(fmt::format("{} ({} KiB), {} thread(s)", largest[k].path.filename().string(),
                               largest[k].bytes->size() / 1024, threads));
    for (auto _ : state) {
        const auto t = Clock::now();
        optimise(largest[k], threads);
        state.SetIterationTime(seconds_since(t));
    }
}

// A file of `n` scans: grey pictures of 400 x 400 pixels at 600 ppi.
File scans(std::size_t n) {
    std::vector<std::uint8_t> px(400 * 400);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i % 400) * 255 / 400 ^ (i / 400 % 17));
    const auto z = dovel_filters::flate::encode(px);
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t page = 3 + 3 * k;
        kids += fmt::format("{} 0 R ", page);
        b.object(page, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 48 48] /Contents {} 0 R /Resources << "
                                   "/XObject << /Im {} 0 R >> >> >>",
                                   page + 1, page + 2));
        b.stream(page + 1, "", "q 48 0 0 48 0 0 cm /Im Do Q");
        b.stream(page + 2, "/Type /XObject /Subtype /Image /Width 400 /Height 400 /ColorSpace /DeviceGray "
                           "/BitsPerComponent 8 /Filter /FlateDecode",
                 std::string(z.begin(), z.end()));
    }
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, n));
    const std::string pdf = b.build();
    return File{"scans.pdf", std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end())};
}

void BM_Scans(benchmark::State& state) {
    const File f = scans(static_cast<std::size_t>(state.range(0)));
    std::optional<std::uint32_t> threads;
    if (state.range(1) > 0) threads = static_cast<std::uint32_t>(state.range(1));
    for (auto _ : state) {
        const auto t = Clock::now();
        optimise(f, threads);
        state.SetIterationTime(seconds_since(t));
    }
}

BENCHMARK(BM_OursImagesCategory)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_GsEbookImagesCategory)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_Threads)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 19, 1), {1, 8}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
// Scans with the default thread count (0), and with 1 and 8 threads.
BENCHMARK(BM_Scans)->Args({100, 0})->Args({1000, 0})->Args({1000, 1})->Args({1000, 8})->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // Peak memory over the category: ours above what was resident before,
    // and gs's largest resident size over the same files.
    if (!files().empty()) {
        const std::uint64_t before = status_kib("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";
        for (const File& f : files()) optimise(f);
        const std::uint64_t peak = status_kib("VmHWM:");
        dovel_testing::TempDir dir;
        for (const File& f : files())
            (void)dovel_testing::run_tool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                           "-dPDFSETTINGS=/ebook", "-o", (dir / "gs.pdf").string(), f.path.string()},
                                          "", 600);
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        const double ours = double(peak - before) / 1024, gs = double(u.ru_maxrss) / 1024;
        std::cout << fmt::format("peak memory over {} files: ours {:.1f} MiB above resident, gs {:.1f} MiB ({:.2f}x)\n",
                                 files().size(), ours, gs, ours / gs);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
