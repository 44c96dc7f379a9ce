// Picture stamps and 3D models against peers doing the same bulk work in the
// same run.
//
//   BM_ModelAdd200MB: model_add of a generated 200 MB U3D file (a U3D model
//     of the corpus repeated: repeats lie further apart than Flate's window,
//     so it compresses as that model does, about 2:1; without the corpus,
//     vertex data with noisy low bytes) onto a one-page document, in-process, against `gzip -6 -c` of
//     the same file: Flate compression dominates both. Medians of the
//     processor time ("ms", "peer_ms", "ratio", goal at most 1.0) and the
//     peak resident memory the call added ("peak_MB", "limit_MB" = 2.5 × the
//     model's size plus the document's, "mem_ratio" = peak / limit, goal at
//     most 1.0).
//   BM_StampCustomLarge: stamp_custom with page 1 of each large/ file as the
//     picture onto a one-page document and the result saved, in-process,
//     against `qpdf --empty --pages src.pdf 1 -- out.pdf` of each file; the
//     processor time summed over the files, medians ("ms", "stamp_ms"
//     without the save, "peer_ms", "ratio" = ms / peer_ms, goal at most 1.5).
//     Skipped without the corpus or qpdf.
//   BM_ModelAddOurs / BM_StampCustomOurs: ours alone, one pass, for
//     instruction counts under callgrind.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "annot/model3d.h"
#include "automation/automation.h"
#include "cos/document/document.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kModelBytes = 200'000'000;

double stamps_cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double stamps_median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The first U3D model of the corpus's 3d category, read with our reader;
// empty without the corpus.
std::vector<std::uint8_t> corpus_model() {
    for (const auto& path : dovel_testing::corpus_pdfs("3d")) {
        auto bytes = dovel_testing::read_file(path);
        if (!bytes) continue;
        auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
        if (!doc) continue;
        auto found = dovel_annot::model3d::model_3d_annotations(*doc, 0);
        if (!found || found->empty()) continue;
        auto model = dovel_annot::model3d::model_3d(*doc, 0, found->front());
        if (model && model->format == dovel_annot::threed::ModelFormat::U3d) return std::move(model->bytes);
    }
    return {};
}

// The files the benchmarks share, written once.
struct StampFiles {
    dovel_testing::TempDir dir;
    std::string page, model;
};

const StampFiles& stamp_files(bool with_model) {
    static StampFiles files;
    if (files.page.empty()) {
        dovel_testing::PdfBuilder b;
        b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
        b.stream(4, "", "0 0 1 rg 72 600 200 100 re f");
        const std::string text = b.build();
        files.page = (files.dir / "page.pdf").string();
        dovel_testing::write_file(files.page, text.data(), text.size());
    }
    if (with_model && files.model.empty()) {
        std::vector<std::uint8_t> bytes(kModelBytes);
        const auto tile = corpus_model();
        if (!tile.empty()) {
            for (std::size_t at = 0; at < bytes.size(); at += tile.size())
                std::copy_n(tile.begin(), std::min(tile.size(), bytes.size() - at), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            const char head[4] = {'U', '3', 'D', 0};
            std::copy(head, head + 4, bytes.begin());
            std::uint64_t state = 0x9E3779B97F4A7C15ULL;
            for (std::size_t i = 4; i + 4 <= bytes.size(); i += 4) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                // A smooth surface's coordinate with noisy low bits.
                const float v = static_cast<float>(std::sin(static_cast<double>(i) * 1e-5) * 1000.0);
                std::uint32_t u = 0;
                std::memcpy(&u, &v, 4);
                u = (u & 0xFFFFFF00u) | static_cast<std::uint32_t>(state >> 56);
                std::memcpy(bytes.data() + i, &u, 4);
            }
        }
        files.model = (files.dir / "model.u3d").string();
        dovel_testing::write_file(files.model, bytes.data(), bytes.size());
    }
    return files;
}

void BM_ModelAdd200MB(benchmark::State& state) {
    const auto& files = stamp_files(true);
    const double doc_mb = static_cast<double>(fs::file_size(files.page)) / 1e6;
    std::vector<double> ours, peer, peaks;
    for (auto _ : state) {
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", files.page}})) {
            state.SkipWithError("doc_open failed");
            return;
        }
        dovel_testing::reset_peak_resident();
        const double rss = dovel_testing::status_mib("VmRSS:");
        const double t0 = stamps_cpu_now();
        auto r = a.call("model_add", {{"doc", 1}, {"page", 1}, {"path", files.model}, {"rect", {100, 100, 400, 400}}});
        const double t1 = stamps_cpu_now();
        if (!r) {
            state.SkipWithError(r.error().message().c_str());
            return;
        }
        ours.push_back(t1 - t0);
        peaks.push_back((dovel_testing::status_mib("VmHWM:") - rss) * 1.048576);
        const auto g = dovel_testing::run_measured({"gzip", "-6", "-c", files.model});
        if (g.exit_code != 0) {
            state.SkipWithError("gzip failed or is not installed");
            return;
        }
        peer.push_back(g.cpu_seconds);
    }
    const double o = stamps_median(ours), p = stamps_median(peer), peak = stamps_median(peaks);
    const double limit = 2.5 * static_cast<double>(kModelBytes) / 1e6 + doc_mb;
    state.counters["ms"] = o * 1000;
    state.counters["peer_ms"] = p * 1000;
    state.counters["ratio"] = p > 0 ? o / p : 0;
    state.counters["peak_MB"] = peak;
    state.counters["limit_MB"] = limit;
    state.counters["mem_ratio"] = peak / limit;
}
BENCHMARK(BM_ModelAdd200MB)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ModelAddOurs(benchmark::State& state) {
    const auto& files = stamp_files(true);
    for (auto _ : state) {
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", files.page}})) std::abort();
        auto r = a.call("model_add", {{"doc", 1}, {"page", 1}, {"path", files.model}, {"rect", {100, 100, 400, 400}}});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ModelAddOurs)->Iterations(1)->Unit(benchmark::kMillisecond);

std::vector<fs::path> large_files() {
    std::vector<fs::path> out;
    for (const auto& p : dovel_testing::corpus_pdfs("large")) out.push_back(p);
    return out;
}

// stamp_custom of page 1 of `picture` onto the one-page document, then a
// full save to `out`; the processor time of the stamp alone in `stamp`.
bool stamp_one(const std::string& page, const fs::path& picture, const fs::path& out, double& stamp) {
    dovel_automation::Automation a;
    if (!a.call("doc_open", {{"path", page}})) return false;
    const double t0 = stamps_cpu_now();
    auto r = a.call("stamp_custom", {{"doc", 1}, {"page", 1}, {"path", picture.string()}, {"rect", {100, 100, 400, 500}}});
    stamp += stamps_cpu_now() - t0;
    if (!r) {
        fmt::print(stderr, "stamp_custom {}: {}\n", picture.string(), r.error().message());
        return false;
    }
    return static_cast<bool>(a.call("doc_save", {{"doc", 1}, {"path", out.string()}, {"full", true}}));
}

void BM_StampCustomLarge(benchmark::State& state) {
    if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("no corpus or no qpdf");
        return;
    }
    const auto& files = stamp_files(false);
    const auto inputs = large_files();
    const fs::path ours_out = files.dir / "stamped.pdf";
    const fs::path peer_out = files.dir / "peer.pdf";
    std::vector<double> ours, stamps, peer;
    for (auto _ : state) {
        double o = 0, s = 0, p = 0;
        for (const auto& in : inputs) {
            const double t0 = stamps_cpu_now();
            if (!stamp_one(files.page, in, ours_out, s)) {
                state.SkipWithError("stamp_custom failed");
                return;
            }
            o += stamps_cpu_now() - t0;
            const auto run =
                dovel_testing::run_measured({"qpdf", "--empty", "--pages", in.string(), "1", "--", peer_out.string()});
            if (run.exit_code != 0 && run.exit_code != 3) {
                state.SkipWithError("qpdf failed");
                return;
            }
            p += run.cpu_seconds;
        }
        ours.push_back(o);
        stamps.push_back(s);
        peer.push_back(p);
    }
    const double o = stamps_median(ours), p = stamps_median(peer);
    state.counters["files"] = static_cast<double>(inputs.size());
    state.counters["ms"] = o * 1000;
    state.counters["stamp_ms"] = stamps_median(stamps) * 1000;
    state.counters["peer_ms"] = p * 1000;
    state.counters["ratio"] = p > 0 ? o / p : 0;
}
BENCHMARK(BM_StampCustomLarge)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_StampCustomOurs(benchmark::State& state) {
    if (!dovel_testing::corpus_available()) {
        state.SkipWithError("no corpus");
        return;
    }
    const auto& files = stamp_files(false);
    const auto inputs = large_files();
    for (auto _ : state) {
        double s = 0;
        for (const auto& in : inputs) benchmark::DoNotOptimize(stamp_one(files.page, in, files.dir / "alone.pdf", s));
    }
}
BENCHMARK(BM_StampCustomOurs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
