// Writing recognised text into documents.
//
// layer/N: the invisible layer of N Helvetica words written over one page of
// a generated scan (a 300 dpi image-only page), against a full save by our
// writer of the same document with that layer; counters ours_s (the layer), save_s (the
// save) and ratio. layer/50000 against layer/5000 gives the growth.
// type3/N: the same N words holding 2,000 distinct characters (the Type 3
// form); ratio against the Helvetica layer of N plain words.
// batch/50: 50 corpus files through `FileJob` (open, the layer of every
// page's words, save and check, dropped), one at a time; counters
// peak_MiB (the batch's peak resident growth), largest_MiB (the largest
// file's session alone) and extra_MiB (their difference).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <time.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "engine/ocr.h"
#include "engine/ocr/files.h"
#include "engine/ocr/layer.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/png_read.h"
#include "testing/scan_pdf.h"

namespace {

using namespace dovel_engine;
using Shared = std::shared_ptr<const std::vector<std::uint8_t>>;

double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A letter-sized scan of grey noise-free pixels at 300 dpi.
Shared scan() {
    dovel_testing::RgbaImage image;
    image.width = 2550, image.height = 3300;
    image.rgba.assign(std::size_t{image.width} * image.height * 4, 0xF0);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4 * 97) image.rgba[i] = 0x20;
    const std::string s = dovel_testing::scan_pdf(image, 300);
    return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end());
}

// N words in rows over the page; `distinct` characters beyond ASCII when
// asked (cycled through the words).
std::vector<dovel_ocr::PlacedWord> words(std::size_t n, std::size_t distinct) {
    std::vector<dovel_ocr::PlacedWord> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& w = out[i];
        if (distinct) {
            for (std::size_t k = 0; k < 5; ++k) {
                const char32_t c = 0x4E00 + static_cast<char32_t>((i * 5 + k) % distinct);
                w.text += static_cast<char>(0xE0 | (c >> 12));
                w.text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                w.text += static_cast<char>(0x80 | (c & 0x3F));
            }
        } else {
            w.text = fmt::format("word{}", i);
        }
        const double x = 36 + double(i % 20) * 27, y = 756 - double(i / 20 % 70) * 10;
        w.origin = {x, y};
        w.u = {24, 0};
        w.v = {0, 8};
    }
    return out;
}

dovel_cos::document::Document open(const Shared& bytes) { return *dovel_cos::document::Document::open(bytes); }

double time_layer(const dovel_cos::document::Document& base, const std::vector<dovel_ocr::PlacedWord>& w,
                  dovel_cos::document::Document* out = nullptr) {
    auto doc = base;
    const double t0 = cpu_now();
    auto r = ocr::layer::add_text(doc, 0, w);
    const double t = cpu_now() - t0;
    if (!r) throw std::runtime_error(r.error().message());
    if (out) *out = std::move(doc);
    return t;
}

double time_save(const dovel_cos::document::Document& doc) {
    const double t0 = cpu_now();
    auto r = dovel_cos::writer::write_full(doc, dovel_cos::writer::WriteOptions{});
    benchmark::DoNotOptimize(r);
    return cpu_now() - t0;
}

void layer(benchmark::State& state) {
    const auto base = open(scan());
    const auto w = words(static_cast<std::size_t>(state.range(0)), 0);
    double ours = 0, save = 0;
    for (auto _ : state) {
        auto with_layer = base;
        ours = time_layer(base, w, &with_layer);
        save = time_save(with_layer);
        state.SetIterationTime(ours);
    }
    state.counters["ours_s"] = ours;
    state.counters["save_s"] = save;
    state.counters["ratio"] = ours / save;
}
BENCHMARK(layer)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)
    ->ReportAggregatesOnly(true);

void type3(benchmark::State& state) {
    const auto base = open(scan());
    const auto planned = words(static_cast<std::size_t>(state.range(0)), 2000);
    const auto plain = words(static_cast<std::size_t>(state.range(0)), 0);
    double ours = 0, helvetica = 0;
    for (auto _ : state) {
        ours = time_layer(base, planned);
        helvetica = time_layer(base, plain);
        state.SetIterationTime(ours);
    }
    state.counters["ours_s"] = ours;
    state.counters["helvetica_s"] = helvetica;
    state.counters["ratio"] = ours / helvetica;
}
BENCHMARK(type3)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)
    ->ReportAggregatesOnly(true);

// One file through its own session: every page gets a page of words.
void one_file(const Shared& bytes) {
    auto opened = ocr::FileJob::open("f.pdf", bytes, {}, false);
    auto* job = std::get_if<std::unique_ptr<ocr::FileJob>>(&opened);
    if (!job) return;
    std::vector<ocr::OcrPage> pages;
    for (const std::size_t p : (*job)->job->order) {
        ocr::OcrPage page;
        page.page = p;
        page.words = words(300, 0);
        pages.push_back(std::move(page));
    }
    (*job)->job.reset();
    auto r = ocr::FileJob::finish(std::move(*job), std::move(pages));
    benchmark::DoNotOptimize(r);
}

void batch(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError("needs the corpus");
        return;
    }
    std::vector<Shared> files;
    for (const auto& path : dovel_testing::corpus_pdfs("basic")) {
        if (files.size() >= 50) break;
        auto data = dovel_testing::read_file(path);
        if (data) files.push_back(std::make_shared<const std::vector<std::uint8_t>>(std::move(*data)));
    }
    const auto largest = *std::max_element(files.begin(), files.end(),
                                           [](const Shared& a, const Shared& b) { return a->size() < b->size(); });
    double peak = 0, alone = 0;
    for (auto _ : state) {
        dovel_testing::reset_peak_resident();
        double base = dovel_testing::status_mib("VmRSS:");
        one_file(largest);
        alone = dovel_testing::status_mib("VmHWM:") - base;
        dovel_testing::reset_peak_resident();
        base = dovel_testing::status_mib("VmRSS:");
        for (const auto& f : files) one_file(f);
        peak = dovel_testing::status_mib("VmHWM:") - base;
    }
    state.counters["files"] = double(files.size());
    state.counters["peak_MiB"] = peak;
    state.counters["largest_MiB"] = alone;
    state.counters["extra_MiB"] = peak - alone;
}
BENCHMARK(batch)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
