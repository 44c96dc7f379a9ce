// The page image listing and one image move, against pdfimages; restacking
// and ungrouping against mutool.
//
//   BM_ListCategory/<c>: every page of every file of images/ (c = 0) or
//     large/ (c = 1) listed with page_images, in-process, against
//     `pdfimages -list file` run as a child per file; processor time on both
//     sides; counters: our and the peer's totals ("ms", "peer_ms"), their
//     ratio ("ratio"), the worst file's ratio ("worst_file_ratio") and the
//     files that took longer than the peer's ("files_over_peer").
//   BM_MoveImage/<c>: on every page of those files that lists an image, image
//     0 moved by (10, -10) as one edit (the page listed, its content read for
//     editing, spliced and stored) against `pdfimages -list -f n -l n file`
//     for that page; counters as above per page ("worst_page_ratio",
//     "pages_over_peer"), and the largest peak of resident memory one move
//     added ("page_peak_MB") beside the limit of four times that page's
//     decoded content plus 32 MiB ("page_limit_MB"); the label names the
//     page with the worst ratio.
//   BM_ArrangeImage/<c>: on every page listing at least two entries, image 0
//     brought to the front; BM_UngroupForm/<c>: on every page listing a Form,
//     the first Form ungrouped; each against `mutool clean -d file out n`
//     for that page, counters as BM_MoveImage's with a memory limit of four
//     times the page's decoded content plus 64 MiB.
//
// `images_bench --move FILE N` moves image 0 of page N once and exits (for
// callgrind).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "cos/document/document.h"
#include "edit/images/change.h"
#include "edit/text/lines.h"
#include "model/document_source.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

namespace images = dovel_edit::images;
namespace lines = dovel_edit::text::lines;
using dovel_cos::document::Document;

const char* kCategories[] = {"images", "large"};

std::optional<Document> open(const std::filesystem::path& path) {
    auto bytes = dovel_testing::read_file(path);
    if (!bytes) return std::nullopt;
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

bool ready(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError(dovel_testing::kNoCorpus);
        return false;
    }
    if (!dovel_testing::have_tool("pdfimages")) {
        state.SkipWithError("pdfimages not found");
        return false;
    }
    return true;
}

void BM_ListCategory(benchmark::State& state) {
    if (!ready(state)) return;
    const auto files = dovel_testing::corpus_pdfs(kCategories[state.range(0)]);
    double ours = 0, peer = 0, worst = 0;
    std::size_t over = 0, pages = 0;
    for (auto _ : state) {
        ours = peer = worst = 0;
        over = pages = 0;
        for (const auto& path : files) {
            auto doc = open(path);
            if (!doc) continue;
            const std::size_t count = dovel_model::pages(*doc).size();
            const double t0 = dovel_testing::process_cpu_seconds();
            for (std::size_t k = 0; k < count; ++k) benchmark::DoNotOptimize(images::page_images(*doc, k));
            const double t = dovel_testing::process_cpu_seconds() - t0;
            const auto run = dovel_testing::run_measured({"pdfimages", "-list", path.string()});
            ours += t;
            peer += run.cpu_seconds;
            pages += count;
            if (t > run.cpu_seconds) ++over;
            if (run.cpu_seconds > 0) worst = std::max(worst, t / run.cpu_seconds);
        }
        state.SetIterationTime(ours);
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["worst_file_ratio"] = worst;
    state.counters["files_over_peer"] = static_cast<double>(over);
}
BENCHMARK(BM_ListCategory)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

long long decoded_size(const Document& doc, std::size_t k) {
    auto page = lines::page_dict(doc, k);
    if (!page) return 0;
    auto streams = lines::content_streams(doc, page->dict);
    long long size = 0;
    if (streams)
        for (const auto& s : *streams) size += static_cast<long long>(s.data.size());
    return size;
}

// One edit per page that `wanted` accepts, timed against a peer command run
// for that page; counters per page as described above.
using Wanted = std::function<std::optional<std::size_t>(const std::vector<images::PageImage>&)>;
using Peer = std::function<std::vector<std::string>(const std::string& file, const std::string& page)>;

void per_page(benchmark::State& state, const Wanted& wanted, const images::ImageChange& change, const Peer& peer_args,
              double limit_extra_mib) {
    if (!ready(state)) return;
    const auto files = dovel_testing::corpus_pdfs(kCategories[state.range(0)]);
    double ours = 0, peer = 0, worst = 0, page_peak = 0, page_limit = 0;
    std::size_t over = 0, moved = 0;
    std::string worst_page;
    for (auto _ : state) {
        ours = peer = worst = page_peak = page_limit = 0;
        over = moved = 0;
        worst_page.clear();
        double margin = -1e300;
        for (const auto& path : files) {
            auto doc = open(path);
            if (!doc) continue;
            const std::size_t count = dovel_model::pages(*doc).size();
            for (std::size_t k = 0; k < count; ++k) {
                auto listed = images::page_images(*doc, k);
                if (!listed) continue;
                const auto image = wanted(*listed);
                if (!image) continue;
                Document copy = doc->clone();
                const long long size = decoded_size(copy, k);
                const double base = dovel_testing::status_mib("VmRSS:");
                dovel_testing::reset_peak_resident();
                const double t0 = dovel_testing::process_cpu_seconds();
                benchmark::DoNotOptimize(images::change_image(copy, k, *image, change));
                const double t = dovel_testing::process_cpu_seconds() - t0;
                const double added = dovel_testing::status_mib("VmHWM:") - base;
                const double limit = 4.0 * static_cast<double>(size) / 1048576.0 + limit_extra_mib;
                if (added - limit > margin) margin = added - limit, page_peak = added, page_limit = limit;
                const auto run = dovel_testing::run_measured(peer_args(path.string(), std::to_string(k + 1)));
                ours += t;
                peer += run.cpu_seconds;
                ++moved;
                if (t > run.cpu_seconds) ++over;
                if (run.cpu_seconds > 0 && t / run.cpu_seconds > worst) {
                    worst = t / run.cpu_seconds;
                    worst_page = path.filename().string() + " page " + std::to_string(k + 1);
                }
            }
        }
        state.SetIterationTime(ours);
    }
    state.SetLabel("worst: " + worst_page);
    state.counters["pages"] = static_cast<double>(moved);
    state.counters["ms"] = ours * 1000;
    state.counters["peer_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["worst_page_ratio"] = worst;
    state.counters["pages_over_peer"] = static_cast<double>(over);
    state.counters["page_peak_MB"] = page_peak;
    state.counters["page_limit_MB"] = page_limit;
}

std::optional<std::size_t> first(const std::vector<images::PageImage>& listed) {
    if (listed.empty()) return std::nullopt;
    return 0;
}

std::optional<std::size_t> first_form(const std::vector<images::PageImage>& listed) {
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (listed[i].form) return i;
    return std::nullopt;
}

std::vector<std::string> list_page(const std::string& file, const std::string& n) {
    return {"pdfimages", "-list", "-f", n, "-l", n, file};
}

void BM_MoveImage(benchmark::State& state) {
    per_page(state, first, images::Transform{{1, 0, 0, 1, 10, -10}}, list_page, 32);
}
BENCHMARK(BM_MoveImage)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// `mutool clean -d in out n`: that page decompressed and written out.
std::vector<std::string> clean_page(const std::string& file, const std::string& n, const std::string& out) {
    return {"mutool", "clean", "-d", file, out, n};
}

void BM_ArrangeImage(benchmark::State& state) {
    const dovel_testing::TempDir tmp;
    const auto out = (tmp / "clean.pdf").string();
    per_page(
        state, [](const auto& l) { return l.size() >= 2 ? std::optional<std::size_t>(0) : std::nullopt; },
        images::Arrange{images::ArrangeDirection::BringToFront},
        [&](const std::string& f, const std::string& n) { return clean_page(f, n, out); }, 64);
}
BENCHMARK(BM_ArrangeImage)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UngroupForm(benchmark::State& state) {
    const dovel_testing::TempDir tmp;
    const auto out = (tmp / "clean.pdf").string();
    per_page(
        state, first_form, images::Ungroup{},
        [&](const std::string& f, const std::string& n) { return clean_page(f, n, out); }, 64);
}
BENCHMARK(BM_UngroupForm)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// `images_bench --move FILE N`: image 0 of page N (1-based) moved by
// (10, -10) once, for instruction counts of one move under callgrind.
int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--move") {
        auto doc = open(argv[2]);
        if (!doc) return 1;
        const std::size_t k = static_cast<std::size_t>(std::max(1L, std::atol(argv[3]))) - 1;
        return images::change_image(*doc, k, 0, images::Transform{{1, 0, 0, 1, 10, -10}}) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
