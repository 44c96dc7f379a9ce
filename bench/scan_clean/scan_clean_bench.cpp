// Cleaning up scanned and photographed pages.
//
// scan/images: every images-category corpus file in which the clean-up
// finds scans, cleaned at the tool's defaults (job, work, apply) and saved,
// against pdfimages -all extracting the same files' images plus our own
// decode and re-encode of the same targets left unchanged (no peer cleans);
// counters ours_s, peer_s, ratio, peak_MiB (this process's peak resident
// size) and largest_MiB (the largest decoded target).
// corners/N: corner finding on a photo N pixels wide (4:3); 1600 against
// 800 is four times the pixels.
// warp/N: straightening an N × N part of a 2000 × 2000 page into an N × N
// output; 2000 against 1000 is four times the pixels.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "cos/image_budget.h"
#include "engine/camera.h"
#include "engine/camera_edges.h"
#include "engine/camera_fixtures.h"
#include "engine/session.h"
#include "optimize/samples.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

using namespace dovel_engine;
namespace fx = camera_fixtures;
using Shared = std::shared_ptr<const std::vector<std::uint8_t>>;

struct ScanFile {
    std::filesystem::path path;
    Shared bytes;
};

const std::vector<ScanFile>& scan_files() {
    static const std::vector<ScanFile> files = [] {
        std::vector<ScanFile> out;
        for (const auto& p : dovel_testing::corpus_pdfs("images")) {
            auto bytes = dovel_testing::read_file(p);
            if (!bytes) continue;
            auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
            session::Session s;
            auto id = s.open(p.filename().string(), std::nullopt, shared, std::nullopt);
            if (!id) continue;
            auto job = s.scan_clean_job(*id, {}, scan_clean::ScanCleanSettings::default_());
            if (job && !job->targets.empty()) out.push_back({p, shared});
        }
        return out;
    }();
    return files;
}

double peak_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void scan_images(benchmark::State& state) {
    const auto& files = scan_files();
    if (files.empty()) {
        state.SkipWithError("no corpus files with scans");
        return;
    }
    double ours = 0, peer = 0, largest = 0;
    for (auto _ : state) {
        ours = peer = 0;
        for (const auto& f : files) {
            double t0 = dovel_testing::process_cpu_seconds();
            session::Session s;
            auto id = s.open(f.path.filename().string(), std::nullopt, f.bytes, std::nullopt);
            auto done = s.enhance_scanned_pages(*id, {}, scan_clean::ScanCleanSettings::default_());
            benchmark::DoNotOptimize(done);
            auto saved = s.save_bytes(*id);
            benchmark::DoNotOptimize(saved);
            ours += dovel_testing::process_cpu_seconds() - t0;

            // The peer: the same images extracted, and decoded and encoded
            // again by us unchanged.
            dovel_testing::TempDir dir;
            peer += dovel_testing::run_measured({"pdfimages", "-all", f.path.string(), (dir / "img").string()})
                        .cpu_seconds;
            t0 = dovel_testing::process_cpu_seconds();
            session::Session p;
            auto pid = p.open(f.path.filename().string(), std::nullopt, f.bytes, std::nullopt);
            auto job = p.scan_clean_job(*pid, {}, scan_clean::ScanCleanSettings::default_());
            dovel_cos::budget::ImageBudget budget(job->doc);
            for (const auto& t : job->targets) {
                const auto obj = job->doc.get(t.ref.num, t.ref.generation);
                const auto* stream = obj ? obj->as_stream() : nullptr;
                if (!stream) continue;
                auto decoded = dovel_optimize::samples::decode_samples(job->doc, *stream, budget);
                if (auto* img = std::get_if<dovel_optimize::samples::DecodedImage>(&decoded)) {
                    largest = std::max(largest, static_cast<double>(img->data.size()) / 1048576.0);
                    auto again = dovel_optimize::samples::encode_samples(stream->dict, *img, 90);
                    benchmark::DoNotOptimize(again);
                }
            }
            peer += dovel_testing::process_cpu_seconds() - t0;
        }
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["ours_s"] = ours;
    state.counters["peer_s"] = peer;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["peak_MiB"] = peak_mib();
    state.counters["largest_MiB"] = largest;
}
BENCHMARK(scan_images)->Unit(benchmark::kMillisecond)->Iterations(1);

void corners(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0)), h = w * 3 / 4;
    const auto page = fx::text_page(w / 2, h * 7 / 8);
    const auto shot = fx::photo(page, fx::sheet(w / 2.0, h / 2.0, w * 0.5, h * 0.8, 8, 0.05), w, h, 3, 1);
    for (auto _ : state) benchmark::DoNotOptimize(camera_edges::detect_document(shot.rgba, w, h));
    state.counters["pixels"] = static_cast<double>(w) * h;
}
BENCHMARK(corners)->Arg(800)->Arg(1600)->Unit(benchmark::kMillisecond);

void warp(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    static const auto page = fx::text_page(2000, 2000);
    const double s = n;
    for (auto _ : state)
        benchmark::DoNotOptimize(camera::warp(page.rgba, 2000, 2000, {{{0, 0}, {s, 0}, {s, s}, {0, s}}}));
    state.counters["pixels"] = s * s;
}
BENCHMARK(warp)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
