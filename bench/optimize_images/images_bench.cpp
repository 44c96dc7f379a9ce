// The optimiser's image services and space audit against the independent
// tools on the same inputs, in the same run (best of three each):
// - the inventory walk (open, page list, walk) of every large corpus file
//   against `pdfimages -list`;
// - the samples of one 6,000 x 4,000 RGB Flate image against `pdfimages`
//   extracting that image as PNG and as PPM (the PNG write is the
//   difference); its peak memory is printed first;
// - JPEG encoding and decoding of those pixels against `cjpeg -quality 60
//   -sample 1x1 -dct int` and `djpeg`;
// - the space audit (open and audit) of every large file against `qpdf
//   --json`, and of a generated document with ten times the objects.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "annot/lookup.h"
#include "cos/document/document.h"
#include "cos/image_budget.h"
#include "filters/flate.h"
#include "optimize/audit.h"
#include "optimize/images.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
using namespace dovel_optimize;

// Every derived size follows from these: 6000 * 4000 * 3 = 72,000,000 bytes of RGB samples, about
// 68.7 MiB.
constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

// Benchmarks take an index into this list as their argument and call it again to find the path, so
// it has to return the same files in the same order for the whole run.
std::vector<std::filesystem::path> large_files() { return dovel_testing::corpus_pdfs("large"); }

// Gives nullopt both when the file cannot be read and when it does not open as a PDF. The bytes go
// into a shared buffer without a copy of their contents.
std::optional<Document> open_file(const std::filesystem::path& p) {
    auto bytes = dovel_testing::read_file(p);
    if (!bytes) return std::nullopt;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// The timed unit for one file: reading from disk and opening are included, since `pdfimages -list`
// has to do both as well. The predicate answers true whatever it is given, so it filters nothing
// out. The count returned only gives the caller a value to keep alive.
std::size_t walk_file(const std::filesystem::path& p) {
    auto doc = open_file(p);
    if (!doc) return 0;
    auto pages = dovel_annot::lookup::page_refs(*doc);
    if (!pages) return 0;
    auto inv = images::walk_pages(*doc, *pages, [](std::uint64_t) { return true; });
    return inv ? inv->resolutions.size() : 0;
}

std::uint64_t audit_file(const std::filesystem::path& p) {
    auto doc = open_file(p);
    if (!doc) return 0;
    // Takes the last entry of the audit, so the audit must return at least one. The file's size on
    // disk goes in as the total.
    return audit::audit_space(*doc, std::filesystem::file_size(p)).back().bytes;
}

// The test image: smooth colour with a little texture.
std::vector<std::uint8_t> picture() {
    std::vector<std::uint8_t> px(std::size_t{kWidth} * kHeight * 3);
    std::size_t k = 0;
    // The fixed seed makes the picture identical in each run, so timings and compressed sizes can
    // be compared between runs.
    std::uint32_t noise = 1;
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // A linear congruential step that relies on unsigned arithmetic wrapping modulo 2^32.
            // From seed 1 the first value is 1103527590.
            noise = noise * 1103515245u + 12345u;
            // Takes bits 16 to 18, because the low bits of such a generator repeat after very
            // short periods. The first value gives 16838 & 7 = 6, and n stays within 0 to 7.
            const std::uint8_t n = static_cast<std::uint8_t>((noise >> 16) & 7);
            // Multiplies before dividing, as x / kWidth alone would be 0 for each column. At x =
            // 3000 the ramp is 765000 / 6000 = 127, before the texture is added.
            px[k++] = static_cast<std::uint8_t>(x * 255 / kWidth + n);
            px[k++] = static_cast<std::uint8_t>(y * 255 / kHeight + n);
            // The diagonal ramp ends at 9998 * 127 / 10000 = 126, so blue covers about half the
            // range.
            px[k++] = static_cast<std::uint8_t>((x + y) * 127 / (kWidth + kHeight) + n);
        }
    return px;
}

// Holds the same picture in each form the benchmarks need: raw samples, a PDF in memory and on
// disk, a PPM and a JPEG. Both sides of a comparison therefore work on equal pixels.
struct Fixture {
    dovel_testing::TempDir dir;
    std::vector<std::uint8_t> pixels;
    std::string pdf;
    // Stays empty if the built PDF does not open; `image()` and the pixel benchmarks need it
    // filled.
    std::optional<Document> doc;
    std::vector<std::uint8_t> encoded;  // our JPEG of the pixels at 60

    std::filesystem::path pdf_path() const { return dir / "image.pdf"; }
    std::filesystem::path ppm_path() const { return dir / "image.ppm"; }
    std::filesystem::path jpeg_path() const { return dir / "image.jpg"; }

    Fixture() : pixels(picture()) {
        auto z = dovel_filters::flate::encode(pixels);
        const std::string data(z.begin(), z.end());
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        // The 600 x 400 page has the image's 3:2 proportions, so the picture is not distorted.
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] /Contents 4 0 R /Resources << /XObject << /Im 5 "
                    "0 R >> >> >>");
        // An image is painted into the unit square, which this matrix stretches over the whole
        // page.
        b.stream(4, "", "q 600 0 0 400 0 0 cm /Im Do Q");
        b.stream(5, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                                "/BitsPerComponent 8 /Filter /FlateDecode",
                                kWidth, kHeight),
                 data);
        pdf = b.build();
        dovel_testing::write_file(pdf_path(), pdf.data(), pdf.size());
        // The binary PPM header: size, largest sample value, then one newline, after which the raw
        // RGB bytes must follow at once.
        const std::string head = fmt::format("P6\n{} {}\n255\n", kWidth, kHeight);
        std::string ppm = head;
        ppm.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
        dovel_testing::write_file(ppm_path(), ppm.data(), ppm.size());
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
        if (opened) doc = std::move(*opened);
        if (auto j = images::jpeg(pixels, 3, kWidth, kHeight, 60)) encoded = std::move(*j);
        // Writes the same bytes that are kept in `encoded`, so `djpeg` and our decoder read one
        // identical JPEG.
        dovel_testing::write_file(jpeg_path(), encoded.data(), encoded.size());
    }

    // Object 5 is the image stream written by the constructor. The reference points into `doc` and
    // is used only while the fixture lives.
    const dovel_cos::object::Stream& image() const { return *doc->get(5, 0)->as_stream(); }
};

// Built on the first call and then kept. `report_memory` makes that call before the benchmarks
// start, so the costly set-up falls outside their timings.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Times the whole child process, its start-up and file reading and writing included. The run's
// result is kept but not examined.
void tool(benchmark::State& state, const std::vector<std::string>& argv) {
    for (auto _ : state) {
        auto run = dovel_testing::run_tool(argv, "", 600);
        benchmark::DoNotOptimize(run);
    }
}

void BM_Walk(benchmark::State& state) {
    // The lookup happens before the loop, so listing the corpus is not timed.
    const auto path = large_files()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(path.filename().string());
    for (auto _ : state) benchmark::DoNotOptimize(walk_file(path));
}

void BM_PdfimagesList(benchmark::State& state) {
    const auto path = large_files()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(path.filename().string());
    tool(state, {"pdfimages", "-list", path.string()});
}

void BM_Audit(benchmark::State& state) {
    const auto path = large_files()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(path.filename().string());
    for (auto _ : state) benchmark::DoNotOptimize(audit_file(path));
}

void BM_QpdfJson(benchmark::State& state) {
    const auto path = large_files()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(path.filename().string());
    tool(state, {"qpdf", "--json", path.string()});
}

void BM_Pixels(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Made anew in each iteration, so that no iteration begins with a budget an earlier one
        // has used.
        dovel_cos::budget::ImageBudget budget(*f.doc);
        auto px = images::pixels(*f.doc, f.image(), 3, budget);
        if (!px || px->size() != f.pixels.size()) state.SkipWithError("the image does not decode");
        benchmark::DoNotOptimize(px);
    }
}

void BM_PdfimagesPng(benchmark::State& state) {
    Fixture& f = fixture();
    // The last argument is a prefix to which `pdfimages` adds a number and extension, so repeated
    // runs overwrite the same file.
    tool(state, {"pdfimages", "-png", f.pdf_path().string(), (f.dir / "png").string()});
}

void BM_PdfimagesPpm(benchmark::State& state) {
    Fixture& f = fixture();
    // With no format option `pdfimages` writes an RGB image as PPM, which avoids the cost of PNG
    // compression.
    tool(state, {"pdfimages", f.pdf_path().string(), (f.dir / "ppm").string()});
}

void BM_JpegEncode(benchmark::State& state) {
    Fixture& f = fixture();
    // Works from memory to memory, while `cjpeg` also reads the PPM and writes its output file.
    for (auto _ : state) benchmark::DoNotOptimize(images::jpeg(f.pixels, 3, kWidth, kHeight, 60));
}

void BM_Cjpeg(benchmark::State& state) {
    Fixture& f = fixture();
    tool(state, {"cjpeg", "-quality", "60", "-sample", "1x1", "-dct", "int", "-outfile", (f.dir / "peer.jpg").string(),
                 f.ppm_path().string()});
}

void BM_JpegDecode(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(images::jpeg_samples(f.encoded, kWidth, kHeight, 3, true));
}

void BM_Djpeg(benchmark::State& state) {
    Fixture& f = fixture();
    tool(state, {"djpeg", "-dct", "int", "-outfile", (f.dir / "back.ppm").string(), f.jpeg_path().string()});
}

// Pages each with its own font, image and content: `pages` of them.
std::string many_objects(int pages) {
    dovel_testing::PdfBuilder b;
    std::string kids;
    // Must use the same numbering as the loop below: page 0 takes objects 10 to 13, page 1 takes
    // 14 to 17, so the kids are 10, 14, 18 and so on.
    for (int p = 0; p < pages; ++p) kids += fmt::format("{} 0 R ", 10 + 4 * p);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    for (int p = 0; p < pages; ++p) {
        const std::uint32_t n = 10 + 4 * static_cast<std::uint32_t>(p);
        b.object(n, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R /Resources << "
                                "/Font << /F {} 0 R >> /XObject << /Im {} 0 R >> >> >>",
                                n + 1, n + 2, n + 3));
        b.stream(n + 1, "", "BT /F 12 Tf (Hello) Tj ET /Im Do");
        b.object(n + 2, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        // One gray pixel of 8 bits needs exactly one byte of data, the "a".
        b.stream(n + 3, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                 "a");
    }
    return b.build();
}

void BM_AuditScale(benchmark::State& state) {
    // The text is generated once, outside the timing; copying it into a buffer and opening it are
    // timed with the audit.
    const std::string text = many_objects(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
        if (!doc) state.SkipWithError("the generated document does not open");
        else benchmark::DoNotOptimize(audit::audit_space(*doc, text.size()));
    }
    // Four objects a page plus the catalog and the page tree: 2,500 pages give 10,002 and 25,000
    // give 100,002.
    state.counters["objects"] = 4.0 * static_cast<double>(state.range(0)) + 2;
}
// Registered statically, so it runs even when `main` leaves early for a missing tool. A time ratio
// near ten between the two sizes means linear growth.
BENCHMARK(BM_AuditScale)->Arg(2500)->Arg(25000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void report_memory() {
    Fixture& f = fixture();
    // Comes after the fixture is built, so that the memory peak of building it is not counted.
    dovel_testing::reset_peak_resident();
    const double before = dovel_testing::status_mib("VmRSS:");
    double out_mib = 0;
    {
        dovel_cos::budget::ImageBudget budget(*f.doc);
        auto px = images::pixels(*f.doc, f.image(), 3, budget);
        // Read inside the block, because the samples are freed at its end. The high-water mark
        // read afterwards still includes them.
        out_mib = px ? double(px->size()) / 1048576.0 : 0;
    }
    const double peak = dovel_testing::status_mib("VmHWM:") - before;
    // The size of the stream's data as stored, still Flate-compressed, not of the samples.
    const double in_mib = double(f.image().data.size()) / 1048576.0;
    fmt::print("pixels of the {} x {} image: peak {:.1f} MiB over the resident set; output {:.1f} MiB, input {:.1f} "
               "MiB, limit {:.1f} MiB\n",
               kWidth, kHeight, peak, out_mib, in_mib, out_mib + in_mib + 16);
}

template <class F>
void add(const char* name, F fn, std::int64_t arg) {
    // Wall time is used because a tool's work happens in a child process, which the benchmark's
    // own processor time would miss. The "min" statistic over three repetitions gives the best
    // run.
    benchmark::RegisterBenchmark(name, fn)
        ->Arg(arg)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(3)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const bool peers = dovel_testing::corpus_available();
    // The first tool not found ends the set-up: of the benchmarks here only the statically
    // registered one then runs, and the fixture is never built.
    for (const char* t : {"pdfimages", "qpdf", "cjpeg", "djpeg"})
        if (!dovel_testing::have_tool(t)) {
            fmt::print("{} not found: the peer benchmarks are left out\n", t);
            benchmark::RunSpecifiedBenchmarks();
            return 0;
        }
    // Runs before the benchmarks, so that heap they have freed cannot be reused and hide part of
    // the peak.
    report_memory();
    // The 0 is a placeholder: the fixture benchmarks do not read their argument.
    add("BM_Pixels", BM_Pixels, 0);
    add("BM_PdfimagesPng", BM_PdfimagesPng, 0);
    add("BM_PdfimagesPpm", BM_PdfimagesPpm, 0);
    add("BM_JpegEncode", BM_JpegEncode, 0);
    add("BM_Cjpeg", BM_Cjpeg, 0);
    add("BM_JpegDecode", BM_JpegDecode, 0);
    add("BM_Djpeg", BM_Djpeg, 0);
    if (peers) {
        const auto files = large_files();
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Passes the file's index, since a benchmark argument is an integer. Registering ours
            // next to its peer puts the two results for a file side by side.
            add("BM_Walk", BM_Walk, static_cast<std::int64_t>(i));
            add("BM_PdfimagesList", BM_PdfimagesList, static_cast<std::int64_t>(i));
            add("BM_Audit", BM_Audit, static_cast<std::int64_t>(i));
            add("BM_QpdfJson", BM_QpdfJson, static_cast<std::int64_t>(i));
        }
    } else {
        fmt::print("corpus not found: the corpus benchmarks are left out\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
