// The document summary of a generated 5,000-page file with an outline, page
// labels and transitions, against `pdfinfo -f 1 -l 5000 -box` on the same
// file in the same run; and the peak memory of a summary of a file holding
// 200 MB of unreferenced streams. Peaks and processor times are measured in
// child processes started afresh (wait4's ru_maxrss and times), so the
// generation of the inputs does not count. The Inspector's fill of a
// generated 600-page form manual (ten links a page, 300 widgets) times the
// reading of its 6,300 annotations.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <string>

#include "lurra/syntax/pdf.h"
#include "render/inspect/core.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

constexpr int kPages = 5000;
constexpr std::size_t kUnreferencedBytes = 200u * 1024 * 1024;

std::string paged() {
    dovel_testing::PdfBuilder pdf;
    std::string kids;
    const int first_page = 10, first_item = first_page + kPages;
    for (int i = 0; i < kPages; ++i) kids += fmt::format("{} 0 R ", first_page + i);
    pdf.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R /PageLabels << /Nums [0 << /S /r >> "
                              "10 << /S /D /P (P-) >> 4000 << /S /A >>] >> >>"));
    pdf.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] >>", kids, kPages));
    pdf.object(3, fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R /Count {} >>", first_item,
                              first_item + kPages - 1, kPages));
    pdf.object(4, "<< /Length 0 >>");
    for (int i = 0; i < kPages; ++i) {
        pdf.object(first_page + i,
                   fmt::format("<< /Type /Page /Parent 2 0 R /Rotate {} /Dur 5 /Trans << /S /Wipe /Di 90 /D 0.5 >> >>",
                               (i % 4) * 90));
        std::string links = fmt::format("/Parent 3 0 R /Dest [{} 0 R /XYZ 0 792 0]", first_page + i);
        if (i > 0) links += fmt::format(" /Prev {} 0 R", first_item + i - 1);
        if (i + 1 < kPages) links += fmt::format(" /Next {} 0 R", first_item + i + 1);
        pdf.object(first_item + i, fmt::format("<< /Title (Chapter {}) {} >>", i + 1, links));
    }
    return pdf.build();
}

const std::string& paged_file() {
    static const std::string file = paged();
    return file;
}

// A one-page file that also holds unreferenced stream objects of 1 MiB
// each, every one listed in the cross-reference table; written as it is
// made, so this process never holds it.
void write_unreferenced(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> offsets;
    std::uint64_t pos = 0;
    auto put = [&](const std::string& s) {
        out << s;
        pos += s.size();
    };
    put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    auto object = [&](const std::string& body) {
        offsets.push_back(pos);
        put(fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body));
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const std::string chunk(1024 * 1024, 'x');
    for (std::size_t n = 0; n * chunk.size() < kUnreferencedBytes; ++n) {
        object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", chunk.size(), chunk));
    }
    const std::uint64_t xref = pos;
    put(fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1));
    for (auto o : offsets) put(fmt::format("{:010} 00000 n \n", o));
    put(fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref));
}

using Child = dovel_testing::ChildRun;

int inspect_file(const std::string& path) {
    auto data = dovel_testing::read_file(path);
    if (!data) return 2;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
    return dovel_render::inspect::core::inspect(bytes, std::nullopt) ? 0 : 1;
}

// This program started afresh to summarise one file, as pdfinfo is: a
// forked copy would pay for copying this process's pages on write.
Child exec_inspect(const std::string& path) {
    return dovel_testing::run_measured({"/proc/self/exe", "--inspect-file", path});
}

void report(benchmark::State& state, const Child& c) {
    state.counters["child_cpu_ms"] = c.cpu_seconds * 1000;
    state.counters["peak_MiB"] = c.peak_mib;
}

// Peaks first: the children are started before this process starts any
// worker threads.
void BM_InspectPeak(benchmark::State& state) {
    dovel_testing::TempDir dir;
    const auto file = dir / "paged.pdf";
    dovel_testing::write_file(file, paged_file().data(), paged_file().size());
    Child c;
    for (auto _ : state) c = exec_inspect(file.string());
    if (c.exit_code != 0) state.SkipWithError("inspect failed");
    report(state, c);
}
BENCHMARK(BM_InspectPeak)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PdfinfoPeak(benchmark::State& state) {
    dovel_testing::TempDir dir;
    const auto file = dir / "paged.pdf";
    dovel_testing::write_file(file, paged_file().data(), paged_file().size());
    Child c;
    for (auto _ : state) {
        c = dovel_testing::run_measured({"pdfinfo", "-f", "1", "-l", "5000", "-box", file.string()});
    }
    if (c.exit_code != 0) state.SkipWithError("pdfinfo unavailable or failed");
    report(state, c);
}
BENCHMARK(BM_PdfinfoPeak)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_InspectUnreferencedStreamsPeak(benchmark::State& state) {
    dovel_testing::TempDir dir;
    const auto file = dir / "unreferenced.pdf";
    write_unreferenced(file);
    Child c;
    for (auto _ : state) c = exec_inspect(file.string());
    if (c.exit_code != 0) state.SkipWithError("inspect failed");
    report(state, c);
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_InspectUnreferencedStreamsPeak)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// In-process time of the summary, for CPU-time comparisons.
void BM_Inspect(benchmark::State& state) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(paged_file().begin(), paged_file().end());
    for (auto _ : state) {
        auto info = dovel_render::inspect::core::inspect(bytes, std::nullopt);
        if (!info || info->pages.size() != kPages) {
            state.SkipWithError("inspect failed");
            break;
        }
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_Inspect)->Unit(benchmark::kMillisecond);

// The steps of the summary on their own: the renderer's open, the lazy
// structure reader's open, and the Inspector's page walk and fill.
void BM_RendererOpen(benchmark::State& state) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(paged_file().begin(), paged_file().end());
    for (auto _ : state) benchmark::DoNotOptimize(lurra_syntax::pdf::Pdf::new_with_password(bytes, {}));
}
BENCHMARK(BM_RendererOpen)->Unit(benchmark::kMillisecond);

void BM_LazyOpen(benchmark::State& state) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(paged_file().begin(), paged_file().end());
    for (auto _ : state) benchmark::DoNotOptimize(dovel_render::structure::LazyStructure::make(bytes, std::nullopt));
}
BENCHMARK(BM_LazyOpen)->Unit(benchmark::kMillisecond);

void BM_InspectorFill(benchmark::State& state) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(paged_file().begin(), paged_file().end());
    for (auto _ : state) {
        auto lazy = dovel_render::structure::LazyStructure::make(bytes, std::nullopt);
        dovel_render::inspect::core::Inspector inspector(**lazy);
        dovel_render::inspect::DocInfo info;
        info.pages.resize(kPages);
        inspector.fill(info);
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_InspectorFill)->Unit(benchmark::kMillisecond);

void BM_InspectorFillFormManual(benchmark::State& state) {
    static const std::string text = dovel_testing::paged_form_file(600);
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    std::size_t links = 0;
    for (auto _ : state) {
        auto lazy = dovel_render::structure::LazyStructure::make(bytes, std::nullopt);
        dovel_render::inspect::core::Inspector inspector(**lazy);
        dovel_render::inspect::DocInfo info;
        info.pages.resize(600);
        inspector.fill(info);
        links = info.links.size();
        benchmark::DoNotOptimize(info);
    }
    state.counters["links"] = static_cast<double>(links);
}
BENCHMARK(BM_InspectorFillFormManual)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--inspect-file") return inspect_file(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
