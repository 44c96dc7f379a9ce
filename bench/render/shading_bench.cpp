// Shadings and patterns: `dovel-cli render --page 1` against `mutool draw` of
// the same file in the same run: generated Letter pages filled by one linear
// and one radial gradient at 300 dpi, a page filled by a radial shading of
// one colour through a soft mask of another at 150 dpi, a page filled by a
// tiling pattern of 10,000 cells at 150 dpi, and page 1 of each graphics/ file that draws a
// shading or pattern at 150 dpi. Processor time and peak memory of fresh
// processes (best of 3), with the ratios to mutool's. In this process: a
// page of 100 different coloured patterns, with the cells drawn and the
// largest number the cell cache held.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <map>

#include "against_mutool.h"
#include "lurra/interpret/context.h"
#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/render/renderer.h"
#include "lurra/syntax/pdf.h"
#include "render/raster.h"
#include "testing/corpus.h"
#include "letter_page.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
namespace li = lurra_interpret;

using render_bench::letter_page;

const char* const kRamp = "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.2 0] /C1 [0 0.3 1] /N 1 >>";

std::string linear_page() {
    return letter_page(fmt::format("/Shading << /S << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 792] "
                                   "/Extend [true true] {} >> >>",
                                   kRamp),
                       "/S sh");
}

std::string radial_page() {
    return letter_page(fmt::format("/Shading << /S << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [250 300 20 306 "
                                   "396 500] /Extend [true true] {} >> >>",
                                   kRamp),
                       "/S sh");
}

// A radial shading of one colour (a function of equal ends) filling the page
// through a luminosity soft mask of a grey radial shading: sampled at every
// pixel, then drawn through the mask.
std::string masked_radial_page() {
    const std::string circles = "/Coords [306 396 0 306 396 400] /Extend [true true]";
    return letter_page(
        "/ExtGState << /G << /SMask << /Type /Mask /S /Luminosity /G 10 0 R >> >> >> /Pattern << /P << "
        "/PatternType 2 /Shading << /ShadingType 3 /ColorSpace /DeviceRGB " + circles +
            " /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.65 0] /C1 [1 0.65 0] /N 1 >> >> >> >>",
        "/G gs /Pattern cs /P scn 0 0 612 792 re f",
        {{"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS /DeviceGray >> "
          "/Resources << /Shading << /M << /ShadingType 3 /ColorSpace /DeviceGray " + circles +
              " /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >> >>",
          "/M sh"}});
}

// 100 × 100 cells over the page.
std::string tiling_page() {
    return letter_page("/Pattern << /P 10 0 R >>", "/Pattern cs /P scn 0 0 612 792 re f",
                       {{"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 6.12 7.92] /XStep "
                         "6.12 /YStep 7.92",
                         "1 0 0 rg 1 1 3 3 re f 0 0 1 rg 4.5 5 m 5.5 7 l 3.5 7 l f"}});
}

// 100 different coloured patterns, one 61.2 × 79.2 panel each.
std::string hundred_patterns_page() {
    std::string resources = "/Pattern <<", content = "/Pattern cs ";
    std::vector<std::pair<std::string, std::string>> streams;
    for (int i = 0; i < 100; ++i) {
        resources += fmt::format(" /P{} {} 0 R", i, 10 + i);
        content += fmt::format("/P{} scn {} {} 61.2 79.2 re f ", i, 61.2 * (i % 10), 79.2 * (i / 10));
        streams.push_back({"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                           "/YStep 10",
                           fmt::format("{} 0 0 rg 0 0 {} 5 re f", i / 100.0, 1 + i % 9)});
    }
    return letter_page(resources + " >>", content, streams);
}

fs::path generated(const std::string& name, const std::string& pdf) { return render_bench::generated_page(name, pdf); }

std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(const fs::path& p) {
    auto b = dovel_testing::read_file(p);
    return std::make_shared<const std::vector<std::uint8_t>>(b ? std::move(*b) : std::vector<std::uint8_t>{});
}

// Whether page 1 draws a shading or a pattern, as the recording device sees it.
bool first_page_draws_shading(const fs::path& p) {
    auto doc = dovel_render::raster::parse(bytes_of(p), nullptr);
    if (!doc || (*doc)->pages.len() == 0) return false;
    const auto& page = (*doc)->pages.get(0);
    li::device::RecordingDevice dev;
    auto ctx = li::context::Context::new_page(li::types::Affine{page.initial_transform(true)},
                                              li::types::Rect{0, 0, 1, 1}, li::cache::InterpreterCache(),
                                              &(*doc)->xref, {});
    auto reader = page.content_reader();
    li::interpret::interpret_page_windows(reader, page.resources(), ctx, dev);
    using Op = li::device::RecordedCall::Op;
    for (const auto& c : dev.calls())
        if ((c.op == Op::DrawPath || c.op == Op::DrawRect || c.op == Op::DrawGlyph) && c.paint.is_pattern())
            return true;
    return false;
}

void BM_RenderAgainstMutool(benchmark::State& state, const fs::path& file, int dpi) {
    render_bench::render_against_mutool(state, file, dpi);
}

// The page of 100 patterns drawn at 150 dpi by one renderer: cells drawn and
// the most the cache held after each fill.
void BM_HundredPatternsCellCache(benchmark::State& state) {
    const auto bytes = bytes_of(generated("hundred_patterns", hundred_patterns_page()));
    auto doc = lurra_syntax::pdf::Pdf::new_with_password(bytes, {});
    if (!doc) return state.SkipWithError("not opened");
    const auto& page = (*doc)->pages.get(0);
    constexpr double kScale = 150.0 / 72;
    const auto m = page.initial_transform(true);
    const li::types::Affine t{{kScale * m[0], kScale * m[1], kScale * m[2], kScale * m[3], kScale * m[4],
                               kScale * m[5]}};
    std::uint64_t drawn = 0;
    std::size_t kept = 0;
    for (auto _ : state) {
        sprent_cpu::render::RenderContext rc(1275, 1650);
        lurra::renderer::Renderer dev(rc, nullptr, std::nullopt, false);
        auto ctx = li::context::Context::new_page(t, li::types::Rect{0, 0, 1275, 1650}, li::cache::InterpreterCache(),
                                                  &(*doc)->xref, {});
        auto reader = page.content_reader();
        li::interpret::interpret_page_windows(reader, page.resources(), ctx, dev);
        std::vector<std::uint8_t> px(std::size_t(1275) * 1650 * 4);
        rc.render_to_buffer(sprent_cpu::render::Resources{}, px, 1275, 1650, 0);
        drawn = dev.cells_drawn;
        kept = std::max(kept, dev.tiling_cells->size());
    }
    state.counters["cells_drawn"] = double(drawn);
    state.counters["cache_peak"] = double(kept);
}

const bool registered = [] {
    const std::map<std::string, std::pair<std::string, int>> pages = {
        {"linear_gradient_300dpi", {linear_page(), 300}},
        {"radial_gradient_300dpi", {radial_page(), 300}},
        {"masked_one_colour_radial_150dpi", {masked_radial_page(), 150}},
        {"tiling_10000_cells_150dpi", {tiling_page(), 150}},
    };
    for (const auto& [name, page] : pages) {
        const fs::path file = generated(name, page.first);
        benchmark::RegisterBenchmark(("BM_RenderAgainstMutool/" + name).c_str(), BM_RenderAgainstMutool, file,
                                     page.second)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
    }
    for (const auto& p : dovel_testing::corpus_pdfs("graphics"))
        if (first_page_draws_shading(p))
            benchmark::RegisterBenchmark(("BM_RenderAgainstMutool/graphics_" + p.stem().string()).c_str(),
                                         BM_RenderAgainstMutool, p, 150)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->UseRealTime();
    benchmark::RegisterBenchmark("BM_HundredPatternsCellCache", BM_HundredPatternsCellCache)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
