#include "testing/peer_cache.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "testing/corpus.h"

namespace dovel_testing::peer_cache {
namespace {

namespace fs = std::filesystem;

// The tools whose answers may be kept, with the forms of their command lines
// that only print.
bool prints_only(const std::string& tool, const std::vector<std::string>& argv) {
    std::size_t positional = 0;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i].empty() || argv[i][0] != '-') ++positional;
    }
    if (tool == "pdfinfo" || tool == "pdffonts") return true;
    if (tool == "pdftotext") return argv.size() > 2 && argv.back() == "-";
    // With -list pdfimages prints its table of the images and writes none.
    if (tool == "pdfimages") return std::find(argv.begin() + 1, argv.end(), "-list") != argv.end();
    if (tool == "qpdf") {
        // One input and no output file; no option that writes files.
        for (const auto& a : argv) {
            if (a.starts_with("--replace-input") || a.starts_with("--split-pages") ||
                a.starts_with("--empty") || a.starts_with("--pages") || a.starts_with("--overlay") ||
                a.starts_with("--underlay") || a.starts_with("--add-attachment") ||
                a.starts_with("--copy-attachments-from") || a.starts_with("--job-json-file") ||
                a.starts_with("@")) {
                return false;
            }
        }
        return positional == 1;
    }
    // pdfsig only reports unless it is asked to sign or to dump the
    // signatures into files; without -nocert and -no-ocsp its verdicts could
    // depend on the certificate database or the network.
    if (tool == "pdfsig") {
        const auto has = [&](std::string_view option) {
            return std::find(argv.begin() + 1, argv.end(), option) != argv.end();
        };
        return has("-nocert") && has("-no-ocsp") && !has("-dump") && !has("-add-signature") && !has("-sign");
    }
    if (tool == "mutool" && argv.size() > 1) {
        const std::string& sub = argv[1];
        if (sub == "info" || sub == "show" || sub == "pages" || sub == "trace") return true;
        if (sub == "draw") {
            for (std::size_t i = 2; i + 1 < argv.size(); ++i) {
                if (argv[i] == "-o") return argv[i + 1] == "-" || argv[i + 1] == "/dev/stdout";
            }
        }
    }
    return false;
}

// A file's identity for the key: size, modification time and inode.
std::optional<std::string> stamp(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return fmt::format("{}:{}", size, time.time_since_epoch().count());
}

std::optional<fs::path> program_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return fs::path(name);
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// FNV-1a, 64 bits: the file name of a key (the whole key is stored too).
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}


// mutool's drawings (whole files at a resolution, often megabytes each) are
// kept apart: they serve the run that asked for them, the folder being
// emptied as each run starts.
bool drawing_for_the_run(const std::string& key) {
    const auto line = key.find('\n');
    if (line == std::string::npos) return false;
    const auto space = key.rfind(' ', line);
    const fs::path program(key.substr(0, space == std::string::npos ? line : space));
    return program.filename() == "mutool" && key.compare(line + 1, 5, "draw\n") == 0;
}

fs::path entry_path(const fs::path& dir, const std::string& key) {
    const std::string name = fmt::format("{:016x}", fnv1a(key));
    return drawing_for_the_run(key) ? dir / kRunFolder / name : dir / name;
}

void put_block(std::string& to, const std::string& text) {
    to += fmt::format("{}\n", text.size());
    to += text;
}

bool get_block(const std::string& from, std::size_t& at, std::string& text) {
    const auto nl = from.find('\n', at);
    if (nl == std::string::npos) return false;
    std::size_t size = 0;
    try {
        size = std::stoull(from.substr(at, nl - at));
    } catch (...) {
        return false;
    }
    if (from.size() - (nl + 1) < size) return false;
    text = from.substr(nl + 1, size);
    at = nl + 1 + size;
    return true;
}

// pdftoppm draws onto its standard output when the PDF file is its last
// argument (no output root after it); the file must exist, so "-" (standard
// input) and a root are never taken for it.
bool draws_to_output(const std::string& tool, const std::vector<std::string>& argv) {
    if (tool != "pdftoppm" || argv.size() < 2 || argv.back().empty() || argv.back()[0] == '-') return false;
    std::error_code ec;
    return fs::is_regular_file(argv.back(), ec);
}

std::optional<std::string> key_with(const std::vector<std::string>& argv, bool drawing) {
    if (argv.empty() || !folder()) return std::nullopt;
    const std::string tool = fs::path(argv[0]).filename().string();
    if (drawing ? !draws_to_output(tool, argv) : !prints_only(tool, argv)) return std::nullopt;
    const auto program = program_path(argv[0]);
    if (!program) return std::nullopt;
    const auto program_stamp = stamp(*program);
    if (!program_stamp) return std::nullopt;
    std::error_code ec;
    const fs::path corpus = fs::weakly_canonical(corpus_dir(), ec);
    if (ec) return std::nullopt;
    std::string key = fmt::format("{} {}\n", program->string(), *program_stamp);
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        key += a;
        key += '\n';
        // Every path must be an existing corpus file; anything else that
        // names a path may be written or changed by someone, so it is not kept.
        if (a.find('/') == std::string::npos && !fs::exists(a, ec)) continue;
        const fs::path canonical = fs::weakly_canonical(a, ec);
        if (ec) return std::nullopt;
        const auto rel = canonical.lexically_relative(corpus);
        if (rel.empty() || *rel.begin() == "..") return std::nullopt;
        const auto file_stamp = stamp(canonical);
        if (!file_stamp) return std::nullopt;
        key += *file_stamp;
        key += '\n';
    }
    return key;
}

}  // namespace

std::optional<fs::path> folder() {
    if (const char* dir = std::getenv("DOVEL_PEER_CACHE")) {
        if (!*dir) return std::nullopt;
        return fs::path(dir);
    }
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) base = fs::path(home) / ".cache";
    else return std::nullopt;
    const fs::path dir = base / kMachineFolder;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

std::optional<std::string> key_of(const std::vector<std::string>& argv) { return key_with(argv, false); }

std::optional<std::string> drawing_key_of(const std::vector<std::string>& argv) { return key_with(argv, true); }

std::optional<std::string> file_key_of(const std::vector<std::string>& argv, const fs::path& input,
                                       const fs::path& output) {
    if (argv.empty() || !folder()) return std::nullopt;
    const auto program = program_path(argv[0]);
    if (!program) return std::nullopt;
    const auto program_stamp = stamp(*program);
    if (!program_stamp) return std::nullopt;
    std::ifstream in(input, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string bytes = std::move(whole).str();
    std::string key = fmt::format("file {} {}\n", program->string(), *program_stamp);
    bool named_input = false, named_output = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == input.string()) {
            named_input = true;
            key += fmt::format("<input {} bytes {:016x} {:016x}>\n", bytes.size(), fnv1a(bytes),
                               std::hash<std::string>{}(bytes));
        } else if (argv[i] == output.string()) {
            named_output = true;
            key += "<output" + output.extension().string() + ">\n";
        } else {
            key += argv[i] + "\n";
        }
    }
    if (!named_input || !named_output) return std::nullopt;
    return key;
}

std::optional<Answer> find(const std::string& key) {
    const auto dir = folder();
    if (!dir) return std::nullopt;
    std::ifstream in(entry_path(*dir, key), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string all = std::move(whole).str();
    std::size_t at = 0;
    std::string stored_key, code;
    Answer answer;
    if (!get_block(all, at, stored_key) || stored_key != key) return std::nullopt;
    if (!get_block(all, at, code) || !get_block(all, at, answer.out) || !get_block(all, at, answer.err)) {
        return std::nullopt;
    }
    try {
        answer.exit_code = std::stoi(code);
    } catch (...) {
        return std::nullopt;
    }
    return answer;
}

void store(const std::string& key, const Answer& answer) {
    if (answer.exit_code < 0) return;
    const auto dir = folder();
    if (!dir) return;
    std::error_code ec;
    const fs::path target = entry_path(*dir, key);
    fs::create_directories(target.parent_path(), ec);
    std::string all;
    put_block(all, key);
    put_block(all, std::to_string(answer.exit_code));
    put_block(all, answer.out);
    put_block(all, answer.err);
    // Written beside its place and renamed into it, so another test process
    // reads a whole entry or none.
    const fs::path temp =
        target.string() + fmt::format(".{}.{}", ::getpid(), std::random_device{}());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out.write(all.data(), static_cast<std::streamsize>(all.size()));
        if (!out) {
            out.close();
            fs::remove(temp, ec);
            return;
        }
    }
    fs::rename(temp, target, ec);
    if (ec) fs::remove(temp, ec);
}

}  // namespace dovel_testing::peer_cache
