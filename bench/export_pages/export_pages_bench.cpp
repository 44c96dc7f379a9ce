// Page export against poppler, each as measured child processes, the median
// of 3 interleaved runs:
// - every long corpus document (large/) exported as PNG at 150 dpi by
//   `dovel-cli run` (doc_open, doc_export_images) on its workers, against
//   `pdftoppm -r 150 -png` of the same pages split by page ranges over as many
//   processes running side by side (goal: wall time at most 1.0 times); our
//   processor time on one worker (the run pinned to two processors, so one is
//   left free) against the same export on the workers (goal: wall time of the
//   workers at most 0.3 times); our peak memory against the 1 GiB bound of
//   the renders in flight plus one parsed document per worker (the peak of
//   opening alone, times the workers);
// - the same documents exported as text (doc_export_text) against
//   `pdftotext` (goal: processor time at most 1.0 times).
//
// Counters: workers, pages; ours_ms, pdftoppm_ms, vs_pdftoppm (wall);
// one_worker_ms, vs_one_worker (wall); ours_cpu_ms, pdftoppm_cpu_ms;
// ours_MiB, bound_MiB, vs_bound; text_ms, pdftotext_ms, vs_pdftotext.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/cpu.h"
#include "testing/child_run.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kRuns = 3;
constexpr double kDpi = 150;
constexpr std::size_t kMaxWorkers = 8;

fs::path work_dir() {
    const auto dir = fs::temp_directory_path() / fmt::format("dovel-export-pages-bench-{}", ::getpid());
    fs::create_directories(dir);
    return dir;
}

// Several programs started side by side: the wall time until the last ends,
// their processor time summed, the largest peak memory.
struct Parallel {
    double wall = 0, cpu = 0, peak_mib = 0;
    bool ok = true;
};

Parallel run_side_by_side(const std::vector<std::vector<std::string>>& commands) {
    Parallel out;
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (const auto& argv : commands) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            execvp(args[0], args.data());
            _exit(127);
        }
        pids.push_back(pid);
    }
    for (const pid_t pid : pids) {
        int status = 0;
        struct rusage usage {};
        if (pid < 0 || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            out.ok = false;
        out.cpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        out.peak_mib = std::max(out.peak_mib, double(usage.ru_maxrss) / 1024.0);
    }
    out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

// The median run (by wall time) of each command set, the sets' runs
// interleaved so that each sees the same machine load.
std::vector<Parallel> medians(const std::vector<std::vector<std::vector<std::string>>>& sets) {
    std::vector<std::vector<Parallel>> runs(sets.size());
    for (int r = 0; r < kRuns; ++r)
        for (std::size_t s = 0; s < sets.size(); ++s) runs[s].push_back(run_side_by_side(sets[s]));
    std::vector<Parallel> out;
    for (auto& r : runs) {
        std::sort(r.begin(), r.end(), [](const Parallel& a, const Parallel& b) { return a.wall < b.wall; });
        Parallel m = r[r.size() / 2];
        for (const auto& x : r) m.ok = m.ok && x.ok;
        out.push_back(m);
    }
    return out;
}

std::vector<std::string> script(const json& steps, const std::string& name) {
    const auto path = work_dir() / (name + ".json");
    std::ofstream(path) << steps.dump();
    return {DOVEL_CLI_PATH, "run", "--script", path.string()};
}

std::size_t page_count(const fs::path& file) {
    const auto info = dovel_testing::run_tool({"pdfinfo", file.string()});
    const auto at = info.out.find("Pages:");
    return at == std::string::npos ? 0 : std::stoul(info.out.substr(at + 6));
}

// The processors this process may use, as a taskset list ("2,3").
std::vector<int> usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) out.push_back(c);
    return out;
}

void BM_PageImages(benchmark::State& state, fs::path file) {
    const std::size_t pages = page_count(file);
    const auto cpus = usable_cpus();
    if (pages == 0 || cpus.size() < 2) return state.SkipWithError("pdfinfo can't read it, or fewer than 2 processors");
    const std::size_t workers = std::min({pages, kMaxWorkers, cpus.size() - 1});
    const fs::path out = work_dir() / file.stem();
    const json open = {{"tool", "doc_open"}, {"args", {{"path", file.string()}}}};
    const auto images = script({open, {{"tool", "doc_export_images"}, {"args", {{"doc", 1}, {"folder", (out / "ours").string()}, {"dpi", kDpi}}}}},
                               file.stem().string() + "-images");
    const auto opening = script(json::array({open}), file.stem().string() + "-open");
    const auto text = script({open, {{"tool", "doc_export_text"}, {"args", {{"doc", 1}, {"path", (out / "t.txt").string()}}}}},
                             file.stem().string() + "-text");
    auto pinned = images;
    pinned.insert(pinned.begin(), {"taskset", "-c", fmt::format("{},{}", cpus[0], cpus[1])});
    std::vector<std::vector<std::string>> poppler;
    fs::create_directories(out / "poppler");
    for (std::size_t w = 0; w < workers; ++w) {
        const std::size_t first = w * pages / workers + 1, last = (w + 1) * pages / workers;
        poppler.push_back({"pdftoppm", "-r", fmt::format("{}", kDpi), "-png", "-f", std::to_string(first), "-l",
                           std::to_string(last), file.string(), (out / "poppler" / "p").string()});
    }
    const std::vector<std::string> pdftotext{"pdftotext", file.string(), (out / "p.txt").string()};
    for (auto _ : state) {
        const auto m = medians({{images}, poppler, {pinned}, {opening}, {text}, {pdftotext}});
        for (const auto& r : m)
            if (!r.ok) state.SkipWithError("a run failed");
        const double bound = 1024 + m[3].peak_mib * double(workers);
        state.counters["workers"] = double(workers);
        state.counters["pages"] = double(pages);
        state.counters["ours_ms"] = m[0].wall * 1000;
        state.counters["pdftoppm_ms"] = m[1].wall * 1000;
        state.counters["vs_pdftoppm"] = m[1].wall > 0 ? m[0].wall / m[1].wall : 0;
        state.counters["ours_cpu_ms"] = m[0].cpu * 1000;
        state.counters["pdftoppm_cpu_ms"] = m[1].cpu * 1000;
        state.counters["one_worker_ms"] = m[2].wall * 1000;
        state.counters["vs_one_worker"] = m[2].wall > 0 ? m[0].wall / m[2].wall : 0;
        state.counters["ours_MiB"] = m[0].peak_mib;
        state.counters["bound_MiB"] = bound;
        state.counters["vs_bound"] = m[0].peak_mib / bound;
        state.counters["text_ms"] = m[4].cpu * 1000;
        state.counters["pdftotext_ms"] = m[5].cpu * 1000;
        state.counters["vs_pdftotext"] = m[5].cpu > 0 ? m[4].cpu / m[5].cpu : 0;
    }
    fs::remove_all(out);
}

int register_all() {
    if (!dovel_testing::have_tool("pdftoppm") || !dovel_testing::have_tool("pdftotext")) return 0;
    for (const auto& file : dovel_testing::corpus_pdfs("large"))
        benchmark::RegisterBenchmark(("BM_PageImages/" + file.stem().string()).c_str(), BM_PageImages, file)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return 0;
}
const int kRegistered = register_all();

}  // namespace

BENCHMARK_MAIN();
