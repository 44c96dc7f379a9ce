// JBIG2 decoding: the corpus's generic-region images against pdfimages
// extracting the same images (its processor time, PBM writing included),
// and MMR regions against the CCITT decoder on the same bitmap coded as
// Group 4.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "filters/ccitt.h"
#include "lurra/jbig2/image.h"
#include "lurra/jbig2/mq_encoder_test_util.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using namespace lurra_jbig2;

struct Image {
    fs::path file;
    std::vector<std::uint8_t> data;
};

// The images of images/ made only of generic regions (and their page
// information and ends), each a file's only JBIG2 image, read with qpdf.
const std::vector<Image>& generic_images() {
    static const std::vector<Image> images = [] {
        std::vector<Image> out;
        if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("qpdf")) return out;
        for (const fs::path& f : dovel_testing::corpus_pdfs("images")) {
            const auto list = dovel_testing::run_tool({"pdfimages", "-list", f.string()});
            std::smatch m;
            static const std::regex jbig2_row(
                R"(\n\s*\d+\s+\d+\s+image\s.*jbig2\s+\S+\s+(\d+)\s+0)");
            if (!std::regex_search(list.out, m, jbig2_row)) continue;
            const auto raw = dovel_testing::run_tool(
                {"qpdf", "--show-object=" + m[1].str(), "--raw-stream-data", f.string()});
            const auto dict =
                dovel_testing::run_tool({"qpdf", "--show-object=" + m[1].str(), f.string()});
            if (raw.exit_code != 0 || dict.out.find("JBIG2Globals") != std::string::npos) continue;
            std::vector<std::uint8_t> data(raw.out.begin(), raw.out.end());
            auto segs = file::read_segments(data, std::nullopt);
            if (!segs) continue;
            bool only_generic = true;
            for (const Segment& s : *segs) {
                const auto t = s.header.type;
                only_generic &= t == SegmentType::PageInformation || t == SegmentType::EndOfPage ||
                                t == SegmentType::EndOfStripe || t == SegmentType::EndOfFile ||
                                t == SegmentType::ImmediateGenericRegion ||
                                t == SegmentType::ImmediateLosslessGenericRegion ||
                                t == SegmentType::IntermediateGenericRegion;
            }
            if (only_generic) out.push_back({f, std::move(data)});
        }
        return out;
    }();
    return images;
}

// The page of one image, as the renderer decodes it.
Result<Bitmap> decode_page(const std::vector<std::uint8_t>& data,
                           std::optional<Bytes> globals = std::nullopt) {
    auto image = lurra_jbig2::Image::new_embedded(data, globals);
    if (!image) return error::fail(image.error());
    DecoderContext context;
    std::uint64_t budget = kMaxDecodeWork * 4;
    if (auto st = image->decode_page_within(context, budget); !st) return error::fail(st.error());
    return std::move(context.page);
}

void BM_DecodeGenericImages(benchmark::State& state) {
    const auto& images = generic_images();
    if (images.empty()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return;
    }
    std::uint64_t pixels = 0;
    for (auto _ : state)
        for (const Image& i : images) {
            auto page = decode_page(i.data);
            if (!page) state.SkipWithError("an image failed to decode");
            pixels += std::uint64_t(page->width()) * page->height();
            benchmark::DoNotOptimize(page);
        }
    state.counters["images"] = double(images.size());
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeGenericImages)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

double children_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// pdfimages writing the same images as PBM; the time is its processor time.
void BM_PdfimagesGenericImages(benchmark::State& state) {
    const auto& images = generic_images();
    if (images.empty() || !dovel_testing::have_tool("pdfimages")) {
        state.SkipWithError("no corpus or no pdfimages");
        return;
    }
    dovel_testing::TempDir dir;
    for (auto _ : state) {
        const double before = children_cpu_seconds();
        for (const Image& i : images)
            if (dovel_testing::run_tool({"pdfimages", i.file.string(), (dir / "img").string()})
                    .exit_code != 0)
                state.SkipWithError("pdfimages failed");
        state.SetIterationTime(children_cpu_seconds() - before);
    }
    state.counters["images"] = double(images.size());
}
BENCHMARK(BM_PdfimagesGenericImages)->Unit(benchmark::kMillisecond)->UseManualTime();

// A 2,550 x 3,300 page of text-like blobs, coded as Group 4.
const std::vector<std::uint8_t>& g4_page() {
    static const std::vector<std::uint8_t> coded = [] {
        const Bitmap page = testing::sample_bitmap(2'550, 3'300, 9);
        auto g4 = dovel_filters::ccitt::encode_g4(testing::white_is_one(page), 2'550, 3'300);
        return g4 ? *g4 : std::vector<std::uint8_t>{};
    }();
    return coded;
}

void BM_MmrRegion(benchmark::State& state) {
    const auto& coded = g4_page();
    if (coded.empty()) {
        state.SkipWithError("the page did not code");
        return;
    }
    Bitmap out = *Bitmap::make(2'550, 3'300);
    for (auto _ : state) {
        out.clear();
        auto used = decode::generic::decode_bitmap_mmr(out, coded);
        if (!used) state.SkipWithError("MMR decoding failed");
        benchmark::DoNotOptimize(out);
    }
    state.counters["coded_KB"] = double(coded.size()) / 1e3;
}
BENCHMARK(BM_MmrRegion)->Unit(benchmark::kMillisecond);

void BM_CcittGroup4SameBitmap(benchmark::State& state) {
    const auto& coded = g4_page();
    dovel_filters::ccitt::FaxParams p;
    p.k = -1;
    p.columns = 2'550;
    p.rows = 3'300;
    p.black_is_1 = true;
    for (auto _ : state) {
        std::uint64_t work = UINT64_MAX / 2;
        auto rows = dovel_filters::ccitt::decode_ccitt_within(coded, p, 3'300, work);
        if (!rows) state.SkipWithError("CCITT decoding failed");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_CcittGroup4SameBitmap)->Unit(benchmark::kMillisecond);

// Arithmetic generic decoding of the same page (template 0, nominal pixels).
void BM_ArithmeticGenericPage(benchmark::State& state) {
    static const std::vector<std::uint8_t> coded = [] {
        const Bitmap page = testing::sample_bitmap(2'550, 3'300, 9);
        const decode::generic::AdaptivePixel at[4] = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
        return testing::encode_generic(page, 0, true, at);
    }();
    const decode::generic::AdaptivePixel at[4] = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};
    Bitmap out = *Bitmap::make(2'550, 3'300);
    std::vector<std::uint8_t> store(1u << 16);
    for (auto _ : state) {
        out.clear();
        std::fill(store.begin(), store.end(), 0);
        ArithmeticDecoder d(coded);
        decode::generic::decode_bitmap_arithmetic_coding(out, d, store, 0, true, at);
        benchmark::DoNotOptimize(out);
    }
    state.counters["Mpixel/s"] =
        benchmark::Counter(2'550.0 * 3'300 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ArithmeticGenericPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
