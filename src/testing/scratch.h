// Test-only scratch folders and small stand-in programs (shell scripts)
// that tests put where a real outside program would be.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace dovel_testing {

// A fresh folder below the temporary folder, removed with its contents when dropped.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes a /bin/sh script with `body` after its first line, executable
// by its owner; answers its path.
std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body);

// Writes a file with the given bytes and mode.
void write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// Reads a whole file ("" when it can't be read).
std::string read_text(const std::filesystem::path& path);

// The lines of a text, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

// The process id a stand-in wrote into `file` (as `echo $! > file`), waited
// for up to 5 seconds; 0 when none came.
pid_t written_pid(const std::filesystem::path& file);

// Whether the process ends within 2 seconds: gone, or a zombie left for its
// new parent to reap. One still running then is killed.
bool process_ends(pid_t pid);

// Sets (or, with none, unsets) an environment variable for the scope and
// restores it after.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace dovel_testing
