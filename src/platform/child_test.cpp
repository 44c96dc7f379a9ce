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

namespace child_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "dovel-child-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string contents(int fd) {
    std::string out(4096, '\0');
    const ssize_t n = ::pread(fd, out.data(), out.size(), 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

int wait_for(dovel_platform::child::Child& c) {
    for (int i = 0; i < 500; ++i) {
        auto s = c.poll();
        if (!s) return -1;
        if (*s) return dovel_platform::child::exit_code(**s);
        std::this_thread::sleep_for(10ms);
    }
    return -2;
}

TEST(ChildConfined, OnlyTheGivenEnvironmentFolderAndStreams) {
    Folder dir;
    ASSERT_FALSE(dir.path.empty());
    const int out = ::open((dir.path / "out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int err = ::open((dir.path / "err").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    ::setenv("DOVEL_CHILD_TEST_SECRET", "x", 1);
    dovel_platform::child::Confined how;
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
    pid_t helper = 0;
    for (int i = 0; i < 500 && helper == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        FILE* f = std::fopen(pid_file.c_str(), "r");
        if (f) {
            if (std::fscanf(f, "%d", &helper) != 1) helper = 0;
            std::fclose(f);
        }
    }
    ASSERT_GT(helper, 0);
    EXPECT_NE(::getpgid(helper), ::getpgid(0));  // the child leads a group of its own
    c->kill_and_reap();
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        // Gone, or a zombie waiting to be reaped by its new parent.
        char state = 0;
        FILE* f = std::fopen(("/proc/" + std::to_string(helper) + "/stat").c_str(), "r");
        if (!f) {
            gone = true;
            break;
        }
        int pid = 0;
        char name[256];
        if (std::fscanf(f, "%d %255s %c", &pid, name, &state) == 3 && state == 'Z') gone = true;
        std::fclose(f);
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
    if (!gone) ::kill(helper, SIGKILL);
    ::close(null_fd);
}

}  // namespace child_test
