/*
 * Finds the corpus, reads its manifest and runs outside programs whose answers tests compare
 * against. run_tool_uncached does the actual spawning and collecting. run_tool, peer_file_run and
 * office_to_pdf ask the peer cache before they spawn, while peer_run and drawn_run first look in a
 * map kept in memory for the life of the process. The corpus listings depend on corpus_available,
 * so without a corpus they come back empty and the tests can skip.
 */
#include "testing/corpus.h"

#include <charconv>

#include "cos/utf8.h"
#include "testing/drawn.h"
#include "testing/peer_cache.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

extern char** environ;

namespace dovel_testing {

namespace fs = std::filesystem;

// An empty variable counts as unset. With neither the variable nor the PROJECT_ROOT macro, the
// answer depends on the folder the tests are started from.
fs::path project_root() {
    if (const char* env = std::getenv("DOVEL_PROJECT_ROOT"); env && *env) return fs::path(env);
#ifdef PROJECT_ROOT
    return fs::path(PROJECT_ROOT);
#else
    return fs::current_path();
#endif
}

// The ".." is folded in the text alone, without asking the disk: /a/dovel gives /a/shared/corpus,
// whether or not that exists.
fs::path corpus_dir() { return (project_root() / ".." / "shared" / "corpus").lexically_normal(); }

bool corpus_available() {
    // DOVEL_NO_CORPUS=1 runs the quick suite: every corpus check skips as if the corpus were absent.
    if (const char* env = std::getenv("DOVEL_NO_CORPUS"); env && *env && std::string_view(env) != "0") return false;
    std::error_code ec;
    // The manifest stands for the whole corpus. The error_code form makes a folder that can't be
    // examined count as absent instead of throwing.
    return fs::exists(corpus_dir() / "MANIFEST.tsv", ec);
}

// The first column of that name wins, and an absent column can't be told from an empty cell.
std::string ManifestRow::get(const std::string& name) const {
    for (const auto& [k, v] : columns)
        if (k == name) return v;
    return "";
}

fs::path ManifestRow::path() const { return corpus_dir() / get("path"); }

// Gives at least one cell, even for an empty line, and keeps empty ones: "a\t\tb" gives three.
// Carriage returns are dropped, or the last column of a CRLF file would not match its name.
static std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == '\t') {
            out.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

std::vector<ManifestRow> read_manifest() {
    std::vector<ManifestRow> rows;
    if (!corpus_available()) return rows;
    std::ifstream in(corpus_dir() / "MANIFEST.tsv");
    if (!in) return rows;
    std::string line;
    if (!std::getline(in, line)) return rows;
    auto header = split_tabs(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto cells = split_tabs(line);
        ManifestRow row;
        // The header sets the width: a short row is padded with empty cells, and cells beyond the
        // header are dropped.
        for (std::size_t i = 0; i < header.size(); ++i)
            row.columns.emplace_back(header[i], i < cells.size() ? cells[i] : "");
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::string> manifest_quoted(std::string_view notes, std::string_view label) {
    // A label without a quote right behind it is passed over and the search goes on, so `user
    // password unknown; user password "x"` still gives x. The first opening quote settles the
    // answer, even when its text turns out to be unterminated.
    for (auto at = notes.find(label); at != std::string_view::npos; at = notes.find(label, at + 1)) {
        std::string_view rest = notes.substr(at + label.size());
        if (rest.empty() || rest[0] != '"') continue;
        std::string out;
        for (std::size_t i = 1; i < rest.size(); ++i) {
            if (rest[i] == '"') return out;
            if (rest[i] != '\\' || i + 1 >= rest.size()) {
                out += rest[i];
                continue;
            }
            ++i;
            unsigned code = 0;
            if (rest[i] == 'u' && i + 4 < rest.size() &&
                std::from_chars(rest.data() + i + 1, rest.data() + i + 5, code, 16).ptr ==
                    rest.data() + i + 5) {
                dovel_cos::utf8::append(char32_t(code), out);
                i += 4;
            } else {
                out += rest[i];
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> manifest_password(std::string_view notes) {
    // Tests whether a password was given, not whether it has text: `user password ""; owner
    // password "x"` gives the empty user password, not x.
    if (auto user = manifest_quoted(notes, "user password ")) return user;
    return manifest_quoted(notes, "owner password ");
}

std::vector<ManifestPdf> manifest_pdfs() {
    std::vector<ManifestPdf> out;
    for (const auto& row : read_manifest()) {
        const std::string rel = row.get("path");
        if (!rel.ends_with(".pdf")) continue;
        out.push_back({row.path(), rel, manifest_password(row.get("notes"))});
    }
    return out;
}

std::vector<fs::path> corpus_pdfs(const std::string& category) {
    std::vector<fs::path> out;
    fs::path root = category.empty() ? corpus_dir() : corpus_dir() / category;
    std::error_code ec;
    if (!corpus_available() || !fs::exists(root, ec)) return out;
    // An error ends the walk quietly, leaving the files found up to then.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        auto ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".pdf") out.push_back(it->path());
    }
    // Directory order is up to the file system; sorting gives each run the same order.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<fs::path> long_and_median_pdfs() {
    std::vector<fs::path> out = corpus_pdfs("large");
    auto basic = corpus_pdfs("basic");
    if (!basic.empty()) {
        std::stable_sort(basic.begin(), basic.end(),
                         [](const fs::path& a, const fs::path& b) { return fs::file_size(a) < fs::file_size(b); });
        // With an even count this is the upper of the two middle files: of four, index 2, the
        // third smallest.
        out.push_back(basic[basic.size() / 2]);
    }
    return out;
}

std::string pdfsig_verdicts(const std::filesystem::path& file, bool check_certificates) {
    if (!have_tool("pdfsig")) return "pdfsig missing";
    std::vector<std::string> argv{"pdfsig"};
    // Neither form of this call gets a cache key, which for pdfsig needs -no-ocsp as well, so the
    // program runs each time.
    if (!check_certificates) argv.push_back("-nocert");
    argv.push_back(file.string());
    const auto run = run_tool(argv);
    std::string out;
    std::size_t at = 0;
    while ((at = run.out.find("Signature Validation: ", at)) != std::string::npos) {
        // 22 is the length of "Signature Validation: ". If no newline follows, the length computed
        // from npos is still larger than the rest, so substr takes everything to the end.
        at += 22;
        out += (out.empty() ? "" : " | ") + run.out.substr(at, run.out.find('\n', at) - at);
    }
    return out.empty() ? "no signatures listed" : out;
}

bool have_tool(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // An empty PATH entry, which shells take as the current folder, is not searched.
        if (dir.empty()) continue;
        fs::path p = fs::path(dir) / program;
        if (::access(p.c_str(), X_OK) == 0) return true;
    }
    return false;
}

namespace {

// Serves the child's three streams from one poll loop, so neither side can wait forever on a full
// pipe. The exit code stays -1 on every early return and is set only when the child exits by
// itself.
ToolRun run_tool_uncached(const std::vector<std::string>& argv, const std::string& stdin_data,
                          int timeout_seconds) {
    ToolRun result;
    if (argv.empty()) return result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps these descriptors out of spawned programs; the dup2 copies on 0, 1 and 2
    // don't carry the flag. Otherwise the child would hold the write end of its own input and
    // never see it end.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    std::vector<char*> args;
    // The pointers lead into argv's own strings, so argv must stay unchanged until the spawn; the
    // null pointer ends the list.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    // After the spawn the parent must close its copies of the child's ends. With its own
    // out_pipe[1] still open, a read would never reach end of file and the loop would run until
    // the deadline.
    posix_spawn_file_actions_destroy(&fa);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return result;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE is now ignored in the whole process, so a child that exits without reading its input
    // makes write fail instead of ending the test program.
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // With no input, closing the pipe at once gives the child end of file, and -1 keeps it out of
    // the poll set. With input, writes must not block: a child stuck on its full output would
    // never drain a large one.
    if (stdin_data.empty()) {
        ::close(in_fd);
        in_fd = -1;
    } else {
        ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    bool out_open = true, err_open = true, killed = false;
    char buf[65536];
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            // Leaves without waiting for end of file, as processes started by the killed program
            // may still hold the pipes open.
            killed = true;
            break;
        }
        // Waits a second at most before the deadline is checked again, which also keeps the value
        // within int.
        int pr = ::poll(fds, n, static_cast<int>(std::min<long long>(left, 1000)));
        // After an interrupted poll the revents fields are still zero, so the loop below does
        // nothing and the next turn polls again.
        if (pr < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            // Hang-ups and errors are reported here without being asked for; the read or write
            // that follows then finds out which it is.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = ::write(in_fd, stdin_data.data() + written, stdin_data.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 || written >= stdin_data.size()) {
                    ::close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            std::string& dst = fds[i].fd == out_pipe[0] ? result.out : result.err;
            if (r > 0) {
                dst.append(buf, static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (fds[i].fd == out_pipe[0]) out_open = false;
                else err_open = false;
            }
        }
    }
    if (in_fd >= 0) ::close(in_fd);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // The child is reaped after a kill too, so no zombie stays behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program that died from a signal of its own also keeps -1, like one killed at the deadline.
    if (!killed && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv, const std::string& stdin_data,
                 int timeout_seconds) {
    // The key is made from the arguments alone, so a call with standard input must bypass the
    // cache, or different inputs would share one answer.
    const auto key = stdin_data.empty() ? peer_cache::key_of(argv) : std::nullopt;
    if (key) {
        if (auto answer = peer_cache::find(*key)) {
            return ToolRun{answer->exit_code, std::move(answer->out), std::move(answer->err)};
        }
    }
    ToolRun result = run_tool_uncached(argv, stdin_data, timeout_seconds);
    // A failing exit code such as 3 is an answer and is kept; the cache itself turns away -1.
    if (key) peer_cache::store(*key, {result.exit_code, result.out, result.err});
    return result;
}

ToolRun peer_file_run(const std::vector<std::string>& argv, const std::filesystem::path& input,
                      const std::filesystem::path& output, int timeout_seconds) {
    const auto key = peer_cache::file_key_of(argv, input, output);
    if (key) {
        // In these entries the answer's `out` holds the bytes of the written file, not what the
        // tool printed.
        if (auto answer = peer_cache::find(*key)) {
            std::ofstream out(output, std::ios::binary | std::ios::trunc);
            out.write(answer->out.data(), static_cast<std::streamsize>(answer->out.size()));
            // If the kept bytes can't be written out, control falls through and the tool runs
            // after all.
            if (out) return ToolRun{answer->exit_code, "", std::move(answer->err)};
        }
    }
    ToolRun result = run_tool_uncached(argv, "", timeout_seconds);
    // Only a successful run is kept, as a failed one may leave a partial file or an older one at
    // `output`.
    if (key && result.exit_code == 0) {
        std::ifstream in(output, std::ios::binary);
        if (in) {
            std::ostringstream bytes;
            bytes << in.rdbuf();
            peer_cache::store(*key, {result.exit_code, std::move(bytes).str(), result.err});
        }
    }
    result.out.clear();
    return result;
}

ToolRun office_to_pdf(const std::vector<std::string>& inputs, const std::filesystem::path& outdir,
                      const std::filesystem::path& profile, std::size_t per_run, int timeout_seconds) {
    std::error_code ec;
    fs::create_directories(outdir, ec);
    // The question for the key: the profile's folder changes from run to
    // run and is left out of it; the input stands in by its bytes.
    const auto key_of = [&](const std::string& input, const fs::path& pdf) {
        // This list is never run; it only words the question. Both files appear in it because
        // file_key_of gives no key unless the arguments name them.
        return peer_cache::file_key_of({"soffice", "--headless", "--convert-to", "pdf", input, pdf.string()},
                                       input, pdf);
    };
    // a/f0.docx goes to f0.pdf, the name soffice itself picks. Inputs of one call need different
    // stems, since x.docx and x.odt would both land in x.pdf.
    const auto pdf_of = [&](const std::string& input) { return outdir / (fs::path(input).stem().string() + ".pdf"); };
    std::vector<std::string> asked;
    for (const auto& input : inputs) {
        const fs::path pdf = pdf_of(input);
        if (const auto key = key_of(input, pdf))
            if (auto answer = peer_cache::find(*key)) {
                if (write_file(pdf, answer->out.data(), answer->out.size())) continue;
            }
        asked.push_back(input);
    }
    ToolRun last{0, "", ""};
    // A `per_run` of 0 counts as 1, or the loop would never advance. Five files at two a run go as
    // 2, 2 and 1.
    for (std::size_t at = 0; at < asked.size(); at += std::max<std::size_t>(per_run, 1)) {
        std::vector<std::string> argv = {"soffice", "--headless", "-env:UserInstallation=file://" + profile.string(),
                                         "--convert-to", "pdf", "--outdir", outdir.string()};
        const auto end = std::min(asked.size(), at + std::max<std::size_t>(per_run, 1));
        argv.insert(argv.end(), asked.begin() + static_cast<std::ptrdiff_t>(at),
                    asked.begin() + static_cast<std::ptrdiff_t>(end));
        last = run_tool_uncached(argv, "", timeout_seconds);
        // A run that was killed or never started may leave half-written drawings, so none of its
        // batch is kept; the next batch still runs.
        if (last.exit_code < 0) continue;
        for (std::size_t k = at; k < end; ++k) {
            const fs::path pdf = pdf_of(asked[k]);
            const auto key = key_of(asked[k], pdf);
            if (!key) continue;
            // A file soffice drew nothing for is not stored, so a later call asks about it again.
            if (const auto bytes = read_file(pdf))
                peer_cache::store(*key, {0, std::string(bytes->begin(), bytes->end()), ""});
        }
    }
    return last;
}

// Looks in memory, then in the peer cache under the drawing key, then runs the tool. It doesn't go
// through run_tool, whose ordinary key refuses pdftoppm's pictures.
ToolRun drawn_run(const std::vector<std::string>& argv, int timeout_seconds) {
    static std::mutex mutex;
    static std::map<std::pair<std::vector<std::string>, int>, ToolRun> runs;
    // The timeout is part of the key: a run killed after 5 seconds says nothing about one allowed
    // 60.
    auto key = std::make_pair(argv, timeout_seconds);
    {
        std::lock_guard lock(mutex);
        if (auto it = runs.find(key); it != runs.end()) return it->second;
    }
    const auto shared = peer_cache::drawing_key_of(argv);
    std::optional<peer_cache::Answer> kept = shared ? peer_cache::find(*shared) : std::nullopt;
    ToolRun run;
    if (kept) {
        run = ToolRun{kept->exit_code, std::move(kept->out), std::move(kept->err)};
    } else {
        run = run_tool_uncached(argv, "", timeout_seconds);
        if (shared) peer_cache::store(*shared, {run.exit_code, run.out, run.err});
    }
    std::lock_guard lock(mutex);
    // The lock is not held while the tool runs, so different questions can run side by side. Two
    // threads with the same question may both run it; emplace keeps the first result and both get
    // that one.
    return runs.emplace(std::move(key), std::move(run)).first->second;
}

// Keeps a map of its own, apart from drawn_run's. A failed or killed run is remembered as well, so
// asking again in the same process does not retry it.
ToolRun peer_run(const std::vector<std::string>& argv, int timeout_seconds) {
    static std::mutex mutex;
    static std::map<std::pair<std::vector<std::string>, int>, ToolRun> runs;
    auto key = std::make_pair(argv, timeout_seconds);
    {
        std::lock_guard lock(mutex);
        if (auto it = runs.find(key); it != runs.end()) return it->second;
    }
    ToolRun run = run_tool(argv, "", timeout_seconds);
    std::lock_guard lock(mutex);
    return runs.emplace(std::move(key), std::move(run)).first->second;
}

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // In large pieces: a character at a time through stream iterators cost
    // some corpus checks a third of their time.
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    std::vector<std::uint8_t> data;
    std::error_code ec;
    // The extra byte lets the first read run into end of file: for 10 bytes it asks for 11, gets
    // 10 and stops. Without it, the full buffer would call for another whole piece just to learn
    // that nothing is left.
    if (const auto size = fs::file_size(path, ec); !ec) data.reserve(static_cast<std::size_t>(size) + 1);
    for (;;) {
        const std::size_t at = data.size();
        // Fills the spare capacity first and grows by 1 MiB once there is none, so a file whose
        // reported size is missing or too small is still read whole.
        data.resize(at + (data.capacity() > at ? data.capacity() - at : kPiece));
        in.read(reinterpret_cast<char*>(data.data() + at), static_cast<std::streamsize>(data.size() - at));
        data.resize(at + static_cast<std::size_t>(in.gcount()));
        if (!in) break;
    }
    // A short last read sets the end and fail flags as a matter of course; only the bad flag means
    // that reading itself went wrong.
    if (in.bad()) return std::nullopt;
    return data;
}

// Replaces an existing file; a missing parent folder is a failure and is not created.
bool write_file(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto p = fs::temp_directory_path() /
                 ("dovel-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::error_code ec;
        // create_directory gives false for a folder that already exists, so a name in use leads to
        // another draw and two objects never share a fresh folder.
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    path_ = fs::temp_directory_path();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The constructor falls back to the shared temporary folder after 100 failed tries; this check
    // keeps that folder from being deleted with everything in it.
    if (path_ != fs::temp_directory_path()) fs::remove_all(path_, ec);
}

std::optional<QpdfPages> qpdf_pages(const std::filesystem::path& file,
                                    const std::optional<std::string>& password) {
    if (!have_tool("qpdf")) return std::nullopt;
    std::vector<std::string> argv{"qpdf", "--show-pages", file.string()};
    if (password) argv.insert(argv.begin() + 1, "--password=" + *password);
    ToolRun run = run_tool(argv, "", 60);
    // qpdf exits with 3 when it succeeded but gave warnings, and its page list is then still
    // usable.
    if (run.exit_code != 0 && run.exit_code != 3) return std::nullopt;
    QpdfPages out;
    out.warnings = run.err;
    std::size_t at = 0;
    while (at < run.out.size()) {
        std::size_t end = run.out.find('\n', at);
        if (end == std::string::npos) end = run.out.size();
        // Counts only lines that begin with "page ", so indented detail lines below a page don't
        // add to the number.
        if (run.out.compare(at, 5, "page ") == 0) ++out.pages;
        at = end + 1;
    }
    return out;
}

bool qpdf_repaired_pages(std::string_view warnings) {
    // These are pieces of qpdf's own wording, matched exactly; a qpdf that words its warnings
    // differently would make this false.
    for (std::string_view reason : {"appears more than once in the pages tree", "object stream",
                                    "reconstruct", "loop detected"}) {
        if (warnings.find(reason) != std::string_view::npos) return true;
    }
    return false;
}

bool notes_explain_pages(const std::vector<std::string>& notes) {
    for (const std::string& note : notes)
        if (note.find("rebuilt cross-reference index") != std::string::npos) return true;
    return false;
}

std::vector<std::string> flush_calls(const std::filesystem::path& strace_log) {
    std::ifstream in(strace_log);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) {
        for (const char* name : {"fsync(", "fdatasync(", "sync(", "syncfs("}) {
            const auto at = line.find(name);
            // The name must start the line or follow a space, as after a process number. That
            // keeps "sync(" from matching inside "fsync(", which would count one call twice.
            if (at != std::string::npos && (at == 0 || line[at - 1] == ' ')) calls.push_back(name);
        }
    }
    return calls;
}

std::optional<std::vector<std::uint8_t>> base64(std::string_view s) {
    std::vector<std::uint8_t> out;
    out.reserve(s.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        // Maps each character to its six-bit value. Line breaks and spaces are refused like any
        // other foreign character, and nothing after the first "=" is looked at.
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') break;
        else return std::nullopt;
        // High bits shifted out of acc belong to bytes already written. For "TWE=" the values 19
        // and 22 make 1238 with 12 bits, giving 1238 >> 4 = 77; adding 4 leaves 10 bits, whose
        // next byte is 97: "Ma". Leftover bits are dropped.
        acc = acc << 6 | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

std::optional<std::string_view> pdftotext_too_slow(std::string_view name) {
    // The match is on the whole manifest name, and the view returned points at a literal, so it
    // stays valid.
    if (name == "damaged/pdfjs_bomb_giant.pdf")
        return "a decompression bomb: pdftotext spends minutes and 2.4 GB on it";
    return std::nullopt;
}

}  // namespace dovel_testing
