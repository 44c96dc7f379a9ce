// The form data tools on a generated form of text fields on 10 pages:
// doc_open and doc_export_data to CSV against `qpdf --json
// --json-key=acroform` on the same file (wall time, whole commands, best of
// 3; the goal: at most 1.0×), doc_import_data of that CSV against a full
// doc_save of the same document (processor time, best of 3; at most 2×),
// and the import of 100,000 fields against 10,000 (within 12×).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "automation/automation.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

constexpr int kPages = 10;

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double wall_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string text_form(int fields) {
    dovel_testing::PdfBuilder b;
    std::vector<std::string> annots(kPages);
    std::string roots;
    for (int i = 0; i < fields; ++i) {
        const std::uint32_t num = 1000 + static_cast<std::uint32_t>(i);
        const int slot = i / kPages;
        b.object(num, fmt::format("<< /FT /Tx /Subtype /Widget /P {} 0 R /Rect [{} {} {} {}] /T (f{}) /V (v{}) "
                                  "/DA (/Helv 0 Tf 0 g) >>",
                                  10 + i % kPages, 40 + slot % 5 * 110, 760 - slot / 5 % 70 * 10,
                                  140 + slot % 5 * 110, 768 - slot / 5 % 70 * 10, i, i));
        annots[i % kPages] += fmt::format("{} 0 R ", num);
        roots += fmt::format("{} 0 R ", num);
    }
    std::string kids;
    for (int p = 0; p < kPages; ++p) {
        b.object(10 + p, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>", annots[p]));
        kids += fmt::format("{} 0 R ", 10 + p);
    }
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] /DA (/Helv 0 Tf 0 g) "
                            "/DR << /Font << /Helv 3 0 R >> >> >> >>",
                            roots));
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    return b.build();
}

struct Made {
    dovel_testing::TempDir dir;
    std::string path;
    std::string csv;
};

const Made& made(int fields) {
    static std::map<int, std::unique_ptr<Made>> files;
    auto& f = files[fields];
    if (!f) {
        f = std::make_unique<Made>();
        f->path = (f->dir / "form.pdf").string();
        const std::string text = text_form(fields);
        dovel_testing::write_file(f->path, text.data(), text.size());
        // The data to import: every field with a new value.
        std::string names, values;
        for (int i = 0; i < fields; ++i) {
            names += fmt::format("{}f{}", i ? "," : "", i);
            values += fmt::format("{}new {}", i ? "," : "", i);
        }
        const std::string csv = names + "\n" + values + "\n";
        f->csv = (f->dir / "data.csv").string();
        dovel_testing::write_file(f->csv, csv.data(), csv.size());
    }
    return *f;
}

void BM_ExportCsvVsQpdfJson(benchmark::State& state) {
    const Made& f = made(static_cast<int>(state.range(0)));
    double ours = 1e9, qpdf = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const double t0 = wall_now();
            dovel_automation::Automation a;
            if (!a.call("doc_open", {{"path", f.path}})) std::abort();
            auto out = a.call("doc_export_data",
                              {{"doc", 1}, {"path", (f.dir / "out.csv").string()}, {"what", "fields"}});
            if (!out) std::abort();
            ours = std::min(ours, wall_now() - t0);
            const double t1 = wall_now();
            auto run = dovel_testing::run_tool({"qpdf", "--json", "--json-key=acroform", f.path}, "", 600);
            if (run.exit_code != 0) std::abort();
            qpdf = std::min(qpdf, wall_now() - t1);
        }
    }
    state.counters["ours_ms"] = ours * 1000;
    state.counters["qpdf_ms"] = qpdf * 1000;
    state.counters["ours_per_qpdf"] = ours / qpdf;
}
BENCHMARK(BM_ExportCsvVsQpdfJson)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void import_and_save(int fields, double& import, double& save) {
    const Made& f = made(fields);
    import = save = 1e9;
    for (int round = 0; round < 3; ++round) {
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", f.path}})) std::abort();
        const double t0 = cpu_now();
        auto imported = a.call("doc_import_data", {{"doc", 1}, {"path", f.csv}});
        const double t1 = cpu_now();
        if (!imported) std::abort();
        import = std::min(import, t1 - t0);
        dovel_automation::Automation b;
        if (!b.call("doc_open", {{"path", f.path}})) std::abort();
        const double t2 = cpu_now();
        auto saved = b.call("doc_save", {{"doc", 1}, {"path", (f.dir / "saved.pdf").string()}, {"full", true}});
        const double t3 = cpu_now();
        if (!saved) std::abort();
        save = std::min(save, t3 - t2);
    }
}

void BM_ImportVsDocSave(benchmark::State& state) {
    double import = 0, save = 0;
    for (auto _ : state) import_and_save(static_cast<int>(state.range(0)), import, save);
    state.counters["import_ms"] = import * 1000;
    state.counters["save_ms"] = save * 1000;
    state.counters["import_per_save"] = import / save;
}
BENCHMARK(BM_ImportVsDocSave)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ImportGrowth(benchmark::State& state) {
    double small = 0, large = 0, save = 0;
    for (auto _ : state) {
        import_and_save(10000, small, save);
        import_and_save(100000, large, save);
    }
    state.counters["ms_10000"] = small * 1000;
    state.counters["ms_100000"] = large * 1000;
    state.counters["ratio"] = large / small;
}
BENCHMARK(BM_ImportGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
