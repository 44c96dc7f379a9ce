// The combine, extract and split commands run end to end on small files,
// checked with qpdf and pdfinfo where they are installed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"

namespace assemble_test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using dovel_testing::TempDir;

// Runs the CLI under test, directly or from another working directory. With cwd set, the shell
// takes the first word after the script as $0, so the folder lands there, and the CLI path with
// its arguments become "$@". The quotes keep a path with spaces in one piece, and exec puts the
// CLI in the shell's place, so the exit code and output are the command's own.
dovel_testing::ToolRun cli(const Args& args, const fs::path& cwd = {}) {
    Args argv;
    if (!cwd.empty()) argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd.string()};
    argv.push_back(DOVEL_CLI_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", 120);
}

// `pages` pages showing "Page N".
std::string pages_pdf(int pages) {
    dovel_testing::PdfBuilder pdf;
    std::string kids;
    // Page i takes object 3 + 2i and its content stream 4 + 2i, so two pages are objects 3 and 5
    // with streams 4 and 6. The loop below must use the same numbers.
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Media box and font sit on the tree root and every page inherits them. The font's fixed
    // number 1000 stays clear of the page objects up to 498 pages, whose last stream is 998. Zero
    // pages give an empty /Kids and /Count 0, which the combine failure test relies on.
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " /MediaBox [0 0 612 792] /Resources << /Font << /F1 1000 0 R >> >> >>");
    for (int i = 0; i < pages; ++i) {
        pdf.object(3 + 2 * i, "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        pdf.stream(4 + 2 * i, "", "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET");
    }
    pdf.object(1000, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return pdf.build();
}

// Returns void because ASSERT_TRUE needs it. A failed write marks the test as failed but leaves
// only this helper, so the calling test runs on.
void write(const fs::path& p, const std::string& text) {
    ASSERT_TRUE(dovel_testing::write_file(p, text.data(), text.size()));
}

void expect_qpdf_check(const fs::path& p) {
    if (!dovel_testing::have_tool("qpdf")) return;
    auto r = dovel_testing::run_tool({"qpdf", "--check", p.string()});
    // qpdf exits with 0 only when it has neither errors nor warnings, so a file it merely warns
    // about fails here too.
    EXPECT_EQ(r.exit_code, 0) << p << r.out << r.err;
}

// pdftotext of the whole file, pages separated by form feeds; none without
// the tool.
std::optional<std::string> text_of(const fs::path& p) {
    if (!dovel_testing::have_tool("pdftotext")) return std::nullopt;
    auto r = dovel_testing::run_tool({"pdftotext", "-q", p.string(), "-"});
    if (r.exit_code != 0) return std::nullopt;
    std::string out;
    for (char c : r.out) {
        // Line ends are dropped and form feeds kept, so a page compares as "Page 1\f" however many
        // line breaks follow its text.
        if (c != '\n') out += c;
    }
    return out;
}

TEST(CombineCommand, JoinsInputsInOrder) {
    TempDir dir;
    write(dir / "a.pdf", pages_pdf(2));
    write(dir / "b.pdf", pages_pdf(1));
    auto r = cli({"combine", (dir / "a.pdf").string(), (dir / "b.pdf").string(), "--out", (dir / "c.pdf").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    expect_qpdf_check(dir / "c.pdf");
    if (auto t = text_of(dir / "c.pdf")) {
        // Numbering restarts with the second input, which shows the order: b.pdf first would read
        // Page 1, Page 1, Page 2.
        EXPECT_EQ(*t, "Page 1\fPage 2\fPage 1\f");
    }
}

// The "pages" figure `info` prints for a file; none when it fails.
std::optional<int> info_pages(const fs::path& p) {
    auto r = cli({"info", p.string()});
    const std::string key = "\"pages\": ";
    const auto at = r.out.find(key);
    if (r.exit_code != 0 || at == std::string::npos) return std::nullopt;
    // stoi stops at the first character after the digits, so whatever follows the number on the
    // line does no harm.
    return std::stoi(r.out.substr(at + key.size()));
}

// Damaged page trees whose pages opening recovers: combine takes the pages
// extract takes from the same file.
TEST(CombineCommand, DamagedPageTreeGivesThePagesExtractTakes) {
    if (!dovel_testing::corpus_available()) GTEST_SKIP() << dovel_testing::kNoCorpus;
    struct Case {
        const char* file;
        int pages;
    };
    const std::vector<Case> cases{{"damaged/opf_T02-02_005_page-tree-no-kids.pdf", 1},
                                  {"damaged/pysample_unreadablemetadata.pdf", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        const fs::path in = dovel_testing::corpus_dir() / c.file;
        EXPECT_EQ(info_pages(in), c.pages);
        auto e = cli({"extract", in.string(), "--pages", fmt::format("1-{}", c.pages), "--out",
                      (dir / "e.pdf").string()});
        ASSERT_EQ(e.exit_code, 0) << e.err;
        EXPECT_EQ(info_pages(dir / "e.pdf"), c.pages);
        // The same file given twice counts as two inputs, so the three-page case must come out
        // with six pages.
        auto r = cli({"combine", in.string(), in.string(), "--out", (dir / "c.pdf").string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(info_pages(dir / "c.pdf"), 2 * c.pages);
        expect_qpdf_check(dir / "c.pdf");
    }
}

TEST(CombineCommand, FailuresWriteNothing) {
    TempDir dir;
    write(dir / "a.pdf", pages_pdf(1));
    write(dir / "bad.pdf", "not a pdf at all");
    write(dir / "zero.pdf", pages_pdf(0));
    struct Case {
        Args args;
        std::string message;
    };
    const std::string a = (dir / "a.pdf").string(), out = (dir / "o.pdf").string();
    // Messages are compared as prefixes. Those ending in a newline fix the whole first line, while
    // "couldn't use bad: " leaves the reason open. All cases share one output path, so a file left
    // behind by one would fail the next as well.
    const std::vector<Case> cases{
        {{"combine", a, (dir / "missing.pdf").string(), "--out", out},
         (dir / "missing.pdf").string() + ": No such file or directory (os error 2)"},
        {{"combine", a, (dir / "bad.pdf").string(), "--out", out}, "couldn't use bad: "},
        // A file without pages is refused, not silently left out or
        // written as a file that nothing opens again.
        {{"combine", a, (dir / "zero.pdf").string(), "--out", out},
         "couldn't use zero: the document has no pages\n"},
        {{"combine", (dir / "zero.pdf").string(), (dir / "zero.pdf").string(), "--out", out},
         "couldn't use zero: the document has no pages\n"},
    };
    for (const auto& c : cases) {
        auto r = cli(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err.starts_with("dovel-cli: " + c.message)) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    Args many{"combine", "--out", out};
    // 1001 copies of a valid file, one over the limit, so that only the count can be the reason
    // for refusal.
    for (int i = 0; i < 1001; ++i) many.push_back(a);
    auto r = cli(many);
    EXPECT_EQ(r.err, "dovel-cli: combine: give at most 1000 input files\n");
    EXPECT_FALSE(fs::exists(out));
}

TEST(CombineCommand, CombinedInputOverTheLimitIsRefusedBeforeReading) {
    TempDir dir;
    write(dir / "a.pdf", pages_pdf(1));
    // Two sparse files of 300 MiB: together over 512 MiB, each under it.
    for (const char* name : {"big1.pdf", "big2.pdf"}) {
        std::error_code ec;
        { std::ofstream(dir / name).put('%'); }
        // Growing the one-byte file leaves a hole, so 300 MiB costs almost no disk space. The
        // stream is closed by then, so its byte is already written when the size is set.
        fs::resize_file(dir / name, 300ull << 20, ec);
        ASSERT_FALSE(ec);
    }
    auto r = cli({"combine", (dir / "big1.pdf").string(), (dir / "big2.pdf").string(), "--out",
                  (dir / "o.pdf").string()});
    // Neither file is a PDF, just a '%' followed by zeros, so an exact match on the limit message
    // shows that the size check came before any parsing.
    EXPECT_EQ(r.err, "dovel-cli: combined input exceeds the 512 MiB safety limit\n");
    EXPECT_FALSE(fs::exists(dir / "o.pdf"));
}

TEST(ExtractCommand, ListedPagesInOrder) {
    TempDir dir;
    write(dir / "in.pdf", pages_pdf(4));
    auto r = cli({"extract", (dir / "in.pdf").string(), "--pages", "3,1", "--out", (dir / "o.pdf").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    expect_qpdf_check(dir / "o.pdf");
    if (auto t = text_of(dir / "o.pdf")) {
        EXPECT_EQ(*t, "Page 3\fPage 1\f");
    }
    // Page 2 exists and page 5 of 4 does not: one page out of range fails the whole command, with
    // no partial output.
    auto past = cli({"extract", (dir / "in.pdf").string(), "--pages", "2,5", "--out", (dir / "p.pdf").string()});
    EXPECT_EQ(past.exit_code, 1);
    EXPECT_FALSE(fs::exists(dir / "p.pdf"));
    auto unreadable = cli({"extract", (dir / "nothing.pdf").string(), "--pages", "1", "--out", (dir / "q.pdf").string()});
    EXPECT_TRUE(unreadable.err.find("No such file or directory") != std::string::npos) << unreadable.err;
}

TEST(SplitCommand, WritesAndPrintsEachPart) {
    TempDir dir;
    write(dir / "report.pdf", pages_pdf(10));
    // Run inside the folder with a bare file name, so the printed paths start with "./". Ten pages
    // by four give 1-4, 5-8 and a short last part, 9-10.
    auto r = cli({"split", "report.pdf", "--every", "4"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "./report-p1-4.pdf\n./report-p5-8.pdf\n./report-p9-10.pdf\n");
    expect_qpdf_check(dir / "report-p5-8.pdf");
    if (auto t = text_of(dir / "report-p9-10.pdf")) {
        EXPECT_EQ(*t, "Page 9\fPage 10\f");
    }

    // Only the cut before page 3 counts: one before page 1 would leave an empty part, the second 3
    // repeats the first, and 20 lies past the ten pages. The result is 1-2 and 3-10. Neither out
    // nor deep exists yet, so the command has to create both.
    auto before = cli({"split", (dir / "report.pdf").string(), "--before", "1,3,3,20", "--out-dir",
                       (dir / "out" / "deep").string()});
    ASSERT_EQ(before.exit_code, 0) << before.err;
    const fs::path deep = dir / "out" / "deep";
    EXPECT_EQ(before.out, (deep / "report-p1-2.pdf").string() + "\n" + (deep / "report-p3-10.pdf").string() + "\n");

    write(dir / "one.pdf", pages_pdf(1));
    // A step larger than the document gives one part, named with a single page number instead of a
    // range.
    auto single = cli({"split", "one.pdf", "--every", "5"}, dir.path());
    EXPECT_EQ(single.out, "./one-p1.pdf\n");
    expect_qpdf_check(dir / "one-p1.pdf");
}

TEST(SplitCommand, FolderThatCannotBeMadeIsReportedAfterTheDocumentChecks) {
    TempDir dir;
    write(dir / "in.pdf", pages_pdf(2));
    // A regular file stands where the parent folder should be, so creating "sub" fails whatever
    // rights the test runs with.
    write(dir / "file", "x");
    auto r = cli({"split", (dir / "in.pdf").string(), "--every", "1", "--out-dir", (dir / "file" / "sub").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("dovel-cli: split: --out-dir " + (dir / "file" / "sub").string() + ": ")) << r.err;
    // With a missing input the command must fail before it creates the output folder, or a failed
    // run would leave an empty one behind.
    auto bad = cli({"split", (dir / "nothing.pdf").string(), "--every", "1", "--out-dir", (dir / "never").string()});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_FALSE(fs::exists(dir / "never"));
}

// The parts reach the disk with one flush of their file system at the end,
// not a flush of each part and of the folder after each.
TEST(SplitCommand, PartsAreFlushedOnceAtTheEnd) {
    if (!dovel_testing::have_tool("strace")) GTEST_SKIP() << "strace not installed";
    TempDir dir;
    write(dir / "in.pdf", pages_pdf(6));
    const fs::path log = dir / "calls.txt";
    // -f follows child processes and threads too, so a flush made off the main thread is still
    // logged. -o keeps the trace out of the command's stderr.
    auto r = dovel_testing::run_tool({"strace", "-f", "-e", "trace=fsync,fdatasync,sync,syncfs", "-o", log.string(),
                                      DOVEL_CLI_PATH, "split", (dir / "in.pdf").string(), "--every", "1", "--out-dir",
                                      (dir / "parts").string()},
                                     "", 120);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Six parts are written, so a flush for each would show up as extra entries. The exact list
    // also rules out fsync, fdatasync and a system-wide sync.
    EXPECT_EQ(dovel_testing::flush_calls(log), std::vector<std::string>{"syncfs("});
    for (int p = 1; p <= 6; ++p) expect_qpdf_check(dir / "parts" / ("in-p" + std::to_string(p) + ".pdf"));
}

// Pages taken many times come out in order, each with its own link.
TEST(ExtractCommand, RepeatedPages) {
    TempDir dir;
    const std::string bytes = dovel_testing::PdfBuilder::numbered_pages(3).build();
    write(dir / "in.pdf", bytes);
    // Repeats are kept, unlike the cut points of split: 3 + 3 + 1 gives seven pages.
    auto r = cli({"extract", (dir / "in.pdf").string(), "--pages", "1-3,1-3,2", "--out", (dir / "o.pdf").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_qpdf_check(dir / "o.pdf");
    if (auto t = text_of(dir / "o.pdf")) {
        EXPECT_EQ(*t, "Page 1\fPage 2\fPage 3\fPage 1\fPage 2\fPage 3\fPage 2\f");
    }
}

TEST(PartFileName, OnePageOrARange) {
    // Equal first and last pages give the short form, without a range.
    EXPECT_EQ(dovel_cli::commands::part_file_name("report", 3, 3), "report-p3.pdf");
    EXPECT_EQ(dovel_cli::commands::part_file_name("report", 1, 4), "report-p1-4.pdf");
}

}  // namespace
}  // namespace assemble_test
