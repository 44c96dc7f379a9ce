// What the program loads before it is asked anything: the libraries that
// only one rare step needs are not among them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/corpus.h"

extern char** environ;

namespace {

std::string maps_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the process sleeps (its state in /proc/PID/stat, after the
// parenthesised name).
bool sleeping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Closes the server's input, which ends it, and waits for it (killing it
// after five seconds).
void end_server(pid_t pid, int input) {
    ::close(input);
    int status = 0;
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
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
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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
    // copy; once it sleeps, waiting for its input, its libraries are loaded.
    std::string maps;
    for (int i = 0; i < 500 && (maps.find(program) == std::string::npos || !sleeping(pid)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        maps = maps_of(pid);
    }
    end_server(pid, input[1]);
    return maps;
}

// The MCP server waiting for its first request has every shared library it
// was linked with mapped (the C++ runtime among them; FreeType and ICU may be
// linked in) and not HarfBuzz, nor the GLib that HarfBuzz needs: those are
// opened when text is first shaped.
TEST(Startup, HarfBuzzIsNotLoadedUntilTextIsShaped) {
    const std::string maps = waiting_server_maps();
    ASSERT_NE(maps.find(DOVEL_CLI_PATH), std::string::npos);
    EXPECT_NE(maps.find("libstdc++"), std::string::npos);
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

// Where the program links ICU's archives, no shared ICU library is loaded:
// its symbol tables and relocations kept 0.45 MB resident at every start,
// and a shared common library beside the linked one would be a second ICU.
TEST(Startup, IcuIsLinkedIn) {
#if !DOVEL_STATIC_ICU_PROGRAM
    GTEST_SKIP() << "this build links the shared ICU libraries (no archives, or no lld)";
#endif
    const std::string maps = waiting_server_maps();
    ASSERT_NE(maps.find(DOVEL_CLI_PATH), std::string::npos);
    for (const char* library : {"libicuuc", "libicui18n", "libicudata"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

// The maps of the MCP server once it has answered a doc_open of `pdf`.
std::string maps_after_opening(const std::string& pdf) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return {};
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string program = DOVEL_CLI_PATH;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("mcp"), const_cast<char*>("--root"),
                    const_cast<char*>("/"), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(input[1]);
        ::close(output[0]);
        return {};
    }
    const std::string requests =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
        R"("clientInfo":{"name":"test","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"doc_open","arguments":{"path":")" +
        pdf + R"("}}})" + "\n";
    std::string answers;
    if (::write(input[1], requests.data(), requests.size()) == static_cast<ssize_t>(requests.size())) {
        // The second answer is the opening's.
        char buffer[4096];
        while (answers.find("\"id\":2") == std::string::npos) {
            const ssize_t n = ::read(output[0], buffer, sizeof buffer);
            if (n <= 0) break;
            answers.append(buffer, static_cast<std::size_t>(n));
        }
    }
    const std::string maps = answers.find("\"id\":2") == std::string::npos ? std::string() : maps_of(pid);
    ::close(output[0]);
    end_server(pid, input[1]);
    return maps;
}

// Opening a document in a session reads none of the built-in script faces
// (Japanese alone is 6 MB) and so loads no HarfBuzz: the display copy's
// cache of drawn comments tells which faces it drew with by the face
// table's version, not by the faces themselves.
TEST(Startup, OpeningADocumentReadsNoScriptFace) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    const auto pdf = dovel_testing::corpus_dir() / "signatures" / "pdfjs_signed_verified.pdf";
    if (!std::filesystem::exists(pdf)) GTEST_SKIP() << pdf << " is not in the corpus";
    const std::string maps = maps_after_opening(pdf.string());
    ASSERT_NE(maps.find(DOVEL_CLI_PATH), std::string::npos);
    EXPECT_EQ(maps.find("libharfbuzz"), std::string::npos);
    EXPECT_EQ(maps.find("trelk-fonts"), std::string::npos);
}

}  // namespace
