// What the comment benchmarks share: a generated file written once to a
// temporary folder, and timing a child process per iteration by the
// processor time the kernel counted for it, with its peak memory as a
// counter.
//
// A child's peak memory as the kernel reports it starts from the memory of
// the process it was forked from (the copied pages count until exec), so a
// child forked from a benchmark that holds hundreds of megabytes of
// generated files would report at least that much, whatever it used. The
// children are therefore started by a small launcher process forked before
// main, while this program is still small; it runs one child per request and
// sends back what the kernel counted for it.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_run.h"
#include "testing/corpus.h"

namespace dovel_bench {

// Processor seconds of the given clock (this thread's or the process's).
inline double processor_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A small case and one ten times larger in turn within each iteration: ten
// runs of the small one beside one of the large, so that a load or clock
// change during the benchmark weighs on both sides alike. `run(big)` does
// one run and gives the seconds its timed part took, or nothing once it has
// reported an error to `state`. "growth" is the mean time of a large run over
// that of a small one; the iteration's time is that of all eleven runs.
template <class Run>
void growth_in_turn(benchmark::State& state, Run&& run) {
    double small = 0, large = 0;
    std::int64_t small_runs = 0, large_runs = 0;
    for (auto _ : state) {
        double spent = 0;
        for (int round = 0; round < 11; ++round) {
            const bool big = round == 5;
            const std::optional<double> took = run(big);
            if (!took) return;
            spent += *took;
            (big ? large : small) += *took;
            ++(big ? large_runs : small_runs);
        }
        state.SetIterationTime(spent);
    }
    state.counters["growth"] = (large / static_cast<double>(large_runs)) / (small / static_cast<double>(small_runs));
}

// The bytes written to `name` in `dir`; the file's path.
inline std::string written(const dovel_testing::TempDir& dir, const std::string& name,
                           const std::vector<std::uint8_t>& bytes) {
    const auto p = dir / name;
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
}

namespace child_launch {

inline bool send_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t w = ::send(fd, p, size, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w, size -= static_cast<std::size_t>(w);
    }
    return true;
}

inline bool receive_all(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t r = ::recv(fd, p, size, 0);
        if (r <= 0) return false;
        p += r, size -= static_cast<std::size_t>(r);
    }
    return true;
}

// What travels back: the figures of dovel_testing::ChildRun.
struct Reply {
    int exit_code;
    double cpu_seconds;
    double peak_mib;
    long faults;
};

// The launcher's side: requests (a count of arguments, then each as a
// length and its bytes) until the benchmark closes its end.
[[noreturn]] inline void serve(int fd) {
    for (;;) {
        std::uint32_t count = 0;
        if (!receive_all(fd, &count, sizeof count)) _exit(0);
        std::vector<std::string> argv(count);
        for (auto& a : argv) {
            std::uint32_t len = 0;
            if (!receive_all(fd, &len, sizeof len)) _exit(0);
            a.resize(len);
            if (len > 0 && !receive_all(fd, a.data(), len)) _exit(0);
        }
        const auto c = dovel_testing::run_measured(argv);
        const Reply r{c.exit_code, c.cpu_seconds, c.peak_mib, c.faults};
        if (!send_all(fd, &r, sizeof r)) _exit(0);
    }
}

// Whether this program was started in one of its own child modes ("--redraw
// FILE" and the like: a first argument of two dashes that is no benchmark
// flag), which start no children of their own.
inline bool started_as_child() {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string program, first;
    if (!std::getline(f, program, '\0') || !std::getline(f, first, '\0')) return false;
    return first.starts_with("--") && !first.starts_with("--benchmark");
}

class Launcher {
public:
    Launcher() {
        if (started_as_child()) return;
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            serve(fds[1]);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            return;
        }
        fd_ = fds[0];
        pid_ = pid;
    }
    ~Launcher() {
        if (fd_ < 0) return;
        ::close(fd_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // The child run through the launcher; none when there is no launcher or
    // it stopped answering.
    std::optional<dovel_testing::ChildRun> run(const std::vector<std::string>& argv) {
        if (fd_ < 0) return std::nullopt;
        const auto count = static_cast<std::uint32_t>(argv.size());
        bool ok = send_all(fd_, &count, sizeof count);
        for (const auto& a : argv) {
            const auto len = static_cast<std::uint32_t>(a.size());
            ok = ok && send_all(fd_, &len, sizeof len) && send_all(fd_, a.data(), a.size());
        }
        Reply r{};
        if (!ok || !receive_all(fd_, &r, sizeof r)) {
            ::close(fd_);
            fd_ = -1;
            return std::nullopt;
        }
        dovel_testing::ChildRun c;
        c.exit_code = r.exit_code;
        c.cpu_seconds = r.cpu_seconds;
        c.peak_mib = r.peak_mib;
        c.faults = r.faults;
        return c;
    }

private:
    int fd_ = -1;
    pid_t pid_ = -1;
};

// Made while the program starts, before any benchmark has grown it.
inline Launcher early;

}  // namespace child_launch

// One child, started from the small launcher when there is one; its peak
// memory is then its own.
inline dovel_testing::ChildRun run_child(const std::vector<std::string>& argv) {
    if (auto c = child_launch::early.run(argv)) return *c;
    return dovel_testing::run_measured(argv);
}

// One measured child per iteration (use with UseManualTime); `items` per
// run. The peak is the median of the runs' own peaks.
inline void measure_children(benchmark::State& state, const std::vector<std::string>& argv, std::int64_t items) {
    std::vector<double> peaks;
    for (auto _ : state) {
        auto c = run_child(argv);
        if (c.exit_code != 0) {
            state.SkipWithError((argv[0] + " failed or is not installed").c_str());
            return;
        }
        peaks.push_back(c.peak_mib);
        state.SetIterationTime(c.cpu_seconds);
    }
    std::sort(peaks.begin(), peaks.end());
    state.counters["peak_MiB"] = peaks.empty() ? 0 : peaks[peaks.size() / 2];
    state.SetItemsProcessed(state.iterations() * items);
}

}  // namespace dovel_bench
