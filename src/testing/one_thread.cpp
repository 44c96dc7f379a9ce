/*
 * Limits tesseract to one thread, either through this process's environment for a scope or through
 * a generated shell script that sets the limit itself. The two script makers find the programs on
 * PATH, write the script into a temporary folder and hand out the same path on later calls. The
 * second script also stores the output of each reading and answers repeats from it.
 */
#include "testing/one_thread.h"

#include "testing/peer_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>

namespace dovel_testing {

namespace {
constexpr const char* kLimit = "OMP_THREAD_LIMIT";

std::optional<std::filesystem::path> on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // Empty and relative PATH entries are skipped, so the path written into a script doesn't
        // depend on the working directory.
        if (!folder.empty() && folder.front() == '/') {
            auto candidate = std::filesystem::path(folder) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// The script's folder, removed when the process ends.
struct ScriptDir {
    std::filesystem::path path;
    ~ScriptDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// Shell-quotes a path for the script.
std::string quoted(const std::string& s) {
    std::string out = "'";
    // A single quote can't stand inside single quotes, so it closes them, adds an escaped quote
    // and reopens them: a'b becomes 'a'\''b'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
}  // namespace

OneThread::OneThread() {
    // Copied into a string, because the setenv below may invalidate the pointer getenv returned.
    if (const char* v = std::getenv(kLimit)) old_ = v;
    ::setenv(kLimit, "1", 1);
}

OneThread::~OneThread() {
    // A variable that was unset before is removed again, not left empty.
    if (old_)
        ::setenv(kLimit, old_->c_str(), 1);
    else
        ::unsetenv(kLimit);
}

namespace {

// A folder of this process (removed at exit) holding an executable script
// named "tesseract" with the body `write` gives for the folder; none when
// it can't be made.
template <class Write>
std::optional<std::filesystem::path> script_in(ScriptDir& dir, Write write) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dovel-tesseract-XXXXXX").string();
    // mkdtemp replaces the X's in tmpl itself, so tmpl then holds the real folder name.
    if (!::mkdtemp(tmpl.data())) return std::nullopt;
    dir.path = tmpl;
    const auto script = dir.path / "tesseract";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n";
        if (!write(out, dir.path) || !out) return std::nullopt;
    }
    // The stream must be closed by now: Linux refuses to execute a file that is still open for
    // writing.
    if (::chmod(script.c_str(), 0755) != 0) return std::nullopt;
    return script;
}

}  // namespace

std::optional<std::filesystem::path> one_thread_tesseract() {
    static std::mutex lock;
    static ScriptDir dir;
    static std::optional<std::filesystem::path> made;
    const std::lock_guard hold(lock);
    // Only success is remembered; after a failure the next call tries again.
    if (made) return made;
    const auto program = on_path("tesseract");
    if (!program) return std::nullopt;
    made = script_in(dir, [&](std::ostream& out, const std::filesystem::path&) {
        // exec puts the program in the shell's place, so its exit status reaches the caller
        // directly.
        out << kLimit << "=1 exec " << quoted(program->string()) << " \"$@\"\n";
        return true;
    });
    return made;
}

std::optional<std::filesystem::path> remembering_tesseract() {
    static std::mutex lock;
    static ScriptDir dir;
    static std::optional<std::filesystem::path> made;
    const std::lock_guard hold(lock);
    if (made) return made;
    const auto program = on_path("tesseract");
    // The helpers are written into the script by full path, so it needs no PATH when it runs.
    const auto cat = on_path("cat"), digest = on_path("sha256sum"), cut = on_path("cut"), mv = on_path("mv"),
               rm = on_path("rm");
    if (!program || !cat || !digest || !cut || !mv || !rm) return std::nullopt;
    made = script_in(dir, [&](std::ostream& out, const std::filesystem::path& folder) {
        std::filesystem::path store = folder / "store";
        // A shared store outlives this process, while the fallback is deleted with the script's
        // folder.
        if (const auto shared = peer_cache::folder()) store = *shared / "tesseract-readings";
        std::error_code ec;
        std::filesystem::create_directories(store, ec);
        if (ec) return false;
        const std::string run = std::string(kLimit) + "=1 " + quoted(program->string());
        const std::string at = quoted(store.string());
        // The key hashes the image's bytes and the arguments after its name, so the same image
        // under another name is still found. The shift happens in a subshell, leaving the image in
        // "$@" for the real run. Output goes to a file named with the shell's process id and is
        // then renamed, so a script running at the same time never sees half a reading. A failed
        // run removes that file and passes on its exit status, so failures are not remembered.
        out << "if [ \"$2\" != stdout ]; then " << kLimit << "=1 exec " << quoted(program->string()) << " \"$@\"; fi\n"
            << "key=$( { " << quoted(cat->string()) << " \"$1\" || exit 1; shift; printf '%s\\n' \"$@\"; } | "
            << quoted(digest->string()) << " | " << quoted(cut->string()) << " -c1-64)\n"
            << "if [ -f " << at << "/\"$key\" ]; then exec " << quoted(cat->string()) << " " << at << "/\"$key\"; fi\n"
            << run << " \"$@\" > " << at << "/\"$key.$$\" || { s=$?; " << quoted(rm->string()) << " -f " << at
            << "/\"$key.$$\"; exit $s; }\n"
            << quoted(mv->string()) << " " << at << "/\"$key.$$\" " << at << "/\"$key\"\n"
            << "exec " << quoted(cat->string()) << " " << at << "/\"$key\"\n";
        return true;
    });
    return made;
}

}  // namespace dovel_testing
