// Running another program as a measured child process, for the benchmarks
// that compare this program with a peer tool run the same way.
#pragma once

#include <string>
#include <vector>

namespace dovel_testing {

// What the kernel counted for one finished child.
struct ChildRun {
    int exit_code = -1;        // -1 when it could not start or did not exit normally
    double cpu_seconds = 0;    // user plus system time
    double peak_mib = 0;       // peak resident memory
    long faults = 0;           // page faults, minor and major
};

// Runs a program (no shell, found on PATH) with its standard output and
// error thrown away, waits for it, and reports its resource use.
ChildRun run_measured(const std::vector<std::string>& argv);

// Our program and a peer on the same input: the least processor time and the
// largest peak memory of each over several runs, the two interleaved so that
// both see the same machine load; the exit codes of the last runs.
struct MeasuredPair {
    ChildRun ours, peer;
    // Our processor time over the peer's (0 when the peer's is 0).
    double ratio() const { return peer.cpu_seconds > 0 ? ours.cpu_seconds / peer.cpu_seconds : 0; }
};
MeasuredPair best_of(const std::vector<std::string>& ours, const std::vector<std::string>& peer, int runs);

// The processor time this process has used so far, user plus system, in
// seconds: the clock of the benchmarks that time work done in-process.
double process_cpu_seconds();

}  // namespace dovel_testing
