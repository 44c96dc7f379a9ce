// The recognition job without recognition, and its hot paths.
//
// steps: one step of a job (page text, the page drawn at 300 dpi, all
// preprocessing off) on each of up to 50 generated scans (pages of text and basic
// corpus files drawn by `pdftoppm -r 300 -png`, wrapped as image-only PDFs),
// against `pdftoppm -r 300 -png` of the same scan page; processor time
// summed over the pages (the median of the runs), peak memory the largest
// of one page. Counters:
// ours_s, peer_s, ratio, ours_peak_MiB, peer_peak_MiB, peak_ratio.
//
// has_text/N: `OcrJob::has_text` over a scan of N pages with no text.
// preprocess/S: every preprocessing step on an S × 1.41 S page image at
// 300 dpi; peak_ratio is the peak resident growth over the image size.
// cover/N: placing N words over 20 N page-text boxes (the covered-area test),
// on a page whose area grows with N.
// rover_cap: `rover_merge` of 10,000 × 10,000 words (the cap); extra_MiB is
// the peak resident growth beyond the two readings.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "engine/ocr.h"
#include "engine/session.h"
#include "ocr/merge.h"
#include "ocr/preprocess.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"
#include "testing/png_read.h"
#include "testing/scan_pdf.h"
#include "testing/scratch.h"

namespace {

namespace fs = std::filesystem;
using namespace dovel_engine;
using Shared = std::shared_ptr<const std::vector<std::uint8_t>>;

// Counts the processor time of all threads of this process and nothing of the programs it starts,
// so pdftoppm's time has to come from run_measured instead.
double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Shared shared(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

// Each entry's index becomes part of its picture names (src0, src1 and so on), and scans() stops
// at 50 pages, so the order decides which sources are used if the list grows past that limit.
const std::vector<std::string> kSources = {
    "text/pdfbox_PDFBOX-3044-010197-p5-ligatures.pdf", "text/pdfbox_PDFBOX-3062-002207-p1.pdf",
    "text/pdfbox_PDFBOX-5002.pdf", "text/pdfbox_data-000001.pdf", "text/pdfbox_sample_fonts_solidconvertor.pdf",
    "text/pdfminer_2b.pdf", "text/pdfminer_issue-00352-hash-twos-complement.pdf", "text/pdfminer_jo.pdf",
    "text/pypdf_Seige_of_Vicksburg_Sample_OCR.pdf", "text/pypdf_crazyones.pdf", "text/pysample_multicolumn.pdf",
    "text/pdfbox_openoffice-test-document.pdf", "basic/opf_calibre-lorem-ipsum.pdf",
    "basic/opf_ibooks-lorem-ipsum.pdf", "basic/opf_oo32-simple.pdf", "basic/pdfbox_with_outline.pdf",
    "basic/pdflib_us_constitution.pdf", "basic/pysample_google-doc-document.pdf", "basic/pdflib_normal.pdf",
    "basic/pdfjs_tracemonkey.pdf", "basic/pdfcpu_Walden.pdf", "basic/pysample_pdflatex-4-pages.pdf",
    "basic/opf_lorem-ipsum-pages-09-4.1-923.pdf", "basic/pdfjs_TAMReview.pdf", "basic/pdfminer_base.pdf",
};

// Up to 50 scans (47 with these sources): pages 1 to 3 of the sources, as
// wrapped PDF files.
std::vector<fs::path> scans(const dovel_testing::ScratchDir& dir) {
    std::vector<fs::path> out;
    // Each source is drawn and wrapped before the next one starts, so the count in `out` is
    // current when the limit is tested. A source that draws nothing adds no scan and the loop goes
    // on.
    for (std::size_t i = 0; i < kSources.size() && out.size() < 50; ++i) {
        const auto prefix = dir / fmt::format("src{}", i);
        dovel_testing::run_tool({"pdftoppm", "-r", "300", "-png", "-f", "1", "-l", "3",
                                 (dovel_testing::corpus_dir() / kSources[i]).string(), prefix.string()});
        // Scans are written into the directory being walked, and the walk may or may not meet
        // them. The name and extension tests below pass over them either way. The order of the
        // walk is unspecified, so pages of one source can be numbered out of page order.
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const auto name = e.path().filename().string();
            // pdftoppm appends a dash and the page number to the prefix. Matching the dash too
            // keeps source 1 (src1-) from taking the pictures of source 10 (src10-).
            if (name.rfind(fmt::format("src{}-", i), 0) != 0 || e.path().extension() != ".png") continue;
            const auto px = dovel_testing::read_png_rgba(e.path());
            // The limit is tested again here because one source can give three pages: with 49
            // scans made, only one more may be added.
            if (!px || out.size() >= 50) continue;
            // Numbering by the scans already made, not by source or page, keeps the names unique
            // and without gaps when a picture cannot be read.
            const auto pdf = dir / fmt::format("scan{}.pdf", out.size());
            dovel_testing::write_file(pdf, dovel_testing::scan_pdf(*px, 300));
            out.push_back(pdf);
        }
    }
    return out;
}

// Each scan is measured on both sides before the next, ours inside this process and pdftoppm as a
// child. Times are summed per run and the median of the sums is reported, while the peaks keep the
// largest single page over all runs.
void steps(benchmark::State& state) {
    if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("pdftoppm")) {
        state.SkipWithError("needs the corpus and pdftoppm");
        return;
    }
    dovel_testing::ScratchDir dir;
    const auto files = scans(dir);
    double ours = 0, peer = 0, our_peak = 0, peer_peak = 0;
    std::vector<double> our_runs, peer_runs;
    for (auto _ : state) {
        ours = peer = 0;
        for (const auto& f : files) {
            const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(*dovel_testing::read_file(f));
            session::Session s;
            auto parsed = dovel_cos::document::Document::open(bytes);
            auto id = s.open_parsed("scan.pdf", std::nullopt, bytes, std::nullopt, std::move(parsed));
            // A scan that does not open is left out before either side is timed, so both sums
            // still cover the same pages.
            if (!id) continue;
            // The peak mark is reset first and the resident size read next, after the file is
            // loaded and parsed. The growth reported for our side therefore leaves out the bytes
            // and the parsed document.
            dovel_testing::reset_peak_resident();
            const double base = dovel_testing::status_mib("VmRSS:");
            const double start = cpu_now();
            {
                // The inner block destroys the step, the steps and the job before the clock is
                // read again, so releasing them counts as our time. One call of next_page is
                // enough because every scan holds a single page.
                auto job = s.ocr_job(*id, {}, {});
                auto st = std::move(*job).steps();
                auto step = st.next_page();
                benchmark::DoNotOptimize(step);
            }
            ours += cpu_now() - start;
            our_peak = std::max(our_peak, dovel_testing::status_mib("VmHWM:") - base);
            const auto run = dovel_testing::run_measured({"pdftoppm", "-r", "300", "-png", f.string(),
                                                          (dir / "peer").string()});
            peer += run.cpu_seconds;
            peer_peak = std::max(peer_peak, run.peak_mib);
        }
        our_runs.push_back(ours);
        peer_runs.push_back(peer);
    }
    // Takes its argument by value, so sorting leaves the recorded runs in order. Three runs give
    // the element at index 1; an even count would give the upper of the two middle values.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    ours = median(our_runs);
    peer = median(peer_runs);
    state.counters["pages"] = static_cast<double>(files.size());
    state.counters["ours_s"] = ours;
    state.counters["peer_s"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["ours_peak_MiB"] = our_peak;
    state.counters["peer_peak_MiB"] = peer_peak;
    state.counters["peak_ratio"] = peer_peak > 0 ? our_peak / peer_peak : 0;
}
BENCHMARK(steps)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// A scan of `pages` pages, each showing one small shared gray picture.
Shared long_scan(int pages) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Page i is object 10 + 2i and its content stream 11 + 2i, so page 0 uses 10 and 11 and page
    // 49 uses 108 and 109. Objects 1 to 3 stay free for the catalog, the page tree and the shared
    // picture. The loop below must use the same formula, or the page tree would point at the wrong
    // objects.
    for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 10 + 2 * i);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    b.stream(3, "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8",
             std::string(64 * 64, '\x80'));
    for (int i = 0; i < pages; ++i) {
        b.object(10 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                                         "/Resources << /XObject << /Im 3 0 R >> >> >>",
                                         11 + 2 * i));
        // The matrix stretches the picture's unit square to 612 by 792, the whole MediaBox.
        b.stream(11 + 2 * i, "", "q 612 0 0 792 0 0 cm /Im Do Q");
    }
    return shared(b.build());
}

// The job is filled in by hand with just the bytes and the page order, without a session. As no
// page has text, there is no hit at which a search could end early.
void has_text(benchmark::State& state) {
    const auto bytes = long_scan(static_cast<int>(state.range(0)));
    ocr::OcrJob job;
    job.bytes = bytes;
    for (std::int64_t i = 0; i < state.range(0); ++i) job.order.push_back(static_cast<std::size_t>(i));
    for (auto _ : state) benchmark::DoNotOptimize(job.has_text());
}
BENCHMARK(has_text)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// A page image of text-like bars, slightly skewed.
dovel_ocr::OcrImage page_image(std::uint32_t w) {
    // Multiplying before dividing keeps the proportion in whole numbers: a width of 1240 gives
    // 1748 rows, and 2480 gives 3496.
    const std::uint32_t h = w * 141 / 100;
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
    // The fixed seed gives the same picture for a given width on every run.
    std::mt19937 rng(3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // The slope moves a bar by one row every 50 columns, a little over one degree. Bars
            // repeat every 40 rows with 14 rows of ink, and every fifth 17-pixel strip is a gap,
            // so the words are 68 pixels wide. At x = 50, y = 10 the line value is 11 and the
            // strip is 2, so the pixel is ink unless the one-in-eight random dropout leaves it
            // white.
            const double line = y + x * 0.02;
            const bool ink = static_cast<int>(line) % 40 < 14 && (x / 17) % 5 != 0 && rng() % 8 != 0;
            if (ink) {
                const std::size_t i = (std::size_t{y} * w + x) * 4;
                // Only the colour channels change; alpha keeps the 255 of the fill.
                px[i] = px[i + 1] = px[i + 2] = 20;
            }
        }
    return std::move(dovel_ocr::OcrImage::make(w, h, std::move(px)).value());
}

void preprocess(benchmark::State& state) {
    const auto image = page_image(static_cast<std::uint32_t>(state.range(0)));
    const double image_mib = static_cast<double>(image.pixels().size()) / (1 << 20);
    double growth = 0;
    for (auto _ : state) {
        // preprocess consumes its input, so each iteration needs a new copy. It is made with the
        // timer paused and before the base is read, which keeps the copy out of both the time and
        // the measured growth.
        state.PauseTiming();
        auto copy = image;
        dovel_testing::reset_peak_resident();
        const double base = dovel_testing::status_mib("VmRSS:");
        state.ResumeTiming();
        auto out = dovel_ocr::preprocess::preprocess(std::move(copy), 300, true, true, true, true);
        benchmark::DoNotOptimize(out);
        state.PauseTiming();
        growth = std::max(growth, dovel_testing::status_mib("VmHWM:") - base);
        state.ResumeTiming();
    }
    state.counters["pixels"] = static_cast<double>(image.width()) * image.height();
    state.counters["image_MiB"] = image_mib;
    // A value of 1 means that the peak rose by one more RGBA image above the input; at width 2480
    // that is about 33 MiB.
    state.counters["peak_ratio"] = growth / image_mib;
}
BENCHMARK(preprocess)->Arg(1240)->Arg(2480)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly();

void cover(benchmark::State& state) {
    const auto words = static_cast<std::size_t>(state.range(0));
    std::mt19937 rng(9);
    // The page grows with the counts, so that a word meets as many boxes at
    // every size.
    const float extent = 5000.0f * std::sqrt(static_cast<float>(words) / 5000.0f);
    std::uniform_real_distribution<float> at(0, extent), size(1, 12);
    ocr::OcrShot shot;
    shot.info.box = {0, 0, extent, extent};
    shot.info.width = shot.info.height = extent;
    // 5,000 words bring 100,000 boxes on a side of 5,000, and 50,000 words bring 1,000,000 on a
    // side of about 15,811. Both come to 0.004 boxes per unit of area.
    for (std::size_t i = 0; i < words * 20; ++i) {
        const float x = at(rng), y = at(rng);
        shot.text_boxes.push_back({x, y, x + size(rng), y + size(rng)});
    }
    dovel_ocr::merge::Reading reading;
    reading.lines.resize(1);
    for (std::size_t i = 0; i < words; ++i) {
        dovel_ocr::Word w;
        w.text = "w";
        w.x0 = at(rng), w.y0 = at(rng);
        // Words are up to four times as wide as the boxes, 4 to 48 units against 1 to 12, with the
        // same range of heights.
        w.x1 = w.x0 + size(rng) * 4, w.y1 = w.y0 + size(rng);
        reading.lines[0].words.push_back(w);
    }
    for (auto _ : state) benchmark::DoNotOptimize(shot.place(reading));
}
BENCHMARK(cover)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

// Builds 100 lines of 100 equal words, 10,000 in all. Boxes are 15 wide at a step of 20, so with a
// shift of 1 a word overlaps its counterpart by 14 and does not reach the neighbours: word 0 ends
// at 15 or 16, and word 1 starts at 20 or 21.
std::vector<dovel_ocr::Line> grid_reading(float shift) {
    std::vector<dovel_ocr::Line> lines(100);
    for (std::size_t l = 0; l < 100; ++l)
        for (std::size_t i = 0; i < 100; ++i) {
            dovel_ocr::Word w;
            w.text = "word";
            w.source = "t";
            w.confidence = 50;
            w.x0 = static_cast<float>(i * 20) + shift, w.y0 = static_cast<float>(l * 20);
            w.x1 = w.x0 + 15, w.y1 = w.y0 + 10;
            lines[l].words.push_back(w);
        }
    return lines;
}

void rover_cap(benchmark::State& state) {
    double extra = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Both readings are moved into the merge, so they are rebuilt for each iteration, untimed
        // and before the base is read. That is why extra_MiB holds only what the merge adds to
        // them.
        auto a = grid_reading(0), b = grid_reading(1);
        dovel_testing::reset_peak_resident();
        const double base = dovel_testing::status_mib("VmRSS:");
        state.ResumeTiming();
        auto merged = dovel_ocr::merge::rover_merge(std::move(a), std::move(b), "n");
        benchmark::DoNotOptimize(merged);
        state.PauseTiming();
        extra = std::max(extra, dovel_testing::status_mib("VmHWM:") - base);
        state.ResumeTiming();
    }
    state.counters["extra_MiB"] = extra;
}
BENCHMARK(rover_cap)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
