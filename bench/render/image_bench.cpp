// Pages of images: `dovel-cli render --page 1 --dpi 150` against `mutool
// draw -r 150` on the same files in the same run: the five files of images/
// with the largest image area on page 1 (by `pdfimages -list`), each large/
// file whose page 1 draws an image, and three generated Letter pages (one
// 6,000 × 4,000 RGB image over the page, reduced by area averaging; one
// 300 × 200 image stretched over it, sampled nearest and, with
// /Interpolate, bilinearly; and a one-channel 2,000 × 1,500 image in
// DeviceGray and in a Separation through a PostScript tint transform, Flate
// and JPEG 2000 coded, the JPEG 2000 pages at 300 dpi too). Processor time and peak memory of fresh
// processes (best of 3), with the ratios to mutool's. In this process: the
// area reduction and the Catmull-Rom resampling of the same image to the
// same size, and a Catmull-Rom enlargement, each per output pixel.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "against_mutool.h"
#include "letter_page.h"
#include "lurra/render/resample.h"
#include "lurra/syntax/codec_fixtures.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
namespace rs = lurra::resample;
constexpr std::size_t kHeaviestImageFiles = 5;

// The image area of page 1, by `pdfimages -list`.
std::uint64_t page1_image_area(const fs::path& p) {
    const auto r = dovel_testing::run_tool({"pdfimages", "-f", "1", "-l", "1", "-list", p.string()}, "", 120);
    std::istringstream in(r.out);
    std::string line;
    std::uint64_t area = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::uint64_t page = 0, num = 0, w = 0, h = 0;
        std::string type;
        if (f >> page >> num >> type >> w >> h && type == "image") area += w * h;
    }
    return area;
}

// A Letter page drawing one w × h image over the whole page: its encoded
// `data` through `filter`, in `space` (its entries after /ColorSpace);
// `objects` from 6 on go with it.
std::string encoded_image_page(std::uint32_t w, std::uint32_t h, const std::string& data, const std::string& filter,
                               const std::string& space,
                               const std::vector<std::pair<std::string, std::string>>& objects) {
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im 5 0 R >> >> "
                "/Contents 4 0 R >>");
    b.stream(4, "", "q 612 0 0 792 0 0 cm /Im Do Q");
    b.stream(5,
             fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace {} "
                         "/BitsPerComponent 8 /Filter /{}",
                         w, h, space, filter),
             data);
    std::uint32_t n = 6;
    for (const auto& [dict, stream] : objects) b.stream(n++, dict, stream);
    return b.build();
}

// The same page of 8-bit samples `px`, Flate-compressed.
std::string flate_image_page(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& px,
                             const std::string& space,
                             const std::vector<std::pair<std::string, std::string>>& objects = {}) {
    uLongf len = compressBound(px.size());
    std::string z(len, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &len, px.data(), px.size(), 1);
    z.resize(len);
    return encoded_image_page(w, h, z, "FlateDecode", space, objects);
}

// A Letter page drawing one w × h RGB image over the whole page.
std::string image_page(std::uint32_t w, std::uint32_t h, bool interpolate) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(std::size_t(y) * w + x) * 3];
            p[0] = std::uint8_t(x * 255 / w), p[1] = std::uint8_t(y * 255 / h), p[2] = std::uint8_t((x ^ y) & 0xff);
        }
    return flate_image_page(w, h, px, interpolate ? "/DeviceRGB /Interpolate true" : "/DeviceRGB");
}

// A Letter page drawing one w × h one-channel gradient over the whole page,
// in DeviceGray or in a Separation whose tint transform is a PostScript
// calculator function into DeviceCMYK (each colorant scaled by the tint
// through stack shuffling, as an illustration program writes it).
// With `jpx`, the samples are a lossless JPEG 2000 file (JPXDecode) instead.
std::string one_channel_page(std::uint32_t w, std::uint32_t h, bool separation, bool jpx = false) {
    std::vector<std::uint8_t> px(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) px[std::size_t(y) * w + x] = std::uint8_t((x + y) * 255 / (w + h));
    const std::string space = separation ? "[/Separation /Spot /DeviceCMYK 6 0 R]" : "/DeviceGray";
    std::vector<std::pair<std::string, std::string>> tint;
    if (separation)
        tint.push_back({"/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1]",
                        "{dup 0.15 mul exch dup 0.8 mul exch dup 0 mul exch 0.05 mul 4 1 roll 3 1 roll exch "
                        "4 -1 roll 4 1 roll 1 index 1 index gt {exch} if 2 copy pop pop}"});
    if (!jpx) return flate_image_page(w, h, px, space, tint);
    const auto file = lurra_syntax::codec_fixtures::encode_jpx({px}, w, h, OPJ_CLRSPC_GRAY);
    return encoded_image_page(w, h, std::string(file.begin(), file.end()), "JPXDecode", space, tint);
}

// The files measured, by a short name.
const std::map<std::string, fs::path>& files() {
    static const auto chosen = [] {
        std::map<std::string, fs::path> out;
        std::vector<std::pair<std::uint64_t, fs::path>> images;
        for (const auto& p : dovel_testing::corpus_pdfs("images")) images.emplace_back(page1_image_area(p), p);
        std::stable_sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = 0; i < images.size() && i < kHeaviestImageFiles; ++i)
            out["images_" + images[i].second.stem().string()] = images[i].second;
        for (const auto& p : dovel_testing::corpus_pdfs("large"))
            if (page1_image_area(p) > 0) out["large_" + p.stem().string()] = p;
        const struct {
            const char* name;
            std::uint32_t w, h;
            bool interpolate;
        } generated[] = {{"6000x4000_area", 6000, 4000, false},
                         {"300x200_nearest", 300, 200, false},
                         {"300x200_bilinear", 300, 200, true}};
        for (const auto& g : generated) {
            const fs::path p = render_bench::generated_page(g.name, image_page(g.w, g.h, g.interpolate));
            out[std::string("generated_") + g.name] = p;
        }
        for (const bool separation : {false, true}) {
            const std::string name = separation ? "2000x1500_separation_type4" : "2000x1500_gray";
            out["generated_" + name] = render_bench::generated_page(name, one_channel_page(2000, 1500, separation));
        }
        for (const bool separation : {false, true}) {
            const std::string name = separation ? "2000x1500_jpx_separation_type4" : "2000x1500_jpx_gray";
            out["generated_" + name] =
                render_bench::generated_page(name, one_channel_page(2000, 1500, separation, true));
        }
        return out;
    }();
    return chosen;
}

void BM_ImagePageAgainstMutool(benchmark::State& state, const std::string& name) {
    render_bench::render_against_mutool(state, files().at(name));
}

// The JPEG 2000 pages again at 300 dpi.
void BM_ImagePageAgainstMutool300(benchmark::State& state, const std::string& name) {
    render_bench::render_against_mutool(state, files().at(name), 300);
}

// A w × h RGB gradient.
rs::Bytes rgb(std::uint32_t w, std::uint32_t h) {
    rs::Bytes px(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 7 % 251);
    return px;
}

// 6,000 × 4,000 RGB to the 1,275 × 850 pixels it covers at 150 dpi, and
// 300 × 200 enlarged to them.
constexpr std::uint32_t kSw = 6000, kSh = 4000, kTw = 1275, kTh = 850;

void BM_AreaReduction(benchmark::State& state) {
    const rs::Bytes src = rgb(kSw, kSh);
    for (auto _ : state) benchmark::DoNotOptimize(rs::area_resize(src, kSw, kSh, kTw, kTh, rs::Format::Rgb));
    state.SetItemsProcessed(state.iterations() * std::int64_t(kTw) * kTh);
}

void BM_CatmullRomReduction(benchmark::State& state) {
    const rs::Bytes src = rgb(kSw, kSh);
    for (auto _ : state)
        benchmark::DoNotOptimize(rs::resize_image_data({}, src, kSw, kSh, kTw, kTh, rs::Format::Rgb, true));
    state.SetItemsProcessed(state.iterations() * std::int64_t(kTw) * kTh);
}

void BM_CatmullRomEnlargement(benchmark::State& state) {
    const rs::Bytes src = rgb(300, 200);
    for (auto _ : state)
        benchmark::DoNotOptimize(rs::resize_image_data({}, src, 300, 200, kTw, kTh, rs::Format::Rgb, true));
    state.SetItemsProcessed(state.iterations() * std::int64_t(kTw) * kTh);
}

const bool registered = [] {
    for (const auto& [name, path] : files())
        benchmark::RegisterBenchmark(("BM_ImagePageAgainstMutool/" + name).c_str(), BM_ImagePageAgainstMutool, name)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
    for (const char* name : {"generated_2000x1500_jpx_gray", "generated_2000x1500_jpx_separation_type4"})
        benchmark::RegisterBenchmark((std::string("BM_ImagePageAgainstMutool300/") + name).c_str(),
                                     BM_ImagePageAgainstMutool300, std::string(name))
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
    benchmark::RegisterBenchmark("BM_AreaReduction/6000x4000_to_1275x850", BM_AreaReduction)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CatmullRomReduction/6000x4000_to_1275x850", BM_CatmullRomReduction)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CatmullRomEnlargement/300x200_to_1275x850", BM_CatmullRomEnlargement)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
