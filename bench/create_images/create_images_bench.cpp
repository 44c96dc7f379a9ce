// Documents from scanned pages: 2,550 × 3,300-pixel bilevel scans (US
// Letter at 300 dpi) made into one PDF by the session
// (`create_from_images_with_resolution`: decoding, the Group 4 or Flate
// choice, writing and the check by reopening), in processor time:
//   - from 10 and from 100 single-page TIFF G4 files, against libtiff's
//     tiff2pdf making one PDF of the same pages from one multi-page TIFF,
//     in the same run: "ms" ours, "peer_ms" tiff2pdf's (a child, best of
//     three), "ratio" (the target is at most 1.5);
//   - the same scans as 8-bit gray PNG and as gray JPEG files (ours only).
// The 10-page runs against the 100-page runs show the growth with the
// page count ("ms" per page should stay flat).
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "create/picture_files.h"
#include "engine/session.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kWidth = 2550, kHeight = 3300;

// A page of text-like black blocks on white, 8 bits a pixel, varied by `seed`.
Bytes scan_pixels(std::uint32_t seed) {
    Bytes px(std::size_t{kWidth} * kHeight, 255);
    // Unsigned arithmetic wraps, so the large multiplier spreads neighbouring seeds apart, and one
    // seed gives the same page each time. Seed 0 starts from 1.
    std::uint32_t r = seed * 2654435761u + 1;
    // Rows start every 50 pixels from 300 to 2950 and blocks are at most 31 high, so rows never
    // touch and the margins stay white.
    for (std::uint32_t line = 300; line + 40 < kHeight - 300; line += 50) {
        // The step is taken in the body, by block width plus gap. A block is at most 29 wide, so
        // the allowance of 30 keeps it out of the right margin.
        for (std::uint32_t x = 300; x + 30 < kWidth - 300;) {
            r = r * 1103515245u + 12345u;
            const std::uint32_t w = 8 + (r >> 16) % 22, h = 20 + (r >> 8) % 12;
            for (std::uint32_t y = line; y < line + h; ++y)
                for (std::uint32_t k = x; k < x + w; ++k) px[std::size_t{y} * kWidth + k] = 0;
            x += w + 6 + (r >> 24) % 10;
        }
    }
    return px;
}

// Appends one page to the open file, packing the 8-bit pixels to 1 bit each for Group 4. Repeated
// calls on one handle build a multi-page file; the caller opens and closes it.
void write_tiff_page(TIFF* t, const Bytes& px) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Zero means white here, so a bit set below is a black pixel.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    // Rounded up to whole bytes: 2550 pixels take 319 bytes, the last two bits being padding.
    const std::size_t row = (kWidth + 7) / 8;
    Bytes line(row);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        // The buffer is reused and the loop below only sets bits, so the black of the previous row
        // has to be cleared first.
        std::fill(line.begin(), line.end(), 0);
        // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
        for (std::uint32_t x = 0; x < kWidth; ++x)
            if (px[std::size_t{y} * kWidth + x] == 0) line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        TIFFWriteScanline(t, line.data(), y, 0);
    }
    // Finishes this page's directory. The next page begins with a fresh one, which is why the tags
    // are set again on each call.
    TIFFWriteDirectory(t);
}

Bytes jpeg_of(const Bytes& px) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager must be in place before jpeg_create_compress, which can already report
    // through it. The standard one ends the process on a fatal error.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    // Set after jpeg_set_defaults, which would reset the density. Unit 1 is dots per inch.
    c.density_unit = 1;
    c.X_density = c.Y_density = 300;
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline itself.
    while (c.next_scanline < c.image_height) {
        auto row = const_cast<JSAMPROW>(px.data() + std::size_t{kWidth} * c.next_scanline);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The pointer and size are final only after jpeg_finish_compress. Destroying the compressor
    // does not release this buffer, so it is copied and then freed by hand.
    Bytes bytes(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

Bytes png_of(const Bytes& px) {
    Bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // libpng keeps &out as the I/O pointer for the write callback, so out must stay in place until
    // png_write_end is done.
    png_set_write_fn(p, &out, dovel_create::testing::png_append, dovel_create::testing::png_no_flush);
    png_set_IHDR(p, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // PNG stores density per metre: 300 / 0.0254 is about 11811.
    png_set_pHYs(p, info, 11811, 11811, PNG_RESOLUTION_METER);
    png_write_info(p, info);
    for (std::uint32_t y = 0; y < kHeight; ++y) png_write_row(p, px.data() + std::size_t{kWidth} * y);
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

// The scans of one kind, made once: 10 distinct pages repeated.
struct Scans {
    // Index k is the same page in all three lists, so the formats are compared on equal content.
    std::vector<Bytes> tiff, png, jpeg;
    fs::path dir;
    fs::path multi10, multi100;  // multi-page TIFFs for the peer
};

// Built on the first call and then shared. The benchmarks call it while passing arguments to run,
// so the encoding stays outside the timed part. The process id in the directory name keeps
// simultaneous runs apart.
const Scans& scans() {
    static const Scans s = [] {
        Scans out;
        out.dir = fs::temp_directory_path() / ("dovel-scans-" + std::to_string(::getpid()));
        fs::create_directories(out.dir);
        std::vector<Bytes> pixels;
        for (std::uint32_t k = 0; k < 10; ++k) pixels.push_back(scan_pixels(k));
        for (std::uint32_t k = 0; k < 10; ++k) {
            const fs::path f = out.dir / ("p" + std::to_string(k) + ".tif");
            TIFF* t = TIFFOpen(f.c_str(), "w");
            write_tiff_page(t, pixels[k]);
            TIFFClose(t);
            // Read back only after TIFFClose, which flushes the file.
            out.tiff.push_back(*dovel_testing::read_file(f));
            out.png.push_back(png_of(pixels[k]));
            out.jpeg.push_back(jpeg_of(pixels[k]));
        }
        // The pairs point at the fields of out, so the loop body fills in the paths.
        for (const auto& [file, count] : {std::pair{&out.multi10, 10}, std::pair{&out.multi100, 100}}) {
            *file = out.dir / ("multi" + std::to_string(count) + ".tif");
            TIFF* t = TIFFOpen(file->c_str(), "w");
            // Pages repeat in the same order as in inputs: page 37 is scan 7 on both sides.
            for (int i = 0; i < count; ++i) write_tiff_page(t, pixels[static_cast<std::size_t>(i % 10)]);
            TIFFClose(t);
        }
        return out;
    }();
    return s;
}

// Gives count named files, cycling through the scans of one kind, which must not be empty. Repeats
// share one buffer, so 100 files hold only ten distinct ones in memory.
std::vector<std::pair<std::string, dovel_engine::document::Bytes>> inputs(const std::vector<Bytes>& kind, int count,
                                                                          const char* ext) {
    std::vector<std::pair<std::string, dovel_engine::document::Bytes>> out;
    std::vector<dovel_engine::document::Bytes> shared;
    for (const auto& b : kind) shared.push_back(std::make_shared<const Bytes>(b));
    for (int i = 0; i < count; ++i)
        out.emplace_back("scan" + std::to_string(i) + ext, shared[static_cast<std::size_t>(i) % shared.size()]);
    return out;
}

// Times the session over the files and reports the fastest iteration. With peer set it then runs
// tiff2pdf on the matching multi-page file, outside the benchmark loop.
void run(benchmark::State& state, const std::vector<Bytes>& kind, const char* ext, bool peer) {
    const int count = static_cast<int>(state.range(0));
    const auto files = inputs(kind, count, ext);
    const dovel_engine::session::Session session;
    // Larger than any real time, so the first iteration replaces it.
    double ours = 1e300;
    for (auto _ : state) {
        // Only the session call lies between the two readings; error handling and counters are
        // left out.
        const double start = dovel_testing::process_cpu_seconds();
        auto made = session.create_from_images_with_resolution(files, std::nullopt);
        const double spent = dovel_testing::process_cpu_seconds() - start;
        if (!made) {
            state.SkipWithError(made.error().message().c_str());
            return;
        }
        ours = std::min(ours, spent);
        state.counters["out_MB"] = static_cast<double>((*made)->size()) / 1e6;
    }
    state.counters["ms"] = ours * 1e3;
    state.counters["ms_per_page"] = ours * 1e3 / count;
    if (!peer) return;
    if (!dovel_testing::have_tool("tiff2pdf")) {
        state.SkipWithError("tiff2pdf is not installed");
        return;
    }
    // Only 10 and 100 have a peer file. A new page count needs its own multi-page TIFF, or it
    // would be compared with 100 pages.
    const fs::path multi = count == 10 ? scans().multi10 : scans().multi100;
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto r = dovel_testing::run_measured({"tiff2pdf", "-o", (scans().dir / "peer.pdf").string(), multi.string()});
        if (r.exit_code != 0) {
            state.SkipWithError("tiff2pdf failed");
            return;
        }
        best = std::min(best, r.cpu_seconds);
    }
    state.counters["peer_ms"] = best * 1e3;
    state.counters["ratio"] = best > 0 ? ours / best : 0;
}

void BM_TiffG4Scans_VsTiff2pdf(benchmark::State& state) { run(state, scans().tiff, ".tif", true); }
void BM_PngScans(benchmark::State& state) { run(state, scans().png, ".png", false); }
void BM_JpegScans(benchmark::State& state) { run(state, scans().jpeg, ".jpg", false); }

// Three iterations match the peer's three runs, so both sides report a best of three. UseRealTime
// affects the library's own time column, while the "ms" counters stay processor time.
BENCHMARK(BM_TiffG4Scans_VsTiff2pdf)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PngScans)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_JpegScans)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
