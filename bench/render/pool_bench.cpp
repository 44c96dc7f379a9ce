// Every page of each large file and of the median basic file (by size) at
// 150 dpi through a render pool of seven workers (every page submitted at
// once, results taken in page order) against `mutool draw -r 150` of all
// pages in the same run. Each side runs as a fresh process (ours forked
// from the benchmark before any thread starts), the two alternating
// `kRuns` times so that a change of the machine's load falls on both: the
// medians of wall time, processor time and peak resident memory from
// wait4, with the ratios of the medians to mutool's.
//
// Environment: DOVEL_BENCH_POOL_RUNS (runs of each side, default 5),
// DOVEL_BENCH_POOL_WORKERS (workers of the pool, default 7);
// DOVEL_BENCH_POOL_FILE=<pdf> runs that file once through the pool in this
// process and exits with its code, for profilers.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "render/raster.h"
#include "render/raster/pool.h"
#include "testing/corpus.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dovel_render::raster::RenderConfig;
using dovel_render::raster::RenderedPage;
using dovel_render::raster::RenderRequest;
using dovel_render::raster::pool::RenderPool;

constexpr unsigned kWorkers = 7;
constexpr unsigned kRuns = 5;
constexpr float kScale = 150.0f / 72.0f;

// A positive count from the environment, else `fallback`.
unsigned env_count(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const long n = std::strtol(v, nullptr, 10);
    return n > 0 && n < 1000 ? static_cast<unsigned>(n) : fallback;
}

struct Run {
    double wall = 0, cpu = 0, peak_mib = 0;
    int code = -1;  // the child's exit code; -1 when it did not exit
};

// Exit codes of our child: the count of pages answered with an error,
// capped; above the cap, the run itself failed.
constexpr int kErrorCap = 100;

// Wall time and peak memory of a child that runs `body` and exits with its
// answer (0: success).
template <class F>
Run measured_child(F body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (const int null = open("/dev/null", O_WRONLY); null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        _exit(body());
    }
    Run r;
    if (pid < 0) return r;
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid) return r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
            static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    r.peak_mib = static_cast<double>(use.ru_maxrss) / 1024.0;
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    return r;
}

// All pages through the pool, taken in page order; the count of pages
// answered with an error (capped), or a code above the cap.
int pool_all_pages(const fs::path& file) {
    auto data = dovel_testing::read_file(file);
    if (!data) return kErrorCap + 2;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*data));
    RenderConfig config;
    config.system_fonts = true;
    std::size_t count = 0;
    {
        dovel_render::raster::PageRenderer probe(bytes, config);
        count = probe.page_count();
    }
    if (count == 0) return kErrorCap + 3;
    const unsigned workers = env_count("DOVEL_BENCH_POOL_WORKERS", kWorkers);
    auto pool = RenderPool::with_mode(bytes, workers, config, RenderPool::Mode::Working);
    for (std::size_t p = 0; p < count; ++p) {
        RenderRequest r;
        r.page = p;
        r.scale = kScale;
        if (!pool.submit(r, p)) return kErrorCap + 4;
    }
    // A taken result is used and released at once; pages that arrive ahead
    // of the next one in order are only noted.
    int errors = 0;
    std::set<std::uint64_t> early;
    for (std::uint64_t next = 0; next < count;) {
        if (early.erase(next)) {
            ++next;
            continue;
        }
        auto r = pool.take(600'000ms);
        if (!r) return kErrorCap + 6;
        if (r->error) errors = std::min(errors + 1, kErrorCap);
        early.insert(r->request.page);
    }
    return errors;
}

Run mutool_all_pages(const fs::path& file) {
    return measured_child([&] {
        execlp("mutool", "mutool", "draw", "-q", "-r", "150", "-F", "pam", "-o", "/dev/null", file.c_str(),
               static_cast<char*>(nullptr));
        return 127;
    });
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void PoolAgainstMutool(benchmark::State& state, fs::path file) {
    const unsigned runs = env_count("DOVEL_BENCH_POOL_RUNS", kRuns);
    std::vector<double> wall, cpu, peak, peer_wall, peer_cpu, peer_peak;
    int code = 0, peer_code = 0;
    for (auto _ : state) {
        for (unsigned i = 0; i < runs; ++i) {
            const Run us = measured_child([&] { return pool_all_pages(file); });
            const Run peer = mutool_all_pages(file);
            if (us.code < 0 || us.code > kErrorCap || peer.code < 0) {
                state.SkipWithError("a render failed");
                return;
            }
            code = us.code;
            peer_code = peer.code;
            wall.push_back(us.wall);
            cpu.push_back(us.cpu);
            peak.push_back(us.peak_mib);
            peer_wall.push_back(peer.wall);
            peer_cpu.push_back(peer.cpu);
            peer_peak.push_back(peer.peak_mib);
        }
    }
    state.counters["failed_pages"] = code;
    state.counters["mutool_exit"] = peer_code;
    state.counters["wall_s"] = median_of(wall);
    state.counters["mutool_wall_s"] = median_of(peer_wall);
    state.counters["wall_ratio"] = median_of(wall) / median_of(peer_wall);
    state.counters["cpu_s"] = median_of(cpu);
    state.counters["mutool_cpu_s"] = median_of(peer_cpu);
    state.counters["peak_mib"] = median_of(peak);
    state.counters["mutool_peak_mib"] = median_of(peer_peak);
    state.counters["peak_ratio"] = median_of(peak) / median_of(peer_peak);
    // The goal: at most 1.5 times mutool's peak plus the 32 MiB of results
    // the queue may hold.
    state.counters["peak_goal_mib"] = 1.5 * median_of(peer_peak) + 32;
}

const bool registered = [] {
    if (const char* f = std::getenv("DOVEL_BENCH_POOL_FILE"); f && *f) std::exit(pool_all_pages(f));
    if (!dovel_testing::corpus_available() || !dovel_testing::have_tool("mutool")) return false;
    for (const auto& f : dovel_testing::long_and_median_pdfs())
        benchmark::RegisterBenchmark(("PoolAgainstMutool/" + f.parent_path().filename().string() + "/" +
                                      f.filename().string())
                                         .c_str(),
                                     PoolAgainstMutool, f)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
