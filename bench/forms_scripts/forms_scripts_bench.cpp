// Form scripts in edits: filling one field of a 1,000-field form with 200
// standard calculations, with JavaScript on (each calculation run by the
// script worker through the runner) against JavaScript off (the form
// layer's built-in calculation), same run; the field snapshots built per
// edit are counted. And 10,000 callbacks that change only values, which
// build the snapshot list once in all.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "engine/edit/run.h"
#include "engine/js.h"
#include "forms/read/reader.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;
namespace E = dovel_engine::edit;

// Fields take object numbers 10 to 1009 and the scripts start at 2000, so raising this above 1990
// would make them collide.
constexpr int kFields = 1000;
constexpr int kCalculated = 200;

// f0 … f799 plain, t0 … t199 each the sum of two plain fields: with
// `scripted`, as scripts the form layer does not compute itself (so the
// runner runs them), else as the standard calls it does.
Document make_form(bool scripted) {
    {
        dovel_testing::PdfBuilder b;
        std::string refs, co;
        for (int i = 0; i < kFields; ++i) refs += fmt::format("{} 0 R ", 10 + i);
        // The last kCalculated fields form the calculation order, which is why the plain fields
        // must come first in the numbering.
        for (int i = kFields - kCalculated; i < kFields; ++i) co += fmt::format("{} 0 R ", 10 + i);
        b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>");
        b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + refs + "] >>");
        b.object(4, "<< /Fields [" + refs + "] /CO [" + co + "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> >>");
        b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        const int plain = kFields - kCalculated;
        for (int i = 0; i < kFields; ++i) {
            // Rows of 70 make columns 40 apart. Field 999 lands in column 14, row 19, at x 570 to
            // 605 and y 219 to 229, so all widgets fit the 612 x 792 page without overlapping.
            const double y = 10 + (i % 70) * 11;
            // The dictionary is left open here, and each branch below adds its own keys and closes
            // it.
            std::string body = fmt::format("<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx /Rect [{} {} {} {}] ",
                                           10 + (i / 70) * 40, y, 45 + (i / 70) * 40, y + 10);
            if (i < plain) {
                body += fmt::format("/T (f{}) /V ({}) >>", i, i);
            } else {
                const int k = i - plain;
                body += fmt::format("/T (t{}) /AA << /C {} 0 R >> >>", k, 2000 + k);
                // The parentheses are escaped because the script is stored as a PDF literal
                // string. Both forms add f0 and f(k+1), so t4 is f0 + f5: with f0 at 3 and f5 at
                // its initial 5, it becomes 8. As f0 is in each sum, filling that one field
                // affects all 200 results.
                const std::string js =
                    scripted ? fmt::format("event.value = Number\\(this.getField\\(\"f0\"\\).value\\) + "
                                           "Number\\(this.getField\\(\"f{}\"\\).value\\);",
                                           1 + k)
                             : fmt::format("AFSimple_Calculate\\(\"SUM\", new Array \\(\"f0\", \"f{}\"\\)\\);", 1 + k);
                b.object(2000 + k, "<< /S /JavaScript /JS (" + js + ") >>");
            }
            b.object(10 + i, body);
        }
        const std::string text = b.build();
        auto opened = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
        return std::move(*opened);
    }
}

// Both forms are built at the first call, whichever is asked for, and shared by all benchmarks.
// They are const, so an edit has to work on a clone.
const Document& big_form(bool scripted) {
    static const Document plain = make_form(false);
    static const Document scripts = make_form(true);
    return scripted ? scripts : plain;
}

void fill(benchmark::State& state, bool javascript) {
    const Document& form = big_form(javascript);
    // One session serves the runners of all iterations, while the runner itself is new for each
    // edit.
    auto session = dovel_js::session::fresh();
    std::uint64_t built = 0, edits = 0, copies = 0;
    int n = 0;
    for (auto _ : state) {
        // Each edit starts from the untouched form. The clone is inside the timed loop in both
        // modes, so it adds to both times alike.
        Document doc = form.clone();
        E::run::EditCtx ctx;
        if (javascript) {
            // The runner is tied to this iteration's clone, so it can only be made after it, and
            // it gets the shared session before the edit starts.
            ctx.script_runner.emplace(doc, "big.pdf", false);
            ctx.script_runner->session = session;
        }
        // The number grows with each edit and starts at 1, while f0 holds 0 in the form, so the
        // fill always brings a changed value.
        auto r = E::run::run_edit(doc, E::Edit(E::FillField{"f0", dovel_forms::FieldValue::Text{std::to_string(++n)}}), ctx);
        if (!r) state.SkipWithError(r.error().message().c_str());
        if (javascript && ctx.script_runner->stopped()) state.SkipWithError(ctx.script_runner->stop_reason->c_str());
        // The counters belong to this iteration's runner and are summed here, to be divided by the
        // number of edits after the loop.
        if (javascript) built += ctx.script_runner->snapshot_builds;
        if (javascript) copies += ctx.script_runner->snapshot_copies;
        // Guards the comparison: if no callback ran, the time would not include the script work
        // this mode is there to measure.
        if (javascript && !ctx.script_runner->ran_callbacks) state.SkipWithError("no script ran");
        ++edits;
    }
    state.counters["snapshots_per_edit"] = edits ? static_cast<double>(built) / edits : 0;
    state.counters["list_copies_per_edit"] = edits ? static_cast<double>(copies) / edits : 0;
}

void BM_FillJavaScriptOn(benchmark::State& state) { fill(state, true); }
void BM_FillJavaScriptOff(benchmark::State& state) { fill(state, false); }

void BM_ValueOnlyCallbacks(benchmark::State& state) {
    const Document& form = big_form(true);
    auto fields = dovel_forms::read::fields(form);
    for (auto _ : state) {
        // A new runner for each iteration starts its build count afresh, so the counter covers
        // just these 10,000 calls.
        dovel_engine::js::JsRunner runner(form, "big.pdf", false);
        for (int i = 0; i < 10000; ++i) {
            // Only the values of one entry change, while the list's length and the other
            // properties stay the same. The index goes round the first 800 entries, as many as
            // there are plain fields, twelve and a half times.
            fields[static_cast<std::size_t>(i % 800)].values = {std::to_string(i)};
            runner.callback_fields(form, fields);
        }
        state.counters["snapshots_built"] = static_cast<double>(runner.snapshot_builds);
        state.counters["fields"] = static_cast<double>(fields.size());
    }
}

// Five repetitions are reported only as aggregates such as mean and median, which evens out single
// slow runs.
BENCHMARK(BM_FillJavaScriptOn)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FillJavaScriptOff)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
// A single iteration already makes 10,000 callbacks, so the repetitions alone supply the spread.
BENCHMARK(BM_ValueOnlyCallbacks)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
