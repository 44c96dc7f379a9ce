// Image extraction against pdfimages.
//
//   BM_ExtractCategory/<c>: every page of every file of images/ (c = 0) or
//     large/ (c = 1) exported with extract_images (minimum side 0, every
//     file made in memory), in-process, against `pdfimages -all file out`
//     run as a child per file (its PNG writing included); processor time on
//     both sides, best of the repetitions; counters: our and the peer's
//     totals ("ms", "peer_ms"), their ratio ("ratio"), the files that took
//     longer than the peer's ("files_over_peer").
//   BM_SharedResources/<pages>: a document of that many pages sharing one
//     /Resources that names 1,000 Forms, each drawing one image, exported
//     whole: what the shared dictionary reaches is walked once, so the time
//     grows with the pages alone.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "create/extract.h"
#include "model/document_source.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace {

using dovel_cos::document::Document;

const char* kCategories[] = {"images", "large"};

std::optional<Document> open(const std::filesystem::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

void BM_ExtractCategory(benchmark::State& state) {
    if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("pdfimages")) {
        state.SkipWithError("corpus or pdfimages not found");
        return;
    }
    const auto files = dovel_testing::corpus_pdfs(kCategories[state.range(0)]);
    double ours = 0, peer = 0;
    std::size_t over = 0, images = 0;
    for (auto _ : state) {
        ours = peer = 0;
        over = images = 0;
        for (const auto& path : files) {
            const double t0 = dovel_testing::process_cpu_seconds();
            auto doc = open(path);
            if (!doc) continue;
            std::vector<std::size_t> pages(dovel_model::pages(*doc).size());
            for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = i;
            const auto e = dovel_create::extract::extract_images(*doc, pages, 0);
            const double t = dovel_testing::process_cpu_seconds() - t0;
            images += e.images.size();
            dovel_testing::ScratchDir dir;
            const auto run = dovel_testing::run_measured({"pdfimages", "-all", path.string(), (dir / "i").string()});
            ours += t;
            peer += run.cpu_seconds;
            if (t > run.cpu_seconds) ++over;
        }
        state.SetIterationTime(ours);
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["images"] = static_cast<double>(images);
    state.counters["ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["files_over_peer"] = static_cast<double>(over);
}
BENCHMARK(BM_ExtractCategory)->DenseRange(0, 1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

std::shared_ptr<const std::vector<std::uint8_t>> shared_resources(std::uint32_t pages) {
    constexpr std::uint32_t kForms = 1000;
    dovel_testing::PdfBuilder b;
    std::string kids, names;
    for (std::uint32_t f = 0; f < kForms; ++f) {
        names += fmt::format("/F{} {} 0 R ", f, 10 + 2 * f);
        b.stream(10 + 2 * f, fmt::format("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /I {} 0 R >> >>", 11 + 2 * f),
                 "/I Do");
        b.stream(11 + 2 * f, "/Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "\x80");
    }
    b.object(3, "<< /XObject << " + names + ">> >>");
    const std::uint32_t first = 10 + 2 * kForms;
    for (std::uint32_t p = 0; p < pages; ++p) {
        kids += fmt::format("{} 0 R ", first + p);
        b.object(first + p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources 3 0 R >>");
    }
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

void BM_SharedResources(benchmark::State& state) {
    const auto pages = static_cast<std::uint32_t>(state.range(0));
    auto doc = Document::open(shared_resources(pages));
    if (!doc) {
        state.SkipWithError("the generated file did not open");
        return;
    }
    std::vector<std::size_t> all(pages);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::size_t images = 0;
    for (auto _ : state) images = dovel_create::extract::extract_images(*doc, all, 0).images.size();
    state.counters["images"] = static_cast<double>(images);
}
BENCHMARK(BM_SharedResources)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
