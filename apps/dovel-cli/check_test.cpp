// The checker: check-one's result line and limits, check's walk, children,
// progress lines and report, and the text helpers they share.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>

#include "automation/json.h"
#include "check.h"
#include "render/raster.h"
#include "testing/corpus.h"
#include "testing/pdf_builder.h"
#include "testing/program_code.h"
#include "xfa/form_testing.h"

namespace {

namespace fs = std::filesystem;
using dovel_testing::PdfBuilder;
using dovel_testing::TempDir;
using nlohmann::json;
using Args = std::vector<std::string>;

dovel_testing::ToolRun check_cli(const Args& args, int timeout = 120) {
    Args argv{DOVEL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return dovel_testing::run_tool(argv, "", timeout);
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string zero_pages() {
    return PdfBuilder()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .build();
}

// The one line of a check-one run, parsed; the line must end the output.
json result_line(const std::string& out) {
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    auto value = dovel_automation::json::read(out);
    EXPECT_TRUE(value.has_value()) << out;
    return value ? *value : json();
}

TEST(CheckText, ShortFormOfOpenErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"the document is protected by a password", "the-document-is-protected"},
        {"the file is not a readable PDF: no page tree", "the-file-is-not"},
        {"  --One,,TWO  three", "one-two-three"},
        {"", ""},
        {"!!! ::: ---", ""},
        {"\xC3\x9C" "ber GRO\xC3\x9F" "E Dat\xC3\x84i x", "\xC3\xBC" "ber-gro\xC3\x9F" "e-dat\xC3\xA4i-x"},
        {"x1 \xC2\xB2 \xE2\x85\xA0 y z", "x1-\xC2\xB2-\xE2\x85\xB0-y"},  // No, Nl numbers count
        {"a\xE2\x80\x94" "b", "a-b"},  // a dash is a separator
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
    };
    for (const auto& [message, expected] : cases) {
        EXPECT_EQ(dovel_cli::check::short_form(message), expected) << message;
    }
}

TEST(CheckText, DetailIsCutAtScalarValues) {
    using dovel_cli::check::first_chars;
    EXPECT_EQ(first_chars("abc", 400), "abc");
    const std::string accents = [] {
        std::string s;
        for (int i = 0; i < 500; ++i) s += "\xC3\xA9";
        return s;
    }();
    EXPECT_EQ(first_chars(accents, 400).size(), 800u);
    EXPECT_EQ(dovel_cli::check::scalar_count(first_chars(accents, 400)), 400u);
    EXPECT_EQ(first_chars("a\xF0\x9F\x98\x80" "b", 2), "a\xF0\x9F\x98\x80");

    EXPECT_EQ(dovel_cli::check::failure_detail({}), "");
    EXPECT_EQ(dovel_cli::check::failure_detail({"p1 text: x", "p1: y", "p3: z"}), "p1 text: x | p1: y | p3: z");
    // Cut inside an entry: 9 entries of 50 characters and their separators.
    std::vector<std::string> many(9, std::string(50, 'e'));
    const std::string cut = dovel_cli::check::failure_detail(many);
    ASSERT_EQ(cut.size(), 400u);
    EXPECT_EQ(cut.substr(0, 53), std::string(50, 'e') + " | ");
    EXPECT_EQ(cut.substr(397), "eee");
}

TEST(CheckText, ProgressEscaping) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain/ascii path.pdf", "plain/ascii path.pdf"},
        {"a\\b", "a\\\\b"},
        {"q\"s'", "q\\\"s\\'"},
        {"t\tr\rn\n", "t\\tr\\rn\\n"},
        {std::string("z\0z", 3), "z\\0z"},
        {"\x7f\x01", "\\u{7f}\\u{1}"},
        {"\xC2\xA0nbsp", "\\u{a0}nbsp"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xCC\x81" "a\xCC\x81", "\\u{301}a\xCC\x81"},  // a combining mark only escaped first
        {"bad\xFF", "bad\xEF\xBF\xBD"},
        {"\xE2\x80\xAE" "rtl", "\\u{202e}rtl"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(dovel_cli::check::escape_debug(text), expected) << text;
    }
}

TEST(CheckWalk, PdfExtensionAndPathOrder) {
    const std::pair<const char*, bool> names[] = {
        {"a.pdf", true},      {"b.PDF", true},   {"c.pDf", true},    {"dir/x.y.pdf", true},
        {".pdf", false},      {"d/.pdf", false}, {"..", false},      {"x.pdfx", false},
        {"x.pd", false},      {"pdf", false},    {"x.", false},      {"notes.txt", false},
        {"x.p\xFF" "f", false},
    };
    for (const auto& [name, pdf] : names) {
        EXPECT_EQ(dovel_cli::check::has_pdf_extension(name), pdf) << name;
    }

    std::vector<fs::path> paths = {"b/a.pdf", "a.pdf", "a/z.pdf", "a//b.pdf", "/x.pdf",
                                   "a/./a.pdf", "a/b.pdf", "B.pdf", "a/b.pdf/"};
    dovel_cli::check::sort_paths(paths);
    const std::vector<fs::path> sorted = {"/x.pdf", "B.pdf", "a/./a.pdf", "a//b.pdf", "a/b.pdf",
                                          "a/b.pdf/", "a/z.pdf", "a.pdf", "b/a.pdf"};
    EXPECT_EQ(paths, sorted);
}

TEST(CheckChild, RecordsOfChildren) {
    using dovel_cli::check::run_child;
    struct Case {
        const char* script;
        json expected;
    };
    const auto parent = [](const char* status, const char* detail) {
        return json{{"detail", detail}, {"file", "f.pdf"}, {"status", status}};
    };
    const Case cases[] = {
        {"printf ' {\"status\":\"ok\",\"x\":[1]}\\n\\n'", json{{"status", "ok"}, {"x", {1}}}},
        {"echo '{\"status\":\"read-error\"}'; exit 1", json{{"status", "read-error"}}},
        {"echo 42", json(42)},
        {"echo garbage; exit 101", parent("crash", "child exited with exit code: 101")},
        {"exit 0", parent("crash", "child exited with exit code: 0")},
        {"printf '\"\\377\"'", parent("crash", "child exited with exit code: 0")},
        {"kill -SEGV $$", parent("crash", "child exited with exit code: 139")},
        {"echo '{\"status\":'", parent("crash", "child exited with exit code: 0")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_child({"/bin/sh", "-c", c.script}, "f.pdf", 20), c.expected) << c.script;
    }
    EXPECT_EQ(dovel_cli::check::exit_status_text(static_cast<int>(0xC0000005u)), "exit code: 0xc0000005");

    const json missing = run_child({"/nonexistent-dovel/program"}, "f.pdf", 20);
    EXPECT_EQ(missing["status"], "harness-error");
    EXPECT_EQ(missing["detail"], "No such file or directory (os error 2)");
    EXPECT_EQ(missing.size(), 3u);
}

TEST(CheckChild, HangingChildIsKilledAndReaped) {
    TempDir dir;
    const fs::path pid_file = dir / "pid";
    const json record = dovel_cli::check::run_child(
        {"/bin/sh", "-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 600"}, "h.pdf", 1);
    EXPECT_EQ(record, (json{{"detail", "exceeded 1s"}, {"file", "h.pdf"}, {"status", "timeout"}}));
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    // Reaped, not a zombie: the process id no longer names anything.
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// check-one run inside this process, its standard output captured, so the
// renderer's fault hooks reach it.
struct Captured {
    bool ok = false;
    std::string out;
};
Captured check_one_here(const Args& args) {
    std::fflush(stdout);
    char name[] = "/tmp/dovel-check-one-XXXXXX";
    const int fd = ::mkstemp(name);
    const int saved = ::dup(1);
    ::dup2(fd, 1);
    const auto outcome = dovel_cli::check::check_one(args);
    ::dup2(saved, 1);
    ::close(saved);
    Captured c{outcome.has_value(), {}};
    std::ifstream in(name, std::ios::binary);
    c.out.assign(std::istreambuf_iterator<char>(in), {});
    ::close(fd);
    ::unlink(name);
    return c;
}

TEST(CheckOne, PageFailuresAndThePageLimit) {
    namespace raster = dovel_render::raster;
    TempDir dir;
    const fs::path three = dir / "three.pdf";
    write_file(three, PdfBuilder::numbered_pages(3).build());

    raster::inject_text_fault(1);
    raster::inject_render_fault(1);
    auto both = check_one_here({three.string()});
    raster::inject_render_fault(2);
    auto later = check_one_here({three.string(), "--dpi", "50"});
    raster::inject_text_fault(std::nullopt);
    raster::inject_render_fault(std::nullopt);

    ASSERT_TRUE(both.ok);
    const json b = result_line(both.out);
    EXPECT_EQ(b["status"], "page-errors");
    EXPECT_EQ(b["failed_pages"], 2);
    EXPECT_EQ(b["pages"], 3);
    const std::string detail = b["detail"];
    // The faults injected are allocation failures, said as such.
    EXPECT_TRUE(detail.starts_with("p2 text: text extraction on page 2: the work needed more memory")) << detail;
    EXPECT_NE(detail.find(" | p2: page 2: the work needed more memory"), std::string::npos) << detail;

    ASSERT_TRUE(later.ok);
    const json l = result_line(later.out);
    EXPECT_EQ(l["failed_pages"], 2);
    const std::string ldetail = l["detail"];
    EXPECT_TRUE(ldetail.starts_with("p2 text: ")) << ldetail;
    EXPECT_NE(ldetail.find(" | p3: page 3: the work needed more memory"), std::string::npos) << ldetail;

    // Only the first 500 pages are rendered and extracted; all are counted.
    const fs::path many = dir / "many.pdf";
    write_file(many, PdfBuilder::numbered_pages(600).build());
    raster::inject_text_fault(500);
    raster::inject_render_fault(550);
    auto beyond = check_one_here({many.string()});
    raster::inject_text_fault(499);
    auto last = check_one_here({many.string()});
    raster::inject_text_fault(std::nullopt);
    raster::inject_render_fault(std::nullopt);
    const json o = result_line(beyond.out);
    EXPECT_EQ(o["status"], "ok");
    EXPECT_EQ(o["pages"], 600);
    EXPECT_EQ(o["detail"], "");
    const json p = result_line(last.out);
    EXPECT_EQ(p["status"], "page-errors");
    EXPECT_EQ(p["failed_pages"], 1);
    EXPECT_TRUE(p["detail"].get<std::string>().starts_with("p500 text: ")) << p["detail"];
}

TEST(CheckOne, ADynamicFormCountsThePagesItsLayoutMakesAsInfoDoes) {
    TempDir dir;
    const fs::path form = dir / "dynamic.pdf";
    write_file(form, dovel_xfa::form_testing::dynamic_form_pdf({.rows = 40}));
    const auto info = dovel_testing::run_tool({DOVEL_CLI_PATH, "info", form.string(), "--xfa-layout"}, "", 120);
    ASSERT_EQ(info.exit_code, 0) << info.err;
    const json summary = json::parse(info.out);
    ASSERT_GT(summary["pages"].get<int>(), 1) << "the layout should spread 40 rows over pages";
    EXPECT_EQ(summary["pdf_pages"], 1);
    auto checked = check_one_here({form.string()});
    ASSERT_TRUE(checked.ok);
    const json line = result_line(checked.out);
    EXPECT_EQ(line["status"], "ok") << line;
    EXPECT_EQ(line["pages"], summary["pages"]);
}

TEST(CheckOne, ResultLines) {
    TempDir dir;
    const fs::path empty = dir / "empty.pdf";
    write_file(empty, zero_pages());
    const fs::path one = dir / "one file.pdf";
    write_file(one, PdfBuilder::minimal().build());
    const fs::path junk = dir / "junk.pdf";
    write_file(junk, "not a pdf at all\n");
    const fs::path large = dir / "large.pdf";
    { std::ofstream(large, std::ios::binary); }
    fs::resize_file(large, (std::uintmax_t{512} << 20) + 1);
    const fs::path missing = dir / "missing.pdf";

    struct Case {
        Args args;
        int exit_code;
        const char* status;
        std::size_t pages;
        std::string detail;
        std::string err;
    };
    const Case cases[] = {
        // The inspection reader refuses a document without pages.
        {{empty.string()}, 0, "open-error:the-file-is-not", 0,
         "the file is not a readable PDF: the document has no pages", ""},
        {{one.string(), "--dpi", "1e2"}, 0, "ok", 1, "", ""},
        {{one.string(), "--edit", "--dpi"}, 0, "ok", 1, "", ""},
        {{junk.string(), "extra"}, 0, "open-error:the-file-is-not", 0,
         "the file is not a readable PDF: no readable page tree or cross-reference data was found", ""},
        {{junk.string(), "--edit"}, 0, "open-error:the-file-is-not", 0,
         "the file is not a readable PDF: no readable page tree or cross-reference data was found", ""},
        {{missing.string()}, 1, "read-error", 0, missing.string() + ": No such file or directory (os error 2)",
         "dovel-cli: " + missing.string() + ": No such file or directory (os error 2)\n"},
        {{large.string(), "--edit"}, 1, "input-too-large", 0, large.string() + ": the file is larger than 512 MiB",
         "dovel-cli: " + large.string() + ": the file is larger than 512 MiB\n"},
    };
    for (const auto& c : cases) {
        Args args{"check-one"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto before = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
        const auto r = check_cli(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        // Keys in byte order, compact, one line.
        EXPECT_TRUE(r.out.starts_with("{\"detail\":")) << r.out;
        const json line = result_line(r.out);
        ASSERT_TRUE(line.is_object());
        std::vector<std::string> keys;
        for (const auto& [k, v] : line.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"detail", "failed_pages", "file", "ms", "pages", "status",
                                                  "warnings"}));
        EXPECT_EQ(dovel_automation::json::write_compact(line) + "\n", r.out);
        EXPECT_EQ(line["file"], c.args[0]);
        EXPECT_EQ(line["status"], c.status) << c.args[0];
        EXPECT_EQ(line["pages"], c.pages);
        EXPECT_EQ(line["failed_pages"], 0);
        EXPECT_EQ(line["detail"], c.detail);
        // The round trip writes nothing to disk.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), before);
    }

    // Refused before the file is read: nothing on standard output.
    for (const char* dpi : {"0", "-5", "inf", "abc", "nan"}) {
        const auto r = check_cli({"check-one", missing.string(), "--dpi", dpi});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, fmt::format("dovel-cli: bad --dpi: expected a positive number of dots per inch, got \"{}\"\n",
                                     dpi));
    }
}

TEST(CheckOne, ProtectedFileIsAnOpenError) {
    if (!dovel_testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    TempDir dir;
    write_file(dir / "plain.pdf", PdfBuilder::minimal().build());
    const fs::path locked = dir / "locked.pdf";
    const auto q = dovel_testing::run_tool({"qpdf", "--encrypt", "user", "owner", "256", "--",
                                            (dir / "plain.pdf").string(), locked.string()});
    ASSERT_EQ(q.exit_code, 0) << q.err;
    const auto r = check_cli({"check-one", locked.string(), "--edit"});
    EXPECT_EQ(r.exit_code, 0);
    const json line = result_line(r.out);
    EXPECT_EQ(line["status"], "open-error:the-document-is-protected");
    EXPECT_EQ(line["detail"], "the document is protected by a password");
}

TEST(CheckCommand, WalkProgressAndReport) {
    TempDir dir;
    const fs::path root = dir / "in";
    fs::create_directories(root / "sub");
    write_file(root / "a.pdf", PdfBuilder::minimal().build());
    write_file(root / "b.PDF", zero_pages());
    write_file(root / "notes.txt", "not checked");
    write_file(root / "sub" / "bad 'q\".pdf", "garbage");
    fs::create_directory_symlink("..", root / "sub" / "up");
    fs::create_directory_symlink(root / "sub", dir / "again");
    const fs::path report = dir / "report.json";

    const auto r = check_cli({"check", root.string(), (dir / "again").string(), (root / "a.pdf").string(),
                        (root / "notes.txt").string(), (root / "gone.pdf").string(), "--json", report.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Last in, first out: the folder named through the link is listed
    // first, and its link back up lists the root, which is then skipped as
    // the first argument; the file named beside its folder comes twice.
    const std::string in = root.string();
    const std::string again = (dir / "again").string();
    const std::string gone_detail = in + "/gone.pdf: No such file or directory (os error 2)";
    EXPECT_EQ(r.err,
              fmt::format("[1/5] {:<28} {}  {}\n"
                          "[3/5] {:<28} {}  {}\n"
                          "[5/5] {:<28} {}  {}\n"
                          "\nchecked 5 files: {{\"ok\": 2, \"open-error\": 2, \"read-error\": 1}}\n",
                          "open-error:the-file-is-not", again + "/bad \\'q\\\".pdf",
                          "the file is not a readable PDF: no readable page tree or cross-reference data was found",
                          "open-error:the-file-is-not", again + "/up/b.PDF",
                          "the file is not a readable PDF: the document has no pages", "read-error",
                          in + "/gone.pdf", gone_detail));

    std::ifstream file(report, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), ']');
    auto parsed = dovel_automation::json::read(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(dovel_automation::json::write_pretty(*parsed), text);
    std::vector<std::string> files;
    for (const auto& record : *parsed) files.push_back(record["file"]);
    EXPECT_EQ(files, (std::vector<std::string>{again + "/bad 'q\".pdf", again + "/up/a.pdf",
                                               again + "/up/b.PDF", in + "/a.pdf", in + "/gone.pdf"}));
}

TEST(CheckCommand, NamesThatAreNotUnicode) {
    // The child receives the name with U+FFFD in place of the bad byte, so
    // that file is not found; the record and the progress line say so.
    TempDir dir;
    write_file(dir / "bad\xFF.pdf", PdfBuilder::minimal().build());
    const fs::path report = dir / "r.json";
    const auto r = check_cli({"check", dir.path().string(), "--json", report.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string shown = dir.path().string() + "/bad\xEF\xBF\xBD.pdf";
    EXPECT_EQ(r.err, fmt::format("[1/1] {:<28} {}  {}: No such file or directory (os error 2)\n"
                                 "\nchecked 1 files: {{\"read-error\": 1}}\n",
                                 "read-error", shown, shown));
    auto parsed = dovel_automation::json::read(
        std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(report)), {}));
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ((*parsed)[0]["file"], shown);
}

TEST(CheckCommand, FailuresOfTheCommand) {
    TempDir dir;
    write_file(dir / "notes.txt", "x");
    fs::create_directory(dir / "empty");
    write_file(dir / "a.pdf", PdfBuilder::minimal().build());
    const std::pair<Args, std::string> cases[] = {
        {{"check"}, "dovel-cli: check: no PDF files found\n"},
        {{"check", (dir / "notes.txt").string(), (dir / "empty").string()}, "dovel-cli: check: no PDF files found\n"},
        {{"check", (dir / "a.pdf").string(), "--timeout", "0"},
         "dovel-cli: bad --timeout: expected a positive whole number of seconds, got \"0\"\n"},
        {{"check", (dir / "a.pdf").string(), "--timeout", "-1"},
         "dovel-cli: bad --timeout: expected a positive whole number of seconds, got \"-1\"\n"},
        {{"check", (dir / "a.pdf").string(), "--dpi", "abc"},
         "dovel-cli: bad --dpi: expected a positive number of dots per inch, got \"abc\"\n"},
        {{"check", (dir / "a.pdf").string(), "--json", (dir / "no" / "r.json").string()},
         "\nchecked 1 files: {\"ok\": 1}\ndovel-cli: " + (dir / "no" / "r.json").string() +
             ": No such file or directory (os error 2)\n"},
    };
    for (const auto& [args, err] : cases) {
        const auto r = check_cli(args);
        EXPECT_EQ(r.exit_code, 1) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, err);
    }
    const auto ok = check_cli({"check", (dir / "a.pdf").string(), "--timeout", "+7", "--dpi", "1e2"});
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_EQ(ok.err, "\nchecked 1 files: {\"ok\": 1}\n");
}

// The program's code layout: the functions hot-code.txt lists (what check-one
// runs on a file) lead the program's code, so that a run maps a few MB of it
// rather than most of it. What holds whatever the list's age is tested here;
// how well the list still matches what the program runs (how many of its
// names remain, how many code windows a summary, a page or a session maps)
// is measured by bench/code_layout, which says when to run
// apps/dovel-cli/hot_code.py again.
using dovel_testing::hot_code_list;
using dovel_testing::linked_by_lld;
using dovel_testing::read_program_code;

// The listed functions that still exist sit in the first two fifths of the
// code: laid out by the list, whatever its age; left where the objects put
// them, a third or more would sit past it.
TEST(CodeLayout, ListedFunctionsLeadTheProgramsCode) {
    const char* root = std::getenv("DOVEL_PROJECT_ROOT");
    if (!root) GTEST_SKIP() << "DOVEL_PROJECT_ROOT is not set (ctest sets it)";
    const std::vector<std::string> hot = hot_code_list(root);
    ASSERT_GT(hot.size(), 500u) << "apps/dovel-cli/hot-code.txt is missing or short";

    auto code = read_program_code(DOVEL_CLI_PATH);
    ASSERT_TRUE(code) << DOVEL_CLI_PATH << " is not a 64-bit ELF program";
    if (code->functions.empty()) GTEST_SKIP() << "the program has no symbol table (stripped)";
    if (!linked_by_lld(*code)) GTEST_SKIP() << "the program was not linked with lld, which alone orders its code";
    ASSERT_GT(code->text_size, 0u);

    std::size_t found = 0, leading = 0;
    std::uint64_t furthest = 0;
    for (const auto& name : hot) {
        auto it = code->functions.find(name);
        if (it == code->functions.end()) continue;
        ++found;
        const std::uint64_t offset = it->second - code->text_start;
        furthest = std::max(furthest, offset);
        if (offset < code->text_size * 2 / 5) ++leading;
    }
    ASSERT_GT(found, 0u) << "no listed function names a function of the program";
    EXPECT_GE(leading * 100, found * 99) << leading << " of " << found << " listed functions in the first "
                                         << code->text_size * 2 / 5 << " bytes of code; furthest at " << furthest;
}

// The small constants the compiler names after their functions and variables
// (switch jump tables, inline constants) sit together before the rest of the
// read-only data: left beside their objects' other constants, the few a run
// reads each brought a 64 KiB mapping of their own, and `info` of a one-page
// file kept 0.2 MB more of the read-only data resident.
TEST(CodeLayout, ConstantsNamedAfterFunctionsSitTogether) {
    auto code = read_program_code(DOVEL_CLI_PATH);
    ASSERT_TRUE(code) << DOVEL_CLI_PATH << " is not a 64-bit ELF program";
    if (!linked_by_lld(*code)) GTEST_SKIP() << "the program was not linked with lld, which alone gathers them";
    ASSERT_TRUE(code->sections.contains(".rodata.functions"));
    EXPECT_GT(code->sections[".rodata.functions"], 16u << 10);
    EXPECT_LT(code->sections[".rodata.functions"], 512u << 10);
}

// The vector paths ask the processor what it runs on first use: the
// compiler's own check linked a routine that read a dozen cpuid leaves
// before main at every start (on a virtual machine each traps to the
// hypervisor, 70-100 µs a start in all).
TEST(CodeLayout, NoProcessorProbeRunsAtStart) {
    auto code = read_program_code(DOVEL_CLI_PATH);
    ASSERT_TRUE(code) << DOVEL_CLI_PATH << " is not a 64-bit ELF program";
    if (code->functions.empty()) GTEST_SKIP() << "the program has no symbol table (stripped)";
    EXPECT_FALSE(code->functions.contains("__cpu_indicator_init"));
}

// Every pointer in the program's constants is a relative relocation the
// loader reads at each start; packed, the table is a few KB instead of
// hundreds, which each run would keep resident.
TEST(CodeLayout, RelativeRelocationsArePacked) {
#if !DOVEL_PACKED_RELOCATIONS_PROGRAM
    GTEST_SKIP() << "this build does not pack the relocations (no lld, or a C library that cannot load them)";
#endif
    auto code = read_program_code(DOVEL_CLI_PATH);
    ASSERT_TRUE(code) << DOVEL_CLI_PATH << " is not a 64-bit ELF program";
    EXPECT_TRUE(code->sections.contains(".relr.dyn"));
    ASSERT_TRUE(code->sections.contains(".rela.dyn"));
    EXPECT_LT(code->sections[".rela.dyn"], 64u << 10);
}

}  // namespace
