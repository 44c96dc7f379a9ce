// XFDF on a generated form of text fields on 10 pages with 2,000 comments:
// doc_open and doc_export_data to .xfdf (fields and comments) against `qpdf
// --json --json-object=all` on the same file (wall time, whole commands,
// best of 3; the goal: at most 1.0x), doc_import_data of that XFDF against a
// full doc_save of the same document (processor time, best of 3; at most
// 2x), and `export_xfdf` of the fields of 100,000 top-level fields against
// 10,000 (processor time of the export alone; within 12x).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "automation/automation.h"
#include "cos/document/document.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "xfdf/xfdf.h"

namespace {

// Also the step between two fields of the same page, because fields are dealt out to the pages in
// turn.
constexpr int kPages = 10;

// Covers all threads of this process but no child process, so it suits the imports, saves and
// exports done in here and not the runs of qpdf.
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Used where one side is a separate process. Only differences between two calls have a meaning.
double wall_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Builds the whole file in memory and returns its bytes, so a caller can write it to disk or open
// it directly. Object numbers are fixed by kind: pages from 10, fields from 1000, comments from
// 500000.
std::string xfdf_form(int fields, int comments = 0) {
    dovel_testing::PdfBuilder b;
    std::vector<std::string> annots(kPages);
    for (int i = 0; i < comments; ++i) {
        const std::uint32_t num = 500000 + static_cast<std::uint32_t>(i);
        // The square's place follows from its number: comment 60 is on page object 10 in column 10
        // and row 1, with the Rect [120 30 128 38]. NM gives it a name that is unique in the
        // document.
        b.object(num, fmt::format("<< /Type /Annot /Subtype /Square /P {} 0 R /Rect [{} {} {} {}] /NM (c{}) "
                                  "/Contents (comment {}) /C [1 0 0] >>",
                                  10 + i % kPages, 20 + i % 50 * 10, 20 + i / 50 % 70 * 10, 28 + i % 50 * 10,
                                  28 + i / 50 % 70 * 10, i, i));
        annots[i % kPages] += fmt::format("{} 0 R ", num);
    }
    std::string roots;
    for (int i = 0; i < fields; ++i) {
        const std::uint32_t num = 1000 + static_cast<std::uint32_t>(i);
        const int slot = i / kPages;
        // Field and widget are one dictionary, listed in the page's Annots and in the form's
        // Fields. Field 57 has slot 5, so it starts the second row of page object 17 with the Rect
        // [40 750 140 758].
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
    // The catalog can be written only after the field loop, which collects the references for
    // Fields.
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] /DA (/Helv 0 Tf 0 g) "
                            "/DR << /Font << /Helv 3 0 R >> >> >> >>",
                            roots));
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    return b.build();
}

// Both paths lie inside dir, so they are of use only while this object exists.
struct MadeXfdf {
    dovel_testing::TempDir dir;
    std::string path;
    std::string xfdf;
};

// The 10,000-field form with 2,000 comments and its own XFDF export.
const MadeXfdf& made_xfdf() {
    // Built on the first call and kept for the rest of the run, so both benchmarks that use it
    // work on the same files and must leave them as they are.
    static std::unique_ptr<MadeXfdf> f;
    if (!f) {
        f = std::make_unique<MadeXfdf>();
        f->path = (f->dir / "form.pdf").string();
        const std::string text = xfdf_form(10000, 2000);
        dovel_testing::write_file(f->path, text.data(), text.size());
        f->xfdf = (f->dir / "data.xfdf").string();
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", f->path}})) std::abort();
        // The import benchmark reads this export back into the same form, so it meets names that
        // already exist there.
        if (!a.call("doc_export_data", {{"doc", 1}, {"path", f->xfdf}, {"what", "all"}})) std::abort();
    }
    return *f;
}

// Both sides are timed as whole commands: the session's creation, the opening and the export here,
// and the process from start to exit for qpdf.
void BM_ExportXfdfVsQpdfJson(benchmark::State& state) {
    const MadeXfdf& f = made_xfdf();
    double ours = 1e9, qpdf = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const double t0 = wall_now();
            dovel_automation::Automation a;
            if (!a.call("doc_open", {{"path", f.path}})) std::abort();
            // A file of its own, so that data.xfdf stays as the input of the import benchmark.
            auto out = a.call("doc_export_data", {{"doc", 1}, {"path", (f.dir / "out.xfdf").string()}, {"what", "all"}});
            if (!out) std::abort();
            ours = std::min(ours, wall_now() - t0);
            const double t1 = wall_now();
            auto run = dovel_testing::run_tool({"qpdf", "--json", "--json-object=all", f.path}, "", 600);
            if (run.exit_code != 0) std::abort();
            qpdf = std::min(qpdf, wall_now() - t1);
        }
    }
    state.counters["ours_ms"] = ours * 1000;
    state.counters["qpdf_ms"] = qpdf * 1000;
    state.counters["ours_per_qpdf"] = ours / qpdf;
}
BENCHMARK(BM_ExportXfdfVsQpdfJson)->Iterations(1)->Unit(benchmark::kMillisecond);

// Import and save run in separate sessions on the same file, so neither sees the other's changes.
// Opening is outside both times.
void BM_ImportXfdfVsDocSave(benchmark::State& state) {
    const MadeXfdf& f = made_xfdf();
    double import = 1e9, save = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            dovel_automation::Automation a;
            if (!a.call("doc_open", {{"path", f.path}})) std::abort();
            const double t0 = cpu_now();
            auto imported = a.call("doc_import_data", {{"doc", 1}, {"path", f.xfdf}});
            const double t1 = cpu_now();
            if (!imported) std::abort();
            import = std::min(import, t1 - t0);
            dovel_automation::Automation b;
            if (!b.call("doc_open", {{"path", f.path}})) std::abort();
            const double t2 = cpu_now();
            // Saved under another name, because form.pdf is opened again in the next round.
            auto saved = b.call("doc_save", {{"doc", 1}, {"path", (f.dir / "saved.pdf").string()}, {"full", true}});
            const double t3 = cpu_now();
            if (!saved) std::abort();
            save = std::min(save, t3 - t2);
        }
    }
    state.counters["import_ms"] = import * 1000;
    state.counters["save_ms"] = save * 1000;
    state.counters["import_per_save"] = import / save;
}
BENCHMARK(BM_ImportXfdfVsDocSave)->Iterations(1)->Unit(benchmark::kMillisecond);

// Processor time of the field export alone of `count` top-level fields,
// best of 3.
double export_fields(int count) {
    // The form has no comments and goes straight from memory into a document, without a file or an
    // Automation session. What is timed is therefore the export function and nothing around it.
    const std::string text = xfdf_form(count);
    auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    if (!doc) std::abort();
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const double t0 = cpu_now();
        const std::string out = dovel_xfdf::xfdf::export_xfdf(*doc, false, true, "form.pdf");
        const double t1 = cpu_now();
        // Keeps the compiler from dropping the export as unused work. It comes after the second
        // clock reading, as does the size check.
        benchmark::DoNotOptimize(out.data());
        // An export that left fields out would look fast. At 20 bytes a field, 10,000 fields must
        // give at least 200,000 bytes, or the run stops.
        if (out.size() < static_cast<std::size_t>(count) * 20) std::abort();
        best = std::min(best, t1 - t0);
    }
    return best;
}

void BM_ExportFieldsGrowth(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        small = export_fields(10000);
        large = export_fields(100000);
    }
    state.counters["fields_10000_ms"] = small * 1000;
    state.counters["fields_100000_ms"] = large * 1000;
    // About 10 means linear growth, since the larger form has ten times the fields. A quadratic
    // step would push it towards 100.
    state.counters["growth"] = large / small;
}
BENCHMARK(BM_ExportFieldsGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
