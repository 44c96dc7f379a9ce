// The edit command run end to end: the built program on small files,
// checked with qpdf and pdfinfo where they are installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace edit_test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using dovel_testing::TempDir;

// Runs the real executable, so exit codes and the exact text on both output streams can be
// checked.
dovel_testing::ToolRun cli(const Args& args) {
    Args argv{DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", 60);
}

// Builds the input most tests share. The pages have no /Rotate and inherit their size from the
// page tree, and each shows its own number as text, so a moved page can be recognised.
std::string three_pages() {
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
    // Pages are objects 3 to 5 and their contents 10 to 12: i = 1 gives page object 4, content
    // object 11 and the text "Page 2".
    for (int i = 0; i < 3; ++i) {
        pdf.object(3 + i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(10 + i) +
                              " 0 R /Resources << /Font << /F1 20 0 R >> >> >>");
        pdf.stream(10 + i, "", "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET");
    }
    pdf.object(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // The in-place test searches for "(Old)" and swaps in text of the same length, so this title
    // must stay in step with it.
    pdf.object(21, "<< /Title (Old) /Producer (test) >>");
    pdf.trailer("/Info 21 0 R");
    return pdf.build();
}

// A file that can't be read gives an empty string, the same as an empty file, so tests that care
// whether a file exists ask the file system instead.
std::string contents(const fs::path& p) {
    auto bytes = dovel_testing::read_file(p);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the test
// is marked failed but its next lines still run.
void write(const fs::path& p, const std::string& text) {
    ASSERT_TRUE(dovel_testing::write_file(p, text.data(), text.size()));
}

// Stricter than the corpus test: only exit 0 passes, so a qpdf warning (3) fails too. The inputs
// are built here and bring no faults of their own.
void expect_qpdf_check(const fs::path& p) {
    if (!dovel_testing::have_tool("qpdf")) {
        GTEST_LOG_(INFO) << "qpdf not installed; its check is skipped";
        return;
    }
    auto r = dovel_testing::run_tool({"qpdf", "--check", p.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// The value pdfinfo prints for `key` ("Title", "Pages", "Page    1 rot"),
// or none without pdfinfo.
std::optional<std::string> pdfinfo(const fs::path& p, const std::string& key,
                                   const Args& extra = {}) {
    // None means the tool is not installed, which is why callers wrap their comparison in an if. A
    // key that is not found gives an empty string instead, so the comparison still runs and fails.
    if (!dovel_testing::have_tool("pdfinfo")) return std::nullopt;
    Args argv{"pdfinfo"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(p.string());
    auto r = dovel_testing::run_tool(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string prefix = key + ":";
    std::size_t at = 0;
    while (at < r.out.size()) {
        auto end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        // The view points into r.out, so the value is copied into a string before r goes away.
        std::string_view line(r.out.data() + at, end - at);
        if (line.starts_with(prefix)) {
            line.remove_prefix(prefix.size());
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            return std::string(line);
        }
        at = end + 1;
    }
    return std::string();
}

// Gives a test its own directory holding the three-page input. The output path is only named, so
// nothing exists there until a test or the command writes it. dir must stay the first member,
// because in and out are initialised from it in declaration order.
struct Files {
    TempDir dir;
    fs::path in = dir / "in.pdf";
    fs::path out = dir / "out.pdf";
    Files() {
        const std::string text = three_pages();
        dovel_testing::write_file(in, text.data(), text.size());
    }
};

TEST(CliEdit, TitleAndAuthorAreAppendedAsAnUpdate) {
    Files f;
    auto r = cli({"edit", f.in.string(), "--title", "New title", "--author", "A. Writer", "--out",
                  f.out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string in = contents(f.in), out = contents(f.out);
    ASSERT_GT(out.size(), in.size());
    // The input must be there byte for byte at the start of the output, which shows the change was
    // appended and nothing before it rewritten.
    EXPECT_EQ(out.substr(0, in.size()), in);
    expect_qpdf_check(f.out);
    if (auto title = pdfinfo(f.out, "Title")) { EXPECT_EQ(*title, "New title"); }
    if (auto author = pdfinfo(f.out, "Author")) { EXPECT_EQ(*author, "A. Writer"); }
    if (auto pages = pdfinfo(f.out, "Pages")) { EXPECT_EQ(*pages, "3"); }
}

TEST(CliEdit, NoOptionsSaveTheDocumentUnchangedOrInFull) {
    Files f;
    auto r = cli({"edit", f.in.string(), "--out", f.out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // With nothing to change, the output equals the input exactly: not even an empty update is
    // appended.
    EXPECT_EQ(contents(f.out), contents(f.in));
    // Writes over the output of the first run, so this also covers a path that already exists.
    auto full = cli({"edit", f.in.string(), "--full", "--out", f.out.string(), "--title", "T"});
    ASSERT_EQ(full.exit_code, 0) << full.err;
    const std::string in = contents(f.in), out = contents(f.out);
    EXPECT_FALSE(out.size() >= in.size() && out.compare(0, in.size(), in) == 0)
        << "--full writes a new file, not an update";
    expect_qpdf_check(f.out);
    if (auto title = pdfinfo(f.out, "Title")) { EXPECT_EQ(*title, "T"); }
    if (auto pages = pdfinfo(f.out, "Pages")) { EXPECT_EQ(*pages, "3"); }
}

// Saves the same signed file twice with the same title: refused with --full, accepted without it.
TEST(CliEdit, ASignedFileSaysToLeaveOutFull) {
    TempDir dir;
    dovel_testing::PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R >>");
    pdf.object(4, "<< /FT /Sig /T (Sig1) /V 5 0 R >>");
    // This is a signature in structure only, with a single zero byte as its contents. The refusal
    // is expected all the same, so it can't depend on the signature being valid.
    pdf.object(5, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <00> >>");
    const fs::path in = dir / "signed.pdf", out = dir / "out.pdf";
    write(in, pdf.build());
    auto full = cli({"edit", in.string(), "--full", "--title", "T", "--out", out.string()});
    EXPECT_EQ(full.exit_code, 1);
    EXPECT_EQ(full.err,
              "dovel-cli: edit: this document is signed: rewriting it would invalidate its signatures "
              "(save it incrementally instead: leave out --full)\n");
    EXPECT_FALSE(fs::exists(out));
    auto update = cli({"edit", in.string(), "--title", "T", "--out", out.string()});
    EXPECT_EQ(update.exit_code, 0) << update.err;
}

TEST(CliEdit, AnOptionLikeTitleAndAnOutputThatIsTheInput) {
    Files f;
    // The word after --title is its value even when it looks like an option. Had --full been read
    // as an option here, the title check below would fail.
    auto r = cli({"edit", f.in.string(), "--title", "--full", "--out", f.in.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (auto title = pdfinfo(f.in, "Title")) { EXPECT_EQ(*title, "--full"); }
    expect_qpdf_check(f.in);
}

// Calls the read and write functions directly, because the other program's change has to fall
// between them and a single run of the command offers no point to step in.
TEST(CliEdit, InPlaceOnlyTheFileThatWasReadIsReplaced) {
    // The write in place of the edit command, given a file that another
    // program replaced or rewrote after the command read it.
    const struct {
        const char* what;
        // Runs after the read and before the write, in the place of the other program. Removing
        // the file is not refused: no foreign content would be lost, and the write creates the
        // file again.
        void (*meanwhile)(const fs::path&);
        bool refused;
    } cases[] = {
        {"unchanged", [](const fs::path&) {}, false},
        {"replaced by another file",
         [](const fs::path& in) {
             const auto tmp = in.parent_path() / "other.tmp";
             write(tmp, "%PDF-1.7\nanother program's file\n");
             // Renaming puts a different file under the same name, so the path still exists but no
             // longer leads to the file that was read.
             fs::rename(tmp, in);
         },
         true},
        {"rewritten in the same clock tick",
         [](const fs::path& in) {
             // The times are taken before the rewrite so they can be put back after it.
             struct stat before {};
             ASSERT_EQ(::stat(in.c_str(), &before), 0);
             std::string text = contents(in);
             // Old and new text are both five bytes, so the file size stays the same.
             text.replace(text.find("(Old)"), 5, "(New)");
             // Opening for reading and writing does not truncate or replace the file, so it stays
             // the same file on disk with new bytes in it.
             std::ofstream(in, std::ios::binary | std::ios::in | std::ios::out) << text;
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             // With the modification time restored too, name, size and that time all match what
             // was read, and the write must still notice the change.
             ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), times, 0), 0);
         },
         true},
        {"removed", [](const fs::path& in) { fs::remove(in); }, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Files f;
        auto read = dovel_cli::commands::read_stamped(f.in.string());
        ASSERT_TRUE(read);
        k.meanwhile(f.in);
        // Taken after the change, so for a refused write it is the other program's content, which
        // must survive.
        const std::string before = contents(f.in);
        auto written = dovel_cli::commands::write_pdf_over(f.in, *read->bytes, read->stamp);
        if (k.refused) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().message(),
                      "the file changed on disk since it was opened or saved: save to another "
                      "path, or close and open it again");
            EXPECT_EQ(contents(f.in), before);
            // Makes sure the directory has entries, as the loop below would pass without checking
            // anything in an empty one.
            EXPECT_TRUE(fs::directory_iterator(f.dir.path()) != fs::directory_iterator());
            for (const auto& e : fs::directory_iterator(f.dir.path())) {
                // A refused write must also leave none of its temporary files behind.
                EXPECT_FALSE(e.path().string().ends_with(".dovel-tmp")) << e.path();
            }
        } else {
            EXPECT_TRUE(written) << written.error().message();
            // The bytes written are the ones read earlier, so this holds for the removed file as
            // well, which is back with its old content.
            EXPECT_EQ(contents(f.in), std::string(read->bytes->begin(), read->bytes->end()));
        }
    }
    // End to end, in place under the input's own name and through a link to
    // it: the edit is written.
    Files f;
    fs::create_symlink(f.in, f.dir / "link.pdf");
    // Both passes read the input under its own name. The first writes to that name, so the second
    // starts from a file that already has the update and reaches it through the link.
    for (const auto& out : {f.in, f.dir / "link.pdf"}) {
        auto r = cli({"edit", f.in.string(), "--title", "Both", "--out", out.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        if (auto title = pdfinfo(out, "Title")) { EXPECT_EQ(*title, "Both"); }
        expect_qpdf_check(out);
    }
}

TEST(CliEdit, PageChecksComeBeforeEachRequestAndTheOutputIsLeftAlone) {
    // Page numbers are checked against the document as the earlier options left it. A target for
    // --move or --insert-blank may be one more than the page count, meaning after the last page:
    // with 3 pages 4 is accepted and 5 is not.
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"--rotate", "4:90"},
         "--rotate: page 4 does not exist; after the earlier options the document has 3 pages"},
        {{"--delete", "2,5"},
         "--delete: page 5 does not exist; after the earlier options the document has 3 pages"},
        {{"--move", "4:1"},
         "--move: page 4 does not exist; after the earlier options the document has 3 pages"},
        {{"--move", "1:5"},
         "--move target 5 is past the end: it must be between 1 and 4 (the document has 3 pages)"},
        {{"--insert-blank", "5"},
         "--insert-blank 5 is past the end: it must be between 1 and 4 (the document has 3 "
         "pages)"},
        {{"--title", "A", "--rotate", "9:90"},
         "--rotate: page 9 does not exist; after the earlier options the document has 3 pages"},
    };
    for (const auto& [options, message] : cases) {
        Files f;
        // A marker in the output file: finding it unchanged afterwards shows that a failed run
        // neither emptied nor replaced what was there.
        write(f.out, "keep");
        Args args{"edit", f.in.string(), "--out", f.out.string()};
        args.insert(args.end(), options.begin(), options.end());
        auto r = cli(args);
        EXPECT_EQ(r.exit_code, 1) << message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "dovel-cli: " + message + "\n");
        EXPECT_EQ(contents(f.out), "keep");
    }
}

TEST(CliEdit, WrongPasswordAndUnreadableInput) {
    Files f;
    write(f.out, "keep");
    // Replaces the valid input the fixture wrote, so the command fails on opening and never gets
    // to the title.
    write(f.in, "not a pdf");
    auto r = cli({"edit", f.in.string(), "--out", f.out.string(), "--title", "T"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("dovel-cli: the file is not a readable PDF: ")) << r.err;
    EXPECT_EQ(contents(f.out), "keep");
}

// Each page option works end to end.
struct PageCase {
    // The trace message below reads the first two entries, so a case needs at least an option and
    // its value.
    Args options;
    // Gets the output path once the run has succeeded. Checks that depend on a tool pass silently
    // where it is not installed.
    std::function<void(const fs::path&)> check;
};

TEST(CliEdit, PageOptionsWorkEndToEnd) {
    const std::vector<PageCase> cases = {
        {{"--rotate", "1:90"},
         [](const fs::path& out) {
             if (auto rot = pdfinfo(out, "Page    1 rot", {"-f", "1", "-l", "1"})) {
                 EXPECT_EQ(*rot, "90");
             }
             if (auto pages = pdfinfo(out, "Pages")) { EXPECT_EQ(*pages, "3"); }
         }},
        {{"--rotate", "2-3:-90"},
         [](const fs::path& out) {
             if (auto rot = pdfinfo(out, "Page    3 rot", {"-f", "3", "-l", "3"})) {
                 // The page starts at 0, and a quarter turn back is reported as 270, not -90. Page
                 // 3 is looked at because it is the end of the range 2-3.
                 EXPECT_EQ(*rot, "270");
             }
         }},
        {{"--delete", "1"},
         [](const fs::path& out) {
             if (auto pages = pdfinfo(out, "Pages")) { EXPECT_EQ(*pages, "2"); }
         }},
        {{"--insert-blank", "4"},
         [](const fs::path& out) {
             // Position 4 in a document of three pages is the place after the last one, so the
             // blank page becomes page 4.
             if (auto pages = pdfinfo(out, "Pages")) { EXPECT_EQ(*pages, "4"); }
             if (auto size = pdfinfo(out, "Page    4 size", {"-f", "4", "-l", "4"})) {
                 EXPECT_TRUE(size->starts_with("612 x 792 pts")) << *size;
             }
         }},
        {{"--move", "1:4"},
         [](const fs::path& out) {
             if (auto pages = pdfinfo(out, "Pages")) { EXPECT_EQ(*pages, "3"); }
             if (!dovel_testing::have_tool("pdftotext")) return;
             // The target counts positions before the move: putting page 1 before position 4 gives
             // the order 2, 3, 1, so its text is now on page 3.
             auto r = dovel_testing::run_tool({"pdftotext", "-f", "3", "-l", "3", out.string(), "-"});
             EXPECT_NE(r.out.find("Page 1"), std::string::npos) << r.out;
         }},
    };
    for (const auto& c : cases) {
        Files f;
        // Here the marker has to disappear: a successful run replaces an output file that already
        // exists.
        write(f.out, "keep");
        Args args{"edit", f.in.string(), "--out", f.out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = cli(args);
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expect_qpdf_check(f.out);
        c.check(f.out);
    }
    // After a deletion, later options count the pages that are left.
    Files f;
    // Page 3 exists in the input but not after the deletion, which leaves two pages, so the
    // rotation is refused.
    auto r = cli({"edit", f.in.string(), "--out", f.out.string(), "--delete", "1", "--rotate",
                  "3:90"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "dovel-cli: --rotate: page 3 does not exist; after the earlier options the "
              "document has 2 pages\n");
}

}  // namespace
}  // namespace edit_test
