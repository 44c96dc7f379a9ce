// Bench-only: medians and clock times; running a peer program (or one of ours in its own process)
// with its outputs thrown away, timed by the clock and by processor time,
// with its peak resident memory; and the print-ready PDF the imposition
// writes of a file (Fit on US Letter).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cos/document/document.h"
#include "model/document_source.h"
#include "print/imposition.h"
#include "testing/corpus.h"

extern char** environ;

namespace bench_processes {

namespace fs = std::filesystem;

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// How long `f` takes by the clock, in seconds.
template <class F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Run {
    double seconds = 0;      // by the clock
    double cpu_seconds = 0;  // user and system, the program's and time's
    long peak_kib = 0;
    bool ok = false;
};

// Runs a program with its outputs thrown away. The peak resident memory is
// measured by /usr/bin/time around it: the kernel carries a process's peak
// across exec, and a child spawned from this (larger) process would start
// from this process's peak.
inline Run program(std::vector<std::string> argv, const fs::path& peak_file) {
    std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", peak_file.string()};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    Run r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return r;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        // qpdf answers 3 when it succeeded with warnings.
        r.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);
        auto peak = dovel_testing::read_file(peak_file);
        const std::string text = peak ? std::string(peak->begin(), peak->end()) : "";
        // With a non-zero exit, time writes a line about it first.
        const auto last = text.find_last_of("0123456789");
        if (last != std::string::npos) {
            const auto first = text.find_last_not_of("0123456789", last);
            r.peak_kib = std::stol(text.substr(first == std::string::npos ? 0 : first + 1, last - first));
        }
    }
    return r;
}

// The best of 3 runs of each side, interleaved so that both see the same load.
inline std::pair<Run, Run> best_of_3(const std::vector<std::string>& ours, const std::vector<std::string>& peer,
                              const fs::path& peak_file) {
    std::pair<Run, Run> best;
    for (int k = 0; k < 3; ++k) {
        for (int side = 0; side < 2; ++side) {
            Run r = program(side == 0 ? ours : peer, peak_file);
            Run& b = side == 0 ? best.first : best.second;
            if (!r.ok) {
                b = r;
                return best;
            }
            if (!b.ok || r.seconds < b.seconds) b.seconds = r.seconds;
            if (!b.ok || r.cpu_seconds < b.cpu_seconds) b.cpu_seconds = r.cpu_seconds;
            b.peak_kib = std::max(b.peak_kib, r.peak_kib);
            b.ok = true;
        }
    }
    return best;
}

inline std::optional<fs::path> print_ready(const fs::path& in, const fs::path& out) {
    auto bytes = dovel_testing::read_file(in);
    if (!bytes) return std::nullopt;
    auto doc = dovel_cos::document::Document::open(std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)));
    if (!doc) return std::nullopt;
    dovel_print::settings::Settings s;
    s.paper_width = 612;
    s.paper_height = 792;
    for (std::size_t k = 0; k < dovel_model::pages(*doc).size(); ++k) s.pages.push_back(k);
    auto printed = dovel_print::imposition::impose(*doc, s);
    if (!printed || !dovel_testing::write_file(out, printed->data(), printed->size())) return std::nullopt;
    return out;
}

// The print-ready PDFs of the long files of the "large" category, written
// into `dir`: each source file with the print-ready file's path and bytes.
struct LargePrintReady {
    fs::path source, path;
    std::vector<std::uint8_t> bytes;
};
inline std::vector<LargePrintReady> large_print_ready(const fs::path& dir) {
    std::vector<LargePrintReady> out;
    int n = 0;
    for (const auto& f : dovel_testing::long_and_median_pdfs()) {
        if (f.parent_path().filename() != "large") continue;
        auto ready = print_ready(f, dir / ("ready" + std::to_string(n++) + ".pdf"));
        if (!ready) continue;
        auto bytes = dovel_testing::read_file(*ready);
        if (bytes) out.push_back({f, *ready, std::move(*bytes)});
    }
    return out;
}

}  // namespace bench_processes
