// Status layers of display copies. A 2,000-page file with 100 signed widgets
// whose appearances are layered: the display copy with status layers (the
// layered test, the copy, the layers and the write) against writing the same
// display copy once drawn (the ratio to our own operation: no other program
// draws status layers). The same file with 100 plain widget appearances:
// the layered test against `qpdf --check` of it. And 1,000 layered widgets
// shown with Cyrillic captions (the built-in Inter face, embedded once per
// verdict) against the default captions (Helvetica).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document/document.h"
#include "cos/incremental.h"
#include "sign/status_layers.h"
#include "sign/status_layers_fixture.h"
#include "testing/corpus.h"

namespace {

namespace sl = dovel_sign::status_layers;
namespace fx = dovel_sign::testing::layered;
using dovel_cos::document::Document;
using dovel_sign::pdf::SignatureInfo;
using dovel_sign::pdf::types::Status;

struct File {
    std::string bytes;
    Document doc;
    std::vector<SignatureInfo> signatures;
    std::filesystem::path path;
};

File make(std::uint32_t pages, std::uint32_t widgets, bool layered, const char* name,
          std::string_view content = "0.5 g 10 10 100 20 re f") {
    File f{fx::many(pages, widgets, layered, content).build(), Document::new_empty(), {}, {}};
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(f.bytes.begin(), f.bytes.end()));
    if (!doc) std::abort();
    f.doc = std::move(*doc);
    for (std::uint32_t i = 0; i < widgets; ++i) {
        SignatureInfo s;
        s.field = "Sig" + std::to_string(i);
        s.signed_ = true;
        s.verdict = static_cast<Status>(i % 3);
        f.signatures.push_back(std::move(s));
    }
    f.path = std::filesystem::temp_directory_path() / name;
    std::ofstream(f.path, std::ios::binary) << f.bytes;
    return f;
}

File& layered_file() {
    static File f = make(2000, 100, true, "dovel-status-layers-bench-layered.pdf");
    return f;
}
// The same with 4 KiB of drawing on every page (an 8 MiB file).
File& heavy_file() {
    static File f = [] {
        std::string content;
        while (content.size() < 4096) content += "0 0 m 100 100 l S ";
        return make(2000, 100, true, "dovel-status-layers-bench-heavy.pdf", content);
    }();
    return f;
}
File& plain_file() {
    static File f = make(2000, 100, false, "dovel-status-layers-bench-plain.pdf");
    return f;
}
File& thousand() {
    static File f = make(100, 1000, true, "dovel-status-layers-bench-1000.pdf");
    return f;
}

dovel_cos::writer::WriteOptions display_options() {
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    return options;
}

void display_copy(benchmark::State& state, File& f) {
    for (auto _ : state) {
        auto signatures = f.signatures;
        if (!sl::has_status_layers(f.doc, signatures)) state.SkipWithError("not layered");
        Document copy = f.doc.clone();
        sl::show_status_layers(copy, signatures, {});
        auto written = dovel_cos::writer::write_incremental(copy, display_options());
        benchmark::DoNotOptimize(written);
    }
}
void BM_DisplayCopyWithStatusLayers(benchmark::State& state) { display_copy(state, layered_file()); }
BENCHMARK(BM_DisplayCopyWithStatusLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_DisplayCopyWithStatusLayersHeavyPages(benchmark::State& state) { display_copy(state, heavy_file()); }
BENCHMARK(BM_DisplayCopyWithStatusLayersHeavyPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void written_only(benchmark::State& state, File& f) {
    auto signatures = f.signatures;
    Document copy = f.doc.clone();
    sl::show_status_layers(copy, signatures, {});
    for (auto _ : state) {
        auto written = dovel_cos::writer::write_incremental(copy, display_options());
        benchmark::DoNotOptimize(written);
    }
}
void BM_DisplayCopyWrittenOnly(benchmark::State& state) { written_only(state, layered_file()); }
BENCHMARK(BM_DisplayCopyWrittenOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_DisplayCopyWrittenOnlyHeavyPages(benchmark::State& state) { written_only(state, heavy_file()); }
BENCHMARK(BM_DisplayCopyWrittenOnlyHeavyPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HasStatusLayersPlain(benchmark::State& state) {
    File& f = plain_file();
    for (auto _ : state) {
        // A freshly opened handle each time (not timed), as the session has
        // it: its index read, no object loaded yet.
        state.PauseTiming();
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(f.bytes.begin(), f.bytes.end()));
        state.ResumeTiming();
        benchmark::DoNotOptimize(sl::has_status_layers(*doc, f.signatures));
    }
}
BENCHMARK(BM_HasStatusLayersPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QpdfCheckPlain(benchmark::State& state) {
    File& f = plain_file();
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf is not installed");
        return;
    }
    for (auto _ : state) {
        auto run = dovel_testing::run_tool({"qpdf", "--check", f.path.string()}, "", 600);
        if (run.exit_code != 0) state.SkipWithError("qpdf --check failed");
    }
}
BENCHMARK(BM_QpdfCheckPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void show_thousand(benchmark::State& state, const sl::StatusCaptions& captions) {
    File& f = thousand();
    for (auto _ : state) {
        auto signatures = f.signatures;
        Document copy = f.doc.clone();
        benchmark::DoNotOptimize(sl::show_status_layers(copy, signatures, captions));
    }
}

void BM_Show1000Helvetica(benchmark::State& state) { show_thousand(state, {}); }
BENCHMARK(BM_Show1000Helvetica)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Show1000Inter(benchmark::State& state) {
    const sl::StatusCaptions cyrillic{"\xD0\x92\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB0",
                                      "\xD0\x9D\xD0\xB5\xD0\xB8\xD0\xB7\xD0\xB2\xD0\xB5\xD1\x81\xD1\x82\xD0\xBD\xD0\xBE",
                                      "\xD0\x9D\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD0\xB0"};
    if (sl::choose_face(cyrillic).first.kind != sl::Face::Kind::Inter) {
        state.SkipWithError("fonts-inter is not installed");
        return;
    }
    show_thousand(state, cyrillic);
}
BENCHMARK(BM_Show1000Inter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
