// Drawing field appearances: 1,000 single-line text widgets, 1,000
// multi-line widgets of 2,000 characters with automatic size, 1,000 check
// boxes and 1,000 list boxes of 50 options; the 1,000 text widgets read,
// drawn and saved against `qpdf --generate-appearances` on the same file
// (processor time, best of 3, and peak memory); and one multi-line value of
// 2,000 and of 20,000 characters (the ratio shows whether the automatic
// size stays linear).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "cos/document/document.h"
#include "cos/full_save.h"
#include "forms/appearance/check_box.h"
#include "forms/appearance/field_appearance.h"
#include "forms/read/reader.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "testing/generated_files.h"
#include "testing/pdf_builder.h"

namespace {

using dovel_cos::document::Document;

constexpr int kWidgets = 1000;
// With 1,000 widgets this makes 100 a page, which the grid in `form_file` is laid out for.
constexpr int kPages = 10;

// Processor time of this process over all its threads. Child processes are not included, so qpdf's
// time has to come from `run_measured`.
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Words of varied length, `chars` characters in all.
std::string prose(std::size_t chars) {
    static const char* words[] = {"form", "field", "appearance", "a", "widget", "of", "text", "wrapped", "in", "lines"};
    std::string out;
    for (std::size_t i = 0; out.size() < chars; ++i) {
        if (!out.empty()) out += ' ';
        out += words[i % 10];
    }
    // The loop stops at or past the length and the cut makes it exact: 12 characters give "form
    // field a".
    out.resize(chars);
    return out;
}

enum class Kind { SingleLine, MultiLine, CheckBox, ListBox };

// `count` fields of one kind, one widget each, spread over the pages.
std::string form_file(Kind kind, int count, std::size_t text_chars = 2000) {
    dovel_testing::PdfBuilder b;
    std::vector<std::string> annots(kPages);
    std::string roots;
    std::string options;
    for (int o = 0; o < 50; ++o) options += fmt::format("(option {}) ", o);
    const std::string long_text = prose(text_chars);
    for (int i = 0; i < count; ++i) {
        // Object numbers are fixed by role: 1 catalog, 2 page tree, 3 font, 10 to 19 pages, 1000
        // and up widgets. More pages must not reach into the widgets' range.
        const std::uint32_t num = 1000 + static_cast<std::uint32_t>(i);
        // Widgets go round the pages in turn: number 123 lands on page 3 in slot 12.
        const int page = i % kPages, slot = i / kPages;
        const std::string common =
            fmt::format("/Subtype /Widget /P {} 0 R /T (f{}) /MK << /BC [0] /BG [0.9] >>", 10 + page, i);
        // Four columns, filled row by row; `slot / 4` is an integer division. Slot 12 is at x 40,
        // y 124, and the last slot, 99, at x 430, y 712.
        const double x = 40 + slot % 4 * 130, y = 40 + slot / 4 * 28;
        switch (kind) {
            case Kind::SingleLine:
                // A font size of 0 in /DA asks for automatic size, so the drawing code must work
                // out a size for each widget.
                b.object(num, fmt::format("<< /FT /Tx {} /Rect [{} {} {} {}] /V (value {} of the form) "
                                          "/DA (/Helv 0 Tf 0 g) >>",
                                          common, x, y, x + 120, y + 20, i));
                break;
            case Kind::MultiLine:
                // 4096 is the multi-line flag of a text field. The words of `prose` contain no
                // parentheses or backslashes, so they can stand in a PDF string without escapes.
                b.object(num, fmt::format("<< /FT /Tx /Ff 4096 {} /Rect [{} {} {} {}] /V ({}) /DA (/Helv 0 Tf 0 g) >>",
                                          common, x, y, x + 120, y + 100, long_text));
                break;
            case Kind::CheckBox:
                b.object(num, fmt::format("<< /FT /Btn {} /Rect [{} {} {} {}] /V /Yes /AS /Yes /DA (0 g) >>", common,
                                          x, y, x + 14, y + 14));
                break;
            case Kind::ListBox:
                // /TI 3 makes the option with index 3 the first one shown. The size is fixed at 10
                // here, unlike in the text fields.
                b.object(num, fmt::format("<< /FT /Ch {} /Rect [{} {} {} {}] /Opt [{}] /V (option 7) /TI 3 "
                                          "/DA (/Helv 10 Tf 0 g) >>",
                                          common, x, y, x + 120, y + 200, options));
                break;
        }
        annots[page] += fmt::format("{} 0 R ", num);
        roots += fmt::format("{} 0 R ", num);
    }
    std::string kids;
    for (int p = 0; p < kPages; ++p) {
        // Pages can only be written now, after the loop above has completed their /Annots lists.
        b.object(10 + p, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [{}] >>", annots[p]));
        kids += fmt::format("{} 0 R ", 10 + p);
    }
    // The name Helv used in every text /DA is resolved through /DR to object 3.
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] /NeedAppearances true "
                            "/DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >> >>",
                            roots));
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
    b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    return b.build();
}

struct Fixture {
    dovel_testing::TempDir dir;
    std::string path;
    Document doc;
    std::vector<dovel_forms::Field> fields;
};

Document open_text(const std::string& text) {
    auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end()));
    // The form is generated here, so a failure to open ends the whole run; no benchmark state is
    // at hand to report it to.
    if (!doc) std::abort();
    return std::move(*doc);
}

// Each combination of kind, count and length is built once and kept until the program ends, so
// repeated calls by the library don't generate it again. The pointer keeps a fixture's address
// stable while the map grows. Benchmarks call this before their loop, which leaves the setup
// untimed.
Fixture& fixture(Kind kind, int count = kWidgets, std::size_t chars = 2000) {
    static std::map<std::tuple<int, int, std::size_t>, std::unique_ptr<Fixture>> made;
    auto& f = made[{static_cast<int>(kind), count, chars}];
    if (!f) {
        const std::string text = form_file(kind, count, chars);
        // The braces follow the member order of `Fixture`. `path` and `fields` start empty because
        // they need `dir` and `doc` to exist first.
        f.reset(new Fixture{{}, {}, open_text(text), {}});
        f->fields = dovel_forms::read::enumerate(f->doc).fields;
        f->path = (f->dir / "form.pdf").string();
        // The file on disk is what qpdf and the full comparison read; the drawing benchmarks use
        // the open document.
        dovel_testing::write_file(f->path, text.data(), text.size());
    }
    return *f;
}

// Results are dropped and the fixture is const, so each iteration repeats the same work.
void draw_all(const Fixture& f) {
    for (const auto& field : f.fields)
        for (const auto& w : field.widgets) {
            auto drawn = dovel_forms::appearance::field_appearance_fit(f.doc, field, w, field.values, true);
            benchmark::DoNotOptimize(drawn);
        }
}

void BM_SingleLineText(benchmark::State& state) {
    const Fixture& f = fixture(Kind::SingleLine);
    for (auto _ : state) draw_all(f);
}
BENCHMARK(BM_SingleLineText)->Unit(benchmark::kMillisecond);

void BM_MultiLineText(benchmark::State& state) {
    const Fixture& f = fixture(Kind::MultiLine);
    for (auto _ : state) draw_all(f);
}
BENCHMARK(BM_MultiLineText)->Unit(benchmark::kMillisecond);

void BM_ListBoxes(benchmark::State& state) {
    const Fixture& f = fixture(Kind::ListBox);
    for (auto _ : state) draw_all(f);
}
BENCHMARK(BM_ListBoxes)->Unit(benchmark::kMillisecond);

void BM_CheckBoxes(benchmark::State& state) {
    const Fixture& f = fixture(Kind::CheckBox);
    for (auto _ : state) {
        // A fresh clone for each iteration keeps whatever the calls add to the document from
        // piling up. The cost of cloning is part of the measured time.
        Document doc = f.doc.clone();
        for (const auto& field : f.fields)
            for (const auto& w : field.widgets) {
                auto states = dovel_forms::appearance::check_box_states(doc, w, field.kind, "Yes", field.da);
                benchmark::DoNotOptimize(states);
            }
    }
}
BENCHMARK(BM_CheckBoxes)->Unit(benchmark::kMillisecond);

// One multi-line widget whose value has `chars` characters.
void BM_MultiLineValue(benchmark::State& state) {
    const Fixture& f = fixture(Kind::MultiLine, 1, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) draw_all(f);
}
BENCHMARK(BM_MultiLineValue)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The whole job on the 1,000 text widgets: open, read the form, draw every
// widget, put the appearances in place and save in full, against qpdf
// doing the same with --generate-appearances; best of 3 each.
void BM_TextWidgetsAgainstQpdf(benchmark::State& state) {
    if (!dovel_testing::have_tool("qpdf")) return state.SkipWithError("qpdf not found");
    const Fixture& f = fixture(Kind::SingleLine);
    const std::string out = (f.dir / "qpdf-out.pdf").string();
    // The times start far above any real run so that the first `min` replaces them.
    double ours = 1e9, peer = 1e9, peer_peak = 0, our_peak = 0;
    for (auto _ : state) {
        // Resetting the peak first makes VmHWM below speak for this iteration alone, not for the
        // setup or an earlier one.
        dovel_testing::reset_peak_resident();
        const double before = dovel_testing::status_mib("VmRSS:");
        // The clock starts before the file is read, since qpdf's time also includes reading it.
        const double t0 = cpu_now();
        auto data = dovel_testing::read_file(f.path);
        auto doc = Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*data)));
        const auto fields = dovel_forms::read::enumerate(*doc).fields;
        for (const auto& field : fields)
            for (const auto& w : field.widgets) {
                auto drawn = dovel_forms::appearance::field_appearance_fit(*doc, field, w, field.values, true);
                // The appearance is moved into the document as an object of its own; `drawn` must
                // not be used for it afterwards.
                const auto ref = doc->add(dovel_cos::object::Object(std::move(drawn.appearance)));
                (void)doc->update_dict(w.reference, [&](dovel_cos::object::Dict& d) {
                    // /AP gets a single /N entry that refers to the new object.
                    dovel_cos::object::Dict ap;
                    ap.set("N", dovel_cos::object::Object(dovel_cos::object::ObjRef{ref, 0}));
                    d.set("AP", dovel_cos::object::Object(std::move(ap)));
                });
            }
        auto saved = dovel_cos::writer::write_full(*doc, {});
        benchmark::DoNotOptimize(saved);
        // Time and peak are taken before qpdf starts, so launching the child affects neither.
        ours = std::min(ours, cpu_now() - t0);
        // This is growth over the resident size at the start, while qpdf's figure is the peak of
        // its whole process; the counters are not the same measure.
        our_peak = std::max(our_peak, dovel_testing::status_mib("VmHWM:") - before);
        auto run = dovel_testing::run_measured({"qpdf", "--generate-appearances", f.path, out});
        peer = std::min(peer, run.cpu_seconds);
        peer_peak = std::max(peer_peak, run.peak_mib);
        // This value also includes this process's own cost of running the child. The "ms" counter
        // holds the best time without it.
        state.SetIterationTime(cpu_now() - t0);
    }
    state.counters["ms"] = ours * 1000;
    state.counters["qpdf_ms"] = peer * 1000;
    // Below 1 means less processor time than qpdf.
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["peak_growth_MiB"] = our_peak;
    state.counters["qpdf_peak_MiB"] = peer_peak;
}
// Without `UseManualTime` the time set in the loop would not be reported; the three iterations are
// the "best of 3".
BENCHMARK(BM_TextWidgetsAgainstQpdf)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
