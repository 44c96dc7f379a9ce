// Printer copies and raster print files, processor time measured in-process
// (medians of interleaved runs) against poppler run as a child process:
// - BM_RasterizeAgainstPdftoppm: `rasterize` of the first 50 pages of the
//   corpus's long book (large/pdfjs_freeculture.pdf) at 300 dpi, against
//   `pdftoppm -r 300 -png` of the same pages plus our own making of a PDF of
//   its PNG files (`from_images_with_resolution` and the print save) (goal: at
//   most 1.3 times). Counters ours_ms, pdftoppm_ms, pdf_of_pngs_ms, peer_ms,
//   ratio.
// - BM_RasterizeTenTimesThePages: the same 50 pages each asked 10 times (500
//   pages) against one run of 50 (goal: at most 10.5 times). Counters
//   pages, ms, ms_50, ratio.
// - BM_RasterizePeakMemory: the peak resident memory of a child process that
//   opens the book and writes the raster file of 50 pages, less that of a
//   child that only opens it, against one page bitmap, the largest picture
//   and the output plus 64 MiB (goal: at most 1.0 times). Counters
//   peak_MiB, open_MiB, bound_MiB, vs_bound.
// - BM_GreyCopyAgainstSaveAndConversion: `greyed` of basic's median file
//   against a full save of that file plus the colour conversion alone (goal:
//   at most 2 times). Counters grey_ms, save_ms, convert_ms, ratio.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "create/pictures.h"
#include "edit/convert_colours.h"
#include "engine/print_raster.h"
#include "engine/session.h"
#include "engine/spooler.h"
#include "model/pages.h"
#include "optimize/images.h"
#include "print/imposition.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using Owned = std::vector<std::uint8_t>;
using dovel_testing::process_cpu_seconds;

constexpr int kRuns = 3;
constexpr std::size_t kPages = 50;
constexpr double kDpi = 300;

fs::path book() { return dovel_testing::corpus_dir() / "large" / "pdfjs_freeculture.pdf"; }

std::shared_ptr<const Owned> read(const fs::path& p) {
    return std::make_shared<const Owned>(dovel_testing::read_file(p).value_or(Owned{}));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool ready(benchmark::State& state) {
    if (!dovel_testing::corpus_available() || !fs::exists(book()) || !dovel_testing::have_tool("pdftoppm")) {
        state.SkipWithError("the corpus or pdftoppm is missing");
        return false;
    }
    return true;
}

// The raster file of `pages` of the book and the processor time it took.
std::pair<Owned, double> rasterize(const std::vector<std::size_t>& pages) {
    const double start = process_cpu_seconds();
    dovel_engine::session::Session s;
    auto id = s.open("book.pdf", std::nullopt, read(book()), std::nullopt);
    if (!id) return {{}, 0};
    auto out = dovel_engine::print_raster::rasterize(*s.get(*id), pages, {kDpi, false},
                                                     dovel_print::settings::PrintContent::Document);
    return {out ? std::move(*out) : Owned{}, process_cpu_seconds() - start};
}

std::vector<std::size_t> first_pages(std::size_t n, std::size_t repeats = 1) {
    std::vector<std::size_t> out;
    for (std::size_t r = 0; r < repeats; ++r)
        for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
}

// A PDF of every PNG file in `dir` (in name order) at 300 dpi, saved as the
// raster file is; its processor time.
double pdf_of_pngs(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    const double start = process_cpu_seconds();
    std::vector<Owned> bytes;
    std::vector<dovel_create::ImageFile> images;
    bytes.reserve(files.size());
    for (const auto& f : files) bytes.push_back(dovel_testing::read_file(f).value_or(Owned{}));
    for (std::size_t i = 0; i < files.size(); ++i) images.push_back({files[i].filename().string(), bytes[i]});
    auto made = dovel_create::from_images_with_resolution(images, kDpi);
    if (made) benchmark::DoNotOptimize(dovel_engine::spooler::print_save(std::move(*made)));
    return process_cpu_seconds() - start;
}

void BM_RasterizeAgainstPdftoppm(benchmark::State& state) {
    if (!ready(state)) return;
    const fs::path dir = fs::temp_directory_path() / fmt::format("dovel-print-copies-bench-{}", ::getpid());
    std::vector<double> ours, peer, own_pdf, poppler;
    for (auto _ : state) {
        for (int r = 0; r < kRuns; ++r) {
            ours.push_back(rasterize(first_pages(kPages)).second);
            fs::remove_all(dir);
            fs::create_directories(dir);
            const auto run = dovel_testing::run_measured({"pdftoppm", "-r", "300", "-png", "-f", "1", "-l",
                                                          std::to_string(kPages), book().string(),
                                                          (dir / "p").string()});
            const double own = pdf_of_pngs(dir);
            poppler.push_back(run.cpu_seconds);
            own_pdf.push_back(own);
            peer.push_back(run.cpu_seconds + own);
        }
    }
    fs::remove_all(dir);
    state.counters["ours_ms"] = median(ours) * 1e3;
    state.counters["pdftoppm_ms"] = median(poppler) * 1e3;
    state.counters["pdf_of_pngs_ms"] = median(own_pdf) * 1e3;
    state.counters["peer_ms"] = median(peer) * 1e3;
    state.counters["ratio"] = median(peer) > 0 ? median(ours) / median(peer) : 0;
}
BENCHMARK(BM_RasterizeAgainstPdftoppm)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RasterizeTenTimesThePages(benchmark::State& state) {
    if (!ready(state)) return;
    double ten = 0, one = 0;
    for (auto _ : state) {
        one = rasterize(first_pages(kPages)).second;
        ten = rasterize(first_pages(kPages, 10)).second;
    }
    state.counters["pages"] = double(kPages * 10);
    state.counters["ms"] = ten * 1e3;
    state.counters["ms_50"] = one * 1e3;
    state.counters["ratio"] = one > 0 ? ten / one : 0;
}
BENCHMARK(BM_RasterizeTenTimesThePages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak resident memory (MiB) of a child that opens the book and, with
// `pages`, writes their raster file; the output's size and its largest
// picture stream go back through a pipe.
struct ChildPeak {
    double peak_mib = 0;
    double output_mib = 0, largest_picture_mib = 0, bitmap_mib = 0;
};

ChildPeak child_peak(bool raster) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        double sizes[3] = {0, 0, 0};
        dovel_engine::session::Session s;
        auto id = s.open("book.pdf", std::nullopt, read(book()), std::nullopt);
        if (id && raster) {
            const auto source = s.get(*id)->export_source();
            for (std::size_t i = 0; i < std::min(kPages, source.pages.size()); ++i) {
                const auto& p = source.pages[i];
                const float sc = dovel_render::raster::effective_scale(p.width, p.height, float(kDpi / 72));
                sizes[2] = std::max(sizes[2], std::ceil(p.width * sc) * std::ceil(p.height * sc) * 4 / 1048576.0);
            }
            auto out = dovel_engine::print_raster::rasterize(*s.get(*id), first_pages(kPages), {kDpi, false},
                                                             dovel_print::settings::PrintContent::Document);
            if (out) {
                sizes[0] = double(out->size()) / 1048576.0;
                auto doc = dovel_cos::document::Document::open(std::make_shared<const Owned>(std::move(*out)));
                if (doc)
                    for (const auto& page : dovel_model::pages(*doc)) {
                        const auto* r = page.dict.get("Resources");
                        const auto* x = r && r->as_dict() ? r->as_dict()->get("XObject") : nullptr;
                        const auto* im = x && x->as_dict() ? x->as_dict()->get("Im0") : nullptr;
                        if (!im) continue;
                        auto image = doc->resolve(*im);
                        if (const auto* st = image->as_stream())
                            sizes[1] = std::max(sizes[1], double(st->data.size()) / 1048576.0);
                    }
            }
        }
        [[maybe_unused]] auto n = ::write(fds[1], sizes, sizeof sizes);
        ::_exit(0);
    }
    ::close(fds[1]);
    double sizes[3] = {0, 0, 0};
    [[maybe_unused]] auto n = ::read(fds[0], sizes, sizeof sizes);
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    return {double(usage.ru_maxrss) / 1024.0, sizes[0], sizes[1], sizes[2]};
}

void BM_RasterizePeakMemory(benchmark::State& state) {
    if (!ready(state)) return;
    ChildPeak open, raster;
    for (auto _ : state) {
        open = child_peak(false);
        raster = child_peak(true);
    }
    const double bound = raster.bitmap_mib + raster.largest_picture_mib + raster.output_mib + 64;
    state.counters["peak_MiB"] = raster.peak_mib;
    state.counters["open_MiB"] = open.peak_mib;
    state.counters["output_MiB"] = raster.output_mib;
    state.counters["bound_MiB"] = bound;
    state.counters["vs_bound"] = bound > 0 ? (raster.peak_mib - open.peak_mib) / bound : 0;
}
BENCHMARK(BM_RasterizePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GreyCopyAgainstSaveAndConversion(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError("the corpus is missing");
        return;
    }
    const auto file = read(dovel_testing::long_and_median_pdfs().back());
    std::vector<double> grey, save, convert;
    bool copied = false;
    for (auto _ : state) {
        for (int r = 0; r < 5; ++r) {
            double t = process_cpu_seconds();
            auto made = dovel_engine::spooler::greyed(file);
            copied = std::holds_alternative<Owned>(made);
            grey.push_back(process_cpu_seconds() - t);
            auto doc = dovel_cos::document::Document::open(file);
            if (!doc) continue;
            t = process_cpu_seconds();
            benchmark::DoNotOptimize(dovel_cos::writer::write_full(*doc, dovel_print::print_save_options()));
            save.push_back(process_cpu_seconds() - t);
            using namespace dovel_edit::convert_colours;
            std::vector<std::uint64_t> pages(dovel_model::pages(*doc).size());
            for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = i;
            dovel_cos::budget::ImageBudget budget(*doc);
            const ImageConverter converter = [&budget](const auto& d, const auto& image, ColourTarget) {
                return dovel_optimize::images::recolour_image(d, image, ColourTarget::Gray, budget);
            };
            t = process_cpu_seconds();
            benchmark::DoNotOptimize(convert_colours(*doc, pages, {true, true, true, ColourTarget::Gray}, converter));
            convert.push_back(process_cpu_seconds() - t);
        }
    }
    const double peer = median(save) + median(convert);
    state.counters["grey_ms"] = median(grey) * 1e3;
    state.counters["copied"] = copied;
    state.counters["save_ms"] = median(save) * 1e3;
    state.counters["convert_ms"] = median(convert) * 1e3;
    state.counters["ratio"] = peer > 0 ? median(grey) / peer : 0;
}
BENCHMARK(BM_GreyCopyAgainstSaveAndConversion)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
