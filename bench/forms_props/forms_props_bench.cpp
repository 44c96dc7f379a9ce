// Field properties on a generated form of 10,000 text fields on 10 pages:
// form_set_props with "fields" of 1,000 names (font size and a border
// colour) against form_fill of 1,000 values on the same form in the same
// run (both redraw what they change; the goal: at most 2× the fill), and a
// rename of a field that 1,000 calculations read against one that 10,000
// read (a form of 10,001 fields) (the goal: within 12×). Best of 3, processor time, each call on a
// freshly opened document.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "automation/automation.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

constexpr int kPages = 10;
constexpr int kFields = 10000;

double props_cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string props_rect(int i) {
    const int slot = i / kPages;
    return fmt::format("/Rect [{} {} {} {}]", 40 + slot % 5 * 110, 760 - slot / 5 % 70 * 10, 140 + slot % 5 * 110,
                       768 - slot / 5 % 70 * 10);
}

// `fields` text fields; the first `readers` of them after field 0 each
// calculate the sum of f0 and themselves.
std::string props_form(int fields, int readers) {
    dovel_testing::PdfBuilder b;
    std::vector<std::string> annots(kPages);
    std::string roots;
    for (int i = 0; i < fields; ++i) {
        const std::uint32_t num = 1000 + static_cast<std::uint32_t>(i);
        const std::string aa =
            i >= 1 && i <= readers
                ? fmt::format("/AA << /C << /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", new Array "
                              "\\(\"f0\", \"f{}\"\\)\\);) >> >> ",
                              i)
                : "";
        b.object(num, fmt::format("<< /FT /Tx /Subtype /Widget /P {} 0 R {} /T (f{}) /DA (/Helv 0 Tf 0 g) {}>>",
                                  10 + i % kPages, props_rect(i), i, aa));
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

struct PropsFile {
    dovel_testing::TempDir dir;
    std::string path;
};

const PropsFile& props_file(int readers, int fields = kFields) {
    static std::map<std::pair<int, int>, std::unique_ptr<PropsFile>> made;
    auto& f = made[{readers, fields}];
    if (!f) {
        f = std::make_unique<PropsFile>();
        f->path = (f->dir / "form.pdf").string();
        const std::string text = props_form(fields, readers);
        dovel_testing::write_file(f->path, text.data(), text.size());
    }
    return *f;
}

// Best of three calls of `tool`, each on a freshly opened copy.
double best_of_three(const PropsFile& f, std::string_view tool, const nlohmann::json& args) {
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", f.path}})) std::abort();
        nlohmann::json call = args;
        call["doc"] = 1;
        const double t0 = props_cpu_now();
        auto r = a.call(tool, call);
        const double t1 = props_cpu_now();
        if (!r) {
            fmt::print(stderr, "{}: {}\n", tool, r.error().message());
            std::abort();
        }
        best = std::min(best, t1 - t0);
    }
    return best;
}

void BM_SetPropsAgainstFill(benchmark::State& state) {
    const PropsFile& f = props_file(0);
    nlohmann::json names = nlohmann::json::array();
    nlohmann::json values = nlohmann::json::object();
    for (int i = 0; i < 1000; ++i) {
        names.push_back(fmt::format("f{}", i * 10));
        values[fmt::format("f{}", i * 10)] = fmt::format("value {}", i);
    }
    double props = 0, fill = 0;
    for (auto _ : state) {
        props = best_of_three(f, "form_set_props",
                              {{"fields", names}, {"font_size", 10}, {"appearance", {{"border", "#ff0000"}}}});
        fill = best_of_three(f, "form_fill", {{"values", values}});
        state.SetIterationTime(props);
    }
    state.counters["set_props_s"] = props;
    state.counters["fill_s"] = fill;
    state.counters["ratio"] = props / fill;
}
BENCHMARK(BM_SetPropsAgainstFill)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RenameReadByCalculations(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        small = best_of_three(props_file(1000), "form_set_props", {{"field", "f0"}, {"name", "g0"}});
        large = best_of_three(props_file(kFields, kFields + 1), "form_set_props", {{"field", "f0"}, {"name", "g0"}});
        state.SetIterationTime(large);
    }
    state.counters["readers_1000_s"] = small;
    state.counters["readers_10000_s"] = large;
    state.counters["ratio"] = large / small;
}
BENCHMARK(BM_RenameReadByCalculations)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
