// The MCP server's hot paths: answering tools/list in process, and ping round
// trips through a running `dovel-cli mcp` over pipes, with the server's
// resident memory before and after many requests.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "automation/mcp.h"

// Times the MCP server in two ways: by calling its line handler directly in this process, and by
// exchanging lines with a spawned child over two pipes. The child is driven in lockstep, one
// request written and one response line read before the next, so a request that drew no response
// would block the benchmark. Child memory is sampled from /proc between requests, never while one
// is outstanding.
extern char** environ;

namespace {

void BM_ToolsList(benchmark::State& state) {
    dovel_automation::mcp::McpServer server(state.range(0) != 0);
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto response = server.handle_line(request);
        // The request carries an id and the result is dereferenced unchecked, so it has to be one
        // that gets a response.
        bytes = response->size();
        benchmark::DoNotOptimize(response);
    }
    state.counters["response_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ToolsList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A running `dovel-cli mcp` with its standard input and output as pipes.
class Server {
  public:
    Server() {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The child must not keep the write end of its own input: with that copy open, closing to_
        // in the destructor would never give it end of file.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(DOVEL_CLI_PATH), const_cast<char*>("mcp"), nullptr};
        if (posix_spawn(&pid_, DOVEL_CLI_PATH, &actions, nullptr, argv, environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Server() {
        ::close(to_);
        // Closing to_ first ends the child's input; the wait relies on the child exiting then, and
        // reaps it.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(from_);
    }

    // Sends one line and reads one response line.
    std::string round_trip(const std::string& line) {
        if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::abort();
        std::string response;
        for (;;) {
            // Buffered bytes are searched before reading, since one read may bring more than a
            // line: from "A\nB" this returns "A" and keeps "B" for the next call.
            const auto lf = pending_.find('\n');
            if (lf != std::string::npos) {
                response = pending_.substr(0, lf);
                pending_.erase(0, lf + 1);
                return response;
            }
            char buf[4096];
            const ssize_t n = ::read(from_, buf, sizeof buf);
            // Zero means the child closed its output, negative a failed read; no full line can
            // follow either.
            if (n <= 0) std::abort();
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Resident memory of the server in KiB.
    double rss_kib() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            // The text after the six-character label is blanks, a number and a unit; stod skips
            // the blanks and stops at the unit.
            if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
        }
        return 0;
    }

  private:
    pid_t pid_ = 0;
    int to_ = -1, from_ = -1;
    std::string pending_;
};

void BM_PingRoundTrip(benchmark::State& state) {
    Server server;
    const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
    // An untimed exchange first, so process startup stays out of the measurement.
    server.round_trip(ping);
    for (auto _ : state) benchmark::DoNotOptimize(server.round_trip(ping));
}
BENCHMARK(BM_PingRoundTrip)->Iterations(10000)->Unit(benchmark::kMicrosecond);

// Resident memory after 1,000 and after 100,000 mixed requests (pings, tool
// calls, listings and errors): it stays flat.
void BM_MemoryOverManyRequests(benchmark::State& state) {
    const std::string requests[] = {
        "{\"id\":1,\"method\":\"ping\"}\n",
        "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"doc_list\"}}\n",
        "{\"id\":3,\"method\":\"tools/"
        "call\",\"params\":{\"name\":\"doc_open\",\"arguments\":{\"path\":\"x\"}}}\n",
        "{\"id\":4,\"method\":\"resources/list\"}\n",
        "{bad json\n",
    };
    for (auto _ : state) {
        Server server;
        for (int i = 0; i < 1000; ++i) server.round_trip(requests[i % 5]);
        const double early = server.rss_kib();
        // Continues on the same child with 99,000 more requests, so the difference covers only
        // growth after the first 1,000 (200 of each kind).
        for (int i = 1000; i < 100000; ++i) server.round_trip(requests[i % 5]);
        const double late = server.rss_kib();
        state.counters["rss_after_1k_KiB"] = early;
        state.counters["rss_after_100k_KiB"] = late;
        state.counters["growth_KiB"] = late - early;
    }
}
BENCHMARK(BM_MemoryOverManyRequests)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
