// The form data tools on a generated form of text fields on 10 pages:
// doc_open and doc_export_data to CSV against `qpdf --json
// --json-key=acroform` on the same file (wall time, whole commands, best of
// 3; the goal: at most 1.0×), doc_import_data of that CSV against a full
// doc_save of the same document (processor time, best of 3; at most 2×),
// and the import of 100,000 fields against 10,000 (within 12×). FDF: the
// same form with 2,000 comments exported to .fdf against `qpdf --json
// --json-object=all` (at most 1.0×), the import of that FDF against a full
// doc_save (at most 2×), and 100,000 comments imported onto one page
// against 10,000 (within 12×; the import edit alone reported beside the
// whole call).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "automation/automation.h"
#include "cos/document/document.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "xfdf/fdf.h"

namespace {

// Page objects take the numbers 10 to 10 + kPages - 1, so 10 to 19 here. The fields start at 1000,
// so the page count has to stay below 991 or the two ranges collide.
constexpr int kPages = 10;

// Processor time of the whole process in seconds, summed over its threads. A child process is not
// part of this clock, which is why the comparisons with qpdf use wall_now instead.
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds on a clock that does not jump when the system time is set. Its zero point is arbitrary,
// so a value means something only as the difference of two calls.
double wall_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Objects are numbered in fixed ranges: 1 the catalog, 2 the page tree, 3 the font, 10 onwards the
// pages, 1000 onwards the fields and 500000 onwards the comments. Fields would run into the
// comments at 499,001 of them; the largest form here has 100,000.
std::string text_form(int fields, int comments = 0) {
    dovel_testing::PdfBuilder b;
    std::vector<std::string> annots(kPages);
    for (int i = 0; i < comments; ++i) {
        const std::uint32_t num = 500000 + static_cast<std::uint32_t>(i);
        // Comments go round the pages in turn and fill a grid of 50 columns and 70 rows, 10 points
        // apart. Comment 123 is on page object 13 in column 23 and row 2, which gives the Rect
        // [250 40 258 48]. The row wraps after 3,500 comments, so the squares stay within the 612
        // by 792 page and later ones cover earlier ones.
        b.object(num, fmt::format("<< /Type /Annot /Subtype /Square /P {} 0 R /Rect [{} {} {} {}] /NM (c{}) "
                                  "/Contents (comment {}) /C [1 0 0] >>",
                                  10 + i % kPages, 20 + i % 50 * 10, 20 + i / 50 % 70 * 10, 28 + i % 50 * 10,
                                  28 + i / 50 % 70 * 10, i, i));
        annots[i % kPages] += fmt::format("{} 0 R ", num);
    }
    std::string roots;
    for (int i = 0; i < fields; ++i) {
        const std::uint32_t num = 1000 + static_cast<std::uint32_t>(i);
        // The position of the field among those of its own page, since neighbouring field numbers
        // lie on different pages. Field 123 has slot 12 on page object 13.
        const int slot = i / kPages;
        // One object is both the field and its widget, so its number goes into the page's Annots
        // and into the form's Fields. The grid has 5 columns and 70 rows, filled from the top:
        // slot 12 is column 2 and row 2, which gives the Rect [260 740 360 748]. From 350 fields a
        // page on, widgets share places.
        b.object(num, fmt::format("<< /FT /Tx /Subtype /Widget /P {} 0 R /Rect [{} {} {} {}] /T (f{}) /V (v{}) "
                                  "/DA (/Helv 0 Tf 0 g) >>",
                                  10 + i % kPages, 40 + slot % 5 * 110, 760 - slot / 5 % 70 * 10,
                                  140 + slot % 5 * 110, 768 - slot / 5 % 70 * 10, i, i));
        annots[i % kPages] += fmt::format("{} 0 R ", num);
        roots += fmt::format("{} 0 R ", num);
    }
    std::string kids;
    for (int p = 0; p < kPages; ++p) {
        // Pages come after both loops because each page's Annots array must already hold all its
        // comments and widgets.
        b.object(10 + p, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>", annots[p]));
        kids += fmt::format("{} 0 R ", 10 + p);
    }
    // The font name Helv in the default appearance strings is resolved through this DR dictionary
    // to object 3, so the two have to be changed together.
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] /DA (/Helv 0 Tf 0 g) "
                            "/DR << /Font << /Helv 3 0 R >> >> >> >>",
                            roots));
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    return b.build();
}

// The paths point into dir, so the object has to stay alive for as long as a benchmark uses its
// files.
struct Made {
    dovel_testing::TempDir dir;
    std::string path;
    std::string csv;
};

// Builds the form and its CSV once for each field count and keeps both until the process ends.
// Benchmarks of the same size share the files, so they must not write to form.pdf or data.csv.
const Made& made(int fields) {
    static std::map<int, std::unique_ptr<Made>> files;
    // A count not seen before gets a null pointer here, which is the sign to build its files.
    auto& f = files[fields];
    if (!f) {
        f = std::make_unique<Made>();
        f->path = (f->dir / "form.pdf").string();
        const std::string text = text_form(fields);
        dovel_testing::write_file(f->path, text.data(), text.size());
        // The data to import: every field with a new value.
        std::string names, values;
        // The comma goes in front of all entries but the first. Three fields give the rows
        // "f0,f1,f2" and "new 0,new 1,new 2".
        for (int i = 0; i < fields; ++i) {
            names += fmt::format("{}f{}", i ? "," : "", i);
            values += fmt::format("{}new {}", i ? "," : "", i);
        }
        // The fields are columns: one header row with the names and one record with the values, so
        // 10,000 fields make a CSV of two very wide lines.
        const std::string csv = names + "\n" + values + "\n";
        f->csv = (f->dir / "data.csv").string();
        dovel_testing::write_file(f->csv, csv.data(), csv.size());
    }
    return *f;
}

// The time the library reports covers both tools over all rounds and says little. The counters
// carry the result.
void BM_ExportCsvVsQpdfJson(benchmark::State& state) {
    const Made& f = made(static_cast<int>(state.range(0)));
    // Larger than any real measurement in seconds, so the first round replaces it and std::min
    // keeps the best from then on.
    double ours = 1e9, qpdf = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            // The clock starts before the Automation is created, so that setting up a session
            // counts, as the start of the process does for qpdf below. The session is destroyed at
            // the end of the round, outside both measurements.
            const double t0 = wall_now();
            dovel_automation::Automation a;
            if (!a.call("doc_open", {{"path", f.path}})) std::abort();
            // The document is addressed as number 1, which relies on a new Automation giving that
            // number to the first document it opens.
            auto out = a.call("doc_export_data",
                              {{"doc", 1}, {"path", (f.dir / "out.csv").string()}, {"what", "fields"}});
            if (!out) std::abort();
            ours = std::min(ours, wall_now() - t0);
            const double t1 = wall_now();
            auto run = dovel_testing::run_tool({"qpdf", "--json", "--json-key=acroform", f.path}, "", 600);
            // qpdf also returns a nonzero code for mere warnings, so the generated form must be
            // clean enough to be read without one.
            if (run.exit_code != 0) std::abort();
            qpdf = std::min(qpdf, wall_now() - t1);
        }
    }
    state.counters["ours_ms"] = ours * 1000;
    state.counters["qpdf_ms"] = qpdf * 1000;
    state.counters["ours_per_qpdf"] = ours / qpdf;
}
// One iteration is enough because the rounds are inside the loop; without the fixed count the
// library would choose its own and repeat all of them.
BENCHMARK(BM_ExportCsvVsQpdfJson)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sets both results to the best of three rounds, in seconds, and discards what the caller had in
// them. Import and save each get a session of their own: the save then writes the unchanged form,
// and each import starts from the original values.
void import_and_save(int fields, double& import, double& save) {
    const Made& f = made(fields);
    import = save = 1e9;
    for (int round = 0; round < 3; ++round) {
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", f.path}})) std::abort();
        // Opening the document is left out of the time, here and for the save below.
        const double t0 = cpu_now();
        auto imported = a.call("doc_import_data", {{"doc", 1}, {"path", f.csv}});
        const double t1 = cpu_now();
        if (!imported) std::abort();
        import = std::min(import, t1 - t0);
        dovel_automation::Automation b;
        if (!b.call("doc_open", {{"path", f.path}})) std::abort();
        const double t2 = cpu_now();
        // The saved file goes beside the form and not over it, because the next round opens the
        // form again.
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
    // Each side is the best of its own rounds, so the two times may come from different rounds.
    state.counters["import_per_save"] = import / save;
}
BENCHMARK(BM_ImportVsDocSave)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ImportGrowth(benchmark::State& state) {
    // The save times are measured along the way but not reported. The second call overwrites the
    // first one's.
    double small = 0, large = 0, save = 0;
    for (auto _ : state) {
        import_and_save(10000, small, save);
        import_and_save(100000, large, save);
    }
    state.counters["ms_10000"] = small * 1000;
    state.counters["ms_100000"] = large * 1000;
    // Ten times the fields give about 10 if the import grows linearly and near 100 if it grows
    // with the square.
    state.counters["ratio"] = large / small;
}
BENCHMARK(BM_ImportGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

struct MadeFdf {
    dovel_testing::TempDir dir;
    std::string path;
    std::string fdf;
};

// The 10,000-field form with 2,000 comments and its own FDF export.
const MadeFdf& made_fdf() {
    static std::unique_ptr<MadeFdf> f;
    if (!f) {
        f = std::make_unique<MadeFdf>();
        f->path = (f->dir / "form.pdf").string();
        // Spread over the 10 pages this makes 1,000 widgets and 200 comments on each.
        const std::string text = text_form(10000, 2000);
        dovel_testing::write_file(f->path, text.data(), text.size());
        f->fdf = (f->dir / "data.fdf").string();
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", f->path}})) std::abort();
        // The data comes from the very document it is later imported into, so its field and
        // comment names are already there. import_comments below covers the other case, where all
        // names are new.
        if (!a.call("doc_export_data", {{"doc", 1}, {"path", f->fdf}, {"what", "all"}})) std::abort();
    }
    return *f;
}

void BM_ExportFdfVsQpdfJson(benchmark::State& state) {
    // Fetched before the loop, so that building the form and its first export stay out of the
    // benchmark's time.
    const MadeFdf& f = made_fdf();
    double ours = 1e9, qpdf = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const double t0 = wall_now();
            dovel_automation::Automation a;
            if (!a.call("doc_open", {{"path", f.path}})) std::abort();
            // Written to a name other than data.fdf, which the import benchmark reads.
            auto out = a.call("doc_export_data", {{"doc", 1}, {"path", (f.dir / "out.fdf").string()}, {"what", "all"}});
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
BENCHMARK(BM_ExportFdfVsQpdfJson)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ImportFdfVsDocSave(benchmark::State& state) {
    const MadeFdf& f = made_fdf();
    double import = 1e9, save = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            dovel_automation::Automation a;
            if (!a.call("doc_open", {{"path", f.path}})) std::abort();
            const double t0 = cpu_now();
            auto imported = a.call("doc_import_data", {{"doc", 1}, {"path", f.fdf}});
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
    state.counters["import_ms"] = import * 1000;
    state.counters["save_ms"] = save * 1000;
    state.counters["import_per_save"] = import / save;
}
BENCHMARK(BM_ImportFdfVsDocSave)->Iterations(1)->Unit(benchmark::kMillisecond);

// Processor time of importing an FDF of `count` named comments onto the
// first page of a form without comments (every name new), best of 3: the
// whole doc_import_data call (the import and the session's refresh of its
// display bytes and document model), and the import edit alone on a COS
// document opened from the same file. Each comment holds nine values, so
// 100,000 stay within the import's million.
struct CommentsImport {
    // Seconds, as is edit. The counters turn both into milliseconds.
    double call = 0;
    double edit = 0;
};

CommentsImport import_comments(int count) {
    // Shared by all calls. The FDF files carry their count in the name, while blank.pdf is
    // rewritten with the same bytes.
    static dovel_testing::TempDir dir;
    const std::string pdf_path = (dir / "blank.pdf").string();
    // Ten fields put one widget on each page and no comment anywhere.
    const std::string pdf = text_form(10);
    dovel_testing::write_file(pdf_path, pdf.data(), pdf.size());
    dovel_testing::PdfBuilder b;
    std::string list;
    for (int i = 0; i < count; ++i) {
        // The numbers start at 2 because object 1 is the FDF root below. A tenth value in each
        // comment would bring 100,000 of them to a million, so entries cannot be added here
        // freely.
        b.object(static_cast<std::uint32_t>(2 + i),
                 fmt::format("<< /Subtype /Square /Page 0 /Rect [{} {} {} {}] /NM (n{}) >>",
                             i % 50 * 10, i / 50 % 70 * 10, i % 50 * 10 + 8, i / 50 % 70 * 10 + 8, i));
        list += fmt::format("{} 0 R ", 2 + i);
    }
    // The root takes number 1, the place the catalog has in text_form, since the same builder
    // writes the file around it.
    b.object(1, fmt::format("<< /FDF << /Annots [{}] >> >>", list));
    std::string fdf = b.build();
    // The builder writes a PDF header. The replacement has the same 8 characters, so the byte
    // offsets of the objects stay right.
    fdf.replace(0, 8, "%FDF-1.2");
    const std::string fdf_path = (dir / fmt::format("c{}.fdf", count)).string();
    dovel_testing::write_file(fdf_path, fdf.data(), fdf.size());
    CommentsImport best{1e9, 1e9};
    for (int round = 0; round < 3; ++round) {
        // A new session each round, because the names would no longer be new in a document that
        // has already taken the import.
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", pdf_path}})) std::abort();
        const double t0 = cpu_now();
        auto imported = a.call("doc_import_data", {{"doc", 1}, {"path", fdf_path}});
        const double t1 = cpu_now();
        if (!imported) std::abort();
        best.call = std::min(best.call, t1 - t0);
    }
    // A view into fdf without a copy, so the string must stay unchanged until the last round is
    // over.
    const std::span<const std::uint8_t> fdf_bytes(reinterpret_cast<const std::uint8_t*>(fdf.data()), fdf.size());
    for (int round = 0; round < 3; ++round) {
        // The import edits the document, so each round opens a fresh one. Copying the bytes and
        // opening happen before the clock starts.
        auto doc = dovel_cos::document::Document::open(
            std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
        if (!doc) std::abort();
        const double t0 = cpu_now();
        auto imported = dovel_xfdf::fdf::import_fdf(*doc, fdf_bytes);
        const double t1 = cpu_now();
        if (!imported) std::abort();
        best.edit = std::min(best.edit, t1 - t0);
    }
    return best;
}

void BM_ImportCommentsGrowth(benchmark::State& state) {
    CommentsImport small, large;
    for (auto _ : state) {
        small = import_comments(10000);
        large = import_comments(100000);
    }
    state.counters["ms_10000"] = small.call * 1000;
    state.counters["ms_100000"] = large.call * 1000;
    state.counters["ratio"] = large.call / small.call;
    state.counters["edit_ms_10000"] = small.edit * 1000;
    state.counters["edit_ms_100000"] = large.edit * 1000;
    // Set against ratio, this shows whether growth comes from the edit itself or from the rest of
    // the call.
    state.counters["edit_ratio"] = large.edit / small.edit;
}
BENCHMARK(BM_ImportCommentsGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

// One size of the import above alone, for profiles and counters of the
// size by itself (perf stat, callgrind).
void BM_ImportCommentsOnce(benchmark::State& state) {
    CommentsImport got;
    for (auto _ : state) got = import_comments(static_cast<int>(state.range(0)));
    state.counters["call_ms"] = got.call * 1000;
    state.counters["edit_ms"] = got.edit * 1000;
}
// The two sizes are registered as separate benchmarks, so a filter on the command line can pick
// one.
BENCHMARK(BM_ImportCommentsOnce)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
