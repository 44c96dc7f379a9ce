// Password fields around saving and document scripts on generated files:
// the quick raw-object test of a 10,000-field form without any password
// flag against reading the form (goal: at most 0.1×); a full doc_save of
// that form with 500 typed passwords against the same save with none typed
// (goal: at most 1.2×), with qpdf rewriting the same file in the same run;
// and the document scripts of name trees of 1,000 and 10,000 nodes (goal:
// within 12× of each other).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <ctime>
#include <memory>
#include <string>

#include "automation/automation.h"
#include "cos/document/document.h"
#include "forms/passwords.h"
#include "forms/read/reader.h"
#include "forms/scripts.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

// Object numbers 1000 to 10999 go to the fields, clear of the pages at 10 to 19 and of objects 1
// to 3; a change to these counts must keep the ranges apart.
constexpr int kFields = 10000;
// A multiple of 20 is also a multiple of `kPages`, so `i % kPages` is 0 for each password field
// and all 500 sit on the first page.
constexpr int kPasswordEvery = 20;  // 500 of 10,000
constexpr int kPages = 10;

// Processor time of all threads of this process, in seconds; child processes are not in it, which
// is why the qpdf runs need `children_cpu`.
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// User plus system time of the children that have ended and been waited for. The figure is a
// running total, so one child's cost is the difference of two readings taken around its run.
double children_cpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Each field and its widget are one object, listed both in its page's Annots and in the form's
// Fields. With `passwords`, every twentieth field also gets the password flag; the rest of the
// form is the same, so both variants have equal field counts and layout.
std::string form(bool passwords) {
    dovel_testing::PdfBuilder b;
    std::vector<std::string> annots(kPages);
    std::string roots;
    for (int i = 0; i < kFields; ++i) {
        const std::uint32_t num = 1000 + static_cast<std::uint32_t>(i);
        // Fields go round the pages in turn, and `slot` is the place on the page: five columns, 70
        // rows. Field 1234 is on page object 14 with slot 123, so column 3, row 24 and the
        // rectangle 370 520 470 528. From slot 350 on, the rows start again at the top and widgets
        // share rectangles.
        const int slot = i / kPages;
        // 8192 is 1 << 13, the Password bit of a text field's flags.
        const std::string ff = passwords && i % kPasswordEvery == 0 ? "/Ff 8192" : "";
        b.object(num, fmt::format("<< /FT /Tx /Subtype /Widget /P {} 0 R /Rect [{} {} {} {}] /T (f{}) {} "
                                  "/DA (/Helv 0 Tf 0 g) >>",
                                  10 + i % kPages, 40 + slot % 5 * 110, 760 - slot / 5 % 70 * 10, 140 + slot % 5 * 110,
                                  768 - slot / 5 % 70 * 10, i, ff));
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

// Copies the text into a shared byte buffer for the document; a form that does not open ends the
// run, since no figure would mean anything.
dovel_cos::document::Document open_text(const std::string& text) {
    auto doc = dovel_cos::document::Document::open(
        std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    if (!doc) std::abort();
    return std::move(*doc);
}

void BM_PasswordQuickTestVsReadingTheForm(benchmark::State& state) {
    const auto doc = open_text(form(false));
    // The starting 1e9 seconds is larger than any real run, so the first round replaces it.
    double quick = 1e9, read = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            // Three clock readings bracket the two calls, and the checks come after the last one
            // so that they cost neither side. The two minima are kept apart and may come from
            // different rounds.
            const double t0 = cpu_now();
            auto found = dovel_forms::values::password_fields(doc);
            const double t1 = cpu_now();
            auto fields = dovel_forms::read::enumerate(doc);
            const double t2 = cpu_now();
            // The quick test must find nothing in a form without the flag and the reader must see
            // all 10,000 fields; otherwise the ratio would compare unfinished work.
            if (!found.empty() || fields.fields.size() != kFields) std::abort();
            quick = std::min(quick, t1 - t0);
            read = std::min(read, t2 - t1);
        }
    }
    state.counters["quick_ms"] = quick * 1000;
    state.counters["enumerate_ms"] = read * 1000;
    state.counters["ratio"] = quick / read;
}
// One iteration is enough because the body repeats the work and keeps the best itself. The
// counters are the result; the time the library prints covers all rounds together.
BENCHMARK(BM_PasswordQuickTestVsReadingTheForm)->Iterations(1)->Unit(benchmark::kMillisecond);

// Best of three full saves of the form with every field filled; `typed`
// fills the password fields too.
double save_best(const std::string& path, const std::string& out, bool typed) {
    nlohmann::json values = nlohmann::json::object();
    for (int i = 0; i < kFields; ++i) {
        // Leaves out f0, f20, f40 and so on, so the untyped run fills 9,500 fields and the typed
        // one 10,000.
        if (i % kPasswordEvery == 0 && !typed) continue;
        values[fmt::format("f{}", i)] = fmt::format("value {}", i);
    }
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        // A new `Automation` each round means that the save starts from a freshly filled document
        // and that the file just opened is document 1.
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", path}})) std::abort();
        if (!a.call("form_fill", {{"doc", 1}, {"values", values}})) std::abort();
        // The clock starts after the open and the fill, so only the save is measured.
        const double t0 = cpu_now();
        auto saved = a.call("doc_save", {{"doc", 1}, {"path", out}, {"full", true}});
        best = std::min(best, cpu_now() - t0);
        if (!saved) std::abort();
    }
    return best;
}

void BM_SaveWithTypedPasswords(benchmark::State& state) {
    dovel_testing::TempDir dir;
    const std::string path = (dir / "form.pdf").string();
    const std::string text = form(true);
    dovel_testing::write_file(path, text.data(), text.size());
    const std::string out = (dir / "saved.pdf").string();
    double with = 0, without = 0, qpdf = 1e9;
    for (auto _ : state) {
        with = save_best(path, out, true);
        // Both calls write to `out`, so the order matters: the untyped save runs last and its file
        // is the one qpdf reads below.
        without = save_best(path, out, false);
        // Without qpdf on the machine the loop is skipped and `qpdf` stays at 1e9, so
        // "qpdf_rewrite_ms" and "typed_per_qpdf" carry meaning only where the tool is present.
        for (int round = 0; round < 3 && dovel_testing::have_tool("qpdf"); ++round) {
            const double c0 = children_cpu();
            dovel_testing::run_tool({"qpdf", out, (dir / "qpdf.pdf").string()}, "", 300);
            qpdf = std::min(qpdf, children_cpu() - c0);
        }
    }
    state.counters["typed_ms"] = with * 1000;
    state.counters["untyped_ms"] = without * 1000;
    state.counters["typed_per_untyped"] = with / without;
    state.counters["qpdf_rewrite_ms"] = qpdf * 1000;
    state.counters["typed_per_qpdf"] = with / qpdf;
}
BENCHMARK(BM_SaveWithTypedPasswords)->Iterations(1)->Unit(benchmark::kMillisecond);

// One open, fill and full save, typed (1) or not (0): the single run that
// `valgrind --tool=callgrind --toggle-collect='*doc_save*'` counts.
void BM_OneSave(benchmark::State& state) {
    dovel_testing::TempDir dir;
    const std::string path = (dir / "form.pdf").string();
    const std::string text = form(true);
    dovel_testing::write_file(path, text.data(), text.size());
    const bool typed = state.range(0) != 0;
    nlohmann::json values = nlohmann::json::object();
    for (int i = 0; i < kFields; ++i) {
        if (i % kPasswordEvery == 0 && !typed) continue;
        values[fmt::format("f{}", i)] = fmt::format("value {}", i);
    }
    // The printed time includes the open and the fill; it is the callgrind toggle that narrows the
    // count to the save.
    for (auto _ : state) {
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", path}})) std::abort();
        if (!a.call("form_fill", {{"doc", 1}, {"values", values}})) std::abort();
        if (!a.call("doc_save", {{"doc", 1}, {"path", (dir / "saved.pdf").string()}, {"full", true}})) std::abort();
    }
}
BENCHMARK(BM_OneSave)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// A JavaScript name tree: a root whose Kids are `nodes - 1` leaves of one
// script each.
std::string script_tree(int nodes) {
    dovel_testing::PdfBuilder b;
    std::string kids;
    for (int i = 1; i < nodes; ++i) {
        const auto leaf = static_cast<std::uint32_t>(100000 + i);
        const auto action = static_cast<std::uint32_t>(200000 + i);
        // Keys in a name tree must be in order; padding to six digits makes text order match
        // number order, with s000002 before s000010.
        b.object(leaf, fmt::format("<< /Names [(s{:06}) {} 0 R] >>", i, action));
        b.object(action, fmt::format("<< /S /JavaScript /JS (var v{} = {};) >>", i, i));
        kids += fmt::format("{} 0 R ", leaf);
    }
    b.object(4, fmt::format("<< /Kids [{}] >>", kids));
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /Names << /JavaScript 4 0 R >> >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    return b.build();
}

double scripts_best(int nodes) {
    const auto doc = open_text(script_tree(nodes));
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const double t0 = cpu_now();
        auto named = dovel_forms::scripting::document_scripts_named(doc);
        best = std::min(best, cpu_now() - t0);
        // One script per leaf must come back, the root having none of its own; a walk that stopped
        // early would look fast.
        if (named.size() != static_cast<std::size_t>(nodes - 1)) std::abort();
    }
    return best;
}

void BM_DocumentScriptsGrowth(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        small = scripts_best(1000);
        large = scripts_best(10000);
    }
    state.counters["ms_1000"] = small * 1000;
    state.counters["ms_10000"] = large * 1000;
    // Ten times the nodes gives a ratio near 10 when the cost is linear, and near 100 when it is
    // quadratic.
    state.counters["ratio"] = large / small;
}
BENCHMARK(BM_DocumentScriptsGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
