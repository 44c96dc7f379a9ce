// Script changes on a generated form of 10,000 text fields on 10 pages:
// one edit applying 1,000 value changes that a script reported, against
// form_fill of the same 1,000 values on the same form in the same run
// (both write and redraw the same fields and recalculate once; the goal:
// at most 1.5× the fill). Best of 3, processor time, each call on a freshly
// opened document.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <ctime>
#include <memory>
#include <string>

#include "automation/automation.h"
#include "engine/document.h"
#include "engine/edit.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

constexpr int kChangePages = 10;
constexpr int kChangeFields = 10000;
// Changed fields are named f0, f10 and so on up to f9990, so ten times this count must not exceed
// kChangeFields, or some names would not exist in the form.
constexpr int kChangedFields = 1000;

double changes_cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string change_form() {
    dovel_testing::PdfBuilder b;
    std::vector<std::string> annots(kChangePages);
    std::string roots;
    for (int i = 0; i < kChangeFields; ++i) {
        // Numbers 1000 to 10999 belong to fields, clear of the pages at 10 to 19 and the shared
        // objects 1 to 3.
        const std::uint32_t num = 1000 + static_cast<std::uint32_t>(i);
        const int slot = i / kChangePages;
        // Field and widget are one dictionary, so the same number goes into /Annots and /Fields.
        // Slots fill 5 columns and 70 rows, then repeat from slot 350. Field 4567 is on page index
        // 7 in slot 456, so column 1, row 21, and gets [150 550 250 558].
        b.object(num, fmt::format("<< /FT /Tx /Subtype /Widget /P {} 0 R /Rect [{} {} {} {}] /T (f{}) "
                                  "/DA (/Helv 0 Tf 0 g) >>",
                                  10 + i % kChangePages, 40 + slot % 5 * 110, 760 - slot / 5 % 70 * 10,
                                  140 + slot % 5 * 110, 768 - slot / 5 % 70 * 10, i));
        annots[i % kChangePages] += fmt::format("{} 0 R ", num);
        roots += fmt::format("{} 0 R ", num);
    }
    std::string kids;
    for (int p = 0; p < kChangePages; ++p) {
        b.object(10 + p,
                 fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>", annots[p]));
        kids += fmt::format("{} 0 R ", 10 + p);
    }
    // The fields' /DA names /Helv, which is found through this /DR entry when a value is drawn.
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] /DA (/Helv 0 Tf 0 g) "
                            "/DR << /Font << /Helv 3 0 R >> >> >> >>",
                            roots));
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kChangePages));
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    return b.build();
}

// The form is written once, at the first call, and the path is reused after that. `dir` is
// declared before `path` because the path's initializer needs the directory.
const std::string& change_file() {
    static dovel_testing::TempDir dir;
    static const std::string path = [] {
        const std::string p = (dir / "form.pdf").string();
        const std::string text = change_form();
        dovel_testing::write_file(p, text.data(), text.size());
        return p;
    }();
    return path;
}

// Runs the given edit three times and returns the smallest processor time in seconds. Each round
// opens the file in a new Automation, so no round finds values set by an earlier one, and the
// opening stays outside the timed part.
template <class Run>
double best_of_three_runs(Run&& run) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", change_file()}})) std::abort();
        const double t0 = changes_cpu_now();
        run(a);
        best = std::min(best, changes_cpu_now() - t0);
    }
    return best;
}

void BM_ScriptChangesAgainstFill(benchmark::State& state) {
    std::vector<dovel_forms::scripting::FieldChange> changes;
    nlohmann::json values = nlohmann::json::object();
    for (int i = 0; i < kChangedFields; ++i) {
        dovel_forms::scripting::FieldChange c;
        // Multiples of ten all fall on page index 0, since there are ten pages: f20 is slot 2
        // there. Both sides get the same names and texts, so they differ only in the way the
        // values are applied.
        c.name = fmt::format("f{}", i * 10);
        c.values = std::vector<std::string>{fmt::format("value {}", i)};
        changes.push_back(std::move(c));
        values[fmt::format("f{}", i * 10)] = fmt::format("value {}", i);
    }
    double scripted = 0, fill = 0;
    for (auto _ : state) {
        scripted = best_of_three_runs([&](dovel_automation::Automation& a) {
            const auto id = a.session().documents().front().id;
            auto r = a.session().apply(id, dovel_engine::edit::ApplyScriptChanges{changes});
            if (!r) {
                fmt::print(stderr, "script changes: {}\n", r.error().message());
                // A failed edit could return early and pass for the best time, so the run ends
                // here instead.
                std::abort();
            }
        });
        fill = best_of_three_runs([&](dovel_automation::Automation& a) {
            // Each round's Automation has opened a single document, which the call addresses as 1.
            auto r = a.call("form_fill", {{"doc", 1}, {"values", values}});
            if (!r) {
                fmt::print(stderr, "form_fill: {}\n", r.error().message());
                std::abort();
            }
        });
        state.SetIterationTime(scripted);
    }
    state.counters["script_changes_s"] = scripted;
    state.counters["fill_s"] = fill;
    // Both values are best-of-three seconds from the same iteration: 0.30 against 0.25 gives 1.2,
    // within the goal of 1.5.
    state.counters["ratio"] = scripted / fill;
}
// One iteration is enough, as it already holds three rounds of each kind, six openings in all.
BENCHMARK(BM_ScriptChangesAgainstFill)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
