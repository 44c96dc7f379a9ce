// `dovel-cli render --page 1 --dpi 150` against `mutool draw -r 150` on the
// same files in the same run: basic's median file (by size) and each large/
// file whose page 1 draws no image. Processor time and peak memory of fresh
// processes (best of 3, wait4's counts), with the ratio to mutool's; and,
// in this process, page 1's interpretation (to a device that draws
// nothing), its whole drawing and its PNG encoding, apart, and the two opens
// of the file the command makes: for drawing, and the display copy's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include "against_mutool.h"
#include "engine/display.h"
#include "engine/export.h"
#include "lurra/interpret/interpret/page_driver.h"
#include "lurra/interpret/recording_device.h"
#include "lurra/syntax/pdf.h"
#include "render/raster.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
// The measured files are chosen once, during static initialisation, and kept in a map from short
// name to path; a set of benchmarks is then registered for each entry, before main runs. A
// benchmark receives only the name and looks its path up in that map. The in-process ones load the
// file through bytes_of and do their setup ahead of the timed loop, so that each times a single
// stage, while the comparison with mutool is handed to render_against_mutool.
constexpr float kScale = 150.0f / 72;

std::shared_ptr<const std::vector<std::uint8_t>> bytes_of(const fs::path& p) {
    auto b = dovel_testing::read_file(p);
    // A file that cannot be read gives an empty buffer, not a null pointer, so the failure shows
    // only when the bytes are opened.
    return std::make_shared<const std::vector<std::uint8_t>>(b ? std::move(*b) : std::vector<std::uint8_t>{});
}

// Whether page 1 draws an image, as the recording device sees it.
bool first_page_draws_image(const fs::path& p) {
    namespace li = lurra_interpret;
    auto doc = dovel_render::raster::parse(bytes_of(p), nullptr);
    // A file that does not open or has no pages counts as drawing an image, which makes files()
    // leave it out.
    if (!doc || (*doc)->pages.len() == 0) return true;
    const auto& page = (*doc)->pages.get(0);
    li::device::RecordingDevice dev;
    auto ctx = li::context::Context::new_page(li::types::Affine{page.initial_transform(true)}, li::types::Rect{0, 0, 1, 1},
                                              li::cache::InterpreterCache(), &(*doc)->xref, {});
    auto reader = page.content_reader();
    li::interpret::interpret_page_windows(reader, page.resources(), ctx, dev);
    for (const auto& c : dev.calls())
        if (c.op == li::device::RecordedCall::Op::DrawImage) return true;
    // More calls counted than kept means the recording is incomplete. With 10 counted and 8 kept,
    // finding no image among the 8 proves nothing about the other 2, so the answer is yes.
    return dev.call_count() > dev.calls().size();
}

// The files measured, by a short name.
const std::map<std::string, fs::path>& files() {
    // Built on the first call and reused after it, since choosing interprets page 1 of every large
    // file.
    static const auto chosen = [] {
        std::map<std::string, fs::path> out;
        auto basic = dovel_testing::corpus_pdfs("basic");
        if (!basic.empty()) {
            std::sort(basic.begin(), basic.end(),
                      [](const fs::path& a, const fs::path& b) { return fs::file_size(a) < fs::file_size(b); });
            // With an even count this takes the upper of the two middle files: of 10, index 5, the
            // sixth smallest.
            out["basic_median"] = basic[basic.size() / 2];
        }
        for (const auto& p : dovel_testing::corpus_pdfs("large"))
            if (!first_page_draws_image(p)) out["large_" + p.stem().string()] = p;
        return out;
    }();
    return chosen;
}

void BM_RenderAgainstMutool(benchmark::State& state, const std::string& name) {
    render_bench::render_against_mutool(state, files().at(name));
}

void BM_OpenForDrawing(benchmark::State& state, const std::string& name) {
    const auto bytes = bytes_of(files().at(name));
    // Reading from disk is done above, so the loop times the open alone.
    for (auto _ : state) benchmark::DoNotOptimize(dovel_render::raster::open_or_null(bytes, nullptr));
}

void BM_DisplayBytes(benchmark::State& state, const std::string& name) {
    const auto bytes = bytes_of(files().at(name));
    for (auto _ : state) benchmark::DoNotOptimize(dovel_engine::display::display_bytes_for(bytes, std::nullopt));
}

void BM_Interpret(benchmark::State& state, const std::string& name) {
    namespace li = lurra_interpret;
    // Parsed once, outside the timing; the device, context, interpreter cache and content reader
    // are made anew in each pass, so every pass interprets the page from its start.
    auto doc = dovel_render::raster::parse(bytes_of(files().at(name)), nullptr);
    if (!doc) return state.SkipWithError("not opened");
    const auto& page = (*doc)->pages.get(0);
    for (auto _ : state) {
        li::device::NullDevice dev;
        auto ctx = li::context::Context::new_page(li::types::Affine{page.initial_transform(true)},
                                                  li::types::Rect{0, 0, 1, 1}, li::cache::InterpreterCache(),
                                                  &(*doc)->xref, {});
        auto reader = page.content_reader();
        li::interpret::interpret_page_windows(reader, page.resources(), ctx, dev);
    }
}

void BM_Draw(benchmark::State& state, const std::string& name) {
    // One renderer serves every pass, so opening the file is not timed and whatever it keeps from
    // one render is there for the next.
    dovel_render::raster::PageRenderer r(bytes_of(files().at(name)), {});
    dovel_render::raster::RenderRequest q;
    // A page 612 by 792 points comes to 1275 by 1650 pixels at this scale.
    q.scale = kScale;
    for (auto _ : state) benchmark::DoNotOptimize(r.render(q));
}

void BM_EncodePng(benchmark::State& state, const std::string& name) {
    dovel_render::raster::PageRenderer r(bytes_of(files().at(name)), {});
    dovel_render::raster::RenderRequest q;
    q.scale = kScale;
    // Drawn once before the loop, so that only the encoding of the same pixels is timed.
    const auto page = r.render(q);
    if (page.error) return state.SkipWithError(page.error->c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(dovel_engine::export_::encode_png(page.width, page.height, page.pixels.bytes()));
}

const bool registered = [] {
    for (const auto& [name, path] : files()) {
        // The work happens in child processes, whose processor time is not part of this process's
        // own, so the benchmark's time is taken from the wall clock.
        benchmark::RegisterBenchmark(("BM_RenderAgainstMutool/" + name).c_str(), BM_RenderAgainstMutool, name)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_OpenForDrawing/" + name).c_str(), BM_OpenForDrawing, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_DisplayBytes/" + name).c_str(), BM_DisplayBytes, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Interpret/" + name).c_str(), BM_Interpret, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Draw/" + name).c_str(), BM_Draw, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_EncodePng/" + name).c_str(), BM_EncodePng, name)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
