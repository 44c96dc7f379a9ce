/*
 * Gives tests temporary folders, files, scripts and environment settings, and lets them wait on
 * processes that scripts start. ScratchDir and EnvVar undo their work in their destructors, so a
 * test that leaves early still cleans up. The two process helpers poll every 10 ms up to a limit:
 * written_pid learns the id, which process_ends can then watch.
 */
#include "testing/scratch.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace dovel_testing {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dovel-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // With an error code, a failed removal is ignored instead of throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    {
        // The inner scope closes the file before its mode is set and before a caller can execute
        // it; Linux refuses to run a file still open for writing.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("writing " + path.string() + " failed");
    }
    ::chmod(path.c_str(), mode);
}

std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body) {
    write_file(path, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
    return path;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A final line feed adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

pid_t written_pid(const std::filesystem::path& file) {
    pid_t pid = 0;
    for (int i = 0; i < 500 && pid == 0; ++i) {
        if (FILE* f = std::fopen(file.c_str(), "r")) {
            // The file can exist before the id is in it; the failed read keeps pid at 0 and the
            // loop waits on.
            if (std::fscanf(f, "%d", &pid) != 1) pid = 0;
            std::fclose(f);
        }
        if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

bool process_ends(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        if (!f) return true;
        int read_pid = 0;
        char name[256];
        char state = 0;
        const bool zombie = std::fscanf(f, "%d %255s %c", &read_pid, name, &state) == 3 && state == 'Z';
        std::fclose(f);
        // A zombie keeps its /proc entry until it is reaped, so waiting for the entry to vanish
        // could take the whole 2 seconds.
        if (zombie) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    return false;
}

namespace {
void set_env(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}
}  // namespace

EnvVar::EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, which may invalidate getenv's pointer. Only the
    // pointer to the name is kept, so the name must outlive this object.
    if (const char* old = std::getenv(name)) old_ = old;
    set_env(name_, value);
}

EnvVar::~EnvVar() { set_env(name_, old_); }

}  // namespace dovel_testing
