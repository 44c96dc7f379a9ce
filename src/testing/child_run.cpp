/*
 * Measures programs by forking, executing and waiting for one child at a time, taking the figures
 * from the usage record the kernel returns with that child's exit. best_of repeats this for two
 * commands and folds the results together. process_cpu_seconds stands apart: it reads this
 * process's own clock, which leaves out the children.
 */
#include "testing/child_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <utility>

namespace dovel_testing {

ChildRun run_measured(const std::vector<std::string>& argv) {
    ChildRun run;
    if (argv.empty()) return run;
    std::vector<char*> args;
    // The pointers borrow the strings in argv, and execvp does not modify them.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp(args[0], args.data());
        // Reached only if execvp fails, which the parent then sees as exit code 127. _exit skips
        // the exit handlers and stdio buffers copied from the parent, so pending output is not
        // written twice.
        _exit(127);
    }
    if (pid < 0) return run;
    struct rusage usage {};
    int status = 0;
    if (wait4(pid, &status, 0, &usage) < 0) return run;
    // A child ended by a signal has no exit status and reports -1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB.
    run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.faults = usage.ru_minflt + usage.ru_majflt;
    return run;
}

MeasuredPair best_of(const std::vector<std::string>& ours, const std::vector<std::string>& peer, int runs) {
    MeasuredPair best;
    // Starts above any real time so that the first run replaces it; a start of 0 would win every
    // min.
    best.ours.cpu_seconds = best.peer.cpu_seconds = 1e300;
    for (int i = 0; i < runs; ++i) {
        for (auto [who, argv] : {std::pair{&best.ours, &ours}, std::pair{&best.peer, &peer}}) {
            const ChildRun c = run_measured(*argv);
            who->cpu_seconds = std::min(who->cpu_seconds, c.cpu_seconds);
            who->peak_mib = std::max(who->peak_mib, c.peak_mib);
            who->faults = c.faults;
            who->exit_code = c.exit_code;
        }
    }
    return best;
}

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace dovel_testing
