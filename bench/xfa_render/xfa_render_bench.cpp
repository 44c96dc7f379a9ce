// Opening a generated dynamic XFA form (the layout into pages and fields
// included) through `doc_open`, against a full `doc_save` of the laid-out
// document to a new file, in the same run: 200 pages at most 3x the save's
// processor time, 400 pages within 2.4x the 200-page open. Peak memory of
// the open, each in its own process (this program with a mode), at most 3x
// that of opening the saved laid-out file. Times are medians of 5 runs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "automation/automation.h"
#include "testing/child_run.h"
#include "testing/corpus.h"
#include "xfa/form_testing.h"

namespace {

using nlohmann::json;

// Rows of the generated form per section, a section about a page.
constexpr std::size_t kRowsPerSection = 20;
constexpr int kRuns = 5;

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

double cpu_now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string write_form(const dovel_testing::TempDir& dir, std::size_t pages) {
    const std::string path = (dir / fmt::format("form{}.pdf", pages)).string();
    std::ofstream(path, std::ios::binary) << dovel_xfa::form_testing::dynamic_form_pdf({.rows = kRowsPerSection, .sections = pages});
    return path;
}

// One open of the file; its page count (0 on failure).
std::uint64_t open_once(const std::string& path) {
    dovel_automation::Automation a;
    if (!a.call("doc_open", {{"path", path}}) || a.session().documents().empty()) return 0;
    return a.session().documents().front().info().page_count();
}

void BM_OpenAgainstSave(benchmark::State& state) {
    dovel_testing::TempDir dir;
    const std::string small = write_form(dir, 200), large = write_form(dir, 400);
    const std::string saved = (dir / "saved.pdf").string();
    std::vector<double> open_small, open_large, save;
    std::uint64_t pages_small = 0, pages_large = 0;
    dovel_testing::MeasuredPair peak;
    for (auto _ : state) {
        // Peaks first, while this process is small: a child's peak counts
        // the parent's resident memory it starts from.
        const auto made = dovel_testing::run_measured({self_path(), "--save", small, saved});
        if (made.exit_code != 0) {
            state.SkipWithError("the form did not save");
            return;
        }
        peak = dovel_testing::best_of({self_path(), "--open", small}, {self_path(), "--open", saved}, 3);
        for (int i = 0; i < kRuns; ++i) {
            double t = cpu_now();
            pages_small = open_once(small);
            open_small.push_back(cpu_now() - t);
            t = cpu_now();
            pages_large = open_once(large);
            open_large.push_back(cpu_now() - t);
        }
        dovel_automation::Automation a;
        if (!a.call("doc_open", {{"path", small}})) {
            state.SkipWithError("the form did not open");
            return;
        }
        for (int i = 0; i < kRuns; ++i) {
            const double t = cpu_now();
            auto out = a.call("doc_save", {{"doc", 1}, {"path", saved}, {"full", true}});
            save.push_back(cpu_now() - t);
            if (!out) {
                state.SkipWithError(out.error().message().c_str());
                return;
            }
        }
    }
    if (pages_small == 0 || pages_large == 0 || peak.ours.exit_code != 0 || peak.peer.exit_code != 0)
        state.SkipWithError("an open failed");
    const double os = median(open_small), ol = median(open_large), sv = median(save);
    state.counters["pages_small"] = static_cast<double>(pages_small);
    state.counters["pages_large"] = static_cast<double>(pages_large);
    state.counters["ms_open_small"] = os * 1000;
    state.counters["ms_open_large"] = ol * 1000;
    state.counters["ms_save_small"] = sv * 1000;
    state.counters["open_to_save"] = sv > 0 ? os / sv : 0;
    state.counters["large_to_small"] = os > 0 ? ol / os : 0;
    state.counters["peak_MB_open"] = peak.ours.peak_mib;
    state.counters["peak_MB_open_saved"] = peak.peer.peak_mib;
    state.counters["peak_ratio"] = peak.peer.peak_mib > 0 ? peak.ours.peak_mib / peak.peer.peak_mib : 0;
}
BENCHMARK(BM_OpenAgainstSave)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Opens the form and saves it in full to the path.
int save_once(const std::string& path, const std::string& out) {
    dovel_automation::Automation a;
    if (!a.call("doc_open", {{"path", path}})) return 3;
    return a.call("doc_save", {{"doc", 1}, {"path", out}, {"full", true}}) ? 0 : 4;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--open") return open_once(argv[2]) > 0 ? 0 : 3;
    if (argc == 4 && std::string(argv[1]) == "--save") return save_once(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
