// Recompressing one image against the independent tools on the same
// inputs, in the same run:
// - the decision for a 6,000 x 4,000 RGB Flate image drawn at 600 ppi
//   (decoded, resampled to a quarter, coded JPEG at quality 60) against
//   `gs -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook` on a one-image PDF of it;
//   the resampling alone at that size and at four times the pixels; the
//   decision's peak memory is printed first;
// - Group 4 coding of a 5,100 x 6,600 bitmap against `tiffcp -c g4` on the
//   same bitmap as an uncompressed TIFF.
// The peers are timed by their processor time; ours by the CPU column.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/resource.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "filters/ccitt.h"
#include "filters/flate.h"
#include "optimize/images.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
using namespace dovel_optimize;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;
constexpr std::uint32_t kPageWidth = 5100, kPageHeight = 6600;

// Smooth colour with a little texture.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 3);
    std::size_t k = 0;
    std::uint32_t noise = 1;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            const auto n = static_cast<std::uint8_t>((noise >> 16) & 7);
            px[k++] = static_cast<std::uint8_t>(x * 255 / w + n);
            px[k++] = static_cast<std::uint8_t>(y * 255 / h + n);
            px[k++] = static_cast<std::uint8_t>((x + y) * 127 / (w + h) + n);
        }
    return px;
}

// A page of text-like marks at 600 dpi: packed rows, 1 white.
std::vector<std::uint8_t> text_page() {
    const std::uint32_t stride = (kPageWidth + 7) / 8;
    std::vector<std::uint8_t> rows(std::size_t{stride} * kPageHeight, 0xFF);
    std::uint32_t seed = 7;
    for (std::uint32_t line = 300; line + 60 < kPageHeight - 300; line += 100)
        for (std::uint32_t x = 300; x + 40 < kPageWidth - 300;) {
            seed = seed * 1664525u + 1013904223u;
            const std::uint32_t w = 20 + (seed >> 24) % 24, h = 30 + (seed >> 16) % 30;
            for (std::uint32_t y = line + 60 - h; y < line + 60; ++y)
                for (std::uint32_t i = x; i < x + w; ++i)
                    if ((i - x) < 5 || (y - (line + 60 - h)) < 5 || ((i + y + seed) % 11) < 3)
                        rows[std::size_t{y} * stride + i / 8] &= static_cast<std::uint8_t>(~(0x80u >> (i % 8)));
            x += w + 8 + (seed >> 8) % 30;
        }
    return rows;
}

std::uint64_t peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}
std::uint64_t resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Fixture {
    dovel_testing::TempDir dir;
    std::vector<std::uint8_t> pixels = picture(kWidth, kHeight);
    std::vector<std::uint8_t> big = picture(2 * kWidth, 2 * kHeight);
    std::vector<std::uint8_t> page = text_page();
    std::optional<Document> doc;
    Settings settings;

    std::filesystem::path pdf_path() const { return dir / "image.pdf"; }
    std::filesystem::path tiff_path() const { return dir / "page.tif"; }

    Fixture() {
        auto z = dovel_filters::flate::encode(pixels);
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        // 6,000 pixels over 720 points: 600 ppi.
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 720 480] /Contents 4 0 R /Resources << /XObject "
                    "<< /Im 5 0 R >> >> >>");
        b.stream(4, "", "q 720 0 0 480 0 0 cm /Im Do Q");
        b.stream(5, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                                "/BitsPerComponent 8 /Filter /FlateDecode",
                                kWidth, kHeight),
                 std::string(z.begin(), z.end()));
        const std::string pdf = b.build();
        dovel_testing::write_file(pdf_path(), pdf.data(), pdf.size());
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
        if (opened) doc = std::move(*opened);
        settings = Preset(Preset::Standard).settings();
        // The bitmap as a PBM (1 black), made an uncompressed TIFF by netpbm.
        std::string pbm = fmt::format("P4\n{} {}\n", kPageWidth, kPageHeight);
        for (std::uint8_t byte : page) pbm.push_back(static_cast<char>(~byte));
        const auto pbm_path = dir / "page.pbm";
        dovel_testing::write_file(pbm_path, pbm.data(), pbm.size());
        auto tiff = dovel_testing::run_tool({"pnmtotiff", "-none", pbm_path.string()}, "", 120);
        dovel_testing::write_file(tiff_path(), tiff.out.data(), tiff.out.size());
    }

    images::Decision decide() {
        dovel_cos::budget::ImageBudget budget(*doc);
        return images::decide(settings, {}, *doc, ObjRef{5, 0}, 600, budget);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double children_cpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A peer's runs, timed by the processor time of the child (on a loaded
// machine wall time says little); compare with our rows' CPU column.
void tool(benchmark::State& state, const std::vector<std::string>& argv) {
    for (auto _ : state) {
        const double before = children_cpu();
        auto run = dovel_testing::run_tool(argv, "", 600);
        if (run.exit_code != 0) state.SkipWithError("the tool failed");
        benchmark::DoNotOptimize(run);
        state.SetIterationTime(children_cpu() - before);
    }
}

void BM_Decide(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto d = f.decide();
        if (d.kind != images::Decision::Replace || !d.resampled) state.SkipWithError("not resampled");
        benchmark::DoNotOptimize(d);
    }
}

void BM_GsEbook(benchmark::State& state) {
    Fixture& f = fixture();
    tool(state, {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook",
                 "-o", (f.dir / "gs.pdf").string(), f.pdf_path().string()});
}

void BM_Resample(benchmark::State& state) {
    Fixture& f = fixture();
    const bool big = state.range(0) == 2;
    const std::uint32_t w = big ? 2 * kWidth : kWidth, h = big ? 2 * kHeight : kHeight;
    state.SetLabel(fmt::format("{} x {} to a quarter", w, h));
    for (auto _ : state)
        benchmark::DoNotOptimize(images::resample(big ? f.big : f.pixels, 3, w, h, w / 4, h / 4));
}

void BM_EncodeG4(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(dovel_filters::ccitt::encode_g4(f.page, kPageWidth, kPageHeight));
}

void BM_TiffcpG4(benchmark::State& state) {
    Fixture& f = fixture();
    tool(state, {"tiffcp", "-c", "g4", f.tiff_path().string(), (f.dir / "g4.tif").string()});
}

BENCHMARK(BM_Decide)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GsEbook)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Resample)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EncodeG4)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TiffcpG4)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    Fixture& f = fixture();
    // Peak memory of one decision above what was resident before it.
    const std::uint64_t before = resident_kib();
    reset_peak();
    {
        auto d = f.decide();
        const std::uint64_t peak = peak_kib();
        const double decoded = double(f.pixels.size()) / 1048576;
        const double candidate = double(d.image.data.size()) / 1048576;
        std::cout << fmt::format("decision peak {:.1f} MiB above the {:.1f} MiB resident before; decoded image {:.1f} "
                                 "MiB, candidate {:.2f} MiB ({:.2f}x their sum)\n",
                                 double(peak - before) / 1024, double(before) / 1024, decoded, candidate,
                                 (double(peak - before) / 1024) / (decoded + candidate));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
