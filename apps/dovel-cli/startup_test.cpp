// What the program loads before it is asked anything: the libraries that
// only one rare step needs are not among them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace {

std::string maps_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The maps of the MCP server while it waits for its first request (it ends
// when its input does): every shared library it was linked with is mapped by
// then.
std::string waiting_server_maps() {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string program = DOVEL_CLI_PATH;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("mcp"), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    if (spawned != 0) {
        ::close(input[1]);
        return {};
    }
    // Until the program itself is mapped the child may still be this test's
    // copy.
    std::string maps;
    for (int i = 0; i < 500 && (maps.find(program) == std::string::npos || maps.find("libicuuc") == std::string::npos);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        maps = maps_of(pid);
    }
    ::close(input[1]);  // the end of its input ends the server
    int status = 0;
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    return maps;
}

// The MCP server waiting for its first request has every shared library it
// was linked with mapped (ICU among them; FreeType may be linked in) and not
// HarfBuzz, nor the GLib that HarfBuzz needs: those are opened when text is
// first shaped.
TEST(Startup, HarfBuzzIsNotLoadedUntilTextIsShaped) {
    const std::string maps = waiting_server_maps();
    ASSERT_NE(maps.find(DOVEL_CLI_PATH), std::string::npos);
    EXPECT_NE(maps.find("libicuuc"), std::string::npos);
    EXPECT_EQ(maps.find("libharfbuzz"), std::string::npos);
    EXPECT_EQ(maps.find("libglib-2.0"), std::string::npos);
}

// Nor does it load Little CMS (opened when a colour is first converted
// through a profile) or, where the program links libtiff's archives, the
// shared libtiff and the codec libraries only it needs: a component linking
// the shared library directly brings them all back to every start.
TEST(Startup, ColourAndTiffLibrariesAreNotLoadedAtStart) {
    const std::string maps = waiting_server_maps();
    ASSERT_NE(maps.find(DOVEL_CLI_PATH), std::string::npos);
    EXPECT_EQ(maps.find("liblcms2"), std::string::npos);
#if DOVEL_STATIC_TIFF_PROGRAM
    for (const char* library : {"libtiff", "libLerc", "libjbig", "libwebp", "libzstd", "liblzma"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
#endif
}

}  // namespace
