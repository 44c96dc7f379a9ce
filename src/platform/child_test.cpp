/*
 * Runs real `/bin/sh` children through `spawn`, `run` and `spawn_confined` and checks their
 * output, wait status and what they leave running. Where a test is about leftovers, the script
 * starts a background `sleep` and writes its pid to a file in a scratch folder, since that process
 * isn't a child of the test and can't be waited for. The pid is checked while the helper lives,
 * then the child ends or is killed, and the helper must end too. Some tests change this process's
 * own environment, which a child inherits unless it is given another.
 */
#include "platform/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/scratch.h"

namespace child_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A scratch folder that lives as long as the object. `path` stays empty when the folder can't be
// made.
struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "dovel-child-XXXXXX").string();
        // `mkdtemp` writes the final name over the X's in place, so `pattern` is the folder's name
        // only after it succeeds.
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Reads from offset 0 with `pread`: the child wrote through the same open file description, so its
// offset is already past the text and a plain `read` would find nothing. Takes at most 4096 bytes;
// an error gives an empty string.
std::string contents(int fd) {
    std::string out(4096, '\0');
    const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Polls up to 500 times, 10 ms apart, so for about 5 s. Gives -1 when `poll` fails and -2 when the
// child is still running, neither of which an ended child's exit code can be.
int wait_for(dovel_platform::child::Child& c) {
    for (int i = 0; i < 500; ++i) {
        auto s = c.poll();
        if (!s) return -1;
        if (*s) return dovel_platform::child::exit_code(**s);
        std::this_thread::sleep_for(10ms);
    }
    return -2;
}

using dovel_testing::written_pid;

TEST(ChildSession, LeadsASessionWithNullStreamsAndLeavesNothingRunning) {
    Folder dir;
    namespace child = dovel_platform::child;
    const child::SpawnOptions options{.new_session = true, .null_streams = true};
    // Ending by itself: what it started in the background is killed with it;
    // its standard input reads as empty, its output goes nowhere.
    {
        const auto pid_file = dir.path / "left";
        // On the null device `read line` meets the end of input and fails, so `exit 9` is skipped
        // and the script reaches `exit 3`.
        const std::string script = "sleep 60 & echo $! > '" + pid_file.string() +
                                   "'; read line && exit 9; echo lost; echo lost >&2; exit 3";
        auto c = child::spawn({"/bin/sh", "-c", script}, options);
        ASSERT_TRUE(c) << c.error().message();
        EXPECT_EQ(c->read_output(), "");
        const pid_t helper = written_pid(pid_file);
        ASSERT_GT(helper, 0);
        EXPECT_EQ(::getsid(helper), ::getpgid(helper));  // the child leads a session of its own
        EXPECT_NE(::getsid(helper), ::getsid(0));
        // The shell exits without ending its `sleep`; the `poll` that sees the exit kills the
        // group before it reaps the shell.
        EXPECT_EQ(wait_for(*c), 3);
        EXPECT_TRUE(dovel_testing::process_ends(helper));
    }
    // Killed while it runs: the whole group ends.
    {
        const auto pid_file = dir.path / "killed";
        auto c = child::spawn({"/bin/sh", "-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; sleep 60"},
                              options);
        ASSERT_TRUE(c) << c.error().message();
        // Once the pid is known the helper has started, so the kill below has more than the shell
        // to reach.
        const pid_t helper = written_pid(pid_file);
        ASSERT_GT(helper, 0);
        auto running = c->poll();
        ASSERT_TRUE(running);
        EXPECT_FALSE(running->has_value());
        c->kill_and_reap();
        EXPECT_TRUE(dovel_testing::process_ends(helper));
        EXPECT_FALSE(c->poll().has_value());  // reaped: nothing left to ask
    }
    // Waiting ends when the child ends, or at the limit while it runs.
    {
        auto quick = child::spawn({"/bin/sh", "-c", "sleep 0.2; exit 5"}, options);
        ASSERT_TRUE(quick);
        const auto start = std::chrono::steady_clock::now();
        quick->wait_at_most(10s);
        // Tells waking at the child's end (0.2 s) from sleeping through the whole 10 s limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        auto ended = quick->poll();
        ASSERT_TRUE(ended && ended->has_value());
        EXPECT_EQ(child::exit_code(**ended), 5);
        quick->wait_at_most(10s);  // reaped: returns at once
        // `exec` makes the `sleep` the child itself. It is still running at the end of the block,
        // where the destructor kills and reaps it.
        auto slow = child::spawn({"/bin/sh", "-c", "exec sleep 60"}, options);
        ASSERT_TRUE(slow);
        const auto slow_start = std::chrono::steady_clock::now();
        slow->wait_at_most(100ms);
        EXPECT_GE(std::chrono::steady_clock::now() - slow_start, 100ms);
        auto running = slow->poll();
        ASSERT_TRUE(running);
        EXPECT_FALSE(running->has_value());
    }
    // A program that can't be started.
    auto missing = child::spawn({(dir.path / "nothing").string()}, options);
    // A failed `execve` comes back as the error of `spawn` itself, not as a child that exits with
    // 127.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ENOENT);
}

TEST(ChildConfined, OnlyTheGivenEnvironmentFolderAndStreams) {
    Folder dir;
    ASSERT_FALSE(dir.path.empty());
    // Opened for reading too, so that the test can read the text back through the same descriptor.
    const int out = ::open((dir.path / "out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int err = ::open((dir.path / "err").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    ::setenv("DOVEL_CHILD_TEST_SECRET", "x", 1);
    dovel_platform::child::Confined how;
    // `cat` ends at once because standard input is the null device. The second pair of brackets
    // must stay empty though this process has the variable set.
    how.argv = {"/bin/sh", "-c", "echo \"[$ONLY][$DOVEL_CHILD_TEST_SECRET]\"; pwd; cat; echo oops >&2; exit 4"};
    how.environment = {"ONLY=1"};
    how.working_folder = dir.path;
    how.output = out;
    how.error = err;
    auto c = dovel_platform::child::spawn_confined(how);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(wait_for(*c), 4);
    EXPECT_EQ(contents(out), "[1][]\n" + dir.path.string() + "\n");
    EXPECT_EQ(contents(err), "oops\n");
    ::unsetenv("DOVEL_CHILD_TEST_SECRET");
    ::close(out);
    ::close(err);

    how.argv = {(dir.path / "missing").string()};
    EXPECT_FALSE(dovel_platform::child::spawn_confined(how));
    // Without a program path the call is refused with EINVAL before a process is started.
    how.argv.clear();
    EXPECT_FALSE(dovel_platform::child::spawn_confined(how));
}

TEST(ChildConfined, KillingEndsTheWholeGroup) {
    Folder dir;
    const auto pid_file = dir.path / "helper";
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    dovel_platform::child::Confined how;
    how.argv = {"/bin/sh", "-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; sleep 60"};
    how.output = null_fd;
    how.error = null_fd;
    auto c = dovel_platform::child::spawn_confined(how);
    ASSERT_TRUE(c) << c.error().message();
    const pid_t helper = written_pid(pid_file);
    ASSERT_GT(helper, 0);
    EXPECT_NE(::getpgid(helper), ::getpgid(0));  // the child leads a group of its own
    c->kill_and_reap();
    EXPECT_TRUE(dovel_testing::process_ends(helper));
    ::close(null_fd);
}

TEST(ChildRun, JoinsErrorSetsTheLocaleAndKeepsTheExitStatus) {
    using dovel_platform::child::SpawnOptions;
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    const std::vector<std::string> argv{"/bin/sh", "-c", "echo \"out $LC_ALL\"; echo err >&2; exit 3"};
    auto plain = dovel_platform::child::run(argv, SpawnOptions{}, 10s);
    ASSERT_TRUE(plain) << plain.error().message();
    // "err" is missing because standard error goes to the null device unless it is joined.
    EXPECT_EQ(plain->output, "out de_DE.UTF-8\n");
    ASSERT_TRUE(plain->status);
    EXPECT_EQ(dovel_platform::child::exit_code(*plain->status), 3);

    auto joined = dovel_platform::child::run(argv, SpawnOptions{.join_error = true, .c_locale = true}, 10s);
    ::unsetenv("LC_ALL");
    ASSERT_TRUE(joined) << joined.error().message();
    EXPECT_EQ(joined->output, "out C\nerr\n");

    EXPECT_FALSE(dovel_platform::child::run({"/nonexistent/program"}, SpawnOptions{}, 1s));
}

TEST(ChildRun, KilledAtTheLimitAndOutputCapped) {
    using dovel_platform::child::SpawnOptions;
    // A helper that keeps the pipe open after its parent is gone.
    const auto start = std::chrono::steady_clock::now();
    // The background `sleep` holds the pipe's write end, so the output would not end for 30 s.
    // `run` gives up after 300 ms and drops "begun"; the group of its own lets the kill reach both
    // sleeps.
    auto slow = dovel_platform::child::run({"/bin/sh", "-c", "echo begun; sleep 30 & sleep 30"},
                                           SpawnOptions{.own_group = true}, 300ms);
    ASSERT_TRUE(slow);
    EXPECT_FALSE(slow->status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // Of the 50,000,000 bytes the first 16,777,216 are kept and the rest is read and dropped. If
    // reading stopped at the cap, `head` would block on the full pipe and never exit with 0.
    auto big = dovel_platform::child::run({"/bin/sh", "-c", "head -c 50000000 /dev/zero"}, SpawnOptions{}, 20s);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->output.size(), dovel_platform::child::kMaxOutput);
    ASSERT_TRUE(big->status);
    EXPECT_EQ(dovel_platform::child::exit_code(*big->status), 0);
}

TEST(ChildRun, FindsProgramsOnPath) {
    Folder dir;
    const auto script = dir.path / "dovel-probe";
    {
        FILE* f = std::fopen(script.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs("#!/bin/sh\n", f);
        std::fclose(f);
    }
    const char* old = std::getenv("PATH");
    // Copied because `setenv` may invalidate the pointer that `getenv` gave.
    const std::string saved = old ? old : "";
    ::setenv("PATH", ("relative:" + dir.path.string()).c_str(), 1);
    EXPECT_FALSE(dovel_platform::child::find_on_path("dovel-probe"));  // not executable
    fs::permissions(script, fs::perms::owner_all);
    EXPECT_EQ(dovel_platform::child::find_on_path("dovel-probe"), script);
    EXPECT_FALSE(dovel_platform::child::find_on_path("dovel-missing"));
    // A name with a slash is refused before PATH is looked at.
    EXPECT_FALSE(dovel_platform::child::find_on_path("a/dovel-probe"));
    ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace child_test
