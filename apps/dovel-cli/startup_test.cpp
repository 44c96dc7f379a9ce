// What the program loads before it is asked anything: the libraries that
// only one rare step needs are not among them.
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// The program started with `args`, reading `input` and writing its answers
// to `output` (/dev/null when -1; its errors to /dev/null when `quiet`);
// both descriptors are closed here. 0 when it could not be started.
pid_t start_program(std::initializer_list<const char*> args, int input, int output, bool quiet) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string program = DOVEL_CLI_PATH;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    if (output >= 0) ::close(output);
    return spawned == 0 ? pid : 0;
}

// The maps of the MCP server while it waits for its first request (it ends
// when its input does): every shared library it was linked with is mapped by
// then.
std::string waiting_server_maps() {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return {};
    const pid_t pid = start_program({"mcp"}, input[0], -1, true);
    if (pid == 0) {
        ::close(input[1]);
        return {};
    }
    const std::string program = DOVEL_CLI_PATH;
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
// was linked with mapped (the C runtime among them; FreeType, ICU and the C++
// runtime may be linked in) and not HarfBuzz, nor the GLib that HarfBuzz
// needs: those are opened when text is first shaped.
TEST(Startup, HarfBuzzIsNotLoadedUntilTextIsShaped) {
    const std::string maps = waiting_server_maps();
    ASSERT_NE(maps.find(DOVEL_CLI_PATH), std::string::npos);
    EXPECT_NE(maps.find("libc.so.6"), std::string::npos);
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

// Where the program links the C++ runtime's and GCC's support library's
// archives, neither shared library is loaded at start: the C++ runtime's
// binding of its own symbols took a tenth of a small job's time.
TEST(Startup, CxxRuntimeIsLinkedIn) {
#if !DOVEL_STATIC_CXX_RUNTIME_PROGRAM
    GTEST_SKIP() << "this build links the shared C++ runtime";
#endif
    const std::string maps = waiting_server_maps();
    ASSERT_NE(maps.find(DOVEL_CLI_PATH), std::string::npos);
    for (const char* library : {"libstdc++", "libgcc_s"}) EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

// The names of the symbols the program's dynamic symbol table defines (read
// from its section headers); empty when the file is not a 64-bit ELF file.
std::vector<std::string> exported_symbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    std::vector<std::string> out;
    if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return out;
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    const auto section = [&](std::size_t i) {
        Elf64_Shdr s{};
        const std::size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
        if (at + sizeof s <= file.size()) std::memcpy(&s, file.data() + at, sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_offset + symbols.sh_size > file.size()) continue;
        const Elf64_Shdr names = section(symbols.sh_link);
        for (std::size_t k = 0; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + symbols.sh_offset + k * sizeof sym, sizeof sym);
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= names.sh_size) continue;
            out.emplace_back(file.c_str() + names.sh_offset + sym.st_name);
        }
    }
    return out;
}

// Where the program keeps its archives' symbols to itself, its dynamic
// symbol table defines none of the libraries it links from archives (it
// held 4,700 of them, looked up at every start).
TEST(Startup, ArchiveSymbolsAreNotExported) {
#if !DOVEL_HIDDEN_ARCHIVES_PROGRAM
    GTEST_SKIP() << "this build exports the symbols of its archives";
#endif
    const auto symbols = exported_symbols(DOVEL_CLI_PATH);
    ASSERT_FALSE(symbols.empty());
    std::size_t archived = 0;
    for (const std::string& name : symbols)
        for (std::string_view prefix : {"png_", "FT_", "jpeg_", "inflate", "deflate", "Brotli", "ubidi_", "u_",
                                        "_ZN4pugi", "_ZN6icu_", "_ZN3re2", "opj_", "libdeflate_"})
            if (std::string_view(name).starts_with(prefix)) {
                if (archived++ < 5) ADD_FAILURE() << "exported: " << name;
                break;
            }
    EXPECT_EQ(archived, 0u);
}

// Nor oneTBB, which only the parallel loops over many objects use, nor
// uriparser, which only resolving and checking link addresses uses: their
// loading, binding and set-up cost every run about 290,000 instructions.
TEST(Startup, LibrariesOfRareStepsAreNotLoadedAtStart) {
#if !DOVEL_LAZY_LIBRARIES_PROGRAM
    GTEST_SKIP() << "this build links oneTBB and uriparser at start";
#endif
    const std::string maps = waiting_server_maps();
    ASSERT_NE(maps.find(DOVEL_CLI_PATH), std::string::npos);
    EXPECT_EQ(maps.find("libtbb"), std::string::npos);
    EXPECT_EQ(maps.find("liburiparser"), std::string::npos);
}

// A one-page file of `objects` numbered objects whose cross-reference offset
// points nowhere: the summary then reads every object with the whole-file
// reader, which loads that many in parallel.
std::string many_objects_unindexed(int objects) {
    std::string pdf = "%PDF-1.7\n";
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Extra 4 0 R >>\nendobj\n";
    pdf += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
    pdf += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\nendobj\n";
    pdf += "4 0 obj\n[";
    for (int i = 5; i < objects; ++i) pdf += std::to_string(i) + " 0 R ";
    pdf += "]\nendobj\n";
    for (int i = 5; i < objects; ++i) pdf += std::to_string(i) + " 0 obj\n" + std::to_string(i) + "\nendobj\n";
    pdf += "trailer\n<< /Size " + std::to_string(objects) + " /Root 1 0 R >>\nstartxref\n12\n%%EOF\n";
    return pdf;
}

// The program run with `args` and the loader told to report each library it
// opens: its exit status, its answer and the loader's report.
struct LoaderRun {
    int status = -1;
    std::string out;
    std::string err;
};
LoaderRun run_reporting_libraries(std::initializer_list<const char*> args) {
    LoaderRun run;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    if (::pipe2(err, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::string program = DOVEL_CLI_PATH;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    std::string debug = "LD_DEBUG=files";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 9) != "LD_DEBUG=") env.push_back(*e);
    env.push_back(debug.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned == 0) {
        // Both streams drained at once: the loader's report may outgrow a pipe.
        std::thread reader([&] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) run.err.append(buffer, static_cast<std::size_t>(n));
        });
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(n));
        reader.join();
        ::waitpid(pid, &run.status, 0);
    }
    ::close(out[0]);
    ::close(err[0]);
    return run;
}

// The first parallel loop opens oneTBB, and the loop's answer is the same.
TEST(Startup, TbbIsOpenedByTheFirstParallelLoop) {
#if !DOVEL_LAZY_LIBRARIES_PROGRAM
    GTEST_SKIP() << "this build links oneTBB at start";
#endif
    const auto dir = std::filesystem::temp_directory_path() / ("dovel-startup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto pdf = dir / "many.pdf";
    std::ofstream(pdf, std::ios::binary) << many_objects_unindexed(20000);
    const LoaderRun summary = run_reporting_libraries({"info", pdf.c_str()});
    const LoaderRun version = run_reporting_libraries({"--version"});
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(summary.status) && WEXITSTATUS(summary.status) == 0) << summary.err.substr(0, 2000);
    EXPECT_NE(summary.out.find("\"pages\": 1,"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("\"repairs\""), std::string::npos) << summary.out;
    EXPECT_NE(summary.err.find("libtbb.so.12"), std::string::npos);
    ASSERT_TRUE(WIFEXITED(version.status) && WEXITSTATUS(version.status) == 0);
    EXPECT_EQ(version.err.find("libtbb"), std::string::npos);
    EXPECT_EQ(version.err.find("liburiparser"), std::string::npos);
}

// The first link address resolved opens uriparser, and the address is
// resolved against the document's base as before.
TEST(Startup, UriparserIsOpenedByTheFirstLinkAddress) {
#if !DOVEL_LAZY_LIBRARIES_PROGRAM
    GTEST_SKIP() << "this build links uriparser at start";
#endif
    const auto dir = std::filesystem::temp_directory_path() / ("dovel-startup-uri-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (const char* object : {
             "<< /Type /Catalog /Pages 2 0 R /URI << /Base (http://example.com/docs/) >> >>",
             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
             "<< /Type /Annot /Subtype /Link /Rect [10 10 100 40] /A << /S /URI /URI (page.html) >> >>"}) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + object + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (const std::size_t at : offsets) {
        const std::string number = std::to_string(at);
        pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(dir / "link.pdf", std::ios::binary) << pdf;
    std::ofstream(dir / "steps.json") << R"([{"tool":"doc_open","args":{"path":"link.pdf"}},)"
                                      << R"({"tool":"link_list","args":{"doc":1}}])";
    const std::string script = (dir / "steps.json").string();
    const std::string root = dir.string();
    const LoaderRun listed = run_reporting_libraries({"run", "--script", script.c_str(), "--root", root.c_str()});
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(listed.status) && WEXITSTATUS(listed.status) == 0) << listed.err.substr(0, 2000);
    EXPECT_NE(listed.out.find("\"resolved_url\": \"http://example.com/docs/page.html\""), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.err.find("liburiparser.so.1"), std::string::npos);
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
    const pid_t pid = start_program({"mcp", "--root", "/"}, input[0], output[1], true);
    if (pid == 0) {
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

// The status of `dovel-cli run --script -` while it waits for its steps on
// its input (its first read of descriptor 0), by when the program has set up
// its heap; none when it does not get there.
std::string status_of_session_waiting_for_steps() {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return {};
    const pid_t pid = start_program({"run", "--script", "-"}, input[0], -1, true);
    if (pid == 0) {
        ::close(input[1]);
        return {};
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string status;
    for (int i = 0; i < 1000; ++i) {
        std::ifstream call(proc + "/syscall");
        std::string line;
        std::getline(call, line);
        // A read (system call 0) of descriptor 0.
        if (line.starts_with("0 0x0 ")) {
            std::ifstream in(proc + "/status");
            status.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const char steps[] = "[]";
    (void)::write(input[1], steps, sizeof steps - 1);
    end_server(pid, input[1]);
    return status;
}

// The data size, in KiB, that a process's status gives.
long data_kib(const std::string& status) {
    const auto at = status.find("VmData:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 7));
}

// A session run from a step file keeps the allocator's defaults, as the MCP
// server does: no heap reserved ahead in large pages, which rounded a
// signature listing's few MiB of heap up by a whole large page.
TEST(Startup, SessionRunReservesNoLargePageHeap) {
    const std::string status = status_of_session_waiting_for_steps();
    ASSERT_FALSE(status.empty()) << "the session never read its steps";
    const long data = data_kib(status);
    ASSERT_GT(data, 0) << status;
    EXPECT_LT(data, 1L << 20) << "VmData " << data << " kB";
}

}  // namespace
