// Office export against its peers, each as a measured child process, the
// median processor time (user plus system) of 3 interleaved runs:
// - each long corpus document (large/) exported to DOCX by
//   `dovel-cli run` (doc_open, doc_export_office), against pdftotext plus
//   `pdfimages -all` of the same file (goal: at most 2.0 times their sum);
//   peak memory of the export over what opening alone takes, against 3
//   times the DOCX plus the pictures pdfimages writes plus the file (goal:
//   at most 1.0);
// - generated documents of 100 and 1,000 pages (text lines, a ruled table
//   and a shared JPEG picture on every page): 10 times the pages within 11
//   times the time.
//
// In process, the export's peak heap against 3 times the DOCX plus the
// pictures once plus the file (goal: at most 1.0).
//
// - each of the five formats exported from the long documents against
//   `pdftotext -layout` of the same files (goal: at most 1.0 times its
//   processor time).
//
// Counters: ours_ms, pdftotext_ms, pdftotext_layout_ms, vs_pdftotext_layout, pdfimages_ms, vs_peers; export_MiB,
// open_MiB, bound_MiB, vs_bound; heap_MiB, heap_bound_MiB, heap_vs_bound; pages_100_ms, pages_1000_ms, vs_10x.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/compare.h"
#include "engine/document.h"
#include "engine/session.h"
#include "testing/child_run.h"
#include "testing/heap/heap_count.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Child = dovel_testing::ChildRun;

constexpr int kRuns = 3;

fs::path work_dir() {
    const auto dir = fs::temp_directory_path() / fmt::format("dovel-office-bench-{}", ::getpid());
    fs::create_directories(dir);
    return dir;
}

// A step file of `dovel-cli run --script`.
std::vector<std::string> steps(const json& list, const std::string& name) {
    const auto path = work_dir() / (name + ".json");
    std::ofstream(path) << list.dump();
    return {DOVEL_CLI_PATH, "run", "--script", path.string()};
}

// The median run of each command, the commands' runs interleaved so that
// every command sees the same machine load; the largest peak memory.
std::vector<Child> medians(const std::vector<std::vector<std::string>>& commands) {
    std::vector<std::vector<Child>> runs(commands.size());
    for (int r = 0; r < kRuns; ++r)
        for (std::size_t c = 0; c < commands.size(); ++c) runs[c].push_back(dovel_testing::run_measured(commands[c]));
    std::vector<Child> out;
    for (auto& r : runs) {
        std::sort(r.begin(), r.end(), [](const Child& a, const Child& b) { return a.cpu_seconds < b.cpu_seconds; });
        Child m = r[r.size() / 2];
        for (const auto& x : r) {
            m.peak_mib = std::max(m.peak_mib, x.peak_mib);
            if (x.exit_code != 0) m.exit_code = x.exit_code;
        }
        out.push_back(m);
    }
    return out;
}

std::uintmax_t folder_bytes(const fs::path& dir) {
    std::uintmax_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

void BM_DocxOfLongDocument(benchmark::State& state, const fs::path& file) {
    const std::string stem = file.stem().string();
    const auto docx = work_dir() / (stem + ".docx");
    const auto images = work_dir() / (stem + "-images");
    fs::create_directories(images);
    const auto open = json::array({{{"tool", "doc_open"}, {"args", {{"path", file.string()}}}}});
    auto exported = open;
    exported.push_back({{"tool", "doc_export_office"}, {"args", {{"doc", 1}, {"path", docx.string()}}}});
    const std::vector<std::vector<std::string>> commands = {
        steps(exported, stem + "-export"),
        {"pdftotext", "-q", "-enc", "UTF-8", file.string(), "/dev/null"},
        {"pdfimages", "-q", "-all", file.string(), (images / "i").string()},
        steps(open, stem + "-open"),
    };
    std::vector<Child> m;
    for (auto _ : state) {
        m = medians(commands);
        state.SetIterationTime(m[0].cpu_seconds);
    }
    if (m[0].exit_code != 0) state.SkipWithError("the export failed");
    const double peers = m[1].cpu_seconds + m[2].cpu_seconds;
    const double bound = (3.0 * static_cast<double>(fs::file_size(docx)) + static_cast<double>(folder_bytes(images)) +
                          static_cast<double>(fs::file_size(file))) /
                         (1024.0 * 1024.0);
    state.counters["ours_ms"] = m[0].cpu_seconds * 1000;
    state.counters["pdftotext_ms"] = m[1].cpu_seconds * 1000;
    state.counters["pdfimages_ms"] = m[2].cpu_seconds * 1000;
    state.counters["vs_peers"] = ratio(m[0].cpu_seconds, peers);
    state.counters["export_MiB"] = m[0].peak_mib;
    state.counters["open_MiB"] = m[3].peak_mib;
    state.counters["bound_MiB"] = bound;
    state.counters["vs_bound"] = ratio(m[0].peak_mib - m[3].peak_mib, bound);
    // In this process: the heap the export itself holds at its peak, over
    // the output plus the pictures once plus the file.
    auto bytes = dovel_testing::read_file(file);
    dovel_engine::session::Session session;
    auto id = session.open(file.filename().string(), std::nullopt,
                           std::make_shared<const std::vector<std::uint8_t>>(bytes ? std::move(*bytes) : std::vector<std::uint8_t>{}),
                           std::nullopt);
    if (!id) return;
    const auto& doc = *session.get(*id);
    std::uint64_t pictures = 0;
    {
        std::set<const void*> seen;
        for (const auto& page : doc.office_pages(true).pages)
            for (const auto& image : page.images)
                if (image.data && seen.insert(image.data.get()).second) pictures += image.data->size();
    }
    std::size_t output = 0;
    std::int64_t peak = 0;
    {
        dovel_testing::heap::PeakMeter meter;
        output = doc.export_office_checked(dovel_engine::compare::OfficeFormat::Docx).bytes.size();
        peak = meter.peak();
    }
    const double heap_bound = 3.0 * static_cast<double>(output) + static_cast<double>(pictures) +
                              static_cast<double>(fs::file_size(file));
    state.counters["heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["heap_bound_MiB"] = heap_bound / (1024.0 * 1024.0);
    state.counters["heap_vs_bound"] = ratio(static_cast<double>(peak), heap_bound);
}

// A document of `pages` pages of text lines and a ruled table, each drawing
// the same JPEG picture.
fs::path generated(std::size_t pages) {
    const auto path = work_dir() / fmt::format("generated-{}.pdf", pages);
    if (fs::exists(path)) return path;
    std::string content;
    for (int line = 0; line < 30; ++line)
        content += fmt::format("BT /F 10 Tf 72 {} Td (Line {} of the page, with some words to read.) Tj ET\n",
                               740 - line * 14, line);
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 3; ++col)
            content += fmt::format("BT /F 9 Tf {} {} Td (R{}C{}) Tj ET\n", 80 + col * 150, 280 - row * 16, row, col);
    for (int row = 0; row <= 5; ++row) content += fmt::format("72 {} 450 0.5 re f\n", 292 - row * 16);
    content += "q 120 0 0 80 400 40 cm /Im0 Do Q\n";
    auto b = dovel_testing::PdfBuilder::helvetica_pages(std::vector<std::string>(pages, content));
    // A tiny baseline JPEG (8 x 8 grey) drawn on every page.
    static const unsigned char kJpeg[] = {
        0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08, 0x07, 0x07, 0x07, 0x09,
        0x09, 0x08, 0x0A, 0x0C, 0x14, 0x0D, 0x0C, 0x0B, 0x0B, 0x0C, 0x19, 0x12, 0x13, 0x0F, 0x14, 0x1D, 0x1A, 0x1F,
        0x1E, 0x1D, 0x1A, 0x1C, 0x1C, 0x20, 0x24, 0x2E, 0x27, 0x20, 0x22, 0x2C, 0x23, 0x1C, 0x1C, 0x28, 0x37, 0x29,
        0x2C, 0x30, 0x31, 0x34, 0x34, 0x34, 0x1F, 0x27, 0x39, 0x3D, 0x38, 0x32, 0x3C, 0x2E, 0x33, 0x34, 0x32, 0xFF,
        0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0xFF,
        0xC4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x2A, 0x9F, 0xFF, 0xD9};
    for (std::size_t k = 0; k < pages; ++k) {
        const auto n = static_cast<std::uint32_t>(10 + 2 * k);
        b.object(n, fmt::format("<< /Type /Page /Parent 2 0 R /Resources << /Font << /F 3 0 R >> /XObject << /Im0 5 0 R "
                                ">> >> /Contents {} 0 R >>",
                                n + 1));
    }
    b.stream(5, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                "/Filter /DCTDecode",
             std::string_view(reinterpret_cast<const char*>(kJpeg), sizeof kJpeg));
    std::ofstream(path, std::ios::binary) << b.build();
    return path;
}

void BM_DocxOfGeneratedPages(benchmark::State& state) {
    std::vector<std::vector<std::string>> commands;
    for (std::size_t pages : {100, 1000}) {
        const auto file = generated(pages);
        commands.push_back(steps(json::array({{{"tool", "doc_open"}, {"args", {{"path", file.string()}}}},
                                              {{"tool", "doc_export_office"},
                                               {"args", {{"doc", 1}, {"path", (work_dir() / fmt::format("g{}.docx", pages)).string()}}}}}),
                                 fmt::format("generated-{}", pages)));
    }
    std::vector<Child> m;
    for (auto _ : state) {
        m = medians(commands);
        state.SetIterationTime(m[1].cpu_seconds);
    }
    if (m[0].exit_code != 0 || m[1].exit_code != 0) state.SkipWithError("the export failed");
    state.counters["pages_100_ms"] = m[0].cpu_seconds * 1000;
    state.counters["pages_1000_ms"] = m[1].cpu_seconds * 1000;
    state.counters["vs_10x"] = ratio(m[1].cpu_seconds, m[0].cpu_seconds);
}

// Each format's export of the long documents (doc_open and
// doc_export_office, one child process a file) against `pdftotext -layout`
// of the same files: the processor time summed over the files (goal: at
// most 1.0 times pdftotext's).
void BM_FormatAgainstPdftotextLayout(benchmark::State& state, const std::string& ext) {
    std::vector<std::vector<std::string>> commands;
    const auto files = dovel_testing::corpus_pdfs("large");
    for (const auto& file : files) {
        const std::string stem = file.stem().string();
        commands.push_back(steps(json::array({{{"tool", "doc_open"}, {"args", {{"path", file.string()}}}},
                                              {{"tool", "doc_export_office"},
                                               {"args", {{"doc", 1}, {"path", (work_dir() / (stem + "." + ext)).string()}}}}}),
                                 stem + "-" + ext));
        commands.push_back({"pdftotext", "-q", "-layout", "-enc", "UTF-8", file.string(), "/dev/null"});
    }
    std::vector<Child> m;
    for (auto _ : state) {
        m = medians(commands);
        double ours = 0;
        for (std::size_t i = 0; i < m.size(); i += 2) ours += m[i].cpu_seconds;
        state.SetIterationTime(ours);
    }
    double ours = 0, theirs = 0;
    for (std::size_t i = 0; i + 1 < m.size(); i += 2) {
        if (m[i].exit_code != 0) state.SkipWithError("the export failed");
        ours += m[i].cpu_seconds;
        theirs += m[i + 1].cpu_seconds;
    }
    state.counters["ours_ms"] = ours * 1000;
    state.counters["pdftotext_layout_ms"] = theirs * 1000;
    state.counters["vs_pdftotext_layout"] = ratio(ours, theirs);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_DocxOfGeneratedPages/100_and_1000", BM_DocxOfGeneratedPages)
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    if (!dovel_testing::corpus_available()) {
        std::fprintf(stderr, "%s\n", dovel_testing::kNoCorpus);
    } else if (!dovel_testing::have_tool("pdftotext") || !dovel_testing::have_tool("pdfimages")) {
        std::fprintf(stderr, "pdftotext or pdfimages not found: the corpus comparisons are skipped\n");
    } else {
        for (const char* ext : {"docx", "pptx", "html", "rtf", "md"})
            benchmark::RegisterBenchmark(fmt::format("BM_FormatAgainstPdftotextLayout/{}", ext).c_str(),
                                         BM_FormatAgainstPdftotextLayout, std::string(ext))
                ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
        for (const auto& file : dovel_testing::corpus_pdfs("large")) {
            const std::string label = fmt::format("BM_DocxOfLongDocument/{}", file.filename().string());
            benchmark::RegisterBenchmark(label.c_str(), BM_DocxOfLongDocument, file)
                ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    return 0;
}
