// The edit command on real files from the shared corpus, checked with qpdf,
// pdfinfo, pdftotext and pdfsig.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/corpus.h"

namespace edit_corpus_test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using dovel_testing::run_tool;

// Files of each category the command is tried on.
constexpr std::size_t kFilesPerCategory = 4;

// Puts the path of the built program first, so callers pass only the subcommand and its options.
dovel_testing::ToolRun cli(const Args& args) {
    Args argv{DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv, "", 120);
}

// All or nothing: one missing tool skips every test here, so no test runs with only part of its
// checks.
bool tools_present() {
    for (const char* t : {"qpdf", "pdfinfo", "pdftotext", "pdfsig"}) {
        if (!dovel_testing::have_tool(t)) return false;
    }
    return true;
}

// Gives an empty list when there is no password, so callers can splice the result in without a
// test. The -upw form suits pdfinfo and pdftotext; qpdf takes its password differently, so
// qpdf_check builds its own argument.
Args password_args(const std::optional<std::string>& password) {
    if (!password) return {};
    return {"-upw", *password};
}

// Has three outcomes: none when pdfinfo exits non-zero, an empty string when the key is absent or
// its value blank, and otherwise the value. A caller that turns the result into a number has to
// rule out the first two, because std::stoi throws on an empty string.
std::optional<std::string> info_value(const fs::path& p, const std::optional<std::string>& pw,
                                      const std::string& key, Args extra = {}) {
    Args argv{"pdfinfo"};
    auto pa = password_args(pw);
    argv.insert(argv.end(), pa.begin(), pa.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(p.string());
    auto r = run_tool(argv);
    if (r.exit_code != 0) return std::nullopt;
    // The colon keeps a key from matching a longer one: "Page:" does not match the line "Pages:
    // 3".
    const std::string prefix = key + ":";
    std::size_t at = 0;
    while (at < r.out.size()) {
        auto end = r.out.find('\n', at);
        // A last line without a newline still counts: end becomes the output's size, and at then
        // moves past it and ends the loop.
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(at, end - at);
        if (line.starts_with(prefix)) {
            line.erase(0, prefix.size());
            // pdfinfo pads its values into a column, so "Pages:    3" becomes "3". If only blanks
            // are left, the search returns npos and erase clears the line, which gives an empty
            // string.
            line.erase(0, line.find_first_not_of(' '));
            return line;
        }
        at = end + 1;
    }
    return std::string();
}

// Returns the raw exit code because qpdf separates clean files (0), errors (2) and mere warnings
// (3), and the caller accepts both 0 and 3.
int qpdf_check(const fs::path& p, const std::optional<std::string>& pw) {
    Args argv{"qpdf"};
    if (pw) argv.push_back("--password=" + *pw);
    argv.push_back("--check");
    argv.push_back(p.string());
    return run_tool(argv).exit_code;
}

// Signatures pdfsig reports valid, by number.
std::vector<std::string> valid_signatures(const fs::path& p) {
    // The exit code is not looked at. Output without a valid signature gives an empty list, which
    // the signature test takes as a reason to pass over the file.
    auto r = run_tool({"pdfsig", p.string()});
    std::vector<std::string> out;
    std::string current;
    std::size_t at = 0;
    while (at < r.out.size()) {
        auto end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(at, end - at);
        // The heading comes before the validation line it belongs to, so it is remembered until
        // that line turns up. The result holds whole heading lines, and these are what gets
        // compared between input and output.
        if (line.starts_with("Signature #")) current = line;
        if (line.find("Signature Validation: Signature is Valid.") != std::string::npos) {
            out.push_back(current);
        }
        at = end + 1;
    }
    return out;
}

// Picks files in manifest order, so the same manifest and files on disk give the same sample on
// each run.
std::vector<dovel_testing::ManifestRow> sample() {
    std::map<std::string, std::size_t> taken;
    std::vector<dovel_testing::ManifestRow> out;
    for (auto& row : dovel_testing::read_manifest()) {
        const std::string category = row.get("category");
        if (category == "damaged" || category == "large") continue;
        // Tested before the counting below, so a file that is absent or not a PDF does not use up
        // one of its category's places.
        if (!row.path().string().ends_with(".pdf") || !fs::exists(row.path())) continue;
        if (category == "signatures") {
            out.push_back(row);  // every signed file: the signature checks matter
            continue;
        }
        // A new category starts at 0 and the old count is compared, so counts 0 to 3 let four
        // files in and the fifth is left out.
        if (taken[category]++ < kFilesPerCategory) out.push_back(row);
    }
    return out;
}

TEST(CliEditCorpus, RotateAndTitleKeepTheFileReadable) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf, pdfinfo, pdftotext or pdfsig missing; skipping";
    std::size_t tried = 0, edited = 0, incremental = 0, refused = 0;
    for (const auto& row : sample()) {
        const fs::path in = row.path();
        const auto pw = dovel_testing::manifest_password(row.get("notes"));
        if (row.get("category") == "encrypted" && !pw) continue;
        // Read from the input before the edit, as the value the output's page count must equal.
        const auto pages_before = info_value(in, pw, "Pages");
        if (!pages_before || pages_before->empty()) continue;  // poppler can't read it either
        // The output is held to qpdf's check only if the input passed it, so faults already in a
        // corpus file are not blamed on the edit.
        const int qpdf_before = qpdf_check(in, pw);
        SCOPED_TRACE(in.string());
        ++tried;
        dovel_testing::TempDir dir;
        const fs::path out = dir / "o.pdf";
        Args args{"edit", in.string(), "--rotate", "1:90", "--title", "T", "--out", out.string()};
        if (pw) {
            args.push_back("--password");
            args.push_back(*pw);
        }
        auto r = cli(args);
        EXPECT_EQ(r.out, "");
        if (r.exit_code != 0) {
            // Refusals name why: the open error, a signed file that can't
            // take an update, or the security settings.
            ++refused;
            std::printf("edit corpus: %s refused: %s", in.filename().c_str(), r.err.c_str());
            // The directory is new for each file, so anything at this path would have been left by
            // the refused run.
            EXPECT_FALSE(fs::exists(out));
            EXPECT_TRUE(r.err.starts_with("dovel-cli: ")) << r.err;
            continue;
        }
        ++edited;
        if ((qpdf_before == 0 || qpdf_before == 3)) {
            const int after = qpdf_check(out, pw);
            EXPECT_TRUE(after == 0 || after == 3) << "qpdf --check exit " << after;
        }
        EXPECT_EQ(info_value(out, pw, "Pages"), pages_before);
        EXPECT_EQ(info_value(out, pw, "Title"), std::optional<std::string>("T"));
        {
            // With -f and -l pdfinfo prints lines for single pages, and the key has to repeat its
            // padding of the page number exactly.
            auto before = info_value(in, pw, "Page    1 rot", {"-f", "1", "-l", "1"});
            auto after = info_value(out, pw, "Page    1 rot", {"-f", "1", "-l", "1"});
            if (before && after && !before->empty()) {
                // The rotation is added to what the page had, modulo a full turn: 270 becomes 360
                // % 360 = 0.
                EXPECT_EQ(std::stoi(*after), (std::stoi(*before) + 90) % 360);
            }
        }
        auto a = dovel_testing::read_file(in), b = dovel_testing::read_file(out);
        ASSERT_TRUE(a && b);
        // The size test has to come first, since std::equal reads as many bytes from b as a holds.
        // An output that begins with the whole input was saved as an appended update.
        if (b->size() >= a->size() && std::equal(a->begin(), a->end(), b->begin())) ++incremental;
    }
    std::printf("edit corpus: %zu files tried, %zu edited (%zu as updates), %zu refused\n", tried, edited,
                incremental, refused);
    // Keeps the test from passing on refusals alone: with 9 files tried, 9 / 2 is 4, so at least 5
    // must be edited. It also fails when no file was tried.
    EXPECT_GT(edited, tried / 2);
}

// Walks the whole manifest instead of the sample and judges only files whose signatures pdfsig
// accepts before the edit, since others have nothing to keep.
TEST(CliEditCorpus, SignedFilesKeepTheirValidSignatures) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf, pdfinfo, pdftotext or pdfsig missing; skipping";
    std::size_t signed_files = 0, kept = 0;
    for (const auto& row : dovel_testing::read_manifest()) {
        if (row.get("category") != "signatures") continue;
        const fs::path in = row.path();
        const auto before = valid_signatures(in);
        if (before.empty()) continue;
        SCOPED_TRACE(in.string());
        ++signed_files;
        dovel_testing::TempDir dir;
        const fs::path out = dir / "o.pdf";
        // A whole new file would invalidate the signatures: refused.
        auto full = cli({"edit", in.string(), "--full", "--out", out.string()});
        EXPECT_EQ(full.exit_code, 1);
        EXPECT_NE(full.err.find("signed"), std::string::npos) << full.err;
        EXPECT_FALSE(fs::exists(out));
        // Uses the same output path again, which the refused run above must have left empty.
        auto r = cli({"edit", in.string(), "--title", "T", "--out", out.string()});
        if (r.exit_code != 0) {
            // Only a file that would need rewriting, or whose security
            // settings forbid changes, may be refused.
            EXPECT_TRUE(r.err.find("signed") != std::string::npos ||
                        r.err.find("security settings") != std::string::npos)
                << r.err;
            continue;
        }
        ++kept;
        const auto after = valid_signatures(out);
        // Each heading valid before must be valid after. The order does not matter, and further
        // valid signatures would not fail the test.
        for (const auto& s : before) {
            EXPECT_NE(std::find(after.begin(), after.end(), s), after.end()) << s;
        }
    }
    std::printf("edit corpus: %zu signed files with valid signatures, %zu edited with them kept\n",
                signed_files, kept);
}

// The final "-" sends the text to standard output, and giving n as both first and last page limits
// it to one page.
std::string page_text(const fs::path& p, int page, const std::optional<std::string>& pw) {
    Args argv{"pdftotext"};
    auto pa = password_args(pw);
    argv.insert(argv.end(), pa.begin(), pa.end());
    const std::string n = std::to_string(page);
    argv.insert(argv.end(), {"-f", n, "-l", n, p.string(), "-"});
    return run_tool(argv).out;
}

// qpdf builds a reference file without page 1, and the two results are compared by page count and
// by the text of each page.
TEST(CliEditCorpus, DeleteAndInsertBlankMatchQpdfAndPdfinfo) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    if (!tools_present()) GTEST_SKIP() << "qpdf, pdfinfo, pdftotext or pdfsig missing; skipping";
    std::size_t compared = 0;
    for (const auto& row : sample()) {
        const fs::path in = row.path();
        // With encrypted files left out, the calls below can pass no password.
        if (row.get("category") == "encrypted" || row.get("category") == "signatures") continue;
        const auto pages = info_value(in, std::nullopt, "Pages");
        // The order matters: none and empty are ruled out before std::stoi runs. Two pages are the
        // least that leaves one after the deletion, and the upper limit bounds the pdftotext runs,
        // two for each remaining page, at 78.
        if (!pages || pages->empty() || std::stoi(*pages) < 2 || std::stoi(*pages) > 40) continue;
        const int count = std::stoi(*pages);
        SCOPED_TRACE(in.string());
        dovel_testing::TempDir dir;
        const fs::path out = dir / "o.pdf", ref = dir / "ref.pdf", blank = dir / "b.pdf";
        auto r = cli({"edit", in.string(), "--delete", "1", "--out", out.string()});
        if (r.exit_code != 0) continue;  // refused files are covered above
        // In qpdf's page syntax "." is the input file itself and "2-z" runs from page 2 to the
        // last.
        auto q = run_tool({"qpdf", in.string(), "--pages", ".", "2-z", "--", ref.string()});
        // Exit 3 means qpdf warned but still wrote its file, so the reference can be used.
        if (q.exit_code != 0 && q.exit_code != 3) continue;
        ++compared;
        EXPECT_EQ(info_value(out, std::nullopt, "Pages"), std::to_string(count - 1));
        // Stops at count - 1, the last page left: a file of 3 pages has pages 1 and 2 compared.
        for (int page = 1; page < count; ++page) {
            EXPECT_EQ(page_text(out, page, std::nullopt), page_text(ref, page, std::nullopt))
                << "page " << page;
        }
        // Starts again from the untouched input, not from the file with a page deleted, hence
        // count + 1 below.
        auto b = cli({"edit", in.string(), "--insert-blank", "1", "--out", blank.string()});
        ASSERT_EQ(b.exit_code, 0) << b.err;
        EXPECT_EQ(info_value(blank, std::nullopt, "Pages"), std::to_string(count + 1));
        // The blank page is now page 1, so its size is the one read. Only the start is compared
        // because pdfinfo can add a paper name after it.
        auto size = info_value(blank, std::nullopt, "Page    1 size", {"-f", "1", "-l", "1"});
        ASSERT_TRUE(size);
        EXPECT_TRUE(size->starts_with("612 x 792 pts")) << *size;
    }
    std::printf("edit corpus: %zu files compared after deleting page 1\n", compared);
}

}  // namespace
}  // namespace edit_corpus_test
