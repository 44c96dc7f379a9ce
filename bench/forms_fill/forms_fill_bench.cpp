// Filling a generated form of text fields (DA size 0) on 10 pages with
// form_fill in one call, against a full doc_save of the same document in
// the same run (best of 3 each; the goal: fill at most 2× the save), 10,000
// fields against 1,000 (within 12×), and one recalculation pass of 1,000
// AFSimple_Calculate fields over 10,000 inputs against ten times as many
// (within 12×: the pass reads values through one name index), and the peak
// memory of a process that opens, fills and saves against one that only
// opens and saves (at most 1.5×).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string_view>
#include <memory>
#include <string>

#include "automation/automation.h"
#include "cos/document/document.h"
#include "forms/values.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace {

constexpr int kPages = 10;
constexpr int kInputsPerCalculation = 10;

double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string rect(int i) {
    const int slot = i / kPages;
    return fmt::format("/Rect [{} {} {} {}]", 40 + slot % 5 * 110, 760 - slot / 5 % 70 * 10, 140 + slot % 5 * 110,
                       768 - slot / 5 % 70 * 10);
}

// `fields` text fields spread over the pages.
std::string text_form(int fields) {
    dovel_testing::PdfBuilder b;
    std::vector<std::string> annots(kPages);
    std::string roots;
    for (int i = 0; i < fields; ++i) {
        const std::uint32_t num = 1000 + static_cast<std::uint32_t>(i);
        b.object(num, fmt::format("<< /FT /Tx /Subtype /Widget /P {} 0 R {} /T (f{}) /DA (/Helv 0 Tf 0 g) >>",
                                  10 + i % kPages, rect(i), i));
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

// `calculations` fields each summing the ten inputs below its own parent.
std::string calc_form(int calculations) {
    dovel_testing::PdfBuilder b;
    std::string roots;
    std::uint32_t next = 1000;
    for (int c = 0; c < calculations; ++c) {
        const std::uint32_t parent = next++;
        std::string kids;
        for (int k = 0; k < kInputsPerCalculation; ++k) {
            const std::uint32_t n = next++;
            b.object(n, fmt::format("<< /Parent {} 0 R /T (i{}) /V ({}) >>", parent, k, k + c));
            kids += fmt::format("{} 0 R ", n);
        }
        b.object(parent, fmt::format("<< /FT /Tx /T (g{}) /Kids [{}] >>", c, kids));
        const std::uint32_t total = next++;
        b.object(total, fmt::format("<< /FT /Tx /T (t{}) /AA << /C << /S /JavaScript /JS "
                                    "(AFSimple_Calculate\\(\"SUM\", \"g{}\"\\);) >> >> >>",
                                    c, c));
        roots += fmt::format("{} 0 R {} 0 R ", parent, total);
    }
    b.object(1, fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] >> >>", roots));
    b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    return b.build();
}

struct Opened {
    dovel_testing::TempDir dir;
    std::string path;
};

const Opened& file_of(const std::string& key, const std::string& text) {
    static std::map<std::string, std::unique_ptr<Opened>> made;
    auto& f = made[key];
    if (!f) {
        f = std::make_unique<Opened>();
        f->path = (f->dir / "form.pdf").string();
        dovel_testing::write_file(f->path, text.data(), text.size());
    }
    return *f;
}

nlohmann::json values_for(int fields) {
    nlohmann::json values = nlohmann::json::object();
    for (int i = 0; i < fields; ++i) values[fmt::format("f{}", i)] = fmt::format("value {}", i);
    return values;
}

// Best of three: one fill of every field, and one full save, each on a
// freshly opened document.
void fill_and_save(int fields, double& fill, double& save) {
    const Opened& f = file_of(fmt::format("text{}", fields), text_form(fields));
    const auto values = values_for(fields);
    fill = save = 1e9;
    for (int round = 0; round < 3; ++round) {
        dovel_automation::Automation a;
        auto opened = a.call("doc_open", {{"path", f.path}});
        if (!opened) std::abort();
        const double t0 = cpu_now();
        auto filled = a.call("form_fill", {{"doc", 1}, {"values", values}});
        const double t1 = cpu_now();
        if (!filled) std::abort();
        fill = std::min(fill, t1 - t0);
        dovel_automation::Automation b;
        if (!b.call("doc_open", {{"path", f.path}})) std::abort();
        const std::string out = (f.dir / "saved.pdf").string();
        const double t2 = cpu_now();
        auto saved = b.call("doc_save", {{"doc", 1}, {"path", out}, {"full", true}});
        const double t3 = cpu_now();
        if (!saved) std::abort();
        save = std::min(save, t3 - t2);
    }
}

void BM_FormFillVsDocSave(benchmark::State& state) {
    const int fields = static_cast<int>(state.range(0));
    double fill = 0, save = 0;
    for (auto _ : state) fill_and_save(fields, fill, save);
    state.counters["fill_ms"] = fill * 1000;
    state.counters["save_ms"] = save * 1000;
    state.counters["fill_per_save"] = fill / save;
}
BENCHMARK(BM_FormFillVsDocSave)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FormFillGrowth(benchmark::State& state) {
    double small = 0, large = 0, save = 0;
    for (auto _ : state) {
        fill_and_save(1000, small, save);
        fill_and_save(10000, large, save);
    }
    state.counters["ms_1000"] = small * 1000;
    state.counters["ms_10000"] = large * 1000;
    state.counters["ratio"] = large / small;
}
BENCHMARK(BM_FormFillGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

double recalc_best(int calculations) {
    const std::string text = calc_form(calculations);
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    auto base = dovel_cos::document::Document::open(bytes);
    if (!base) std::abort();
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto doc = base->clone();
        dovel_forms::values::RefSet touched;
        dovel_forms::scripting::NoScripts none;
        const double t0 = cpu_now();
        auto n = dovel_forms::values::recalculate_values(doc, none, &touched);
        best = std::min(best, cpu_now() - t0);
        if (!n || *n != static_cast<std::uint64_t>(calculations)) std::abort();
    }
    return best;
}

void BM_RecalculationGrowth(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        small = recalc_best(1000);
        large = recalc_best(10000);
    }
    state.counters["ms_1000_over_10000"] = small * 1000;
    state.counters["ms_10000_over_100000"] = large * 1000;
    state.counters["ratio"] = large / small;
}
BENCHMARK(BM_RecalculationGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

// The high-water mark of this process's resident size in KiB (VmHWM: it
// starts afresh at exec, unlike the rusage maximum, which keeps what the
// spawning process held).
long resident_peak_kib() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// The child's part of a peak-memory run: open the form, fill every field
// when asked, save in full, and write the peak to `path`.peak; nonzero on
// any failure.
int peak_child(std::string_view mode, const std::string& path, int fields) {
    {
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", path}})) return 2;
        if (mode == "fill" && !a.call("form_fill", {{"doc", 1}, {"values", values_for(fields)}})) return 3;
        if (!a.call("doc_save", {{"doc", 1}, {"path", path + ".saved.pdf"}, {"full", true}})) return 4;
    }
    std::FILE* out = std::fopen((path + ".peak").c_str(), "w");
    if (!out) return 5;
    std::fprintf(out, "%ld\n", resident_peak_kib());
    return std::fclose(out) == 0 ? 0 : 5;
}

// The peak resident size (KiB) of a fresh process of this program running
// `peak_child`: the smallest of three runs.
long peak_kib(const char* mode, const std::string& path, int fields) {
    long best = -1;
    for (int round = 0; round < 3; ++round) {
        const std::string count = std::to_string(fields);
        char flag[] = "--peak-child";
        std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), flag, const_cast<char*>(mode),
                                   const_cast<char*>(path.c_str()), const_cast<char*>(count.c_str()), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) std::abort();
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
        long kib = -1;
        std::FILE* in = std::fopen((path + ".peak").c_str(), "r");
        if (!in || std::fscanf(in, "%ld", &kib) != 1 || kib <= 0) std::abort();
        std::fclose(in);
        if (best < 0 || kib < best) best = kib;
    }
    return best;
}

void BM_PeakMemoryFillVsSave(benchmark::State& state) {
    const int fields = static_cast<int>(state.range(0));
    const Opened& f = file_of(fmt::format("text{}", fields), text_form(fields));
    long fill = 0, save = 0;
    for (auto _ : state) {
        fill = peak_kib("fill", f.path, fields);
        save = peak_kib("save", f.path, fields);
    }
    state.counters["fill_peak_kib"] = static_cast<double>(fill);
    state.counters["save_peak_kib"] = static_cast<double>(save);
    state.counters["fill_per_save"] = static_cast<double>(fill) / static_cast<double>(save);
}
BENCHMARK(BM_PeakMemoryFillVsSave)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--peak-child") return peak_child(argv[2], argv[3], std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
