// Form authoring on a generated form of 10,000 text fields on 100 pages
// (100 a page, each with a value and no appearance).
//
//   BM_AddFieldTable/<rows>: a table of <rows> × 50 single-line text fields
//     laid over page 1 and added as one edit, on a fresh copy each
//     iteration; the goal is the 100-row table within 12 times the 10-row
//     one (the one-row table is small enough for callgrind).
//   BM_DisplayCopy: the form opened from its bytes, its display copy drawn
//     through a fresh appearance cache and saved in full, against
//     `qpdf --generate-appearances` of the same file run as a child;
//     processor time of both ("ms", "peer_ms", "ratio", goal at most 1.0),
//     the bare drawing call ("draw_ms"), a second call on the same cache
//     with nothing changed ("again_ms", "again_share" of the first, goal
//     below 0.05) and the stream bytes the cache holds ("cache_MB", at most
//     64 MiB).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "engine/edit/run.h"
#include "engine/field_table.h"
#include "forms/appearances.h"
#include "forms/read/reader.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;

constexpr int kAuthorPages = 100;
constexpr int kAuthorFieldsPerPage = 100;
constexpr std::uint64_t kTableColumns = 50;

double author_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// 100 pages of 100 text fields in a 5 × 20 grid, NeedAppearances true.
const std::string& author_form() {
    static const std::string pdf = [] {
        dovel_testing::PdfBuilder b;
        std::string kids, fields;
        int num = 1000;
        for (int p = 0; p < kAuthorPages; ++p) {
            std::string annots;
            for (int k = 0; k < kAuthorFieldsPerPage; ++k, ++num) {
                const double x = 36 + (k % 5) * 110, y = 740 - (k / 5) * 35;
                b.object(
                    num,
                    fmt::format(
                        "<< /Type /Annot /Subtype /Widget /P {} 0 R /Rect [{} {} {} {}] /FT /Tx "
                        "/T (f{}) /V (value {}) /DA (/Helv 10 Tf 0 g) >>",
                        10 + p, x, y, x + 100, y + 20, num, num));
                annots += fmt::format("{} 0 R ", num);
                fields += fmt::format("{} 0 R ", num);
            }
            b.object(
                10 + p,
                fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>",
                            annots));
            kids += fmt::format("{} 0 R ", 10 + p);
        }
        b.object(
            1, fmt::format(
                   "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] /NeedAppearances true "
                   "/DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >> >>",
                   fields));
        b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kAuthorPages));
        b.object(
            3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        return b.build();
    }();
    return pdf;
}

Document open_author_form() {
    const auto& pdf = author_form();
    auto doc =
        Document::open(std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
    if (!doc) throw std::runtime_error("the benchmark form did not open");
    return std::move(*doc);
}

void BM_AddFieldTable(benchmark::State& state) {
    const Document base = open_author_form();
    const auto fields = dovel_forms::read::fields(base);
    dovel_render::inspect::model::PageInfo page;
    page.box = {0, 0, 612, 792};
    page.width = 612;
    page.height = 792;
    dovel_forms::table::FieldTable table({36, 36, 576, 756}, "Table1");
    table.rows = static_cast<std::uint64_t>(state.range(0));
    table.columns.clear();
    for (std::uint64_t c = 1; c <= kTableColumns; ++c)
        table.columns.push_back({dovel_forms::table::column_pattern("Table1", c), 1});
    std::size_t added = 0;
    for (auto _ : state) {
        Document doc = base;
        auto made = dovel_engine::field_table::edit(table, 0, page, fields);
        if (!made) {
            state.SkipWithError(made.error().text().c_str());
            return;
        }
        dovel_engine::edit::run::EditCtx ctx;
        auto ran = dovel_engine::edit::run::run_edit(doc, *made, ctx);
        if (!ran) {
            state.SkipWithError(ran.error().message().c_str());
            return;
        }
        added = made->get<dovel_engine::edit::Batch>()->edits.size();
        benchmark::DoNotOptimize(doc);
    }
    state.counters["cells"] = static_cast<double>(added);
}
BENCHMARK(BM_AddFieldTable)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

const std::string& author_form_file() {
    static const std::string path = [] {
        const auto file =
            std::filesystem::temp_directory_path() / "dovel_forms_author_bench_10000.pdf";
        const auto& pdf = author_form();
        dovel_testing::write_file(file, pdf.data(), pdf.size());
        return file.string();
    }();
    return path;
}

void BM_DisplayCopy(benchmark::State& state) {
    if (!dovel_testing::have_tool("qpdf")) {
        state.SkipWithError("qpdf not installed");
        return;
    }
    const std::string& file = author_form_file();
    const auto out =
        std::filesystem::temp_directory_path() / "dovel_forms_author_bench_generated.pdf";
    const auto& pdf = author_form();
    double ours = 0, peer = 0, draw = 0, again = 0, cache_mb = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        const double t0 = author_cpu_seconds();
        auto doc = Document::open(
            std::make_shared<const std::vector<std::uint8_t>>(pdf.begin(), pdf.end()));
        if (!doc) {
            state.SkipWithError("the form did not open");
            return;
        }
        dovel_forms::appearances::FieldAppearanceCache cache;
        const double t1 = author_cpu_seconds();
        auto copy = dovel_forms::appearances::with_field_appearances_cached(*doc, cache);
        const double t2 = author_cpu_seconds();
        if (!copy) {
            state.SkipWithError("nothing was drawn");
            return;
        }
        auto saved = dovel_cos::writer::write_full(*copy, dovel_cos::writer::WriteOptions{});
        const double t3 = author_cpu_seconds();
        if (!saved) {
            state.SkipWithError("the copy did not save");
            return;
        }
        auto second = dovel_forms::appearances::with_field_appearances_cached(*doc, cache);
        const double t4 = author_cpu_seconds();
        benchmark::DoNotOptimize(second);
        ours += t3 - t0;
        draw += t2 - t1;
        again += t4 - t3;
        cache_mb =
            std::max(cache_mb, static_cast<double>(cache.stored_bytes()) / (1024.0 * 1024.0));
        peer += dovel_testing::run_measured({"qpdf", "--generate-appearances", file, out.string()})
                    .cpu_seconds;
        ++runs;
    }
    const double n = static_cast<double>(runs);
    state.counters["ms"] = ours / n * 1000;
    state.counters["peer_ms"] = peer / n * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["draw_ms"] = draw / n * 1000;
    state.counters["again_ms"] = again / n * 1000;
    state.counters["again_share"] = draw > 0 ? again / draw : 0;
    state.counters["cache_MB"] = cache_mb;
}
BENCHMARK(BM_DisplayCopy)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
