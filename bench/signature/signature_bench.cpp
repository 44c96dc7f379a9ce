// Signature pictures and editing previews:
// - a 32-megapixel JPEG prepared as a signature picture, against `djpeg`
//   decoding the same file plus our PNG encoding of the prepared picture;
//   the preparation's peak memory is printed first, beside the decoded
//   source's size;
// - a paragraph preview built and its page drawn, against drawing the same
//   page of the document with the page renderer.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/session.h"
#include "engine/signature_fixtures.h"
#include "engine/signature_image.h"
#include "render/raster.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

namespace fx = dovel_engine::signature_fixtures;
namespace si = dovel_engine::signature_image;

// 8192 x 4096 is 33,554,432 pixels. At three bytes each the decoded source takes 96 MiB, which is
// the figure report_memory compares the peak with.
constexpr std::uint32_t kWidth = 8192, kHeight = 4096;

// Built once and shared by report_memory and both JPEG benchmarks. BM_DjpegAndPng dereferences
// prepared.rgba, so the constructor ends the process when the picture can't be prepared instead of
// leaving an empty one behind.
struct Fixture {
    dovel_testing::TempDir dir;
    fx::Bytes jpeg;
    std::filesystem::path jpeg_path;
    si::SignatureImage prepared;
    Fixture() {
        // Smooth shading and faint strokes: a 32-megapixel photo that stays
        // under the 4 MiB source limit.
        jpeg = fx::jpeg_of(kWidth, kHeight, 3, [](std::uint32_t x, std::uint32_t y) {
            // The wave stays between 160 and 240, inside the range of an 8-bit sample. At x = 0
            // the sine is 0, so v is 200.
            const auto v = static_cast<std::uint16_t>(200 + 40 * std::sin(x / 900.0) * std::cos(y / 700.0));
            // Integer division makes blocks of 64 x 64 pixels, and a block is inked when its
            // column plus its row is a multiple of 29, which gives diagonal stripes. Pixel (640,
            // 1216) is in column 10, row 19: the sum is 29, so it is ink.
            const bool ink = (x / 64 + y / 64) % 29 == 0;
            // Ink changes only red and blue. At the origin, which is inked, the pixel is (30, 200,
            // 90) instead of (200, 200, 200).
            return std::vector<std::uint16_t>{static_cast<std::uint16_t>(ink ? 30 : v), v,
                                              static_cast<std::uint16_t>(ink ? 90 : v)};
        });
        jpeg_path = dir / "photo.jpg";
        dovel_testing::write_file(jpeg_path, jpeg.data(), jpeg.size());
        auto made = si::SignatureImage::from_bytes(jpeg);
        if (!made) {
            fmt::print("the fixture can't be prepared: {}\n", made.error().message());
            std::exit(1);
        }
        prepared = *made;
    }
};

// report_memory makes the first call, so the costly construction happens before any timed loop,
// even when a filter selects only the preview benchmarks.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_FromBytes(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(si::SignatureImage::from_bytes(f.jpeg));
}

// The PNG step encodes the picture the fixture has already prepared, so this side of the
// comparison contains no preparation work of ours.
void BM_DjpegAndPng(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto run = dovel_testing::run_tool({"djpeg", "-outfile", (f.dir / "back.ppm").string(), f.jpeg_path.string()},
                                           "", 600);
        benchmark::DoNotOptimize(run);
        benchmark::DoNotOptimize(si::rgba_png(f.prepared.width, f.prepared.height, *f.prepared.rgba));
    }
}

// A page of a title, forty lines of text in two fonts and a filled box.
std::string text_page() {
    // A title set apart (the paragraph the preview hides), then the body.
    std::string content = "0.9 0.9 1 rg 40 40 300 200 re f 0 g BT /F1 20 Tf 50 750 Td (A short title) Tj ET ";
    for (int line = 0; line < 40; ++line)
        content += fmt::format("BT /F{} 11 Tf 50 {} Td (Line {} of the sample text for the editing preview) Tj ET ",
                               line % 2 + 1, 700 - line * 16, line);
    dovel_testing::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>");
    b.stream(4, "", content);
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    b.object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    return b.build();
}

// The benchmarks reach the document through the session by its id, so both are kept together for
// the whole run.
struct PreviewFixture {
    dovel_engine::session::Session session;
    dovel_engine::document::DocId id = 0;
    PreviewFixture() {
        const std::string pdf = text_page();
        auto opened = session.open("p.pdf", std::nullopt,
                                   std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()), std::nullopt);
        if (!opened) {
            fmt::print("the preview document can't be opened: {}\n", opened.error().message());
            std::exit(1);
        }
        id = *opened;
    }
};

PreviewFixture& preview_fixture() {
    static PreviewFixture f;
    return f;
}

// The preview is built and drawn inside the loop, so the time covers both.
void BM_Preview(benchmark::State& state) {
    auto& f = preview_fixture();
    const auto& doc = *f.session.get(f.id);
    for (auto _ : state) {
        auto preview = doc.text_edit_preview(0, 0);
        if (!preview) {
            // The break is needed because SkipWithError doesn't leave the loop by itself, and the
            // next statement would dereference a preview that isn't there.
            state.SkipWithError(preview.error().c_str());
            break;
        }
        // BM_Render uses the same scale. Change both together, or the two benchmarks draw pictures
        // of different sizes.
        benchmark::DoNotOptimize(preview->render_background(1.3333334f));
    }
}

void BM_Render(benchmark::State& state) {
    auto& f = preview_fixture();
    const auto& doc = *f.session.get(f.id);
    for (auto _ : state) {
        // The renderer is made anew in each iteration, so its setup from the document's bytes is
        // part of the time.
        dovel_render::raster::PageRenderer renderer(doc.display_bytes, doc.render_config);
        dovel_render::raster::RenderRequest request;
        request.scale = 1.3333334f;
        benchmark::DoNotOptimize(renderer.render(request));
    }
}

void report_memory() {
    // The fixture has to exist before the peak is reset, otherwise encoding the JPEG would count
    // towards the preparation's peak.
    Fixture& f = fixture();
    dovel_testing::reset_peak_resident();
    const double before = dovel_testing::status_mib("VmRSS:");
    { auto made = si::SignatureImage::from_bytes(f.jpeg); benchmark::DoNotOptimize(made); }
    // VmHWM is the high-water mark of the resident set. Subtracting the earlier VmRSS leaves out
    // what was already resident, such as the fixture's JPEG and prepared picture.
    const double peak = dovel_testing::status_mib("VmHWM:") - before;
    const double decoded = double(kWidth) * kHeight * 3 / 1048576.0;
    fmt::print("signature picture of a {} x {} JPEG ({:.1f} MiB): peak {:.1f} MiB over the resident set; decoded "
               "source {:.1f} MiB ({:.2f}x); prepared {} x {}\n",
               kWidth, kHeight, double(f.jpeg.size()) / 1048576.0, peak, decoded, peak / decoded, f.prepared.width,
               f.prepared.height);
}

// Registering at run time, not with the BENCHMARK macro, lets main leave out a benchmark whose
// tool is missing. Five repetitions are run, and only their aggregates are reported.
template <class F>
void add(const char* name, F fn) {
    benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    report_memory();
    add("BM_FromBytes", BM_FromBytes);
    if (dovel_testing::have_tool("djpeg"))
        add("BM_DjpegAndPng", BM_DjpegAndPng);
    else
        fmt::print("djpeg not found: its benchmark is left out\n");
    add("BM_Preview", BM_Preview);
    add("BM_Render", BM_Render);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
