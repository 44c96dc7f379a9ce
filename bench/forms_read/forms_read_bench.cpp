// Reading a generated form of text, check-box, radio and choice fields on
// 100 pages: the form reader against `qpdf --json --json-key=acroform` on
// the same file (processor time and peak memory), opening the file in the
// session against `pdfinfo`, and the reader at 10,000 and 100,000 fields
// (the ratio of the two shows whether the work stays linear).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "automation/automation.h"
#include "cos/document/document.h"
#include "forms/read/reader.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

// Pages take object numbers 10 to 9 + kPages and fields start at 1000, so kPages has to stay at
// 990 or less or the two ranges would meet.
constexpr int kPages = 100;

// Sums the processor time of all threads in this process. Child processes are not counted, so only
// differences taken around in-process work mean anything.
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// `fields` fields in groups of four (text, check box, radio group of two,
// combo box), spread over the pages, each widget on its page's /Annots.
std::string form_file(int fields) {
    dovel_testing::PdfBuilder b;
    std::vector<std::string> annots(kPages);
    std::string roots;
    // Object numbers are handed out in order. A radio group takes three (the parent and two
    // widgets), the other kinds one, so four fields use six numbers.
    std::uint32_t next = 1000;
    // Both states point at the one stream in object 5, so the number of appearance streams does
    // not grow with the number of fields.
    const std::string ap = "/AP << /N << /Off 5 0 R /On 5 0 R >> >>";
    for (int i = 0; i < fields; ++i) {
        // kPages is a multiple of four, so i % 4 is the same for all fields of a page: page index
        // 2, for example, holds radio groups alone.
        const int page = i % kPages;
        const std::uint32_t num = next++;
        // i / kPages is the field's slot on its page, laid out in 8 columns and 60 rows. Field
        // 1234 is on page index 34 in slot 12, so column 4, row 1, which gives [290 689 340 699].
        // From slot 480 on the places repeat, so with 100,000 fields (1,000 slots a page) widgets
        // share rectangles.
        const std::string rect = fmt::format("/Rect [{} {} {} {}]", 50 + (i / kPages) % 8 * 60,
                                             700 - (i / kPages / 8) % 60 * 11, 100 + (i / kPages) % 8 * 60,
                                             710 - (i / kPages / 8) % 60 * 11);
        const std::string common = fmt::format("/Subtype /Widget /P {} 0 R {} /T (f{})", 10 + page, rect, i);
        switch (i % 4) {
            case 0: b.object(num, fmt::format("<< /FT /Tx {} /V (value {}) /DA (/Helv 9 Tf 0 g) >>", common, i)); break;
            case 1: b.object(num, fmt::format("<< /FT /Btn {} /V /On /AS /On {} >>", common, ap)); break;
            // The parent carries the name and value while the two kids are the widgets, so
            // `common`, which mixes both, cannot be used here. The first kid's /AS matches the
            // parent's /V and the second is off.
            case 2: {
                const std::uint32_t a = next++, c = next++;
                b.object(num, fmt::format("<< /FT /Btn /Ff 49152 /T (f{}) /V /On /Kids [{} 0 R {} 0 R] >>", i, a, c));
                b.object(a, fmt::format("<< /Subtype /Widget /Parent {} 0 R {} /AS /On {} >>", num, rect, ap));
                b.object(c, fmt::format("<< /Subtype /Widget /Parent {} 0 R {} /AS /Off {} >>", num, rect, ap));
                annots[page] += fmt::format("{} 0 R {} 0 R ", a, c);
                roots += fmt::format("{} 0 R ", num);
                // Goes on to the next field and skips the shared lines after the switch. Those
                // would put the parent, which is no widget, into the page's /Annots.
                continue;
            }
            default:
                // The options cover both forms an entry can take: a plain string, and a pair of
                // export value and shown text.
                b.object(num, fmt::format("<< /FT /Ch /Ff 131072 {} /Opt [(a) (b) [(c) (C)]] /V (b) >>", common));
                break;
        }
        annots[page] += fmt::format("{} 0 R ", num);
        roots += fmt::format("{} 0 R ", num);
    }
    std::string kids;
    for (int p = 0; p < kPages; ++p) {
        // Pages are written after the field loop because only then is each page's /Annots list
        // complete.
        b.object(10 + p, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>", annots[p]));
        kids += fmt::format("{} 0 R ", 10 + p);
    }
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] /DA (/Helv 0 Tf 0 g) >> >>", roots));
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
    b.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 m 10 10 l S");
    return b.build();
}

// The same form in two shapes: `doc` is parsed from memory for the in-process reader, and `path`
// names the copy inside `dir` that other programs and the opening benchmarks read.
struct Fixture {
    dovel_testing::TempDir dir;
    std::string path;
    dovel_cos::document::Document doc;
};

// Builds the form for a field count at the first request and keeps it for the rest of the run.
// Benchmarks call this before their timed loop, so generating the file is not measured. The
// reference stays valid when other sizes are added, since the map holds pointers.
Fixture& fixture(int fields) {
    static std::map<int, std::unique_ptr<Fixture>> made;
    auto& f = made[fields];
    if (!f) {
        const std::string text = form_file(fields);
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
        auto doc = dovel_cos::document::Document::open(bytes);
        if (!doc) std::abort();
        f.reset(new Fixture{{}, {}, std::move(*doc)});
        // The path can only be filled in once the Fixture exists, because its directory is made
        // together with it.
        f->path = (f->dir / "form.pdf").string();
        dovel_testing::write_file(f->path, text.data(), text.size());
    }
    return *f;
}

void BM_Enumerate(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    std::size_t count = 0;
    double peak = 0;
    for (auto _ : state) {
        // The order matters: the peak is reset, the current size is read as the base, and then the
        // reader runs. The high-water mark less that base is what this one reading added, and the
        // largest over the iterations is reported.
        dovel_testing::reset_peak_resident();
        const double before = dovel_testing::status_mib("VmRSS:");
        auto fields = dovel_forms::read::enumerate(f.doc);
        peak = std::max(peak, dovel_testing::status_mib("VmHWM:") - before);
        count = fields.fields.size();
        benchmark::DoNotOptimize(fields);
    }
    state.counters["fields"] = static_cast<double>(count);
    state.counters["peak_growth_MiB"] = peak;
}
BENCHMARK(BM_Enumerate)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Both sizes in one run, read in turns: the ratio of their best times
// (the goal: at most 12).
void BM_EnumerateGrowth(benchmark::State& state) {
    // Both forms are made before the loop, so neither size pays for building its file inside a
    // measured turn.
    Fixture& small = fixture(10000);
    Fixture& large = fixture(100000);
    double best_small = 1e9, best_large = 1e9;
    for (auto _ : state) {
        for (Fixture* f : {&small, &large}) {
            const double t0 = cpu_now();
            auto fields = dovel_forms::read::enumerate(f->doc);
            benchmark::DoNotOptimize(fields);
            // Taken while `fields` is still alive, so freeing the result is not part of the time.
            const double t = cpu_now() - t0;
            (f == &small ? best_small : best_large) = std::min(f == &small ? best_small : best_large, t);
        }
    }
    state.counters["ms_10000"] = best_small * 1000;
    state.counters["ms_100000"] = best_large * 1000;
    // Ten times the fields should take about ten times as long if the work is linear. 20 ms
    // against 230 ms, for example, gives 11.5, just inside the goal.
    state.counters["ratio"] = best_large / best_small;
}
BENCHMARK(BM_EnumerateGrowth)->Iterations(7)->Unit(benchmark::kMillisecond);

// The page pass alone: every page's /Annots with each annotation's place.
void BM_PagePass(benchmark::State& state) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto map = dovel_forms::read::page_pass(f.doc);
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_PagePass)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// qpdf's whole run (opening and listing) against opening and reading here.
void BM_OpenAndEnumerateAgainstQpdf(benchmark::State& state) {
    if (!dovel_testing::have_tool("qpdf")) return state.SkipWithError("qpdf not found");
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    double ours = 0, peer = 0, peer_peak = 0;
    for (auto _ : state) {
        // Our side covers reading the file from disk, opening it and listing the fields, to match
        // a qpdf process that does all of this from its start.
        const double t0 = cpu_now();
        auto data = dovel_testing::read_file(f.path);
        auto doc = dovel_cos::document::Document::open(
            std::make_shared<const std::vector<std::uint8_t>>(std::move(*data)));
        auto fields = dovel_forms::read::enumerate(*doc);
        benchmark::DoNotOptimize(fields);
        ours = cpu_now() - t0;
        auto run = dovel_testing::run_measured({"qpdf", "--json", "--json-key=acroform", f.path});
        peer = run.cpu_seconds;
        peer_peak = run.peak_mib;
        // With UseManualTime the reported time is ours alone, without the wait for the child. The
        // counters below hold the last iteration's values, not an average.
        state.SetIterationTime(ours);
    }
    state.counters["ms"] = ours * 1000;
    state.counters["qpdf_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["qpdf_peak_MiB"] = peer_peak;
}
BENCHMARK(BM_OpenAndEnumerateAgainstQpdf)->Arg(10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DocOpenAgainstPdfinfo(benchmark::State& state) {
    if (!dovel_testing::have_tool("pdfinfo")) return state.SkipWithError("pdfinfo not found");
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    double ours = 0, peer = 0;
    for (auto _ : state) {
        // A new Automation for each iteration means the file is opened anew each time. It is made
        // before the clock is read, so its setup is not counted.
        dovel_automation::Automation a;
        const double t0 = cpu_now();
        auto opened = a.call("doc_open", {{"path", f.path}});
        ours = cpu_now() - t0;
        if (!opened) return state.SkipWithError(opened.error().message().c_str());
        peer = dovel_testing::run_measured({"pdfinfo", f.path}).cpu_seconds;
        state.SetIterationTime(ours);
    }
    state.counters["ms"] = ours * 1000;
    state.counters["pdfinfo_ms"] = peer * 1000;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}
BENCHMARK(BM_DocOpenAgainstPdfinfo)->Arg(10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
