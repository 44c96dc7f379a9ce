// Image decoding for the device, each beside the steps it is built from in
// the same run:
// - a 4,000 x 3,000 8-bit Flate image in DeviceRGB and DeviceCMYK through
//   `decode_raster`, beside inflating it alone and converting its rows
//   alone (the ratio to compare: decode / (inflate + rows));
// - a 1-bit CCITT Group 4 stencil of 4,000 x 3,000 through `decode_mask`,
//   beside the CCITT decoding alone;
// - a page drawing one image 1,000 times through a device that asks for
//   the raster at each draw: decodes and cache hits counted, and the peak
//   memory the page adds.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include <map>
#include <string>

#include "filters/ccitt.h"
#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/x_object.h"
#include "lurra/syntax/open_doc.h"
#include "lurra/syntax/page/content_reader.h"
#include "lurra/syntax/pdf.h"

namespace {

using namespace lurra_interpret;

constexpr std::uint32_t kWidth = 4000, kHeight = 3000;
constexpr int kDraws = 1000;

// The generator has a fixed start and its unsigned arithmetic wraps at 2^32, so the same n gives
// the same bytes each time. The base value rises by one every seven bytes and the top four bits of
// x add 0 to 15: byte 700 lies between 100 and 115.
std::string samples(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 12345;
    for (std::size_t k = 0; k < n; ++k) {
        // Smooth with some noise, as photographs are: compresses about 3:1.
        x = x * 1103515245u + 12345u;
        s[k] = static_cast<char>((k / 7 + (x >> 28)) & 0xFF);
    }
    return s;
}

// Writes a one-page PDF in which object 3 is the page, 4 its content and 5 the image. The data
// must already be encoded with the filter that the entries name, since it goes into the stream as
// given.
std::string image_file(const std::string& entries, const std::string& data, int draws) {
    lurra_syntax::testing::FileText f;
    f.catalog("3 0 R", 1);
    f.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
             "/Resources << /XObject << /Im 5 0 R >> >> >>");
    std::string content;
    // Each draw scales the image to 100 x 100 points and moves it right by k % 500, so draw 501
    // lands at x = 1. The q and Q pair undoes the matrix, or each draw would add its scale to the
    // one before.
    for (int k = 0; k < draws; ++k) content += "q 100 0 0 100 " + std::to_string(k % 500) + " 0 cm /Im Do Q\n";
    f.stream(4, "", content);
    f.stream(5, "/Type /XObject /Subtype /Image " + entries, data);
    f.table(" /Root 1 0 R");
    return f.text;
}

// Keeps the document together with what the benchmarks take from it. A null pdf marks a file that
// didn't open.
struct Opened {
    std::shared_ptr<const lurra_syntax::pdf::Pdf> pdf;
    std::vector<std::uint8_t> content;
    std::optional<lurra_syntax::object::Stream> image;
};

Opened open(const std::string& text) {
    Opened o;
    auto pdf = lurra_syntax::testing::open_text(text);
    if (!pdf) return o;
    o.pdf = *pdf;
    const auto& page = o.pdf->pages.get(0);
    auto reader = page.content_reader();
    // Reads on until a call returns 0, as one call needn't bring the whole content.
    while (reader.read_into(o.content, 1 << 20) != 0) {
    }
    o.image = page.resources().get_x_object("Im");
    return o;
}

// The context takes the address of the document's xref, so the Opened must outlive it. A caller
// that passes no caches gets a fresh set.
context::Context page_context(const Opened& o, cache::InterpreterCache caches = {}) {
    return context::Context::new_page(types::Affine::identity(), types::Rect{0, 0, 612, 792}, std::move(caches),
                                      &o.pdf->xref, interpret::InterpreterSettings());
}

// The image is read with empty resources, so no default colour space from the page can replace the
// device space under test. The caller must have an Opened whose image was found.
std::optional<x_object::ImageXObject> image_of(const Opened& o, const context::Context& ctx) {
    lurra_syntax::page::Resources none;
    color::DefaultColorSpaces defaults(ctx.cache.resources.get(), &none);
    return x_object::ImageXObject::make(*o.image, ctx, defaults);
}

// Each file is built on first use and kept, so the decode and inflate benchmarks work on the same
// one. The key is the space's name alone, so a given name must come with the same component count
// each time. A file that didn't open is built again on the next call.
const Opened& flate_image(const char* space, int components) {
    static std::map<std::string, Opened> files;
    auto& o = files[space];
    if (!o.pdf) {
        const std::string data = samples(std::size_t{kWidth} * kHeight * components);
        o = open(image_file(fmt::format("/W {} /H {} /CS /{} /BPC 8 /Filter /FlateDecode", kWidth, kHeight, space),
                            lurra_syntax::testing::deflate(data), 1));
    }
    return o;
}

// Times `decode` (decode_raster or decode_mask) on the file's image.
template <class Decode>
void time_image(benchmark::State& state, const Opened& o, Decode decode) {
    auto ctx = page_context(o);
    auto image = image_of(o, ctx);
    if (!image) {
        state.SkipWithError("no image");
        return;
    }
    for (auto _ : state) {
        // No target size is passed here, while DecodingDevice asks for 100 x 100 pixels.
        auto r = decode(*image, std::nullopt);
        if (!r) state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(r);
    }
    // One iteration counts as 12,000,000 items, a pixel each. The inflate and row benchmarks count
    // the same way, so the rates of the three can be compared.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Times the image stream's filter chain alone, with the hints the image
// decoding gives it.
void time_filters(benchmark::State& state, const Opened& o, const lurra_syntax::filter::ImageHints& hints) {
    for (auto _ : state) {
        // Works from the stored bytes at every iteration and sets no limit on the output, which
        // for the RGB image is 36,000,000 bytes and for the CMYK image 48,000,000.
        auto r = o.image->decode_raw_within(*o.image->raw_data(), hints, lurra_syntax::filter::NO_LIMIT);
        if (!r) state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_FlateImageDecode(benchmark::State& state, const char* space, int components) {
    time_image(state, flate_image(space, components), x_object::decode_raster);
}
BENCHMARK_CAPTURE(BM_FlateImageDecode, rgb, "DeviceRGB", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlateImageDecode, cmyk, "DeviceCMYK", 4)->Unit(benchmark::kMillisecond);

// The filter chain alone.
void BM_FlateImageInflateOnly(benchmark::State& state, const char* space, int components) {
    lurra_syntax::filter::ImageHints hints;
    hints.width = kWidth;
    hints.height = kHeight;
    hints.bits_per_component = 8;
    hints.component_count = static_cast<std::uint8_t>(components);
    time_filters(state, flate_image(space, components), hints);
}
BENCHMARK_CAPTURE(BM_FlateImageInflateOnly, rgb, "DeviceRGB", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlateImageInflateOnly, cmyk, "DeviceCMYK", 4)->Unit(benchmark::kMillisecond);

// The rows converted alone, 4,096 pixels a row as the colour benchmark does,
// over the same number of pixels.
void BM_FlateImageRowsOnly(benchmark::State& state, const char* space, int components) {
    const auto cs = std::string(space) == "DeviceCMYK" ? color::ColorSpace::device_cmyk()
                                                       : color::ColorSpace::device_rgb();
    // Makes the same samples that flate_image() compresses, so the conversion sees the pixel
    // values that the full decode does.
    const std::string data = samples(std::size_t{kWidth} * kHeight * components);
    const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    for (auto _ : state) {
        // The output is made inside the loop, so allocating and zeroing its 36,000,000 bytes is
        // part of the time.
        std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 3);
        cs.convert_u8(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK_CAPTURE(BM_FlateImageRowsOnly, rgb, "DeviceRGB", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlateImageRowsOnly, cmyk, "DeviceCMYK", 4)->Unit(benchmark::kMillisecond);

const Opened& ccitt_image() {
    static Opened o;
    if (!o.pdf) {
        // Packed rows (1 = white): text-like runs.
        const std::size_t row = (kWidth + 7) / 8;
        // A row of 4,000 one-bit pixels packs into 500 bytes, and every byte starts out white.
        std::vector<std::uint8_t> rows(row * kHeight, 0xFF);
        // The start, spacing and shift of the marks change with y, so rows differ from their
        // neighbours. Row 3 starts at byte 21 % 13 = 8, steps by 12 bytes and stores 0x0F << 3 =
        // 0x78, which leaves one black pixel, four white and three black.
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::size_t x = (y * 7) % 13; x < row; x += 9 + (y % 5)) rows[y * row + x] = static_cast<std::uint8_t>(0x0F << (y % 4));
        auto coded = dovel_filters::ccitt::encode_g4(rows, kWidth, kHeight);
        std::string data(coded->begin(), coded->end());
        // The coded data doesn't carry its own row length, so /Columns must equal the width given
        // to the encoder. /K -1 is what selects Group 4.
        o = open(image_file(fmt::format("/W {} /H {} /ImageMask true /Filter /CCITTFaxDecode "
                                        "/DecodeParms << /K -1 /Columns {} /Rows {} >>",
                                        kWidth, kHeight, kWidth, kHeight),
                            data, 1));
    }
    return o;
}

void BM_CcittMaskDecode(benchmark::State& state) { time_image(state, ccitt_image(), x_object::decode_mask); }
BENCHMARK(BM_CcittMaskDecode)->Unit(benchmark::kMillisecond);

void BM_CcittDecodeOnly(benchmark::State& state) {
    lurra_syntax::filter::ImageHints hints;
    hints.width = kWidth;
    hints.height = kHeight;
    time_filters(state, ccitt_image(), hints);
}
BENCHMARK(BM_CcittDecodeOnly)->Unit(benchmark::kMillisecond);

// A device that asks for every raster it draws at 100 x 100 pixels.
struct DecodingDevice : device::DeviceDefaults<DecodingDevice> {
    std::size_t drawn = 0, decoded = 0;
    // Counts a draw as decoded when the image hands back a raster or a mask, whether freshly
    // decoded or from the cache. Stencils have a mask and no colour raster, so the two are asked
    // for differently.
    void draw_image(const x_object::DeviceImage& image, const types::Affine&) {
        ++drawn;
        if (image.is_stencil() ? image.decoded_mask(std::pair{100u, 100u}) != nullptr
                               : image.decoded_raster(std::pair{100u, 100u}) != nullptr)
            ++decoded;
    }
};

// On Linux ru_maxrss is in KiB. It is the process's highest point so far and doesn't go down when
// memory is freed.
std::size_t peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<std::size_t>(u.ru_maxrss);
}

void BM_OneImageDrawnAThousandTimes(benchmark::State& state) {
    // Built once, since the setup would otherwise be repeated whenever the library calls this
    // function again. The image has 1,000 x 1,000 pixels of three bytes, hence 3,000,000 samples.
    static const Opened o = open(image_file(
        fmt::format("/W 1000 /H 1000 /CS /DeviceRGB /BPC 8 /Filter /FlateDecode"),
        lurra_syntax::testing::deflate(samples(3'000'000)), kDraws));
    if (!o.pdf) {
        state.SkipWithError("the generated file does not open");
        return;
    }
    std::size_t misses = 0, draws = 0;
    // Taken after the file has been built and opened, so that memory is already in the figure. The
    // difference at the end shows only growth beyond the highest point reached before the loop.
    const std::size_t before = peak_rss_kib();
    for (auto _ : state) {
        // A new cache for each page makes every iteration start cold. The object is also kept here
        // so that its entries can be counted after the page has run.
        cache::InterpreterCache caches;
        auto ctx = page_context(o, caches);
        DecodingDevice dev;
        interpret::interpret_page_content(o.content, 65'536, o.pdf->pages.get(0).resources(), ctx, dev);
        draws += dev.decoded;
        misses += caches.decoded_images->size();  // one entry per decode kept
    }
    state.counters["draws"] = static_cast<double>(draws) / state.iterations();
    state.counters["decodes"] = static_cast<double>(misses) / state.iterations();
    // With 1,000 draws and one decode kept this is 1 - 1/1000 = 0.999. The test avoids dividing by
    // zero when nothing was drawn.
    state.counters["hit_rate"] = draws ? 1.0 - static_cast<double>(misses) / draws : 0.0;
    state.counters["peak_added_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}
BENCHMARK(BM_OneImageDrawnAThousandTimes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
