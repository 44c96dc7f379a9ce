// Session script jobs: js_run of a one-line script on a 1,000-field form
// against a form_fill of one of its fields (the goal: at most 3×); 64
// resets over 100,000 fields refused by the work estimate before any
// reset; an accepted set of resets committed by a script run against the
// same resets as one form edit (at most 2×); and opening a document with
// document-level scripts with JavaScript on and off, beside the scripts'
// own run in a fresh realm (on at most 1.5× off plus the scripts).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "engine/edit.h"
#include "engine/session.h"
#include "js/job.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

using nlohmann::json;

// `fields` text fields on one page, with `scripts` document-level scripts
// that each define a function and loop a little.
std::shared_ptr<const std::vector<std::uint8_t>> form(int fields, int scripts = 0) {
    // Object numbers are fixed by range: 1 to 5 for the catalog, pages, page, form and font,
    // scripts from 50, fields from 100. More than 50 scripts would therefore run into the first
    // field's number; form(50, 50) uses 50 to 99 and 100 to 149.
    dovel_testing::PdfBuilder b;
    std::string refs, names;
    // The same references serve as the page's /Annots and the form's /Fields, since each object
    // written below is field and widget in one.
    for (int i = 0; i < fields; ++i) refs += fmt::format("{} 0 R ", 100 + i);
    // Zero-padded to three digits because a PDF name tree needs its keys in sorted order: s002
    // sorts before s010, whereas s2 would not sort before s10.
    for (int i = 0; i < scripts; ++i) names += fmt::format("(s{:03}) {} 0 R ", i, 50 + i);
    b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R" +
                    (scripts ? " /Names << /JavaScript << /Names [" + names + "] >> >>" : std::string()) + " >>");
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + refs + "] >>");
    b.object(4, "<< /Fields [" + refs + "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> >>");
    b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (int i = 0; i < scripts; ++i) {
        // The doubled braces are for fmt and the backslashes for the PDF literal string, so the
        // script read back is plain text such as "function f0(x) { ... } var v0 = f0(2);".
        // BM_DocumentScriptsAlone builds the same text and has to stay in step with this one.
        b.object(static_cast<std::uint32_t>(50 + i),
                 fmt::format("<< /S /JavaScript /JS (function f{}\\(x\\) {{ var s = 0; for \\(var i = 0; i < 200; i++\\) "
                             "s += i * x; return s; }} var v{} = f{}\\(2\\);) >>",
                             i, i, i));
    }
    for (int i = 0; i < fields; ++i) {
        // Columns of 70 fields, 11 points apart upwards and 40 points apart across. Field 999
        // lands in column 14, row 19, at x = 570 and y = 219, and its right edge of 608 still lies
        // inside the 612-point page; a column 15 would start at 610 and run off it.
        const double y = 10 + (i % 70) * 11, x = 10 + (i / 70) * 40;
        // /V and /DV differ, so that a reset has a value to change.
        b.object(static_cast<std::uint32_t>(100 + i),
                 fmt::format("<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx /T (f{}) /V (v) /DV (d) /Rect [{} {} {} {}] >>",
                             i, x, y, x + 38, y + 10));
    }
    const std::string text = b.build();
    return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// Keeps the automation object and the document opened in it together, as the id means something
// only to that object's session.
struct Opened {
    dovel_automation::Automation a;
    std::uint64_t id = 0;
    explicit Opened(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
        id = *a.session().open("form.pdf", std::nullopt, std::move(bytes), std::nullopt);
    }
};

void BM_JsRunOneLine(benchmark::State& state) {
    Opened o(form(1000));
    int n = 0;
    for (auto _ : state) {
        // The value alternates, x1 then x0, and the first also differs from the form's own "v", so
        // no call writes the value that the call before it wrote.
        auto r = o.a.call("js_run", {{"doc", o.id}, {"script", fmt::format("this.getField('f5').value = 'x{}';", ++n % 2)}});
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
}
BENCHMARK(BM_JsRunOneLine)->Unit(benchmark::kMillisecond);

void BM_FormFillOneField(benchmark::State& state) {
    Opened o(form(1000));
    int n = 0;
    for (auto _ : state) {
        // Same field, same alternating values and same size of form as in BM_JsRunOneLine, which
        // leaves the route taken as the difference between the two timings.
        auto r = o.a.call("form_fill", {{"doc", o.id}, {"values", {{"f5", fmt::format("x{}", ++n % 2)}}}});
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
}
BENCHMARK(BM_FormFillOneField)->Unit(benchmark::kMillisecond);

// Names alone, spread over 100 groups: entry 205 is "group5.f205". Identities and values stay at
// their defaults, unlike in form_snapshots.
std::vector<dovel_js::model::FieldState> snapshots(std::size_t n) {
    std::vector<dovel_js::model::FieldState> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i].name = fmt::format("group{}.f{}", i % 100, i);
    return out;
}

dovel_js::model::Outcome resets(std::size_t n, std::size_t fields) {
    dovel_js::model::Outcome out;
    for (std::size_t i = 0; i < n; ++i)
        out.requests.push_back(dovel_js::model::Request{dovel_js::model::request::Reset{{fmt::format("f{}", (i * 7) % fields)}}});
    return out;
}

void BM_SixtyFourResetsOnAHundredThousandRefused(benchmark::State& state) {
    // The document itself has a single field; the 100,000 entries come in through the snapshot
    // list, built once outside the timing.
    Opened o(form(1));
    const auto before = snapshots(100000);
    const auto outcome = resets(64, 100000);
    for (auto _ : state) {
        auto r = o.a.session().apply_script_outcome(o.id, before, outcome, false);
        // The check is the reverse of the other benchmarks': a refusal is the expected result
        // here, and success is reported as the error.
        if (r) state.SkipWithError("the estimate accepted the resets");
    }
}
BENCHMARK(BM_SixtyFourResetsOnAHundredThousandRefused)->Unit(benchmark::kMicrosecond);

std::vector<dovel_js::model::FieldState> form_snapshots(const Opened& o) {
    std::vector<dovel_js::model::FieldState> out;
    for (const auto& f : *o.a.session().get(o.id)->fields) {
        dovel_js::model::FieldState s;
        s.name = f.name;
        // Packs the field's object number and generation, tying each snapshot to the real object
        // in the open document.
        s.identity = dovel_js::model::pack_ref(f.reference.num, f.reference.generation);
        s.values = f.values;
        out.push_back(std::move(s));
    }
    return out;
}

// Shared by BM_ScriptResets and BM_FormResets, so that both reset the same eight fields of equal
// forms.
constexpr std::size_t kAcceptedResets = 8;
constexpr int kResetFields = 200;

void BM_ScriptResets(benchmark::State& state) {
    Opened o(form(kResetFields));
    const auto before = form_snapshots(o);
    const auto outcome = resets(kAcceptedResets, kResetFields);
    for (auto _ : state) {
        auto r = o.a.session().apply_script_outcome(o.id, before, outcome, false);
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
}
BENCHMARK(BM_ScriptResets)->Unit(benchmark::kMillisecond);

void BM_FormResets(benchmark::State& state) {
    Opened o(form(kResetFields));
    std::vector<dovel_engine::edit::Edit> edits;
    for (std::size_t i = 0; i < kAcceptedResets; ++i) {
        // Must follow the naming in resets(), or the two benchmarks would no longer reset the same
        // fields.
        edits.emplace_back(dovel_engine::edit::ResetFields{std::vector<std::string>{fmt::format("f{}", (i * 7) % kResetFields)}});
    }
    for (auto _ : state) {
        // All eight resets go in as one batch, the counterpart of one script outcome carrying
        // eight requests.
        auto r = o.a.session().apply(o.id, dovel_engine::edit::Batch{"Clear form", edits});
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
}
BENCHMARK(BM_FormResets)->Unit(benchmark::kMillisecond);

void open_with(benchmark::State& state, bool javascript) {
    const auto bytes = form(50, 50);
    for (auto _ : state) {
        // A new session for each iteration, so that no open document is left from the one before;
        // its construction and destruction are timed with JavaScript on and off alike. Only the
        // file's bytes are shared between iterations.
        dovel_engine::session::Session s;
        // Set before open, because opening is the step whose cost the switch is meant to change.
        s.set_javascript_off(!javascript);
        auto id = s.open("scripts.pdf", std::nullopt, bytes, std::nullopt);
        if (!id) state.SkipWithError("the form did not open");
    }
}
void BM_OpenScriptsOn(benchmark::State& state) { open_with(state, true); }
void BM_OpenScriptsOff(benchmark::State& state) { open_with(state, false); }
BENCHMARK(BM_OpenScriptsOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenScriptsOff)->Unit(benchmark::kMillisecond);

// The scripts alone: the same 50 document-level scripts run by an empty job
// in a fresh realm on the caller's thread.
void BM_DocumentScriptsAlone(benchmark::State& state) {
    std::vector<std::string> scripts;
    for (int i = 0; i < 50; ++i) {
        // Each script defines its function and calls it once: the loop sums i * 2 for i from 0 to
        // 199, leaving 39800 in its variable.
        scripts.push_back(fmt::format("function f{}(x) {{ var s = 0; for (var i = 0; i < 200; i++) s += i * x; return s; }} "
                                      "var v{} = f{}(2);",
                                      i, i, i));
    }
    for (auto _ : state) {
        // The realm has to be new each time, as a kept one would already have run the
        // document-level scripts.
        dovel_js::session::Realm realm;
        dovel_js::session::Job job;
        job.event = dovel_js::model::Event::doc("Console");
        // Copied, not moved, since the job is given away below and the next iteration needs the
        // list again. The copy is part of the measured time.
        job.doc_scripts = scripts;
        benchmark::DoNotOptimize(realm.run_job(std::move(job)));
    }
}
BENCHMARK(BM_DocumentScriptsAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
