// New documents, saved in full:
//   - from_text of an ASCII text of 1 MB and of 10 MB (bytes per second of
//     processor time; the 10 MB run should take at most 11 times the 1 MB
//     run), with the growth of resident memory once the text is laid out
//     ("laid_out_MB") and once it is saved too ("peak_MB"), and the size of
//     the saved file ("out_MB"): the peak should stay within three times the
//     output. Memory is best read from the first iteration of a fresh
//     process (--benchmark_min_time=0.001), before freed memory is reused;
//   - blank with 10,000 US Letter pages, against `qpdf --empty --pages`
//     making the same 10,000 pages from a one-page blank file, in the same
//     run: our processor time ("ms"), the peer child's ("peer_ms"), their
//     ratio ("ratio", the target is at most 1.0);
//   - the same 10,000 pages through the tools, `doc_create` then `doc_save`
//     to a file, against the same qpdf run: "ms", "peer_ms", "ratio".
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "cos/full_save.h"
#include "create/pages.h"
#include "create/text.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"

namespace {

namespace fs = std::filesystem;

std::string ascii_text(std::size_t bytes) {
    static const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                                         "hotel", "india", "juliett", "kilo",  "lima", "mike",    "november"};
    std::string text;
    text.reserve(bytes + 16);
    std::uint32_t seed = 7;
    std::size_t column = 0;
    while (text.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        const std::string_view w = kWords[(seed >> 16) % std::size(kWords)];
        text += w;
        column += w.size() + 1;
        text += column > 80 ? '\n' : ' ';
        if (column > 80) column = 0;
    }
    return text;
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<std::uint8_t> saved(const dovel_cos::document::Document& doc) {
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    auto bytes = dovel_cos::writer::write_full(doc, options);
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

// The save of a made document that is not kept (as the engine's write of a
// new document): the writer takes it over.
std::vector<std::uint8_t> saved_handed_over(dovel_cos::document::Document&& doc) {
    dovel_cos::writer::WriteOptions options;
    options.object_streams = true;
    auto bytes = dovel_cos::writer::write_full(std::move(doc), options);
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

void BM_FromTextSaved(benchmark::State& state) {
    const std::string text = ascii_text(static_cast<std::size_t>(state.range(0)) << 20);
    double peak = 0, laid = 0;
    std::uint64_t out = 0;
    for (auto _ : state) {
        dovel_testing::reset_peak_resident();
        const double before = dovel_testing::status_mib("VmRSS:");
        auto doc = dovel_create::from_text("Bench", text, 612, 792, 11);
        if (!doc) {
            state.SkipWithError(doc.error().message().c_str());
            return;
        }
        laid = std::max(laid, (dovel_testing::status_mib("VmHWM:") - before) * 1048576);
        const auto bytes = saved_handed_over(std::move(*doc));
        peak = std::max(peak, (dovel_testing::status_mib("VmHWM:") - before) * 1048576);
        out = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["laid_out_MB"] = laid / 1e6;
    state.counters["out_MB"] = static_cast<double>(out) / 1e6;
}
BENCHMARK(BM_FromTextSaved)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_Blank10000Saved_VsQpdfEmptyPages(benchmark::State& state) {
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not installed");
        return;
    }
    constexpr std::uint64_t kPages = 10000;
    const fs::path dir = fs::temp_directory_path() / ("create-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path one = dir / "one.pdf", out = dir / "out.pdf";
    {
        const auto bytes = saved(*dovel_create::blank(612, 792, 1));
        std::ofstream(one, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string range = "1";
    for (std::uint64_t i = 1; i < kPages; ++i) range += ",1";
    const std::vector<std::string> peer = {"qpdf", "--empty", "--pages", one.string(), range, "--", out.string()};
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        const double start = cpu_seconds();
        auto doc = dovel_create::blank(612, 792, kPages);
        const auto bytes = saved(*doc);
        benchmark::DoNotOptimize(bytes.data());
        ours.push_back(cpu_seconds() - start);
        const auto run = dovel_testing::run_measured(peer);
        if (run.exit_code != 0) {
            state.SkipWithError("qpdf failed");
            break;
        }
        theirs.push_back(run.cpu_seconds);
    }
    fs::remove_all(dir);
    if (ours.empty() || theirs.empty()) return;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["ms"] = median(ours) * 1e3;
    state.counters["peer_ms"] = median(theirs) * 1e3;
    state.counters["ratio"] = median(ours) / median(theirs);
}
BENCHMARK(BM_Blank10000Saved_VsQpdfEmptyPages)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Blank10000ToolsSaved_VsQpdfEmptyPages(benchmark::State& state) {
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not installed");
        return;
    }
    constexpr std::uint64_t kPages = 10000;
    dovel_testing::TempDir dir;
    const fs::path one = dir / "one.pdf", out = dir / "out.pdf", ours_out = dir / "ours.pdf";
    {
        const auto bytes = saved(*dovel_create::blank(612, 792, 1));
        std::ofstream(one, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string range = "1";
    for (std::uint64_t i = 1; i < kPages; ++i) range += ",1";
    const std::vector<std::string> peer = {"qpdf", "--empty", "--pages", one.string(), range, "--", out.string()};
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        fs::remove(ours_out);
        dovel_automation::Automation a;
        const double start = cpu_seconds();
        auto made = a.call("doc_create", {{"from", "blank"}, {"pages", kPages}});
        bool ok = static_cast<bool>(made);
        if (ok) {
            const auto& summary = std::get<nlohmann::json>(made->front());
            ok = static_cast<bool>(a.call("doc_save", {{"doc", summary["doc"]}, {"path", ours_out.string()}}));
        }
        ours.push_back(cpu_seconds() - start);
        if (!ok || !fs::exists(ours_out)) {
            state.SkipWithError("doc_create or doc_save failed");
            return;
        }
        const auto run = dovel_testing::run_measured(peer);
        if (run.exit_code != 0) {
            state.SkipWithError("qpdf failed");
            return;
        }
        theirs.push_back(run.cpu_seconds);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["ms"] = median(ours) * 1e3;
    state.counters["peer_ms"] = median(theirs) * 1e3;
    state.counters["ratio"] = median(ours) / median(theirs);
}
BENCHMARK(BM_Blank10000ToolsSaved_VsQpdfEmptyPages)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
