// Test-only: stand-ins for the CUPS programs. A private folder holds stub
// `lp`, `lpstat` and `lpoptions` scripts, the only folder on PATH while the stub
// lives. Each records its arguments (NUL-separated) in "<program>.args",
// prints the canned answer the test wrote ("lpstat-e.out", "lpstat-d.out",
// "lpoptions.out", "lp.out") and exits with the status in "<program>.exit"
// (0 when absent); `lp` also copies the file it is given to "spool.pdf".
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "trelk/print/cups.h"

namespace trelk_print::cups_stub {

// The CUPS layer with its queue list in memory (one queue, "Office", the
// default): only `lp` runs, as a stub.
struct StubQueue : cups::Cups {
    std::expected<std::vector<std::string>, std::string> devices() override {
        return std::vector<std::string>{"Office"};
    }
    std::optional<std::string> default_printer() override { return "Office"; }
};

class Stub {
public:
    explicit Stub(std::vector<std::string> programs = {"lp", "lpstat", "lpoptions"}, bool keep_path = false) {
        std::string pattern = (std::filesystem::temp_directory_path() / "dovel-cups-XXXXXX").string();
        if (::mkdtemp(pattern.data())) dir_ = pattern;
        for (const auto& p : programs) install(p);
        const char* old = std::getenv("PATH");
        had_path_ = old != nullptr;
        if (old) old_path_ = old;
        // Only the stubs, so the system's own CUPS programs stay out of
        // reach; or the stubs first, for tests that need other tools too.
        ::setenv("PATH", (keep_path ? dir_.string() + ":" + old_path_ : dir_.string()).c_str(), 1);
    }
    ~Stub() {
        if (had_path_)
            ::setenv("PATH", old_path_.c_str(), 1);
        else
            ::unsetenv("PATH");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Stub(const Stub&) = delete;
    Stub& operator=(const Stub&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    // A stub script for `program`; `body` replaces the standard one.
    void install(const std::string& program, std::string_view body = {}) {
        const auto path = dir_ / program;
        std::string text = "#!/bin/sh\nPATH=/usr/bin:/bin\nd='" + dir_.string() + "'\n";
        if (!body.empty()) {
            text += body;
        } else {
            text += "printf '%s\\0' \"$@\" > \"$d/" + program + ".args\"\n";
            if (program == "lp") text += "for last; do :; done\ncp \"$last\" \"$d/spool.pdf\"\ncat \"$d/lp.out\" 2>/dev/null\n";
            else if (program == "lpstat") text += "cat \"$d/lpstat$1.out\" 2>/dev/null\n";
            else text += "cat \"$d/" + program + ".out\" 2>/dev/null\n";
            text += "[ -f \"$d/" + program + ".exit\" ] && exit \"$(cat \"$d/" + program + ".exit\")\"\nexit 0\n";
        }
        write(program, text);
        ::chmod(path.c_str(), 0700);
    }
    void remove(const std::string& program) {
        std::error_code ec;
        std::filesystem::remove(dir_ / program, ec);
    }
    void write(const std::string& name, std::string_view text) const {
        std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The arguments a stub was last run with; empty when it never ran.
    std::vector<std::string> args(const std::string& program) const {
        const std::string all = read(program + ".args");
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i] == '\0') {
                out.push_back(all.substr(start, i - start));
                start = i + 1;
            }
        return out;
    }
    bool ran(const std::string& program) const { return std::filesystem::exists(dir_ / (program + ".args")); }
    void forget(const std::string& program) const {
        std::error_code ec;
        std::filesystem::remove(dir_ / (program + ".args"), ec);
    }

private:
    std::filesystem::path dir_;
    std::string old_path_;
    bool had_path_ = false;
};

}  // namespace trelk_print::cups_stub
