// Test-only helpers: where the project and the shared third-party corpus are,
// and running independent command-line tools (qpdf, pdfinfo, mutool...) from
// tests to check what the engine reads and writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovel_testing {

// The project's root folder (the source tree).
std::filesystem::path project_root();

// ../shared/corpus relative to the project root; may not exist.
std::filesystem::path corpus_dir();

// True when the corpus and its MANIFEST.tsv are present.
bool corpus_available();

// The message a test gives when it skips for lack of the corpus.
inline constexpr const char* kNoCorpus =
    "corpus not found at ../shared/corpus (relative to the project root); skipping corpus tests";

// One row of MANIFEST.tsv, the columns by their header names.
struct ManifestRow {
    std::vector<std::pair<std::string, std::string>> columns;
    // The value of a column, or "" when absent.
    std::string get(const std::string& name) const;
    std::filesystem::path path() const;  // absolute path of the file
};

// Every row of the manifest (empty when the corpus is absent).
std::vector<ManifestRow> read_manifest();

// The quoted text that follows `label` in a manifest note, as in
// `user password "..."`, with backslash escapes (\\uXXXX too) undone; none when the label
// is absent or not followed by a whole quoted text.
std::optional<std::string> manifest_quoted(std::string_view notes, std::string_view label);

// The password that opens a corpus file, from its manifest note: the user
// password when the note gives one, else the owner password.
std::optional<std::string> manifest_password(std::string_view notes);

// One PDF file of the manifest: its absolute path, its name relative to the
// corpus ("damaged/x.pdf") and the password that opens it, if any.
struct ManifestPdf {
    std::filesystem::path path;
    std::string name;
    std::optional<std::string> password;
};

// Every PDF file of the manifest, in its order (empty without the corpus).
std::vector<ManifestPdf> manifest_pdfs();

// Every PDF file below the corpus (or one of its categories), sorted.
std::vector<std::filesystem::path> corpus_pdfs(const std::string& category = "");

// The long documents (large/), then basic's file of median size (ties in
// path order): the files the whole-document benchmarks time.
std::vector<std::filesystem::path> long_and_median_pdfs();

// True when `program` is found on PATH.
bool have_tool(const std::string& program);

// pdfsig's verdicts for the signatures of `file`, joined with " | " (the
// text after each "Signature Validation: "); "pdfsig missing" without the
// program, "no signatures listed" when it lists none.
std::string pdfsig_verdicts(const std::filesystem::path& file, bool check_certificates = true);

// Why pdftotext can't read the text of a corpus file (named as in the
// manifest, "damaged/x.pdf") within the checks' time, or none: checks that
// compare against its text run only their own checks on such a file and
// list it with this cause.
std::optional<std::string_view> pdftotext_too_slow(std::string_view name);

struct ToolRun {
    int exit_code = -1;  // -1 when the program could not start or was killed
    std::string out;
    std::string err;
};

// Runs a program with arguments (no shell), with optional standard input,
// and collects its outputs. A run longer than `timeout_seconds` is killed.
ToolRun run_tool(const std::vector<std::string>& argv, const std::string& stdin_data = "",
                 int timeout_seconds = 60);

// run_tool for a peer reading inputs that stay the same during the test run
// (corpus files): the first answer to an argument vector is kept in the
// process and every later call with the same vector (same timeout) gives it,
// also without a shared peer cache ($DOVEL_PEER_CACHE), so a test that needs
// the same peer output of a file again runs the peer once.
ToolRun peer_run(const std::vector<std::string>& argv, int timeout_seconds = 60);

// run_tool for a peer that reads the file `input` and writes the file
// `output`, both named in `argv`, and whose output depends on nothing but
// the input's bytes, the arguments and the tool (ocrmypdf reading a scan):
// what it wrote is kept in the peer cache and written again to `output` when
// the same question comes back, from any test program (see
// peer_cache::file_key_of). The answer's `out` is empty either way.
ToolRun peer_file_run(const std::vector<std::string>& argv, const std::filesystem::path& input,
                      const std::filesystem::path& output, int timeout_seconds = 60);

// LibreOffice's PDF drawings of office files: `soffice --headless
// --convert-to pdf` of each of `inputs` into `outdir` (as <stem>.pdf), at
// most `per_run` files a run, with the user profile `profile`. Each drawing
// is kept in the peer cache under the input's bytes (as peer_file_run
// keeps a file), so the same file exported again by another test, or by
// another run, is written from there and only the others are converted.
// The answer is the last soffice run's (exit code 0 when none was needed).
ToolRun office_to_pdf(const std::vector<std::string>& inputs, const std::filesystem::path& outdir,
                      const std::filesystem::path& profile, std::size_t per_run, int timeout_seconds);

// What qpdf's own page walk (qpdf --show-pages) finds in a file: the pages
// it lists (not the tree's /Count) and its warnings.
struct QpdfPages {
    std::size_t pages = 0;
    std::string warnings;
};
// None when qpdf is missing or cannot read the file.
std::optional<QpdfPages> qpdf_pages(const std::filesystem::path& file,
                                    const std::optional<std::string>& password = std::nullopt);
// Whether qpdf's warnings name a repair of its own that changes the pages it
// lists: a page listed twice that it copies, an object stream it cannot read,
// a cross-reference table it reconstructs, a reference loop it breaks.
bool qpdf_repaired_pages(std::string_view warnings);
// Whether one of our repair notes names a reason for our page walk to differ
// from another reader's: the cross-reference index was rebuilt from the
// object headers.
bool notes_explain_pages(const std::vector<std::string>& notes);

// The calls that flush files to the disk (fsync, fdatasync, sync, syncfs)
// in an `strace -e trace=...` log, in order, each as its name and "(".
std::vector<std::string> flush_calls(const std::filesystem::path& strace_log);

// Standard base64 text (as qpdf's JSON gives stream data) as bytes, up to a
// "="; none for any other character.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text);

// Reads a whole file; std::nullopt when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

// Writes a whole file (tests only); returns false on failure.
bool write_file(const std::filesystem::path& path, const void* data, std::size_t size);

// A fresh empty folder below the system's temporary folder, removed by the
// destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace dovel_testing
