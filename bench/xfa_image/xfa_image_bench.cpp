// Decoding a form picture: a 20-megapixel RGB PNG (5,000 x 4,000, made with
// netpbm's pnmtopng) decoded by `image::decode` in a process of its own
// (this program with --decode) against netpbm's pngtopnm on the same file,
// processor time best of 5 runs each, interleaved; the goals: at most 1.2x
// pngtopnm's time, and a peak memory at most 2x the decoded size (60 MB).
// Gray BMP pictures (a 1-bit A4 scan at 300 dpi, a 24-bit gray picture)
// decoded in this process.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/child_run.h"
#include "xfa/image.h"

namespace {

constexpr unsigned kWidth = 5000, kHeight = 4000;

std::filesystem::path picture() {
    const auto dir = std::filesystem::temp_directory_path() / "dovel_xfa_image_bench";
    std::filesystem::create_directories(dir);
    const auto png = dir / "big.png";
    if (std::filesystem::exists(png)) return png;
    const auto ppm = dir / "big.ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        std::vector<char> row(kWidth * 3);
        for (unsigned y = 0; y < kHeight; ++y) {
            for (unsigned x = 0; x < kWidth; ++x) {
                row[3 * x] = static_cast<char>((x * 3 + y) & 0xFF);
                row[3 * x + 1] = static_cast<char>((x ^ y) & 0xFF);
                row[3 * x + 2] = static_cast<char>((y / 7) & 0xFF);
            }
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    }
    const std::string cmd = fmt::format("pnmtopng '{}' > '{}' 2>/dev/null", ppm.string(), png.string());
    if (std::system(cmd.c_str()) != 0) return {};
    std::filesystem::remove(ppm);
    return png;
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

int decode_process(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const auto d = dovel_xfa::image::decode(bytes);
    return d && d->width == kWidth && d->height == kHeight ? 0 : 3;
}

void BM_DecodePngAgainstPngtopnm(benchmark::State& state) {
    const auto png = picture();
    if (png.empty()) {
        state.SkipWithError("pnmtopng could not make the picture");
        return;
    }
    dovel_testing::MeasuredPair pair;
    for (auto _ : state)
        pair = dovel_testing::best_of({self_path(), "--decode", png.string()},
                                      {"sh", "-c", fmt::format("pngtopnm '{}' > /dev/null", png.string())}, 5);
    const double decoded_mb = kWidth * kHeight * 3 / 1048576.0;
    state.counters["ms"] = pair.ours.cpu_seconds * 1000;
    state.counters["peer_ms"] = pair.peer.cpu_seconds * 1000;
    state.counters["ratio"] = pair.ratio();
    state.counters["peak_MB"] = pair.ours.peak_mib;
    state.counters["decoded_MB"] = decoded_mb;
    state.counters["peak_over_decoded"] = pair.ours.peak_mib / decoded_mb;
    if (pair.ours.exit_code != 0 || pair.peer.exit_code != 0) state.SkipWithError("a decoder failed");
}
BENCHMARK(BM_DecodePngAgainstPngtopnm)->Iterations(1)->Unit(benchmark::kMillisecond);

// A BMP file of `w` x `h` pixels at `bits` (1 or 24) a pixel, stored bottom
// up, its pixels gray: a black and white palette, or gray RGB triples.
std::vector<std::uint8_t> gray_bmp(std::uint32_t w, std::uint32_t h, std::uint16_t bits) {
    const std::uint32_t stride = (bits * w + 31) / 32 * 4;
    const std::uint32_t palette = bits == 1 ? 8 : 0, offset = 54 + palette;
    std::vector<std::uint8_t> b(offset + static_cast<std::size_t>(stride) * h, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, offset);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    b[26] = 1;
    b[28] = static_cast<std::uint8_t>(bits);
    if (bits == 1) b[58] = b[59] = b[60] = 255;  // index 1: white
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = &b[offset + static_cast<std::size_t>(stride) * y];
        if (bits == 1)
            for (std::uint32_t k = 0; k < stride; ++k) row[k] = static_cast<std::uint8_t>((y * 7 + k * 13) | 0x81);
        else
            for (std::uint32_t x = 0; x < w; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = static_cast<std::uint8_t>(x + y);
    }
    return b;
}

// Gray BMP pictures as forms hold them (a 1-bit scan, a 24-bit gray logo)
// decoded into samples in this process: the time of one decode each.
void BM_DecodeGrayBmp(benchmark::State& state) {
    const auto bits = static_cast<std::uint16_t>(state.range(0));
    const auto bytes = bits == 1 ? gray_bmp(2480, 3508, 1) : gray_bmp(1200, 800, 24);
    std::size_t samples = 0;
    for (auto _ : state) {
        const auto d = dovel_xfa::image::decode(bytes);
        if (!d) {
            state.SkipWithError("the picture did not decode");
            return;
        }
        samples = d->samples.size();
        benchmark::DoNotOptimize(d->samples.data());
    }
    state.counters["pixels_M"] = static_cast<double>(samples) / 1e6;
}
BENCHMARK(BM_DecodeGrayBmp)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--decode") return decode_process(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
