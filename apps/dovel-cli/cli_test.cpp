// Black-box tests: they run the built dovel-cli and look at its exit code,
// standard output and standard error.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/corpus.h"
#include "testing/pdf_builder.h"

// Child processes are driven with chosen arguments, and what they print is compared byte for byte,
// so a changed message in the program needs the same change here. Most tests call cli(), which
// hands the command line to run_tool; the tests of write failures use run_with_stdout instead,
// because they need a standard output that is broken from the start. The ui tests put a
// ControlServer on a loopback port, write that port and a token into a control file with
// control_for, and afterwards look at both the output and the requests the server recorded.
// Scratch files go into a TempDir made inside the test that needs them.
extern char** environ;

namespace cli_test {
namespace {

using dovel_testing::TempDir;
using Args = std::vector<std::string>;

// One line of the expected usage text, with its indentation kept as a number so that the wide
// continuation columns (22 and 59) stay readable in the table.
struct UsageLine {
    int spaces;
    const char* text;
};

// Holds the usage text a second time, apart from kUsage, so that an accidental change to the
// program's text fails a test. A deliberate change has to be made in both places. Non-ASCII
// characters are written as UTF-8 bytes, and the literal is broken after an escape because a hex
// escape takes in whatever hex digits follow it.
constexpr UsageLine kUsageLines[] = {
    {0, "dovel-cli info   <file.pdf> [--password PW] [--xfa-layout]   document summary as JSON"},
    {22, "(includes any declared PDF/A or PDF/UA level; --xfa-layout counts a dynamic XFA form's laid-out pages)"},
    {0, "dovel-cli render <file.pdf> --page N [--dpi 96] --out x.png   (.png, .jpg, .tif or .pam)"},
    {0, "dovel-cli text   <file.pdf> [--page N]                  extracted text (pages separated by form feeds)"},
    {0, "dovel-cli edit   <in.pdf> --out out.pdf [--rotate 1,3:90] [--delete 2,4] [--move 5:1]"},
    {22, "[--insert-blank 1] [--title T] [--author A] [--full]"},
    {22, "(options run in order; page numbers refer to the document after the earlier options)"},
    {0, "dovel-cli combine <a.pdf> <b.pdf> \xE2\x80\xA6" " --out combined.pdf"},
    {0, "dovel-cli extract <in.pdf> --pages 1,3,5-8 --out out.pdf    (pages and ranges, in the order given)"},
    {0, "dovel-cli split   <in.pdf> (--every N | --before 3,7) [--out-dir DIR]"},
    {0, "dovel-cli check  <files or dirs\xE2\x80\xA6" "> [--timeout 20] [--dpi 36] [--json out.json]"},
    {22, "[--shard K/N] [--jsonl] [--progress]   (shard K of N of the files; a JSON line as each is done)"},
    {0, "dovel-cli audit  <file.pdf> [--password PW]            find faux redactions (fails when found)"},
    {0, "dovel-cli batch <files or dirs...> --steps convert,ocr,optimize --out-dir DIR"},
    {22, "[--recursive] [--root DIR] [--stop-on-error]"},
    {22, "[--ppi 150] [--quality 60] [--dpi 300] [--language en] [--ocr-all-pages]"},
    {22, "[--shard K/N] [--jsonl] [--progress]"},
    {0, "dovel-cli tools  [tool]                                automation tools and their JSON Schemas (one tool's entry with its name)"},
    {0, "dovel-cli run    <tool> [key=value \xE2\x80\xA6" "] [--root DIR] [--out image.png]   (<tool> --help: its arguments)"},
    {22, "[--open FILE [--password PW]] [--then <tool> key=value \xE2\x80\xA6" "] [--save OUT [--full]]"},
    {22, "(one session on your file: tools not given a doc act on the file opened)"},
    {0, "dovel-cli run    --script steps.json [--root DIR] [--report]   (--script - reads the steps from stdin)"},
    {22, "[{\"tool\": \"doc_open\", \"args\": {\xE2\x80\xA6" "}}, \xE2\x80\xA6" "]; --report prints one JSON document for the run"},
    {0, "dovel-cli mcp    [--root DIR] [--compact] [--automation-read-root DIR] [--automation-write-root DIR]"},
    {59, "MCP server on stdin/stdout (opt-in)"},
    {59, "--compact lists a core set of tools plus tool_search and tool_call"},
    {59, "with no root given, the agent's tools read and write only inside the"},
    {59, "folder the server was started in (said on stderr); --root DIR confines them"},
    {59, "to DIR instead (--root / grants every file); --automation-read-root /"},
    {59, "--automation-write-root confine what the tools read (open, combine, import,"},
    {59, "fonts, certificates\xE2\x80\xA6" ") and write (save, export, extract, split, reports\xE2\x80\xA6" ")"},
    {59, "each to its DIR, links followed, and a root left out then grants none of"},
    {59, "its access; --root, when also given, applies as well"},
    {0, "dovel-cli ui     --control FILE <method> [key=value \xE2\x80\xA6" "] [--out shot.png]"},
    {59, "drive a running app started with --control FILE"},};

// Joins the table with line feeds between the lines and none at the end; the program adds the last
// one itself, which is why the tests compare with usage + "\n". The separator depends on `out`
// being non-empty, so the first table line must have some text.
std::string expected_usage() {
    std::string out;
    for (const auto& line : kUsageLines) {
        if (!out.empty()) out += '\n';
        out += std::string(static_cast<std::size_t>(line.spaces), ' ') + line.text;
    }
    return out;
}

// Runs the built program to its end and returns its exit code and both streams. DOVEL_CLI_PATH has
// to be defined by the build; `args` holds just the words after the program name, so cli({}) is a
// bare call without arguments.
dovel_testing::ToolRun cli(const Args& args) {
    Args argv{DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", 60);
}

// Covers the routes in dispatch() that end before the command table is searched: help words, an
// empty command line and the version.
TEST(CliStart, HelpVersionAndUsage) {
    const std::string usage = expected_usage();
    // A guard on the table itself: 35 lines joined by separators contain 34 line feeds, so a row
    // lost or added by mistake shows here before the long text comparison.
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 34);
    // A help word counts in the first or the second place. `frobnicate -h` succeeds although no
    // such command exists, because dispatch() looks at args[1] before it looks up args[0].
    for (const Args& args : {Args{"-h"}, Args{"help"}, Args{"--help"}, Args{"render", "--help"},
                             Args{"frobnicate", "-h"}}) {
        auto r = cli(args);
        EXPECT_EQ(r.exit_code, 0) << args[0];
        EXPECT_EQ(r.out, usage + "\n") << args[0];
        EXPECT_EQ(r.err, "");
    }
    // With no arguments the same usage text is an error: it goes through fail(), so it gets the
    // `dovel-cli: ` prefix, lands on standard error and gives exit code 1, while standard output
    // stays empty.
    auto none = cli({});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "dovel-cli: usage:\n" + usage + "\n");
    // Words after --version are ignored, since dispatch() returns the version before it passes the
    // rest on. The expected number is spelled out below and has to follow DOVEL_VERSION.
    for (const Args& args : {Args{"--version"}, Args{"--version", "x", "--y"}}) {
        auto v = cli(args);
        EXPECT_EQ(v.exit_code, 0);
        EXPECT_EQ(v.out, "dovel-cli 0.21.1\n");
    }
}

// Command words are compared exactly, so a capital letter is enough to make `Render` unknown.
TEST(CliStart, UnknownCommandAndInvalidUtf8) {
    auto r = cli({"Render"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "dovel-cli: unknown command 'Render'; see dovel-cli --help\n");
    // The check covers every argument before any command runs.
    auto bad = cli({"--version", "ok", "a\xFF" "b\xE2\x82"});
    // The invalid word is the third one, yet the version isn't printed: run_main checks and copies
    // the whole argument list before it calls dispatch(), and returns 1 at the first bad word.
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.out, "");
    // The message shows the word with replacement characters (EF BF BD): one for the stray FF and
    // one for the cut-off sequence E2 82 as a whole. The literals are split before `b` because b
    // is a hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(bad.err,
              "dovel-cli: `a\xEF\xBF\xBD" "b\xEF\xBF\xBD` is not valid UTF-8, so it cannot be used "
              "as an argument\n");
}

// Where a child's standard output goes in the tests of write failures.
enum class Stdout { PipeWithoutReader, Closed, Full };

// The exit code stays -1 when the pipes or the child couldn't be made, or when a signal ended the
// child. The tests expect 0 or 1, so such a run can't pass for a normal exit.
struct ChildOutcome {
    int exit_code = -1;
    std::string err;
};

// Runs the program with the arguments and its standard output as given.
ChildOutcome run_with_stdout(Stdout out, const Args& args) {
    ChildOutcome outcome;
    // The read end of out_pipe is closed before the child starts, so a write to that pipe fails
    // from the first byte and doesn't depend on timing. err_pipe carries the child's standard
    // error back to the test.
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return outcome;
    ::close(out_pipe[0]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Sets up descriptor 1 in the child. A pipe without a reader gives EPIPE on a write, a closed
    // descriptor gives EBADF, and /dev/full accepts the open but answers a write with ENOSPC.
    switch (out) {
        case Stdout::PipeWithoutReader: posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1); break;
        case Stdout::Closed: posix_spawn_file_actions_addclose(&fa, 1); break;
        case Stdout::Full: posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0); break;
    }
    // File actions run in the child in the order they were added, so the pipe ends are closed
    // after they have been copied to descriptors 1 and 2.
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
    posix_spawn_file_actions_addclose(&fa, out_pipe[1]);
    std::vector<std::string> words{DOVEL_CLI_PATH};
    words.insert(words.end(), args.begin(), args.end());
    // posix_spawn wants a null-terminated array of writable pointers. They point into the strings
    // of `words`, so `words` must not change or go away between here and the spawn.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself instead of setting errno, so 0 is its success
    // value.
    const int spawned = ::posix_spawn(&pid, words[0].c_str(), &fa, nullptr, argv.data(), environ);
    // The parent now gives up its copies of the write ends. If it kept err_pipe[1] open, the read
    // loop below would never see end of file, even after the child had exited.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // Standard error is read to its end before waitpid. The other way round, a child that wrote
    // more than the pipe holds would block on the write while the parent waited for it to exit.
    if (spawned == 0) {
        char buf[256];
        for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) {
            outcome.err.append(buf, static_cast<std::size_t>(n));
        }
        int status = 0;
        // WEXITSTATUS has a meaning just for a child that exited by itself, hence the WIFEXITED
        // test; after a signal the code remains -1.
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    }
    ::close(err_pipe[0]);
    return outcome;
}

// Two parts of main work together here. ignore_sigpipe lets the write return EPIPE instead of
// ending the process with a signal, and quiet_stdout_failure then turns that error into exit code
// 0 with no message. Without the first, exit_code would be -1; without the second, it would be 1.
TEST(CliStart, BrokenPipeEndsQuietly) {
    for (const Args& args : {Args{"--help"}, Args{"tools"}}) {
        auto r = run_with_stdout(Stdout::PipeWithoutReader, args);
        EXPECT_EQ(r.exit_code, 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
}

TEST(CliStart, OtherStdoutWriteFailuresAreErrors) {
    // A closed standard output stays closed for the program's reports even
    // though its descriptor is held on /dev/null, so the input file that
    // `info` opens first can't take its place.
    TempDir dir;
    const auto pdf = dir / "a.pdf";
    // Three objects make a one-page document: catalogue, page tree and a page of 612 by 792
    // points. `info` can read it without trouble, so the failure left to report is the one on
    // standard output.
    dovel_testing::PdfBuilder builder;
    builder.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    builder.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    builder.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    const std::string text = builder.build();
    ASSERT_TRUE(dovel_testing::write_file(pdf, text.data(), text.size()));
    // The `stdout: ` part is put in by CliError::message() for errors of kind Stdout. The numbers
    // 9 and 28 are EBADF and ENOSPC on Linux.
    const std::string closed = "dovel-cli: stdout: Bad file descriptor (os error 9)\n";
    const std::string full = "dovel-cli: stdout: No space left on device (os error 28)\n";
    const struct {
        Stdout out;
        Args args;
        std::string err;
    } cases[] = {
        {Stdout::Closed, {"--help"}, closed},
        {Stdout::Closed, {"--version"}, closed},
        {Stdout::Closed, {"info", pdf.string()}, closed},
        {Stdout::Full, {"--help"}, full},
        {Stdout::Full, {"info", pdf.string()}, full},
    };
    // For the closed cases, write_stdout asks whether the stream was closed at the start and
    // returns EBADF without trying to write. A plain write would succeed on the held /dev/null,
    // and the lost output would go unnoticed with exit code 0.
    for (const auto& k : cases) {
        auto r = run_with_stdout(k.out, k.args);
        EXPECT_EQ(r.exit_code, 1) << k.args[0] << " " << k.err;
        EXPECT_EQ(r.err, k.err) << k.args[0];
    }
}

// One command line that has to fail, with the message it gives.
struct OptionCase {
    Args args;
    std::string error;  // the text after "dovel-cli: "
};

// The table also fixes the order of the checks. `render x.pdf` complains about --out and not about
// the missing file, so options are judged before the input is opened. A row that ends in `No such
// file or directory` shows that its options were accepted: `--out page.PNG` passes with its
// capital extension, and `-b.pdf` passes as an input name of combine. Names such as x.pdf and
// in.pdf must therefore not exist in the folder where the tests run.
TEST(CliOptions, EveryCommandsArgumentErrors) {
    TempDir dir;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // result is a plain file for the rows that give a file where a folder is needed.
    std::ofstream(dir / "file.txt") << "x";
    const std::string file = (dir / "file.txt").string();
    const OptionCase cases[] = {
        {{"info"}, "info: missing file"},
        {{"info", "--password"}, "info: missing file"},
        {{"info", "x.pdf", "--pw", "1"}, "info: unknown option --pw"},
        {{"info", "x.pdf"}, "x.pdf: No such file or directory (os error 2)"},
        {{"render"}, "render: missing file"},
        {{"render", "x.pdf", "--out", "--page", "2"},
         "render: --out needs a value and `--page` is another option; write `./--page` for a file "
         "of that name"},
        {{"render", "x.pdf", "--out"}, "render: --out needs a value"},
        {{"render", "x.pdf", "--out", ""}, "render: --out needs a value"},
        {{"render", "x.pdf", "--Page", "2"}, "render: unknown option --Page"},
        {{"render", "x.pdf", "--help"}, "render: unknown option --help"},
        {{"render", "x.pdf", "--page", "0", "--out", "a.png"},
         "bad --page: expected a positive page number"},
        {{"render", "x.pdf", "--dpi", "abc", "--out", "a.png"},
         "bad --dpi: expected a positive number of dots per inch, got \"abc\""},
        {{"render", "x.pdf", "--dpi", "-5", "--out", "a.png"},
         "bad --dpi: expected a positive number of dots per inch, got \"-5\""},
        {{"render", "x.pdf"}, "render: missing --out (.png, .jpg, .tif or .pam)"},
        {{"render", "x.pdf", "--out", "page"}, "render: --out page: use a .png, .jpg, .tif or .pam name"},
        {{"render", "x.pdf", "--out", ".png"}, "render: --out .png: use a .png, .jpg, .tif or .pam name"},
        {{"render", "x.pdf", "--out", "page.PNG", "--page"}, "x.pdf: No such file or directory (os error 2)"},
        {{"render", "x.pdf", "--out", "-"}, "render: --out -: use a .png, .jpg, .tif or .pam name"},
        {{"text"}, "text: missing file"},
        {{"text", "--"}, "text: unknown option --"},
        {{"text", "x.pdf", "--page"}, "bad --page: expected a positive page number"},
        {{"text", "x.pdf", "--page", "2", "--page", "x"}, "bad --page: expected a positive page number"},
        {{"text", "x.pdf", "--page", "2"}, "x.pdf: No such file or directory (os error 2)"},
        {{"edit", "in.pdf", "--rotate", "1:45", "--out", "o.pdf"},
         "bad --rotate degrees: expected a multiple of 90 (such as 90, -90 or 180), got 45"},
        {{"edit", "in.pdf"}, "edit: missing --out"},
        {{"edit", "in.pdf", "--out", "o.pdf"}, "in.pdf: No such file or directory (os error 2)"},
        {{"combine", "a.pdf"}, "combine: missing --out"},
        {{"combine", "a.pdf", "--out", "c.pdf"}, "combine: give at least two input files"},
        {{"combine", "/nonexistent-dovel/a.pdf", "-b.pdf", "--out", "c.pdf"},
         "/nonexistent-dovel/a.pdf: No such file or directory (os error 2)"},
        {{"extract"}, "extract: missing file"},
        {{"extract", "in.pdf"}, "extract: missing --out"},
        {{"extract", "in.pdf", "--out", "o.pdf"}, "extract: missing --pages"},
        {{"extract", "in.pdf", "--out", "o.pdf", "--pages", "5-3"},
         "bad page range \"5-3\": it ends before it starts"},
        {{"split", "in.pdf"}, "split: give either --every N or --before PAGES"},
        {{"split", "in.pdf", "--every", "2", "--before", "3"},
         "split: give either --every N or --before PAGES"},
        {{"split", "in.pdf", "--every", "0"},
         "bad --every: expected a positive whole number of pages, got \"0\""},
        {{"split", "in.pdf", "--before", "a"}, "bad page number \"a\""},
        {{"split", "in.pdf", "--every", "2", "--out-dir", "--x"},
         "split: --out-dir needs a value and `--x` is another option; write `./--x` for a file of "
         "that name"},
        {{"check", "--timeout", "1.5"},
         "bad --timeout: expected a positive whole number of seconds, got \"1.5\""},
        {{"check", "--dpi", "inf"}, "bad --dpi: expected a positive number of dots per inch, got \"inf\""},
        {{"check", "--json"}, "check: --json needs a value"},
        {{"check", "--timeout", "+7", "a"}, "check: no PDF files found"},
        {{"check-one"}, "check-one: missing file"},
        {{"check-one", "f.pdf", "--dpi", "0"},
         "bad --dpi: expected a positive number of dots per inch, got \"0\""},
        {{"audit"}, "audit: missing file"},
        {{"audit", "f.pdf", "--json", "x"}, "audit: unknown option --json"},
        {{"run", "--report"}, "run: --report needs --script"},
        {{"run", "--root", "a", "--root", "b"}, "run: --root may only be supplied once"},
        {{"run", "--root", "--out"}, "run: --root needs a directory value"},
        {{"run", "--root", "/nonexistent-dovel-root", "t"},
         "--root /nonexistent-dovel-root: No such file or directory (os error 2)"},
        {{"run", "--root", file, "t"}, "--root " + file + ": the root must be a folder"},
        {{"run"}, "run: missing tool name (see `dovel-cli tools`)"},
        {{"run", "doc_open", "x10"}, "run: expected key=value, got \"x10\""},
        {{"run", "doc_open", "path=a.pdf"}, "a.pdf: No such file or directory (os error 2)"},
        {{"batch", "a"}, "batch: missing --steps (convert, ocr, optimize)"},
        {{"batch", "--recursive", "--recursive"}, "batch: --recursive may only be supplied once"},
        {{"batch", "--steps", "--x"}, "batch: --steps needs a value"},
        {{"batch", "--steps", "ocr"}, "batch: missing --out-dir"},
        {{"batch", "--steps", "ocr", "--out-dir", "o", "--ppi", "abc"}, "batch: --ppi needs a number"},
        {{"batch", "--steps", "ocr", "--out-dir", "o", "--ppi", "true"},
         "ppi/quality settings need the optimize step"},
        {{"batch", "--steps", "optimize", "--out-dir", "o", "--ppi", "true"}, "ppi must be a number"},
        {{"batch", "--steps", "optimize", "--out-dir", "o"}, "paths must be 1 to 1000 files or folders"},
        {{"batch", "/nonexistent-dovel-in.pdf", "--steps", "optimize", "--out-dir", "out"},
         "/nonexistent-dovel-in.pdf: No such file or directory"},
        {{"mcp", "--automation-read-root", "a", "--automation-read-root=b"},
         "mcp: --automation-read-root given twice"},
        {{"mcp", "--automation-write-root", "-x"},
         "mcp: --automation-write-root needs a folder; use --automation-write-root=<dir> for a "
         "folder "
         "starting with '-'"},
        {{"mcp", "--automation-write-root"}, "mcp: --automation-write-root needs a folder"},
        {{"mcp", "--automation-read-root="}, "mcp: --automation-read-root needs a non-empty folder"},
        {{"mcp", "--root=x"}, "mcp: unknown option --root=x"},
        {{"mcp", "--automation-read-root", file},
         "mcp: cannot open the automation read root `" + file + "`: not a directory"},
        {{"ui", "state"}, "ui: missing --control FILE (start the app with `dovel --control FILE`)"},
        {{"ui", "--control", "--out"},
         "ui: --control needs a value and `--out` is another option; write `./--out` for a file of "
         "that name"},
    };
    // An argument error leaves standard output empty, so a script that reads the output never
    // takes a message for a result.
    for (const auto& c : cases) {
        auto r = cli(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[0] << " " << c.error;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "dovel-cli: " + c.error + "\n");
    }
}

// The program under an address-space limit of 2 GB.
dovel_testing::ToolRun cli_limited(const Args& args) {
    // ulimit counts in KiB: 2097152 KiB is 2 GiB. The word after the script becomes $0 and the
    // ones added below become $@, so arguments arrive without being split or expanded by the
    // shell. exec puts the program in the shell's place, which makes its exit code the one seen
    // here, and && keeps it from running without the limit.
    Args argv{"/bin/sh", "-c", "ulimit -v 2097152 && exec \"$0\" \"$@\"", DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", 60);
}

// A short command line can name a huge number of pages. The program has to refuse it with its own
// message, not run out of memory while it expands the lists.
TEST(CliEdit, PageEntriesAcrossOptionsAreBoundedUnderAMemoryLimit) {
    // Ten ranges of a million pages make 10,000,000 entries, which is exactly the bound and not
    // over it. The first --delete alone would therefore pass; the total across the options is what
    // crosses the bound, at the second one, and thirty would come to 300 million. in.pdf needn't
    // exist, as the expected message is about the lists and not about the file.
    std::string ranges = "1-1000000";
    for (int i = 0; i < 9; ++i) ranges += ",1-1000000";
    Args args{"edit", "in.pdf", "--out", "o.pdf"};
    for (int i = 0; i < 30; ++i) {
        args.push_back("--delete");
        args.push_back(ranges);
    }
    auto r = cli_limited(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dovel-cli: the page lists name more than 10000000 pages in total\n");
}

// Runs scripts/demo from start to end and looks for landmarks in its transcript. The searches
// depend on the script's headings and spacing as well as on the program's output, so a change to
// either can fail here.
TEST(CliDemo, ScratchFilesArePrivateAndTheCompactListingIsShown) {
    TempDir tmp;
    // A name in the shared /tmp that the demo must not create. A file already there before the run
    // says nothing about this run, so in that case the check further down is left out.
    const std::filesystem::path fixed = "/tmp/dovel-demo.err";
    const bool fixed_existed = std::filesystem::exists(fixed);
    // After the script text, `demo` is $0, the scratch folder $1, the program $2 and the project
    // root $3. Passing the paths as arguments keeps spaces and quotes in them from being read by
    // the shell.
    auto r = dovel_testing::run_tool(
        {"/bin/sh", "-c", "TMPDIR=\"$1\" DOVEL_DEMO_CLI=\"$2\" exec \"$3/scripts/demo\"", "demo",
         tmp.path().string(), DOVEL_CLI_PATH, dovel_testing::project_root().string()},
        "", 60);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Its scratch folder was made in TMPDIR and is gone again.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    if (!fixed_existed) {
        EXPECT_FALSE(std::filesystem::exists(fixed));
    }
    EXPECT_NE(r.out.find("{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"name\":\"doc_open\""), std::string::npos) << r.out;
    // The catalogue excerpt shows tool names only, never a schema's "name" property.
    const auto excerpt = r.out.find("== the tool catalogue");
    // This has to be an ASSERT: substr with npos as its start throws std::out_of_range, so the
    // test must stop here when the heading is missing.
    ASSERT_NE(excerpt, std::string::npos) << r.out;
    // The search starts three characters on, past the `== ` of the heading just found, and so
    // finds the next heading. If there is none, the result is npos and the excerpt runs to the end
    // of the output.
    const auto excerpt_end = r.out.find("== ", excerpt + 3);
    const std::string catalogue = r.out.substr(excerpt, excerpt_end - excerpt);
    EXPECT_NE(catalogue.find("    \"name\": \"doc_bates_multi\",\n"), std::string::npos) << catalogue;
    EXPECT_EQ(catalogue.find("\"name\": {"), std::string::npos) << catalogue;
    EXPECT_NE(r.out.find("(tools/list: 17 tools in compact mode)"), std::string::npos) << r.out;
    // It ends with its summary, after the last step.
    const auto summary = r.out.find("== summary: what the demo showed\n");
    ASSERT_NE(summary, std::string::npos) << r.out;
    // No heading may follow the summary. The offset of 3 again steps over the summary's own `== `,
    // which would otherwise be found at once.
    EXPECT_EQ(r.out.find("== ", summary + 3), std::string::npos) << r.out.substr(summary);
    EXPECT_NE(r.out.find("checks: a faux redaction found by audit", summary), std::string::npos) << r.out;
    // A word of the sample marked, applied and gone from the saved copy.
    EXPECT_NE(r.out.find("\"marked\": 1,  \"applied\": 1,  \"save_as\": \"sample_Redacted.pdf\","), std::string::npos)
        << r.out;
    // The sample's first page written as a PNG file and its text as a file.
    const auto exported = r.out.find("== doc_export_images and doc_export_text");
    ASSERT_NE(exported, std::string::npos) << r.out;
    // Searching from the position of the section's heading keeps the same words in an earlier
    // section from satisfying the check. The 21 agrees with the line under it: 20 characters and a
    // line feed.
    EXPECT_NE(r.out.find("\"count\": 1,  \"bytes\": 21,\nHello from dovel-cli\n", exported), std::string::npos) << r.out;
    // The action wizard numbered the sample's page into a new folder.
    const auto wizard = r.out.find("== the action wizard");
    ASSERT_NE(wizard, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"action\": \"Add Page Numbers\",", wizard), std::string::npos) << r.out.substr(wizard, 600);
    EXPECT_NE(r.out.find("\nPage 1 of 1\n", wizard), std::string::npos) << r.out.substr(wizard, 600);
    // The image-only PDF doc_create made is cleaned up as a scan.
    EXPECT_NE(r.out.find("\"images\": 1 \"pages_cleaned\": [ 1 ]"), std::string::npos) << r.out;
    // check ran each example in a child of its own.
    EXPECT_NE(r.out.find("\"file\": \"examples/sample.pdf\",  \"pages\": 1,  \"status\": \"ok\""),
              std::string::npos)
        << r.out;
    // The sample opened, saved as a full copy and listed by revisions.
    EXPECT_NE(r.out.find("\"incremental\": false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"revision\": 1,"), std::string::npos) << r.out;
    // The second step file: numbered, cropped, attached and saved.
    EXPECT_NE(r.out.find("  \"labels\": [\n    \"i\",\n    \"ii\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"undo\": \"Add bookmark\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"undo\": \"Crop pages\""), std::string::npos) << r.out;
    // The bookmark listed after saving, its place on the cropped page.
    EXPECT_NE(r.out.find("bookmark_list after saving:\n  \"bookmarks\": [\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"top\": 36.0,"), std::string::npos) << r.out;
    // info on the sample, and on the edited copy with its first page turned.
    EXPECT_NE(r.out.find("== dovel-cli info examples/sample.pdf\n{\n  \"acroform_fields\": 0,"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  \"title\": \"dovel-cli sample\",\n"), std::string::npos) << r.out;
    // The sample's text.
    EXPECT_NE(r.out.find("== dovel-cli text examples/sample.pdf\nHello from dovel-cli\n"), std::string::npos) << r.out;
    // The width comes first, so 792 by 612 is a 612 by 792 page after a quarter turn.
    EXPECT_NE(r.out.find("  \"first_page_pt\": [\n    792.0,\n    612.0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"name\": \"notes.txt\""), std::string::npos) << r.out;
    // qpdf gives a second opinion on the saved file from an independent reader. It is optional: on
    // a machine without it these two checks are skipped and the test can still pass.
    if (dovel_testing::have_tool("qpdf")) {
        EXPECT_NE(r.out.find("attachments: notes.txt\nattached bytes: Notes that travel with the sample.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("outline as qpdf reads it: \"title\": \"The blank page\"\n"), std::string::npos)
            << r.out;
    }
}

// ---- ui against a control server of the test's own ---------------------

class ControlServer {
public:
    // Answers the n-th request line with replies[n]; when the replies run
    // out, it closes the connection.
    explicit ControlServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
        // The address below is zeroed, so port 0 is requested and the kernel picks a free one;
        // getsockname reads back which. listen() has been called before the constructor returns,
        // so a client may connect at once, even if the thread hasn't reached accept() yet.
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, when the listener and the port are set, since the thread uses this object
        // from its first step. It holds `this`, so the server must stay where it was made.
        thread_ = std::thread([this] { serve(); });
    }
    // If no client ever connected, the thread is still blocked in accept(); shutting the listener
    // down wakes it on Linux, and a join without that would hang. The join comes before the
    // members are destroyed because serve() uses them. A connection already accepted isn't cut off
    // here: serve() leaves it when the client hangs up, which has happened once cli() has
    // returned.
    ~ControlServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    // Filled by the server thread without a lock, so read it after cli() has returned and not
    // while the program is still talking to the server.
    const std::vector<std::string>& requests() const { return requests_; }

private:
    // Handles a single connection and then ends, so a test needs a new server for a second run of
    // the program. With an empty list of replies the loop is skipped: the first request is read
    // and the connection closed without an answer.
    void serve() {
        const int c = ::accept(listener_, nullptr, nullptr);
        if (c < 0) return;
        std::string buffer;
        char chunk[4096];
        for (const auto& reply : replies_) {
            std::size_t nl;
            // TCP keeps no message borders: a request may come in several pieces, or two may come
            // in one. Bytes are gathered until a line feed is there, and what follows it stays in
            // the buffer for the next round.
            while ((nl = buffer.find('\n')) == std::string::npos) {
                const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            // Recorded before the reply is sent, so a client that has its answer can count on the
            // request being in the list. The line feed is dropped from the stored text and, one
            // step later, from the buffer.
            requests_.push_back(buffer.substr(0, nl));
            buffer.erase(0, nl + 1);
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        // Take the next request, if any, then hang up without a reply.
        ::recv(c, chunk, sizeof chunk, 0);
        ::close(c);
    }

    std::vector<std::string> replies_;
    std::vector<std::string> requests_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Writes a file with exactly the given permissions and returns its path. The mode is set by chmod
// after the write because the permissions of a newly created file are cut down by the umask, and
// the tests of 0640 and 0604 need the bits as stated.
std::string control_file(const TempDir& dir, const std::string& content, mode_t mode = 0600,
                         const std::string& name = "control.json") {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
    return path.string();
}

// A control file that is good in every checked respect and leads to the given loopback port. The
// extra key `x` shows that unknown keys do no harm.
std::string control_for(const TempDir& dir, int port) {
    return control_file(dir, "{\"port\": " + std::to_string(port) + ", \"token\": \"s3cret\", \"x\": 1}");
}

TEST(CliUi, SendsAuthThenCommandAndPrintsResult) {
    TempDir dir;
    // The replies differ in form on purpose: the first has no `jsonrpc` member and the second ends
    // in CR LF. Both must be accepted.
    ControlServer server({"{\"id\":1,\"result\":true}\n",
                          "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{\"b\":1,\"a\":[1,\"\xC3\xA9\"]}}\r\n"});
    auto r = cli({"ui", "--control", control_for(dir, server.port()), "click", "x=10", "y=20",
                  "label=OK"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The result is printed indented and with its keys sorted, so `a` comes before `b` although
    // the reply had them the other way round. The accented letter stays as UTF-8 and isn't
    // escaped.
    EXPECT_EQ(r.out, "{\n  \"a\": [\n    1,\n    \"\xC3\xA9\"\n  ],\n  \"b\": 1\n}\n");
    // An ASSERT, because the lines below index the list and would read past its end if a request
    // were missing.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0],
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"auth\",\"params\":{\"token\":\"s3cret\"}}");
    // `click` was sent as `ui.click`. Values that read as numbers go out as numbers (x=10 becomes
    // 10), others as strings, and the keys are sorted and not in the order typed.
    EXPECT_EQ(server.requests()[1],
              "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"ui.click\",\"params\":{\"label\":\"OK\","
              "\"x\":10,\"y\":20}}");
}

// A method that already starts with `ui.` doesn't get the prefix twice. A reply with neither
// result nor error counts as success and prints null.
TEST(CliUi, MethodPrefixAndNullResult) {
    TempDir dir;
    ControlServer server({"{\"result\":1}\n", "{\"id\":2}\n"});
    auto r = cli({"ui", "--control", control_for(dir, server.port()), "ui.state"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1],
              "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"ui.state\",\"params\":{}}");
}

TEST(CliUi, ErrorRepliesAndClosedConnection) {
    struct Case {
        std::vector<std::string> replies;
        std::string error;
    };
    // A single reply is the answer to the auth request, so those rows fail before the command is
    // sent; rows with two replies get past auth with `{}`. An error without a message becomes
    // plain `error`, and an `error` key fails the call even when it is null and a result stands
    // beside it. `not json` fails at column 2, where the `n` that could begin null is followed by
    // the wrong letter.
    const Case cases[] = {
        {{"{\"error\":{\"message\":\"bad token\"}}\n"}, "bad token"},
        {{"{\"error\":{\"code\":1}}\n"}, "error"},
        {{"{}\n", "{\"result\":5,\"error\":null}\n"}, "error"},
        {{}, "the app closed the connection"},
        {{"{}\n", "not json\n"}, "expected ident at line 1 column 2"},
        {{"{}\n", "{\"result\":\"\xFF\"}\n"}, "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ControlServer server(c.replies);
        auto r = cli({"ui", "--control", control_for(dir, server.port()), "state"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "dovel-cli: " + c.error + "\n");
    }
}

// With --out the image goes to the file as decoded bytes, and the printed result holds a short
// note in the place of the base64 text. The other members, such as the width, are printed
// unchanged.
TEST(CliUi, ScreenshotWrittenToOut) {
    TempDir dir;
    ControlServer server(
        {"{}\n", "{\"result\":{\"png_base64\":\"aGVsbG8=\",\"width\":3}}\n"});
    const std::string shot = (dir / "shot.png").string();
    auto r = cli({"ui", "--control", control_for(dir, server.port()), "screenshot", "--out", shot});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"png_base64\": \"written to " + shot + "\",\n  \"width\": 3\n}\n");
    auto bytes = dovel_testing::read_file(shot);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "hello");
}

TEST(CliUi, OutWriteFailureNamesThePath) {
    TempDir dir;
    ControlServer server({"{}\n", "{\"result\":{\"png_base64\":\"aGk=\"}}\n"});
    const std::string shot = (dir / "missing" / "shot.png").string();
    auto r = cli({"ui", "--control", control_for(dir, server.port()), "screenshot", "--out", shot});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "dovel-cli: " + shot + ": No such file or directory (os error 2)\n");
    // The lambda is called on the spot so that the second server lives just for this run and is
    // joined before the result is looked at.
    auto bad = [&] {
        ControlServer s2({"{}\n", "{\"result\":{\"png_base64\":\"a!==\"}}\n"});
        return cli({"ui", "--control", control_for(dir, s2.port()), "screenshot", "--out", shot});
    }();
    // Symbol 33 is the `!` at offset 1 of the base64 text. The folder for --out is still missing,
    // so getting this message and not the one above shows that the text is decoded before the file
    // is opened.
    EXPECT_EQ(bad.err, "dovel-cli: Invalid symbol 33, offset 1.\n");
}

// The control file tells the program where to send the token, so its kind, permissions, size and
// content are judged first. No server runs in this test: each case has to fail on the file alone.
TEST(CliUi, ControlFileIsCheckedBeforeAnythingIsSent) {
    TempDir dir;
    const std::string hint =
        ". Start the app with a control file in a folder only you can write, such as `dovel "
        "--control ~/.dovel-control.json`";
    // The link below points to this valid file, so being a link is the one thing that can be wrong
    // with link.json.
    const std::string good = control_file(dir, "{\"port\":1,\"token\":\"t\"}", 0600, "good.json");
    std::filesystem::create_symlink(good, dir / "link.json");
    std::filesystem::create_directory(dir / "folder");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    struct Case {
        std::string path;
        std::string error;  // after "{path}: "
    };
    const auto path = [&](const char* n) { return (dir / n).string(); };
    // Some rows sit right at a limit. 65537 bytes is one more than 64 KiB, and 70000 is above
    // 65535, the highest port. The stray FF in u.json follows ten valid bytes, which gives index
    // 10, and the text of j.json breaks off after eight characters, which gives column 8. A fifo
    // without a writer would block a plain open for reading, so the program has to recognise it
    // without waiting.
    const Case cases[] = {
        {path("link.json"), "is a symbolic link, which could point at another user's file" + hint},
        {path("folder"), "not a regular file" + hint},
        {path("fifo"), "not a regular file" + hint},
        {path("none.json"), "No such file or directory (os error 2)"},
        {control_file(dir, "{}", 0640, "group.json"), "the group "},
        {control_file(dir, "{}", 0604, "other.json"), "every other user has access to it" + hint},
        {control_file(dir, std::string(65537, ' '), 0600, "big.json"),
         "too large for a control file (over 64 KiB)"},
        {control_file(dir, "{\"port\":70000,\"token\":\"t\"}", 0600, "p1.json"),
         "70000 is not a port number"},
        {control_file(dir, "{\"port\":\"1\",\"token\":\"t\"}", 0600, "p2.json"), "no port"},
        {control_file(dir, "{\"port\":-1,\"token\":\"t\"}", 0600, "p3.json"), "no port"},
        {control_file(dir, "[1]", 0600, "p4.json"), "no port"},
        {control_file(dir, "{\"port\":1.5,\"token\":\"t\"}", 0600, "p5.json"), "no port"},
        {control_file(dir, "{\"port\":1}", 0600, "t1.json"), "no token"},
        {control_file(dir, "{\"port\":1,\"token\":2}", 0600, "t2.json"), "no token"},
        {control_file(dir, "{\"port\":1,\xFF}", 0600, "u.json"),
         "invalid utf-8 sequence of 1 bytes from index 10"},
        {control_file(dir, "{\"port\":", 0600, "j.json"), "EOF while parsing a value at line 1 column 8"},
    };
    for (const auto& c : cases) {
        auto r = cli({"ui", "--control", c.path, "state"});
        EXPECT_EQ(r.exit_code, 1) << c.path;
        // Compared as a prefix because the message for group.json goes on after `the group ` with
        // text that depends on the machine. The check after it makes sure that the line is still
        // ended.
        const std::string prefix = "dovel-cli: " + c.path + ": " + c.error;
        EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
    }
    // A control file of exactly 64 KiB passes the size check.
    std::string padded = "{\"port\":70000,\"token\":\"t\"}";
    // Spaces after the object are valid JSON, so they bring the file to exactly 65536 bytes
    // without changing its meaning. The complaint about the port then proves that the file was
    // read and parsed.
    padded += std::string(65536 - padded.size(), ' ');
    auto r = cli({"ui", "--control", control_file(dir, padded, 0600, "exact.json"), "state"});
    EXPECT_EQ(r.err, "dovel-cli: " + path("exact.json") + ": 70000 is not a port number\n");
}

// The control file is valid here, and the messages are about the arguments and not about failing
// to reach port 1, so the arguments are checked before a connection is tried.
TEST(CliUi, ArgumentErrorsAfterTheControlFile) {
    TempDir dir;
    const std::string control = control_file(dir, "{\"port\":1,\"token\":\"t\"}");
    auto none = cli({"ui", "--control", control});
    EXPECT_EQ(none.err,
              "dovel-cli: ui: missing method (state, inspect, click, drag, type, key, command, "
              "commands, set, open, screenshot)\n");
    auto pair = cli({"ui", "--control", control, "click", "x10"});
    EXPECT_EQ(pair.err, "dovel-cli: ui: expected key=value, got \"x10\"\n");
}

// A control server run by another user gets no token. Needs root to start
// the server under another user id.
TEST(CliUi, RefusesServerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    TempDir dir;
    // Carries two integers from the child to the test, in this order: the port it listens on, then
    // the number of bytes it received.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // The group is changed first, because after setuid has given up root the process may no
        // longer change it. If either call fails the child leaves at once, and the test stops at
        // its first read from the pipe.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(s, 1);
        socklen_t len = sizeof addr;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        // Sent after listen(), so once the test has read the port a connection to it will be taken
        // up.
        const int port = ntohs(addr.sin_port);
        (void)!::write(report[1], &port, sizeof port);
        const int c = ::accept(s, nullptr, nullptr);
        char buf[256];
        // Counts until the client closes the connection. The child then leaves through _exit,
        // which skips the exit handlers and buffered output it inherited from the test program by
        // fork.
        int received = 0;
        for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) received += static_cast<int>(n);
        (void)!::write(report[1], &received, sizeof received);
        ::_exit(0);
    }
    ::close(report[1]);
    int port = 0, received = -1;
    // Blocks until the child is listening. The parent has closed its own write end, so if the
    // child died early this read returns 0 and fails the assertion instead of waiting for ever.
    ASSERT_EQ(::read(report[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    auto r = cli({"ui", "--control", control_for(dir, port), "state"});
    ASSERT_EQ(::read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "dovel-cli: the program on port " + std::to_string(port) +
                         " runs as another user (uid 65534), so the token was not sent\n");
    EXPECT_EQ(received, 0);  // not a byte of the token reached it
}

// Finds a port with no listener by letting the kernel choose one, noting its number and closing
// the socket. listen() is never called on it, so the connection is refused at once; 111 is
// ECONNREFUSED on Linux.
TEST(CliUi, NobodyListening) {
    TempDir dir;
    int port = 0;
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        ::close(s);
    }
    auto r = cli({"ui", "--control", control_for(dir, port), "state"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "dovel-cli: can't reach the app on port " + std::to_string(port) +
                         ": Connection refused (os error 111) (is it still running?)\n");
}

}  // namespace
}  // namespace cli_test
