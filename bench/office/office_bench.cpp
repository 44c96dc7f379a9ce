// Office conversion and several files converted at once:
//   - a small Word file converted by office_to_pdf (work folder, profile,
//     supervision every 50 ms, the PDF read back) against the same
//     `soffice --headless --convert-to pdf` command run directly on the same
//     file with a fresh profile of its own, alternating in the same run: wall
//     time medians ("ms", "peer_ms") and their ratio ("ratio", the target is
//     at most 1.05); ours removes its work folder (LibreOffice leaves about
//     100 files in the profile) before it returns, so the time the peer's
//     profile takes to remove is given too ("peer_cleanup_ms") with the
//     ratio against the peer plus it ("ratio_with_cleanup"). Skips without
//     soffice;
//   - doc_create_multiple combining 100 inputs (PDFs, PNG images and text
//     files) into one written PDF, against the same inputs converted one by
//     one with Session::convert, written out, and combined by doc_combine:
//     processor time medians ("ms", "peer_ms", "ratio", the target is at most
//     1.2), and our peak of live heap bytes ("peak_MB") beside the inputs
//     plus the output ("io_MB"; the target is at most 1.1 times it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "automation/automation.h"
#include "create/office.h"
#include "create/picture_files.h"
#include "platform/child.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/heap/heap_count.h"
#include "testing/pdf_builder.h"
#include "testing/scratch.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program to its end with null streams, polling every millisecond.
bool run_to_end(const std::vector<std::string>& argv) {
    auto c = dovel_platform::child::spawn(argv, {.new_session = true, .null_streams = true});
    if (!c) return false;
    for (;;) {
        auto s = c->poll();
        if (!s) return false;
        if (*s) return dovel_platform::child::exit_code(**s) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void BM_OfficeToPdfAgainstSoffice(benchmark::State& state) {
    const auto env = dovel_create::office::process_environment();
    const auto program = dovel_create::office::native::libreoffice(
        env, dovel_create::office::native::default_locations(env));
    if (!program) {
        state.SkipWithError("LibreOffice (soffice) is not installed");
        return;
    }
    dovel_testing::ScratchDir dir;
    dovel_testing::write_file(
        dir / "letter.html",
        "<html><body><h1>Quartz harbour</h1><p>Seventeen copper kettles.</p></body></html>");
    if (!run_to_end({program->string(), "-env:UserInstallation=file://" + (dir / "maker").string(),
                     "--headless", "--convert-to", "docx:MS Word 2007 XML", "--outdir",
                     dir.path().string(), (dir / "letter.html").string()})) {
        state.SkipWithError("soffice could not make the input");
        return;
    }
    const std::string docx = dovel_testing::read_text(dir / "letter.docx");
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(docx.data()),
                                              docx.size());
    std::vector<double> ours, peer, cleanup;
    int run = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto pdf = dovel_create::office::office_to_pdf("letter.docx", bytes);
        ours.push_back(seconds_since(start));
        if (!pdf) {
            state.SkipWithError(pdf.error().message().c_str());
            return;
        }
        const fs::path peer_dir = dir / ("peer" + std::to_string(run++));
        fs::create_directories(peer_dir / "out");
        const auto peer_start = std::chrono::steady_clock::now();
        const bool ok = run_to_end(
            {program->string(), "-env:UserInstallation=file://" + (peer_dir / "profile").string(),
             "--headless", "--invisible", "--nologo", "--norestore", "--nodefault", "--nolockcheck",
             "--convert-to", "pdf", "--outdir", (peer_dir / "out").string(),
             (dir / "letter.docx").string()});
        peer.push_back(seconds_since(peer_start));
        if (!ok || !fs::exists(peer_dir / "out" / "letter.pdf")) {
            state.SkipWithError("soffice did not convert the file");
            return;
        }
        // What removing the profile LibreOffice leaves costs (ours does it
        // before it returns).
        const auto cleanup_start = std::chrono::steady_clock::now();
        std::error_code ec;
        fs::remove_all(peer_dir, ec);
        cleanup.push_back(seconds_since(cleanup_start));
    }
    state.counters["ms"] = median(ours) * 1000;
    state.counters["peer_ms"] = median(peer) * 1000;
    state.counters["ratio"] = median(peer) > 0 ? median(ours) / median(peer) : 0;
    state.counters["peer_cleanup_ms"] = median(cleanup) * 1000;
    const double with_cleanup = median(peer) + median(cleanup);
    state.counters["ratio_with_cleanup"] = with_cleanup > 0 ? median(ours) / with_cleanup : 0;
}
BENCHMARK(BM_OfficeToPdfAgainstSoffice)
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

std::string small_pdf(int pages, int seed) {
    std::vector<std::string> contents;
    for (int i = 0; i < pages; ++i) {
        contents.push_back("BT /F 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + " of input " +
                           std::to_string(seed) + ") Tj ET");
    }
    return dovel_testing::PdfBuilder::helvetica_pages(contents).build();
}

// 100 inputs: the corpus's basic files when present (60 of them), else PDFs
// made here, then PNG images and text files.
std::vector<fs::path> hundred_inputs(const fs::path& dir) {
    std::vector<fs::path> out;
    if (dovel_testing::corpus_available()) {
        std::vector<fs::path> basic;
        for (const auto& row : dovel_testing::read_manifest())
            if (row.get("category") == "basic") basic.push_back(row.path());
        std::sort(basic.begin(), basic.end());
        basic.resize(std::min<std::size_t>(basic.size(), 60));
        out = basic;
    }
    for (int i = static_cast<int>(out.size()); i < 60; ++i) {
        out.push_back(dir / ("made" + std::to_string(i) + ".pdf"));
        dovel_testing::write_file(out.back(), small_pdf(3, i));
    }
    const auto png = dovel_create::testing::png_file(600, 400, PNG_COLOR_TYPE_RGB);
    for (int i = 0; i < 25; ++i) {
        out.push_back(dir / ("picture" + std::to_string(i) + ".png"));
        dovel_testing::write_file(out.back(), std::string(png.begin(), png.end()));
    }
    std::string text;
    for (int line = 0; line < 200; ++line)
        text += "A line of plain text, number " + std::to_string(line) + ".\n";
    for (int i = 0; i < 15; ++i) {
        out.push_back(dir / ("notes" + std::to_string(i) + ".txt"));
        dovel_testing::write_file(out.back(), text);
    }
    return out;
}

void BM_CreateMultipleCombine100(benchmark::State& state) {
    dovel_testing::ScratchDir dir;
    const auto inputs = hundred_inputs(dir.path());
    json paths = json::array();
    std::uint64_t input_bytes = 0;
    for (const auto& p : inputs) {
        paths.push_back(p.string());
        input_bytes += fs::file_size(p);
    }
    std::vector<double> ours, peer;
    double peak = 0, io = 0;
    int run = 0;
    for (auto _ : state) {
        const fs::path out = dir / ("ours" + std::to_string(run) + ".pdf");
        dovel_automation::Automation a;
        const dovel_testing::heap::PeakMeter meter;
        const double start = dovel_testing::process_cpu_seconds();
        auto made = a.call("doc_create_multiple", {{"paths", paths}, {"out", out.string()}});
        ours.push_back(dovel_testing::process_cpu_seconds() - start);
        peak = std::max(peak, static_cast<double>(meter.peak()));
        if (!made) {
            state.SkipWithError(made.error().message().c_str());
            return;
        }
        io = static_cast<double>(input_bytes + fs::file_size(out));
        // The peer road: each input converted on its own and written, then
        // the written files combined.
        dovel_automation::Automation b;
        const fs::path folder = dir / ("peer" + std::to_string(run++));
        fs::create_directories(folder);
        const double peer_start = dovel_testing::process_cpu_seconds();
        json converted = json::array();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string bytes = dovel_testing::read_text(inputs[i]);
            auto pdf = b.session().convert(
                inputs[i].filename().string(),
                std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()),
                false);
            if (!pdf) {
                state.SkipWithError(pdf.error().message().c_str());
                return;
            }
            const fs::path file = folder / (std::to_string(i) + ".pdf");
            dovel_testing::write_file(file, std::string(pdf->second->begin(), pdf->second->end()));
            converted.push_back(file.string());
        }
        auto combined =
            b.call("doc_combine", {{"paths", converted}, {"out", (folder / "all.pdf").string()}});
        peer.push_back(dovel_testing::process_cpu_seconds() - peer_start);
        if (!combined) {
            state.SkipWithError(combined.error().message().c_str());
            return;
        }
    }
    state.counters["ms"] = median(ours) * 1000;
    state.counters["peer_ms"] = median(peer) * 1000;
    state.counters["ratio"] = median(peer) > 0 ? median(ours) / median(peer) : 0;
    state.counters["peak_MB"] = peak / 1048576;
    state.counters["io_MB"] = io / 1048576;
}
BENCHMARK(BM_CreateMultipleCombine100)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
